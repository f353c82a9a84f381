/*
 * Runs the math objects built by makeObject through their three forms and compares the results
 * with tables of expected values. A new object is in its control form; one "_UP" word turns it
 * into the audio form and a second into the table form, so the number of words sent must match the
 * helper used afterwards. controlOf, audioOf and tableOf each drive one form and return what it
 * wrote. Some functions refuse a control value by throwing a text, while their audio and table
 * forms write 0 for the same input. Further tests cover argument folding, the random sequence,
 * messages, classes and help texts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MathFunctions.h"
#include "objects/ObjectFixture.h"

namespace {

// NaN is unequal to itself, so results are tested with isnan and never compared with this
// constant.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();
const double PI = 3.14159265358979323846;

// A control value the object refuses (its audio and table forms give 0).
const float REFUSED = -12345.0f;

// Outside the refused rows control and other hold the same value. Decibels count from 90 at
// amplitude 1: ampdb of 0.5 is 90 - 6.0206 = 83.9794, and dbamp of 70 is 10^(-20 / 20) = 0.1.
struct Case1 { const char* type; float x; float control; float other; };

// Expected values from the definitions, not from the code. `other` is the
// audio and table result, which differs where the control form refuses.
const Case1 oneOperand[] = {
    {"abs", -2.5f, 2.5f, 2.5f},            {"abs", 3.0f, 3.0f, 3.0f},              {"abs", 0.0f, 0.0f, 0.0f},
    {"acos", 1.0f, 0.0f, 0.0f},            {"acos", -1.0f, (float)PI, (float)PI},  {"acos", 0.5f, (float)(PI / 3), (float)(PI / 3)},
    {"acos", 1.5f, REFUSED, 0.0f},         {"acos", -1.5f, REFUSED, 0.0f},         {"acos", NaN, REFUSED, 0.0f},
    {"asin", 1.0f, (float)(PI / 2), (float)(PI / 2)}, {"asin", -0.5f, (float)(-PI / 6), (float)(-PI / 6)},
    {"asin", 1.01f, REFUSED, 0.0f},        {"asin", -2.0f, REFUSED, 0.0f},
    {"atan", 1.0f, (float)(PI / 4), (float)(PI / 4)}, {"atan", -1e30f, (float)(-PI / 2), (float)(-PI / 2)},
    {"atan", 0.0f, 0.0f, 0.0f},
    {"ampdb", 1.0f, 90.0f, 90.0f},         {"ampdb", 0.5f, 83.9794f, 83.9794f},    {"ampdb", 0.001f, 30.0f, 30.0f},
    {"ampdb", -1.0f, 0.0f, 0.0f},          {"ampdb", 0.0f, 0.0f, 0.0f},
    {"ceil", -2.75f, -2.0f, -2.0f},        {"ceil", 2.1f, 3.0f, 3.0f},             {"ceil", 4.0f, 4.0f, 4.0f},
    {"cos", 0.0f, 1.0f, 1.0f},             {"cos", (float)PI, -1.0f, -1.0f},       {"cos", (float)(-PI / 3), 0.5f, 0.5f},
    {"sin", (float)(PI / 2), 1.0f, 1.0f},  {"sin", (float)(-PI / 6), -0.5f, -0.5f}, {"sin", 0.0f, 0.0f, 0.0f},
    {"tan", (float)(PI / 4), 1.0f, 1.0f},  {"tan", 0.0f, 0.0f, 0.0f},              {"tan", (float)(-PI / 4), -1.0f, -1.0f},
    {"dbamp", 90.0f, 1.0f, 1.0f},          {"dbamp", 70.0f, 0.1f, 0.1f},           {"dbamp", 30.0f, 0.001f, 0.001f},
    {"dbamp", 0.0f, REFUSED, 0.0f},        {"dbamp", -5.0f, REFUSED, 0.0f},
    {"exp", 0.0f, 1.0f, 1.0f},             {"exp", 1.0f, 2.7182818f, 2.7182818f},  {"exp", -1.0f, 0.36787944f, 0.36787944f},
    {"floor", -2.75f, -3.0f, -3.0f},       {"floor", 2.9f, 2.0f, 2.0f},            {"floor", -3.0f, -3.0f, -3.0f},
    {"frac", -2.75f, -0.75f, -0.75f},      {"frac", 2.25f, 0.25f, 0.25f},          {"frac", 3e9f, 0.0f, 0.0f},
    {"frac", INF, 0.0f, 0.0f},
    {"int", -2.75f, -2.0f, -2.0f},         {"int", 2.9f, 2.0f, 2.0f},              {"int", 3e9f, 2147483647.0f, 2147483647.0f},
    {"int", NaN, 0.0f, 0.0f},
    {"log", 2.7182817f, 1.0f, 1.0f},       {"log", 1.0f, 0.0f, 0.0f},              {"log", 0.0f, REFUSED, 0.0f},
    {"log", -1.0f, REFUSED, 0.0f},
    {"log10", 1000.0f, 3.0f, 3.0f},        {"log10", 0.01f, -2.0f, -2.0f},         {"log10", 0.0f, REFUSED, 0.0f},
    {"sgn", -3.0f, -1.0f, -1.0f},          {"sgn", 0.0f, 0.0f, 0.0f},              {"sgn", -0.0f, 0.0f, 0.0f},
    {"sgn", 0.001f, 1.0f, 1.0f},
    {"sqrt", 4.0f, 2.0f, 2.0f},            {"sqrt", 2.0f, 1.4142135f, 1.4142135f}, {"sqrt", 0.0f, 0.0f, 0.0f},
    {"sqrt", -1.0f, REFUSED, 0.0f},
    {"E", 0.0f, 2.7182817f, 2.7182817f},   {"E", -7.0f, 2.7182817f, 2.7182817f},
    {"PI", 0.0f, 3.1415927f, 3.1415927f},  {"PI", 99.0f, 3.1415927f, 3.1415927f},
};

// a goes to the first operand input and b to the second. The order matters for atan2, where a is
// the y coordinate: (1, -1) gives 3 pi / 4 = 2.3561945.
struct Case2 { const char* type; float a, b, expected; };
const Case2 twoOperands[] = {
    {"atan2", 1.0f, -1.0f, 2.3561945f},  {"atan2", -1.0f, -1.0f, -2.3561945f}, {"atan2", 1.0f, 0.0f, (float)(PI / 2)},
    {"atan2", 0.0f, 1.0f, 0.0f},         {"max", 3.0f, 3.0f, 3.0f},            {"max", -1.0f, 2.0f, 2.0f},
    {"max", 5.0f, -7.0f, 5.0f},          {"min", -1.0f, 2.0f, -1.0f},          {"min", 3.0f, 3.0f, 3.0f},
    {"min", 5.0f, -7.0f, -7.0f},         {"pow", 2.0f, 10.0f, 1024.0f},        {"pow", 9.0f, 0.5f, 3.0f},
    {"pow", 2.0f, -1.0f, 0.5f},          {"pow", 0.0f, 0.0f, 1.0f},
};

std::unique_ptr<Baseclass> make(const char* type) {
    auto b = makeObject(type);
    // An unknown type is reported by name but the null pointer is still returned, so callers rely
    // on the factory knowing each type they ask for.
    EXPECT_NE(b, nullptr) << type;
    return b;
}

void expectNear(float got, float expected, const std::string& what) {
    // The tolerance is 1e-5 up to magnitude 1 and grows in proportion above it: 1024 may be off by
    // about 0.01. A NaN expectation needs its own branch because no difference from NaN passes a
    // comparison.
    if (std::isnan(expected)) EXPECT_TRUE(std::isnan(got)) << what;
    else EXPECT_NEAR(got, expected, 1e-5f * std::max(1.0f, std::fabs(expected))) << what << " got " << got;
}

std::string label(const char* type, float x) { return std::string(type) + "(" + std::to_string(x) + ")"; }

// The result of each form for one input.
float controlOf(Baseclass* b, float x) {
    // True from kin announces that a result is ready to be sent, and kout then fetches it.
    EXPECT_TRUE(b->kin(x, 0));
    // No expected value is -99, so an output that is never written fails the comparison. The audio
    // and table helpers prefill their results in the same way.
    float out = -99.0f;
    EXPECT_TRUE(b->kout(out, 0));
    return out;
}

std::vector<float> audioOf(Baseclass* b, const std::vector<float>& xs) {
    // The block size is set to the number of values, so a single aprocess call computes them all.
    // The object must already be in its audio form.
    b->setbuffersize((unsigned)xs.size());
    std::vector<float> o(xs.size(), -99.0f);
    const float* in[1] = {xs.data()};
    float* out[1] = {o.data()};
    b->aprocess(in, out);
    return o;
}

std::vector<float> tableOf(Baseclass* b, const std::vector<float>& xs) {
    TestTable in(xs), out(std::vector<float>(xs.size(), -99.0f));
    // Tables travel as handles through the ordinary float inputs: port 0 takes the input table and
    // port 1 the output table. Both must be connected before the 1 on port 2 starts the
    // calculation, and none of these calls announces a control result.
    EXPECT_FALSE(b->kin(in.handle, 0));
    EXPECT_FALSE(b->kin(out.handle, 1));
    EXPECT_FALSE(b->kin(1.0f, 2));
    // The returned vector is a copy, made before the two tables go out of scope.
    return std::vector<float>(out.t->data, out.t->data + xs.size());
}

TEST(MathFunctions, OneOperandControlFormSendsOnEveryInputOrRefuses) {
    for (const Case1& c : oneOperand) {
        auto b = make(c.type);
        if (c.control == REFUSED) {
            std::string text = thrown([&] { b->kin(c.x, 0); });
            // Any text counts as a refusal here; the exact wording is checked in a later test.
            EXPECT_NE(text, "") << label(c.type, c.x);
        } else {
            expectNear(controlOf(b.get(), c.x), c.control, label(c.type, c.x));
        }
    }
}

TEST(MathFunctions, OneOperandAudioAndTableFormsComputeEachElement) {
    for (const Case1& c : oneOperand) {
        auto audio = make(c.type);
        sendWord(audio.get(), "_UP");
        // An assert, because audioOf hands over exactly one input pointer and going on with
        // another port count would read past it.
        ASSERT_EQ(audio->ains, 1u);
        // Several equal elements show that the whole block is computed, not just its first sample.
        for (float y : audioOf(audio.get(), {c.x, c.x, c.x})) expectNear(y, c.other, "audio " + label(c.type, c.x));

        auto table = make(c.type);
        sendWord(table.get(), "_UP");
        sendWord(table.get(), "_UP");
        ASSERT_EQ(table->kins, 3u);
        for (float y : tableOf(table.get(), {c.x, c.x})) expectNear(y, c.other, "table " + label(c.type, c.x));
    }
}

TEST(MathFunctions, TwoOperandsInEveryForm) {
    for (const Case2& c : twoOperands) {
        std::string what = std::string(c.type) + "(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
        auto k = make(c.type);
        EXPECT_FALSE(k->kin(c.a, 0));
        EXPECT_FALSE(k->kin(c.b, 1));
        // Ports 0 and 1 only store the operands and return false. Port 2 triggers the result
        // whatever its value, here 0.
        EXPECT_TRUE(k->kin(0.0f, 2));
        float out = -99.0f;
        EXPECT_TRUE(k->kout(out, 0));
        expectNear(out, c.expected, "control " + what);

        auto a = make(c.type);
        sendWord(a.get(), "_UP");
        // Set before aprocess because the arrays below hold two samples each.
        a->setbuffersize(2);
        float x[2] = {c.a, c.a}, y[2] = {c.b, c.b}, o[2] = {-99, -99};
        const float* in[2] = {x, y};
        float* outs[1] = {o};
        a->aprocess(in, outs);
        expectNear(o[1], c.expected, "audio " + what);

        auto t = make(c.type);
        sendWord(t.get(), "_UP");
        sendWord(t.get(), "_UP");
        TestTable l({c.a}), r({c.b}), res({-99.0f});
        t->kin(l.handle, 0);
        t->kin(r.handle, 1);
        // With two input tables the output table moves to port 3, while port 2 stays the trigger.
        // That is why 3 is connected before 2 receives its 1.
        t->kin(res.handle, 3);
        t->kin(1.0f, 2);
        expectNear(res.t->data[0], c.expected, "table " + what);
    }
}

TEST(MathFunctions, RefusedControlValueKeepsThePreviousOperand) {
    struct Row { const char* type; float good, bad, goodResult; const char* text; };
    const Row rows[] = {
        {"acos", 0.0f, 1.5f, (float)(PI / 2), "acos:: 1st controlinput: the input is higher than 1 or lower than -1."},
        {"asin", 0.0f, -1.5f, 0.0f, "asin:: 1st controlinput: the input is higher than 1 or lower than -1."},
        {"log", 1.0f, 0.0f, 0.0f, "log:: 1st controlinput: the input is lower than or equal to zero."},
        {"log10", 10.0f, -1.0f, 1.0f, "log10:: 1st controlinput: the input is lower than or equal to zero."},
        {"sqrt", 9.0f, -1.0f, 3.0f, "sqrt:: 1st controlinput: the input can't be negative."},
        {"dbamp", 90.0f, 0.0f, 1.0f, "dbamp: the amplitude can't be negative or zero."},
        {"sqrt", 9.0f, NaN, 3.0f, "sqrt:: 1st controlinput: the input can't be negative."},
    };
    for (const Row& r : rows) {
        auto b = make(r.type);
        // The accepted value comes first so that there is a known result to fall back on: sqrt
        // keeps 3 from the operand 9 after -1 has been refused.
        expectNear(controlOf(b.get(), r.good), r.goodResult, r.type);
        EXPECT_EQ(thrown([&] { b->kin(r.bad, 0); }), r.text);
        float out = -99.0f;
        // The refusal must leave the stored operand alone, so fetching the output again gives the
        // earlier result.
        EXPECT_TRUE(b->kout(out, 0));
        expectNear(out, r.goodResult, std::string(r.type) + " after a refusal");
    }
}

TEST(MathFunctions, CheckedFunctionsNameThemselvesInTheirTableTexts) {
    TestTable a({0.5f}), b({0.25f});
    for (const char* type : {"acos", "asin", "log", "log10", "sqrt", "dbamp"}) {
        auto f = make(type);
        sendWord(f.get(), "_UP");
        sendWord(f.get(), "_UP");
        for (unsigned port : {0u, 1u}) {
            std::string ordinal = port == 0 ? "1st" : "2nd";
            // 777 stands for a number that is not the handle of a table.
            EXPECT_EQ(thrown([&] { f->kin(777.0f, port); }),
                      std::string(type) + ":: " + ordinal +
                          " controlinput: this signal is not a table. Please remove this input-wire.");
            // The order of these three calls matters: the first table is accepted, the same one
            // again is no second connection, and only a different one brings the warning.
            EXPECT_EQ(thrown([&] { f->kin(a.handle, port); }), "");
            EXPECT_EQ(thrown([&] { f->kin(a.handle, port); }), "") << "the same table again is silent";
            EXPECT_EQ(thrown([&] { f->kin(b.handle, port); }),
                      std::string(type) + ":: " + ordinal +
                          " input: WARNING: you have connected 2 or more tables to here. The last table is used; "
                          "after a disconnect, none is used.");
        }
        // Missing table: the evaluate input does nothing and says nothing.
        EXPECT_FALSE(f->kin(0.0f, 1));
        // The 0 sent to port 1 has taken the output table away, so there is nowhere to write. The
        // checked functions stay silent about that, in contrast to abs below, which reports
        // missing tables.
        EXPECT_EQ(thrown([&] { f->kin(1.0f, 2); }), "") << type;
        // Evaluating would have replaced this element: sqrt, for instance, would have written 0.5
        // over the 0.25.
        EXPECT_FLOAT_EQ(b.t->data[0], 0.25f);
    }
    auto plain = make("abs");
    sendWord(plain.get(), "_UP");
    sendWord(plain.get(), "_UP");
    EXPECT_EQ(thrown([&] { plain->kin(777.0f, 0); }),
              "Error:: 1st input: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(thrown([&] { plain->kin(1.0f, 2); }),
              "error: an input and an output table are needed to do the calculation.");
}

TEST(MathFunctions, AcosTableFormWritesZeroForAnElementOutOfRange) {
    auto f = make("acos");
    sendWord(f.get(), "_UP");
    sendWord(f.get(), "_UP");
    // The bad element stands in the middle, so the last result also shows that the calculation
    // carries on after it.
    std::vector<float> out = tableOf(f.get(), {1.0f, 1.5f, -1.0f});
    expectNear(out[0], 0.0f, "acos 1");
    expectNear(out[1], 0.0f, "acos 1.5");
    expectNear(out[2], (float)PI, "acos -1");
}

// The folding of the definition, with a double accumulator.
double foldedByLoop(double x, double limit) {
    // atan(1) * 336 is 84 pi, about 263.894, or 42 periods of 2 pi. It is rounded to float because
    // that error repeats with each subtraction; the exact value would give other results for large
    // x.
    const double period = (float)(std::atan(1.0) * 336);
    while (x > limit) x -= period;
    while (x < -limit) x += period;
    // Both limits in use, 262 and 263, are smaller than the period, so a value above the limit
    // ends between limit - 263.894 and the limit. It suits moderate x only: subtracting from 1e30
    // changes nothing and the loop would not end.
    return x;
}

TEST(MathFunctions, PeriodicFunctionsFoldTheirArgumentByFortyTwoPeriods) {
    auto cos = make("cos");
    expectNear(controlOf(cos.get(), 300.0f), (float)std::cos(36.10623), "cos(300)");
    // 300 - 263.89377 = 36.10623. The operand is read from the object because the cosine alone
    // cannot show whether folding took place.
    expectNear(static_cast<Kmath1operant*>(cos.get())->value, 36.10623f, "the folded operand is kept");

    // 262.5 is folded in the control form (above 262) but not at audio rate (below 263).
    controlOf(cos.get(), 262.5f);
    expectNear(static_cast<Kmath1operant*>(cos.get())->value, (float)foldedByLoop(262.5, 262.0), "control 262.5");
    auto audioCos = make("cos");
    sendWord(audioCos.get(), "_UP");
    // 262.5 lies between the two limits. The control form turns it into about -1.394, whereas the
    // audio form must pass it on as it is, which the strict comparison with the plain cosine
    // confirms.
    EXPECT_EQ(audioOf(audioCos.get(), {262.5f})[0], std::cos(262.5f));

    for (const char* type : {"cos", "sin", "tan"}) {
        auto k = make(type);
        auto a = make(type);
        sendWord(a.get(), "_UP");
        // 527 needs two steps, since one subtraction leaves 263.106, still above both limits. The
        // negative values use the other loop of the reference.
        for (float x : {10000.5f, -10000.5f, 527.0f, -300.0f, 123456.75f}) {
            controlOf(k.get(), x);
            EXPECT_FLOAT_EQ(static_cast<Kmath1operant*>(k.get())->value, (float)foldedByLoop(x, 262.0))
                << type << " " << x;
            float folded = (float)foldedByLoop(x, 263.0);
            double expected = std::string(type) == "cos" ? std::cos(folded)
                              : std::string(type) == "sin" ? std::sin(folded) : std::tan(folded);
            // The audio form is judged by its output, computed here from the operand folded at 263
            // instead of 262.
            expectNear(audioOf(a.get(), {x})[0], (float)expected, std::string("audio ") + type);
        }
    }
}

TEST(MathFunctions, PeriodicFunctionsReturnAtOnceForHugeAndInfiniteInputs) {
    auto start = std::chrono::steady_clock::now();
    for (const char* type : {"cos", "sin", "tan"}) {
        auto k = make(type);
        auto a = make(type);
        sendWord(a.get(), "_UP");
        for (float x : {1e30f, -3.4e38f, 1e9f}) {
            float v = controlOf(k.get(), x);
            EXPECT_TRUE(std::isfinite(v)) << type << " " << x;
            float folded = static_cast<Kmath1operant*>(k.get())->value;
            // The upper limit itself may remain, the lower one may not.
            EXPECT_TRUE(folded <= 262.0f && folded > -262.0f) << type << " " << x << " folds to " << folded;
            EXPECT_TRUE(std::isfinite(audioOf(a.get(), {x})[0])) << type << " " << x;
        }
        // Infinity has no remainder to fold to, so NaN is the expected answer rather than a finite
        // number or an endless loop.
        EXPECT_TRUE(std::isnan(controlOf(k.get(), INF))) << type;
        for (float v : audioOf(a.get(), {-INF, NaN})) EXPECT_TRUE(std::isnan(v)) << type;
    }
    // The bound covers the three functions together. Folding by repeated subtraction would need
    // about 3.8 million steps for 1e9 and would never finish for 1e30.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(MathFunctions, RandFollowsItsOwnSequenceInEveryForm) {
    // The generator's definition: value = seed * 2^-32, then the seed steps.
    auto expectedFrom = [](unsigned seed, int n) {
        std::vector<float> v;
        for (int i = 0; i < n; i++) {
            // The value is taken before the seed steps, so the first result comes from the
            // starting seed itself: 12345 / 2^32 is about 2.87e-6.
            v.push_back((float)((double)seed / 4294967296.0));
            // The product is formed in 64 bits and the cast keeps the low 32, which is the step
            // modulo 2^32.
            seed = (unsigned)((unsigned long long)seed * 196314165ull + 907633515ull);
        }
        return v;
    };
    auto r = make("rand");
    Krand* k = static_cast<Krand*>(r.get());
    // Set once for the whole test. The three forms take results 0-1, 2-3 and 4-5 of one sequence,
    // so changing the form must not reseed it, no form may draw an extra number, and the input
    // values have no influence.
    k->seed = 12345u;
    std::vector<float> want = expectedFrom(12345u, 6);
    EXPECT_FLOAT_EQ(controlOf(r.get(), 0.0f), want[0]);
    EXPECT_FLOAT_EQ(controlOf(r.get(), 5.0f), want[1]);
    sendWord(r.get(), "_UP");
    std::vector<float> audio = audioOf(r.get(), {9.0f, 9.0f});
    EXPECT_FLOAT_EQ(audio[0], want[2]);
    EXPECT_FLOAT_EQ(audio[1], want[3]);
    sendWord(r.get(), "_UP");
    std::vector<float> table = tableOf(r.get(), {0.0f, 0.0f});
    EXPECT_FLOAT_EQ(table[0], want[4]);
    EXPECT_FLOAT_EQ(table[1], want[5]);
}

TEST(MathFunctions, RandStaysBelowOne) {
    auto r = make("rand");
    Krand* k = static_cast<Krand*>(r.get());
    // Floats just below 1 are 256 seed steps apart. 0xFFFFFF80 lies exactly halfway and would
    // round up to 1, as would 0xFFFFFFFF, while 0xFFFFFF7F is the largest seed that rounds down by
    // itself.
    for (unsigned seed : {0xFFFFFFFFu, 0xFFFFFF80u, 0xFFFFFF7Fu, 0u}) {
        k->seed = seed;
        float v = controlOf(r.get(), 0.0f);
        EXPECT_GE(v, 0.0f) << seed;
        EXPECT_LT(v, 1.0f) << seed;
    }
    // The audio block starts from the same critical seed, so its first sample tests the upper
    // bound.
    k->seed = 0xFFFFFFFFu;
    sendWord(r.get(), "_UP");
    std::vector<float> xs(4096, 0.0f);
    for (float v : audioOf(r.get(), xs)) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
    }
}

TEST(MathFunctions, ConstantsNeedAnInputTableButWriteOnlyTheOutput) {
    auto pi = make("PI");
    sendWord(pi.get(), "_UP");
    sendWord(pi.get(), "_UP");
    TestTable in({5.0f, 6.0f}), out({0.0f, 0.0f, 0.0f});
    // The output alone is not enough, although the input's contents do not affect the result: its
    // size takes part in deciding how many elements are written.
    pi->kin(out.handle, 1);
    EXPECT_EQ(thrown([&] { pi->kin(1.0f, 2); }),
              "error: an input and an output table are needed to do the calculation.");
    pi->kin(in.handle, 0);
    pi->kin(1.0f, 2);
    EXPECT_FLOAT_EQ(out.t->data[0], 3.1415927f);
    // Two elements are written because the input holds two. The third one of the output keeps its
    // 0.
    EXPECT_FLOAT_EQ(out.t->data[1], 3.1415927f);
    EXPECT_FLOAT_EQ(out.t->data[2], 0.0f) << "the smallest table size";
    EXPECT_FLOAT_EQ(in.t->data[0], 5.0f);
}

TEST(MathFunctions, FactoryBuildsEachClass) {
    // The object is a temporary that dies at the end of the statement, so the cast pointer may be
    // compared with null but not kept.
    EXPECT_NE(dynamic_cast<Int*>(make("int").get()), nullptr);
    EXPECT_NE(dynamic_cast<Kminimum*>(make("min").get()), nullptr);
    EXPECT_NE(dynamic_cast<Kpower*>(make("pow").get()), nullptr);
    EXPECT_NE(dynamic_cast<KE*>(make("E").get()), nullptr);
    const char* two[] = {"atan2", "max", "min", "pow"};
    for (const char* type : two) {
        auto b = make(type);
        EXPECT_NE(dynamic_cast<Kmath2operant*>(b.get()), nullptr) << type;
        // Two operands and the trigger input make three. The one-operand objects below have a
        // single input, which sends the result by itself.
        EXPECT_EQ(b->kins, 3u) << type;
    }
    // rand, E and PI belong here as well: they take an input only as the signal to send.
    const char* one[] = {"abs", "acos", "asin", "atan", "ampdb", "ceil", "cos", "dbamp", "exp", "floor", "frac",
                         "int", "log", "log10", "rand", "sgn", "sqrt", "sin", "tan", "E", "PI"};
    for (const char* type : one) {
        auto b = make(type);
        EXPECT_NE(dynamic_cast<Kmath1operant*>(b.get()), nullptr) << type;
        EXPECT_EQ(b->kins, 1u) << type;
        EXPECT_EQ(b->kouts, 1u) << type;
    }
}

TEST(MathFunctions, HelpTextsStateTheFunctionAndTheFormParagraphs) {
    // part must occur somewhere in the help text, whereas common has to be its very end.
    struct Row { const char* type; const char* part; const char* common; };
    const Row rows[] = {
        {"dbamp", "the maximum amplitude of 1 corresponds to a decibel level of 90dB", orv::HELP_ONE_OPERAND},
        {"ampdb", "the maximum amplitude of 1 corresponds to a decibel level of 90dB", orv::HELP_ONE_OPERAND},
        {"frac", "'modf'", orv::HELP_ONE_OPERAND},
        {"rand", "a random number between zero and one", orv::HELP_ONE_OPERAND},
        {"atan2", "-pi to pi", orv::HELP_TWO_OPERANDS},
        {"max", "maximum input value", orv::HELP_TWO_OPERANDS},
        {"sqrt", "At audio rate a negative input gives zero.", orv::HELP_ONE_OPERAND},
    };
    for (const Row& r : rows) {
        char text[2048] = {0};
        make(r.type)->helptext(text);
        std::string help = text;
        EXPECT_NE(help.find(r.part), std::string::npos) << r.type << ": " << help;
        // Takes as many characters from the end as the common paragraph has. A help text shorter
        // than that would make the unsigned difference wrap, and substr would throw instead of
        // comparing.
        EXPECT_EQ(help.substr(help.size() - strlen(r.common)), r.common) << r.type;
    }
}

}  // namespace
