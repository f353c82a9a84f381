/*
 * Packet writing and packet reading share the big-endian word and the four-byte alignment. Writing
 * is a state machine in OSCbuf_struct: open a bundle, write an address, then its arguments, then
 * close; size fields are reserved as 0 and filled once their contents end, and refusals return
 * non-zero codes. Reading starts at NiceParser, which calls itself for each bundle element, hands
 * a plain message to NiceSmessage and throws texts on malformed input.
 */
#include "OSC.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ObjectHelpers.h"

// Points at the text of the latest refusal; success does not clear it, so test the return code
// first.
const char* OSC_errorMessage = nullptr;

// Goes through unsigned char so that a byte such as 0xFF is not sign-extended over its neighbours;
// 00 00 01 02 gives 258.
uint32_t OSC_wordAt(const char* at) {
    const unsigned char* u = (const unsigned char*)at;
    return (uint32_t)u[0] << 24 | (uint32_t)u[1] << 16 | (uint32_t)u[2] << 8 | (uint32_t)u[3];
}

namespace {

int fail(int code, const char* text) {
    OSC_errorMessage = text;
    return code;
}

// Compares with the space left, so bytes must include padding and size field. The append helpers
// check nothing themselves; their callers ask here first.
bool roomFor(const OSCbuf_struct* b, long bytes) { return bytes <= b->capacity - (b->writePos - b->data); }

void putWord(char* at, uint32_t w) {
    at[0] = (char)(w >> 24);
    at[1] = (char)(w >> 16);
    at[2] = (char)(w >> 8);
    at[3] = (char)w;
}

void appendWord(OSCbuf_struct* b, uint32_t w) {
    putWord(b->writePos, w);
    b->writePos += 4;
}

// A size field holds the bytes that follow it, up to the write position.
void fillSize(OSCbuf_struct* b, char* field) { putWord(field, (uint32_t)(b->writePos - field - 4)); }

// Clearing the whole padded span first supplies terminator and padding: "abcd" takes 8 bytes, four
// of them zero.
void appendPadded(OSCbuf_struct* b, const char* s) {
    int n = OSC_effectiveStringLength(s);
    memset(b->writePos, 0, (size_t)n);
    memcpy(b->writePos, s, strlen(s));
    b->writePos += n;
}

}  // namespace

int OSC_initBuffer(OSCbuf_struct* b, int size, char* storage) {
    b->data = storage;
    b->capacity = size < 0 ? 0 : size;
    return OSC_resetBuffer(b);
}

int OSC_resetBuffer(OSCbuf_struct* b) {
    b->writePos = b->data;
    b->state = 0;
    b->openBundles = 0;
    b->msgSizeField = nullptr;
    b->typeCursor = nullptr;
    b->untypedFirst = false;
    return 0;
}

char* OSC_getPacket(OSCbuf_struct* b) { return b->data; }
int OSC_packetSize(OSCbuf_struct* b) { return (int)(b->writePos - b->data); }

// Passing 0 as expected asks whether the tag string is used up; a letter asks for that argument
// type and moves the cursor on when it matches. Without a tag string every request passes.
int CheckTypeTag(OSCbuf_struct* b, char expected) {
    if (!b->typeCursor) return 0;
    char now = *b->typeCursor;
    if (now != expected) {
        if (expected == 0) return fail(9, "According to the type tag I expected more arguments.");
        if (now == 0) return fail(9, "According to the type tag I didn't expect any more arguments.");
        // The console of the engine's protocol is standard output: keep off it.
        fprintf(stderr, "* Expected %c, string now %s\n", now, b->typeCursor);
        return fail(9, "According to the type tag I expected an argument of a different type.");
    }
    if (now != 0) b->typeCursor++;  // never past the end of the tag string
    return 0;
}

