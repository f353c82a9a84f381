// Filters with free coefficients: "fir" and "iir" take them as text,
// "firt" and "iirt" from a table, "filt" computes a second-order section
// in seven types, and "firtFast" convolves with a whole table through the
// FFT.
#pragma once
#include "Baseclass.h"
#include "Containers.h"
#include "Fourier.h"
#include "SecondOrderSection.h"
#include "TableSlot.h"

namespace orv {

// A coefficient list given as text (numbers between blanks or commas) and
// `lines` delay lines as long as the list.
class TextCoefficients : public Baseclass {
public:
    ~TextCoefficients() override;
    TextCoefficients(const TextCoefficients&) = delete;
    TextCoefficients& operator=(const TextCoefficients&) = delete;
    bool conversate(char* text) override;
    void tooltips(char* out, int kind, int port) override;
    unsigned count() const { return N; }

protected:
    TextCoefficients(int lines, const char* noArguments, const char* noMemory);
    void clearLines();

    StringTokenizer tokenizer{nullptr, ' '};
    float* c = nullptr;
    float* line[2] = {};
    unsigned N = 0;
    unsigned index = 0;

private:
    int nLines;
    const char* noArguments;
    const char* noMemory;
    void resize(unsigned count);
};

// Coefficients from the table on control input 0, as many as the order on
// control input 1 asks for (and the table holds), over one delay line.
class TableCoefficients : public Baseclass {
public:
    ~TableCoefficients() override;
    TableCoefficients(const TableCoefficients&) = delete;
    TableCoefficients& operator=(const TableCoefficients&) = delete;
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void suspend() override;
    void tooltips(char* out, int kind, int port) override;
    int lineLength() const { return length; }

protected:
    TableCoefficients();
    // One block with the table held; E coefficients, E <= the line length.
    virtual void filterBlock(const float* x, float* y, const float* T, int E) = 0;

    float* line = nullptr;
    TableSlot table;
    int length = 0;
    int w = 0;
    int order = 0;

private:
    void growLine();
};

}  // namespace orv

// y = sum c[k] x[n - k].
class fir : public orv::TextCoefficients {
public:
    fir();
    void aprocess(const float** in, float** out) override;
    void suspend() override;
    void helptext(char* out) override;
};

// y[n] = c0 x[n] + sum c(2j) c0 x[n - j - 1] - sum c(2j - 1) y[n - j].
class iir : public orv::TextCoefficients {
public:
    iir();
    void aprocess(const float** in, float** out) override;
    void suspend() override;
    void helptext(char* out) override;
};

class firt : public orv::TableCoefficients {
public:
    void helptext(char* out) override;

protected:
    void filterBlock(const float* x, float* y, const float* T, int E) override;
};

// Direct form II: v[n] = x[n] - sum T(2j - 1) v[n - j],
// y[n] = T0 v[n] + sum T(2j) v[n - j]; the line holds v.
class iirt : public orv::TableCoefficients {
public:
    void helptext(char* out) override;

protected:
    void filterBlock(const float* x, float* y, const float* T, int E) override;
};

// Second-order section: 0 low-pass, 1 high-pass, 2 band-pass, 3 notch,
// 4 high shelf, 5 low shelf, 6 peaking.
class filt : public Baseclass {
public:
    filt();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    float gain = 0.0f;
    float frequency = 4000.0f;
    float S = 0.03f;
    float type = 0.0f;
    float Q = 16.0f * 0.125f;
    float samplerate = 44100.0f;
    float a0 = 1, a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;
    orv::DirectState state;
    bool recompute = true;

    void recalc();
    // Frequency the coefficients use: below the Nyquist frequency.
    float usedFrequency() const;
};

// Fast convolution with the whole table on control input 0, block by
// block; the output lags the input by the table's length.
class firtFast : public Baseclass {
public:
    firtFast();
    ~firtFast() override;
    firtFast(const firtFast&) = delete;
    firtFast& operator=(const firtFast&) = delete;
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    int fftSize() const { return N; }
    int kernelLength() const { return L; }
    // The gain of the whole convolution: 2L/N, exactly 1 when L is a power of two.
    static float convolutionGain(int L, int N) { return 2.0f * (float)L / (float)N; }
    static int sizeFor(int L);

private:
    float* kernel = nullptr;
    float* tail = nullptr;
    float* input = nullptr;
    float* product = nullptr;
    int N = 0;
    int L = 0;
    int previousL = -1;
    int capacityL = 0;  // the longest kernel the buffers hold
    int inputPosition = 0;
    int outputPosition = 0;
    unsigned tableStamp = 0;
    bool kernelValid = false;
    fourier transform;
    orv::TableSlot table;

    bool allocate(int length);
    void release();
    void dotable(const float* data, int length);
    void convolveBlock();
};
