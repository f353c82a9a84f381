/*
 * Checks the random-value objects by swapping their random source for fixed draws, so the outcome
 * of a distribution formula can be worked out by hand, and by taking averages over long runs with
 * the objects' own source. Control-rate objects take settings through kin and hand a value over
 * through kout. Audio-rate objects need a block size before aprocess fills a block. The source is
 * assigned by address, so a scripted source has to outlive the calls that draw from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Noise.h"

namespace {

// Replays fixed draws, in order, and then repeats the last one.
class Scripted : public orv::UniformSource {
public:
    explicit Scripted(std::vector<double> d) : draws(std::move(d)) {}
    // Once next reaches the size it stays there and the last entry is returned: {0.9, 0.25} gives
    // 0.9, 0.25, 0.25 and so on. The list needs at least one entry, because size() - 1 would wrap
    // around on an empty one.
    double draw() override { return draws[next < draws.size() ? next++ : draws.size() - 1]; }
    std::vector<double> draws;
    size_t next = 0;
};

// Expects kout to report a value. The odd start value makes a kout that returns true without
// writing stand out in the comparison.
float koutOnce(Baseclass& b) {
    float v = -12345.0f;
    EXPECT_TRUE(b.kout(v, 0));
    return v;
}

// The inputs are taken by value, so the pointers collected here stay valid during aprocess. Each
// input needs at least n samples, and output samples left unwritten would still read -1.
std::vector<float> runBlock(Baseclass& b, std::vector<std::vector<float>> inputs, unsigned n) {
    b.setbuffersize(n);
    std::vector<const float*> in;
    for (auto& v : inputs) in.push_back(v.data());
    std::vector<float> out(n, -1.0f);
    float* o = out.data();
    b.aprocess(in.data(), &o);
    return out;
}

}  // namespace

TEST(Noise, ControlFormsTurnScriptedDrawsIntoTheirDistributions) {
    struct Case {
        const char* name;
        std::unique_ptr<orv::NoiseBase> object;
        std::vector<std::pair<float, unsigned>> inputs;  // kin values before the output
        std::vector<double> draws;
        double expected;
    };
    std::vector<Case> cases;
    // A draw from 0..1 is stretched to -1..1 and scaled: 0.75 becomes 0.5, times 0.5 is 0.25.
    cases.push_back({"krand", std::make_unique<krand>(), {{0.5f, 0}}, {0.75}, (2 * 0.75 - 1) * 0.5});
    cases.push_back({"irand", std::make_unique<irand>(), {{2.0f, 0}}, {0.0}, -2.0});
    // Ports 0 and 1 are the bounds and port 2 is the trigger. The smaller draw is 0.25, so the
    // result is 2 + 0.25 * (6 - 2) = 3.
    cases.push_back({"klinrand takes the smaller draw", std::make_unique<klinrand>(), {{2, 0}, {6, 1}, {0, 2}},
                     {0.9, 0.25}, 2 + 0.25 * 4});
    cases.push_back({"klinrand with equal bounds", std::make_unique<klinrand>(), {{2, 0}, {2, 1}, {0, 2}}, {0.3, 0.7},
                     2.0});
    cases.push_back({"kexprand", std::make_unique<kexprand>(), {{3.0f, 0}}, {0.5}, -std::log(0.5) * 3.0});
    // Takes two draws. The first sets the radius, the second the angle, and cos(0) is 1. Variance
    // 4 means a deviation of 2, so the result is about 1 + 2 * 1.177 = 3.355.
    cases.push_back({"kgaussrand", std::make_unique<kgaussrand>(), {{1.0f, 0}, {4.0f, 1}, {0, 2}}, {0.5, 0.0},
                     1.0 + 2.0 * std::sqrt(-2.0 * std::log(0.5))});
    for (Case& c : cases) {
        Scripted s(c.draws);
        c.object->source = &s;
        for (auto [v, p] : c.inputs) c.object->kin(v, p);
        EXPECT_NEAR(koutOnce(*c.object), c.expected, 1e-5) << c.name;
    }
}

TEST(Noise, TriggerInputsDecideWhenAValueIsSent) {
    klinrand lin;
    EXPECT_FALSE(lin.kin(1.0f, 0));
    EXPECT_FALSE(lin.kin(3.0f, 1));
    // A true return from kin means that a value is ready to be fetched. The settings on ports 0
    // and 1 stay quiet, while krand's amplitude input is its own trigger.
    EXPECT_TRUE(lin.kin(0.0f, 2));
    kgaussrand g;
    EXPECT_FALSE(g.kin(0.0f, 0));
    EXPECT_FALSE(g.kin(2.0f, 1));
    EXPECT_TRUE(g.kin(0.0f, 2));
    krand k;
    EXPECT_TRUE(k.kin(0.5f, 0));
}

TEST(Noise, ARefusedValueKeepsThePreviousSetting) {
    kexprand e;
    Scripted s({0.5});
    e.source = &s;
    e.kin(2.0f, 0);
    try {
        e.kin(0.0f, 0);
        // Reached when kin did not throw; it ends the test, since the checks after it rely on the
        // refusal.
        FAIL();
    } catch (const char* t) {
        EXPECT_STREQ(t, "kexprand:: the mean must be greater than zero.");
    }
    EXPECT_NEAR(koutOnce(e), -std::log(0.5) * 2.0, 1e-6);

    kgaussrand g;
    Scripted gs({std::exp(-0.5), 0.0});  // sqrt(-2 ln r1) = 1, cos = 1
    g.source = &gs;
    g.kin(0.0f, 0);
    try {
        g.kin(-1.0f, 1);
        FAIL();
    } catch (const char* t) {
        EXPECT_STREQ(t, "kgaussrand:: 2nd input:: the variance must be positive.");
    }
    EXPECT_NEAR(koutOnce(g), 1.0, 1e-5);  // variance 1 kept
    // Variance 9 gives a deviation of 3. The script is rewound because both draws would otherwise
    // be its last entry, 0.0, instead of the pair starting with exp(-0.5).
    g.kin(9.0f, 1);
    gs.next = 0;
    EXPECT_NEAR(koutOnce(g), 3.0, 1e-5);
}

TEST(Noise, ErrorTextsNameTheirObject) {
    struct Case {
        std::unique_ptr<Baseclass> object;
        float value;
        unsigned port;
        const char* text;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<iexprand>(), -1.0f, 0, "iexprand:: the mean must be greater than zero."});
    cases.push_back({std::make_unique<kexprand>(), 0.0f, 0, "kexprand:: the mean must be greater than zero."});
    cases.push_back({std::make_unique<kpoissonrand>(), -0.5f, 0, "kpoissonrand: the mean time must be a positive number."});
    cases.push_back({std::make_unique<igaussrand>(), 0.0f, 1, "igaussrand:: 2nd input:: the variance must be positive."});
    for (Case& c : cases) {
        try {
            c.object->kin(c.value, c.port);
            // Records the missing exception and carries on, so the remaining objects are still
            // tried.
            ADD_FAILURE() << c.text;
        } catch (const char* t) {
            EXPECT_STREQ(t, c.text);
        }
    }
}

// The exponential and gaussian formulas take the logarithm of a draw, and log(0) is minus
// infinity. The gaussian object is used with its initial settings here.
TEST(Noise, AZeroDrawNeverGivesAnInfiniteValue) {
    Scripted zeros({0.0});
    kexprand e;
    e.source = &zeros;
    e.kin(1.0f, 0);
    EXPECT_TRUE(std::isfinite(koutOnce(e)));
    kgaussrand g;
    g.source = &zeros;
    EXPECT_TRUE(std::isfinite(koutOnce(g)));
    aexprand a;
    a.source = &zeros;
    for (float v : runBlock(a, {std::vector<float>(8, 1.0f)}, 8)) EXPECT_TRUE(std::isfinite(v));
}

TEST(Noise, AudioFormsFollowTheirInputsPerSample) {
    // The one draw repeats for every sample, giving a factor of 2 * 0.75 - 1 = 0.5 throughout.
    Scripted s({0.75});
    arand a;
    a.source = &s;
    std::vector<float> amp{0.0f, 1.0f, -2.0f, 4.0f};
    std::vector<float> out = runBlock(a, {amp}, 4);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(out[i], 0.5f * amp[i]);

    aexprand e;
    e.source = &s;
    // At audio rate a mean of zero or below gives 0 instead of an exception. The third sample is
    // -ln(0.75) * 2, about 0.575.
    out = runBlock(e, {{-1.0f, 0.0f, 2.0f, 1.0f}}, 4);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_NEAR(out[2], -std::log(0.75) * 2, 1e-6);

    agaussrand g;
    g.source = &s;
    // A variance of zero or below silences the sample altogether: the result is 0, not the mean of
    // 5.
    out = runBlock(g, {{5.0f, 5.0f}, {0.0f, -1.0f}}, 2);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);

    alinrand l;
    l.source = &s;
    out = runBlock(l, {{1.0f, 2.0f}, {3.0f, 2.0f}}, 2);
    EXPECT_FLOAT_EQ(out[0], 1.0f + 0.75f * 2.0f);
    EXPECT_FLOAT_EQ(out[1], 2.0f);
}

TEST(Noise, KPoissonCountsBlocksBetweenEvents) {
    kpoissonrand p;
    Scripted s({std::exp(-1.0)});  // -ln r = 1
    p.source = &s;
    p.setbuffersize(512);
    // Mean 0 at construction: the first tick sends 1.0.
    EXPECT_EQ(koutOnce(p), 1.0f);
    EXPECT_TRUE(p.kin(512.0f / 44100.0f * 3.5f, 0));  // floor(3.5 + 1) blocks from the next event on
    EXPECT_EQ(koutOnce(p), 1.0f);  // countdown drawn with the old mean
    std::vector<float> seq;
    for (int i = 0; i < 6; i++) seq.push_back(koutOnce(p));
    // The new interval is 4 blocks, counted from the event just sent: three silent ticks, then the
    // event.
    EXPECT_EQ(seq, (std::vector<float>{0, 0, 0, 1, 0, 0}));
}

TEST(Noise, KPoissonAveragesOneEventPerMeanTime) {
    kpoissonrand p;
    p.setbuffersize(512);
    p.kin(1.0f, 0);
    // Integer division gives 86 blocks a second, so the 34400 ticks cover about 399.4 seconds.
    const int ticks = 44100 / 512 * 400;  // 400 seconds of blocks
    int events = 0;
    for (int i = 0; i < ticks; i++) events += koutOnce(p) == 1.0f;
    // About 400 events have a spread of about 20, so the tolerance of 60 events is three times
    // that.
    EXPECT_NEAR(events / 400.0, 1.0, 0.15);
}

TEST(Noise, APoissonWithMeanZeroFiresEverySampleAndSwitchesForms) {
    apoissonrand p;
    std::vector<float> out = runBlock(p, {std::vector<float>(16, 0.0f)}, 16);
    for (float v : out) EXPECT_EQ(v, 1.0f);
    out = runBlock(p, {std::vector<float>(4, -3.0f)}, 4);
    for (float v : out) EXPECT_EQ(v, 1.0f);

    EXPECT_EQ(p.ains, 1u);
    char down[] = "_DWN";
    p.conversate(down);
    EXPECT_EQ(p.ains, 0u);
    EXPECT_EQ(p.kins, 1u);
    EXPECT_EQ(p.kouts, 1u);
    // In the control form a negative mean makes kin return false without throwing, while zero is
    // accepted and fires on the next tick.
    EXPECT_FALSE(p.kin(-1.0f, 0));
    EXPECT_TRUE(p.kin(0.0f, 0));
    EXPECT_EQ(koutOnce(p), 1.0f);
    char up[] = "_UP";
    p.conversate(up);
    EXPECT_EQ(p.ains, 1u);
    EXPECT_EQ(p.kins, 0u);
}

TEST(Noise, SeededDistributionsHaveTheirMeanAndVariance) {
    const int n = 100000;
    // Uses the mean of the squares minus the square of the mean as the variance.
    auto stats = [&](Baseclass& b) {
        double sum = 0, sq = 0;
        for (int i = 0; i < n; i++) {
            double v = koutOnce(b);
            sum += v;
            sq += v * v;
        }
        double mean = sum / n;
        return std::make_pair(mean, sq / n - mean * mean);
    };
    krand u;
    u.kin(1.0f, 0);
    auto [um, uv] = stats(u);
    EXPECT_NEAR(um, 0.0, 0.01);
    // A uniform value on -1..1 has variance 1/3.
    EXPECT_NEAR(uv, 1.0 / 3.0, 0.01 / 3.0);

    kexprand e;
    e.kin(2.0f, 0);
    auto [em, ev] = stats(e);
    EXPECT_NEAR(em, 2.0, 0.02 * 2);  // exponential: mean m, variance m^2
    EXPECT_NEAR(ev, 4.0, 0.04 * 4);

    kgaussrand g;
    g.kin(3.0f, 0);
    g.kin(2.0f, 1);
    auto [gm, gv] = stats(g);
    EXPECT_NEAR(gm, 3.0, 0.03);
    EXPECT_NEAR(gv, 2.0, 0.02 * 2);

    klinrand l;
    l.kin(0.0f, 0);
    l.kin(1.0f, 1);
    auto [lm, lv] = stats(l);
    EXPECT_NEAR(lm, 1.0 / 3.0, 0.01 / 3.0);  // min of two uniforms: mean 1/3, variance 1/18
    EXPECT_NEAR(lv, 1.0 / 18.0, 0.02 / 18.0);
}

TEST(Noise, TooltipsAndHelpNameThePorts) {
    klinrand l;
    char out[2048] = "";
    l.tooltips(out, PORT_KIN, 0);
    EXPECT_STREQ(out, "minumum");
    l.tooltips(out, PORT_KIN, 2);
    EXPECT_STREQ(out, "get output");
    l.tooltips(out, PORT_KOUT, 0);
    EXPECT_STREQ(out, "output");
    arand a;
    a.tooltips(out, PORT_AIN, 0);
    EXPECT_STREQ(out, "amplitude");
    // Empties the buffer so that no earlier tooltip can be part of the searched text.
    out[0] = 0;
    irand i;
    i.helptext(out);
    EXPECT_NE(strstr(out, "returns a random number from a linear distribution (white noise)"), nullptr);
    EXPECT_NE(strstr(out, "initialisation"), nullptr);
}
