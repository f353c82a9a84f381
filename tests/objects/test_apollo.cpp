/*
 * Drives the Apollo pitch detector with synthesized blocks and checks the frequency on output 0
 * and the MIDI words on outputs 1 and 2. Detector owns one Apollo and a running sample count, so
 * consecutive blocks join into one continuous signal. The sounding tests send warm-up blocks
 * first, because a result also depends on the block before it. The last test calls the static
 * detection step directly on hand-written correlations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Apollo.h"
#include "MidiObjects.h"

namespace {

struct Block {
    std::vector<std::vector<float>> out;
    float frequency() const { return out[0][0]; }
    // A sample of exactly 0.0f means no message; other samples carry the packed message in the
    // bits midiBits returns.
    uint32_t message(int output) const { return out[output][0] == 0.0f ? 0u : midiBits(out[output][0]); }
};

class Detector {
public:
    explicit Detector(unsigned n = 512) : n(n) { apollo.setbuffersize(n); }
    // One block of a signal made of harmonics (frequency multiple, amplitude).
    Block block(float f, std::vector<std::pair<int, float>> partials = {{1, 0.5f}}) {
        std::vector<float> in(n);
        // The count t runs on across calls, so a sine keeps its phase over a block border;
        // restarting it would put a jump into the signal.
        for (unsigned i = 0; i < n; i++, t++)
            for (auto [h, a] : partials) in[i] += a * (float)std::sin(2 * M_PI * f * h * t / 44100.0);
        // Outputs start at -1, so an output the object leaves unwritten is not mistaken for 0, the
        // value for no pitch or no message.
        Block b{std::vector<std::vector<float>>(4, std::vector<float>(n, -1.0f))};
        const float* ip = in.data();
        float* op[4] = {b.out[0].data(), b.out[1].data(), b.out[2].data(), b.out[3].data()};
        apollo.aprocess(&ip, op);
        return b;
    }
    Apollo apollo;
    unsigned n;
    long t = 0;
};

// Status sits in the lowest byte, then the two data bytes: msg(0x90, 69, 0) is 0x4590.
uint32_t msg(unsigned s, unsigned d1, unsigned d2) { return s | d1 << 8 | d2 << 16; }

}  // namespace

TEST(Apollo, SilenceGivesNoPitchAndTheFirstBlockTheProgramChange) {
    Detector d;
    Block b = d.block(0.0f, {});
    EXPECT_EQ(b.frequency(), 0.0f);
    EXPECT_EQ(b.message(1), msg(0xC0, 81, 0));
    EXPECT_EQ(d.block(0.0f, {}).message(1), 0u);
}

TEST(Apollo, DetectsSinesWithinItsLagResolution) {
    for (float f : {220.0f, 440.0f, 1000.0f}) {
        Detector d;
        d.block(f);
        Block b = d.block(f);
        // At 440 Hz the period is 100.23 samples, so results from 433.5 to 446.7 Hz pass.
        float period = 44100.0f / f;
        // One lag of resolution: the frequency of the neighbouring periods.
        EXPECT_GE(b.frequency(), 44100.0f / (period + 1.5f)) << f;
        EXPECT_LE(b.frequency(), 44100.0f / (period - 1.5f)) << f;
    }
}

TEST(Apollo, DetectsTheFundamentalOfASineWithHarmonics) {
    Detector d;
    d.block(300.0f, {{1, 0.5f}, {2, 0.25f}, {3, 0.15f}});
    Block b = d.block(300.0f, {{1, 0.5f}, {2, 0.25f}, {3, 0.15f}});
    EXPECT_NEAR(b.frequency(), 300.0f, 300.0f * 0.02f);
}

TEST(Apollo, SteadyPitchStartsOneNoteThenOnlyBends) {
    Detector d;
    d.block(440.0f);
    Block b = d.block(440.0f);
    // The first block saw only half a signal; the note may start there or here.
    if (d.apollo.note == 0) b = d.block(440.0f);
    EXPECT_EQ(d.apollo.note, 69);
    EXPECT_NEAR(d.apollo.bend, 8192, 4096 * 0.5);
    for (int i = 0; i < 5; i++) {
        Block s = d.block(440.0f);
        EXPECT_EQ(s.message(1), 0u);
        EXPECT_EQ(s.message(2), 0u);
    }
}

TEST(Apollo, AnOctaveJumpEndsTheNoteAndStartsTheNext) {
    Detector d;
    d.block(440.0f);
    d.block(440.0f);
    d.block(440.0f);
    ASSERT_EQ(d.apollo.note, 69);
    d.block(880.0f);  // half old, half new signal in the correlation
    Block b = d.block(880.0f);
    if (d.apollo.note != 81) b = d.block(880.0f);
    EXPECT_EQ(d.apollo.note, 81);
    // A second detector repeats the run to look at the messages, since the first checks just the
    // final note.
    Detector e;
    e.block(440.0f);
    e.block(440.0f);
    e.block(440.0f);
    Block jump = e.block(880.0f, {{1, 0.5f}});
    Block next = e.block(880.0f);
    // The end of a note is a note-on with velocity 0. It may come with either block, depending on
    // when the new pitch wins.
    bool ended = jump.message(1) == msg(0x90, 69, 0) || next.message(1) == msg(0x90, 69, 0);
    bool started = jump.message(2) == msg(0x90, 81, 100) || next.message(2) == msg(0x90, 81, 100);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(started);
}

TEST(Apollo, SilenceEndsASoundingNote) {
    Detector d;
    d.block(440.0f);
    d.block(440.0f);
    d.block(440.0f);
    ASSERT_EQ(d.apollo.note, 69);
    d.block(0.0f, {});
    Block b = d.block(0.0f, {});
    EXPECT_EQ(d.apollo.note, 0);
    (void)b;
}

TEST(Apollo, DetectionOnAKnownCorrelation) {
    // r: positive, crossing zero at lag 3, peak 1.0 at lag 10, below zero again at lag 13.
    std::vector<float> r{1, 0.8f, 0.3f, -0.1f, -0.5f, -0.3f, 0.1f, 0.5f, 0.7f, 0.9f, 1.0f, 0.5f, 0.1f, -0.2f, -0.4f, 0};
    // The falls below zero at lags 3 and 13 lie 10 lags apart, which gives 4410 Hz.
    EXPECT_FLOAT_EQ(Apollo::detect(r.data(), (unsigned)r.size(), 44100.0f), 44100.0f / (13 - 3));
    // After the dip at lag 2 the values reach just 0.05 and do not cross zero again, so no pitch
    // may be reported.
    std::vector<float> weak(16, 0.05f);
    weak[2] = -0.01f;
    EXPECT_EQ(Apollo::detect(weak.data(), 16, 44100.0f), 0.0f);
    std::vector<float> positive(16, 1.0f);  // never crosses zero: nothing to find
    EXPECT_EQ(Apollo::detect(positive.data(), 16, 44100.0f), 0.0f);
}
