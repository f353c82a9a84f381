/*
 * Checks the filters that work from a list of coefficients, given as text (fir, iir) or as a table
 * (firt, iirt, firtFast), and filt, which computes its own from five settings. Each is run on
 * noise or an impulse and compared with a plain reference written here in double precision: a
 * difference equation, a convolution or a magnitude formula. The helpers near the top and before
 * each group build those references and the objects. Table tests also change a registered table
 * while a filter is using it, so the order of changing the data, updating the record and sending
 * the handle again matters there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "FirIir.h"
#include "objects/DelayFixture.h"
#include "objects/FilterRunner.h"
#include "objects/ObjectFixture.h"

using delaytest::RegisteredTable;
using filtertest::noise;
using filtertest::run;
using filtertest::thrownBy;

namespace {

bool text(Baseclass& b, const char* words) {
    // The words are copied because conversate takes a writable buffer; a longer text would be cut
    // at 2047 characters.
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", words);
    return b.conversate(buffer);
}

// y[n] = sum b[k] x[n - k] - sum a[k] y[n - k] (a[0] unused), in double.
std::vector<float> directForm(const std::vector<double>& b, const std::vector<double>& a, const std::vector<float>& x) {
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); n++) {
        double acc = 0.0;
        // The k <= n condition treats everything before the first sample as zero and keeps the
        // unsigned index from wrapping. Passing an empty a makes this a pure FIR filter.
        for (size_t k = 0; k < b.size() && k <= n; k++) acc += b[k] * x[n - k];
        for (size_t k = 1; k < a.size() && k <= n; k++) acc -= a[k] * y[n - k];
        y[n] = acc;
    }
    return std::vector<float>(y.begin(), y.end());
}

void expectClose(const std::vector<float>& got, const std::vector<float>& want, float tolerance) {
    // The sizes are compared first because the loop indexes both vectors by the length of the
    // first.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) ASSERT_NEAR(got[i], want[i], tolerance) << i;
}

std::vector<double> toDouble(const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); }

}  // namespace

// ------------------------------------------------------------ fir, iir

TEST(Fir, TwoHalvesAverageTheLastTwoSamples) {
    fir f;
    text(f, "0.5, 0.5");
    EXPECT_EQ(f.count(), 2u);
    const std::vector<float> x = noise(100);
    const std::vector<float> y = run(f, x, 32);
    // The first output has no earlier sample to average with: the line starts out as zeros.
    EXPECT_FLOAT_EQ(y[0], 0.5f * x[0]);
    for (size_t n = 1; n < x.size(); n++) ASSERT_FLOAT_EQ(y[n], 0.5f * (x[n] + x[n - 1])) << n;
}

TEST(Fir, ANewCountResizesAndClearsTheLine) {
    fir f;
    text(f, "1 1");
    run(f, noise(64), 64);
    // The line still holds samples of the first run here. If the change to three coefficients kept
    // them, y[0] and y[1] would show old input instead of 0.
    text(f, "0 0 1");
    EXPECT_EQ(f.count(), 3u);
    const std::vector<float> x = noise(64, 2);
    const std::vector<float> y = run(f, x, 64);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 0.0f);
    // Coefficients of 0 and 1 cause no rounding, so the two-sample delay can be checked exactly.
    for (size_t n = 2; n < x.size(); n++) ASSERT_EQ(y[n], x[n - 2]) << n;
}

TEST(Fir, ImpulseResponseIsTheCoefficientListAtAnyBlockSize) {
    const std::vector<float> c = noise(37, 5);
    std::string words;
    for (float v : c) words += std::to_string(v) + " ";
    const std::vector<float> x = noise(700, 6);
    for (unsigned block : {1u, 64u, 512u}) {
        fir f;
        text(f, words.c_str());
        std::vector<float> coefficients;
        // std::to_string writes six decimals, so the filter sees rounded coefficients. The
        // reference takes the same way through text and back; otherwise the rounding would count
        // as a filter error.
        for (float v : c) coefficients.push_back(std::stof(std::to_string(v)));
        expectClose(run(f, x, block), directForm(toDouble(coefficients), {}, x), 1e-5f);
    }
}

TEST(FirIirText, EveryTextIsACoefficientListAndAnEmptyOneIsRefused) {
    fir f;
    iir i;
    EXPECT_EQ(thrownBy([&] { text(f, ""); }), "fir: warning: must have at least one argument.");
    // Spaces and commas only separate words, so a text made of nothing else counts as empty.
    EXPECT_EQ(thrownBy([&] { text(f, " , ,"); }), "fir: warning: must have at least one argument.");
    EXPECT_EQ(thrownBy([&] { text(i, ""); }), "iir: must have at least one argument.");
    // This is no form step for fir as it is for the filter class. It is read as a single word that
    // is not a number, which leaves one coefficient of 0 and a silent output.
    EXPECT_FALSE(text(f, "_UP"));
    EXPECT_EQ(f.count(), 1u);
    EXPECT_EQ(run(f, noise(64), 64), std::vector<float>(64, 0.0f));
    // Words that are no finite number give 0.
    text(f, "abc nan 1 inf");
    // The four words become 0, 0, 1 and 0, so the input comes out two samples later.
    const std::vector<float> x = noise(64);
    const std::vector<float> y = run(f, x, 64);
    for (size_t n = 2; n < x.size(); n++) ASSERT_EQ(y[n], x[n - 2]) << n;
    // An object that never received a text has no coefficients and must still run, giving silence.
    fir none;
    none.setbuffersize(16);
    EXPECT_EQ(run(none, noise(16), 16), std::vector<float>(16, 0.0f));
}

TEST(Iir, OneAndAHalfFeedsBackHalfThePreviousOutput) {
    iir i;
    text(i, "1 0.5");
    const std::vector<float> x = noise(300);
    // The second coefficient is subtracted: y[n] = x[n] - 0.5 y[n-1], so an impulse gives 1, -0.5,
    // 0.25.
    expectClose(run(i, x, 64), directForm({1.0}, {1.0, 0.5}, x), 1e-6f);
}

// Its own form: c0 x[n] + sum c(2j) c0 x[n - j - 1] - sum c(2j - 1) y[n - j].
TEST(Iir, EvenCoefficientsTakeTheScaledInputOneSampleLaterThanTheirPlace) {
    const std::vector<double> c = {0.8, -0.3, 0.5, 0.2, -0.25, 0.1, 0.4};
    std::vector<double> b(5, 0.0), a(4, 0.0);
    b[0] = c[0];
    // With the list above, b becomes 0.8, 0, 0.4, -0.2, 0.32. The value 0.5 at place 2 is
    // multiplied by 0.8 and lands on x[n-2], and b[1] stays 0.
    for (size_t j = 1; 2 * j < c.size(); j++) b[j + 1] = c[2 * j] * c[0];
    a[0] = 1.0;
    // The odd places are the feedback values and are used unscaled, so a is 1, -0.3, 0.2, 0.1.
    for (size_t j = 1; 2 * j - 1 < c.size(); j++) a[j] = c[2 * j - 1];
    const std::vector<float> x = noise(1000, 9);
    for (unsigned block : {1u, 64u, 512u}) {
        iir i;
        text(i, "0.8 -0.3 0.5 0.2 -0.25 0.1 0.4");
        expectClose(run(i, x, block), directForm(b, a, x), 1e-5f);
    }
}

// ---------------------------------------------------------- firt, iirt

namespace {
template <class T>
std::unique_ptr<T> withTable(const RegisteredTable& t, float order) {
    auto f = std::make_unique<T>();
    // Input 0 takes the table handle and input 1 the order. The handle stays valid only while the
    // caller's RegisteredTable lives.
    f->kin(t.handle, 0);
    f->kin(order, 1);
    return f;
}
}  // namespace

TEST(Firt, TheOrderPicksTheLeadingTableValuesAsCoefficients) {
    RegisteredTable t(noise(40, 3));
    const std::vector<float> x = noise(900, 4);
    struct Case {
        float order;
        size_t used;
    };
    // An order of 11.6 rounds to 12, and one of 100 is limited to the 40 values the table has.
    for (Case c : {Case{40, 40}, Case{12, 12}, Case{11.6f, 12}, Case{100, 40}}) {
        auto f = withTable<firt>(t, c.order);
        std::vector<double> b(t.data.begin(), t.data.begin() + c.used);
        expectClose(run(*f, x, 64), directForm(b, {}, x), 1e-5f);
    }
}

TEST(Firt, OrderThreeOnATwoPointTableUsesTwoCoefficients) {
    RegisteredTable t({0.5f, 0.25f});
    auto f = withTable<firt>(t, 3);
    const std::vector<float> x = noise(128);
    expectClose(run(*f, x, 64), directForm({0.5, 0.25}, {}, x), 1e-6f);
}

TEST(TableCoefficientsInputs, OrderAndTableRefusalsAndSilence) {
    RegisteredTable a({1, 2}), b({3, 4});
    for (int kind = 0; kind < 2; kind++) {
        // The cast gives both branches the common base type that the conditional operator needs.
        // The checks live in that base, so iirt reports its errors under the name firt as well.
        std::unique_ptr<orv::TableCoefficients> f(kind ? (orv::TableCoefficients*)new iirt() : new firt());
        EXPECT_EQ(thrownBy([&] { f->kin(0, 1); }), "firt:: 2nd input: the order can't be zero or negative.");
        EXPECT_EQ(thrownBy([&] { f->kin(-1, 1); }), "firt:: 2nd input: the order can't be zero or negative.");
        EXPECT_EQ(thrownBy([&] { f->kin(12345.0f, 0); }),
                  "firt:: 1st input: this signal is not a table. Please remove this input-wire.");
        // The refused orders and the refused handle left nothing behind, so there is nothing to
        // filter with.
        EXPECT_EQ(run(*f, noise(64), 64), std::vector<float>(64, 0.0f));  // no table, no order
        f->kin(a.handle, 0);
        EXPECT_EQ(thrownBy([&] { f->kin(b.handle, 0); }),
                  "firt:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
                  "after a disconnect, none is used.");
        // The value is tested before it is rounded: 0.4 is greater than zero and passes, then
        // becomes order 0.
        f->kin(0.4f, 1);  // accepted, rounds to 0: silence
        EXPECT_EQ(run(*f, noise(64), 64), std::vector<float>(64, 0.0f));
        f->kin(2, 1);
        EXPECT_NE(run(*f, noise(64), 64), std::vector<float>(64, 0.0f));
        // The order is still 2 at this point, so the silence comes from the missing table alone.
        f->kin(0, 0);  // the wire removed
        EXPECT_EQ(run(*f, noise(64), 64), std::vector<float>(64, 0.0f));
    }
    firt f;
    char out[2048];
    f.tooltips(out, PORT_KIN, 1);
    EXPECT_STREQ(out, "order");
}

// Table layout b0, a1, b1, a2, b2, ...: H = (b0 + b1/z + ...) / (1 + a1/z + ...).
TEST(Iirt, IsTheRecursionOfItsCoefficientLayout) {
    RegisteredTable t({0.6f, -0.5f, 0.3f, 0.2f, -0.1f, 0.05f, 0.4f});
    const std::vector<float> x = noise(2000, 8);
    struct Case {
        float order;
        std::vector<double> b, a;
    };
    // Even places of the table feed b and odd places feed a after its leading 1. Order 5 takes
    // 0.6, -0.5, 0.3, 0.2, -0.1 and gives b = 0.6, 0.3, -0.1 and a = 1, -0.5, 0.2. With order 2
    // the only feedback value has no partner and is left out, which leaves a plain gain of 0.6.
    const Case cases[] = {
        {7, {0.6, 0.3, -0.1, 0.4}, {1.0, -0.5, 0.2, 0.05}},
        {5, {0.6, 0.3, -0.1}, {1.0, -0.5, 0.2}},
        {4, {0.6, 0.3}, {1.0, -0.5}},  // an even order leaves its last feedback value out
        {3, {0.6, 0.3}, {1.0, -0.5}},
        {2, {0.6}, {}},
        {1, {0.6}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        for (unsigned block : {1u, 64u}) {
            auto f = withTable<iirt>(t, c.order);
            expectClose(run(*f, x, block), directForm(c.b, c.a, x), 1e-5f);
        }
    }
    // An impulse keeps ringing: a recursive filter, not a FIR one.
    RegisteredTable pole({1.0f, -0.9f, 0.0f});
    // The recursion here is y[n] = x[n] + 0.9 y[n-1], so the impulse decays as 0.9 to the power n.
    auto f = withTable<iirt>(pole, 3);
    std::vector<float> impulse(200, 0.0f);
    impulse[0] = 1.0f;
    EXPECT_NEAR(run(*f, impulse, 64)[150], std::pow(0.9, 150), 1e-6);
}

TEST(Firt, ATableThatGrowsIsUsedAsFarAsTheLineUntilItArrivesAgain) {
    RegisteredTable t({1.0f, 0.0f});
    auto f = withTable<firt>(t, 4);
    // The line is as long as the smaller of order and table size, here 2 although the order is 4.
    EXPECT_EQ(f->lineLength(), 2);
    t.data = {0.0f, 0.0f, 0.0f, 1.0f};
    // Assigning to the vector may move its storage, so the record needs the new address as well as
    // the new size before the filter runs again.
    t.record.data = t.data.data();
    t.record.size = 4;
    const std::vector<float> x = noise(64);
    EXPECT_EQ(run(*f, x, 64), std::vector<float>(64, 0.0f));  // two coefficients, both 0
    // Sending the handle again sizes the line anew, now to 4. The coefficients 0, 0, 0, 1 then
    // delay the input by three samples.
    f->kin(t.handle, 0);
    EXPECT_EQ(f->lineLength(), 4);
    const std::vector<float> y = run(*f, x, 64);
    for (size_t n = 3; n < x.size(); n++) ASSERT_EQ(y[n], x[n - 3]) << n;
}

// ----------------------------------------------------------------- filt

namespace {

// The magnitude at f Hz from the filt coefficient formulas, in double.
double filtMagnitude(int type, double freq, double qInput, double gainDb, double steepInput, double rate, double f) {
    // A is the square root of the linear gain: 9 dB gives A = 1.679 and A squared = 2.818, which
    // is what the shelves and the peak reach.
    const double A = std::pow(10.0, gainDb / 40.0), w0 = 2 * M_PI * freq / rate;
    // The Q input is scaled by 0.125, so an input of 8 means a Q of 1.
    const double sn = std::sin(w0), cs = std::cos(w0), alpha = sn / (2 * qInput * 0.125);
    // The steepness input is scaled by 0.05, so 20 means S = 1, where the root reduces to sqrt(2 *
    // A). For other inputs the value under the root can turn negative; beta is used by the two
    // shelves only.
    const double S = steepInput * 0.05, beta = sn * std::sqrt((A * A + 1) / S - (A - 1) * (A - 1));
    double b[3], a[3];
    switch (type) {
    case 0: b[0] = (1 - cs) / 2, b[1] = 1 - cs, b[2] = (1 - cs) / 2, a[0] = 1 + alpha, a[1] = -2 * cs, a[2] = 1 - alpha; break;
    case 1: b[0] = (1 + cs) / 2, b[1] = -(1 + cs), b[2] = (1 + cs) / 2, a[0] = 1 + alpha, a[1] = -2 * cs, a[2] = 1 - alpha; break;
    case 2: b[0] = alpha, b[1] = 0, b[2] = -alpha, a[0] = 1 + alpha, a[1] = -2 * cs, a[2] = 1 - alpha; break;
    case 3: b[0] = 1, b[1] = -2 * cs, b[2] = 1, a[0] = 1 + alpha, a[1] = -2 * cs, a[2] = 1 - alpha; break;
    // Types 4 and 5 mirror each other in the signs of the cosine terms. Type 4 has magnitude 1 at
    // 0 Hz and A squared at Nyquist, type 5 the other way round.
    case 4:
        b[0] = A * ((A + 1) + (A - 1) * cs + beta), b[1] = -2 * A * ((A - 1) + (A + 1) * cs);
        b[2] = A * ((A + 1) + (A - 1) * cs - beta), a[0] = (A + 1) - (A - 1) * cs + beta;
        a[1] = 2 * ((A - 1) - (A + 1) * cs), a[2] = (A + 1) - (A - 1) * cs - beta;
        break;
    case 5:
        b[0] = A * ((A + 1) - (A - 1) * cs + beta), b[1] = 2 * A * ((A - 1) - (A + 1) * cs);
        b[2] = A * ((A + 1) - (A - 1) * cs - beta), a[0] = (A + 1) + (A - 1) * cs + beta;
        a[1] = -2 * ((A - 1) + (A + 1) * cs), a[2] = (A + 1) + (A - 1) * cs - beta;
        break;
    default: b[0] = 1 + alpha * A, b[1] = -2 * cs, b[2] = 1 - alpha * A, a[0] = 1 + alpha / A, a[1] = -2 * cs, a[2] = 1 - alpha / A;
    }
    // The transfer function is evaluated on the unit circle, where one sample of delay is a turn
    // by -2 pi f / rate.
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * f / rate), z2 = z1 * z1;
    return std::abs((b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2));
}

// The magnitude at f Hz of a measured impulse response.
double measuredMagnitude(const std::vector<float>& h, double f, double rate) {
    std::complex<double> sum;
    // A direct sum for one frequency, so f need not fall on an FFT bin. The response must have
    // died away within h, or the cut end would distort the result.
    for (size_t n = 0; n < h.size(); n++) sum += (double)h[n] * std::polar(1.0, -2 * M_PI * f * (double)n / rate);
    return std::abs(sum);
}

filtertest::Maker filtMaker(float type, float freq, float q, float gainDb, float steep) {
    return [=] {
        // The arguments come in another order than the ports: the type is the first argument but
        // goes to input 2, after frequency and Q.
        auto f = std::make_unique<filt>();
        f->kin(freq, 0);
        f->kin(q, 1);
        f->kin(type, 2);
        f->kin(gainDb, 3);
        f->kin(steep, 4);
        return std::unique_ptr<Baseclass>(std::move(f));
    };
}

}  // namespace

TEST(Filt, EachTypeHasTheMagnitudeResponseOfItsFormulas) {
    const double probes[] = {50, 500, 1500, 2500, 3000, 3500, 6000, 12000, 20000};
    for (int type = 0; type <= 6; type++) {
        SCOPED_TRACE(type);
        // With a Q of 1 at 3000 Hz the response is gone long before 8192 samples, so cutting it
        // there costs no accuracy.
        const std::vector<float> h = filtertest::impulseResponse(filtMaker((float)type, 3000, 8, 9, 20), 8192);
        for (double f : probes) {
            const double want = filtMagnitude(type, 3000, 8, 9, 20, 44100, f);
            // The absolute part covers magnitudes near zero, such as the notch at exactly 3000 Hz,
            // where a relative tolerance would shrink to nothing.
            EXPECT_NEAR(measuredMagnitude(h, f, 44100), want, 1e-3 + 1e-3 * want) << f << " Hz";
        }
    }
}

TEST(Filt, SettingsAreBoundedAndRefusedAsStated) {
    filt f;
    struct Bound {
        unsigned port;
        float value;
        // A pointer to member lets each row name the field its input ends up in.
        float filt::*field;
        float expect;
    };
    const Bound bounds[] = {
        {0, 0.5f, &filt::frequency, 1.0f},      {0, -300, &filt::frequency, 300.0f},
        {0, 30000, &filt::frequency, 22000.0f}, {1, -8, &filt::Q, 1.0f},
        {1, 0, &filt::Q, 0.001f},               {4, 0.0002f, &filt::S, 0.00001f},
        {2, 2.7f, &filt::type, 2.7f},           {3, -12, &filt::gain, -12.0f},
    };
    // All rows act on one object, one after the other. The stored values are already scaled and
    // bounded: Q -8 becomes 8 * 0.125 = 1, and steepness 0.0002 becomes 0.0002 * 0.05 = 0.00001.
    // The type is stored with its fraction.
    for (const Bound& b : bounds) {
        f.kin(b.value, b.port);
        EXPECT_FLOAT_EQ(f.*b.field, b.expect) << b.port << " " << b.value;
    }
    EXPECT_EQ(thrownBy([&] { f.kin(6.5f, 2); }), "filt:: 3rd input: type must between 0 and 6");
    EXPECT_EQ(thrownBy([&] { f.kin(-0.5f, 2); }), "filt:: 3rd input: type must between 0 and 6");
    EXPECT_EQ(thrownBy([&] { f.kin(0.0001f, 4); }), "filt:: 5th input: steepness must be between 0 and 50");
    EXPECT_EQ(thrownBy([&] { f.kin(51, 4); }), "filt:: 5th input: steepness must be between 0 and 50");
    // The four refused values must not have replaced the type and steepness accepted before them.
    EXPECT_FLOAT_EQ(f.type, 2.7f);
    EXPECT_FLOAT_EQ(f.S, 0.00001f);
    // Type 2.7 filters as type 2.
    const std::vector<float> x = noise(512);
    auto a = filtMaker(2.7f, 1000, 8, 0, 20)(), b = filtMaker(2, 1000, 8, 0, 20)();
    // The type is cut to a whole number, not rounded; rounding 2.7 would give 3, the notch.
    EXPECT_EQ(run(*a, x, 512), run(*b, x, 512));
}

TEST(Filt, StaysStableBelowTheNyquistOfTheRateAndFollowsARateChange) {
    const std::vector<float> x = noise(8192);
    // 22000 Hz at 8000 Hz would alias past Nyquist; it is kept below it.
    auto high = filtMaker(0, 22000, 8, 0, 20)();
    // The frequency was accepted at the default rate and the rate drops afterwards, to a Nyquist
    // of 4000 Hz. The limit therefore has to be applied again when the rate changes.
    high->setsamplerate(8000);
    const std::vector<float> y = run(*high, x, 256);
    for (float v : y) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f);
    // A rate change recomputes: the same as an object made at that rate.
    auto moved = filtMaker(1, 3000, 8, 0, 20)();
    run(*moved, x, 256);
    moved->setsamplerate(22050);
    // The run before has left samples in the filter state. They are cleared here, so that the
    // exact comparison with a fresh object tests the coefficients alone.
    moved->suspend();
    auto fresh = filtMaker(1, 3000, 8, 0, 20)();
    fresh->setsamplerate(22050);
    EXPECT_EQ(run(*moved, x, 256), run(*fresh, x, 256));
}

TEST(Filt, AShelfSteeperThanItsGainAllowsStaysFiniteAndDecays) {
    for (float type : {4.0f, 5.0f}) {
        // At 40 dB A is 10 and steepness 50 means S = 2.5, so the value under the root of beta is
        // 101 / 2.5 - 81 = -40.6. Taken as it stands, the root would be NaN and spoil every
        // output.
        std::vector<float> h = filtertest::impulseResponse(filtMaker(type, 2000, 8, 40, 50), 44100);
        for (float v : h) ASSERT_TRUE(std::isfinite(v));
        float tail = 0.0f;
        // The loudest of the last 1000 samples, almost a second after the impulse, shows whether
        // the response decays.
        for (size_t n = h.size() - 1000; n < h.size(); n++) tail = std::max(tail, std::fabs(h[n]));
        EXPECT_LT(tail, 1e-3f) << type;
    }
}

TEST(Filt, TooltipsNameTheFiveInputs) {
    filt f;
    char out[2048] = "";
    f.tooltips(out, PORT_KIN, 2);
    EXPECT_STREQ(out, "type (0=LPF, 1=HPF, 2=BPF, 3=notch, 4=highShelve, 5=lowShelve, 6=peakEQ)");
    f.tooltips(out, PORT_KIN, 4);
    EXPECT_STREQ(out, "shelve&peakEQ: steepness (0...50)");
}

// ------------------------------------------------------------- firtFast

namespace {
// Direct convolution of x with h, times `gain`, delayed by `lag` samples.
std::vector<float> convolved(const std::vector<float>& x, const std::vector<float>& h, double gain, size_t lag) {
    std::vector<float> y(x.size(), 0.0f);
    // Starting at lag keeps n - lag from wrapping below zero; the outputs before it stay at 0.
    for (size_t n = lag; n < x.size(); n++) {
        double acc = 0.0;
        const size_t m = n - lag;
        for (size_t k = 0; k < h.size() && k <= m; k++) acc += (double)h[k] * x[m - k];
        y[n] = (float)(gain * acc);
    }
    return y;
}
}  // namespace

TEST(FirtFast, EqualsDirectConvolutionWithItsGainAndALagOfTheTableLength) {
    struct Case {
        int L, N;
        double gain;
    };
    // N is the smallest power of two that holds twice the table length, and the gain is 2L / N. A
    // table of 600 needs 1200, so N is 2048 and the gain 0.586; 512 fits 1024 exactly and has gain
    // 1.
    const Case cases[] = {{512, 1024, 1.0}, {600, 2048, 1200.0 / 2048.0}, {37, 128, 74.0 / 128.0}, {1, 2, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.L);
        RegisteredTable t(noise(c.L, 31));
        const std::vector<float> x = noise(4 * 1024, 32);
        // The lag is L samples for both block sizes, also where L is 37 and does not divide the
        // block.
        for (unsigned block : {64u, 512u}) {
            firtFast f;
            f.kin(t.handle, 0);
            const std::vector<float> y = run(f, x, block);
            EXPECT_EQ(f.fftSize(), c.N);
            EXPECT_FLOAT_EQ(firtFast::convolutionGain(c.L, c.N), (float)c.gain);
            for (int n = 0; n < c.L; n++) ASSERT_EQ(y[n], 0.0f) << n;  // the first L samples are silent
            // The tolerance grows with the square root of L, since rounding errors add up over
            // more products: about 0.0045 for 512 values.
            expectClose(y, convolved(x, t.data, c.gain, (size_t)c.L), 2e-4f * std::sqrt((float)c.L));
        }
    }
}

TEST(FirtFast, AChangedTableRebuildsTheKernelAndARemovedOneSilences) {
    RegisteredTable t({1.0f, 0.0f, 0.0f, 0.0f});
    firtFast f;
    f.kin(t.handle, 0);
    const std::vector<float> x = noise(256);
    std::vector<float> y = run(f, x, 64);
    // With four table values N is 8 and the gain 1, so a leading 1 gives the input back four
    // samples later.
    for (size_t n = 4; n < x.size(); n++) ASSERT_NEAR(y[n], x[n - 4], 1e-6f) << n;
    t.data[1] = 1.0f;  // a change of the values: the next block takes the new kernel
    // The touch follows the write, so that the next run finds the new values and the mark of the
    // change together.
    table_touch(&t.record);
    y = run(f, x, 64);
    // These four outputs belong to the last four inputs of the run before, 252 to 255, which were
    // filtered with the old kernel.
    for (int n = 0; n < 4; n++) EXPECT_NEAR(y[n], x[252 + n], 1e-6f);  // the segment already made
    // The count starts at 5 because at n = 4 the new second coefficient would reach back to the
    // last sample of the earlier run.
    for (size_t n = 5; n < x.size(); n++) ASSERT_NEAR(y[n], x[n - 4] + x[n - 5], 1e-5f) << n;
    f.kin(0, 0);
    EXPECT_EQ(run(f, x, 64), std::vector<float>(256, 0.0f));
    EXPECT_EQ(thrownBy([&] { f.kin(12345.0f, 0); }),
              "firtFast:: 1st input: this signal is not a table. Please remove this input-wire.");
    EXPECT_FALSE(f.kin(t.handle, 3));  // other ports are ignored
}

TEST(FirtFast, ATableGrownBeyondItsBuffersIsSilentUntilItArrivesAgain) {
    RegisteredTable t({1.0f, 0.0f});
    firtFast f;
    f.kin(t.handle, 0);
    run(f, noise(64), 64);
    t.data = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    t.record.data = t.data.data();
    t.record.size = 8;
    table_touch(&t.record);
    const std::vector<float> x = noise(128);
    // The buffers were sized for two values and cannot take eight, so the filter gives silence
    // until the handle comes in again.
    EXPECT_EQ(run(f, x, 64), std::vector<float>(128, 0.0f));
    f.kin(t.handle, 0);
    const std::vector<float> y = run(f, x, 64);
    // The lag is now 8 for the table length, plus 3 for the place of the 1 in the table, hence 11.
    // The gain is 1, as 16 is exactly twice 8.
    for (size_t n = 11; n < x.size(); n++) ASSERT_NEAR(y[n], x[n - 11], 1e-6f) << n;
}

TEST(FirIir, TooltipsAndHelpTexts) {
    char out[2048];
    fir f;
    f.tooltips(out, PORT_AIN, 0);
    EXPECT_STREQ(out, "input");
    f.tooltips(out, PORT_AOUT, 0);
    EXPECT_STREQ(out, "output");
    f.helptext(out);
    // rfind with position 0 can match only at the very start, so this tests how the help text
    // begins.
    EXPECT_EQ(std::string(out).rfind("fir is a FIR (finite impulse response) filter.", 0), 0u);
    iir i;
    i.helptext(out);
    EXPECT_EQ(std::string(out).rfind("iir is an IIR (infinite impulse response) filter.", 0), 0u);
    firtFast fast;
    fast.helptext(out);
    EXPECT_NE(std::string(out).find("a delay occurs which is as big as the given table"), std::string::npos);
    fast.tooltips(out, PORT_KIN, 0);
    EXPECT_STREQ(out, "table");
}

TEST(FirIir, TheFactoryMakesEachType) {
    for (const char* name : {"fir", "iir", "firt", "iirt", "filt", "firtFast"}) {
        auto b = makeObject(name);
        ASSERT_TRUE(b) << name;
        // Tables and settings come in through control inputs, so all six types have just one audio
        // input and one audio output.
        EXPECT_EQ(b->ains, 1u) << name;
        EXPECT_EQ(b->aouts, 1u) << name;
    }
}
