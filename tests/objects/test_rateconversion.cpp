/*
 * Checks the objects that turn control values into audio blocks and audio blocks into control
 * values. The first tests drive one object by hand: set the buffer size, feed values through kin,
 * then run blocks with block() and compare samples. An object that fires values during a block is
 * wrapped in Recorded, whose fired list keeps them in order. The last tests wire objects into an
 * Engine, run passes and read what a sink heard. Expected samples follow from buffer size, sample
 * rate and table length, so changing one of these in a test changes the indices it checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Factory.h"
#include "RateConversion.h"
#include "DelayFixture.h"

using delaytest::block;
using delaytest::Engine;
using delaytest::Recorded;
using delaytest::AIN0;
using delaytest::KIN0;
using delaytest::AOUT0;
using delaytest::KOUT0;
using delaytest::RegisteredTable;

namespace {

// Counts up in steps of 1 from the given start. ramp(512, 1.0f) holds 1 to 512, so it contains no
// zero that could pass for silence, and a sample in the wrong place shows up as a wrong number.
std::vector<float> ramp(unsigned n, float from = 0.0f) {
    std::vector<float> v(n);
    for (unsigned i = 0; i < n; i++) v[i] = from + (float)i;
    return v;
}

// Joins consecutive blocks, so an index into the result is the sample's position since the first
// block. The object keeps its state between the blocks, which lets a ramp longer than one buffer
// be checked as a whole.
std::vector<float> run(Baseclass& b, unsigned blocks) {
    std::vector<float> all;
    for (unsigned k = 0; k < blocks; k++) {
        auto out = block(b, {}, 1)[0];
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

}  // namespace

TEST(ControlAudio, AFullBlockOfValuesBecomesTheBlockAndAShortfallIsSilent) {
    controlAudio c;
    c.setbuffersize(512);
    for (float v : ramp(512, 1.0f)) c.kin(v, 0);
    EXPECT_EQ(block(c, {}, 1)[0], ramp(512, 1.0f));

    // One missing value silences the whole block, not just its last sample: 511 values for 512
    // samples give 512 zeros.
    for (float v : ramp(511, 1.0f)) c.kin(v, 0);
    EXPECT_EQ(block(c, {}, 1)[0], std::vector<float>(512, 0.0f));

    // The result also proves that the 511 values of the short block are gone. Had they been kept,
    // this block would be 1 to 511 followed by 1, and not end in 512.
    for (float v : ramp(600, 1.0f)) c.kin(v, 0);  // extra values are dropped
    EXPECT_EQ(block(c, {}, 1)[0], ramp(512, 1.0f));
    EXPECT_TRUE(c.isA_Osc());
}

// Without a slew time or table the step is half the distance, so a jump from 0 to 1 reads 0, 0.5,
// 1. The first sample still has the old value, and the second block stays on the target.
TEST(Upsamp, AtStartFadesOverTwoSamples) {
    upsamp u;
    u.setbuffersize(4);
    u.kin(1.0f, 0);
    EXPECT_EQ(block(u, {}, 1)[0], (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
    EXPECT_EQ(block(u, {}, 1)[0], std::vector<float>(4, 1.0f));
}

// A slew of 0.1 seconds at 44100 Hz is 4410 samples, so sample 2205 lies halfway. The ramp spans
// several blocks of 512 and ends inside the one that covers samples 4096 to 4607. There only
// closeness is asked, while from sample 4608 on the value must be exact.
TEST(Upsamp, SlewTimeSetsTheRampLengthAndANegativeSlewCountsByItsSize) {
    for (float slew : {0.1f, -0.1f}) {
        upsamp u;
        u.setbuffersize(512);
        u.kin(slew, 1);
        u.kin(1.0f, 0);
        std::vector<float> y = run(u, 10);
        EXPECT_NEAR(y[2205], 0.5f, 1e-3f) << slew;
        EXPECT_LT(y[4409], y[4410]) << slew;  // 4410 steps of 1/4410, then the ramp ends
        EXPECT_NEAR(y[4410], 1.0f, 1e-3f) << slew;
        EXPECT_EQ(y[4410], y[4411]) << slew;
        EXPECT_EQ(y[4608], 1.0f) << slew;  // the block after the ramp holds the target
    }
}

TEST(Upsamp, ZeroSlewJumpsAndTheRampFollowsTheSampleRate) {
    upsamp u;
    u.setbuffersize(8);
    // With a slew of zero there is no old value at the first sample: the block holds the target
    // from sample 0.
    u.kin(0.0f, 1);
    u.kin(3.0f, 0);
    EXPECT_EQ(block(u, {}, 1)[0], std::vector<float>(8, 3.0f));

    upsamp r;
    r.setbuffersize(512);
    r.kin(0.1f, 1);
    // The rate changes after the slew time was given, and the ramp length must follow: 0.1 seconds
    // is now 4800 samples, not 4410.
    r.setsamplerate(48000);  // the slew time in seconds is kept
    r.kin(1.0f, 0);
    std::vector<float> y = run(r, 10);
    EXPECT_LT(y[4799], y[4800]);
    EXPECT_NEAR(y[4800], 1.0f, 1e-3f);
    EXPECT_EQ(y[4800], y[4801]);
}

TEST(Upsamp, ARefusedSlewThrowsAndLeavesThePreviousSettings) {
    upsamp u;
    u.setbuffersize(64);
    u.kin(0.001f, 1);  // 44 samples
    // The text is compared, so the exception is caught by hand. FAIL ends the test at once if
    // nothing is thrown.
    try {
        u.kin(61.0f, 1);
        FAIL();
    } catch (const char* text) {
        EXPECT_STREQ(text, "upsamp:: 2nd input: performance warning: the input size is in seconds, not samples.");
    }
    // The limit applies to the size of the value, as the sign of a slew is ignored.
    EXPECT_THROW(u.kin(-61.0f, 1), const char*);
    u.kin(1.0f, 0);
    std::vector<float> y = block(u, {}, 1)[0];
    // 0.001 seconds is 44.1 samples, cut to 44, so sample 22 is the middle and sample 44 the first
    // on the target. A refused 61 seconds that had been stored would leave the whole block close
    // to 0.
    EXPECT_NEAR(y[22], 0.5f, 1e-5f);
    EXPECT_LT(y[43], y[44]);
    EXPECT_NEAR(y[44], 1.0f, 1e-5f);
    EXPECT_EQ(y[44], y[45]);
}

// With a window the step is the distance divided by the table size, here 1/100. The fade makes one
// step fewer than the table has entries, so it stops at 0.99, and only the next block starts on
// the target itself.
TEST(Upsamp, AWindowTableOfOnesRisesInStepsAndTakesTheValueAtTheBlockEnd) {
    RegisteredTable ones(std::vector<float>(100, 1.0f));
    upsamp u;
    u.setbuffersize(128);
    u.kin(ones.handle, 1);
    u.kin(1.0f, 0);
    std::vector<float> y = block(u, {}, 1)[0];
    EXPECT_FLOAT_EQ(y[0], 0.0f);
    EXPECT_NEAR(y[1], 0.01f, 1e-6f);
    EXPECT_NEAR(y[50], 0.50f, 1e-5f);
    EXPECT_NEAR(y[99], 0.99f, 1e-5f);  // 99 steps, then it stays
    EXPECT_NEAR(y[127], 0.99f, 1e-5f);
    EXPECT_EQ(block(u, {}, 1)[0], std::vector<float>(128, 1.0f));
}

TEST(Upsamp, AWindowTableShapesTheFade) {
    // Each sample is the plain ramp times the table entry at the same place. A window that rises
    // like the ramp gives squares: 0, 1, 4, 9.
    RegisteredTable window({0.0f, 1.0f, 2.0f, 3.0f});
    upsamp u;
    u.setbuffersize(4);
    u.kin(window.handle, 1);
    u.kin(4.0f, 0);  // increment 1 per step, 3 steps
    EXPECT_EQ(block(u, {}, 1)[0], (std::vector<float>{0.0f, 1.0f * 1.0f, 2.0f * 2.0f, 3.0f * 3.0f}));
}

TEST(Upsamp, AnEmptyTableCountsAsNoTable) {
    RegisteredTable empty(std::vector<float>{});
    upsamp u;
    u.setbuffersize(4);
    u.kin(empty.handle, 1);
    u.kin(1.0f, 0);
    std::vector<float> y = block(u, {}, 1)[0];
    // A step of distance divided by table size would divide by zero here, so the samples are
    // checked to be finite before the target is checked.
    for (float v : y) EXPECT_TRUE(std::isfinite(v));
    EXPECT_FLOAT_EQ(y[3], 1.0f);
}

TEST(Samphold, AClosedGateHoldsTheLastSampleOfTheLastOpenBlock) {
    samphold s;
    s.setbuffersize(4);
    EXPECT_EQ(block(s, {{1, 2, 3, 4}}, 1)[0], (std::vector<float>{1, 2, 3, 4}));
    // The gate is open from the start and closes with 0. False means that the audio form has no
    // control value to hand on.
    EXPECT_FALSE(s.kin(0.0f, 0));
    // The held sample is the 4 that ended the open block. Three closed blocks full of 9 show that
    // input arriving behind a closed gate does not replace it.
    for (int k = 0; k < 3; k++) EXPECT_EQ(block(s, {{9, 9, 9, 9}}, 1)[0], std::vector<float>(4, 4.0f));
    s.kin(1.0f, 0);
    EXPECT_EQ(block(s, {{5, 6, 7, 8}}, 1)[0], (std::vector<float>{5, 6, 7, 8}));
}

TEST(Samphold, ControlFormPassesValuesWhileOpenAndHoldsWhileClosed) {
    samphold s;
    char up[] = "_UP", down[] = "_DWN";
    s.conversate(up);
    EXPECT_EQ(s.ains + s.aouts, 0u);
    EXPECT_EQ(s.kins, 2u);
    EXPECT_EQ(s.kouts, 1u);
    float v = 0;
    EXPECT_TRUE(s.kin(3.0f, 1));
    EXPECT_TRUE(s.kout(v, 0));
    EXPECT_EQ(v, 3.0f);
    s.kin(0.0f, 0);
    // The 5 is not let through, yet there is something to send: the held 3 goes out again.
    EXPECT_TRUE(s.kin(5.0f, 1));  // true either way
    s.kout(v, 0);
    EXPECT_EQ(v, 3.0f);
    s.conversate(down);
    EXPECT_EQ(s.ains, 1u);
    EXPECT_EQ(s.kins, 1u);
    EXPECT_EQ(s.kouts, 0u);
}

// The first sample differs from block to block to tell the two apart: krate ignores the samples
// and fires 0, while decimate passes on exactly that first sample.
TEST(KRate, FiresOneZeroPerBlockAndDecimateTheFirstSample) {
    Recorded<krate> k;
    Recorded<decimate> d;
    k.setbuffersize(4);
    d.setbuffersize(4);
    for (float first : {0.25f, -3.0f, 7.0f}) {
        block(k, {{first, 1, 2, 3}}, 0);
        block(d, {{first, 1, 2, 3}}, 0);
    }
    EXPECT_EQ(k.fired, (std::vector<float>{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(d.fired, (std::vector<float>{0.25f, -3.0f, 7.0f}));
}

TEST(Downsamp, FiresTheMeanOrTheWindowedSumAndNothingForAShortTable) {
    Recorded<downsamp> d;
    d.setbuffersize(4);
    block(d, {std::vector<float>(4, 0.5f)}, 0);
    EXPECT_EQ(d.fired, (std::vector<float>{0.5f}));

    RegisteredTable window({1.0f, 2.0f, 0.0f, 1.0f, 9.0f});  // longer than the block: only the first 4 count
    d.kin(window.handle, 0);
    block(d, {{1, 1, 5, 2}}, 0);
    // The sum is not divided by anything: 1*1 + 2*1 + 0*5 + 1*2 = 5. The fifth entry, 9, has no
    // sample to weigh.
    EXPECT_EQ(d.fired.back(), 1.0f + 2.0f + 0.0f + 2.0f);

    RegisteredTable shorter({1.0f, 1.0f, 1.0f});
    // The exception is a warning, not a refusal: the shorter table is in use afterwards. With 3
    // entries for 4 samples, the next block fires nothing at all.
    EXPECT_THROW(d.kin(shorter.handle, 0), const char*);  // a second table is taken
    size_t before = d.fired.size();
    block(d, {{1, 1, 1, 1}}, 0);
    EXPECT_EQ(d.fired.size(), before);

    // A 0 takes the table away and brings back the mean: (1 + 2 + 3 + 6) / 4 = 3.
    d.kin(0.0f, 0);
    block(d, {{1, 2, 3, 6}}, 0);
    EXPECT_EQ(d.fired.back(), 3.0f);
}

TEST(TableInputs, ATableRemovedFromTheRegistryIsForgotten) {
    Recorded<downsamp> d;
    upsamp u;
    d.setbuffersize(4);
    u.setbuffersize(4);
    {
        // The table leaves the registry at the end of this scope, with no 0 sent to either object.
        // If downsamp still used it, the block of ones would fire 4 * 1 * 2 = 8 instead of the
        // mean 1.
        RegisteredTable t(std::vector<float>(4, 2.0f));
        d.kin(t.handle, 0);
        u.kin(t.handle, 1);
    }
    block(d, {{1, 1, 1, 1}}, 0);
    EXPECT_EQ(d.fired, std::vector<float>{1.0f});  // the mean again
    u.kin(1.0f, 0);
    EXPECT_EQ(block(u, {}, 1)[0], (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));  // the fade without a window
}

TEST(TableInputs, EachObjectThrowsItsTextsForANonTableAndASecondTable) {
    // Equal contents on purpose: the warning about a second table depends on the handle, not on
    // the values.
    RegisteredTable a({0.0f, 0.0f}), b({0.0f, 0.0f});
    struct Case {
        // Each row builds its own object, so a table connected in one case cannot cause a warning
        // in the next. The caller takes ownership.
        std::function<Baseclass*()> make;
        unsigned port;
        const char* name;
    };
    const std::vector<Case> cases = {
        {[] { return new downsamp(nullptr, 0); }, 0, "downsamp"},
        {[] { return new upsamp(); }, 1, "upsamp"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Baseclass> o(c.make());
        std::string notTable = std::string(c.name) + ":: 1st input: this signal is not a table. Please remove this input-wire.";
        std::string two = std::string(c.name) +
                          ":: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
                          "after a disconnect, none is used.";
        if (c.port == 0) {  // upsamp takes any other value as a slew time
            try {
                o->kin(12345.0f, c.port);
                ADD_FAILURE() << c.name;
            } catch (const char* text) {
                // One side is a std::string, so this compares the characters and not the pointers.
                EXPECT_EQ(text, notTable);
            }
        }
        EXPECT_FALSE(o->kin(a.handle, c.port));
        EXPECT_FALSE(o->kin(a.handle, c.port)) << "the same table again is no warning";
        try {
            o->kin(b.handle, c.port);
            ADD_FAILURE() << c.name;
        } catch (const char* text) {
            EXPECT_EQ(text, two);
        }
    }
}

TEST(RateConversion, TooltipsNameThePorts) {
    struct Case {
        std::function<Baseclass*()> make;
        int kind, port;
        const char* text;
    };
    const std::vector<Case> cases = {
        {[] { return new controlAudio(); }, PORT_AOUT, 0, "audio output"},
        {[] { return new controlAudio(); }, PORT_KIN, 0, "samples input"},
        {[] { return new upsamp(); }, PORT_AOUT, 0, "audio output"},
        {[] { return new upsamp(); }, PORT_KIN, 0, "control input"},
        {[] { return new upsamp(); }, PORT_KIN, 1, "optional table window or slewtime (in seconds)"},
        {[] { return new samphold(); }, PORT_AIN, 0, "input"},
        {[] { return new samphold(); }, PORT_AOUT, 0, "gated output"},
        {[] { return new samphold(); }, PORT_KIN, 0, "open or closed"},
        {[] { return new samphold(); }, PORT_KIN, 1, "'k-rate' signal"},
        {[] { return new samphold(); }, PORT_KOUT, 0, "gated output"},
        {[] { return new krate(nullptr, 0); }, PORT_AIN, 0, "audio input"},
        {[] { return new krate(nullptr, 0); }, PORT_KOUT, 0, "one sample"},
        {[] { return new decimate(nullptr, 0); }, PORT_KOUT, 0, "one sample"},
        {[] { return new downsamp(nullptr, 0); }, PORT_AIN, 0, "audio input"},
        {[] { return new downsamp(nullptr, 0); }, PORT_KIN, 0, "table (optional)"},
        {[] { return new downsamp(nullptr, 0); }, PORT_KOUT, 0, "mean value"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Baseclass> o(c.make());
        // The buffer starts empty, so a port that writes no label fails the comparison.
        char out[2048] = "";
        o->tooltips(out, c.kind, c.port);
        EXPECT_STREQ(out, c.text) << c.kind << "/" << c.port;
    }
    RegisteredTable t({1.0f});
    downsamp d(nullptr, 0);
    // The output's label depends on the state: connecting a table turns "mean value" into
    // "windowed sum".
    d.kin(t.handle, 0);
    char out[2048] = "";
    d.tooltips(out, PORT_KOUT, 0);
    EXPECT_STREQ(out, "windowed sum");
}

TEST(RateConversion, HelpTextsSayWhatTheObjectsDo) {
    struct Case {
        std::function<Baseclass*()> make;
        const char* phrase;
    };
    const std::vector<Case> cases = {
        {[] { return new controlAudio(); }, "converts an audioControl control-flow back to an audio signal"},
        {[] { return new upsamp(); }, "translates a control value into a continuous audio value"},
        {[] { return new samphold(); }, "gates a signal with a controlrate signal"},
        {[] { return new krate(nullptr, 0); }, "returns a trigger at control rate, each time an audio buffer is processed"},
        {[] { return new decimate(nullptr, 0); }, "returns an audio value at control rate, each time an audio buffer is processed"},
        {[] { return new downsamp(nullptr, 0); }, "mean"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Baseclass> o(c.make());
        char out[2048] = "";
        o->helptext(out);
        EXPECT_NE(strstr(out, c.phrase), nullptr) << out;
    }
}

TEST(RateConversion, TheFactoryBuildsTheUnboundNames) {
    char folder[] = ".";
    for (const char* name : {"upsamp", "controlAudio", "samphold"}) {
        std::unique_ptr<Baseclass> o(giveobject(name, folder));
        EXPECT_NE(o, nullptr) << name;
    }
}

// Through a real engine: values fired from the audio pass reach a wired
// recording sink at once, on the thread that runs the pass.

TEST(FiredValues, EachConverterSendsItsValueOncePerBlockOnTheAudioThread) {
    struct Case {
        const char* name;
        std::vector<float> expect;  // for blocks of 8 samples of the ramp
    };
    // The ramp starts block k at 100 * k and rises by 1 per sample. The mean of the 8 samples of
    // block 0 is 28 / 8 = 3.5, and each later block adds 100.
    const Case cases[] = {
        {"k-rate", {0, 0, 0}},
        {"decimate", {0, 100, 200}},
        {"downsamp", {3.5f, 103.5f, 203.5f}},
        {"sblock", {0, 0, 0}},  // no table: the standard form fires 0
    };
    for (const Case& c : cases) {
        Engine e;
        int src = e.add("rec.ramp"), conv = e.add(c.name), sink = e.add("rec.sink");
        e.engine.NewWire(src, AOUT0, conv, AIN0);
        e.engine.NewWire(conv, KOUT0, sink, KIN0);
        std::thread::id audio = e.passes(3);
        const auto& heard = e.get(sink).heard;
        // This stops the test on a wrong count, because the loop below uses the same index for
        // both lists.
        ASSERT_EQ(heard.size(), c.expect.size()) << c.name;
        for (size_t i = 0; i < heard.size(); i++) {
            EXPECT_EQ(heard[i].value, c.expect[i]) << c.name << " block " << i;
            // The same thread id shows that the value was delivered within the pass and not handed
            // to another thread.
            EXPECT_EQ(heard[i].thread, audio) << c.name;
        }
    }
}

TEST(FiredValues, DownsampWeightsTheBlockByAWindowTableFromTheEngine) {
    Engine e;
    RegisteredTable window({1, 0, 0, 0, 0, 0, 0, 2});
    int src = e.add("rec.ramp"), ds = e.add("downsamp"), sink = e.add("rec.sink");
    e.engine.NewWire(src, AOUT0, ds, AIN0);
    e.engine.NewWire(ds, KOUT0, sink, KIN0);
    // The handle goes straight into the table input, without a table object or a wire.
    e.engine.module(ds)->kin(window.handle, 0);
    e.passes(2);
    const auto& heard = e.get(sink).heard;
    ASSERT_EQ(heard.size(), 2u);
    // Only the first and the last sample have a weight, so a window shifted by one place would
    // give another sum: 14 for block 0 and 314 for block 1.
    EXPECT_EQ(heard[0].value, 0.0f + 2 * 7.0f);
    EXPECT_EQ(heard[1].value, 100.0f + 2 * 107.0f);
}
