// tline: a table-based envelope generator and oscillator with a sustain
// loop, a release jump and the table's last value as afterlevel.
#pragma once
#include "Baseclass.h"
#include "Interpolation.h"
#include "TableSlot.h"

class tline : public Baseclass {
public:
    orv::TableSlot table;
    float level = 0.0f;
    float position = 0.0f;
    float sustainIndex = 0.0f;
    float releaseIndex = 0.0f;
    float rate = 1000.0f / 44100.0f;        // table points per sample
    float rateFactor = 1000.0f / 44100.0f;  // 1000 / sample rate
    float frequency = 1.0f;
    int released = 0;
    int finished = 1;
    float fadePosition = -1.0f;
    float fadeLevel = 0.0f;
    float seenLoopStart = 0.0f;
    float seenLoopEnd = 0.0f;
    float seenBaseCps = 0.0f;
    orv::Interpolation interpolation;
    bool controlForm = false;

    static const int FADE_SAMPLES = 64;

    tline();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    void setinterqual(unsigned quality) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    // The caller holds the table's mutex.
    void takeOverTableChanges(table_storage* t);
    // Interpolated value at x, kept inside 0 .. size - 1.
    template <class Kernel>
    static float readAt(const Kernel& kernel, const table_storage* t, float x);
    float readAt(const table_storage* t, float x) const;
};
