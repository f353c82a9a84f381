// The VST 2 plug-in interface as this system uses it, plug-in and host
// side: the descriptor a plug-in hands its host, the dispatcher requests,
// the host callback requests and the event records. Declared here from the
// public interface; the layout of every record is the binary interface.
#pragma once
#include <cstdint>

struct AEffect;

// The host's callback and the plug-in's entry points: (effect, request,
// index, value, pointer, float option).
typedef intptr_t (*audioMasterCallback)(AEffect* effect, int32_t request, int32_t index, intptr_t value, void* ptr,
                                        float opt);
typedef intptr_t (*AEffectDispatcherProc)(AEffect* effect, int32_t request, int32_t index, intptr_t value,
                                          void* ptr, float opt);
typedef void (*AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs, int32_t frames);
typedef void (*AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs, int32_t frames);
typedef void (*AEffectSetParameterProc)(AEffect* effect, int32_t index, float value);
typedef float (*AEffectGetParameterProc)(AEffect* effect, int32_t index);

// Four characters as one 32-bit value, the first in the most significant byte.
constexpr int32_t vstFourCC(char a, char b, char c, char d) {
    return (int32_t)(((uint32_t)(unsigned char)a << 24) | ((uint32_t)(unsigned char)b << 16) |
                     ((uint32_t)(unsigned char)c << 8) | (uint32_t)(unsigned char)d);
}
constexpr int32_t kEffectMagic = vstFourCC('V', 's', 't', 'P');

struct AEffect {
    int32_t magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;  // accumulating processing
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t resvd1;
    intptr_t resvd2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;  // the plug-in's own instance
    void* user;    // the host's
    int32_t uniqueID;
    int32_t version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// Descriptor flags.
enum : int32_t {
    effFlagsHasEditor = 1 << 0,
    effFlagsHasVu = 1 << 2,
    effFlagsCanMono = 1 << 3,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
};

// Dispatcher requests (host to plug-in).
enum : int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    effGetChunk = 23,
    effProcessEvents = 25,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effCanDo = 51,
    effIdle = 53,
    effGetVstVersion = 58,
};

// Host callback requests (plug-in to host).
enum : int32_t {
    audioMasterVersion = 1,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
};

// Text lengths, without the terminating zero.
enum {
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
};

enum : int32_t { kVstMidiType = 1 };

// The answer to effIdentify.
constexpr int32_t kEffectIdentify = vstFourCC('N', 'v', 'E', 'f');

// The editor's rectangle, as effEditGetRect hands it out.
struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

struct VstEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

struct VstMidiEvent {
    int32_t type;  // kVstMidiType
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2];  // numEvents entries in fact
};

// Marks a plug-in library's entry: plain, undecorated name, visible.
#define VST_EXPORT extern "C" __attribute__((visibility("default")))
