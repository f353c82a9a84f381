/*
 * Tests the table generators by turning a command such as "data 5 1 2" into parameters, passing
 * them to gen_table and comparing the table or the thrown text with what is expected. Two
 * parameterized suites list commands with exact values and commands with exact error texts. Random
 * output, settings that could divide by zero, source tables and the file reader have tests of
 * their own, which check ranges, symmetry or the arguments passed on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "TableGenerators.h"

namespace {

// Runs "name p0 p1 ..." on a fresh record; the values, or the thrown text.
struct Result {
    std::vector<float> values;
    std::string error;
    // Stays -1 when the generator throws, which keeps a failure apart from a generator that
    // succeeds with an empty table.
    int size = -1;
};

// The first word picks the generator and is no parameter: in "data 5 1 2" params[0] is the size 5.
// Source tables follow the words, so "concat 3" with two sources gives three parameters.
Result generate(const std::string& command, table_storage** sources = nullptr, int nSources = 0) {
    std::istringstream in(command);
    std::string name, word;
    in >> name;
    std::vector<std::string> words;
    while (in >> word) words.push_back(word);
    // All words must be read before this point: the tokens set below point into these strings, and
    // a later push_back could move them.
    std::vector<actparam_struct> params(words.size() + nSources);
    for (size_t i = 0; i < words.size(); i++) {
        // atof gives 0 for a word that is no number, so a file name is known by its token alone,
        // while "nan" and "inf" become a real NaN and infinity that the size checks have to
        // handle.
        params[i].value = (float)atof(words[i].c_str());
        params[i].token = words[i].data();
    }
    for (int i = 0; i < nSources; i++) params[words.size() + i].sourceTable = sources[i];
    table_storage t;
    Result r;
    try {
        gen_table(&t, name.c_str(), params.data(), (int)params.size(), "/tmp");
        r.size = t.size;
        r.values.assign(t.data, t.data + t.size);
    } catch (const char* text) {
        r.error = text;
    }
    // Reached after success and after a caught error, so a generator that throws must leave data
    // null or pointing to a new[] array.
    delete[] t.data;
    return r;
}

struct ValueCase {
    const char* command;
    std::vector<float> expected;
};

class GeneratorValues : public ::testing::TestWithParam<ValueCase> {};

// The error is asserted first, so a throwing generator shows its text rather than a size mismatch.
// The sizes must agree because the loop indexes both vectors.
TEST_P(GeneratorValues, FillTheTableWithTheExpectedValues) {
    const ValueCase& c = GetParam();
    Result r = generate(c.command);
    ASSERT_EQ(r.error, "") << c.command;
    ASSERT_EQ(r.values.size(), c.expected.size()) << c.command;
    for (size_t i = 0; i < c.expected.size(); i++) EXPECT_NEAR(r.values[i], c.expected[i], 1e-5) << c.command << " at " << i;
}

// Height of the two inner points of a four-point triangle window: its middle lies at 1.5, so point
// 1 reaches 1 / 1.5 = 2/3.
const float T = 2.0f / 3.0f;
// Unit of the spline from 0 to 4 over four places: 4 * (i / 4)^3 = i^3 / 16, so i = 1, 2, 3 give
// 1, 8 and 27 times 1/16.
const float S = 0.0625f;

// With size -1 the generator derives the size: the number of values for data, the last x plus one
// for step (7 + 1) and lineseg (4 + 1). Places after the last point stay zero. The expseg curve
// from 1 at x 0 to 4 at x 2 passes 4^(1/2) = 2 at x 1 and stops before x 2, while lineseg also
// writes its end point. A phase of pi/2 makes harm_phase start at its peak. hrtf succeeds here
// with no values.
INSTANTIATE_TEST_SUITE_P(Tables, GeneratorValues, ::testing::Values(
    ValueCase{"data -1 1 2 3", {1, 2, 3}},
    ValueCase{"data 5 1 2", {1, 2, 0, 0, 0}},
    ValueCase{"data 2 1 2 3 4", {1, 2}},  // more values than places: the rest is dropped
    ValueCase{"step 8 0 1 4 2 7", {1, 1, 1, 1, 2, 2, 2, 2}},
    ValueCase{"step -1 0 1 4 2 7", {1, 1, 1, 1, 2, 2, 2, 2}},
    ValueCase{"lineseg 5 0 0 4 1", {0, 0.25f, 0.5f, 0.75f, 1}},
    ValueCase{"lineseg -1 0 0 4 1", {0, 0.25f, 0.5f, 0.75f, 1}},
    ValueCase{"lineseg 6 0 0 2 1 2 3 4 3", {0, 0.5f, 3, 3, 3, 0}},  // a zero-length segment writes nothing
    ValueCase{"expseg 4 0 1 2 4", {1, 2, 0, 0}},
    ValueCase{"polynomial 4 0 1 0 1", {1, 0.75f, 0.5f, 0.25f}},
    ValueCase{"window 4 6", {1, 1, 1, 1}},
    ValueCase{"window 5 3", {0, 0.5f, 1, 0.5f, 0}},
    ValueCase{"window 4 3", {0, T, T, 0}},
    ValueCase{"window 3 9", {0, 0, 0}},  // unknown type
    ValueCase{"window 1 1", {1}},
    ValueCase{"window 1 3", {1}},
    ValueCase{"window 1 5 4", {1}},
    ValueCase{"window 3 2", {0.5f, 1, 0.5f}},
    ValueCase{"harm 4 1", {0, 1, 0, -1}},
    ValueCase{"harm_phase 4 1 0", {0, 1, 0, -1}},
    ValueCase{"harm_phase 4 0.5 1.5707963", {0.5f, 0, -0.5f, 0}},
    ValueCase{"harm_phase 3", {0, 0, 0}},
    ValueCase{"periodic 4 1 1 0 0.5", {0.5f, 1.5f, 0.5f, -0.5f}},
    ValueCase{"periodic 2", {0, 0}},
    ValueCase{"spline 4 0 0 4 4", {0, S, 8 * S, 27 * S}},
    ValueCase{"spline 4 0 0 0 5 4 5", {5, 5, 5, 5}},  // equal x values: a jump, no division
    ValueCase{"cubicseg 8 0 0 2 1 4 0 6 -1 8 0", {0, 0.75f, 1, 0.75f, 0, -0.75f, -1, -0.75f}},
    ValueCase{"empty 3", {0, 0, 0}},
    ValueCase{"hrtf 512", {}}));

struct ErrorCase {
    const char* command;
    const char* text;
};

class GeneratorErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GeneratorErrors, ThrowTheirOwnText) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(generate(c.command).error, c.text) << c.command;
}

// The texts are compared letter by letter, spelling included. A NaN size gets the same text as
// zero, an infinite one the memory text. In the lineseg case with value 7, "argument nr 5" counts
// the size as argument 0. The same-sign rule of expseg also refuses a 0, which no exponential
// curve can start from.
INSTANTIATE_TEST_SUITE_P(Tables, GeneratorErrors, ::testing::Values(
    ErrorCase{"nosuch 4", "table: unknown table generator."},
    ErrorCase{"data 0 1", "table:: data: size cant be negative or zero."},
    ErrorCase{"data nan 1", "table:: data: size cant be negative or zero."},
    ErrorCase{"data inf 1", "table:: data: not enough memory free for this size."},
    ErrorCase{"data 1e30 1", "table:: data: not enough memory free for this size."},
    ErrorCase{"random 0 1 0 1", "table:: random: invalid size."},
    ErrorCase{"random 10 1 0", "table:: random: need min and max for uniform random."},
    ErrorCase{"random 10 2 0", "table:: random: need min and max for linear random."},
    ErrorCase{"random 10 3", "table:: random: need mean for exponential random."},
    ErrorCase{"random 10 4 0", "table:: random: need mean and var for Gaussian random."},
    ErrorCase{"random 10 5", "table:: random: need mean for Poisson random."},
    ErrorCase{"random 10 9 1 2", "table:: random: unknown random generator."},
    ErrorCase{"random 1e12 1 0 1", "table:: random: not enough memory free for this size."},
    ErrorCase{"step 0 0 1 4", "table:: step: negative or zero size."},
    ErrorCase{"step 8 1 1 4", "table:: step: the first value 'x1' must be zero."},
    ErrorCase{"step 8 0", "table:: step: not enough y-values."},
    ErrorCase{"step 8 0 1 4 2", "table:: step: not enough x-values."},
    ErrorCase{"step 8 0 1 9", "table:: step: index out-of-bounds."},
    ErrorCase{"step 8 0 1 4 2 3", "table:: step: 'step' x-values must be non-decreasing."},
    ErrorCase{"lineseg -3 0 0 4 1", "table:: lineseg: invalid size."},
    ErrorCase{"lineseg 5 2 0 4 1", "table:: lineseg: the first value 'x1' must be zero."},
    ErrorCase{"lineseg 5 0 0", "table:: lineseg: need at least two x-y pairs."},
    ErrorCase{"lineseg 5 0 0 4", "table:: lineseg: Not enough y-values."},
    ErrorCase{"lineseg 5 0 0 2 1 7 1", "table:: lineseg: argument nr 5 (value 7) out-of-bounds (size 5)."},
    ErrorCase{"lineseg 5 0 0 3 1 2 0", "table:: lineseg: 'lineseg' x-values must be non-decreasing."},
    ErrorCase{"expseg 0 0 1 2 4", "table:: expseg: size can't be negative or zero."},
    ErrorCase{"expseg 4 0 1", "table:: expseg: need at least two x-y pairs."},
    ErrorCase{"expseg 4 0 1 2 4 3", "table:: expseg: not enough y-values."},
    ErrorCase{"expseg 4 0 1 5 4", "table:: expseg: index out-of-bounds."},
    ErrorCase{"expseg 4 0 1 2 4 1 2", "table:: expseg: 'expseg' x-values must be non-decreasing."},
    ErrorCase{"expseg 4 0 1 2 -1", "table:: expseg: 'expseg' y-values must all be the same sign."},
    ErrorCase{"expseg 4 0 0 2 1", "table:: expseg: 'expseg' y-values must all be the same sign."},
    ErrorCase{"cubicseg 8 1 0 2 1 4 0 6 -1 8 0", "table:: cubicseg: infl1 must be 0."},
    ErrorCase{"cubicseg 8 0 0 2 1 4 0", "table:: cubicseg: at least two x-values needed."},
    ErrorCase{"cubicseg 8 0 0 2 1 4 0 6 -1", "table:: cubicseg: last value must be an y-value."},
    ErrorCase{"cubicseg 8 0 0 4 1 4 0 6 -1 8 0", "table:: cubicseg: infl-values must be strictly between x-values."},
    ErrorCase{"cubicseg 12 0 0 6 1 8 0 5 -1 12 0", "table:: cubicseg: x-values must be non-decreading."},
    // An extremum at the segment's start, and a segment whose start lies past its end.
    ErrorCase{"cubicseg 8 0 0 0 1 4 0 6 -1 8 0", "table:: cubicseg: infl-values must be strictly between x-values."},
    ErrorCase{"cubicseg 8 0 0 2 1 4 0 3 -1 8 0", "table:: cubicseg: infl-values must be strictly between x-values."},
    ErrorCase{"spline 4 1 0 4 4", "table:: spline: x1 must be 0."},
    ErrorCase{"spline 4 0 0", "table:: spline: at least two x-values needed."},
    ErrorCase{"spline 4 0 0 4", "table:: spline: last value must be an y-value."},
    ErrorCase{"spline 4 0 0 3 1 2 1", "table:: spline: x-values must be non-decreasing."},
    ErrorCase{"polynomial 0 0 1 1", "table:: polynomial: size must be given."},
    ErrorCase{"polynomial 4 0 1", "table:: polynomial: at least three parameters needed."},
    ErrorCase{"polynomial 4 1 1 0", "table:: polynomial: cannot use xmin = xmax."},
    ErrorCase{"window 0 1", "table:: window: invalid size."},
    ErrorCase{"window 4", "table:: window: must provide window type."},
    ErrorCase{"window 4 5", "table:: window: must provide parameter for Kaiser window."},
    ErrorCase{"harm 0 1", "table:: harm: invalid size."},
    ErrorCase{"harm_phase -1 1 0", "table:: harm_phase: invalid size."},
    ErrorCase{"harm_phase 4 1", "table: harm_phase: not enough phase values."},
    ErrorCase{"periodic 0 1 1 0 0", "table:: periodic: invalid size."},
    ErrorCase{"periodic 4 1 1 0", "table:: periodic: not enough values (4 per partial)."},
    ErrorCase{"buzz 8 3 1", "table:: buzz: not enough parameters."},
    ErrorCase{"buzz 0 0 1 1", "table:: buzz: either nharm or size must be given."},
    ErrorCase{"buzz 64 1e9 1 0.5", "table:: buzz: not enough memory free for this size."},
    ErrorCase{"concat 0", "table:: concat: no tables are given as argument."},
    ErrorCase{"empty 0", "table:: empty: invalid size."},
    ErrorCase{"empty 1e20", "table:: empty: not enough memory free for this size."},
    ErrorCase{"sample 100", "table:: sample: can't make sample table without at least the size and the filename."},
    ErrorCase{"sample 100 a.wav 0 2", "table:: sample: can only readout channel 0 or 1."},
    ErrorCase{"sample 100 a.wav 0 -1", "table:: sample: can only readout channel 0 or 1."},
    ErrorCase{"sample 100 a.wav -1", "table:: sample: skip can't be negative."},
    ErrorCase{"sample -5 a.wav", "table:: sample: size can't be negative."},
    ErrorCase{"sample 100 a.wav",
              "table:: sample not found or invalid - a.wav"}));

// Type 5 takes a mean. The draws for mean 3 vary, so only the set of allowed values is checked;
// mean 0 has a fixed result, ones in all ten places.
TEST(RandomGenerator, PoissonFillsExactlyTheTableWithZerosAndOnes) {
    Result r = generate("random 10 5 3");
    ASSERT_EQ(r.size, 10);
    for (float v : r.values) EXPECT_TRUE(v == 0.0f || v == 1.0f);
    Result ones = generate("random 10 5 0");
    EXPECT_EQ(ones.values, std::vector<float>(10, 1.0f));
}

// The second parameter picks the distribution: 1 uniform and 2 linear between two limits, 3
// exponential with a mean, 4 Gaussian with mean and variance. Twenty rounds give 20000 draws of
// each, to catch rare values outside the range. The Gaussian has no limits, so it need only be
// finite.
TEST(RandomGenerator, EveryDistributionGivesFiniteValuesInItsRange) {
    for (int round = 0; round < 20; round++) {
        for (float v : generate("random 1000 1 -1 1").values) EXPECT_TRUE(v >= -1 && v <= 1);
        for (float v : generate("random 1000 2 0 1").values) EXPECT_TRUE(v >= 0 && v <= 1);
        for (float v : generate("random 1000 3 1").values) EXPECT_TRUE(std::isfinite(v) && v >= 0);
        for (float v : generate("random 1000 4 0 1").values) EXPECT_TRUE(std::isfinite(v));
    }
}

// The parameters are size, number of harmonics, lowest harmonic and the ratio r between
// neighbours. Size 0 has it derived: three harmonics give 2 * (3 + 1) = 8 places.
TEST(BuzzGenerator, TakesItsSizeFromTheHarmonicsAndStaysFiniteForMinusOne) {
    Result r = generate("buzz 0 3 1 1");
    EXPECT_EQ(r.size, 8);
    // r = 1: cos(2 pi k i / 8) summed for k = 1..3; at i = 0 that is 3.
    EXPECT_NEAR(r.values[0], 3.0f, 1e-5);
    // With r = -1 and four harmonics r^4 is 1, so the scale (1 - r) / (1 - r^4) would be 2 / 0;
    // the table must still hold finite values.
    for (float v : generate("buzz 8 4 1 -1").values) EXPECT_TRUE(std::isfinite(v));
    // nharm from the size: floor(8 * 0.5 - 1) = 3 harmonics, scaled by (1 - r) / (1 - r^3).
    Result half = generate("buzz 8 0 1 0.5");
    // At i = 0 each cosine is 1, so the sum is 1.75, and the scale 0.5 / 0.875 brings it to 1.
    EXPECT_NEAR(half.values[0], (0.5 / (1 - 0.125)) * (1 + 0.5 + 0.25), 1e-5);
}

TEST(WindowGenerator, KaiserIsSymmetricWithItsPeakInTheMiddleAndHugeBetaEnds) {
    Result k = generate("window 9 5 6");
    ASSERT_EQ(k.size, 9);
    EXPECT_NEAR(k.values[4], 1.0f, 1e-6);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(k.values[i], k.values[8 - i], 1e-6);
    EXPECT_LT(k.values[0], k.values[2]);
    // The Bessel function behind a Kaiser window far exceeds the float range at beta 1e6; the call
    // must still return, with no inf or nan in the table.
    for (float v : generate("window 16 5 1e6").values) EXPECT_TRUE(std::isfinite(v));
}

// Size 0 takes the sum of the source sizes, 2 + 2 = 4. Size 3 cuts the second source after one
// value, and size 6 leaves two zeros at the end.
TEST(ConcatGenerator, JoinsItsSourcesInOrderAndCutsToTheSize) {
    table_storage a, b;
    float av[] = {1, 2}, bv[] = {3, 4};
    a.data = av;
    a.size = 2;
    b.data = bv;
    b.size = 2;
    table_storage* both[] = {&a, &b};
    EXPECT_EQ(generate("concat 0", both, 2).values, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(generate("concat 3", both, 2).values, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(generate("concat 6", both, 2).values, (std::vector<float>{1, 2, 3, 4, 0, 0}));
    // The data lies on the stack, so the pointers are cleared before a and b go out of scope and
    // nothing can try to free it.
    a.data = b.data = nullptr;
}

// The parameters are built by hand because generate() splits at spaces and the quoted file name
// contains one.
TEST(SampleGenerator, ReadsThroughTheInstalledReaderWithTheQuotedName) {
    static std::string seen;
    static int seenSkip, seenEnd, seenChannel;
    // The lambda captures nothing and reports through the static variables. It allocates with
    // new[] to match the delete[] at the end of the test.
    sampleFileReader = [](table_storage* t, const char* file, int skip, int end, int channel, const char*) {
        seen = file;
        seenSkip = skip;
        seenEnd = end;
        seenChannel = channel;
        t->data = new float[1]{0.5f};
        t->size = 1;
        t->samplerate = 22050;
    };
    actparam_struct params[4];
    char size[] = "100", name[] = "\"a b.wav\"", skip[] = "20", channel[] = "1";
    char* words[] = {size, name, skip, channel};
    for (int i = 0; i < 4; i++) {
        params[i].value = (float)atof(words[i]);
        params[i].token = words[i];
    }
    table_storage t;
    gen_table(&t, "sample", params, 4, "/tmp");
    // The reader is global, so it is taken out again before another test could load through this
    // fake one.
    sampleFileReader = nullptr;
    EXPECT_EQ(seen, "a b.wav");
    EXPECT_EQ(seenSkip, 20);
    // The requested size arrives as the end argument unchanged: 100, not 100 plus the skip of 20.
    EXPECT_EQ(seenEnd, 100);
    EXPECT_EQ(seenChannel, 1);
    EXPECT_EQ(t.samplerate, 22050);
    EXPECT_STREQ(sample_folder(), "/tmp");
    delete[] t.data;
}

// Names are compared place by place, so moving a generator or inserting one in between fails from
// that index on. The lookup wants the exact name: a capital, a trailing space and a null pointer
// are refused.
TEST(TableGenerators, AreTheSeventeenInTheirOrder) {
    const char* names[] = {"sample", "data", "random", "step", "lineseg", "expseg", "cubicseg", "spline", "polynomial",
                           "window", "harm", "harm_phase", "periodic", "buzz", "concat", "empty", "hrtf"};
    for (int i = 0; i < 17; i++) {
        EXPECT_STREQ(core_tablegens[i].name, names[i]);
        EXPECT_TRUE(is_core_tablegen(names[i]));
    }
    EXPECT_FALSE(is_core_tablegen("Data"));
    EXPECT_FALSE(is_core_tablegen("data "));
    EXPECT_FALSE(is_core_tablegen(nullptr));
}

}  // namespace
