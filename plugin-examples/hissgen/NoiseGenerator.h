// Pink noise on one audio output: white noise through the refined pink
// filter of Paul Kellet.
#pragma once
#include "Baseclass.h"

class NoiseGenerator : public Baseclass {
public:
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;  // filter states
    double white = 0;                                               // the last white sample
    unsigned seed = 1;  // the object's own 15-bit generator

    NoiseGenerator() { aouts = 1; }

    // 0 to 32767, the same sequence on every platform.
    int random15() {
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 16) & 32767u);
    }

    void aprocess(const float** in, float** out) override {
        float* o = out[0];
        for (unsigned i = 0; i < buffersize; i++) {
            white = (random15() * 2.0 / 32767.0 - 1.0) * 0.1;
            b0 = 0.99886 * b0 + 0.0555179 * white;
            b1 = 0.99332 * b1 + 0.0750759 * white;
            b2 = 0.969 * b2 + 0.153852 * white;
            b3 = 0.8665 * b3 + 0.3104856 * white;
            b4 = 0.55 * b4 + 0.5329522 * white;
            b5 = -0.7616 * b5 - 0.016898 * white;
            o[i] = (float)(b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362 * white);
            b6 = 0.115926 * white;
        }
    }
};
