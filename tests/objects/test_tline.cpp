// tline: play-through timing, the sustain loop, release scaling, end
// clamps, the retrigger cross-fade and the input texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "Tline.h"
#include "objects/ObjectFixture.h"

namespace {

// Point i holds i/n, so the last point is just below 1 and an output value times n gives back the
// position: with n = 1000, 0.3 means point 300.
std::vector<float> ramp(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; i++) v[i] = (float)i / (float)n;
    return v;
}

// The table handle goes in on port 0 last, once the sample rate and block size are set. Tests
// declare the TestTable before the tline, so the tline is destroyed first.
std::unique_ptr<tline> audioTline(TestTable& t, unsigned block) {
    auto e = makeObject<tline>("tline");
    e->setsamplerate(44100);
    e->setbuffersize(block);
    e->kin(t.handle, 0);
    return e;
}

std::vector<float> block(tline& e) {
    // The fill of -7 is a value no table here holds, so a sample that aprocess leaves unwritten
    // fails the comparison.
    std::vector<float> out(e.buffersize, -7.0f);
    float* o = out.data();
    e.aprocess(nullptr, &o);
    return out;
}

// Samples until the envelope has finished, at most `limit`.
int samplesToFinish(tline& e, int limit) {
    // The count grows by whole blocks, so the finish is known only to within one block. A tline
    // that is already finished gives 0.
    int n = 0;
    while (!e.finished && n < limit) {
        block(e);
        n += (int)e.buffersize;
    }
    return n;
}

}  // namespace

TEST(Tline, ConnectedIdleTlineGivesTheAfterlevel) {
    TestTable t({0.0f, 0.5f, 1.0f, 0.25f});
    auto e = audioTline(t, 8);
    EXPECT_EQ(e->finished, 1);
    // Position 3 is the last of the four points; an idle tline rests there and puts out that
    // point's 0.25.
    EXPECT_EQ(e->position, 3.0f);
    for (float v : block(*e)) EXPECT_EQ(v, 0.25f);
}

TEST(Tline, ThousandPointsPlayInOneSecondAtRateOne) {
    TestTable t(ramp(1000));
    for (float rate : {1.0f, 2.0f}) {
        auto e = audioTline(t, 441);
        e->kin(rate, 4);
        e->kin(5000.0f, 2);  // sustain and release at the end: no loop
        e->kin(5000.0f, 3);
        e->kin(1.0f, 1);
        int n = samplesToFinish(*e, 2 * 44100);
        // At rate 1 a sample moves 1000/44100 points, so point 999 is reached near sample 44056,
        // inside the hundredth block of 441, and n is 44100. Rate 2 halves this to 22050. The
        // lower bound leaves two blocks of slack.
        EXPECT_GT(n, 44100 / rate - 441 * 2) << rate;
        EXPECT_LE(n, 44100 / rate) << rate;
    }
}

