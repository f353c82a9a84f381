/*
 * Checks the two filter classes, filter and filterQ, against reference numbers computed in double
 * precision and against their rules for bad or extreme settings. Most tests build an object
 * directly, set it through kin, push blocks through run and then read its fields as well as its
 * output. For filter the central matter is the difference between the requested, the target and
 * the gliding cut-off, and the switch between audio and control form. For filterQ it is the twin
 * object, which has to receive every setting because the output gain is estimated on it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Filters.h"
#include "objects/FilterRunner.h"

using filtertest::fromFactory;
using filtertest::impulseResponse;
using filtertest::run;
using filtertest::thrownBy;

namespace {

// Runs silent blocks until a glide has ended, then clears the state.
void settle(filter& f) {
    // Eight blocks at 2000 Hz each cover 16000 Hz, so a move from the default 6000 to 15000 Hz,
    // five steps, is over in time. The suspend must come last, or what the blocks left in the
    // filter state would leak into the next measurement.
    run(f, std::vector<float>(64 * 8, 0.0f), 64);
    f.suspend();
}

bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

float peakOf(const std::vector<float>& v) {
    float p = 0;
    // A NaN fails the comparison inside std::max and is passed over, so a peak check means
    // something only together with allFinite.
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

}  // namespace

// Reference values from the coefficient table and the difference equation,
// computed in double precision.
TEST(Filter, CoefficientsAndImpulseResponsesFollowTheDesignFormulas) {
    // The ir column follows from the coeffs by y[n] = a0 x[n] + a1 x[n-1] + a2 x[n-2] - b1 y[n-1]
    // - b2 y[n-2]. In the first row the second value is 0.009208 + 1.799096 * 0.004604 = 0.017491.
    struct Case {
        int type;
        float cutoff, bandwidth;
        unsigned rate;
        double coeffs[5];  // a0 a1 a2 b1 b2
        double ir[6];
    } cases[] = {
        {0, 1000, 1500, 44100, {0.00460399848, 0.00920799695, 0.00460399848, -1.79909641, 0.817512403},
         {0.00460399848, 0.0174910341, 0.0323082292, 0.0438264819, 0.0524356881, 0.0585081656}},
        {1, 1000, 1500, 44100, {0.904152203, -1.80830441, 0.904152203, -1.79909641, 0.817512403},
         {0.904152203, -0.181647424, -0.161804666, -0.142603171, -0.124279532, -0.107010998}},
        {2, 5000, 500, 44100, {0.0344079416, 0, -0.0344079416, -1.4615372, 0.931184117},
         {0.0344079416, 0.0502884864, 0.00705042312, -0.0365233842, -0.0599455265, -0.0536026214}},
        {3, 3000, 1000, 48000, {0.938488231, -1.73410014, 0.938488231, -1.73410014, 0.876976463},
         {0.938488231, -0.106667566, -0.0695160995, -0.0270029328, 0.0141381937, 0.04819798}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto make = [&c] {
            auto f = std::make_unique<filter>(c.type);
            // The rate is set before the cut-off, and only types 2 and 3 are given a bandwidth.
            // The maker settles the glide so that the coefficients belong to the final cut-off.
            f->setsamplerate(c.rate);
            f->kin(c.cutoff, 0);
            if (c.type >= 2) f->kin(c.bandwidth, 1);
            settle(*f);
            return std::unique_ptr<Baseclass>(std::move(f));
        };
        auto probe = make();
        filter& f = static_cast<filter&>(*probe);
        const float got[5] = {f.a0, f.a1, f.a2, f.b1, f.b2};
        // The absolute part of the tolerance is needed for coefficients that are 0, like a1 of the
        // band-pass, where a relative one alone would allow no error.
        for (int i = 0; i < 5; i++) EXPECT_NEAR(got[i], c.coeffs[i], 1e-6 + 1e-6 * std::fabs(c.coeffs[i])) << i;
        std::vector<float> ir = impulseResponse(make, 64);
        for (int i = 0; i < 6; i++) EXPECT_NEAR(ir[i], c.ir[i], 2e-6) << i;
    }
}

TEST(Filter, CutoffGlidesAtMost2000HzPerBlock) {
    filter f(0);
    f.kin(100, 0);
    std::vector<float> cutoffs;
    for (int i = 0; i < 4; i++) {
        run(f, std::vector<float>(64, 0.0f), 64);
        cutoffs.push_back(f.cutoff);
    }
    // From the default 6000 Hz two full steps lead to 4000 and 2000. The 1900 Hz left is less than
    // a step, so the third block lands exactly on 100 and the fourth stays there.
    EXPECT_EQ(cutoffs, (std::vector<float>{4000, 2000, 100, 100}));
    EXPECT_FALSE(f.glidePending);
}

TEST(Filter, SettingsAreClampedToTheirRanges) {
    // The cut-off is kept between 10 Hz and 10 Hz below Nyquist, so 30000 becomes 22040 at 44100.
    // The bandwidth has a floor of 5 Hz and a ceiling that shrinks towards Nyquist: at 20000 Hz
    // there are 2050 Hz left and 2010 are allowed. Types 0 and 1 keep the default 1500 because
    // they are given none.
    struct Case {
        int type;
        unsigned rate;
        float cutoff, bandwidth;
        float wantTarget, wantBandwidth;
    } cases[] = {
        {0, 44100, 5, 0, 10, 1500},
        {1, 44100, 30000, 0, 22040, 1500},
        {2, 44100, 3000, 2, 3000, 5},
        {3, 44100, 20000, 3000, 20000, 2010},
        // Near Nyquist the bandwidth limit falls below zero; it stays at 5 Hz.
        {2, 44100, 22040, 100, 22040, 5},
        {3, 44100, 22030, 10, 22030, 5},
    };
    for (const Case& c : cases) {
        filter f(c.type);
        f.setsamplerate(c.rate);
        f.kin(c.cutoff, 0);
        if (c.type >= 2) f.kin(c.bandwidth, 1);
        // No block has run, so the result is read from targetCutoff; the cut-off in use would
        // still have to glide there.
        EXPECT_EQ(f.targetCutoff, c.wantTarget) << c.cutoff;
        EXPECT_EQ(f.bandwidth, c.wantBandwidth) << c.bandwidth;
    }
}

TEST(Filter, NegativeSettingsThrowTheirTexts) {
    filter f(2);
    EXPECT_EQ(thrownBy([&] { f.kin(-1, 0); }), "Error: the cut-off frequency can't be negative.");
    // A refused cut-off leaves no trace, neither in the request nor in the target. This differs
    // from the bandwidth below, where the request is kept and only the value in use stays at 1500.
    EXPECT_EQ(f.requestedCutoff, 6000);
    EXPECT_EQ(f.targetCutoff, 6000);
    EXPECT_EQ(thrownBy([&] { f.kin(-1, 1); }), "Error: the bandwidth parameter can't be negative.");
    EXPECT_EQ(f.bandwidth, 1500);
    // The rejected bandwidth stays requested, so a new rate throws again.
    EXPECT_EQ(thrownBy([&] { f.setsamplerate(48000); }), "Error: the bandwidth parameter can't be negative.");
}

TEST(Filter, SampleRateDropReappliesTheCutoffAndStaysStable) {
    for (int type = 0; type < 4; type++) {
        SCOPED_TRACE(type);
        filter f(type);
        f.kin(15000, 0);
        if (type >= 2) f.kin(300, 1);
        settle(f);
        ASSERT_EQ(f.cutoff, 15000);
        f.setsamplerate(22050);
        // Half of 22050 is 11025, less the 10 Hz margin gives 11015.
        EXPECT_EQ(f.targetCutoff, 11015);
        // The cut-off in use has to drop at once instead of gliding down from 15000, because that
        // lies above the new Nyquist frequency.
        EXPECT_LE(f.cutoff, 11015);
        std::vector<float> y = run(f, filtertest::noise(22050), 512);
        // Finiteness is checked before the peak, which ignores NaN. The limit of 20 is loose and
        // only meant to catch a response that grows.
        EXPECT_TRUE(allFinite(y));
        EXPECT_LT(peakOf(y), 20.0f);
    }
}

TEST(Filter, BandFiltersNearNyquistStayStable) {
    for (int type : {2, 3}) {
        filter f(type);
        f.kin(22040, 0);
        settle(f);
        // Both values end at the 5 Hz floor: 1 is below it, and 100 is above what this cut-off
        // leaves room for. The narrowest band puts the poles closest to the unit circle, where
        // rounding hurts most.
        f.kin(1, 1);
        f.kin(100, 1);
        std::vector<float> y = run(f, filtertest::noise(44100), 512);
        EXPECT_TRUE(allFinite(y)) << type;
        EXPECT_LT(peakOf(y), 20.0f) << type;
    }
}

TEST(Filter, ControlFormSwitchesPortsOnceAndBack) {
    struct Case {
        int type;
        unsigned kinsAudio;
    } cases[] = {{0, 1}, {3, 2}};
    for (const Case& c : cases) {
        filter f(c.type);
        char down[] = "_DWN";
        // In audio form the step down has nothing to undo and must leave the ports as they are.
        EXPECT_FALSE(f.conversate(down));
        EXPECT_EQ(f.kins, c.kinsAudio);
        // The second step up must not add another control input, which is why the count is checked
        // only after both.
        for (int i = 0; i < 2; i++) {
            char up[] = "_UP";
            EXPECT_FALSE(f.conversate(up));
        }
        // In control form the audio input and output are gone; one more control input takes the
        // samples and one control output returns them.
        EXPECT_EQ(f.ains, 0u);
        EXPECT_EQ(f.aouts, 0u);
        EXPECT_EQ(f.kins, c.kinsAudio + 1);
        EXPECT_EQ(f.kouts, 1u);
        char other[] = "anything";
        // Any text that is not the step up leads back to audio form here, not just the step down.
        f.conversate(other);
        EXPECT_EQ(f.ains, 1u);
        EXPECT_EQ(f.aouts, 1u);
        EXPECT_EQ(f.kins, c.kinsAudio);
        EXPECT_EQ(f.kouts, 0u);
    }
}

TEST(Filter, ControlFormTakesTheCutoffAtOnceAndAddsNoOffset) {
    filter f(0);
    char up[] = "_UP";
    f.conversate(up);
    f.kin(1000, 0);
    const double ir[4] = {0.00460399848, 0.0174910341, 0.0323082292, 0.0438264819};
    // Each sample is one kin on port 1 followed by one kout. No block runs between setting 1000 Hz
    // and the first sample, so these values, the same as in the low-pass reference above, appear
    // only if the cut-off applies without a glide.
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(f.kin(i == 0 ? 1.0f : 0.0f, 1));
        float v = 0;
        EXPECT_TRUE(f.kout(v, 0));
        EXPECT_NEAR(v, ir[i], 1e-7) << i;
    }
    EXPECT_EQ(f.cutoff, 1000);
    // Silence in gives exact silence out, without an offset.
    filter g(1);
    g.conversate(up);
    // Starting from 1 makes sure that a kout which writes nothing is noticed.
    float v = 1;
    g.kin(0, 1);
    g.kout(v, 0);
    EXPECT_EQ(v, 0.0f);
}

TEST(Filter, NonFiniteValuesDoNotLatch) {
    filter f(0);
    char up[] = "_UP";
    f.conversate(up);
    float v = 0;
    f.kin(NAN, 1);
    f.kout(v, 0);
    f.kin(INFINITY, 2);
    f.kout(v, 0);
    // Outputs are computed from earlier outputs, so one NaN kept in the state would spoil every
    // later sample. A finite input after the bad ones shows that none was kept.
    f.kin(0.5f, 1);
    f.kout(v, 0);
    EXPECT_TRUE(std::isfinite(v));
    // A NaN setting changes nothing.
    f.kin(NAN, 0);
    EXPECT_EQ(f.targetCutoff, 6000);
    EXPECT_EQ(f.requestedCutoff, 6000);
}

TEST(Filter, TooltipsAndHelpNameThePorts) {
    // Kinds 0 and 1 are the audio input and output, 2 the control inputs and 3 the control output.
    // What control port 1 means depends on the type: the bandwidth for a band filter, the sample
    // input of the control form for a low-pass.
    struct Case {
        int type, kind, port;
        const char* text;
    } cases[] = {
        {0, 0, 0, "input"},           {0, 1, 0, "output"},          {0, 3, 0, "output"},
        {0, 2, 0, "cutoff frequency"}, {0, 2, 1, "sampleprecision input"}, {1, 2, 2, "sampleprecision input"},
        {2, 2, 1, "bandwidth"},        {3, 2, 2, "sampleprecision input"},
    };
    for (const Case& c : cases) {
        filter f(c.type);
        char out[2048] = "";
        f.tooltips(out, c.kind, c.port);
        EXPECT_STREQ(out, c.text);
    }
    char help[2048] = "";
    filter(2).helptext(help);
    EXPECT_NE(strstr(help, "1: set the cut-off frequency (default: 6kHz)."), nullptr);
    EXPECT_NE(strstr(help, "2: set the bandwith (default: 1.5kHz)."), nullptr);
    EXPECT_NE(strstr(help, "PAGE_UP or PAGE_DOWN"), nullptr);
    filter(0).helptext(help);
    // The low-pass has no bandwidth, so its help must leave that line out. The word is spelled as
    // in the help text, since a search for another spelling would succeed without checking
    // anything.
    EXPECT_EQ(strstr(help, "bandwith"), nullptr);
}

TEST(Filter, FactoryBuildsTheFourTypes) {
    const char* names[4] = {"lopass", "hipass", "bandpass", "bandstop"};
    for (int t = 0; t < 4; t++) {
        auto b = fromFactory(names[t]);
        filter* f = dynamic_cast<filter*>(b.get());
        ASSERT_NE(f, nullptr) << names[t];
        // The position in the name list is the type number that the rest of this test file uses.
        EXPECT_EQ(f->type, t);
        EXPECT_EQ(f->kins, t >= 2 ? 2u : 1u);
    }
}

// ---------------------------------------------------------------- filterQ

TEST(FilterQ, SettingsAreNormalised) {
    // A -1 in damping or F means that the field is not checked. The damping is 1 / (1 + q) with q
    // = Q / (4 * depth), so Q 8 gives 0.5 at the default depth 2 and 0.8 at depth 8; at Q 0 it is
    // held at 0.9999 instead of 1. Negative Q and cut-off count by their magnitude, type and depth
    // are rounded and limited to 0...3 and 1...8, and 30000 Hz is cut to Nyquist, where F is pi /
    // 4.
    struct Case {
        unsigned port;
        float value;
        int type, depth;
        float damping, F;
    } cases[] = {
        {1, 0, 0, 2, 0.9999f, -1},
        {1, 8, 0, 2, 0.5f, -1},
        {1, -8, 0, 2, 0.5f, -1},
        {2, 7, 3, 2, -1, -1},
        {2, 1.4f, 1, 2, -1, -1},
        {3, 0.2f, 0, 1, 1.0f / 3.0f, -1},  // Q 8 at depth 1: q 2
        {3, 12, 0, 8, 0.8f, -1},            // q 0.25
        {3, 2.5f, 0, 3, -1, -1},
        {0, -500, 0, 2, -1, 500 * (float)(M_PI / 2) / 44100},
        {0, 30000, 0, 2, -1, (float)(M_PI / 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        filterQ q(1);
        q.kin(c.value, c.port);
        EXPECT_EQ(q.type, c.type);
        EXPECT_EQ(q.depth, c.depth);
        // The twin must follow each setting in all its stages, or the gain would be estimated for
        // a different filter.
        for (filterQ* o : {&q, q.twin}) {
            EXPECT_EQ(o->type, c.type);
            EXPECT_EQ(o->depth, c.depth);
            for (auto& s : o->stages) {
                if (c.damping >= 0) {
                    EXPECT_FLOAT_EQ(s.damping, c.damping);
                }
                if (c.F >= 0) {
                    EXPECT_FLOAT_EQ(s.F, c.F);
                }
            }
        }
    }
}

// One stage at 1000 Hz, Q 8 (damping 1/3): reference from the stage
// equations in double precision.
TEST(FilterQ, OneStageImpulseResponsesFollowTheStateVariableEquations) {
    // The rows are tied together. The band output starts at F = 1000 * (pi / 2) / 44100 =
    // 0.035619, and the low output one sample later is F squared, 0.001269. The last row is the
    // sum of the first two: 0.001269 - 0.013142 = -0.011873.
    const double want[4][6] = {
        {0, 0.00126871062, 0.00252074823, 0.00375472231, 0.00496928177, 0.0061631162},
        {1, -0.0131416987, -0.0142377051, -0.0153026351, -0.0163355065, -0.0173353897},
        {0.0356189643, 0.0351508706, 0.0346437383, 0.0340986743, 0.0335168205, 0.0328993519},
        {1, -0.0118729881, -0.0117169569, -0.0115479128, -0.0113662248, -0.0111722735},
    };
    for (int type = 0; type < 4; type++) {
        auto make = [type] {
            auto q = std::make_unique<filterQ>(0);
            q->kin(1000, 0);
            // Depth 1 leaves a single stage, so the response is not yet a cascade and can be
            // compared with one set of equations.
            q->kin(1, 3);
            q->kin((float)type, 2);
            return std::unique_ptr<Baseclass>(std::move(q));
        };
        std::vector<float> ir = impulseResponse(make, 64);
        for (int i = 0; i < 6; i++) EXPECT_NEAR(ir[i], want[type][i], 2e-6) << type << " " << i;
    }
}

TEST(FilterQ, OutputIsTheCascadeTimesTheEstimatedGain) {
    filterQ q(1);
    filterQ bare(0);  // the same cascade without a gain estimate
    for (filterQ* o : {&q, &bare}) {
        o->kin(3000, 0);
        o->kin(60, 1);
    }
    const unsigned block = 512;
    std::vector<float> in = filtertest::noise(block);
    float last = -1;
    for (int k = 0; k < 60; k++) {
        // Both objects get the same input and keep their state from block to block, so the gain is
        // the only thing in which they may differ.
        std::vector<float> y = run(q, in, block);
        std::vector<float> ref = run(bare, in, block);
        EXPECT_GT(q.outputGain, 0.0f);
        EXPECT_LE(q.outputGain, 0.7f);
        // The gain is read after the run and still explains the whole block, so it is constant
        // within a block and already updated when applied.
        for (unsigned i = 0; i < block; i++) ASSERT_FLOAT_EQ(y[i], ref[i] * q.outputGain) << k << " " << i;
        // 43 blocks are 22016 samples and 44 are 22528, so the estimate has ended by the end of
        // block index 43. Index 44 records the gain and the later ones must repeat it exactly.
        if (k >= 44) {
            // The estimate stops after 22050 samples.
            EXPECT_GE(q.estimateCounter, filterQ::ESTIMATE_SAMPLES);
            if (last >= 0) {
                EXPECT_EQ(q.outputGain, last);
            }
            last = q.outputGain;
        }
    }
    // High resonance lifts the noise above 1, so the gain falls below 0.7.
    EXPECT_LT(q.outputGain, 0.7f);
    // A new type has another response, so the estimate starts over with its counter at 0 and its
    // peak at 1.
    q.kin(2, 2);
    EXPECT_EQ(q.estimateCounter, 0);
    EXPECT_EQ(q.twin->peak, 1.0f);
    EXPECT_EQ(q.twin->type, 2);
}

TEST(FilterQ, NoiseBufferFollowsTheBlockSize) {
    filterQ q(1);
    q.setbuffersize(4096);
    // The new size has to reach the twin, its noise buffer and the high-pass on that noise, since
    // the twin processes noise in blocks of the same length.
    EXPECT_EQ(q.twin->buffersize, 4096u);
    EXPECT_GE(q.twin->noise.size(), 4096u);
    EXPECT_EQ(q.twin->noiseHighpass->buffersize, 4096u);
    std::vector<float> y = run(q, filtertest::noise(3 * 4096), 4096);
    EXPECT_TRUE(allFinite(y));
    // 12288 samples are fewer than the 22050 at which the estimate stops, so each one is counted.
    EXPECT_EQ(q.estimateCounter, 3 * 4096);
}

TEST(FilterQ, SampleRateReappliesTheCutoffWithinNyquist) {
    filterQ q(1);
    q.kin(15000, 0);
    q.setsamplerate(22050);
    // Here the limit is Nyquist itself, 22050 / 2, without the 10 Hz margin that filter keeps. F
    // is then 11025 * (pi / 2) / 22050, which is pi / 4.
    EXPECT_EQ(q.cutoff, 11025);
    EXPECT_EQ(q.twin->cutoff, 11025);
    EXPECT_FLOAT_EQ(q.stages[0].F, (float)(M_PI / 4));
    EXPECT_EQ(q.twin->noiseHighpass->samplerate, 22050);
}

TEST(FilterQ, NonFiniteInputRecovers) {
    filterQ q(1);
    std::vector<float> in = filtertest::noise(512 * 4);
    in[100] = NAN;
    in[600] = INFINITY;
    std::vector<float> y = run(q, in, 512);
    // The bad samples sit in the first two blocks of 512; from the third block on the output must
    // be finite, which also requires a finite gain.
    EXPECT_TRUE(allFinite(std::vector<float>(y.begin() + 1024, y.end())));
    q.kin(NAN, 0);
    EXPECT_EQ(q.cutoff, 6000);
}

TEST(FilterQ, SuspendClearsOnlyTheStageState) {
    filterQ q(1);
    q.kin(3, 3);
    run(q, filtertest::noise(512), 512);
    q.suspend();
    for (auto& s : q.stages) {
        EXPECT_EQ(s.low, 0.0f);
        EXPECT_EQ(s.band, 0.0f);
        EXPECT_EQ(s.high, 0.0f);
    }
    // The depth was set to 3 above and not left at its default 2, so a suspend that reset the
    // settings would show.
    EXPECT_EQ(q.depth, 3);
    EXPECT_EQ(q.cutoff, 6000);
}

TEST(FilterQ, TooltipsNameThePorts) {
    filterQ q(1);
    const char* want[4] = {"cuttof frequency (0...22050)", "Q factor (0...127)",
                           "type (0=lowpass, 1=hipass, 2=bandpass, 3=bandstop)", "depth (1=6dB, 2=12dB, ... 8=48dB)"};
    for (int p = 0; p < 4; p++) {
        char out[2048] = "";
        q.tooltips(out, 2, p);
        EXPECT_STREQ(out, want[p]);
    }
    auto b = fromFactory("filterQ");
    filterQ* made = dynamic_cast<filterQ*>(b.get());
    ASSERT_NE(made, nullptr);
    // The factory's object has a twin and thus the gain estimate.
    EXPECT_NE(made->twin, nullptr);
    EXPECT_EQ(made->kins, 4u);
}
