// Resonant state-variable filter, run twice per sample, with five outputs.
#pragma once
#include <cmath>
#include <cstdio>

#include "Baseclass.h"

// Filters one audio channel with settings from three control inputs. kin checks a value, stores it
// and has recompute derive freqCoef and damp, which step uses for each sample. aprocess carries
// the filter states from block to block until suspend clears them.
class StateVariableFilter : public Baseclass {
public:
    enum { SAMPLE_RATE_INPUT = 444 };  // the pseudo-input setsamplerate uses

    float cutoff = 500.0f;
    float sampleRate = 44100.0f;
    float resonance = 10.0f / 127.5f;
    float drive = 0.01f;
    float freqCoef = 0.0f;
    float damp = 0.0f;
    int mode = 0;  // 0 low-pass, 1 high-pass, 2 band-pass, 3 notch, 4 peak
    float low = 0.0f, high = 0.0f, band = 0.0f, notch = 0.0f;

    StateVariableFilter() {
        ains = 1;
        aouts = 1;
        kins = 3;
        recompute();
    }

    // Refused values throw and leave every setting as it was.
    bool kin(float value, unsigned port) override {
        switch (port) {
        case 0:
            if (!std::isfinite(value)) throw "filter: the frequency must be a finite number.";
            // The sign is dropped and the value halved, so an input of 1000 gives the default
            // cutoff of 500.
            cutoff = std::fabs(value) * 0.5f;
            break;
        case 1:
            if (value < 0) throw "filter: you can't have a negative resonance.";
            if (value > 127) throw "filter: you can't have a resonance higher than 127.";
            // NaN passes both comparisons above and is caught here, as it is not equal to itself.
            if (!(value == value)) throw "filter: the resonance must be a number.";
            // Dividing by 127.5 keeps the largest input, 127, below 1, so damp stays above zero.
            resonance = value / 127.5f;
            break;
        case 2:
            if (!(value >= 0 && value < 5)) throw "filter: you can only have as mode 0, 1, 2, 3 or 4.";
            // Fractions are cut off, so 2.9 selects mode 2. The coefficients do not depend on the
            // mode, so recompute is skipped.
            mode = (int)value;
            return false;
        case SAMPLE_RATE_INPUT:
            if (!(value > 0) || !std::isfinite(value)) throw "filter: the sample rate must be above zero.";
            sampleRate = value;
            break;
        }
        recompute();
        return false;
    }

    // Above the Nyquist frequency the sine would fold back to small or
    // negative coefficients; there freqCoef is already at its bound.
    void recompute() {
        float f = std::fmin(cutoff, sampleRate * 0.5f);
        // At 44100 a cutoff of 500 gives about 0.036; the cap of 0.25 is reached near 3519.
        freqCoef = std::fmin(0.25f, 2.0f * std::sin((float)M_PI * f / (2.0f * sampleRate)));
        float bound = freqCoef > 0 ? std::fmin(2.0f, 2.0f / freqCoef - freqCoef / 2.0f) : 2.0f;
        // More resonance means less damping: the default of 10 / 127.5 gives about 0.94, and 127
        // gives about 0.002.
        damp = std::fmin(2.0f * (1.0f - std::pow(resonance, 0.25f)), bound);
    }

    float step(float x) {
        // The order matters: notch and low use the band of the previous step, while high and the
        // new band use the values just computed. The cubic drive term holds back large band
        // values.
        notch = x - damp * band;
        low = low + freqCoef * band;
        high = notch - low;
        band = freqCoef * high + band - drive * band * band * band;
        switch (mode) {
        case 0: return low;
        case 1: return high;
        case 2: return band;
        case 3: return notch;
        default: return low - high;
        }
    }

    void aprocess(const float** in, float** out) override {
        const float* x = in[0];
        float* y = out[0];
        for (unsigned i = 0; i < buffersize; i++) {
            float v = x[i];
            // Both runs take the same input sample and advance the states; the output is their
            // mean.
            float first = step(v);
            y[i] = 0.5f * (first + step(v));
        }
    }

    // Goes through kin for its check and the recompute, so a rate of 0 throws.
    void setsamplerate(unsigned rate) override { kin((float)rate, SAMPLE_RATE_INPUT); }

    void suspend() override { low = high = band = notch = 0.0f; }

    void helptext(char* out) override {
        snprintf(out, 2048, "%s",
                 "'filter' is a state variable filter.\n"
                 "Its algorithm is the double-sampled, stable state variable filter published in the musicdsp.org "
                 "source code archive.\n\nThe control inputs are for:\n1: frequency (0...22050)\n2: Q (0...127)\n"
                 "3: type: 0=lpf, 1=hpf, 2=bpf, 3=notch, 4=peak");
    }

    void tooltips(char* out, int kind, int port) override {
        static const char* const controls[3] = {"frequency (0...22050)", "Q (0...127)",
                                                "type 0=lpf, 1=hpf, 2=bpf, 3=notch, 4=peak"};
        const char* text = nullptr;
        if (kind == PORT_AIN && port == 0) text = "input";
        else if (kind == PORT_AOUT && port == 0) text = "output";
        else if (kind == PORT_KIN && port >= 0 && port < 3) text = controls[port];
        if (text) snprintf(out, 2048, "%s", text);
    }
};
