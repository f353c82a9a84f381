// Pitch converters between pitch-class (pch), octave-fraction (oct),
// cycles per second and MIDI notes, and the process-wide tuning that
// "settune" sets and "gettune" reads. Control-only objects: every input
// value is converted and sent at once.
#pragma once
#include <atomic>

#include "Baseclass.h"
#include "ObjectHelpers.h"

// The frequency of A above middle C in Hz, for every engine of the
// process; 440 at start, never reset.
extern std::atomic<float> tuning;

namespace orv {

// Converters that take the semitone (or octave) at or below a value first
// add this much, in semitones, so a value that rounding left a hair below
// an exact semitone keeps that semitone.
constexpr float SEMITONE_TOLERANCE = 1e-3f;

// One conversion: its texts and its function.
struct PitchRow {
    const char* input;      // tooltip of control input 0
    const char* output;     // tooltip of control output 0
    const char* refusal;    // thrown for a value the conversion refuses
    bool positiveOnly;      // refuses 0 as well (frequencies)
    float (*convert)(float x, float tuning);
    const char* help;
};

extern const PitchRow OCTPCH, OCTCPS, OCTMIDI, PCHOCT, PCHCPS, PCHMIDI, CPSPCH, CPSOCT, CPSMIDI, MIDIPCH, MIDICPS,
    MIDIOCT;

// A control-only object with one input and one output.
class PitchObject : public Baseclass {
public:
    PitchObject() { setPorts(this, 0, 0, 1, 1); }

protected:
    static void labels(char* out, int kind, int port, const char* input, const char* output) {
        if (port != 0) return;
        if (kind == PORT_KIN) writeText(out, input);
        else if (kind == PORT_KOUT) writeText(out, output);
    }
};

}  // namespace orv

template <const orv::PitchRow& Row>
class PitchConverter : public orv::PitchObject {
public:
    float result = 0.0f;

    bool kin(float x, unsigned) override {
        // Not-a-number and infinities are no pitch either.
        const bool ok = std::isfinite(x) && (Row.positiveOnly ? x > 0.0f : x >= 0.0f);
        if (!ok) throw Row.refusal;
        result = Row.convert(x, tuning.load());
        return true;
    }
    bool kout(float& out, unsigned) override {
        out = result;
        return true;
    }
    void tooltips(char* out, int kind, int port) override { labels(out, kind, port, Row.input, Row.output); }
    void helptext(char* out) override { orv::writeText(out, Row.help); }
};

class octpch : public PitchConverter<orv::OCTPCH> {};
class octcps : public PitchConverter<orv::OCTCPS> {};
class octmidi : public PitchConverter<orv::OCTMIDI> {};
class pchoct : public PitchConverter<orv::PCHOCT> {};
class pchcps : public PitchConverter<orv::PCHCPS> {};
class pchmidi : public PitchConverter<orv::PCHMIDI> {};
class cpspch : public PitchConverter<orv::CPSPCH> {};
class cpsoct : public PitchConverter<orv::CPSOCT> {};
class cpsmidi : public PitchConverter<orv::CPSMIDI> {};
class midipch : public PitchConverter<orv::MIDIPCH> {};
class midicps : public PitchConverter<orv::MIDICPS> {};
class midioct : public PitchConverter<orv::MIDIOCT> {};

// Sends the current tuning on any input value.
class gettune : public orv::PitchObject {
public:
    bool kin(float, unsigned) override { return true; }
    bool kout(float& out, unsigned) override;
    void tooltips(char* out, int kind, int port) override { labels(out, kind, port, "get tune", "output"); }
    void helptext(char* out) override;
};

// Sets the tuning to its input value and sends it.
class settune : public orv::PitchObject {
public:
    bool kin(float x, unsigned) override;
    bool kout(float& out, unsigned) override;
    void tooltips(char* out, int kind, int port) override { labels(out, kind, port, "set tune", "output"); }
    void helptext(char* out) override;
};
