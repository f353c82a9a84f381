// Multiplies its audio input by the factor on its control input.
#pragma once
#include <cstdio>

#include "Baseclass.h"

// Keeps one factor between calls: kin checks and stores it, and aprocess scales every sample of
// the block by it. Until kin is first called, audio passes unchanged.
class AmplitudeFactor : public Baseclass {
public:
    float factor = 1.0f;

    AmplitudeFactor() {
        ains = 1;
        aouts = 1;
        kins = 1;
    }

    bool kin(float value, unsigned port) override {
        // The negated range also refuses NaN, which fails both comparisons. A refused value leaves
        // the old factor in force.
        if (!(value >= -1.0f && value <= 1.0f))
            throw "Amplitude:: 1st input: error: your amplitude is bigger than one (or lower than -1).";
        factor = value;
        return false;
    }

    void aprocess(const float** in, float** out) override {
        const float* x = in[0];
        float* y = out[0];
        for (unsigned i = 0; i < buffersize; i++) y[i] = x[i] * factor;
    }

    void helptext(char* out) override {
        snprintf(out, 2048, "%s", "Amplitude changes the amplitude of audio.\n\nThe first control input is for setting the amplitude factor.");
    }

    void tooltips(char* out, int kind, int port) override {
        if (port != 0) return;
        const char* text = kind == PORT_AIN ? "audio input" : kind == PORT_AOUT ? "audio output" : kind == PORT_KIN ? "amplitude" : nullptr;
        if (text) snprintf(out, 2048, "%s", text);
    }
};