// All refusals come before the first byte is written, so a failed call leaves packet and state
// unchanged.
int OSC_openBundle(OSCbuf_struct* b, OSCTimeTag t) {
    if (b->state == 1) return fail(3, "Can't open a bundle in a one-message packet");
    if (b->state == 4) return fail(4, "This packet is finished; can't open a new bundle");
    // A refused bundle leaves the count as it was.
    if (b->openBundles + 1 >= OSC_MAX_BUNDLE_NESTING)
        return fail(2, "Bundles nested too deeply; change MAX_BUNDLE_NESTING in OpenSoundControl");
    if (CheckTypeTag(b, 0)) return 9;
    const bool nested = b->state == 2 || b->state == 3;
    // A header is 8 bytes of padded "#bundle" and 8 of time tag; a nested bundle adds 4 for its
    // size field.
    if (!roomFor(b, nested ? 20 : 16)) return fail(1, "buffer overflow");
    // A message has no closing call of its own; its size must be taken before writePos moves on.
    if (b->state == 3) fillSize(b, b->msgSizeField);
    b->openBundles++;
    if (nested) {
        b->openSizeFields[b->openBundles] = b->writePos;
        appendWord(b, 0);
    }
    appendPadded(b, "#bundle");
    appendWord(b, t.seconds);
    appendWord(b, t.fraction);
    b->state = 2;
    b->typeCursor = nullptr;
    b->untypedFirst = false;
    return 0;
}

// Closing the outermost bundle finishes the packet: it has no size field, and state 4 refuses
// further bundles and addresses. An inner bundle gets its size, 16 when empty, and writing
// continues in the one around it.
int OSC_closeBundle(OSCbuf_struct* b) {
    if (b->openBundles == 0) return fail(5, "Can't close bundle; no bundle is open!");
    if (CheckTypeTag(b, 0)) return 9;
    if (b->state == 3) fillSize(b, b->msgSizeField);
    if (b->openBundles == 1) {
        b->state = 4;
    } else {
        fillSize(b, b->openSizeFields[b->openBundles]);
        b->state = 2;
    }
    b->openBundles--;
    return 0;
}

int OSC_closeAllBundles(OSCbuf_struct* b) {
    if (b->openBundles == 0) return fail(6, "Can't close all bundles; no bundle is open!");
    while (b->openBundles > 0)
        if (int r = OSC_closeBundle(b)) return r;
    return 0;
}

// In an empty buffer the address starts a one-message packet without a size field. Inside a bundle
// it also ends the previous message and reserves its own size field, so "/abc" needs 4 + 8 = 12
// bytes.
int OSC_writeAddress(OSCbuf_struct* b, const char* address) {
    if (b->state == 1) return fail(7, "This packet is not a bundle, so you can't write another address");
    if (b->state == 4) return fail(8, "This packet is finished; can't write another address");
    if (CheckTypeTag(b, 0)) return 9;
    const int padded = OSC_effectiveStringLength(address);
    if (b->state == 0) {
        if (!roomFor(b, padded)) return fail(1, "buffer overflow");
        b->state = 1;
    } else {
        if (!roomFor(b, 4L + padded)) return fail(1, "buffer overflow");
        if (b->state == 3) fillSize(b, b->msgSizeField);
        b->msgSizeField = b->writePos;
        appendWord(b, 0);
        b->state = 3;
    }
    appendPadded(b, address);
    b->typeCursor = nullptr;
    b->untypedFirst = true;
    return 0;
}

// Room is checked before the type tag because a matching tag moves the cursor; the other order
// could use up a tag for an argument never written.
static int writeWordArg(OSCbuf_struct* b, uint32_t w, char type) {
    if (!roomFor(b, 4)) return fail(1, "buffer overflow");
    if (CheckTypeTag(b, type)) return 9;
    appendWord(b, w);
    b->untypedFirst = false;
    return 0;
}

int OSC_writeIntArg(OSCbuf_struct* b, int v) { return writeWordArg(b, (uint32_t)v, 'i'); }

int OSC_writeFloatArg(OSCbuf_struct* b, float v) {
    uint32_t w;
    memcpy(&w, &v, sizeof w);
    return writeWordArg(b, w, 'f');
}

// Counts the terminator and rounds up to a multiple of 4: three letters give 4, four give 8.
int OSC_effectiveStringLength(const char* s) {
    int n = (int)strlen(s) + 1;
    return (n + 3) & ~3;
}

