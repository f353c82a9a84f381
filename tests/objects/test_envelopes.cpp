// Breakpoint envelopes and phasors: values at chosen ticks and samples,
// parameter texts, starts, and phase wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Envelopes.h"
#include "TopEngine.h"
#include "objects/ObjectFixture.h"

namespace {

// Both outputs of one trigger, kept together so a test can compare the envelope value and the
// segment report from the same step.
struct Tick {
    float value;
    float ended;  // second output, 0 when it sends nothing
};

// One 'k-rate' trigger as the engine handles it: kin on port 1, then the
// outputs in port order.
Tick tick(Baseclass& e) {
    EXPECT_TRUE(e.kin(1.0f, 1));
    Tick t{0.0f, 0.0f};
    EXPECT_TRUE(e.kout(t.value, 0));
    // A false return means nothing was sent on this port, so the field is set back to 0 whatever
    // the call left in it. A report of 0 can't be mistaken for a segment, because segments are
    // numbered from 1.
    if (!e.kout(t.ended, 1)) t.ended = 0.0f;
    return t;
}

// A control envelope whose block lasts `step` seconds at 44100 Hz.
template <class T>
std::unique_ptr<T> controlEnvelope(const char* type, const char* params, float step) {
    auto e = makeObject<T>(type);
    e->setsamplerate(44100);
    // The block length in samples carries the step: 0.5 s gives 22050 samples and 0.25 s gives
    // 11025. Rounding keeps a product just below a whole number from losing a sample.
    e->setbuffersize((unsigned)std::lround(step * 44100.0f));
    sendWord(e.get(), params);
    return e;
}

std::vector<float> block(Baseclass& b) {
    // Prefilled with -7, a value no test expects, so a sample that aprocess leaves unwritten shows
    // up as a failure instead of passing for silence.
    std::vector<float> out(b.buffersize, -7.0f);
    float* o = out.data();
    // The input array is null because the audio sources tested here are driven by control input
    // and their own state alone.
    b.aprocess(nullptr, &o);
    return out;
}

}  // namespace

TEST(Envelopes, KlineRunsThroughItsSegmentsAndReportsEachEnd) {
    auto e = controlEnvelope<kline>("kline", "0 1 1 1 0", 0.5f);
    e->kin(1.0f, 0);
    // The list means points 0, 1, 0 with one second between them, so each segment takes two ticks.
    // The end of segment 1 is reported with the value 1.0 that opens segment 2, and the end of
    // segment 2 with the last point. After that the envelope is idle and gives 0 with no report.
    const Tick expected[] = {{0, 0}, {0.5f, 0}, {1.0f, 1}, {0.5f, 0}, {0.0f, 2}, {0, 0}, {0, 0}};
    for (const Tick& x : expected) {
        Tick t = tick(*e);
        EXPECT_FLOAT_EQ(t.value, x.value);
        EXPECT_EQ(t.ended, x.ended);
    }
    EXPECT_EQ(e->finished, 1);
}

TEST(Envelopes, KexponGoesExponentiallyBetweenItsPoints) {
    auto e = controlEnvelope<kexpon>("kexpon", "1 1 16 1 1", 0.25f);
    e->kin(1.0f, 0);
    // From 1 to 16 in one second at 0.25 s per tick, each tick multiplies by 16^0.25 = 2. The way
    // back halves the value each time, and the closing 0 is the idle output after the last point.
    const float expected[] = {1, 2, 4, 8, 16, 8, 4, 2, 1, 0};
    for (float x : expected) EXPECT_NEAR(tick(*e).value, x, 1e-4f);
}

