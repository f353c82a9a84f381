/*
 * Checks the table-reading oscillators and the sine oscillator, in short cases worked out by hand
 * and in long runs against a double-precision phase. A table is connected by sending its handle to
 * port 0; frequencies arrive as audio samples or as control values, depending on the object and
 * its form. The phase carries over from one block to the next, so consecutive calls on one object
 * depend on each other. In the long runs the allowed error grows with the sample number, because
 * the phase under test adds up rounded steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Factory.h"
#include "Oscillators.h"
#include "objects/FilterRunner.h"
#include "objects/ObjectFixture.h"

namespace {

// Returns the concrete type, so the tests can read members such as loopcount, form or loopstart
// directly.
template <class T>
std::unique_ptr<T> make(const char* type) { return makeObject<T>(type); }
void send(Baseclass* b, const char* word) { EXPECT_FALSE(sendWord(b, word)); }

// Runs one block of an object with one (or no) audio input.
std::vector<float> block(Baseclass* b, unsigned n, float input = 0.0f) {
    b->setbuffersize(n);
    // The input holds one constant value for the block. The -99 in the output shows up in the
    // comparisons if a sample is not written.
    std::vector<float> x(n, input), o(n, -99.0f);
    const float* in[1] = {x.data()};
    float* out[1] = {o.data()};
    b->aprocess(in, out);
    return o;
}

TEST(TableOscillators, TableInputTextsCarryTheirTypeName) {
    TestTable a({1}), b({2});
    for (const char* type : {"oscil", "loscil", "doscil", "koscil"}) {
        char folder[] = ".";
        std::unique_ptr<Baseclass> o(giveobject(type, folder));
        std::string name = type;
        // The calls depend on their order: the refused number must leave the input empty, so that
        // table a connects silently and table b then warns.
        EXPECT_EQ(thrown([&] { o->kin(31337.0f, 0); }),
                  name + ":: 1st input: this signal is not a table. Please remove this input-wire.");
        EXPECT_EQ(thrown([&] { o->kin(a.handle, 0); }), "");
        EXPECT_EQ(thrown([&] { o->kin(b.handle, 0); }),
                  name + ":: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
                         "after a disconnect, none is used.");
        // The warning does not stop the connection: the second table is in use afterwards.
        EXPECT_EQ(static_cast<table_oscillator*>(o.get())->table.get(), b.t);
    }
}

TEST(Oscil, PlaysItsLoopsThenFallsSilentAndRestartsOnNewLoops) {
    TestTable t({1, 2, 3, 4});
    auto o = make<oscil>("oscil");
    EXPECT_EQ(o->ains, 1u);
    EXPECT_EQ(o->kins, 2u);
    o->kin(t.handle, 0);
    o->kin(2.0f, 1);
    // At a quarter of the sample rate the step is one table value per sample. The phase moves
    // before the read, so the output starts with the second value, 2. Phase 4 still reads the
    // first value, and phase 5 is what counts as a finished loop, so the ninth sample ends loop
    // two and is silent.
    std::vector<float> s = block(o.get(), 12, 44100.0f / 4.0f);
    const float expected[12] = {2, 3, 4, 1, 2, 3, 4, 1, 0, 0, 0, 0};
    for (int i = 0; i < 12; i++) EXPECT_NEAR(s[i], expected[i], 1e-4f) << i;
    EXPECT_EQ(o->loopcount, 2);
    for (float v : block(o.get(), 4, 11025.0f)) EXPECT_EQ(v, 0.0f);
    // The value -1 means endless loops. Setting it on a finished oscillator also puts the phase
    // back, so the next sample is 2 again, as at the start.
    o->kin(-1.0f, 1);
    EXPECT_EQ(o->position(), 0.0) << "new loops after the end restart from phase 0";
    EXPECT_NEAR(block(o.get(), 1, 11025.0f)[0], 2.0f, 1e-4f);
}

TEST(Oscil, LoopsZeroIsSilentAndBadLoopsAreRefused) {
    TestTable t({1, 2, 3, 4});
    auto o = make<oscil>("oscil");
    o->kin(t.handle, 0);
    // The loop counter starts at 0, so zero loops are over before the first sample.
    o->kin(0.0f, 1);
    for (float v : block(o.get(), 8, 1000.0f)) EXPECT_EQ(v, 0.0f);
    // A negative fraction, a negative number other than -1 and NaN are each refused.
    for (float bad : {-0.5f, -2.0f, NAN})
        EXPECT_EQ(thrown([&] { o->kin(bad, 1); }), "oscil:: 3rd input: 'loops' can only have the negative value '-1'.");
    EXPECT_EQ(o->loops, 0) << "a refused value leaves the previous one";
}

TEST(Oscil, NonFinitePhaseNeverBecomesAnIndex) {
    TestTable t({1, 2, 3, 4});
    auto o = make<oscil>("oscil");
    o->kin(t.handle, 0);
    // The same oscillator runs through all the values, so a phase spoiled by one would show in the
    // next. 1e38 is finite, but its step is far too large for an integer. The position may equal
    // the table size, hence the closed upper limit of 4.
    for (float f : {INFINITY, NAN, -INFINITY, 1e38f, -1e38f}) {
        for (float v : block(o.get(), 4, f)) EXPECT_TRUE(std::isfinite(v)) << f;
        EXPECT_TRUE(o->position() >= 0.0 && o->position() <= 4.0) << f;
    }
    // Repeats the NaN case with another interpolation setting.
    o->setinterqual(3);
    for (float v : block(o.get(), 4, NAN)) EXPECT_TRUE(std::isfinite(v));
}

TEST(Oscil, ControlFormStepsOncePerValueAndFormsChangeOnlyOnTheirWords) {
    TestTable t({1, 2, 3, 4});
    auto o = make<oscil>("oscil");
    // The audio form is form 0 and the highest one, so stepping up has no effect. Stepping down
    // leads to form 1, where the frequency moves from the audio input to control port 2.
    send(o.get(), "_UP");
    send(o.get(), "whatever");
    EXPECT_EQ(o->form, 0);
    send(o.get(), "_DWN");
    EXPECT_EQ(o->form, 1);
    EXPECT_EQ(o->ains, 0u);
    EXPECT_EQ(o->kins, 3u);
    EXPECT_EQ(o->kouts, 1u);
    send(o.get(), "_DWN");
    EXPECT_EQ(o->form, 1);
    float v = -1;
    // Without a table the control form still sends a value, and that value is 0.
    EXPECT_TRUE(o->kout(v, 0));
    EXPECT_EQ(v, 0.0f) << "no table: 0";
    o->kin(t.handle, 0);
    EXPECT_TRUE(o->kin(11025.0f, 2));
    EXPECT_TRUE(o->kout(v, 0));
    EXPECT_NEAR(v, 2.0f, 1e-4f);
    // Each frequency value moves the phase by one step, here one table value, so the output goes
    // from 2 to 3.
    o->kin(11025.0f, 2);
    o->kout(v, 0);
    EXPECT_NEAR(v, 3.0f, 1e-4f);
    o->suspend();
    EXPECT_EQ(o->position(), 0.0);
    send(o.get(), "_UP");
    EXPECT_EQ(o->ains, 1u);
    EXPECT_EQ(o->kins, 2u);
    EXPECT_EQ(o->kouts, 0u);
}

TEST(Oscil, SampleRateAndEmptyTable) {
    TestTable t({1, 2, 3, 4}), empty({});
    auto o = make<oscil>("oscil");
    o->setsamplerate(8);
    o->kin(t.handle, 0);
    EXPECT_NEAR(block(o.get(), 1, 2.0f)[0], 2.0f, 1e-5f) << "4 * (1/8) * 2 = one value per sample";
    // The old table is disconnected first; connecting a second one on top of it would throw the
    // warning.
    o->kin(0.0f, 0);
    // An empty table has no length to wrap the phase at, so it must play as silence, as must a
    // missing table.
    o->kin(empty.handle, 0);
    for (float v : block(o.get(), 3, 2.0f)) EXPECT_EQ(v, 0.0f);
    o->kin(0.0f, 0);
    for (float v : block(o.get(), 3, 2.0f)) EXPECT_EQ(v, 0.0f);
}

// The oscillator as its rule reads, with the phase in double precision.
class ExactOscil {
public:
    // The default of -1 never equals the loop count, which counts up from 0, so the model then
    // runs without end.
    explicit ExactOscil(std::vector<float> table, int loops = -1) : d(std::move(table)), loops(loops) {}
    // Has to be called once per sample, in order, because it moves the phase. After the last loop
    // it returns 0 without moving. The reciprocal of the sample rate is rounded to float before
    // the double arithmetic, so the step contains that rounding.
    double next(float frequency) {
        if (count == loops) return 0.0;
        const double size = (double)d.size();
        phase += size * (double)(1.0f / 44100.0f) * (double)frequency;
        // A phase equal to the size is not a finished loop yet; the index below wraps it to the
        // first value. A step over several table lengths counts as one loop.
        if (phase > size || phase < 0.0) {
            count++;
            phase = std::fmod(phase, size);
            // fmod keeps the sign of the phase, so a backward step needs the size added: with four
            // values, -1 becomes 3.
            if (phase < 0.0) phase += size;
            if (count == loops) return 0.0;
        }
        const double i = std::floor(phase), f = phase - i;
        const size_t k = (size_t)i % d.size();
        // The neighbour of the last value is the first one, so the table is read as a ring.
        return f == 0.0 ? d[k] : (1.0 - f) * d[k] + f * d[(k + 1) % d.size()];
    }
    bool finished() const { return count == loops; }

private:
    std::vector<float> d;
    int loops;
    int count = 0;
    double phase = 0.0;
};

// One period in n values without repeating the first at the end, so wrapping from the last value
// to the first is an ordinary step.
std::vector<float> sineValues(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; i++) v[i] = (float)std::sin(2.0 * M_PI * i / n);
    return v;
}

// Frequency inputs: held, backward, swept, and held values that change
// within blocks between varying stretches.
std::vector<std::vector<float>> frequencyInputs(size_t n) {
    std::vector<std::vector<float>> inputs(5, std::vector<float>(n));
    for (size_t i = 0; i < n; i++) {
        // A stretch of 300 samples is no multiple of the block sizes 64 and 512, so the changes
        // fall inside blocks.
        const size_t stretch = i / 300;
        inputs[0][i] = 440.0f;
        inputs[1][i] = -300.5f;
        // Sweeps exponentially from 20 up towards 20 * 250 = 5000.
        inputs[2][i] = 20.0f * (float)std::pow(250.0, (double)i / (double)n);
        inputs[3][i] = stretch % 2 ? 300.0f + 200.0f * (float)std::sin(0.01 * (double)i) : 110.0f + 37.0f * (float)stretch;
        inputs[4][i] = 44100.0f / 4.0f;
    }
    return inputs;
}

// The fixed-point phase is exact but for the rounding of each step: at most
// 2^-31 of the table, and never above 2^-25 of a table value. The samples
// stay within that drift (with a margin), times the table's steepest slope,
// of the exact oscillator's.
TEST(Oscil, FollowsTheExactPhaseWithinTheRoundingOfItsSteps) {
    std::vector<float> noise(1000);
    unsigned seed = 3;
    // Unsigned arithmetic wraps, so the sequence is the same in each run. The upper 24 bits
    // divided by 2^23, minus 1, lie from -1 up to just below 1.
    for (float& v : noise) seed = seed * 1664525u + 1013904223u, v = (float)(seed >> 8) / 8388608.0f - 1.0f;
    const std::vector<std::vector<float>> tables = {sineValues(4096), noise, {1, 2, 3, 4}};
    const size_t length = 8192;
    const auto inputs = frequencyInputs(length);
    for (const std::vector<float>& values : tables) {
        TestTable t(values);
        float slope = 0.0f, peak = 0.0f;
        for (size_t i = 0; i < values.size(); i++) {
            // Includes the step from the last value back to the first, which interpolation also
            // crosses.
            slope = std::max(slope, std::fabs(values[(i + 1) % values.size()] - values[i]));
            peak = std::max(peak, std::fabs(values[i]));
        }
        for (size_t c = 0; c < inputs.size(); c++)
            for (int loops : {-1, 25}) {
                SCOPED_TRACE(testing::Message() << "table of " << values.size() << ", input " << c << ", loops " << loops);
                auto o = make<oscil>("oscil");
                o->kin(t.handle, 0);
                o->kin((float)loops, 1);
                const std::vector<float> y = filtertest::run(*o, inputs[c], 64);
                ExactOscil exact(values, loops);
                // Twice the limit of 2^-25 of a table value, or four times that of 2^-31 of the
                // table, whichever is larger. For 4096 values this is 2^-17 of a value per sample;
                // up to 32 values the first term decides.
                const double drift = std::max(std::ldexp(1.0, -24), (double)values.size() * std::ldexp(1.0, -29));
                for (size_t i = 0; i < length; i++) {
                    // After i + 1 steps that many roundings may have added up. With 4096 values
                    // the last sample may be off by 8192 / 2^17 = 0.0625 of a table value, times
                    // the slope. The first term covers the rounding of the sample itself.
                    const double bound = 2e-6 * peak + slope * drift * (double)(i + 1);
                    ASSERT_NEAR(y[i], exact.next(inputs[c][i]), bound) << i;
                }
            }
    }
}

TEST(Oscil, BlockSizeAndComputingInPlaceLeaveTheOutputAsItIs) {
    TestTable t(sineValues(4096));
    // The extra 100 samples leave a remainder with blocks of 64 as well as of 512.
    const size_t length = 4096 + 100;
    for (const std::vector<float>& input : frequencyInputs(length))
        for (int loops : {-1, 25}) {
            SCOPED_TRACE(testing::Message() << "loops " << loops << ", input from " << input[0]);
            std::vector<std::vector<float>> outputs;
            // Size 0 stands for a run in blocks of 512 with the last argument set, which computes
            // in place.
            for (unsigned size : {64u, 512u, 0u}) {
                auto o = make<oscil>("oscil");
                o->kin(t.handle, 0);
                o->kin((float)loops, 1);
                outputs.push_back(filtertest::run(*o, input, size ? size : 512, size == 0));
            }
            // Compared for exact equality: the way the signal is cut into blocks must not change a
            // single bit of a sample value.
            EXPECT_EQ(outputs[0], outputs[1]);
            EXPECT_EQ(outputs[2], outputs[1]);
            ExactOscil exact(sineValues(4096), loops);
            for (size_t i = 0; i < length; i++) {
                // The model is used here for the moment of the last loop, not for its values. From
                // the sample that ends the loop on, the output has to be exactly 0.
                exact.next(input[i]);
                if (exact.finished()) {
                    ASSERT_EQ(outputs[1][i], 0.0f) << i << ": after the last loop";
                }
            }
            // Makes sure that each input with 25 loops really got to the silent part, so the check
            // above was not skipped, and that endless loops never end.
            EXPECT_EQ(exact.finished(), loops == 25);
        }
}

TEST(Doscil, SilentUntilTriggeredAndAfterOnePass) {
    TestTable t({1, 2, 3}, 44100);
    auto d = make<doscil>("doscil");
    EXPECT_TRUE(d->isA_Osc());
    d->kin(t.handle, 0);
    for (float v : block(d.get(), 4)) EXPECT_EQ(v, 0.0f);
    d->kin(1.0f, 1);
    std::vector<float> s = block(d.get(), 5);
    // The table rate equals the sample rate, so one value is read per sample. Unlike oscil, the
    // read comes before the step, so the pass starts with the first value.
    const float expected[5] = {1, 2, 3, 0, 0};
    for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(s[i], expected[i]);
    for (float v : block(d.get(), 4)) EXPECT_EQ(v, 0.0f);
    TestTable still({5, 6}, 0);
    // Disconnecting first avoids the warning about a second table.
    d->kin(0.0f, 0);
    d->kin(still.handle, 0);
    d->kin(1.0f, 1);
    for (float v : block(d.get(), 3)) EXPECT_EQ(v, 0.0f) << "a table of rate 0 does not play";
}

// One pass over a table at its own rate, against the pass read with a
// double-precision phase: within the rounding of the fixed-point steps (as
// for oscil), the same in blocks of 64 and 512, silent after the pass.
TEST(Doscil, PlaysOnePassAtTheTableRateWithinTheRoundingOfItsSteps) {
    std::vector<float> values(10007);
    for (size_t i = 0; i < values.size(); i++) values[i] = (float)std::sin(0.01 * (double)i);
    // The slowest rate, 22050, moves half a value per sample and needs about 20014 samples for the
    // 10007 values, so the pass ends within the 25000 samples at each rate.
    for (int rate : {22050, 30000, 44100, 96000}) {
        SCOPED_TRACE(rate);
        TestTable t(values, rate);
        std::vector<std::vector<float>> outputs;
        for (unsigned size : {64u, 512u}) {
            auto d = make<doscil>("doscil");
            d->kin(t.handle, 0);
            d->kin(1.0f, 1);
            outputs.push_back(filtertest::run(*d, std::vector<float>(25000, 0.0f), size));
        }
        EXPECT_EQ(outputs[0], outputs[1]);
        const double step = (double)((float)rate * (1.0f / 44100.0f)), size = (double)values.size();
        const double drift = size * std::ldexp(1.0, -29);
        double slope = 0.0;  // the last segment leads back to the first value
        for (size_t i = 0; i < values.size(); i++)
            slope = std::max(slope, (double)std::fabs(values[(i + 1) % values.size()] - values[i]));
        double phase = 0.0;
        size_t heard = 0, played = 0;
        for (size_t i = 0; i < outputs[1].size(); i++) {
            // The expected output stays 0 once the phase has reached the size, as there is no
            // second pass.
            double expected = 0.0;
            if (phase < size) {
                const double k = std::floor(phase), f = phase - k;
                const size_t j = (size_t)k;
                expected = f == 0.0 ? values[j] : (1.0 - f) * values[j] + f * values[(j + 1) % values.size()];
                phase += step;
            }
            ASSERT_NEAR(outputs[1][i], expected, 2e-6 + slope * drift * (double)(i + 1)) << i;
            // Both totals count nonzero samples, so a zero inside the pass, such as the first
            // value sin(0), adds to neither. Their difference then shows how far apart the two
            // passes end.
            heard += outputs[1][i] != 0.0f;
            played += expected != 0.0;
        }
        EXPECT_NEAR((double)heard, (double)played, 1.0) << "the pass ends within a sample of the exact one";
        EXPECT_EQ(outputs[1].back(), 0.0f);
    }
}

TEST(Loscil, TableOfRateZeroGivesAConstant) {
    TestTable t({7, 8, 9}, 0);
    auto l = make<loscil>("loscil");
    l->kin(t.handle, 0);
    l->kin(100.0f, 1);
    for (float v : block(l.get(), 6, 100.0f)) EXPECT_FLOAT_EQ(v, 7.0f);
}

TEST(Loscil, PlaysAtTheTableRateAtItsBaseFrequencyAndLoops) {
    TestTable t({0, 1, 2, 3, 4, 5}, 44100);
    // Set before the handle is sent, because connecting the table is what brings the loop points
    // into the object.
    t.t->baseCps = 100.0f;
    t.t->loopStart = 2.0f;
    t.t->loopEnd = 5.0f;
    auto l = make<loscil>("loscil");
    l->kin(t.handle, 0);
    EXPECT_EQ(l->loopstart, 2.0f);
    EXPECT_EQ(l->loopend, 5.0f);
    std::vector<float> s = block(l.get(), 8, 100.0f);
    // The requested frequency equals the base frequency, so the step is one value per sample. At
    // the loop end, 5, the phase goes back to 2, so value 5 itself is not heard while looping.
    const float looped[8] = {0, 1, 2, 3, 4, 2, 3, 4};
    for (int i = 0; i < 8; i++) EXPECT_NEAR(s[i], looped[i], 1e-3f) << i;
    l->kin(1.0f, 5);  // release: play on to the end and hold the last value
    s = block(l.get(), 6, 100.0f);
    EXPECT_NEAR(s[5], 5.0f, 1e-3f);
    l->kin(1.0f, 4);  // retrigger
    EXPECT_NEAR(block(l.get(), 1, 100.0f)[0], 0.0f, 1e-3f);
}

TEST(Loscil, SettingRefusals) {
    TestTable t({0, 1, 2, 3}, 44100);
    // The loop start lies behind the loop end, so connecting the table warns and the start becomes
    // 0. The end stays at 1, and the calls below are measured against it.
    t.t->loopStart = 3.0f;
    t.t->loopEnd = 1.0f;
    auto l = make<loscil>("loscil");
    EXPECT_EQ(thrown([&] { l->kin(t.handle, 0); }),
              "loscil:: 1st input: warning: the table loopend point comes before the loopstart point. The loopstart "
              "point is set to zero.");
    EXPECT_EQ(l->loopstart, 0.0f);
    EXPECT_EQ(thrown([&] { l->kin(-1.0f, 1); }), "loscil:: 3rd controlinput: the basefreq can't be negative");
    EXPECT_EQ(thrown([&] { l->kin(NAN, 1); }), "loscil:: 3rd controlinput: the basefreq can't be negative");
    // A start equal to the end of 1 is refused as well; 0.5 is accepted further down.
    EXPECT_EQ(thrown([&] { l->kin(1.0f, 2); }),
              "loscil:: 3th controlinput: the loopstart point can't be less than loopend, or negative.");
    EXPECT_EQ(thrown([&] { l->kin(-1.0f, 3); }),
              "loscil:: 4th controlinput: the loopend point can't be more than loopstart, or negative.");
    EXPECT_EQ(thrown([&] { l->kin(0.5f, 2); }), "");
    EXPECT_EQ(l->loopstart, 0.5f);
    // A zero base frequency leaves the phase standing instead of going infinite.
    l->kin(0.0f, 1);
    for (float v : block(l.get(), 4, 440.0f)) EXPECT_TRUE(std::isfinite(v));
}

TEST(Koscil, OneBlockPerTriggerAndLoopCounting) {
    TestTable t({1, 2, 3, 4});
    auto k = make<koscil>("koscil");
    float v = -1;
    // Here a missing table means that nothing is sent, while the control form of oscil sends a 0.
    EXPECT_FALSE(k->kout(v, 0)) << "no table: no output";
    k->kin(t.handle, 0);
    k->setbuffersize(10);
    k->setsamplerate(40);
    k->kin(-1.0f, 1);  // |f| = 1: step = 4 * 1 * 10 / 40 = 1
    // Allows a single loop. The trigger on port 3 then starts the phase at 0, so the first read
    // gives the first value.
    k->kin(1.0f, 2);
    EXPECT_TRUE(k->kin(0.0f, 3));
    // The read that ends the last loop is already silent.
    const float expected[6] = {1, 2, 3, 0, 0, 0};
    for (float e : expected) {
        EXPECT_TRUE(k->kout(v, 0));
        EXPECT_FLOAT_EQ(v, e);
    }
    EXPECT_EQ(thrown([&] { k->kin(-3.0f, 2); }), "oscil:: 3rd input: 'loops' can only have the negative value '-1'.");
    k->kin(-1.0f, 2);
    // An infinite frequency has to leave both the phase and the output finite.
    k->kin(INFINITY, 1);
    for (int i = 0; i < 3; i++) {
        k->kout(v, 0);
        EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(Sinus, KeepsItsAmplitudeAndChangesFrequencyWithoutAJump) {
    auto s = make<sinus>("sinus");
    EXPECT_TRUE(s->isA_Osc());
    s->kin(1000.0f, 0);
    // 441 samples are ten whole periods at 1000 Hz, and the hundred blocks make one second at
    // 44100. An amplitude that grew over time would push the peak out of its tolerance.
    s->setbuffersize(441);
    std::vector<float> o(441);
    float* out[1] = {o.data()};
    float peak = 0.0f;
    for (int b = 0; b < 100; b++) {
        s->aprocess(nullptr, out);
        for (float v : o) peak = std::max(peak, std::fabs(v));
    }
    EXPECT_NEAR(peak, 0.9991f, 2e-3f);
    // The last sample before the change, which the first sample at the new frequency is compared
    // with.
    float last = o[440];
    s->kin(3000.0f, 0);
    s->aprocess(nullptr, out);
    // A sine of amplitude 1 moves by at most 2 pi f / rate per sample, about 0.427 at 3000 Hz. The
    // one percent on top allows for rounding; a larger step would mean that the phase had jumped.
    double maxStep = 2 * M_PI * 3000 / 44100 * 1.01;
    EXPECT_LT(std::fabs(o[0] - last), maxStep);
    s->kin(NAN, 0);
    s->aprocess(nullptr, out);
    for (float v : o) EXPECT_TRUE(std::isfinite(v));
}

TEST(Sinus, StartsAtPhaseZero) {
    auto s = make<sinus>("sinus");
    std::vector<float> o = block(s.get(), 3);
    const double w = 2 * M_PI * 440 / 44100;
    // Without any input the frequency is 440, and the first sample is sin(0) = 0, so here too the
    // read comes before the step.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(o[i], 0.9991 * std::sin(w * i), 1e-6) << i;
    s->setsamplerate(48000);
    // A new sample rate must not shift the pitch: the frequency stays at 440 within rounding.
    EXPECT_NEAR(s->frequency, 440.0, 1e-3);
}

TEST(Oscillators, HelpTexts) {
    char text[2048];
    auto s = make<sinus>("sinus");
    s->helptext(text);
    EXPECT_NE(strstr(text, "does not always produce silence when the frequency is zero"), nullptr);
    EXPECT_NE(strstr(text, "cannot be set at audio rate"), nullptr);
}

}  // namespace
