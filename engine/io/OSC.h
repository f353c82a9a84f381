// Open Sound Control packets: a writer of bundles of untyped messages and a
// reader that types arguments by their type tags or, without them, by value.
#pragma once
#include <cstdint>

// Writer state over caller-supplied storage.
struct OSCbuf_struct {
    char* data = nullptr;
    int capacity = 0;
    char* writePos = nullptr;
    int state = 0;  // 0 empty, 1 one message, 2 in a bundle, 3 in a bundle's message, 4 finished
    char* openSizeFields[32] = {nullptr};
    int openBundles = 0;
    char* msgSizeField = nullptr;
    const char* typeCursor = nullptr;  // next expected type tag letter; null: no type tags
    bool untypedFirst = false;
};

struct OSCTimeTag {
    uint32_t seconds;
    uint32_t fraction;
};

// Set by every failing writer operation.
extern const char* OSC_errorMessage;

constexpr int OSC_MAX_BUNDLE_NESTING = 32;

int OSC_initBuffer(OSCbuf_struct* b, int size, char* storage);
int OSC_resetBuffer(OSCbuf_struct* b);
char* OSC_getPacket(OSCbuf_struct* b);
int OSC_packetSize(OSCbuf_struct* b);
int OSC_openBundle(OSCbuf_struct* b, OSCTimeTag t);
int OSC_closeBundle(OSCbuf_struct* b);
int OSC_closeAllBundles(OSCbuf_struct* b);
int OSC_writeAddress(OSCbuf_struct* b, const char* address);
int OSC_writeIntArg(OSCbuf_struct* b, int v);
int OSC_writeFloatArg(OSCbuf_struct* b, float v);
int CheckTypeTag(OSCbuf_struct* b, char expected);
int OSC_effectiveStringLength(const char* s);
// The big-endian 32-bit word at `at`.
uint32_t OSC_wordAt(const char* at);
OSCTimeTag OSCTT_Immediately();
OSCTimeTag OSCTT_CurrentTime();

// Argument type codes of NiceData.
enum {
    OSC_ARG_ELEMENT = 0,
    OSC_ARG_INT = 1,
    OSC_ARG_FLOAT = 2,
    OSC_ARG_INT64 = 3,
    OSC_ARG_DOUBLE = 4,
    OSC_ARG_STRING = 5,
    OSC_ARG_TRUE = 6,
    OSC_ARG_FALSE = 7,
    OSC_ARG_NIL = 8,
    OSC_ARG_INFINITUM = 9,
    OSC_ARG_UNKNOWN = 10,
};

constexpr int NICE_MAXARGS = 20;

struct NiceData;

// One argument: a 32-bit value, a string in the packet or a nested element.
union NiceValue {
    int32_t i;
    float f;
    uint32_t raw;
    const char* s;
    NiceData* element;
};

// One packet or bundle element as read. Strings point into the packet,
// which must outlive it; nested elements belong to it.
struct NiceData {
    const char* address = nullptr;
    int64_t timeTag = 0;
    int argCount = 0;
    int argTypes[NICE_MAXARGS] = {0};
    NiceValue argValues[NICE_MAXARGS];

    NiceData();
    ~NiceData();
    NiceData(const NiceData&) = delete;
    NiceData& operator=(const NiceData&) = delete;
    // True when argument k exists and its value is not zero (null).
    bool hasValue(int k) const;
};

// Reads one packet into out (empty on entry); throws a text on malformed
// input, and never reads outside packet .. packet + size.
void NiceParser(const char* packet, int size, NiceData* out);
void NiceSmessage(const char* address, const char* args, int size, NiceData* out);
void NicePrintTypeTaggedArgs(const char* args, int size, NiceData* out);
void NicePrintHeuristicallyTypeGuessedArgs(const char* args, int size, bool skipComma, NiceData* out);
bool IsNiceString(const char* s, const char* end);
const char* DataAfterAlignedString(const char* s, const char* end);
