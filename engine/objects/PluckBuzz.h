// Plucked-string and band-limited pulse generators.
#pragma once
#include "Baseclass.h"
#include "Interpolation.h"
#include "TableSlot.h"

class pluck : public Baseclass {
public:
    // Buffers longer than this are refused (100 s at 44100 Hz).
    static const int MAX_BUFFER = 4410000;

    pluck();
    ~pluck() override;
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    // Hands the quality straight to the interpolation member; bufferLength, the buffers and phase
    // are left as they are.
    void setinterqual(unsigned quality) override { interpolation.setQuality(quality); }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    int bufferLength = 0;
    float attenuation = 0.2f;
    float smoothInterval = 6000.0f;
    orv::TableSlot table;
    // Null at the start, like scratch, which agrees with a bufferLength of 0. Both need an
    // allocation or a null check before they are read.
    float* buffer = nullptr;
    float* scratch = nullptr;
    float phase = 0.0f;
    float sinceSmoothing = 0.0f;
    // Seconds per sample, the inverse of the rate: 1 / 44100 is about 0.0000227. buzz keeps the
    // rate itself in Hz.
    float sampleTime = 1.0f / 44100.0f;
    orv::Interpolation interpolation;

private:
    void rebuild();
    void smooth();
};

class buzz : public Baseclass {
public:
    // Harmonics summed per sample at most, so the audio thread never stalls.
    static const int MAX_HARMONICS = 4096;

    buzz();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    // Stores the rate and nothing else; scale and phase keep their values.
    void setsamplerate(unsigned rate) override { sampleRate = (float)rate; }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    float phase = 0.0f;
    float harmonics = 10.0f;
    float lowHarmonic = 0.0f;
    float rolloff = 0.6f;
    float scale = 0.0f;
    float sampleRate = 44100.0f;
    int first = 1;

private:
    void computeScale();
    // Const, so it can't change phase; the move to the next sample has to come from a non-const
    // method such as advance().
    float sample() const;
    void advance(float frequency);
};
