// Pitch detection by autocorrelation, with MIDI note and bend output.
#pragma once
#include "Baseclass.h"

// Correlates each block with itself at lags 0 to `buffersize` - 1, using the previous block for
// older samples.
class autocorrelate : public Baseclass {
public:
    autocorrelate();
    ~autocorrelate() override;
    bool kin(float value, unsigned port) override;
    void setbuffersize(unsigned size) override;
    void aprocess(const float** in, float** out) override;

    // Both arrays are owned here and replaced by `setbuffersize`, which sizes them to one block.
    float* previous;
    float* result;
    // Distance between summed samples; `kin` keeps it at 1 or more.
    int step = 1;
};

class Apollo : public Baseclass {
public:
    Apollo();
    void setbuffersize(unsigned size) override;
    void setsamplerate(unsigned rate) override { sampleRate = (float)rate; }
    void aprocess(const float** in, float** out) override;
    void helptext(char* out) override;

    autocorrelate correlator;
    // The sounding note, 1 to 127; 0 means none, so note 0 is never played.
    int note = 0;
    // The last bend sent, a 14-bit value centred on 8192; it has meaning only while `note` is not
    // 0.
    int bend = 0;
    unsigned char message[4] = {0, 0, 0, 0};
    float sampleRate = 44100.0f;
    float referenceFrequency = 440.0f;
    float referenceNote = 69.0f;
    bool firstBlock = true;

    // The frequency found in one block of autocorrelation values (0: none).
    static float detect(const float* r, unsigned n, float sampleRate);

private:
    float messageValue(unsigned char status, unsigned char data1, unsigned char data2);
};
