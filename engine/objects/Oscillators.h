// Table oscillators (oscil, loscil, doscil, koscil) and the recursive sine
// oscillator sinus.
#pragma once
#include <cstdint>

#include "Baseclass.h"
#include "FixedPhase.h"
#include "Interpolation.h"
#include "ObjectHelpers.h"
#include "TableReaders.h"

// What the four table oscillators share: the table input and the
// interpolation quality.
class table_oscillator : public Baseclass {
public:
    orv::TableSlot table;
    orv::Interpolation interpolation;

    void setinterqual(unsigned quality) override { interpolation.setQuality(quality); }
};

class oscil : public table_oscillator {
public:
    int form = 0;  // 0 audio form, 1 sample-precision control form
    float frequency = 0.0f;
    float sampleperiod = 1.0f / 44100.0f;
    int loops = -1;
    int loopcount = 0;

    oscil();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    void suspend() override { phase.at = 0; }
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    // The phase in table values, 0 .. size.
    double position() const { return phase.position(); }

private:
    // 0 .. range: the end of the table is a phase of its own, from which
    // the next forward step counts a loop.
    orv::TablePhase phase;

    bool finished() const { return loopcount == loops; }
    double unitsPerHz() const;
    // One step of the phase; true when it wrapped round the table.
    static bool advance(int64_t& phase, double units, int64_t range);
    template <class Kernel>
    void block(const Kernel& kernel, const float* d, const float* freq, float* out);
    unsigned steadyRun(const float* d, const float* freq, float* out);
    unsigned movingRun(const float* d, const float* freq, float* out, unsigned from);
};

class loscil : public table_oscillator {
public:
    float phase = 0.0f;
    float baseperiod = 0.0f;  // 0: not given
    float loopstart = 0.0f;
    float loopend = 0.0f;
    float factor = 0.0f;
    float ratio = 0.0f;
    float sampleperiod = 1.0f / 44100.0f;
    int looping = 1;

    loscil();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
};

class doscil : public table_oscillator {
public:
    float sampleperiod = 1.0f / 44100.0f;
    float step = 0.0f;

    doscil();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    bool isA_Osc() override { return true; }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    // The phase in table values; at the end (or beyond) nothing plays.
    double position() const { return phase.position(); }

private:
    // Below 0 (a backward step) it reads the first value; at range or beyond it has ended.
    orv::TablePhase phase;
    template <class Kernel>
    void play(const Kernel& kernel, const float* d, float* out);
};

class koscil : public table_oscillator {
public:
    float phase = 0.0f;
    float frequency = 0.0f;
    float samplerate = 44100.0f;
    int loops = -1;
    int loopcount = 0;
    float step = 0.0f;

    koscil();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void setsamplerate(unsigned rate) override;
    void suspend() override { phase = 0.0f; }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
};

class sinus : public Baseclass {
public:
    double w0;
    double omega;
    double c;
    double y1;
    double y2;
    double frequency = 440.0;

    sinus();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    bool isA_Osc() override { return true; }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
};
