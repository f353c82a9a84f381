// "port", "biquad" and the delay-line filters "allpass", "allpassrev",
// "comb" and "comblpf", which share the delay line of the class allpass.
//
// What may allocate: construction, setsamplerate, and a delay-line filter's
// time input (kin port 0) when it asks for a longer line than any before,
// also when a value fired from the audio pass brings it. aprocess never does.
#pragma once
#include "Baseclass.h"

// Turns a step-valued control signal into a portamento curve; each output
// advances the transition by one block duration.
class port : public Baseclass {
public:
    float startValue = 0;
    float current = 0;
    float target = 0;
    float elapsed = 0;
    float latest = 0;
    float halfTime = 0;
    float samplerate = 44100;
    float timeStep = 512.0f / 44100.0f;
    unsigned firstPending = 1;

    port();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void setbuffersize(unsigned size) override;
    void setsamplerate(unsigned rate) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
};

// Canonical second-order section in transposed direct form II; the five
// coefficients arrive on the control inputs.
class biquad : public Baseclass {
public:
    float z2 = 0, z1 = 0;  // the section's state
    float a1 = 0, a2 = 0;
    float b0 = 0, b1 = 0, b2 = 0;

    biquad();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
};

// Names of one delay-line class in its thrown texts and help.
struct DelayLineTexts {
    const char* notPositive;  // time of zero or below
    const char* tooShort;     // time shorter than one sample
    const char* help;
};

// The delay-line base; as an object it is the allpass filter itself.
class allpass : public Baseclass {
public:
    // Longest line in samples: 40 s (the comblpf limit) at 768 kHz fits.
    static constexpr int MAX_DELAY = 1 << 25;

    int length = 0;        // L, samples
    int writeIndex = 0;
    float gain = 0.83f;    // g; for comblpf the low-pass coefficient g1
    float samplerate = 44100;
    float* line = nullptr;
    int allocated = 0;     // capacity of the line; never shrinks

    allpass();
    ~allpass() override;
    allpass(const allpass&) = delete;
    allpass& operator=(const allpass&) = delete;

    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    // Makes the line L samples long; on failure line and length stay.
    void re_dline(int L);

protected:
    explicit allpass(const DelayLineTexts& texts);
    void setTime(float seconds, const char* tooShort);
    void setGain(float value);
    // Runs the line over one block: step(x, cell) returns the output sample
    // for input x (offset added) and writes the line cell.
    template <class Step>
    void runLine(const float* src, float* dst, Step step);

    const DelayLineTexts* texts;
};

class allpassrev : public allpass {
public:
    float scale = 1.0f - 0.83f * 0.83f;  // 1 - g^2

    allpassrev();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
};

class comb : public allpass {
public:
    comb();
    void aprocess(const float** in, float** out) override;
};

// Comb filter with a one-pole low-pass in its feedback loop. The factory
// gives it its first settings (0.33 s, g1 0.2, gain 0.15).
class comblpf : public allpass {
public:
    float loopGain = 0;   // g * (1 - g1)
    float lowpass = 0;    // low-pass state s

    comblpf();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void tooltips(char* out, int kind, int port) override;
};