OSCTimeTag OSCTT_Immediately() { return OSCTimeTag{0, 1}; }
OSCTimeTag OSCTT_CurrentTime() { return OSCTT_Immediately(); }

// Reader

NiceData::NiceData() {
    for (NiceValue& v : argValues) v.s = nullptr;
}

// Deleting an element runs this destructor on it in turn, which frees the whole tree.
NiceData::~NiceData() {
    for (int k = 0; k < argCount; k++)
        if (argTypes[k] == OSC_ARG_ELEMENT) delete argValues[k].element;
}

bool NiceData::hasValue(int k) const {
    if (k < 0 || k >= argCount) return false;
    // Pointers are tested whole, since raw covers only 32 bits of them.
    if (argTypes[k] == OSC_ARG_ELEMENT || argTypes[k] == OSC_ARG_STRING) return argValues[k].s != nullptr;
    return argValues[k].raw != 0;
}

namespace {

NiceValue& addArg(NiceData* out, int type) {
    if (out->argCount >= NICE_MAXARGS) throw "NiceData: too many arguments, please make MAXARGS bigger.";
    NiceValue& v = out->argValues[out->argCount];
    v.s = nullptr;  // clears the whole value, pointer width included
    out->argTypes[out->argCount++] = type;
    return v;
}

void addWord(NiceData* out, int type, uint32_t w) { addArg(out, type).raw = w; }

void checkSpan(const char* s, const char* end, const char* text) {
    if (end < s || (end - s) % 4 != 0) throw text;
}

// Data the type tags name must lie inside the message.
void need(const char* p, const char* end, long bytes) {
    if (end - p < bytes) throw "Type tag said there are more arguments than the message holds";
}

}  // namespace

// Returns the first byte after the padding, which is end when nothing follows. For "ab" the
// terminator is at offset 2, the byte at 3 must be zero too, and the result is s + 4.
const char* DataAfterAlignedString(const char* s, const char* end) {
    checkSpan(s, end, "Internal error: DataAfterAlignedString: bad boundary\n");
    const char* zero = end > s ? (const char*)memchr(s, 0, (size_t)(end - s)) : nullptr;
    if (!zero) throw "DataAfterAlignedString: Unreasonably long string";
    const char* p = zero + 1;
    for (; (p - s) % 4 != 0; p++) {
        if (p >= end) throw "DataAfterAlignedString: Unreasonably long string";
        if (*p != 0) throw "DataAfterAlignedString: Incorrectly padded string.";
    }
    return p;
}

bool IsNiceString(const char* s, const char* end) {
    checkSpan(s, end, "Internal error: IsNiceString: bad boundary");
    const char* p = s;
    for (; p < end && *p; p++)
        if (!isprint((unsigned char)*p)) return false;
    if (p >= end) return false;
    for (p++; (p - s) % 4 != 0; p++)
        if (p >= end || *p != 0) return false;
    return true;
}

void NiceParser(const char* packet, int size, NiceData* out) {
    if (size < 0 || size % 4 != 0) throw orv::formatText("SynthControl packet size (%d) not a multiple of 4 bytes: dropping", size);
    if (size >= 8 && memcmp(packet, "#bundle", 8) == 0) {
        if (size <= 15) throw orv::formatText("Bundle message too small (%d bytes) for time tag", size);
        out->timeTag = (int64_t)((uint64_t)OSC_wordAt(packet + 8) << 32 | OSC_wordAt(packet + 12));
        // An element is a size word and that many bytes. With size 32, the word at 16 may be at
        // most 32 - 16 - 4 = 12; if it is 12, i moves to 32 and the loop ends. Multiples of 4
        // throughout leave room for a whole size word on each turn.
        for (int i = 16; i < size;) {
            int32_t n = (int32_t)OSC_wordAt(packet + i);
            if (n % 4 != 0) throw orv::formatText("Bad size count %d in bundle (not a multiple of 4)", n);
            long left = (long)size - i - 4;
            if (n < 0 || n > left)
                throw orv::formatText("Bad size count %d in bundle (only %d bytes left in entire bundle)", n,
                                      (int)left);
            // Once addArg succeeds, out owns the element, so a throw from the nested NiceParser
            // leaks nothing. Only a refusal by addArg itself needs the delete here.
            NiceData* element = new NiceData;
            try {
                addArg(out, OSC_ARG_ELEMENT).element = element;
            } catch (...) {
                delete element;
                throw;
            }
            NiceParser(packet + i + 4, n, element);
            i += 4 + n;
        }
        return;
    }
    const char* end = packet + size;
    const char* args = DataAfterAlignedString(packet, end);
    NiceSmessage(packet, args, (int)(end - args), out);
}

