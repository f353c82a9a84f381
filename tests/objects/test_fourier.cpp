/*
 * Checks the in-place Fourier transforms against a slow double-precision sum, then the fft and
 * ifft audio objects built around them. The object tests set block size, len, shift and size,
 * connect registered tables by handle, and push blocks through aprocess. fft writes its spectrum
 * into two tables and reports on a control output whether a frame was made; ifft reads two such
 * tables and adds its frames into the audio output. The forward scale of 1/(2n) and the inverse
 * scale of 4 run through the expected numbers, which is why a round trip gives twice the input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "Fourier.h"
#include "objects/DelayFixture.h"
#include "objects/FilterRunner.h"

using delaytest::AIN0;
using delaytest::AOUT0;
using delaytest::Engine;
using delaytest::KOUT0;
using delaytest::Recorded;
using delaytest::RegisteredTable;
using filtertest::noise;
using filtertest::thrownBy;

namespace {

typedef std::complex<double> cd;

// sum x[j] e^(sign 2 pi i jk/n), in double.
std::vector<cd> dft(const std::vector<cd>& x, int sign) {
    const size_t n = x.size();
    std::vector<cd> X(n);
    // X starts at zero and gathers n products per bin. Reducing j * k modulo n keeps the angle
    // within one turn, so large products don't cost precision in the sine and cosine.
    for (size_t k = 0; k < n; k++)
        for (size_t j = 0; j < n; j++)
            X[k] += x[j] * std::polar(1.0, sign * 2.0 * M_PI * (double)((j * k) % n) / (double)n);
    return X;
}

// The transforms work on interleaved floats, real part first, so 2n floats become n complex
// values.
std::vector<cd> toComplex(const std::vector<float>& pairs) {
    std::vector<cd> c(pairs.size() / 2);
    for (size_t i = 0; i < c.size(); i++) c[i] = cd(pairs[2 * i], pairs[2 * i + 1]);
    return c;
}

// A failed ASSERT here leaves only this helper, and the calling test goes on. The size check comes
// first so that the loop can't index past the shorter vector.
void expectNear(const std::vector<cd>& got, const std::vector<cd>& want, double tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); k++) {
        ASSERT_NEAR(got[k].real(), want[k].real(), tolerance) << "bin " << k;
        ASSERT_NEAR(got[k].imag(), want[k].imag(), tolerance) << "bin " << k;
    }
}

const int kSizes[] = {1, 2, 4, 8, 64, 1024};

}  // namespace

TEST(FourierTransform, ForwardIsThePositiveExponentSumScaledByOneOverTwoN) {
    for (int n : kSizes) {
        SCOPED_TRACE(n);
        std::vector<float> data = noise(2 * n, 3);
        std::vector<cd> want = dft(toComplex(data), +1);
        // n counts complex points, not floats: for n = 8 the buffer holds 16 floats and each sum
        // is divided by 16.
        for (cd& v : want) v /= 2.0 * n;
        fourier f;
        f.cfft_fast_goodrange(data.data(), n, true);
        expectNear(toComplex(data), want, 1e-5);
    }
}

TEST(FourierTransform, InverseIsTheNegativeExponentSumTimesFour) {
    for (int n : kSizes) {
        SCOPED_TRACE(n);
        std::vector<float> data = noise(2 * n, 5);
        std::vector<cd> want = dft(toComplex(data), -1);
        for (cd& v : want) v *= 4.0;
        fourier f;
        f.cfft_fast_goodrange(data.data(), n, false);
        // The inverse adds n terms without dividing by n, so its values and rounding errors grow
        // with the size, and the tolerance grows along with them.
        expectNear(toComplex(data), want, 4e-4 * n);
    }
}

TEST(FourierTransform, ForwardThenInverseReturnsTwiceTheInputForBothTransforms) {
    // One object serves all sizes and both kinds of transform in turn, so anything it keeps from
    // one size must not disturb the next.
    fourier f;
    for (int n : {1, 2, 16, 4096}) {
        for (bool real : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (real ? " real" : " complex"));
            const std::vector<float> x = noise(2 * n, 7);
            std::vector<float> data = x;
            if (real) {
                f.rfft(data.data(), n, true);
                f.rfft(data.data(), n, false);
            } else {
                f.cfft_fast_goodrange(data.data(), n, true);
                f.cfft_fast_goodrange(data.data(), n, false);
            }
            // The sums over n points bring back n times the input, and the scales give 4 / (2n),
            // so the product is 2 whatever n is: for n = 16, 16 * 4 / 32.
            for (size_t i = 0; i < x.size(); i++) ASSERT_NEAR(data[i], 2.0f * x[i], 1e-4f) << i;
        }
    }
}

TEST(FourierTransform, RealForwardPacksDcNyquistAndTheLowerBinsScaledByOneOverN) {
    for (int N : {2, 4, 16, 512}) {
        SCOPED_TRACE(N);
        std::vector<float> x = noise(N, 11);
        std::vector<cd> xc(x.begin(), x.end());
        // The expected bins are computed before rfft runs, because it overwrites x with the packed
        // spectrum.
        std::vector<cd> X = dft(xc, +1);
        fourier f;
        f.rfft(x.data(), N / 2, true);
        EXPECT_NEAR(x[0], X[0].real() / N, 1e-5);
        // For real input the DC and Nyquist bins have no imaginary part, so the two real values
        // share the first pair. With N = 2 they are the whole result and the loop below does
        // nothing.
        EXPECT_NEAR(x[1], X[N / 2].real() / N, 1e-5);
        for (int k = 1; k < N / 2; k++) {
            ASSERT_NEAR(x[2 * k], X[k].real() / N, 1e-5) << k;
            ASSERT_NEAR(x[2 * k + 1], X[k].imag() / N, 1e-5) << k;
        }
    }
}

TEST(FourierTransform, BitreverseSwapsPairsIntoBitReversedOrder) {
    std::vector<float> d;
    // The second half of each pair is the negated index, which shows that both floats of a pair
    // move together. Index 1 is 001 and swaps with 100, which is 4; 3 is 011 and swaps with 110,
    // which is 6.
    for (int i = 0; i < 8; i++) d.insert(d.end(), {(float)i, (float)-i});
    fourier::bitreverse(d.data(), 16);
    const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(d[2 * i], (float)order[i]);
        EXPECT_EQ(d[2 * i + 1], (float)-order[i]);
    }
}

// ----------------------------------------------------------------- fft

namespace {

std::vector<float> blockOf(const std::vector<float>& x, size_t k, unsigned n) {
    return std::vector<float>(x.begin() + k * n, x.begin() + (k + 1) * n);
}

// Runs one block for its effect on tables and control outputs and drops the audio. x has to hold a
// full block of b.buffersize samples.
void run(Baseclass& b, const std::vector<float>& x) {
    const float* in[1] = {x.data()};
    std::vector<float> y(b.buffersize);
    float* out[1] = {y.data()};
    b.aprocess(in, out);
}

std::vector<float> runOut(Baseclass& b, const std::vector<float>& x) {
    const float* in[1] = {x.data()};
    // Filled with -7 so that samples the object leaves unwritten can't pass for silence.
    std::vector<float> y(b.buffersize, -7.0f);
    float* out[1] = {y.data()};
    b.aprocess(in, out);
    return y;
}

// The block size has to be set first: a shift below the current block size is refused, so a shift
// of 8 would throw while a larger block was still in force.
void settings(Baseclass& b, unsigned block, float len, float shift, float size) {
    b.setbuffersize(block);
    b.kin(len, 2);
    b.kin(shift, 3);
    b.kin(size, 4);
}

}  // namespace

TEST(Fft, AFrameIsTheWindowedLastLenSamplesOldestFirstZeroPaddedToSize) {
    Recorded<fft> f;
    RegisteredTable re(std::vector<float>(8)), im(std::vector<float>(8));
    RegisteredTable window({1.0f, 0.5f, 0.25f, 2.0f, -1.0f, 3.0f});
    settings(f, 8, 6, 8, 8);
    f.kin(re.handle, 0);
    f.kin(im.handle, 1);
    f.kin(window.handle, 5);
    const std::vector<float> x = noise(16, 13);
    run(f, blockOf(x, 0, 8));
    run(f, blockOf(x, 1, 8));
    std::vector<cd> frame(8);
    // With len 6 the frame is the last six of the 16 samples, indices 10 to 15, and the window's
    // first value goes with the oldest. Entries 6 and 7 stay zero as padding.
    for (int i = 0; i < 6; i++) frame[i] = x[8 + 2 + i] * window.data[i];
    std::vector<cd> want = dft(frame, +1);
    // Twice the transform size of 8, not twice len: padding doesn't change the scale.
    for (cd& v : want) v /= 16.0;
    std::vector<cd> got(8);
    for (int k = 0; k < 8; k++) got[k] = cd(re.record.data[k], im.record.data[k]);
    expectNear(got, want, 1e-6);
    EXPECT_EQ(f.fired, (std::vector<float>{1, 1}));
}

TEST(Fft, HalfTablesTakeTheBinsUpToNyquistOnly) {
    Recorded<fft> f;
    // Five values are 8 / 2 + 1, the smallest tables accepted for size 8. The imaginary table has
    // one more, which is still too short for all eight bins, so it is treated as a half table too.
    RegisteredTable re(std::vector<float>(5, 9.0f)), im(std::vector<float>(6, 9.0f));
    settings(f, 8, 8, 8, 8);
    f.kin(re.handle, 0);
    f.kin(im.handle, 1);
    const std::vector<float> x = noise(8, 17);
    run(f, x);
    std::vector<cd> want = dft(std::vector<cd>(x.begin(), x.end()), +1);
    for (int k = 0; k < 5; k++) {
        EXPECT_NEAR(re.record.data[k], want[k].real() / 16, 1e-6) << k;
        EXPECT_NEAR(im.record.data[k], want[k].imag() / 16, 1e-6) << k;
    }
    EXPECT_EQ(im.data[5], 9.0f);  // beyond size/2 + 1: untouched
}

TEST(Fft, ReadyFollowsTheShiftAndMissingOrShortTablesFireNothing) {
    struct Case {
        const char* label;
        int reSize, imSize, windowSize;  // windowSize 0: no window
        float shift;
        std::vector<float> fired;
    };
    // A shift of two blocks reports 0 on the block that only collects samples and 1 on the block
    // that completes a frame. With unusable tables nothing is reported, not even a 0. For size 512
    // the half length is 257, so 256 is one value short.
    const Case cases[] = {
        {"one frame per block", 512, 512, 0, 512, {1, 1, 1, 1}},
        {"a frame every second block", 512, 512, 0, 1024, {0, 1, 0, 1}},
        {"half tables", 257, 257, 0, 512, {1, 1, 1, 1}},
        {"tables below half the size", 256, 512, 0, 512, {}},
        {"a window shorter than len", 512, 512, 100, 512, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Recorded<fft> f;
        RegisteredTable re(std::vector<float>(c.reSize)), im(std::vector<float>(c.imSize));
        // A table can't be left out of the declaration, so a one-value window is made for the
        // cases without one and is simply not connected below.
        RegisteredTable window(std::vector<float>(c.windowSize > 0 ? c.windowSize : 1, 1.0f));
        settings(f, 512, 512, c.shift, 512);
        f.kin(re.handle, 0);
        f.kin(im.handle, 1);
        if (c.windowSize > 0) f.kin(window.handle, 5);
        for (int k = 0; k < 4; k++) run(f, noise(512, k + 1));
        EXPECT_EQ(f.fired, c.fired);
    }
    Recorded<fft> none;
    run(none, noise(512));
    EXPECT_TRUE(none.fired.empty());
}

TEST(Fft, OneTableForBothPartsIsLockedOnceAndTakesTheImaginaryPart) {
    Recorded<fft> f;
    RegisteredTable both(std::vector<float>(8));
    settings(f, 8, 8, 8, 8);
    f.kin(both.handle, 0);
    f.kin(both.handle, 1);
    const std::vector<float> x = noise(8, 19);
    run(f, x);
    std::vector<cd> want = dft(std::vector<cd>(x.begin(), x.end()), +1);
    // Real and imaginary parts go to the same place here, so the part written last remains; bin 1
    // is used because the DC bin of real input has no imaginary part.
    EXPECT_NEAR(both.record.data[1], want[1].imag() / 16, 1e-6);
    EXPECT_EQ(f.fired, std::vector<float>{1});
}

TEST(Fft, SizeZeroTakesThePowerOfTwoThatHoldsLen) {
    fft f(nullptr, 0);
    f.kin(600, 2);
    // Size 0 is worked out from the len in force when it arrives, so len is sent first: 600 rounds
    // up to 1024, while 8192 is already a power of two and stays.
    f.kin(0, 4);
    EXPECT_EQ(f.frame.size, 1024);
    f.kin(8192, 2);
    f.kin(0, 4);
    EXPECT_EQ(f.frame.size, 8192);
}

TEST(SpectralSettings, RefusalsKeepTheSettingAndSayWhy) {
    struct Case {
        unsigned port;
        float value;
        const char* fftText;
        const char* ifftText;
    };
    // Some values break two rules and show which is tested first: a shift of -4 is also below the
    // block size but is reported as negative. A size of 0.25 is refused and not cut down to 0,
    // which would choose the size from len.
    const Case cases[] = {
        {2, -1, "fft:: 3nd controlinput: len can't be negative or greater than 8192.",
         "ifft:: 3nd controlinput: len can't be negative or higher than 8192."},
        {2, 9000, "fft:: 3nd controlinput: len can't be negative or greater than 8192.",
         "ifft:: 3nd controlinput: len can't be negative or higher than 8192."},
        {2, 0, "fft:: 3nd controlinput: len can't be negative or greater than 8192.",
         "ifft:: 3nd controlinput: len can't be negative or higher than 8192."},
        {3, 256, "fft:: 4nd controlinput: shift can't be less than the buffersize according to the MPEG-4 SA standard.",
         "ifft:: 4nd controlinput: shift can't be less than the buffersize according to the MPEG-4 SA standard."},
        {3, -4, "fft:: 4nd controlinput: shift can't be negative.", "ifft:: 4nd controlinput: shift can't be negative."},
        {4, 9000, "fft:: 5nd controlinput: size can't be negative or greater than 8192.",
         "ifft:: 5nd controlinput: size can't be negative or greater than 8192."},
        {4, -2, "fft:: 5nd controlinput: size can't be negative or greater than 8192.",
         "ifft:: 5nd controlinput: size can't be negative or greater than 8192."},
        {4, 1000, "fft:: 5th controlinput: FFT size must be a power of two.",
         "ifft:: 5th controlinput: FFT size must be a power of two."},
        {4, 0.25f, "fft:: 5th controlinput: FFT size must be a power of two.",
         "ifft:: 5th controlinput: FFT size must be a power of two."},
        {0, 12345.0f, "fft:: 1st input: this signal is not a table. Please remove this input-wire.",
         "ifft:: 1st input: this signal is not a table. Please remove this input-wire."},
        {1, 12345.0f, "fft:: 2nd input: this signal is not a table. Please remove this input-wire.",
         "ifft:: 2nd input: this signal is not a table. Please remove this input-wire."},
        {5, 12345.0f, "fft:: 6th input: this signal is not a table. Please remove this input-wire.",
         "ifft:: 6th input: this signal is not a table. Please remove this input-wire."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fftText);
        // New objects for each case, so the three settings checked below are still the defaults of
        // 512 unless the refused value got through.
        fft f(nullptr, 0);
        ifft i;
        EXPECT_EQ(thrownBy([&] { f.kin(c.value, c.port); }), c.fftText);
        EXPECT_EQ(thrownBy([&] { i.kin(c.value, c.port); }), c.ifftText);
        for (orv::SpectralFrame* s : {&f.frame, &i.frame}) {
            EXPECT_EQ(s->len, 512);
            EXPECT_EQ(s->shift, 512);
            EXPECT_EQ(s->size, 512);
        }
    }
}

TEST(SpectralSettings, ASecondTableIsTakenWithAWarning) {
    RegisteredTable a({1, 2}), b({3, 4});
    const char* ordinals[3] = {"1st", "2nd", "6th"};
    const unsigned ports[3] = {0, 1, 5};
    for (int n = 0; n < 3; n++) {
        for (const char* name : {"fft", "ifft"}) {
            // The casts give both branches of the conditional one type; fft* and ifft* have no
            // common type of their own.
            std::unique_ptr<Baseclass> o(std::string(name) == "fft" ? (Baseclass*)new fft(nullptr, 0)
                                                                    : (Baseclass*)new ifft());
            o->kin(a.handle, ports[n]);
            // Sending the same handle to a port again is no second table and brings no warning. A
            // different handle throws the text below, although that table is taken.
            EXPECT_EQ(thrownBy([&] { o->kin(a.handle, ports[n]); }), "");
            EXPECT_EQ(thrownBy([&] { o->kin(b.handle, ports[n]); }),
                      std::string(name) + ":: " + ordinals[n] +
                          " input: WARNING: you have connected 2 or more tables to here. The last table is used; "
                          "after a disconnect, none is used.");
        }
    }
}

// ---------------------------------------------------------------- ifft

TEST(Ifft, HalfTablesRebuildTheUpperBinsByConjugateSymmetry) {
    const std::vector<float> x = noise(8, 23);
    std::vector<cd> X = dft(std::vector<cd>(x.begin(), x.end()), +1);
    for (bool half : {false, true}) {
        SCOPED_TRACE(half ? "half" : "whole");
        // For real input, bin 8 - k is the conjugate of bin k, so bins 0 to 4 are enough: 5, 6 and
        // 7 follow from 3, 2 and 1.
        const int bins = half ? 5 : 8;
        std::vector<float> r(bins), m(bins);
        for (int k = 0; k < bins; k++) {
            // Dividing by 16 copies the scale that fft writes for size 8, so the inverse gives 4 *
            // 8 / 16 = 2 times the input.
            r[k] = (float)(X[k].real() / 16);
            m[k] = (float)(X[k].imag() / 16);
        }
        RegisteredTable re(r), im(m);
        ifft i;
        settings(i, 8, 8, 8, 8);
        i.kin(re.handle, 0);
        i.kin(im.handle, 1);
        // The audio input is silence, so whatever comes out was built from the tables.
        const std::vector<float> y = runOut(i, std::vector<float>(8));
        for (int n = 0; n < 8; n++) EXPECT_NEAR(y[n], 2.0f * x[n], 1e-5f) << n;
    }
}

TEST(Ifft, FftFramesThroughIfftGiveTwiceTheInput) {
    Recorded<fft> f;
    ifft i;
    RegisteredTable re(std::vector<float>(64)), im(std::vector<float>(64));
    // Both objects are connected to the same two tables, which carry the spectrum from one to the
    // other. fft has to run before ifft in each block, or ifft would read the previous frame.
    for (Baseclass* b : {(Baseclass*)&f, (Baseclass*)&i}) {
        settings(*b, 64, 64, 64, 64);
        b->kin(re.handle, 0);
        b->kin(im.handle, 1);
    }
    const std::vector<float> x = noise(64 * 4, 29);
    for (size_t k = 0; k < 4; k++) {
        const std::vector<float> in = blockOf(x, k, 64);
        run(f, in);
        const std::vector<float> y = runOut(i, in);
        for (int n = 0; n < 64; n++) ASSERT_NEAR(y[n], 2.0f * in[n], 1e-4f) << k << ":" << n;
    }
}

TEST(Ifft, OverlapAddsWindowedFramesEveryShift) {
    // A unit DC bin: every frame is 4.0 in each sample, 2.0 after the window.
    RegisteredTable re(std::vector<float>(8, 0.0f)), im(std::vector<float>(8, 0.0f));
    re.data[0] = 1.0f;
    RegisteredTable window(std::vector<float>(8, 0.5f));
    ifft i;
    settings(i, 4, 8, 4, 8);
    i.kin(re.handle, 0);
    i.kin(im.handle, 1);
    i.kin(window.handle, 5);
    i.suspend();
    std::vector<float> y;
    for (int k = 0; k < 4; k++) {
        const std::vector<float> b = runOut(i, std::vector<float>(4));
        y.insert(y.end(), b.begin(), b.end());
    }
    // Frames start every 4 samples and last 8: one frame, then two overlap.
    for (int n = 0; n < 4; n++) EXPECT_FLOAT_EQ(y[n], 2.0f) << n;
    // From the second block on, the tail of the previous frame and the head of the new one add up:
    // 2.0 + 2.0.
    for (int n = 4; n < 16; n++) EXPECT_FLOAT_EQ(y[n], 4.0f) << n;
}

TEST(Ifft, ALenAboveTheSizeAddsOnlyTheSizeSamplesOfTheTransform) {
    RegisteredTable re(std::vector<float>(16, 0.0f)), im(std::vector<float>(16, 0.0f));
    // A DC bin of 0.25 times the inverse scale of 4 gives 1.0 in every sample of a frame.
    re.data[0] = 0.25f;
    ifft i;
    settings(i, 16, 16, 16, 16);
    i.kin(re.handle, 0);
    i.kin(im.handle, 1);
    runOut(i, std::vector<float>(16));  // a 16-point frame leaves work data behind
    // Size drops to 8 while len stays at 16, so a frame has only eight samples to give. The other
    // eight must come out as zero and not as remains of the 16-point frame before.
    i.kin(8, 4);
    i.suspend();
    const std::vector<float> y = runOut(i, std::vector<float>(16));
    for (int n = 0; n < 8; n++) EXPECT_FLOAT_EQ(y[n], 1.0f) << n;
    for (int n = 8; n < 16; n++) EXPECT_EQ(y[n], 0.0f) << n;
}

TEST(Ifft, WithoutTablesTheBlockIsSilentAndPortSixAnswersTrue) {
    ifft i;
    i.setbuffersize(64);
    // The buffer began at -7, so the zeros have to be written even when there is nothing to
    // transform.
    EXPECT_EQ(runOut(i, std::vector<float>(64)), std::vector<float>(64, 0.0f));
    // Ports 0 to 5 are the control inputs, so 6 is one past the last. An accepted setting, as on
    // the next line, answers false.
    EXPECT_TRUE(i.kin(1.0f, 6));
    EXPECT_FALSE(i.kin(600, 2));
}

TEST(Spectral, TooltipsAndHelpTexts) {
    fft f(nullptr, 0);
    ifft i;
    char out[2048];
    const char* labels[6] = {"table real", "table imaginary", "length", "shift", "size", "table window"};
    for (int p = 0; p < 6; p++) {
        f.tooltips(out, PORT_KIN, p);
        EXPECT_STREQ(out, labels[p]);
        i.tooltips(out, PORT_KIN, p);
        EXPECT_STREQ(out, labels[p]);
    }
    f.tooltips(out, PORT_KOUT, 0);
    EXPECT_STREQ(out, "fft ready (0 or 1)");
    i.tooltips(out, PORT_AIN, 0);
    EXPECT_STREQ(out, "input (is only a trigger)");
    f.helptext(out);
    // rfind with position 0 can match only at the very start, so this checks the opening sentence
    // and leaves the rest of the help text free.
    EXPECT_EQ(std::string(out).rfind("fft performs a windowed & overlapped FFT.", 0), 0u);
    i.helptext(out);
    EXPECT_EQ(std::string(out).rfind("ifft performs a windowed & overlapped inverse FFT.", 0), 0u);
}

TEST(Fft, FiresReadyThroughTheEngineOnTheAudioThread) {
    Engine e;
    RegisteredTable re(std::vector<float>(8)), im(std::vector<float>(8));
    int src = e.add("rec.ramp"), f = e.add("fft"), sink = e.add("rec.sink");
    // The ramp drives fft through its audio input, and each ready value goes on to the sink, which
    // notes the value and the thread that delivered it.
    e.engine.NewWire(src, AOUT0, f, AIN0);
    e.engine.NewWire(f, KOUT0, sink, delaytest::KIN0);
    Baseclass* object = e.engine.module(f);
    object->kin(8, 2);
    // A shift of 16 spans two blocks of 8, so frames fall in blocks 1 and 3 and the sink hears 0,
    // 1, 0, 1.
    object->kin(16, 3);
    object->kin(8, 4);
    object->kin(re.handle, 0);
    object->kin(im.handle, 1);
    std::thread::id audio = e.passes(4);
    const auto& heard = e.get(sink).heard;
    // The count must be exact before the loop indexes heard: one value per pass, including the
    // passes without a frame.
    ASSERT_EQ(heard.size(), 4u);
    for (size_t k = 0; k < 4; k++) {
        EXPECT_EQ(heard[k].value, k % 2 ? 1.0f : 0.0f) << k;
        EXPECT_EQ(heard[k].thread, audio);
    }
    // The last frame: the ramp of block 3 (300 .. 307), DC = sum / 16.
    EXPECT_FLOAT_EQ(re.record.data[0], (8 * 300 + 28) / 16.0f);
}
