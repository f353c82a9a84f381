// The engine's own Fourier transform and the two spectral objects built on
// it: "fft" (audio frames into a pair of tables) and "ifft" (a pair of
// tables back into overlapped audio).
#pragma once
#include "Baseclass.h"
#include "RateConversion.h"

struct table_storage;

// Radix-2 complex FFT and the real FFT built on it. The forward direction
// computes sum x[j] e^(+2 pi i jk/n) scaled by 1/(2n), the inverse
// sum X[k] e^(-2 pi i jk/n) scaled by 4, so a round trip gives twice the
// input; the forward real FFT of N samples is scaled by 1/N.
class fourier {
public:
    // One (-2 sin^2(theta/2), sin theta) pair per butterfly stage, theta =
    // 2 pi / m for m = 2, 4, 8, ... floats. A fixed array, so a new size never
    // allocates on the audio thread; 31 stages cover every int size.
    static constexpr int MAX_STAGES = 31;

    int n = 0;  // complex points the basis was built for
    float basis[2 * MAX_STAGES] = {};

    void Assignbasis(int points);
    // In place over n complex points held as 2n floats (re, im); n a power of two.
    void cfft_fast_goodrange(float* data, int points, bool forward);
    // In place over 2n real samples. Packing: data[0] DC, data[1] Nyquist,
    // then re, im of bins 1 .. n - 1. The inverse takes the same packing.
    void rfft(float* data, int points, bool forward);
    // Swaps the complex pairs of `floats` floats into bit-reversed order.
    static void bitreverse(float* data, int floats);
};

namespace orv {

// The refusal texts of one spectral object.
struct SpectralTexts {
    TableTexts tables[3];  // control inputs 0, 1 and 5
    const char* len;
    const char* shiftBelowBlock;
    const char* shiftNegative;
    const char* sizeRange;
    const char* sizeNotPowerOfTwo;
};

// Settings and tables the two spectral objects share, with their checks.
class SpectralFrame {
public:
    static constexpr int MAX_LEN = 8192;
    static constexpr int RING = 2 * MAX_LEN;

    int len = 512;
    int shift = 512;
    int size = 512;
    TableSlot real, imaginary, window;

    explicit SpectralFrame(const SpectralTexts& t) : texts(t) {}
    // Ports 0 to 5; true when the setting restarts the ring position.
    bool setting(float value, unsigned port, unsigned blocksize);
    // True when both tables are set and large enough, and the window too
    // when one is set; locks the distinct tables without waiting.
    bool lockTables();
    void unlockTables();
    // How many bins the tables take: size, or half of it plus one.
    int binsInTables();

private:
    const SpectralTexts& texts;
    table_storage* locked[3] = {};
    int nLocked = 0;
    void setLen(float value);
    void setShift(float value, unsigned blocksize);
    void setSize(float value);
};

void spectralTooltips(char* out, int kind, int port, const char* input, const char* output, const char* control);

}  // namespace orv

// Every `shift` samples: the last `len` samples, windowed and zero-padded to
// `size` points, transformed into the real and imaginary tables; fires 1 on
// its control output after a block that made a frame, else 0.
class fft : public orv::EngineFiring {
public:
    fft(EngineServices* engine, int number);
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    orv::SpectralFrame frame;

private:
    float ring[orv::SpectralFrame::RING] = {};
    int writePosition = 0;
    int framePosition = 0;
    int sinceFrame = 0;
    float ready = 0.0f;
    float work[orv::SpectralFrame::RING] = {};
    fourier transform;

    void computeFrame();
};

// Every `shift` samples: the two tables transformed back and overlap-added,
// windowed, into the output ring. Its audio input is only a trigger.
class ifft : public Baseclass {
public:
    ifft();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    orv::SpectralFrame frame;

private:
    float ring[orv::SpectralFrame::RING] = {};
    int readPosition = 0;
    float work[orv::SpectralFrame::RING] = {};
    fourier transform;
    int counter;

    void inversefourier();
};