// A leading comma announces type tags, but a double comma marks untyped arguments whose first
// string itself begins with a comma; the extra one is dropped.
void NiceSmessage(const char* address, const char* args, int size, NiceData* out) {
    out->address = address;
    if (size <= 0) return;
    if (args[0] == ',') {
        if (size > 1 && args[1] != ',') NicePrintTypeTaggedArgs(args, size, out);
        else NicePrintHeuristicallyTypeGuessedArgs(args, size, true, out);
    } else {
        NicePrintHeuristicallyTypeGuessedArgs(args, size, false, out);
    }
}

// t walks the tag letters while p walks the data behind the padded tag string, so each case must
// advance p by exactly what its type occupies. DataAfterAlignedString has already found the zero
// that stops t.
void NicePrintTypeTaggedArgs(const char* args, int size, NiceData* out) {
    const char* end = args + size;
    const char* p = DataAfterAlignedString(args, end);
    for (const char* t = args + 1; *t; t++) {
        switch (*t) {
            case 'i': case 'c': case 'm': case 'r':
                need(p, end, 4);
                addWord(out, OSC_ARG_INT, OSC_wordAt(p));
                p += 4;
                break;
            case 'f':
                need(p, end, 4);
                addWord(out, OSC_ARG_FLOAT, OSC_wordAt(p));
                p += 4;
                break;
            case 'h': case 't':
                need(p, end, 8);
                addWord(out, OSC_ARG_INT64, 0);
                p += 8;
                break;
            case 'd':
                need(p, end, 8);
                addWord(out, OSC_ARG_DOUBLE, 0);
                p += 8;
                break;
            case 's': case 'S':
                if (!IsNiceString(p, end)) throw "Type tag said this arg is a string but it's not!";
                addArg(out, OSC_ARG_STRING).s = p;
                p = DataAfterAlignedString(p, end);
                break;
            case 'T': addWord(out, OSC_ARG_TRUE, 0); break;
            case 'F': addWord(out, OSC_ARG_FALSE, 0); break;
            case 'N': addWord(out, OSC_ARG_NIL, 0); break;
            case 'I': addWord(out, OSC_ARG_INFINITUM, 0); break;
            default:
                // Without knowing the type's width the data after it cannot be located, so reading
                // stops and keeps what was gathered.
                addWord(out, OSC_ARG_UNKNOWN, 0);
                return;
        }
    }
}

// Tries int, float and string in that order on each word. 1.0f is 1065353216 as an int, above
// 1000000, so it falls through to float; "abcd" is about 2.6e20 as a float and falls through to
// string.
void NicePrintHeuristicallyTypeGuessedArgs(const char* args, int size, bool skipComma, NiceData* out) {
    const char* end = args + (size & ~3);
    for (const char* p = args; p < end;) {
        uint32_t w = OSC_wordAt(p);
        int32_t asInt = (int32_t)w;
        float asFloat;
        memcpy(&asFloat, &w, sizeof asFloat);
        if (asInt >= -1000 && asInt <= 1000000) {
            addWord(out, OSC_ARG_INT, w);
            p += 4;
        } else if (asFloat >= -1000.0f && asFloat <= 1000000.0f && (asFloat <= 0.0f || asFloat >= 0.000001f)) {
            addWord(out, OSC_ARG_FLOAT, w);
            p += 4;
        } else if (IsNiceString(p, end)) {
            addArg(out, OSC_ARG_STRING).s = (p == args && skipComma) ? p + 1 : p;
            p = DataAfterAlignedString(p, end);
        } else {
            addWord(out, OSC_ARG_UNKNOWN, w);
            p += 4;
        }
    }
}
