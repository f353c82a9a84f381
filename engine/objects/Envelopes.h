// Breakpoint envelopes (kline, aline, kexpon, aexpon) and phasors
// (kphasor, aphasor).
#pragma once
#include "Baseclass.h"
#include "Containers.h"

// What the four envelopes share: the breakpoint list [x1 dur1 x2 ... xn],
// the running segment and the next-value rule. The control forms advance
// one block per value on their 'k-rate' input; the audio forms one sample
// per output sample.
class envelope_base : public Baseclass {
public:
    float from = 0.0f;
    float to = 0.0f;
    float duration = 0.0f;
    float elapsed = 0.0f;
    int finished = 1;
    int nextIndex = 0;
    float* points = nullptr;
    float step;
    float sampleRate = 44100.0f;
    float delta = 0.0f;  // line forms: to - from
    float ratio = 1.0f;  // exponential forms: to / from
    int pointCount = 0;
    unsigned endedSegment = 0;  // control forms: the segment whose end is due
    StringTokenizer tokenizer{nullptr, ' '};

    envelope_base(const char* typeName, bool exponential, bool controlForm);
    ~envelope_base() override;
    envelope_base(const envelope_base&) = delete;
    envelope_base& operator=(const envelope_base&) = delete;

    bool kin(float value, unsigned port) override;
    void setbuffersize(unsigned size) override;
    void setsamplerate(unsigned rate) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    // The next envelope value (one control output or one sample).
    float next();

protected:
    const char* typeName;
    const bool exponential;
    const bool controlForm;

    void updateStep();
    void segmentChanged() {
        if (exponential) ratio = to / from;
        else delta = to - from;
    }
};

class kline : public envelope_base {
public:
    kline() : envelope_base("kline", false, true) {}
    bool kout(float& value, unsigned port) override;
};

class kexpon : public envelope_base {
public:
    kexpon() : envelope_base("kexpon", true, true) {}
    bool kout(float& value, unsigned port) override;
};

class aline : public envelope_base {
public:
    aline() : envelope_base("aline", false, false) {}
    void aprocess(const float** in, float** out) override;
    bool isA_Osc() override { return true; }
};

class aexpon : public envelope_base {
public:
    aexpon() : envelope_base("aexpon", true, false) {}
    void aprocess(const float** in, float** out) override;
    bool isA_Osc() override { return true; }
};

// Ramps from 0 towards 1 and wraps, at `frequency` Hz.
class phasor_base : public Baseclass {
public:
    float increment = 0.0f;
    float phase = 0.0f;
    float sampleRate = 44100.0f;
    float frequency = 1.0f;
    int started = 0;

    phasor_base(const char* typeName, bool controlForm);
    bool kin(float value, unsigned port) override;
    void setbuffersize(unsigned size) override;
    void setsamplerate(unsigned rate) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    float next() {
        started = 1;
        phase += increment;
        if (phase >= 1.0f) phase -= 1.0f;
        return phase;
    }

protected:
    const char* typeName;
    const bool controlForm;
    void updateIncrement();
};

class kphasor : public phasor_base {
public:
    kphasor() : phasor_base("kphasor", true) {}
    bool kout(float& value, unsigned port) override;
};

class aphasor : public phasor_base {
public:
    aphasor() : phasor_base("aphasor", false) {}
    void aprocess(const float** in, float** out) override;
    bool isA_Osc() override { return true; }
};
