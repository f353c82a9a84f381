/*
 * Connects a host's C-style effect record to a C++ effect object. The constructor fills the record
 * with plain entry functions and a pointer back to the object; each entry finds the object through
 * that pointer and calls the matching method, stopping exceptions on the way. General requests
 * pass through dispatcher(), which unpacks their loosely typed arguments, while audio and
 * parameter calls have entries of their own. Calls in the other direction go through callHost().
 */
#include "AudioEffect.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

AudioEffect* self(AEffect* e) { return e ? static_cast<AudioEffect*>(e->object) : nullptr; }

// No exception crosses into the host: a call that throws answers `fallback`.
template <class R, class Call>
R safely(R fallback, Call call) {
    try {
        return call();
    } catch (...) {
        return fallback;
    }
}

// Closing is handled here and not in dispatcher(), because it deletes the object. The record the
// host holds is a member of that object, so it is gone too once 1 is returned.
intptr_t dispatchEntry(AEffect* e, int32_t request, int32_t index, intptr_t value, void* ptr, float opt) {
    AudioEffect* a = self(e);
    if (!a) return 0;
    return safely<intptr_t>(0, [&]() -> intptr_t {
        if (request != effClose) return a->dispatcher(request, index, value, ptr, opt);
        a->close();
        delete a;
        return 1;
    });
}

void processEntry(AEffect* e, float** in, float** out, int32_t frames) {
    // The comma gives the void call a value of 0, as safely() needs a result to return. Without an
    // effect object the buffers are left untouched.
    if (AudioEffect* a = self(e)) safely(0, [&] { return a->process(in, out, frames), 0; });
}

void replacingEntry(AEffect* e, float** in, float** out, int32_t frames) {
    if (AudioEffect* a = self(e)) safely(0, [&] { return a->processReplacing(in, out, frames), 0; });
}

void setParameterEntry(AEffect* e, int32_t index, float value) {
    if (AudioEffect* a = self(e)) safely(0, [&] { return a->setParameter(index, value), 0; });
}

float getParameterEntry(AEffect* e, int32_t index) {
    AudioEffect* a = self(e);
    // 0 stands for a missing effect as well as for a call that throws.
    return a ? safely(0.0f, [&] { return a->getParameter(index); }) : 0.0f;
}

}  // namespace

// Leaves the record ready for the host. It is cleared first, so any field not set here, the flags
// among them, starts as zero.
AudioEffect::AudioEffect(audioMasterCallback host, int32_t programs, int32_t params)
    : numPrograms(programs), numParams(params), audioMaster(host) {
    memset(&cEffect, 0, sizeof cEffect);
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEntry;
    cEffect.process = processEntry;
    cEffect.setParameter = setParameterEntry;
    cEffect.getParameter = getParameterEntry;
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // The way back from the record to this object; self() depends on it.
    cEffect.object = this;
    cEffect.version = 1;
    cEffect.processReplacing = replacingEntry;
}

AudioEffect::~AudioEffect() = default;

// With no host callback every request is answered 0, so the helpers built on it also work without
// a host.
intptr_t AudioEffect::callHost(int32_t request, int32_t index, intptr_t value, void* ptr, float opt) {
    return audioMaster ? audioMaster(&cEffect, request, index, value, ptr, opt) : 0;
}

int32_t AudioEffect::getMasterVersion() {
    intptr_t v = callHost(audioMasterVersion);
    // An answer of 0, which a missing callback gives too, is reported as version 1.
    return v ? (int32_t)v : 1;
}

bool AudioEffect::wantEvents(int32_t filter) { return callHost(audioMasterWantMidi, 0, filter) != 0; }

// `flag` is a bit mask; the other bits of the record's flags keep their values.
void AudioEffect::setFlag(int32_t flag, bool on) {
    if (on)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

// `length` does not count the terminator, so `dst` needs length + 1 bytes: "abcdef" with length 3
// writes "abc" and a zero, four bytes. A null `src` gives an empty text.
void AudioEffect::vstStrncpy(char* dst, const char* src, int length) {
    if (!dst || length < 0) return;
    int n = 0;
    if (src)
        while (n < length && src[n]) {
            dst[n] = src[n];
            n++;
        }
    dst[n] = 0;
}

// 0.5 becomes "0.50000". A long text is cut, not rounded: 1234.5 with length 8 gives "1234.500".
// The longest finite float takes 46 characters, which fits the local buffer.
void AudioEffect::float2string(float value, char* text, int length) {
    char t[64];
    if (!std::isfinite(value))
        snprintf(t, sizeof t, "%s", std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf"));
    else
        snprintf(t, sizeof t, "%.5f", (double)value);
    vstStrncpy(text, t, length);
}

// A request that carries a text gives a buffer of the interface's size for
// it; a null pointer is answered without writing.
intptr_t AudioEffect::dispatcher(int32_t request, int32_t index, intptr_t value, void* ptr, float opt) {
    char* text = static_cast<char*>(ptr);
    switch (request) {
        case effOpen:
            open();
            return 0;
        case effSetProgram:
            // The range is tested on the full-width value, before narrowing could turn a large
            // number into a valid program. Others are ignored.
            if (value >= 0 && value < numPrograms) setProgram((int32_t)value);
            return 0;
        case effGetProgram:
            return getProgram();
        case effSetProgramName:
            if (text) setProgramName(text);
            return 0;
        case effGetProgramName:
            if (text) getProgramName(text);
            return 0;
        case effGetParamLabel:
            if (text) getParameterLabel(index, text);
            return 0;
        case effGetParamDisplay:
            if (text) getParameterDisplay(index, text);
            return 0;
        case effGetParamName:
            if (text) getParameterName(index, text);
            return 0;
        case effGetVu:
            // A level of 0.5 gives 16383, the fraction being cut off.
            return (intptr_t)(getVu() * 32767.0f);
        case effSetSampleRate:
            // The rate comes in the float argument, while the block size below comes in `value`.
            setSampleRate(opt);
            return 0;
        case effSetBlockSize:
            setBlockSize((int32_t)value);
            return 0;
        case effMainsChanged:
            // Any non-zero value switches the effect on, zero switches it off.
            if (value)
                resume();
            else
                suspend();
            return 0;
        case effProcessEvents:
            // The event list arrives as an untyped pointer; without one the answer is 0 and
            // processEvents is not called.
            return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
        case effGetEffectName:
            return text ? getEffectName(text) : 0;
        case effGetVendorString:
            return text ? getVendorString(text) : 0;
        case effGetProductString:
            return text ? getProductString(text) : 0;
        case effCanDo:
            // Here `text` is input, the name of the ability asked about, and the method's answer
            // goes back to the host unchanged.
            return text ? canDo(text) : 0;
        case effGetVstVersion:
            return 2400;
        default:
            // Requests not listed are answered 0; effClose does not arrive here from the host, as
            // dispatchEntry takes it first.
            return 0;
    }
}
