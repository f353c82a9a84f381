/*
 * Checks the portamento object port, the biquad and the four delay line filters against worked
 * numbers, exact error texts and their internal state. The port tests send values with kin and
 * fetch each result with kout, where one kout stands for one block of time. The filters run over
 * whole signals through the shared runner. Factory-made filters are cast to allpass& or comblpf&
 * so that the tests can read the line, its length, its allocated size and the write index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "DelayLineFilters.h"
#include "objects/FilterRunner.h"

using filtertest::fromFactory;
using filtertest::impulseResponse;
using filtertest::run;
using filtertest::thrownBy;

namespace {

// Takes one control output and also demands that one is delivered. The -1 put in beforehand shows
// up in the comparison if kout reports success without writing.
float koutOnce(port& p) {
    float v = -1;
    EXPECT_TRUE(p.kout(v, 0));
    return v;
}

const float ONE_SAMPLE = 1.0f / 44100.0f;

}  // namespace

// ---------------------------------------------------------------- port

TEST(Port, HalfTransitionTimesShapeTheCurve) {
    // With half time h and block time dt, each kout leaves 0.5^(dt/h) of the distance. For h = 0.1
    // and dt = 512/44100 = 0.01161 that is 0.92268, so a step from 0 to 1 gives 0.0773, then 1 -
    // 0.92268^2 = 0.1487, then 0.2145.
    struct Case {
        float halfTime;
        std::vector<float> inputs;  // one kin and one kout per entry
        std::vector<double> outputs;
    } cases[] = {
        {0, {0, 1, 5, -2}, {0, 1, 5, -2}},
        {-0.3f, {0, 1, 1}, {0, 1, 1}},  // negative acts as zero
        {0.1f, {0, 1, 1, 1}, {0, 0.0773213197, 0.148664053, 0.214490472}},
        {0.1f, {3, 3}, {3, 3}},  // the first value starts there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.halfTime);
        port p;
        p.setbuffersize(512);
        p.setsamplerate(44100);
        // Input 1 takes the half time and returns false; input 0 takes the target and returns
        // true, meaning that an output is due.
        EXPECT_FALSE(p.kin(c.halfTime, 1));
        for (size_t i = 0; i < c.inputs.size(); i++) {
            EXPECT_TRUE(p.kin(c.inputs[i], 0));
            EXPECT_NEAR(koutOnce(p), c.outputs[i], 1e-6) << i;
        }
    }
}

TEST(Port, NewTargetStartsFromTheCurrentValue) {
    port p;
    p.setbuffersize(512);
    p.kin(0.1f, 1);
    p.kin(0, 0);
    koutOnce(p);
    p.kin(1, 0);
    const float mid = koutOnce(p);
    p.kin(0, 0);
    EXPECT_EQ(p.startValue, 0.0f);  // not yet: kout starts the transition
    const float back = koutOnce(p);
    EXPECT_EQ(p.startValue, mid);
    // The way back starts at mid, not at the old target 1: 0.07732 * 0.92268 = 0.07134.
    EXPECT_NEAR(back, mid * (1 - 0.0773213197), 1e-6);
}

TEST(Port, NonFiniteValuesDoNotLatch) {
    port p;
    p.kin(0.1f, 1);
    p.kin(0, 0);
    koutOnce(p);
    p.kin(NAN, 0);
    koutOnce(p);
    p.kin(2, 0);
    // After a NaN the next finite value is taken over at once. A glide from 0 would give about
    // 0.155 here, and a kept NaN would spoil each later output.
    EXPECT_EQ(koutOnce(p), 2.0f);
    p.kin(NAN, 1);
    p.kin(4, 0);
    // A NaN half time acts like none: the value jumps to 4, where a 0.1 s half time would give
    // about 2.155.
    EXPECT_EQ(koutOnce(p), 4.0f);
}

TEST(Port, TimeStepFollowsBlockAndRate) {
    port p;
    // The step is block size over sample rate, so both setters have to recompute it. A fresh port
    // already assumes 512 samples at 44100.
    EXPECT_FLOAT_EQ(p.timeStep, 512.0f / 44100.0f);
    p.setbuffersize(64);
    EXPECT_FLOAT_EQ(p.timeStep, 64.0f / 44100.0f);
    p.setsamplerate(32000);
    EXPECT_FLOAT_EQ(p.timeStep, 64.0f / 32000.0f);
    char out[2048] = "";
    p.tooltips(out, 2, 0);
    EXPECT_STREQ(out, "k-rate signal: set input & get output");
    p.helptext(out);
    EXPECT_EQ(strncmp(out, "'port' converts a step-valued signal into a portamento signal.", 62), 0);
}

// ---------------------------------------------------------------- biquad

TEST(Biquad, SilentUntilCoefficientsArriveThenTransposedDirectFormII) {
    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1;
    biquad silent;
    // With no coefficients sent, noise must come out as exact zeros.
    for (float y : run(silent, filtertest::noise(64), 64)) EXPECT_EQ(y, 0.0f);

    biquad b;
    const float coeffs[5] = {0.2f, 0.4f, 0.2f, -0.5f, 0.25f};  // b0 b1 b2 a1 a2
    for (unsigned p = 0; p < 5; p++) EXPECT_FALSE(b.kin(coeffs[p], p));
    // There is no sixth coefficient; the value must be refused and leave the response below as it
    // is.
    EXPECT_FALSE(b.kin(9, 5));
    std::vector<float> y = run(b, impulse, 64);
    // The feedback coefficients are subtracted: y1 = 0.4 + 0.5 * 0.2 = 0.5, y2 = 0.2 + 0.5 * 0.5 -
    // 0.25 * 0.2 = 0.4, and y3 = 0.5 * 0.4 - 0.25 * 0.5 = 0.075.
    const double want[8] = {0.2, 0.5, 0.4, 0.075, -0.0625, -0.05, -0.009375, 0.0078125};
    for (int i = 0; i < 8; i++) EXPECT_NEAR(y[i], want[i], 1e-7) << i;
    b.suspend();
    EXPECT_EQ(b.z1, 0.0f);
    EXPECT_EQ(b.z2, 0.0f);
}

TEST(Biquad, NonFiniteStateIsReset) {
    biquad b;
    b.kin(1, 0);
    b.kin(-0.9f, 3);
    std::vector<float> in(128, 0.5f);
    // With a feedback of 0.9 an infinity in the state would feed itself for good. The first block
    // of 64 may suffer, but the second has to be finite again.
    in[3] = INFINITY;
    std::vector<float> y = run(b, in, 64);
    for (int i = 64; i < 128; i++) EXPECT_TRUE(std::isfinite(y[i])) << i;
}

// ---------------------------------------------------------------- delay lines

// Three-sample lines, gains 0.5; reference from the per-sample table.
TEST(DelayLine, ImpulseResponsesFollowTheLineEquations) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, unsigned>> settings;
        std::vector<double> ir;
    } cases[] = {
        {"allpass", {{3 * ONE_SAMPLE, 0}, {0.5f, 1}}, {-0.5, 0, 0, 0.75, 0, 0, 0.375, 0, 0, 0.1875}},
        {"allpassrev", {{3 * ONE_SAMPLE, 0}, {0.5f, 1}}, {-0.5, 0, 0, 0.75, 0, 0, 0.375, 0, 0, 0.1875}},
        {"comb", {{3 * ONE_SAMPLE, 0}, {0.5f, 1}}, {0, 0, 0, 1, 0, 0, 0.5, 0, 0, 0.25}},
        {"comblpf", {{3 * ONE_SAMPLE, 0}, {0.5f, 1}, {0.5f, 2}}, {0, 0, 0, 1, 0, 0, 0, 0.25, 0.125, 0.0625, 0.03125, 0.078125}},
    };
    // The allpass forms give -g, then 1 - g^2 = 0.75 after 3 samples, then half of that per round.
    // In comblpf the echo passes a lowpass and returns 4 samples later: 0.25 at sample 7, halving
    // per sample. At 11 the tail 0.015625 meets the next echo 0.0625, which makes 0.078125.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [&c] { return fromFactory(c.name, c.settings); };
        // 3 * ONE_SAMPLE is rounded in float, so the length is confirmed first; a 2-sample line
        // would shift the whole response.
        EXPECT_EQ(static_cast<allpass&>(*make()).length, 3);
        std::vector<float> ir = impulseResponse(make, 64, 2);
        for (size_t i = 0; i < c.ir.size(); i++) EXPECT_NEAR(ir[i], c.ir[i], 1e-6) << i;
    }
}

TEST(DelayLine, RejectedTimesThrowTheirTextsAndKeepTheLine) {
    struct Case {
        const char* name;
        float time;
        const char* text;
    } cases[] = {
        {"allpass", 0, "allpass:: 1st input: the time argument must be greater than zero."},
        {"allpassrev", -1, "allpassrev:: 1st input: the time argument must be greater than zero."},
        {"comb", NAN, "comb:: 1st input: the time argument must be greater than zero."},
        {"allpass", 0.2f * ONE_SAMPLE, "allpass:: 1st input: the time argument must be at least one sample big."},
        {"comb", 0.2f * ONE_SAMPLE, "comb:: 1st input: the time argument must be at least one sample big."},
        {"comblpf", 0, "comblpf:: 1st input: the time argument cannot be zero."},
        {"comblpf", 41, "comblpf:: 1st input: value too big, the time argument is in seconds, not in samples."},
        {"comblpf", -0.2f * ONE_SAMPLE, "comblpf:: 1st input: the time argument must be at least one sample big."},
        // Beyond the line's bound, also where the length would overflow an int.
        {"allpass", 1000, "error: not enough memory available for this size of delay (seconds!)."},
        {"comb", 1e30f, "error: not enough memory available for this size of delay (seconds!)."},
        {"allpassrev", INFINITY, "error: not enough memory available for this size of delay (seconds!)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = fromFactory(c.name);
        allpass& a = static_cast<allpass&>(*b);
        // Noise fills the line first, so that a rejected time which cleared or moved the samples
        // would be seen in the comparison with the copy.
        run(a, filtertest::noise(2048), 512);
        const int length = a.length, allocated = a.allocated;
        const std::vector<float> before(a.line, a.line + a.allocated);
        EXPECT_EQ(thrownBy([&] { a.kin(c.time, 0); }), c.text) << c.time;
        EXPECT_EQ(a.length, length);
        EXPECT_EQ(a.allocated, allocated);
        EXPECT_EQ(std::vector<float>(a.line, a.line + a.allocated), before);
    }
}

// Times are rounded to the nearest sample, so 1.6 samples become 2. In comblpf the sign is
// dropped, making -0.1 s 4410 samples, and 40 s is still accepted while 41 s is refused above.
TEST(DelayLine, TimesBecomeRoundedSampleCounts) {
    struct Case {
        const char* name;
        float time;
        int length;
    } cases[] = {
        {"allpass", ONE_SAMPLE, 1},
        {"allpass", 0.03f, 1323},
        {"comb", 1.6f * ONE_SAMPLE, 2},
        {"comblpf", -0.1f, 4410},
        {"comblpf", 40, 1764000},
    };
    for (const Case& c : cases) {
        auto b = fromFactory(c.name, {{c.time, 0}});
        EXPECT_EQ(static_cast<allpass&>(*b).length, c.length) << c.name << " " << c.time;
    }
}

TEST(DelayLine, GainsAreClampedOrChecked) {
    allpass a;
    a.kin(1.5f, 1);
    EXPECT_EQ(a.gain, 1.0f);
    a.kin(-3, 1);
    EXPECT_EQ(a.gain, -1.0f);
    a.kin(NAN, 1);
    // NaN is ignored here and the earlier gain stays.
    EXPECT_EQ(a.gain, -1.0f);

    allpassrev r;
    // The scale is 1 - gain^2: a gain of 0.5 gives 0.75, and 0.3111 belongs to 0.83.
    EXPECT_NEAR(r.scale, 0.3111f, 1e-6);
    r.kin(0.5f, 1);
    EXPECT_EQ(r.scale, 0.75f);

    auto b = fromFactory("comblpf");
    comblpf& c = static_cast<comblpf&>(*b);
    EXPECT_EQ(c.length, 14553);
    EXPECT_FLOAT_EQ(c.gain, 0.2f);
    EXPECT_FLOAT_EQ(c.loopGain, 0.12f);
    EXPECT_EQ(c.lowpass, 0.0f);
    EXPECT_EQ(thrownBy([&] { c.kin(0.9f, 1); }), "comblpf:: 2nd input: this gain value is too high.");
    // 0.9 lies between zero and one but is still refused, and the old gain must survive the throw.
    EXPECT_FLOAT_EQ(c.gain, 0.2f);
    EXPECT_EQ(thrownBy([&] { c.kin(1, 1); }), "comblpf: 2nd input: 'gain1' must between zero and one.");
    EXPECT_EQ(thrownBy([&] { c.kin(-0.1f, 2); }), "comblpf: 3rd input: 'gain' must between zero and one.");
    EXPECT_EQ(thrownBy([&] { c.kin(NAN, 2); }), "comblpf: 3rd input: 'gain' must between zero and one.");
    EXPECT_FLOAT_EQ(c.loopGain, 0.12f);
    c.kin(0.5f, 1);
    EXPECT_EQ(c.gain, 0.5f);
    // The loop gain is worked out when input 2 arrives, using the gain held at that moment: 0.5 *
    // (1 - 0.5) = 0.25. Input 1 must therefore be sent before input 2 to have its effect.
    EXPECT_FLOAT_EQ(c.loopGain, 0.12f);  // not recomputed
    c.kin(0.5f, 2);
    EXPECT_EQ(c.loopGain, 0.25f);
}

TEST(DelayLine, ShorteningKeepsTheHeadAndZeroesTheRest) {
    comb c;
    c.kin(0.99f, 1);
    // 1323 samples fill the whole default line once, so the tail holds noise that has to be gone
    // after the line is shortened and lengthened again.
    run(c, filtertest::noise(1323), 441);
    const std::vector<float> head(c.line, c.line + 100);
    c.re_dline(100);
    EXPECT_EQ(c.allocated, 1323);
    c.re_dline(1323);
    EXPECT_EQ(c.allocated, 1323);
    EXPECT_EQ(std::vector<float>(c.line, c.line + 100), head);
    for (int i = 100; i < 1323; i++) ASSERT_EQ(c.line[i], 0.0f) << i;
}

TEST(DelayLine, GrowingKeepsTheLineAndTheWriteIndex) {
    allpass a;
    run(a, filtertest::noise(1000), 500);
    // 1000 samples do not yet wrap the 1323-sample line, so the index equals the number written.
    // The later cut to 441 samples takes it to 1000 - 2 * 441 = 118.
    EXPECT_EQ(a.writeIndex, 1000);
    const std::vector<float> old(a.line, a.line + 1323);
    a.kin(0.1f, 0);
    EXPECT_EQ(a.length, 4410);
    EXPECT_EQ(a.allocated, 4410);
    EXPECT_EQ(a.writeIndex, 1000);
    EXPECT_EQ(std::vector<float>(a.line, a.line + 1323), old);
    a.kin(0.01f, 0);  // 441 samples: the index wraps into the shorter line
    EXPECT_EQ(a.writeIndex, 1000 % 441);
}

TEST(DelayLine, SampleRateRescalesTheLength) {
    for (const char* name : {"allpass", "allpassrev", "comb"}) {
        auto b = fromFactory(name);
        allpass& a = static_cast<allpass&>(*b);
        a.setsamplerate(48000);
        // The line keeps its time: 1323 samples at 44100 are 0.03 s, which is 1440 at 48000. At a
        // rate of 1 that would round to nothing, so the length is held at one sample.
        EXPECT_EQ(a.length, 1440) << name;
        a.setsamplerate(1);
        EXPECT_EQ(a.length, 1) << name;
    }
    auto b = fromFactory("comblpf");
    allpass& c = static_cast<allpass&>(*b);
    c.setsamplerate(22050);
    EXPECT_EQ(c.length, 7276);  // 14553 / 2, truncated
    EXPECT_EQ(c.allocated, 14553);
}

TEST(DelayLine, SuspendClearsTheLineButNotTheSettings) {
    auto b = fromFactory("comblpf");
    comblpf& c = static_cast<comblpf&>(*b);
    // 20000 samples exceed the 14553 of the line, so each slot has been written before suspend has
    // to clear it. The lowpass memory, unlike the line, is kept.
    run(c, filtertest::noise(20000), 500);
    const float s = c.lowpass;
    c.suspend();
    EXPECT_EQ(c.writeIndex, 0);
    for (int i = 0; i < c.length; i++) ASSERT_EQ(c.line[i], 0.0f);
    EXPECT_EQ(c.lowpass, s);
    EXPECT_FLOAT_EQ(c.loopGain, 0.12f);
}

TEST(DelayLine, TooltipsAndHelpNameThePorts) {
    struct Case {
        const char* name;
        int kind, port;
        const char* text;
    } cases[] = {
        {"allpass", 0, 0, "input"},
        {"comb", 1, 0, "output"},
        {"allpassrev", 2, 0, "feedback delay (seconds)"},
        {"allpass", 2, 1, "gain"},
        {"comblpf", 2, 0, "delay"},
        {"comblpf", 2, 1, "feedback gain"},
        {"comblpf", 2, 2, "overall gain"},
        {"comblpf", 1, 0, "output"},
    };
    for (const Case& c : cases) {
        auto b = fromFactory(c.name);
        char out[2048] = "";
        // Kind 0 asks for an audio input, 1 for an audio output and 2 for a control input.
        b->tooltips(out, c.kind, c.port);
        EXPECT_STREQ(out, c.text) << c.name;
    }
    const char* kinds[4][2] = {{"allpass", "an allpass filter"},
                               {"allpassrev", "an allpass reverberation filter"},
                               {"comb", "a comb filter"},
                               {"comblpf", "a comb filter with a lowpass filter in it's feedback loop"}};
    for (auto& k : kinds) {
        char out[2048] = "";
        fromFactory(k[0])->helptext(out);
        EXPECT_NE(strstr(out, k[1]), nullptr) << k[0];
    }
}
