/*
 * Feeds blocks of known samples to rms, gain, balance and compressor and checks the samples, the
 * fired control values and the window lengths they report. Settings go in through kin(value,
 * port), with times in seconds that become sample counts at the current rate; the counts expected
 * before a rate change come from 44100. An rms, gain or balance window that was never set follows
 * the block size instead. An object keeps its state from block to block, so the order and number
 * of blocks in a test are part of its expected result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Levels.h"
#include "objects/DelayFixture.h"
#include "objects/FilterRunner.h"
#include "objects/ObjectFixture.h"

using delaytest::AIN0;
using delaytest::AOUT0;
using delaytest::block;
using delaytest::Engine;
using delaytest::KIN0;
using delaytest::KOUT0;
using delaytest::Recorded;
using filtertest::noise;
using filtertest::thrownBy;

namespace {

std::vector<float> constant(unsigned n, float v) { return std::vector<float>(n, v); }

// Callers pass a period that divides n, so the block holds whole periods and its level is
// amplitude / sqrt(2).
std::vector<float> sine(unsigned n, float amplitude, unsigned period) {
    std::vector<float> v(n);
    for (unsigned i = 0; i < n; i++) v[i] = amplitude * (float)std::sin(2 * M_PI * i / period);
    return v;
}

// Blocks of `block` samples of two inputs through a two-input object.
std::vector<float> runTwo(Baseclass& b, const std::vector<float>& x, const std::vector<float>& ref, unsigned n) {
    b.setbuffersize(n);
    std::vector<float> all;
    // One object takes the blocks in order, so its window and fades carry over. ref must be at
    // least as long as x, and a remainder shorter than n is dropped: 1000 samples with n = 512
    // give 512 results.
    for (size_t k = 0; k + n <= x.size(); k += n) {
        std::vector<float> a(x.begin() + k, x.begin() + k + n), r(ref.begin() + k, ref.begin() + k + n);
        auto out = block(b, {a, r}, 1)[0];
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

}  // namespace

// -------------------------------------------------------------------- rms

TEST(Rms, FiresTheLevelOfItsWindowOncePerBlock) {
    Recorded<rms> r;
    r.setbuffersize(512);
    EXPECT_EQ(r.windowLength(), 512);
    block(r, {constant(512, -0.5f)}, 0);
    // The window is as long as the block, so this sine replaces the constant completely and the
    // second level owes nothing to the first.
    block(r, {sine(512, 1.0f, 64)}, 0);
    ASSERT_EQ(r.fired.size(), 2u);
    EXPECT_FLOAT_EQ(r.fired[0], 0.5f);
    EXPECT_NEAR(r.fired[1], std::sqrt(0.5f), 1e-6f);
}

TEST(Rms, AWindowInSecondsIsARingOverSeveralBlocks) {
    Recorded<rms> r;
    r.kin(0.5f, 0);
    EXPECT_EQ(r.windowLength(), 22050);
    r.setbuffersize(256);  // a window set in seconds keeps its length
    EXPECT_EQ(r.windowLength(), 22050);
    for (int k = 0; k < 4; k++) block(r, {constant(256, 1.0f)}, 0);
    ASSERT_EQ(r.fired.size(), 4u);
    // The level is taken over the whole window from the start: 1024 ones among 22050 places, the
    // others counting as zero, give about 0.2155.
    EXPECT_FLOAT_EQ(r.fired[3], std::sqrt(1024.0f / 22050.0f));
    r.setsamplerate(48000);
    EXPECT_EQ(r.windowLength(), 24000);
}

TEST(Rms, AWindowThatFollowsTheBlockStaysTheBlockAtANewRate) {
    Recorded<rms> r;
    r.setbuffersize(128);
    // Only a length in seconds scales with the rate; scaling this one would turn 128 into 139.
    r.setsamplerate(48000);
    EXPECT_EQ(r.windowLength(), 128);
}

TEST(Rms, AWindowShorterThanOneSampleMeasuresZero) {
    Recorded<rms> r;
    r.setbuffersize(64);
    // 1e-6 s is 0.0441 of a sample, which truncates to 0. The block must still fire, with 0 and
    // not the NaN of a division by an empty window.
    r.kin(1e-6f, 0);
    EXPECT_EQ(r.windowLength(), 0);
    block(r, {constant(64, 1.0f)}, 0);
    EXPECT_EQ(r.fired, std::vector<float>{0.0f});
}

TEST(Rms, FiresThroughTheEngineOnTheAudioThread) {
    Engine e;
    int src = e.add("rec.ramp"), r = e.add("rms"), sink = e.add("rec.sink");
    e.engine.NewWire(src, AOUT0, r, AIN0);
    e.engine.NewWire(r, KOUT0, sink, KIN0);
    std::thread::id audio = e.passes(2);
    const auto& heard = e.get(sink).heard;
    ASSERT_EQ(heard.size(), 2u);
    double sum = 0.0;
    // The second pass is expected to carry the eight samples 100 to 107.
    for (int i = 0; i < 8; i++) sum += (100.0 + i) * (100.0 + i);
    EXPECT_FLOAT_EQ(heard[1].value, (float)std::sqrt(sum / 8));
    EXPECT_EQ(heard[1].thread, audio);
}

// ---------------------------------------------------------- window texts

TEST(LevelWindows, LengthsOutsideTheRangeAreRefused) {
    struct Case {
        std::function<Baseclass*()> make;
        unsigned port;
        const char* notPositive;
        const char* tooBig;
    };
    const Case cases[] = {
        {[] { return new rms(nullptr, 0); }, 0, "rms:: 1st controlinput: the length must be greater than zero.",
         "rms:: 1st controlinput: preventing losing performance power: the given value is too big, the size is in "
         "seconds, not in samples."},
        {[] { return new gain(); }, 1, "gain:: 2nd controlinput: the length must greater than zero.",
         "gain:: 2nd controlinput: preventing losing performance power: the given value is too big, the size is in "
         "seconds, not in samples."},
        {[] { return new balance(); }, 0, "balance:: 1st controlinput: the length parameter can't be negative or zero",
         "balance:: 1st controlinput: preventing losing performance power: the given value is too big, the size is "
         "in seconds, not in samples."},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Baseclass> b(c.make());
        // NaN compares false with any number, so a check written as value <= 0 would let it
        // through.
        for (float bad : {0.0f, -1.0f, NAN}) EXPECT_EQ(thrownBy([&] { b->kin(bad, c.port); }), c.notPositive);
        EXPECT_EQ(thrownBy([&] { b->kin(11.0f, c.port); }), c.tooBig);
        // Ten seconds is the last length accepted; the empty text stands for no refusal.
        EXPECT_EQ(thrownBy([&] { b->kin(10.0f, c.port); }), "");
    }
}

// ------------------------------------------------------------------- gain

TEST(Gain, ScalesTheBlockToTheWantedLevel) {
    gain g;
    g.setbuffersize(256);
    auto y = block(g, {sine(256, 0.1f, 32)}, 1)[0];
    // The input level is 0.0707, so the default wanted level of 0.707 needs a factor of about ten.
    EXPECT_NEAR(orv::blockRms(y.data(), 256), 0.707f, 1e-5f);
    g.kin(0.25f, 0);
    y = block(g, {constant(256, -2.0f)}, 1)[0];
    // The factor is 0.25 / 2 = 0.125 and the sign of the input survives. These values are exact in
    // binary, which allows the strict comparison.
    EXPECT_EQ(y, constant(256, -0.25f));
}

TEST(Gain, AZeroWantedLevelOrASilentInputGivesSilence) {
    gain g;
    g.setbuffersize(64);
    // A silent block has level 0, and dividing the wanted level by it must not reach the output.
    EXPECT_EQ(block(g, {constant(64, 0.0f)}, 1)[0], constant(64, 0.0f));
    g.kin(0.0f, 0);
    EXPECT_EQ(block(g, {noise(64)}, 1)[0], constant(64, 0.0f));
    gain tiny;
    tiny.setbuffersize(64);
    tiny.kin(1e-6f, 1);  // a window of no samples
    EXPECT_EQ(tiny.windowLength(), 0);
    EXPECT_EQ(block(tiny, {noise(64)}, 1)[0], constant(64, 0.0f));
}

TEST(Gain, AfterSuspendAWindowFullOfTheWantedLevelGivesTheFactorOne) {
    gain g;
    g.setbuffersize(64);
    g.kin(0.01f, 1);
    EXPECT_EQ(g.windowLength(), 441);
    // The noise leaves foreign samples in the 441-sample window, which is longer than the block.
    // Unless suspend refills it with the wanted level, the next block would measure something
    // other than 0.707 and the factor would not be exactly 1.
    block(g, {noise(64)}, 1);
    g.suspend();
    const std::vector<float> x = constant(64, 0.707f);
    EXPECT_EQ(block(g, {x}, 1)[0], x);
}

// ---------------------------------------------------------------- balance

TEST(Balance, TheWindowIsTheLengthPlusATenthOfASecond) {
    balance b;
    b.kin(0.01f, 0);
    // 0.01 s + 0.1 s = 0.11 s, which is 4851 samples at 44100.
    EXPECT_EQ(b.windowLength(), 4851);
    b.setbuffersize(256);  // not the block size: it stays
    EXPECT_EQ(b.windowLength(), 4851);
    balance follows;
    follows.setbuffersize(256);
    EXPECT_EQ(follows.windowLength(), 256);
}

TEST(Balance, FollowsTheReferenceLevelAndASilentSignalKeepsTheFactorOne) {
    balance b;
    std::vector<float> y = runTwo(b, constant(2048, 0.5f), constant(2048, 0.25f), 512);
    EXPECT_FLOAT_EQ(b.targetFactor(), 0.5f);
    EXPECT_FLOAT_EQ(y[2047], 0.25f);
    balance silent;
    runTwo(silent, constant(1024, 0.0f), constant(1024, 0.3f), 512);
    // The ratio 0.3 / 0 has no usable value, so the factor stays where it started.
    EXPECT_EQ(silent.targetFactor(), 1.0f);
}

TEST(Balance, TheFadeTakes512StepsWhateverTheBlock) {
    // Window 256 (the block): the target 0.5 is measured at the end of block 1.
    struct Case {
        unsigned block;
        int at;          // a sample inside the ramp
        float expected;  // its factor
    };
    const Case cases[] = {
        {256, 128, 1.0f - 0.5f * 128.0f / 512.0f},
        {256, 255, 1.0f - 0.5f * 255.0f / 512.0f},  // half way at the block's end, then a jump
        {1024, 511, 1.0f - 0.5f * 511.0f / 512.0f},
        {1024, 512, 0.5f},  // held at the target, not beyond it
        {1024, 1023, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        balance b;
        b.setbuffersize(c.block);
        // With a signal of ones each output sample is the factor itself.
        const std::vector<float> x = constant(2 * c.block, 1.0f);
        std::vector<float> ref = constant(2 * c.block, 0.5f);
        std::vector<float> y = runTwo(b, x, ref, c.block);
        // In each row the index is below the block size, so the sample checked lies in the first
        // block: sample 128 of a 256 block has the factor 1 - 0.5 * 128 / 512 = 0.875.
        EXPECT_NEAR(y[c.at], c.expected, 1e-5f) << c.at;
        EXPECT_FLOAT_EQ(b.appliedFactor(), 0.5f);
    }
}

// ------------------------------------------------------------- compressor

TEST(Compressor, ASilentControlSignalGatesOrPassesAtTheThreshold) {
    compressor gated;
    gated.kin(10.0f, 0);
    const std::vector<float> x = noise(20000);
    // The control signal's level of 0 is below the threshold of 10, so the gate closes although
    // the audio input is loud.
    std::vector<float> y = runTwo(gated, x, constant(20000, 0.0f), 500);
    EXPECT_EQ(gated.envelopeLevel(), 0.0f);
    EXPECT_EQ(y, constant(20000, 0.0f));
    compressor open;  // threshold 0: the envelope sits on it and the gain stays 1
    y = runTwo(open, x, constant(20000, 0.0f), 500);
    EXPECT_EQ(open.currentGain(), 1.0f);
    EXPECT_EQ(open.lookAheadSamples(), 13230);
    // The look-ahead delays the audio by 13230 samples (0.3 s). Until then the empty delay line is
    // heard, and afterwards the input unchanged.
    for (int n = 0; n < 13230; n++) ASSERT_EQ(y[n], 0.0f) << n;
    for (int n = 13230; n < 20000; n++) ASSERT_EQ(y[n], x[n - 13230]) << n;
}

TEST(Compressor, TheEnvelopeRisesTowardsTheDelayedLevelAtTheAttackRate) {
    compressor c;
    c.kin(0.001f, 6);  // 44 samples
    c.kin(0.01f, 4);   // 441 samples
    // The first 44 samples only fill the look-ahead, leaving 441 envelope steps. The distance left
    // is then about 0.3675 of 90 dB, so the envelope stands near 56.9.
    runTwo(c, constant(44 + 441, 0.0f), constant(44 + 441, 1.0f), 1);
    // 90 dB reaches the detector after the look-ahead; then each step takes
    // 1/441 of the remaining distance.
    EXPECT_NEAR(c.envelopeLevel(), 90.0 * (1.0 - std::pow(1.0 - 1.0 / 441.0, 441)), 1e-2);
}

TEST(Compressor, TheCurveGatesBelowTheThresholdAndFollowsItsFormulaFromTheHighKnee) {
    compressor c;
    c.kin(20.0f, 0);
    // The high knee is raised before the low one: a low knee above the high knee is refused, and
    // the default high knee is already too low for 32.
    c.kin(40.0f, 2);
    c.kin(35.0f, 1);
    c.kin(4.0f, 3);
    EXPECT_EQ(c.curve(10.0f, 0.3f), 0.0f);
    EXPECT_EQ(c.curve(20.0f, 0.3f), 0.3f);
    EXPECT_EQ(c.curve(30.0f, 0.3f), 1.0f);
    EXPECT_EQ(c.curve(37.0f, 0.3f), 1.0f);
    // The 5 equals the knee distance 40 - 35 and the 0.75 equals 1 - 1 / 4 for these settings.
    // Level 40 gives the exponent 11.875 / 20, a gain of about 3.92.
    for (float level : {40.0f, 60.0f, 90.0f})
        EXPECT_FLOAT_EQ(c.curve(level, 0.3f), std::pow(10.0f, (level / 4.0f + 5.0f * 0.5f * 0.75f) / 20.0f));
}

TEST(Compressor, SettingsAreCheckedAndARefusalKeepsThePreviousValue) {
    struct Case {
        unsigned port;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0, -1, "compressor:: 1st input: the threshold can't be negative."},
        {1, -1, "compressor:: 2nd input: the loknee can't be lower than the threshold."},
        {1, 32, "compressor:: 2nd input: the loknee can't be higher than the hiknee"},
        {2, 29, "compressor:: 3rd input: the hiknee can't be lower than the loknee."},
        {3, 0, "compressor:: 4th input: the ratio can't be zero (it can be negative)."},
        {4, 0, "compressor:: 5th input: the attack time can't be negative or zero."},
        {5, -0.1f, "compressor:: 6th input: the release time can't be negative."},
        {6, 0, "compressor:: 7th input: the look-ahead time can't be negative or zero."},
        {6, 11, "compressor:: 7th input: the look-ahead time can't be more than 10 seconds."},
        {3, -2, ""},
        {5, 0, ""},
        {9, 5, ""},
    };
    for (const Case& c : cases) {
        // A fresh object per row means that each value is judged against the default settings, not
        // against those an earlier row left.
        compressor k;
        EXPECT_EQ(thrownBy([&] { k.kin(c.value, c.port); }), c.text) << c.port << " " << c.value;
        EXPECT_EQ(k.lookAheadSamples(), 13230);
    }
    compressor k;
    k.kin(0.5f, 6);
    EXPECT_EQ(k.lookAheadSamples(), 22050);
    k.setsamplerate(22050);
    // The time in seconds is what is kept: 0.5 s at the new rate of 22050 is 11025 samples.
    EXPECT_EQ(k.lookAheadSamples(), 11025);
}

TEST(Levels, TooltipsAndTheFactory) {
    char out[2048];
    compressor c;
    c.tooltips(out, PORT_KIN, 0);
    EXPECT_STREQ(out, "treshold");
    c.tooltips(out, PORT_AIN, 1);
    EXPECT_STREQ(out, "controlling signal");
    balance b;
    b.tooltips(out, PORT_AIN, 1);
    EXPECT_STREQ(out, "reference signal");
    gain g;
    g.tooltips(out, PORT_KIN, 1);
    EXPECT_STREQ(out, "measurement length (sec)");
    rms r(nullptr, 0);
    r.tooltips(out, PORT_KOUT, 0);
    EXPECT_STREQ(out, "rms value");
    // rms is missing from this list because the engine test above already creates it by name.
    for (const char* name : {"gain", "balance", "compressor"}) EXPECT_TRUE(makeObject(name)) << name;
}