TEST(Envelopes, ZeroLengthSegmentsAreJumpsAndAStartOnOneGivesItsFirstValue) {
    // kline: a jump from 1 to 5 in the middle.
    auto line = controlEnvelope<kline>("kline", "0 1 1 0 5 1 6", 0.5f);
    line->kin(1.0f, 0);
    // The jump takes up no time. The tick at 1.0 s still gives 1, the value before the jump, and
    // the tick at 1.5 s is already halfway from 5 to 6. The point 5 itself never appears in the
    // output.
    const float lineValues[] = {0, 0.5f, 1, 5.5f, 6, 0};
    for (float x : lineValues) EXPECT_FLOAT_EQ(tick(*line).value, x);

    // A start on a segment of duration 0, line and exponential forms.
    auto jump = controlEnvelope<kline>("kline", "3 0 5 1 7", 0.5f);
    auto expJump = controlEnvelope<kexpon>("kexpon", "3 0 5 1 7", 0.5f);
    for (envelope_base* e : {(envelope_base*)jump.get(), (envelope_base*)expJump.get()}) {
        e->kin(1.0f, 0);
        Tick first = tick(*e);
        EXPECT_EQ(first.value, 3.0f);
        // A segment without length is over as soon as it is entered, so its end is reported on the
        // very first tick.
        EXPECT_EQ(first.ended, 1.0f);
        // Dividing by the zero duration could produce NaN, which would then show in the values
        // that follow the jump.
        EXPECT_FALSE(std::isnan(tick(*e).value));
    }
}

TEST(Envelopes, ParameterTextsAreCheckedAndAFailedTextKeepsTheList) {
    struct Case {
        const char* type;
        const char* text;
        const char* thrown;
    };
    // An empty third field means the text must be accepted. Commas and spaces both separate
    // values. An empty text holds zero values, which counts as even, so it gets that message and
    // not the one about too few. The exponential forms also refuse zero points and mixed signs,
    // while an all-negative list passes.
    const Case cases[] = {
        {"kline", "0,1,1", ""},
        {"kline", "0 1", "kline: there is an even number of initial parameters."},
        {"kline", "", "kline: there is an even number of initial parameters."},
        {"aline", "1", "aline: there are less then 3 initial parameters."},
        {"kline", "0 -1 1", "kline: a given duration parameter is negative."},
        {"aline", "0 1 1 -2 0", "aline: a given duration parameter is negative."},
        {"kexpon", "0 1 1", "kexpon: there is an envelope-point which is zero."},
        {"aexpon", "2 1 0", "aexpon: there is an envelope-point which is zero."},
        {"kexpon", "1 1 -1",
         "kexpon: at least one envelope-point has another sign than the other ones; the envelope can be only "
         "positive or only negative."},
        {"aexpon", "-1 1 -2 1 3",
         "aexpon: at least one envelope-point has another sign than the other ones; the envelope can be only "
         "positive or only negative."},
        {"aexpon", "-1 1 -2", ""},
    };
    for (const Case& c : cases) {
        auto e = makeObject<envelope_base>(c.type);
        // A valid list goes in first, so that a refused text has something it could wrongly
        // overwrite.
        sendWord(e.get(), "1 2 3");
        char text[2048];
        // conversate takes a writable buffer, so the constant text is copied before the call.
        snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(thrown([&] { e->conversate(text); }), c.thrown) << c.type << " " << c.text;
        if (*c.thrown) {
            // pointCount counts every number in the list, durations included, so "1 2 3" gives 3
            // although it has only two envelope points. The assert stops the test before points[2]
            // is read from a shorter list.
            ASSERT_EQ(e->pointCount, 3);
            EXPECT_EQ(e->points[2], 3.0f);
        }
    }
    // Form words are no parameter list.
    auto e = makeObject<envelope_base>("kline");
    EXPECT_FALSE(sendWord(e.get(), "_UP"));
    EXPECT_FALSE(sendWord(e.get(), "_DWN"));
    EXPECT_EQ(e->pointCount, 0);
}

TEST(Envelopes, UnreadableAndNonFiniteWordsReadAsZero) {
    auto e = makeObject<envelope_base>("kline");
    // The odd words stand at places 0, 2 and 4, which are envelope points; the two durations stay
    // readable. A linear type is needed because the exponential ones refuse points that are zero.
    sendWord(e.get(), "x 1 nan 1 inf");
    ASSERT_EQ(e->pointCount, 5);
    for (int i : {0, 2, 4}) EXPECT_EQ(e->points[i], 0.0f);
}

