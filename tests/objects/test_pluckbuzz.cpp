/*
 * Checks a plucked string object that plays a decaying buffer filled from a table, and a buzz
 * object that sums harmonics. Settings go in through kin, then run feeds a constant frequency for
 * one block and returns the samples. Expected samples are worked out from the table, the decay
 * factor or a closed formula for the sum. Tables are registered with the global Tablemanager for
 * as long as their OwnedTable lives, and pluck refers to them through a float handle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "PluckBuzz.h"
#include "Tables.h"

namespace {

// Registers its own member by address, so it must stay where it was built. A copy would also
// delete the same array a second time.
struct OwnedTable {
    table_storage t;
    float handle;
    explicit OwnedTable(std::vector<float> values) {
        t.size = (int)values.size();
        t.data = new float[values.size()];
        for (size_t i = 0; i < values.size(); i++) t.data[i] = values[i];
        handle = Tablemanager.tableAdd(&t);
    }
    ~OwnedTable() {
        // Removal comes before delete[], so that the manager never lists a table whose samples are
        // already freed.
        Tablemanager.tableRemoveDirectly(&t);
        delete[] t.data;
    }
};

// The output starts at -7, so a sample that aprocess does not write cannot pass for silence. The
// object keeps its state, and a second call continues where the first ended.
std::vector<float> run(Baseclass& b, float frequency, unsigned n) {
    b.setbuffersize(n);
    std::vector<float> in(n, frequency), out(n, -7.0f);
    const float* i = in.data();
    float* o = out.data();
    b.aprocess(&i, &o);
    return out;
}

// Catches only C string throws and returns an empty string when kin accepts the value.
const char* thrown(Baseclass& b, float v, unsigned port) {
    try {
        b.kin(v, port);
    } catch (const char* t) {
        return t;
    }
    return "";
}

}  // namespace

// The position moves on before the first sample is read, so out[0] is ramp[1], or 0.01. The 300
// samples cover three rounds of the buffer.
TEST(Pluck, RepeatsItsTableAtTheInputFrequencyUntilTheFirstSmoothing) {
    std::vector<float> ramp(100);
    for (int i = 0; i < 100; i++) ramp[i] = (float)i / 100.0f;
    OwnedTable table(ramp);
    pluck p;
    p.kin(table.handle, 1);
    p.kin(100.0f, 0);
    // 441 Hz over a 100-sample buffer at 44100 Hz: one buffer sample per output sample.
    std::vector<float> out = run(p, 441.0f, 300);
    // (the jump from the last table value back to the first is a blend of the two)
    for (int i = 0; i < 300; i++)
        if ((i + 1) % 100 != 0) EXPECT_NEAR(out[i], ramp[(i + 1) % 100], 1e-3) << i;
}

TEST(Pluck, DecaysAtEverySmoothingPass) {
    OwnedTable table(std::vector<float>(50, 1.0f));
    pluck p;
    p.kin(table.handle, 1);
    p.kin(50.0f, 0);
    p.kin(10.0f, 3);  // smooth every 10 samples
    // 882 Hz times 50 samples over 44100 Hz is again one step per sample. The samples checked lie
    // midway between passes, with 0, 1 and 2 passes behind them, and 0.8 * 0.8 is 0.64.
    std::vector<float> out = run(p, 882.0f, 40);
    // A constant buffer loses 0.8 per pass: 0.8 times the 4-sample average of ones... times 4 * 0.2.
    EXPECT_NEAR(out[5], 1.0f, 1e-5);
    EXPECT_NEAR(out[15], 0.8f, 1e-5);
    EXPECT_NEAR(out[25], 0.64f, 1e-5);
}

TEST(Pluck, SameLengthPlucksAgainAndNewLengthRestarts) {
    OwnedTable table(std::vector<float>(10, 0.5f));
    pluck p;
    p.kin(table.handle, 1);
    p.kin(10.0f, 0);
    p.kin(10.0f, 0);  // adds the table: 1.0 everywhere
    // Frequency 0 holds the reading position, which does not matter in a constant buffer. The
    // table was added twice, 0.5 + 0.5.
    EXPECT_NEAR(run(p, 0.0f, 4)[0], 1.0f, 1e-5);
    p.kin(1.4f, 0);  // 1 sample, restarted from the table
    EXPECT_EQ(p.bufferLength, 1);
    EXPECT_NEAR(run(p, 0.0f, 4)[0], 0.5f, 1e-5);
}

TEST(Pluck, IsSilentWithoutATableOrWithAnEmptyOne) {
    pluck p;
    p.kin(64.0f, 0);
    for (float v : run(p, 440.0f, 64)) EXPECT_EQ(v, 0.0f);
    // A table of size 0 has a valid handle and is accepted without a throw, but there is nothing
    // to fill the buffer with.
    OwnedTable empty({});
    p.kin(empty.handle, 1);
    for (float v : run(p, 440.0f, 64)) EXPECT_EQ(v, 0.0f);
}

TEST(Pluck, RefusesBadInputsWithItsTexts) {
    pluck p;
    OwnedTable a({1.0f}), b({2.0f});
    EXPECT_STREQ(thrown(p, 0.4f, 0), "pluck:: 1st input: the bufflength can't be lower than one.");
    EXPECT_STREQ(thrown(p, NAN, 0), "pluck:: 1st input: the bufflength can't be lower than one.");
    EXPECT_STREQ(thrown(p, 1e9f, 0), "pluck:: 1st input: the bufflength can't be higher than 4410000.");
    EXPECT_STREQ(thrown(p, 12345.0f, 1), "pluck:: 2nd input: this signal is not a table. Please remove this input-wire.");
    EXPECT_STREQ(thrown(p, 0.0f, 3), "pluck:: 4th input:: a negative or zero smrate is not allowed.");
    EXPECT_STREQ(thrown(p, a.handle, 1), "");
    EXPECT_STREQ(thrown(p, b.handle, 1),
                 "pluck:: 2nd input: WARNING: you have connected 2 or more tables to here. The last table is used; after a disconnect, none is used.");
    // The throw for a second table is only a warning: the new table has already replaced the first
    // one.
    EXPECT_EQ(p.table.get(), &b.t);
}

// The band-limited sum in closed form: sum over k = L+1 .. U of r^(k-L-1) cos(k theta).
static double closedForm(double phase, int low, int upper, double r, double scale) {
    // The number of terms. With low = 3 and upper = 6 there are three: cos(4 theta), r cos(5
    // theta) and r^2 cos(6 theta).
    int n = upper - low;
    if (n <= 0) return 0.0;
    // The real part of z^k is cos(k theta), which turns the sum into a geometric series with ratio
    // r * z. The division needs a ratio other than 1, which holds for the rolloffs used here, all
    // below 1 in size.
    std::complex<double> z = std::polar(1.0, 2 * M_PI * phase);
    std::complex<double> first = std::pow(z, low + 1);
    std::complex<double> q = r * z;
    return (first * (1.0 - std::pow(q, n)) / (1.0 - q)).real() * scale;
}

TEST(Pluck, ForgetsATableThatWasDeletedHoweverItArrived) {
    pluck p;
    // Made with new so that the table can go away while the pluck object is still in use.
    auto* t = new OwnedTable({1.0f, 1.0f});
    p.kin(t->handle, 1);  // as by "_kon": no wire will tell it the table is gone
    p.kin(2.0f, 0);
    delete t;
    EXPECT_EQ(p.table.get(), nullptr);
    for (float v : run(p, 441.0f, 16)) EXPECT_EQ(v, 0.0f);
}

TEST(Buzz, MatchesTheClosedFormOfItsHarmonicSum) {
    struct Case { float harmonics, low, rolloff, frequency; };
    for (Case c : {Case{10, 0, 0.6f, 441}, Case{20, 3, -0.8f, 100}, Case{5, 1, 0.9f, 1000}}) {
        buzz b;
        b.kin(c.harmonics, 0);
        b.kin(c.low, 1);
        b.kin(c.rolloff, 2);
        std::vector<float> out = run(b, c.frequency, 256);
        EXPECT_EQ(out[0], 0.0f);
        int low = (int)(c.low + 0.5f);
        // For 20 harmonics from 3 this is 21, so the sum runs from harmonic 4 to 21.
        int upper = (int)std::floor(c.harmonics + c.low - 2);
        for (int i : {1, 2, 17, 100, 255}) {
            double phase = std::fmod(i * (double)c.frequency / 44100.0, 1.0);
            // The first sample is 0, and sample i belongs to phase i * frequency / 44100. The
            // scale is taken from the object, so this compares only the shape of the sum.
            EXPECT_NEAR(out[i], closedForm(phase, low, upper, c.rolloff, b.scale), 2e-4) << i;
        }
    }
}

TEST(Buzz, DefaultsSumEightHarmonicsWithItsScale) {
    buzz b;
    EXPECT_NEAR(b.scale, 0.40243f, 1e-5);
    std::vector<float> out = run(b, 0.0f, 4);  // phase stays 0: every cosine is 1
    double sum = 0, a = 1;
    // The powers of 0.6 add up to about 2.458, and times the scale that is about 0.989.
    for (int k = 0; k < 8; k++, a *= 0.6) sum += a;
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[1], sum * 0.40243, 1e-4);
}

TEST(Buzz, AutomaticHarmonicsAndBoundsKeepTheAudioThreadMoving) {
    buzz b;
    b.kin(0.0f, 0);
    run(b, 441.0f, 8);
    // 22050 / 441 + 1 is 51. By the upper limit used above, the highest harmonic is then 49, at
    // 21609 Hz and so below half the sample rate.
    EXPECT_EQ(b.harmonics, 51.0f);

    buzz still;
    still.kin(0.0f, 0);
    run(still, 0.0f, 8);  // 0 Hz: the automatic count is bounded
    EXPECT_LE(still.harmonics, (float)buzz::MAX_HARMONICS);

    buzz huge;
    huge.kin(1e9f, 0);
    // At 3e9 Hz the phase moves about 68027 cycles per sample, so taking off a single cycle would
    // not bring it back into range.
    std::vector<float> out = run(huge, 3e9f, 64);  // huge count and frequency
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(huge.phase, 0.0f);
    EXPECT_LE(huge.phase, 1.0f);

    buzz unity;
    // The default scale equals (1 - 0.6) / (1 - 0.6^10). With a rolloff of 1 that form is 0 / 0,
    // so this value needs its own treatment.
    unity.kin(1.0f, 2);
    EXPECT_TRUE(std::isfinite(unity.scale));
    EXPECT_STREQ(thrown(unity, -1.0f, 1), "buzz:: 2nd controlinput: lowharm can't be negative.");
}
