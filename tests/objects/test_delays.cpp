/*
 * Tests the delay objects: delay and delay1, fracdelay with its movable taps, the timed
 * delayEvent, the multi-tap delayOK, and the pair sblock and sblockOut, which use a registered
 * table as a line. Audio goes through aprocess in blocks, control values through kin and then
 * kout, and the word "_UP" moves an object towards its control or extended form. Pulses show a
 * delay as the index where they come out. Where output must match exactly, a sample-by-sample
 * model, a second object or another block size gives the reference. Errors arrive as thrown C
 * strings, which the tests compare word for word.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Delays.h"
#include "Factory.h"
#include "ObjectHelpers.h"
#include "DelayFixture.h"

using delaytest::block;
using delaytest::Engine;
using delaytest::Recorded;
using delaytest::RegisteredTable;

namespace {

// Runs a one-input, one-output object over `input` in blocks; in place when asked.
std::vector<float> run(Baseclass& b, const std::vector<float>& input, unsigned size, bool inPlace = false) {
    // The signal is cut into blocks and the last one is filled up with zeros, so the object may
    // see more samples than were given. The surplus output is cut off at the end, but the surplus
    // input stays in the object's line for a following run.
    b.setbuffersize(size);
    std::vector<float> out;
    for (size_t at = 0; at < input.size(); at += size) {
        std::vector<float> chunk(input.begin() + at, input.begin() + std::min(input.size(), at + size));
        chunk.resize(size, 0.0f);
        if (inPlace) {
            // Input and output are the same buffer here, so an object that writes a sample before
            // it has read it gives wrong output.
            const float* in[1] = {chunk.data()};
            float* o[1] = {chunk.data()};
            b.aprocess(in, o);
            out.insert(out.end(), chunk.begin(), chunk.end());
        } else {
            auto y = block(b, {chunk}, 1)[0];
            out.insert(out.end(), y.begin(), y.end());
        }
    }
    out.resize(input.size());
    return out;
}

// Index of the largest sample.
long peak(const std::vector<float>& v) {
    // The comparison is strict, so the first of equal peaks wins and a signal of zeros gives 0. A
    // result of 0 therefore means either no delay or no signal.
    long at = 0;
    for (size_t i = 1; i < v.size(); i++)
        if (std::fabs(v[i]) > std::fabs(v[at])) at = (long)i;
    return at;
}

// Index of the first nonzero sample, or -1.
long firstNonzero(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] != 0.0f) return (long)i;
    return -1;
}

// A single 1 at index 0, so the index where it comes out is the delay itself; n must be at least
// 1.
std::vector<float> impulse(size_t n) {
    std::vector<float> v(n, 0.0f);
    v[0] = 1.0f;
    return v;
}

// Catches C strings and lets other exceptions pass on to the test. The text for no throw is a
// visible one, so a missing error reads clearly in a failed comparison.
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "(nothing thrown)";
}

// conversate takes a writable char*, so words are put into named strings that outlive the call and
// not passed as literals.
char* text(std::string& s) { return &s[0]; }

}  // namespace

// delay

TEST(Delay, DelayTimesGiveWholeSampleDelaysInTheAudioForm) {
    struct Case {
        float seconds;
        unsigned rate;
        long samples;
    };
    // The sample count is cut, not rounded up: 0.001 s is 44.1 samples and gives 44, and 1/64 s is
    // 689.06 and gives 689.
    const Case cases[] = {
        {0.0f, 44100, 0}, {0.5f, 44100, 22050}, {0.001f, 44100, 44}, {0.25f, 48000, 12000}, {1.0f / 64, 44100, 689},
    };
    for (const Case& c : cases) {
        for (bool inPlace : {false, true}) {
            delay d;
            d.setsamplerate(c.rate);
            d.kin(c.seconds, 0);
            // 300 samples beyond the expected delay make sure that the pulse can come out within
            // the run.
            std::vector<float> y = run(d, impulse(c.samples + 300), 64, inPlace);
            EXPECT_EQ(firstNonzero(y), c.samples) << c.seconds << " s at " << c.rate;
        }
    }
}

TEST(Delay, ControlFormDelaysValuesAndPassesThemAtTimeZero) {
    // The line holds L values and kout reads the slot after the one just
    // written, so a value comes out L - 1 values later.
    struct Case {
        float seconds;
        long values;
    };
    // The audio form delays by L, this form by L - 1: 0.001 s makes a 44-value line and the value
    // comes out 43 later. The added 1e-7 s is about 0.004 samples and keeps 3 from being cut to 2
    // by float rounding.
    const Case cases[] = {{0.0f, 0}, {1.0f / 44100, 0}, {3.0f / 44100 + 1e-7f, 2}, {0.001f, 43}};
    for (const Case& c : cases) {
        delay d;
        std::string up = "_UP";
        // The control form has the time on input 0 and the value on input 1, and no audio ports.
        d.conversate(text(up));
        EXPECT_EQ(d.kins, 2u);
        EXPECT_EQ(d.kouts, 1u);
        EXPECT_EQ(d.ains, 0u);
        d.kin(c.seconds, 0);
        long at = -1;
        for (long n = 0; n < 100; n++) {
            // Each value is written before the output is read. A zero-length line and a one-value
            // line therefore both give the value back in the same step.
            EXPECT_TRUE(d.kin(n == 0 ? 5.0f : 0.0f, 1));
            float v = -1;
            EXPECT_TRUE(d.kout(v, 0));
            if (v == 5.0f && at < 0) at = n;
        }
        EXPECT_EQ(at, c.values) << c.seconds;
    }
}

TEST(Delay, TimeZeroAfterALineExistsPassesAudioThrough) {
    delay d;
    d.kin(0.001f, 0);
    run(d, impulse(100), 64);
    d.kin(0.0f, 0);  // no line length left: no modulo by zero
    std::vector<float> x = {1, 2, 3, 4};
    EXPECT_EQ(run(d, x, 4), x);
    // The line has to work again after the pass-through, with its full 44 samples.
    d.kin(0.001f, 0);
    EXPECT_EQ(firstNonzero(run(d, impulse(100), 64)), 44);
}

TEST(Delay, RejectedTimesThrowTheirTextsAndKeepTheLine) {
    delay d;
    d.kin(0.001f, 0);
    EXPECT_EQ(thrown([&] { d.kin(-0.1f, 0); }), "delay:: 1st controlinput: can't have a negative delaytime.");
    EXPECT_EQ(thrown([&] { d.kin(65.0f, 0); }),
              "delay:: 1st controlinput: preventing losing performance power: the given value is too big, the size "
              "is in seconds, not in samples.");
    // The three refused calls must leave the earlier 44-sample line in use.
    EXPECT_EQ(firstNonzero(run(d, impulse(100), 64)), 44);
}

TEST(Delay, ALineBeyondTheBoundGivesTheMemoryTextAndPassesThrough) {
    delay d;
    // 64 s is within the limit on seconds, as the refusal of 65 shows, so this case gets past that
    // check and meets the separate limit on the number of samples.
    d.setsamplerate(400000);  // 64 s would be 25.6 million samples
    EXPECT_EQ(thrown([&] { d.kin(64.0f, 0); }), "delay: not enough memory available for this size of delay (seconds!).");
    std::vector<float> x = {1, 2, 3, 4};
    EXPECT_EQ(run(d, x, 4), x);
}

TEST(Delay, ANewSampleRateKeepsTheTimeInSeconds) {
    delay d;
    d.kin(0.5f, 0);
    // The time was set at 44100, where it was 22050 samples. The new rate has to resize the line
    // to 0.5 * 48000 = 24000 without a new time being sent.
    d.setsamplerate(48000);
    EXPECT_EQ(firstNonzero(run(d, impulse(30000), 512)), 24000);
}

TEST(Delay, SuspendClearsTheLine) {
    delay d;
    d.kin(0.001f, 0);
    // Ten samples leave the pulse inside the 44-sample line. Without the clearing it would come
    // out at index 34 of the next run.
    run(d, impulse(10), 10);
    d.suspend();
    EXPECT_EQ(firstNonzero(run(d, std::vector<float>(100, 0.0f), 10)), -1);
}

// The line as its rule reads, one sample at a time.
struct SampleLine {
    // The vector keeps the largest size reached so far, while length is the part in use. The index
    // is the slot that is read and then overwritten next.
    std::vector<float> line;
    int index = 0, length = 0;
    // Going beyond the largest size so far clears all samples; any other change keeps them and
    // wraps the index into the new length. After 511 samples a length of 3 keeps the line, and 512
    // then clears it. Length 0 needs its own case, as a modulo by zero is undefined.
    void setLength(int n) {
        if (n > (int)line.size()) {
            line.assign(n, 0.0f);
            if (index >= n) index = 0;
        } else {
            index = n > 0 ? index % n : 0;
        }
        length = n;
    }
    // Reading the slot before writing it makes the delay exactly length samples; the other order
    // would give the control form's one less.
    float step(float x) {
        if (length == 0) return x;
        const float y = line[index];
        line[index] = x;
        index = (index + 1) % length;
        return y;
    }
};

// Lines shorter and longer than the block, the line's end met within a
// block, lengths changed between blocks, in place or not: the block copies
// give what the line gives sample by sample.
TEST(Delay, BlockCopiesGiveWhatTheLineGivesSampleBySample) {
    // The order matters, as line and model both keep their samples from one length to the next. It
    // mixes growth, which clears, with cuts and with regrowth inside the old size, and it
    // surrounds the block sizes: 511, 512 and 513 for blocks of 512.
    const int lengths[] = {44, 1, 511, 3, 512, 513, 2000, 700, 1025, 5000, 1024, 0, 130};
    for (unsigned size : {64u, 512u, 2048u})
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << "blocks of " << size << (inPlace ? ", in place" : ""));
            delay d;
            SampleLine model;
            unsigned seed = 11;
            for (int L : lengths) {
                // The extra quarter sample keeps the cut count at L after float rounding; for L =
                // 0 it is still under one sample, so no line results.
                d.kin((float)((L + 0.25) / 44100.0), 0);
                model.setLength(L);
                std::vector<float> x(size * 3 + 17);
                // The shift leaves 24 bits, which a float holds exactly, so the outputs can be
                // compared for equality. The unsigned seed wraps around by definition, and the
                // fixed start repeats the same values in each run.
                for (float& v : x) seed = seed * 1664525u + 1013904223u, v = (float)(seed >> 8);
                std::vector<float> expected;
                // Cutting to whole blocks stops run from adding zeros that the model would not
                // see. The 17 extra samples are less than the smallest block, so three blocks
                // remain.
                x.resize((x.size() / size) * size);
                for (float v : x) expected.push_back(model.step(v));
                ASSERT_EQ(run(d, x, size, inPlace), expected) << "length " << L;
            }
        }
}

TEST(Delay1, TheFirstOutputOfABlockIsTheLastInputOfThePreviousOne) {
    for (bool inPlace : {false, true}) {
        delay1 d;
        std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8};
        // With blocks of 4, the 4 that opens the second block has to be carried over from the
        // first. In place it must be saved before the buffer is overwritten.
        EXPECT_EQ(run(d, x, 4, inPlace), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
    }
    delay1 c;
    std::string up = "_UP";
    c.conversate(text(up));
    EXPECT_EQ(c.kins, 1u);
    EXPECT_EQ(c.kouts, 1u);
    std::vector<float> seen;
    // In this form the value also comes out one step later, in contrast to delay, where a
    // one-value line gives it back at once.
    for (float v : {1.0f, 2.0f, 3.0f}) {
        EXPECT_TRUE(c.kin(v, 0));
        float out;
        c.kout(out, 0);
        seen.push_back(out);
    }
    EXPECT_EQ(seen, (std::vector<float>{0, 1, 2}));
}

// fracdelay


TEST(Fracdelay, TapsReadTheLineByTheInterpolationRule) {
    // The values are uneven, so a tap that reads a wrong slot or weight is noticed.
    const std::vector<float> values = {0.0f, 1.0f, 4.0f, -2.0f, 3.0f, 0.5f, -1.0f, 2.0f};
    const double positions[] = {0.0, 1.5, 2.25, 6.75, 7.5, 3.0};
    for (unsigned q : {0u, 1u, 3u}) {
        fracdelay f;
        f.setinterqual(q);
        // Input 0 sets the size, 1 the tap position, 2 the insert position and 3 the value to
        // insert, with times in seconds. The size comes first, because inputs before it are
        // ignored.
        f.kin(8.0f / 44100.0f, 0);
        for (int i = 0; i < 8; i++) {
            f.kin((float)i / 44100.0f, 2);
            f.kin(values[i], 3);
        }
        for (double p : positions) {
            EXPECT_TRUE(f.kin((float)(p / 44100.0), 1));
            float v = -99;
            EXPECT_TRUE(f.kout(v, 0));
            // The reference is the shared interpolation function over the same 8 values, so this
            // checks which slots are read, not the formula itself. Position 7.5 lies between the
            // last slot and the line's end.
            float expect = orv::interpolate(values.data(), 8, (float)p, q);
            EXPECT_NEAR(v, expect, 1e-4f) << "q " << q << " at " << p;
        }
    }
}

TEST(Fracdelay, ATapAtOneAndAHalfSamplesAveragesTheNeighbours) {
    fracdelay f;
    f.kin(4.0f / 44100.0f, 0);
    for (int i = 0; i < 4; i++) {
        f.kin((float)i / 44100.0f, 2);
        f.kin((float)(10 * i), 3);
    }
    f.kin(1.5f / 44100.0f, 1);
    float v;
    f.kout(v, 0);
    // Slots 1 and 2 hold 10 and 20, so halfway between them is 15. The tolerance covers the
    // rounding of positions given in seconds.
    EXPECT_NEAR(v, 15.0f, 1e-3f);
}

TEST(Fracdelay, InsertTapShiftPerSampleDelaysByTheTapPosition) {
    for (int d : {0, 1, 5, 9}) {
        fracdelay f;
        f.kin(10.0f / 44100.0f, 0);
        f.kin(0.0f, 2);  // insert at the head; it moves with the shifts
        int at = -1;
        for (int n = 0; n < 30; n++) {
            // The order is insert, read, shift. With the shift before the read, each value would
            // come out one step early.
            f.kin(n == 0 ? 1.0f : 0.0f, 3);
            f.kin((float)d / 44100.0f, 1);
            float v = 0;
            EXPECT_TRUE(f.kout(v, 0));
            EXPECT_FALSE(f.kout(v, 0)) << "delivered once";
            if (v > 0.5f && at < 0) at = n;
            // A shift makes output 1 ready, not output 0; the tap needs a new position on input 1
            // before it delivers again.
            EXPECT_TRUE(f.kin(1.0f, 6));
            float dropped;
            EXPECT_FALSE(f.kout(dropped, 0));
            EXPECT_TRUE(f.kout(dropped, 1));
        }
        EXPECT_EQ(at, d);
    }
}

TEST(Fracdelay, AddAccumulatesAndShiftEmitsAndClearsTheFallingSample) {
    fracdelay f;
    f.kin(4.0f / 44100.0f, 0);
    // Adding sums into a slot, where inserting sets it: 2 + 0.5 = 2.5. The shift hands out that
    // sum on output 1 and clears the slot, which then serves as the new head.
    f.kin(3.0f / 44100.0f, 4);  // add position 3
    f.kin(2.0f, 5);
    f.kin(0.5f, 5);
    EXPECT_TRUE(f.kin(1.0f, 6));  // base steps back onto slot 3
    float v = 0;
    EXPECT_TRUE(f.kout(v, 1));
    EXPECT_EQ(v, 2.5f);
    f.kin(0.0f, 1);  // the base slot: slot 3 again, now cleared
    f.kout(v, 0);
    EXPECT_EQ(v, 0.0f);
}

TEST(Fracdelay, InputsBeforeALineAreIgnoredAndBadSizesThrow) {
    fracdelay f;
    // Without a line none of the six inputs may act or announce an output.
    for (unsigned port = 1; port <= 6; port++) EXPECT_FALSE(f.kin(0.001f, port));
    float v;
    EXPECT_FALSE(f.kout(v, 0));
    f.setsamplerate(48000);  // nothing to re-create yet, and no error
    EXPECT_EQ(thrown([&] { f.kin(0.0f, 0); }), "fracdelay:: 1st input:: can't have a negative or zero delay size.");
    EXPECT_EQ(thrown([&] { f.kin(-1.0f, 0); }), "fracdelay:: 1st input:: can't have a negative or zero delay size.");
    EXPECT_EQ(thrown([&] { f.kin(1000.0f, 0); }),
              "fracdelay:: 1st input:: not enough memory available for this size (in seconds!).");
    // The refused sizes must not have left a line behind, so a tap is still ignored.
    EXPECT_FALSE(f.kin(0.001f, 1));
    f.kin(0.25f / 48000.0f, 0);  // under half a sample: no line
    EXPECT_FALSE(f.kin(0.0f, 6));
}

TEST(Fracdelay, ANewShorterSizeBringsInsertPositionsWithinTheLine) {
    fracdelay f;
    f.kin(100.0f / 44100.0f, 0);
    // The position 90 suits the first line of 100 samples. In the line of 4 it has to become 2, or
    // the insert below would write beyond the samples in use.
    f.kin(90.0f / 44100.0f, 2);
    f.kin(4.0f / 44100.0f, 0);
    f.kin(7.0f, 3);  // written within the 4-sample line
    float v = -1;
    f.kin(2.0f / 44100.0f, 1);  // 90 mod 4
    f.kout(v, 0);
    EXPECT_NEAR(v, 7.0f, 1e-4f);
}

// delayEvent

namespace {

// Replaces the clock the object asks for the time, so a test can set each moment by hand without
// waiting. One tick is one kout and yields one value or none.
class ScriptedDelayEvent : public delayEvent {
public:
    unsigned clock = 1000;
    unsigned now() override { return clock; }
    std::vector<float> tick() {
        std::vector<float> out;
        float v;
        if (kout(v, 0)) out.push_back(v);
        return out;
    }
};

}  // namespace

TEST(DelayEvent, AValueLeavesAtTheFirstTickMoreThanTheDelayAfterItArrived) {
    struct Case {
        // A value is held through the tick at arrival plus delay and leaves on the next one:
        // arriving at 1000 with 100 ms, it is silent at 1100 and comes at 1101. In the wrapping
        // case 0xFFFFFFF0 + 100 is 0x54, so a plain comparison of times would release it too
        // early.
        unsigned arrival;
        float delayMs;
        unsigned silentUntil;  // the last tick time that still gives nothing
    };
    const Case cases[] = {
        {1000, 100, 1100},
        {0xFFFFFFF0u, 100, 0x54},  // the due time wraps past the clock's end
        {500, -50, 500},           // a negative delay counts as zero
        {500, 0, 500},
    };
    for (const Case& c : cases) {
        ScriptedDelayEvent e;
        e.clock = c.arrival;
        e.kin(c.delayMs, 1);
        EXPECT_FALSE(e.kin(42.0f, 0));
        e.clock = c.silentUntil;
        EXPECT_TRUE(e.tick().empty()) << c.arrival;
        e.clock = c.silentUntil + 1;
        EXPECT_EQ(e.tick(), std::vector<float>{42.0f}) << c.arrival;
        // A value is given out once; the queue must be empty afterwards.
        EXPECT_TRUE(e.tick().empty());
    }
}

TEST(DelayEvent, OneValuePerTickAndAFullRingReplacesTheNewestWaitingValue) {
    ScriptedDelayEvent e;
    e.kin(10.0f, 1);
    for (int i = 0; i < 66; i++) e.kin((float)i, 0);  // 63 wait; 63, 64, 65 replace the newest
    // 11 ms after arrival with a 10 ms delay all waiting values are due together. The clock then
    // stands still, so the 70 ticks show that one tick gives at most one of them.
    e.clock += 11;
    std::vector<float> out;
    for (int t = 0; t < 70; t++) {
        auto v = e.tick();
        EXPECT_LE(v.size(), 1u);
        out.insert(out.end(), v.begin(), v.end());
    }
    ASSERT_EQ(out.size(), 63u);
    EXPECT_EQ(out[61], 61.0f);
    // The values 0 to 61 keep their places and the last place holds 65, since 62, 63 and 64 were
    // each replaced by the next arrival.
    EXPECT_EQ(out[62], 65.0f);
    EXPECT_TRUE(e.isK_Osc());
}

// delayOK

namespace {

// One block of a one-tap delayOK with a constant delay time.
std::vector<float> runDelayOK(delayOK& d, const std::vector<float>& x, float seconds) {
    // The whole signal is a single block. Audio input 0 carries the signal and input 1 the delay
    // time, which is given for each sample.
    d.setbuffersize((unsigned)x.size());
    return block(d, {x, std::vector<float>(x.size(), seconds)}, 1)[0];
}

}  // namespace

TEST(DelayOK, DelayTimesWithinTheMaximumDelayAndOthersReadTheSampleJustWritten) {
    struct Case {
        float seconds;
        long samples;
    };
    // The extra 0.01 keeps the counts clear of float rounding. 2000 samples lie beyond the default
    // maximum of 1024 and give no delay instead of the longest one. The highest peak is searched,
    // because a fractional delay can spread the pulse over neighbouring samples.
    const Case cases[] = {
        {0.0f, 0}, {-1.0f, 0}, {10.01f / 44100, 10}, {1000.01f / 44100, 1000}, {2000.0f / 44100, 0},
        {1024.0f / 44100, 1023},  // the whole maximum reads the oldest sample the line holds
    };
    for (const Case& c : cases) {
        delayOK d;
        EXPECT_EQ(peak(runDelayOK(d, impulse(1500), c.seconds)), c.samples) << c.seconds;
    }
    delayOK d;
    // A number sent as text sets the maximum time in seconds.
    std::string max = "1";
    d.conversate(text(max));
    EXPECT_EQ(peak(runDelayOK(d, impulse(600), 2.0f)), 0);  // beyond the maximum: no delay
    // The pulse of the previous run lies 600 samples back when this block starts. A delay of 500
    // does not reach it, so the peak comes from the new pulse.
    EXPECT_EQ(peak(runDelayOK(d, impulse(600), 500.01f / 44100)), 500);
}

TEST(DelayOK, FractionalDelaysReadByTheInterpolationRule) {
    std::vector<float> x(64);
    for (int i = 0; i < 64; i++) x[i] = std::sin(0.3f * (float)i);
    for (unsigned q : {0u, 2u}) {
        delayOK d;
        d.setinterqual(q);
        std::vector<float> y = runDelayOK(d, x, 10.5f / 44100);
        // The line holds the input from index 0 on; sample n reads position n - 10.5.
        std::vector<float> line(1024, 0.0f);
        for (int n = 0; n < 64; n++) {
            line[n] = x[n];
            // A position before the start wraps to the end of the line: n = 4 gives -6.5 and so
            // 1017.5, where the line is still zero. The product repeats the float time and double
            // rate, so both sides round alike.
            double p = n - (double)(10.5f / 44100) * 44100.0;
            if (p < 0) p += 1024;
            EXPECT_NEAR(y[n], orv::interpolate(line.data(), 1024, (float)p, q), 1e-4f) << n << " q " << q;
        }
    }
}

// Held delay times go by runs, varying ones sample by sample; both read the
// same. Tap 1 holds its time in both objects; tap 2 of the second object
// varies, which sends its blocks sample by sample.
TEST(DelayOK, HeldDelayTimesReadWhatTheSampleBySampleReadGives) {
    const float times[] = {60.417f, 44.0f, 0.0f, 1.5f, 1023.0f, 1022.9f, 700.25f, 3000.0f, 0.25f};
    for (const char* maximum : {"", "0.002"})  // the first line, and a line of 88 samples
        for (unsigned size : {64u, 512u, 2048u})
            for (bool inPlace : {false, true})
                for (float samples : times) {
                    SCOPED_TRACE(testing::Message() << "max '" << maximum << "', blocks " << size << (inPlace ? " in place" : "")
                                                    << ", delay " << samples);
                    delayOK held, varied;
                    std::string down = "_DWN", max = maximum;
                    for (delayOK* d : {&held, &varied}) {
                        d->conversate(text(down));  // two taps
                        if (*maximum) d->conversate(text(max));
                        d->setbuffersize(size);
                    }
                    unsigned seed = 5;
                    for (int b = 0; b < 5; b++) {
                        std::vector<float> x(size), t1(size, samples / 44100.0f), t2(size, 30.5f / 44100.0f);
                        // Dividing the 24-bit number by 2^23 and taking off 1 gives values from -1
                        // up to just under 1.
                        for (float& v : x) seed = seed * 1664525u + 1013904223u, v = (float)(seed >> 8) / 8388608.0f - 1.0f;
                        std::vector<float> t2varied = t2;
                        // One changed time in the middle of the block is enough to make the second
                        // tap vary. Tap 1 must still match over the whole block, tap 2 just up to
                        // this sample.
                        t2varied[size / 2] = 31.0f / 44100.0f;
                        std::vector<std::vector<float>> a, c;
                        if (inPlace) {
                            std::vector<float> ya = x, yc = x, za(size), zc(size);
                            // Just the signal shares its buffer with output 0; the delay times
                            // stay in buffers of their own. Tap 1 thus overwrites the input that
                            // tap 2 also needs.
                            const float* ina[3] = {ya.data(), t1.data(), t2.data()};
                            const float* inc[3] = {yc.data(), t1.data(), t2varied.data()};
                            float* outa[2] = {ya.data(), za.data()};
                            float* outc[2] = {yc.data(), zc.data()};
                            held.aprocess(ina, outa);
                            varied.aprocess(inc, outc);
                            a = {ya, za};
                            c = {yc, zc};
                        } else {
                            a = block(held, {x, t1, t2}, 2);
                            c = block(varied, {x, t1, t2varied}, 2);
                        }
                        ASSERT_EQ(a[0], c[0]) << "block " << b;
                        for (unsigned i = 0; i < size / 2; i++) ASSERT_EQ(a[1][i], c[1][i]) << "block " << b << " at " << i;
                    }
                }
}

TEST(DelayOK, TapsFollowTheFormStepsOfUpAndDown) {
    struct Step {
        const char* word;
        int times;
        unsigned ains, aouts, kins, kouts;
    };
    // The words move along one row of forms, from 7 audio taps down to 1, then from 1 control tap
    // up to 7. At the ends further words change nothing. Each form has one input more than it has
    // taps, for the signal itself.
    const Step steps[] = {
        {"_DWN", 8, 8, 7, 0, 0},  // at most 7 audio taps
        {"_UP", 6, 2, 1, 0, 0},   // down to one audio tap
        {"_UP", 1, 0, 0, 2, 1},   // the control form
        {"_UP", 8, 0, 0, 8, 7},   // at most 7 control taps
        {"_DWN", 6, 0, 0, 2, 1},  // down to one control tap
        {"_DWN", 1, 2, 1, 0, 0},  // the audio form again
    };
    delayOK d;
    for (const Step& s : steps) {
        for (int i = 0; i < s.times; i++) {
            std::string w = s.word;
            d.conversate(text(w));
        }
        EXPECT_EQ((std::vector<unsigned>{d.ains, d.aouts, d.kins, d.kouts}),
                  (std::vector<unsigned>{s.ains, s.aouts, s.kins, s.kouts}))
            << s.word << " x" << s.times;
    }
}

TEST(DelayOK, ControlFormDelaysValuesPerTap) {
    delayOK d;
    std::string up = "_UP", more = "_UP";
    d.conversate(text(up));
    d.conversate(text(more));  // two taps
    // Tap times return false, as they make no output due; a value on input 0 returns true, and
    // each tap can then be read.
    EXPECT_FALSE(d.kin(3.01f / 44100, 1));
    EXPECT_FALSE(d.kin(0.0f, 2));
    std::vector<long> at = {-1, -1};
    for (long n = 0; n < 20; n++) {
        // The value is written before the taps are read, so a time of 0 gives it in the same step
        // and 3.01 samples give it at step 3. This differs from the control form of delay, which
        // comes out one earlier.
        EXPECT_TRUE(d.kin(n == 0 ? 1.0f : 0.0f, 0));
        for (unsigned k = 0; k < 2; k++) {
            float v = 0;
            EXPECT_TRUE(d.kout(v, k));
            if (v > 0.5f && at[k] < 0) at[k] = n;
        }
    }
    EXPECT_EQ(at, (std::vector<long>{3, 0}));
}

TEST(DelayOK, MaximumTimeZeroPassesTheInputToEveryOutput) {
    delayOK d;
    std::string down = "_DWN", zero = "0";
    d.conversate(text(down));  // two taps
    // A maximum of 0 leaves no line, so the times sent to the taps below have no effect, not even
    // 0.1 s.
    d.conversate(text(zero));
    d.setbuffersize(3);
    std::vector<float> x = {1, 2, 3};
    auto y = block(d, {x, {0.1f, 0.1f, 0.1f}, {0, 0, 0}}, 2);
    EXPECT_EQ(y[0], x);
    EXPECT_EQ(y[1], x);
}

TEST(DelayOK, RefusedMaximumTimesLeaveTheLineAndTooLargeOnesGiveTheMemoryText) {
    delayOK d;
    std::string negative = "-1", tiny = "0.00001", huge = "100000";
    d.conversate(text(negative));
    d.conversate(text(tiny));  // under one sample
    // 0.00001 s is 0.44 samples. The default line of 1024 must still be in use after both
    // refusals, as a delay of 500 shows.
    EXPECT_EQ(peak(runDelayOK(d, impulse(600), 500.01f / 44100)), 500);
    EXPECT_EQ(thrown([&] { d.conversate(text(huge)); }), "delayOK:: can't allocate enough memory for this size of delay");
    // Unlike the refusals, the failed allocation takes the old line away, so the input passes
    // undelayed.
    EXPECT_EQ(runDelayOK(d, {4, 5}, 0.001f), (std::vector<float>{4, 5}));  // no line: input passes
}

TEST(DelayOK, AHigherSampleRateKeepsTapsWithinTheLine) {
    delayOK d;
    std::string max = "0.02";  // 881 samples
    d.conversate(text(max));
    d.setsamplerate(96000);  // the line follows: 1919 samples
    // 0.01 s is now 960 samples, more than the 881 the line held before. This delay is possible
    // because the rate change also made the line longer.
    EXPECT_EQ(peak(runDelayOK(d, impulse(1500), 0.01f)), 960);

    std::string up = "_UP";
    d.conversate(text(up));
    d.setsamplerate(192000);  // 3839 samples; tap 1 is set to the maximum time
    std::vector<float> y;
    // 5000 steps are more than the 3839 samples of the line, so a tap wrapped round to the newest
    // sample would show the pulse at the start instead.
    for (long n = 0; n < 5000; n++) {
        d.kin(n == 0 ? 1.0f : 0.0f, 0);
        float v = 0;
        d.kout(v, 0);
        y.push_back(v);
    }
    EXPECT_EQ(peak(y), 3838);  // the oldest sample in the line, not one wrapped round
}

// sblock and sblockOut

TEST(Sblock, StandardFormWritesTheTableStartAndFiresZero) {
    RegisteredTable t(std::vector<float>(8, 0.0f));
    Recorded<sblock> s;
    s.setbuffersize(4);
    // A block without a table writes nothing but still fires its 0, which makes three values for
    // three blocks.
    block(s, {{1, 2, 3, 4}}, 0);  // no table yet
    s.kin(t.handle, 0);
    block(s, {{1, 2, 3, 4}}, 0);
    block(s, {{5, 6, 7, 8}}, 0);
    EXPECT_EQ(s.fired, (std::vector<float>{0, 0, 0}));
    // Each block starts at the table's first sample, so the second replaces the first and the
    // upper half stays zero.
    EXPECT_EQ(t.data, (std::vector<float>{5, 6, 7, 8, 0, 0, 0, 0}));
}

TEST(Sblock, CircularFormFiresTheGrowingPositionAndWraps) {
    RegisteredTable t(std::vector<float>(2048, 0.0f));
    Recorded<sblock> s;
    s.setbuffersize(512);
    std::string up = "_UP";
    s.conversate(text(up));
    EXPECT_EQ(s.kins, 4u);
    EXPECT_EQ(s.aouts, 1u);
    s.kin(t.handle, 0);
    // Input 2 is the start point, and -1 selects circular writing.
    s.kin(-1.0f, 2);
    std::vector<float> starts;
    for (int k = 0; k < 5; k++) {
        std::vector<float> x(512, (float)(k + 1));
        starts.push_back(block(s, {x}, 1)[0][0]);
    }
    // The fired value is the position behind the block just written, so the table's end appears as
    // 2048 and not as 0. The first audio sample gives the position where the same block began. The
    // fifth block starts over, so slot 0 holds 5 while the last slot still holds 4.
    EXPECT_EQ(s.fired, (std::vector<float>{512, 1024, 1536, 2048, 512}));
    EXPECT_EQ(starts, (std::vector<float>{0, 512, 1024, 1536, 0}));
    EXPECT_EQ(t.data[0], 5.0f);
    EXPECT_EQ(t.data[2047], 4.0f);
}

TEST(Sblock, CircularWritingNeverGoesBeforeTheTableAndWrapsBlocksLongerThanIt) {
    std::vector<float> guarded(1 + 3 + 1, -5.0f);  // guard samples around a 3-sample table
    RegisteredTable t(std::vector<float>{});
    // The registered record is pointed at the inside of the guarded buffer, so a write one sample
    // too low or too high lands on a -5.
    t.record.data = guarded.data() + 1;
    t.record.size = 3;
    Recorded<sblock> s;
    s.setbuffersize(4);
    std::string up = "_UP";
    s.conversate(text(up));
    s.kin(t.handle, 0);
    s.kin(-1.0f, 2);
    s.kin(1.0f, 1);
    block(s, {{1, 2, 3, 4}}, 1);
    // Samples 1, 2 and 3 fill the table and 4 wraps onto slot 0. The fired position is 4, so it
    // can exceed a table shorter than a block.
    EXPECT_EQ(guarded, (std::vector<float>{-5, 4, 2, 3, -5}));
    EXPECT_EQ(s.fired, (std::vector<float>{4}));
}

TEST(Sblock, OneShotFormRecordsFromStartToEndThenStops) {
    RegisteredTable t(std::vector<float>(8, 0.0f));
    Recorded<sblock> s;
    s.setbuffersize(2);
    std::string up = "_UP";
    s.conversate(text(up));
    s.kin(t.handle, 0);
    // Input 2 is the start point and 3 the stop point, in samples. From 2 to 6 there is room for
    // two blocks of 2.
    s.kin(2.0f, 2);
    s.kin(6.0f, 3);
    s.kin(5.5f, 2);   // only -1 and non-negative values count; 5.5 truncates
    s.kin(-3.0f, 2);  // ignored
    s.kin(2.0f, 2);
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) block(s, {{v, v}}, 1);
    // The position stays at 6 after the stop point, and the blocks of 3 and 4 leave no trace in
    // the table.
    EXPECT_EQ(s.fired, (std::vector<float>{4, 6, 6, 6}));
    EXPECT_EQ(t.data, (std::vector<float>{0, 0, 1, 1, 2, 2, 0, 0}));
    s.kin(0.0f, 1);  // stop
    block(s, {{9, 9}}, 1);
    EXPECT_EQ(s.fired.back(), 0.0f);
    // Stopping fired 0; a new start records from the start point again and replaces slot 2.
    s.kin(1.0f, 1);  // start again from the start point
    block(s, {{7, 7}}, 1);
    EXPECT_EQ(t.data[2], 7.0f);
}

TEST(SblockOut, ReadsTheTableTheDelayBehindThePositionSblockReported) {
    std::vector<float> values(2048);
    for (int i = 0; i < 2048; i++) values[i] = (float)i;
    RegisteredTable t(values);
    sblockOut o;
    o.setbuffersize(4);
    o.kin(t.handle, 0);
    struct Case {
        float position, delay;
        std::vector<float> expect;
    };
    // Sample i of a block reads position + i - delay, with the position taken from the block's
    // first sample, as sblock puts it there. For 50 - 100 = -50 the table size is added, giving
    // 1998. The delay of 1e30 has no expected values; the output just has to be finite.
    const std::vector<Case> cases = {
        {1536, 100, {1436, 1437, 1438, 1439}},
        {50, 100, {1998, 1999, 2000, 2001}},      // wraps behind the table start
        {10, -1, {10, 11, 12, 13}},               // a negative delay reads at the position
        {10, 0.5f, {9.5f, 10.5f, 11.5f, 12.5f}},  // fractions by the interpolation rule
        {2046, 0, {2046, 2047, 0, 1}},
        {10, 1e30f, {}},
    };
    for (const Case& c : cases) {
        auto y = block(o, {{c.position, 0, 0, 0}, std::vector<float>(4, c.delay)}, 1)[0];
        if (c.expect.empty()) {
            for (float v : y) EXPECT_TRUE(std::isfinite(v));
        } else {
            EXPECT_EQ(y, c.expect) << c.position << " - " << c.delay;
        }
    }
}

TEST(SblockOut, NonFinitePositionsAndNoTableGiveSilence) {
    RegisteredTable t(std::vector<float>(16, 1.0f));
    sblockOut o;
    o.setbuffersize(4);
    auto y = block(o, {{3, 0, 0, 0}, {0, 0, 0, 0}}, 1)[0];
    EXPECT_EQ(y, std::vector<float>(4, 0.0f));
    o.kin(t.handle, 0);
    const float inf = INFINITY, nan = NAN;
    y = block(o, {{inf, 0, 0, 0}, {0, 0, 0, 0}}, 1)[0];
    EXPECT_EQ(y, std::vector<float>(4, 0.0f));
    y = block(o, {{3, 0, 0, 0}, {inf, nan, -inf, 1}}, 1)[0];
    // The table holds ones, so a 0 means that nothing was read. An infinite delay gives silence,
    // while NaN and minus infinity act as no delay, like other negative values.
    EXPECT_EQ(y, (std::vector<float>{0, 1, 1, 1}));
}

TEST(SblockAndSblockOut, ATableRemovedFromTheRegistryIsForgotten) {
    sblockOut o;
    Recorded<sblock> s;
    o.setbuffersize(4);
    s.setbuffersize(4);
    {
        // The table lives in this inner scope and leaves the registry at its end, while both
        // objects still hold it. They must fall back to having no table; reading or writing it
        // afterwards would touch freed memory.
        RegisteredTable t(std::vector<float>(16, 1.0f));
        o.kin(t.handle, 0);
        s.kin(t.handle, 0);
    }
    EXPECT_EQ(block(o, {{3, 0, 0, 0}, {0, 0, 0, 0}}, 1)[0], std::vector<float>(4, 0.0f));
    block(s, {{1, 2, 3, 4}}, 0);
    EXPECT_EQ(s.fired, std::vector<float>{0.0f});
}

TEST(SblockAndSblockOut, ThrowTheirTableTexts) {
    RegisteredTable a({0.0f}), b({0.0f});
    for (const char* name : {"sblock", "sblockOut"}) {
        // The unique_ptr holds either object through its base class, so the same checks run for
        // both and just the name in the text differs.
        std::unique_ptr<Baseclass> o(strcmp(name, "sblock") == 0 ? (Baseclass*)new sblock(nullptr, 0) : new sblockOut());
        EXPECT_EQ(thrown([&] { o->kin(3.0f, 0); }),
                  std::string(name) + ":: 1st input: this signal is not a table. Please remove this input-wire.");
        o->kin(a.handle, 0);
        // The second handle arrives without the first being disconnected, which is what brings up
        // the warning as a throw.
        EXPECT_EQ(thrown([&] { o->kin(b.handle, 0); }),
                  std::string(name) +
                      ":: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
                      "after a disconnect, none is used.");
    }
}

TEST(SblockAndSblockOut, ThroughTheEngineATableServesAsADelayLine) {
    Engine e(64);
    RegisteredTable t(std::vector<float>(256, 0.0f));
    int src = e.add("rec.ramp"), writer = e.add("sblock"), reader = e.add("sblockOut");
    int time = e.add("upsamp"), rec = e.add("rec.audio");
    std::string up = "_UP";
    // The extended form is needed for the audio output, which carries the write position to the
    // reader.
    e.engine.module(writer)->conversate(&up[0]);
    e.engine.module(writer)->kin(t.handle, 0);
    e.engine.module(writer)->kin(-1.0f, 2);  // circular
    e.engine.module(reader)->kin(t.handle, 0);
    e.engine.module(time)->kin(0.0f, 1);
    // The delay is longer than one block of 64, so each read reaches back into blocks written
    // earlier.
    e.engine.module(time)->kin(100.0f, 0);  // 100 samples
    e.engine.NewWire(src, delaytest::AOUT0, writer, delaytest::AIN0);
    e.engine.NewWire(writer, delaytest::AOUT0, reader, delaytest::AIN0);
    e.engine.NewWire(time, delaytest::AOUT0, reader, delaytest::AIN0 + 1);
    e.engine.NewWire(reader, delaytest::AOUT0, rec, delaytest::AIN0);
    e.passes(10);
    const std::vector<float>& y = e.get<delaytest::AudioRecorder>(rec).samples;
    ASSERT_EQ(y.size(), 640u);
    auto input = [](int s) { return (float)(100 * (s / 64) + s % 64); };  // what the ramp wrote at sample s
    // For s = 256 the delayed sample is 156, which is sample 28 of block 2, so 228 is expected.
    // The check starts at 256, when the whole table has been written once.
    for (int s = 256; s < 640; s++) EXPECT_EQ(y[s], input(s - 100)) << s;
}

// Block size does not change what a line does.
TEST(Delays, Block64AndBlock512GiveTheSameOutput) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Baseclass>()> make;
        // delayOK needs its time as a second signal; the others get theirs in make or have a fixed
        // delay.
        unsigned inputs;  // audio inputs; the second holds a delay time
    };
    // 0.003 s is 132 samples, as is about the 130.25 used for delayOK. That is longer than a block
    // of 64 but shorter than one of 512, so the delayed samples come from earlier blocks in one
    // case and partly from the same block in the other.
    const std::vector<Case> cases = {
        {"delay", [] { auto d = std::make_unique<delay>(); d->kin(0.003f, 0); return std::unique_ptr<Baseclass>(std::move(d)); }, 1},
        {"delay1", [] { return std::unique_ptr<Baseclass>(new delay1()); }, 1},
        {"delayOK", [] { return std::unique_ptr<Baseclass>(new delayOK()); }, 2},
    };
    // 2048 is a multiple of both block sizes, so neither run has a partial last block.
    std::vector<float> x(2048);
    unsigned s = 1;
    for (float& v : x) s = s * 1664525u + 1013904223u, v = (float)(s >> 8) / 8388608.0f - 1.0f;
    for (const Case& c : cases) {
        std::vector<std::vector<float>> outputs;
        for (unsigned size : {64u, 512u}) {
            auto o = c.make();
            o->setbuffersize(size);
            std::vector<float> y;
            for (size_t at = 0; at < x.size(); at += size) {
                std::vector<std::vector<float>> in = {std::vector<float>(x.begin() + at, x.begin() + at + size)};
                if (c.inputs == 2) in.push_back(std::vector<float>(size, 130.25f / 44100));
                auto out = block(*o, in, 1)[0];
                y.insert(y.end(), out.begin(), out.end());
            }
            outputs.push_back(y);
        }
        EXPECT_EQ(outputs[0], outputs[1]) << c.name;
    }
}

// texts

TEST(Delays, TooltipsNameThePorts) {
    struct Case {
        std::function<Baseclass*()> make;
        int kind, port;
        const char* text;
    };
    // Switches an object to its extended form and returns it, so the table can build and switch in
    // one expression. The texts of sblock depend on the form.
    auto up = [](Baseclass* b) {
        std::string u = "_UP";
        b->conversate(text(u));
        return b;
    };
    const std::vector<Case> cases = {
        {[] { return new delay(); }, PORT_AIN, 0, "input"},
        {[] { return new delay(); }, PORT_AOUT, 0, "output"},
        {[] { return new delay(); }, PORT_KIN, 0, "length (seconds)"},
        {[] { return new delay(); }, PORT_KIN, 1, "input"},
        {[] { return new delay(); }, PORT_KOUT, 0, "output"},
        {[] { return new delay1(); }, PORT_KIN, 0, "input"},
        {[] { return new delay1(); }, PORT_AOUT, 0, "output"},
        {[] { return new fracdelay(); }, PORT_KIN, 0, "length (seconds)"},
        {[] { return new fracdelay(); }, PORT_KIN, 3, "insert value"},
        {[] { return new fracdelay(); }, PORT_KIN, 6, "shift"},
        {[] { return new fracdelay(); }, PORT_KOUT, 0, "tap output"},
        {[] { return new fracdelay(); }, PORT_KOUT, 1, "shift sample"},
        {[] { return new delayEvent(); }, PORT_KIN, 0, "input signal"},
        {[] { return new delayEvent(); }, PORT_KIN, 1, "delay length (ms)"},
        {[] { return new delayEvent(); }, PORT_KOUT, 0, "delayed output"},
        {[] { return new delayOK(); }, PORT_AIN, 0, "audio input"},
        {[] { return new delayOK(); }, PORT_AIN, 3, "delaytime (sec) for output 3"},
        {[] { return new delayOK(); }, PORT_KOUT, 1, "output for delaytime given at input 2"},
        {[] { return new sblock(nullptr, 0); }, PORT_AIN, 0, "input"},
        {[] { return new sblock(nullptr, 0); }, PORT_KIN, 0, "table"},
        {[] { return new sblock(nullptr, 0); }, PORT_KOUT, 0, "'0'"},
        {[=] { return up(new sblock(nullptr, 0)); }, PORT_KIN, 3, "stop point"},
        {[=] { return up(new sblock(nullptr, 0)); }, PORT_KOUT, 0, "last written point in the table."},
        {[] { return new sblockOut(); }, PORT_AIN, 0, "sblock output"},
        {[] { return new sblockOut(); }, PORT_AIN, 1, "delay time (in samples)"},
        {[] { return new sblockOut(); }, PORT_AOUT, 0, "audio output"},
        {[] { return new sblockOut(); }, PORT_KIN, 0, "a table"},
    };
    for (const Case& c : cases) {
        // Each case hands over a new raw pointer; the unique_ptr takes ownership, so it is deleted
        // even when a check fails.
        std::unique_ptr<Baseclass> o(c.make());
        char out[2048] = "";
        o->tooltips(out, c.kind, c.port);
        EXPECT_STREQ(out, c.text) << c.kind << "/" << c.port;
    }
}

TEST(Delays, HelpTextsAndTheFactory) {
    delay d;
    char out[2048] = "";
    d.helptext(out);
    EXPECT_NE(strstr(out, "a single-tap non-fractional audio delayline with a non-variable delaytime"), nullptr);
    // The factory is given a writable array for the folder, not a string literal.
    char folder[] = ".";
    for (const char* name : {"delay", "delay1", "delayEvent", "fracdelay", "sblockOut", "delayOK"}) {
        std::unique_ptr<Baseclass> o(giveobject(name, folder));
        ASSERT_NE(o, nullptr) << name;
        char help[2048] = "";
        o->helptext(help);
        // The length shows that a real text was written for each type, without fixing its wording.
        EXPECT_GT(strlen(help), 40u) << name;
    }
}