TEST(Envelopes, StartValuesBelowOneAreIgnoredAndMissingStartsRefused) {
    auto e = controlEnvelope<kline>("kline", "0 1 1 1 0", 0.5f);
    // NaN belongs in this list because every ordered comparison with it is false, so a plain "less
    // than 1" test would let it through.
    for (float v : {0.0f, 0.5f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_FALSE(e->kin(v, 0));
        EXPECT_EQ(e->finished, 1);
    }
    EXPECT_EQ(thrown([&] { e->kin(3.0f, 0); }), "kline: 1st input: this startpoint does not exist.");
    // This value doesn't fit in an int, and converting it would be undefined behaviour in C++, so
    // the range has to be checked on the float before it is truncated.
    EXPECT_EQ(thrown([&] { e->kin(1e30f, 0); }), "kline: 1st input: this startpoint does not exist.");
    EXPECT_EQ(thrown([&] { e->kin(std::numeric_limits<float>::infinity(), 0); }),
              "kline: 1st input: this startpoint does not exist.");
    EXPECT_EQ(e->finished, 1);
    // The second segment, truncated from 2.9.
    e->kin(2.9f, 0);
    EXPECT_FLOAT_EQ(tick(*e).value, 1.0f);
    // Without a list nothing starts.
    auto empty = makeObject<envelope_base>("aexpon");
    EXPECT_FALSE(empty->kin(1.0f, 0));
    EXPECT_EQ(empty->finished, 1);
}

TEST(Envelopes, AStartWhileRunningRestartsAtOnce) {
    auto e = controlEnvelope<kline>("kline", "0 1 1 1 0", 0.5f);
    e->kin(1.0f, 0);
    tick(*e);
    tick(*e);
    // Segment 1 has given 0 and 0.5 by now. The restart drops that elapsed time, so the next tick
    // gives the first value of segment 2, not a point inside it.
    e->kin(2.0f, 0);
    EXPECT_FLOAT_EQ(tick(*e).value, 1.0f);
    EXPECT_FLOAT_EQ(tick(*e).value, 0.5f);
}

TEST(Envelopes, AlineFinishingInTheMiddleOfABlockWritesZerosFromThere) {
    auto e = makeObject<aline>("aline");
    // Four samples per second make the one-second segment end at sample 4, halfway through the
    // block of eight. Each sample moves the value by -0.25.
    e->setsamplerate(4);
    e->setbuffersize(8);
    sendWord(e.get(), "1 1 0");  // four samples from 1 down towards 0
    e->kin(1.0f, 0);
    std::vector<float> b = block(*e);
    const float expected[] = {1, 0.75f, 0.5f, 0.25f, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(b[i], expected[i]) << i;
    EXPECT_EQ(e->finished, 1);
    // A finished envelope must go on writing its blocks; otherwise the -7 fill would remain.
    for (float v : block(*e)) EXPECT_EQ(v, 0.0f);
}

TEST(Envelopes, AexponFillsItsBlockPerSample) {
    auto e = makeObject<aexpon>("aexpon");
    e->setsamplerate(2);
    e->setbuffersize(6);
    sendWord(e.get(), "1 1 4");
    EXPECT_TRUE(e->isA_Osc());
    for (float v : block(*e)) EXPECT_EQ(v, 0.0f);  // idle until started
    e->kin(1.0f, 0);
    std::vector<float> b = block(*e);
    // At two samples per second the factor per sample is 4^(1/2) = 2. The end point 4 is still
    // written as the third sample, and zeros follow from the fourth.
    const float expected[] = {1, 2, 4, 0, 0, 0};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(b[i], expected[i], 1e-5f) << i;
}

TEST(Envelopes, PortsAndLabels) {
    struct Case {
        const char* type;
        unsigned ains, aouts, kins, kouts;
        // The tens digit is the port kind and the ones digit the port number: 31 is kind 3, the
        // control outputs, port 1. In this table kind 1 is the audio outputs and kind 2 the
        // control inputs.
        std::vector<std::pair<int, const char*>> labels;  // (kind * 10 + port, label)
    };
    const Case cases[] = {
        {"kline", 0, 0, 2, 2, {{20, "start segment"}, {21, "'k-rate' signal"}, {30, "output"}, {31, "segment ended notification"}}},
        {"aexpon", 0, 1, 1, 0, {{20, "start segment"}, {10, "output"}}},
        {"kphasor", 0, 0, 2, 1, {{20, "frequency"}, {21, "'k-rate' signal"}, {30, "output"}}},
        {"aphasor", 0, 1, 1, 0, {{20, "cps"}, {10, "output"}}},
    };
    for (const Case& c : cases) {
        auto e = makeObject(c.type);
        EXPECT_EQ(e->ains, c.ains) << c.type;
        EXPECT_EQ(e->aouts, c.aouts) << c.type;
        EXPECT_EQ(e->kins, c.kins) << c.type;
        EXPECT_EQ(e->kouts, c.kouts) << c.type;
        for (auto& l : c.labels) {
            char out[2048] = "";
            e->tooltips(out, l.first / 10, l.first % 10);
            EXPECT_STREQ(out, l.second) << c.type;
        }
    }
    char help[2048];
    makeObject("kexpon")->helptext(help);
    EXPECT_NE(std::string(help).find("[x1 dur1 x2 dur2 x3 ...]"), std::string::npos);
    EXPECT_NE(std::string(help).find("the second outputs gives, if an envelope-segment is ended, which segment of an "
                                     "envelope is ended. Because this signal is given one value before the new "
                                     "segment starts, you are able to make all kinds of loops with your envelope."),
              std::string::npos);
    makeObject("aline")->helptext(help);
    EXPECT_NE(std::string(help).find("'audioControl'"), std::string::npos);
}

// ---------------------------------------------------------------- phasors

TEST(Phasors, FactoryKphasorRunsAtOneHertzAndStartsAtZero) {
    auto p = makeObject<kphasor>("kphasor");
    EXPECT_EQ(p->frequency, 1.0f);
    p->setsamplerate(44100);
    p->setbuffersize(512);
    // One cycle per second over a block of 512 samples moves the phase by 512 / 44100 of a cycle
    // per output.
    EXPECT_NEAR(p->increment, 0.011609977f, 1e-9f);
    float v;
    EXPECT_TRUE(p->kin(0.0f, 1));
    EXPECT_TRUE(p->kout(v, 0));
    EXPECT_EQ(v, 0.0f);
    // There is no new trigger before this read: every kout call on port 0 moves the phase on, so
    // reading twice gives two different values.
    p->kout(v, 0);
    EXPECT_NEAR(v, 0.011609977f, 1e-7f);
}

TEST(Phasors, PhaseWrapsBelowOne) {
    auto p = makeObject<kphasor>("kphasor");
    p->setsamplerate(10);
    p->setbuffersize(1);
    // The step is frequency times block size over sample rate, 3 * 1 / 10. Setting it before the
    // first output still leaves that output at 0. After 0.9 the sum 1.2 wraps to 0.2.
    p->kin(3.0f, 0);  // 0.3 per output
    const float expected[] = {0, 0.3f, 0.6f, 0.9f, 0.2f, 0.5f};
    for (float x : expected) {
        float v;
        p->kout(v, 0);
        EXPECT_NEAR(v, x, 1e-6f);
        EXPECT_LT(v, 1.0f);
    }
    // A later frequency keeps the phase and changes only the step.
    p->kin(1.0f, 0);
    float v;
    p->kout(v, 0);
    EXPECT_NEAR(v, 0.6f, 1e-6f);
    // Whole cycles per block drop out: only the fraction steps.
    p->kin(12.5f, 0);
    // 12.5 Hz at ten blocks per second is 1.25 cycles per block, and only the 0.25 is kept as the
    // step.
    EXPECT_NEAR(p->increment, 0.25f, 1e-6f);
}

TEST(Phasors, AphasorStepsPerSample) {
    auto p = makeObject<aphasor>("aphasor");
    p->setsamplerate(8);
    p->setbuffersize(10);
    EXPECT_TRUE(p->isA_Osc());
    p->kin(2.0f, 0);
    std::vector<float> b = block(*p);
    // 2 Hz at 8 samples per second is a quarter cycle per sample, so the ramp repeats every four
    // samples. The block length plays no part here, unlike in kphasor.
    for (int i = 0; i < 10; i++) EXPECT_NEAR(b[i], 0.25f * (i % 4), 1e-6f) << i;

    auto still = makeObject<aphasor>("aphasor");
    still->setsamplerate(44100);
    still->setbuffersize(4);
    // One whole cycle per sample leaves no fraction, so the phase stands still at 0.
    still->kin(44100.0f, 0);
    EXPECT_EQ(still->increment, 0.0f);
    for (float v : block(*still)) EXPECT_EQ(v, 0.0f);
}

TEST(Phasors, NegativeFrequenciesAreRefusedZeroAndNonFiniteAreNot) {
    for (const char* type : {"kphasor", "aphasor"}) {
        auto p = makeObject<phasor_base>(type);
        p->setbuffersize(4);
        p->kin(441.0f, 0);
        float before = p->increment;
        EXPECT_EQ(thrown([&] { p->kin(-1.0f, 0); }),
                  std::string(type) +
                      ": the MPEG4 SA implementation does not allow negative frequency's; multiply the output with -1 to do this.");
        EXPECT_EQ(p->increment, before);
        // These two calls are made without the thrown helper: non-finite values are dropped
        // silently, and the old step stays in force.
        p->kin(std::numeric_limits<float>::quiet_NaN(), 0);
        p->kin(std::numeric_limits<float>::infinity(), 0);
        EXPECT_EQ(p->increment, before);
        EXPECT_EQ(thrown([&] { p->kin(0.0f, 0); }), "");
        EXPECT_EQ(p->increment, 0.0f);
        // With a step of 0 the phase is frozen, so two outputs in a row must be equal.
        float a = p->next(), b = p->next();
        EXPECT_EQ(a, b);
    }
}

// ---------------------------------------------------------------- engine

TEST(EnvelopesInEngine, TextsBecomeRepliesAndTheEngineSetsBlockAndRate) {
    TopEngine engine{true, "."};
    engine.setbuffersize(256);
    engine.setsamplerate(32000);
    auto send = [&](const std::string& command) {
        char buffer[2048];
        snprintf(buffer, sizeof buffer, "%s", command.c_str());
        engine.conversate(buffer);
        // The engine writes its reply over the command in the same buffer, so the result is read
        // from there.
        return std::string(buffer);
    };
    ASSERT_EQ(send("_newobj=kline"), "ok:0");
    ASSERT_EQ(send("_newobj=kphasor"), "ok:1");
    ASSERT_EQ(send("_newobj=aexpon"), "ok:2");
    // The number before the comma is the one the engine returned when it created the object. An
    // exception text from the object comes back as the reply with an underscore in front, while a
    // successful command leaves the reply empty.
    EXPECT_EQ(send("0,conv=0 1"), "_kline: there is an even number of initial parameters.");
    EXPECT_EQ(send("2,conv=1,1,0"), "_aexpon: there is an envelope-point which is zero.");
    EXPECT_EQ(send("0,conv=0,1,1"), "");
    EXPECT_EQ(send("_kon=0,1086324736,0"), "_kline: 1st input: this startpoint does not exist.");  // 5.0
    auto* line = static_cast<kline*>(engine.module(0));
    // Block size and rate were given to the engine before the objects existed, yet the new object
    // has them: 256 / 32000 = 0.008 s per block.
    EXPECT_FLOAT_EQ(line->step, 256.0f / 32000.0f);
    auto* phasor = static_cast<kphasor*>(engine.module(1));
    EXPECT_FLOAT_EQ(phasor->increment, 256.0f / 32000.0f);
    // The phase starts one step below zero because the step is added before the value is given
    // out, which makes the first output exactly 0.
    EXPECT_FLOAT_EQ(phasor->phase, -phasor->increment);
    EXPECT_TRUE(engine.module(2)->isA_Osc());
}