TEST(Tline, HeldGateLoopsBetweenSustainAndRelease) {
    TestTable t(ramp(1000));
    auto e = audioTline(t, 500);
    e->kin(300.0f, 2);
    e->kin(600.0f, 3);
    e->kin(10.0f, 4);  // 10000 points per second
    e->kin(1.0f, 1);
    // One block covers 500 * 10000 / 44100, about 113 points, so four blocks reach about point
    // 453, already inside the loop. Without them the low values before point 300 would spoil the
    // minimum.
    for (int b = 0; b < 4; b++) block(*e);  // past the first pass through 0 .. 300
    float lo = 1, hi = 0;
    // The loop of 300 points takes 1323 samples, so 20 blocks hold more than seven rounds and both
    // ends are met. Neighbouring samples differ by about 0.0002, well within the tolerance of
    // 0.001.
    for (int b = 0; b < 20; b++)
        for (float v : block(*e)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    EXPECT_EQ(e->finished, 0);
    EXPECT_NEAR(lo, 0.3f, 0.001f);
    EXPECT_NEAR(hi, 0.6f, 0.001f);
}

TEST(Tline, ReleaseScalesTheLevelSoTheReleaseStartsFromTheLastValue) {
    std::vector<float> values(1000, 0.5f);
    // The release point holds half of the value around it, so a release without scaling would jump
    // from 0.5 to 0.25.
    values[600] = 0.25f;
    values[999] = 0.0f;
    TestTable t(values);
    auto e = audioTline(t, 64);
    e->kin(600.0f, 3);
    e->kin(1.0f, 1);
    // This block moves the position by about 1.5 points only, so the value at the moment of
    // release is still 0.5.
    block(*e);
    e->kin(0.0f, 1);
    // The level is the current value over the value at the release point, 0.5 / 0.25 = 2. The next
    // sample is then 2 * 0.25 = 0.5, which continues the old output without a step.
    EXPECT_FLOAT_EQ(e->level, 2.0f);
    EXPECT_EQ(e->position, 600.0f);
    EXPECT_FLOAT_EQ(block(*e)[0], 0.5f);
    // A second zero is ignored.
    e->kin(0.0f, 1);
    EXPECT_FLOAT_EQ(e->level, 2.0f);
}

TEST(Tline, ReleaseReadStaysInsideTheTable) {
    TestTable t({0.2f, 0.4f, 0.8f});
    auto e = audioTline(t, 4);
    e->kin(1e9f, 3);  // far past the end
    e->kin(1.0f, 1);
    e->kin(0.0f, 1);  // current read before position 0, target at the release point
    // No block has run, so the current value is the first point, 0.2. The release index of 1e9
    // must be held to the last point, 0.8, which gives a level of 0.25.
    EXPECT_FLOAT_EQ(e->level, 0.2f / 0.8f);
}

// With a single point there is no neighbour to interpolate towards, so playing, releasing and
// stepping must all read the same point.
TEST(Tline, OnePointTableWorksInBothForms) {
    TestTable t({0.7f});
    auto a = audioTline(t, 4);
    a->kin(1.0f, 1);
    for (float v : block(*a)) EXPECT_FLOAT_EQ(v, 0.7f);
    a->kin(0.0f, 1);
    for (float v : block(*a)) EXPECT_FLOAT_EQ(v, 0.7f);

    auto k = audioTline(t, 4);
    sendWord(k.get(), "_UP");
    // In the control form the start value scales the output: 2 * 0.7 = 1.4. The output keeps
    // answering true on each of the four reads, although the table has nowhere to advance.
    k->kin(2.0f, 1);
    for (int i = 0; i < 4; i++) {
        float v = -1;
        EXPECT_TRUE(k->kout(v, 0));
        EXPECT_FLOAT_EQ(v, 1.4f);
    }
}

TEST(Tline, SustainAndReleaseBeyondTheEndArePulledBelowIt) {
    TestTable t(ramp(100));
    struct Case {
        bool controlForm;
        float release, sustain;
    };
    // The last index of 100 points is 99. The audio form holds both indices at 99, while the
    // control form keeps release 0.01 below the end and sustain 0.01 below release. One step or
    // block runs before the indices are read.
    for (const Case& c : {Case{true, 98.99f, 98.98f}, Case{false, 99.0f, 99.0f}}) {
        auto e = audioTline(t, 4);
        if (c.controlForm) sendWord(e.get(), "_UP");
        e->kin(500.0f, 2);
        e->kin(600.0f, 3);
        e->kin(1.0f, 1);
        if (c.controlForm) {
            float v;
            e->kout(v, 0);
        } else {
            block(*e);
        }
        EXPECT_FLOAT_EQ(e->releaseIndex, c.release) << c.controlForm;
        EXPECT_FLOAT_EQ(e->sustainIndex, c.sustain) << c.controlForm;
    }
}

TEST(Tline, RetriggerWhilePlayingCrossFadesOverSixtyFourSamples) {
    std::vector<float> values(1000, 0.0f);
    for (int i = 500; i < 1000; i++) values[i] = 1.0f;
    TestTable t(values);
    // The block of 128 holds the whole fade and then the new envelope alone. The block of 16 ends
    // at weight 1 - 15/64, yet the fade position must be -1 there too: a fade does not carry over
    // into the next block.
    for (unsigned blockSize : {128u, 16u}) {
        auto e = audioTline(t, blockSize);
        e->kin(1.0f, 1);
        e->position = 700.0f;  // the old envelope stands where the table is 1
        e->kin(1.0f, 1);
        EXPECT_EQ(e->fadePosition, 700.0f);
        std::vector<float> b = block(*e);
        // The old envelope reads 1 and the new one, starting at point 0, reads 0, so the output is
        // the old envelope's weight itself: sample 16 gives 0.75.
        for (unsigned k = 0; k < std::min(blockSize, 64u); k++) EXPECT_FLOAT_EQ(b[k], 1.0f - k / 64.0f) << k;
        for (unsigned k = 64; k < blockSize; k++) EXPECT_EQ(b[k], 0.0f);
        EXPECT_EQ(e->fadePosition, -1.0f);
    }
}

TEST(Tline, ControlFormStepsOneBlockPerTrigger) {
    TestTable t(ramp(1000));
    auto e = audioTline(t, 441);  // 441 samples at 1000/44100 points: 10 points per step
    sendWord(e.get(), "_UP");
    // The control form has one control input more than the audio form, the trigger on port 5, and
    // a control output in place of the audio output.
    EXPECT_EQ(e->kins, 6u);
    EXPECT_EQ(e->kouts, 1u);
    EXPECT_EQ(e->aouts, 0u);
    e->kin(5000.0f, 3);
    e->kin(2.0f, 1);
    EXPECT_TRUE(e->kin(0.0f, 5));
    float v;
    for (int i = 0; i < 3; i++) {
        e->kout(v, 0);
        // A read gives the value first and advances afterwards, so the steps read points 0, 10 and
        // 20. Scaled by the start value 2 they give 0, 0.02 and 0.04.
        EXPECT_NEAR(v, 2.0f * i * 10 / 1000.0f, 1e-4f);
    }
    sendWord(e.get(), "_DWN");
    EXPECT_EQ(e->kins, 5u);
    EXPECT_EQ(e->aouts, 1u);
}

TEST(Tline, TableParameterChangesSteerARunningTline) {
    TestTable t(ramp(1000));
    auto e = audioTline(t, 8);
    t.t->loopStart = 120.0f;
    t.t->loopEnd = 480.0f;
    t.t->baseCps = 0.5f;
    // The fields are written straight into the table, with no message to the tline; by the end of
    // its next block it must have taken them over.
    block(*e);
    EXPECT_EQ(e->sustainIndex, 120.0f);
    EXPECT_EQ(e->releaseIndex, 480.0f);
    EXPECT_EQ(e->rate, 0.5f);
    // Inputs set later win until the table changes again.
    e->kin(200.0f, 2);
    block(*e);
    EXPECT_EQ(e->sustainIndex, 200.0f);
}

TEST(Tline, TableValuesAtConnectAreTakenOnce) {
    TestTable t(ramp(50));
    t.t->loopStart = 10.0f;
    t.t->loopEnd = 20.0f;
    t.t->baseCps = 0.25f;
    auto e = audioTline(t, 8);
    EXPECT_EQ(e->sustainIndex, 10.0f);
    EXPECT_EQ(e->releaseIndex, 20.0f);
    EXPECT_EQ(e->rate, 0.25f);  // taken as points per sample
    EXPECT_EQ(e->released, 1);
    // The same table again only closes the gate.
    e->kin(1.0f, 1);
    e->kin(3.0f, 2);
    e->kin(t.handle, 0);
    EXPECT_EQ(e->released, 1);
    EXPECT_EQ(e->sustainIndex, 3.0f);
    EXPECT_EQ(e->position, 0.0f);
}

TEST(Tline, InputTextsRefuseAndChangeNothing) {
    TestTable t(ramp(10));
    TestTable other(ramp(20));
    auto e = audioTline(t, 8);
    // NaN compares false with everything, so a plain test for values below zero would let it
    // through; it must be refused with the same text as a negative value.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        unsigned port;
        const char* text;
    };
    const Case cases[] = {
        {-1.0f, 2, "tline:: 3rd input: you can't have a negative (sustain) table point."},
        {nan, 2, "tline:: 3rd input: you can't have a negative (sustain) table point."},
        {-1.0f, 3, "tline:: 4rd input: you can't have a negative (release) table point."},
        {-0.5f, 4, "tline:: 5th input: sorry, but you can't have a negative frequency."},
        {12345.0f, 0, "tline:: 1st input: this signal is not a table. Please remove this input-wire."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thrown([&] { e->kin(c.value, c.port); }), c.text);
        // All cases use the same tline, so a refused value that was stored after all would also
        // show in the cases after it.
        EXPECT_EQ(e->sustainIndex, 0.0f);
        EXPECT_EQ(e->releaseIndex, 0.0f);
        EXPECT_EQ(e->frequency, 1.0f);
    }
    EXPECT_EQ(thrown([&] { e->kin(other.handle, 0); }),
              "tline:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
              "disconnect, none is used.");
    // This text is a warning, not a refusal: although kin throws, the second table has replaced
    // the first.
    EXPECT_EQ(e->table.get(), other.t);
}

TEST(Tline, WithoutATableTheAudioIsSilentAndTheControlOutputSendsNothing) {
    auto e = makeObject<tline>("tline");
    e->setbuffersize(8);
    e->kin(1.0f, 1);
    for (float v : block(*e)) EXPECT_EQ(v, 0.0f);
    sendWord(e.get(), "_UP");
    float v;
    EXPECT_FALSE(e->kout(v, 0));
    e->kin(0.0f, 1);  // release without a table
    EXPECT_EQ(e->released, 1);
}

TEST(Tline, SampleRateSetsThePointsPerSample) {
    auto e = makeObject<tline>("tline");
    // The frequency comes before the sample rate, so setting the sample rate must work out the
    // rate again from the stored frequency: 2 * 1000 / 48000.
    e->kin(2.0f, 4);
    e->setsamplerate(48000);
    EXPECT_FLOAT_EQ(e->rateFactor, 1000.0f / 48000.0f);
    EXPECT_FLOAT_EQ(e->rate, 2000.0f / 48000.0f);
    char out[2048] = "";
    e->tooltips(out, PORT_KIN, 4);
    EXPECT_STREQ(out, "frequency, rate scaling");
    e->tooltips(out, PORT_AOUT, 0);
    EXPECT_STREQ(out, "output");
}
