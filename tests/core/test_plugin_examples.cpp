// The objects of the three example plug-ins, built here from their headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "../plugin-examples/Amplitude/AmplitudeFactor.h"
#include "../plugin-examples/Orvplugin/StateVariableFilter.h"
#include "../plugin-examples/hissgen/NoiseGenerator.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Runs one block through an object with at most one audio input and output. The block size is set
// to the input's length first, because aprocess takes its sample count from the object and not
// from its arguments.
std::vector<float> process(Baseclass& b, std::vector<float> input) {
    b.setbuffersize((unsigned)input.size());
    std::vector<float> out(input.size());
    const float* in[1] = {input.data()};
    float* o[1] = {out.data()};
    b.aprocess(in, o);
    return out;
}

// The zeros only set the block length, which is also the number of samples returned.
std::vector<float> noise(NoiseGenerator& g, unsigned n) { return process(g, std::vector<float>(n)); }

// Returns the refusal text, or an empty string when the value was accepted. An exception of
// another type passes through and fails the test.
std::string thrown(Baseclass& b, float value, unsigned port) {
    try {
        b.kin(value, port);
    } catch (const char* text) {
        return text;
    }
    return "";
}

std::string tooltip(Baseclass& b, int kind, int port) {
    // Zeroed beforehand, so a port for which the object writes nothing reads as an empty string.
    char out[2048] = {0};
    b.tooltips(out, kind, port);
    return out;
}

std::string help(Baseclass& b) {
    char out[2048] = {0};
    b.helptext(out);
    return out;
}

// Amplitude

TEST(AmplitudeFactor, AcceptsFactorsFromMinusOneToOneAndKeepsTheOldOneOtherwise) {
    // Both ends of the range are accepted. NaN needs attention because it compares false with both
    // limits, so a plain check for too high or too low would let it in.
    const std::pair<float, bool> cases[] = {{1.0f, true},     {-1.0f, true},  {0.5f, true},  {0.0f, true},
                                            {1.0001f, false}, {-1.01f, false}, {kNaN, false}, {kInf, false}};
    for (auto [value, accepted] : cases) {
        AmplitudeFactor a;
        // None of the accepted values is 0.25, so a factor left unchanged can be told from a new
        // one.
        a.factor = 0.25f;
        std::string text = thrown(a, value, 0);
        if (accepted) {
            EXPECT_EQ(text, "") << value;
            EXPECT_EQ(a.factor, value);
        } else {
            EXPECT_EQ(text, "Amplitude:: 1st input: error: your amplitude is bigger than one (or lower than -1).") << value;
            EXPECT_EQ(a.factor, 0.25f) << value;
        }
    }
}

// The first block shows that a new object starts with factor 1. All the samples and factors are
// sums of powers of two, so the products are exact and can be compared for equality.
TEST(AmplitudeFactor, NewFactorAppliesFromTheNextBlockWithoutSmoothing) {
    AmplitudeFactor a;
    EXPECT_EQ(process(a, {0.5f, -0.25f}), (std::vector<float>{0.5f, -0.25f}));
    a.kin(0.5f, 0);
    EXPECT_EQ(process(a, {0.5f, -0.25f, 1.0f}), (std::vector<float>{0.25f, -0.125f, 0.5f}));
    a.kin(-1.0f, 0);
    EXPECT_EQ(process(a, {0.5f, -0.25f}), (std::vector<float>{-0.5f, 0.25f}));
}

TEST(AmplitudeFactor, NamesItsPortsAndItself) {
    AmplitudeFactor a;
    EXPECT_EQ(tooltip(a, PORT_AIN, 0), "audio input");
    EXPECT_EQ(tooltip(a, PORT_AOUT, 0), "audio output");
    EXPECT_EQ(tooltip(a, PORT_KIN, 0), "amplitude");
    EXPECT_EQ(tooltip(a, PORT_KIN, 1), "");
    EXPECT_EQ(tooltip(a, PORT_KOUT, 0), "");
    EXPECT_EQ(help(a), "Amplitude changes the amplitude of audio.\n\nThe first control input is for setting the amplitude factor.");
}

// Orvplugin

auto settings(const StateVariableFilter& f) {
    // Gathers the inputs and the values derived from them, so one comparison shows whether a
    // refused call changed something halfway.
    return std::make_tuple(f.cutoff, f.sampleRate, f.resonance, f.freqCoef, f.damp, f.mode);
}

TEST(StateVariableFilter, CutoffIsHalfTheMagnitudeOfInputZero) {
    for (float value : {1000.0f, -1000.0f}) {
        StateVariableFilter f;
        f.kin(value, 0);
        EXPECT_EQ(f.cutoff, 500.0f);
        // The sine's divisor is twice the sample rate: 2 * 44100 = 88200. A cutoff of 500 gives 2
        // * sin(pi * 500 / 88200), about 0.0356.
        EXPECT_NEAR(f.freqCoef, 2.0 * std::sin(M_PI * 500.0 / 88200.0), 1e-6);
        EXPECT_NEAR(f.freqCoef, 0.0356, 1e-4);
    }
}

// Already at 44100 the cutoff is 22050 and the plain formula gives 2 * sin(pi / 4), about 1.41,
// far above the bound of 0.25. The sine run afterwards checks that the output stays small as well.
TEST(StateVariableFilter, FrequencyCoefficientStaysAtItsBoundHoweverHighTheCutoff) {
    // 340000 puts the cutoff beyond twice the sample rate, where the plain
    // sine would turn negative and the filter run away.
    for (float value : {44100.0f, 100000.0f, 176400.0f, 340000.0f, 1e9f, 3e38f}) {
        StateVariableFilter f;
        f.kin(value, 0);
        EXPECT_EQ(f.freqCoef, 0.25f) << value;
        EXPECT_GT(f.damp, 0.0f) << value;
        std::vector<float> x(4096);
        for (size_t i = 0; i < x.size(); i++) x[i] = (float)std::sin(i * 0.3);
        for (float y : process(f, x)) ASSERT_LT(std::fabs(y), 10.0f) << value;
    }
}

TEST(StateVariableFilter, ResonanceAndModeBounds) {
    StateVariableFilter f;
    EXPECT_EQ(thrown(f, 127.0f, 1), "");
    // Resonance is stored as a fraction of 127.5, so the highest accepted input, 127, gives about
    // 0.996 and stays below 1.
    EXPECT_FLOAT_EQ(f.resonance, 127.0f / 127.5f);
    // The mode drops its fraction, so 4.9 selects mode 4, while 5.0 is refused in the table below.
    EXPECT_EQ(thrown(f, 4.9f, 2), "");
    EXPECT_EQ(f.mode, 4);
    EXPECT_EQ(thrown(f, 0.0f, 2), "");
    EXPECT_EQ(f.mode, 0);
}

// An input port, a value it must refuse, and the text it throws.
struct Refusal {
    unsigned port;
    float value;
    const char* text;
};

// Each row gets a fresh filter, set to a cutoff of 1500, a resonance of 60 / 127.5 and mode 2. A
// refusal that wrote its value before checking it would show up as a difference from these.
TEST(StateVariableFilter, RefusedValuesKeepEverySetting) {
    const Refusal refusals[] = {
        {1, 127.5f, "filter: you can't have a resonance higher than 127."},
        {1, -0.1f, "filter: you can't have a negative resonance."},
        {1, kNaN, "filter: the resonance must be a number."},
        {2, 5.0f, "filter: you can only have as mode 0, 1, 2, 3 or 4."},
        {2, -1.0f, "filter: you can only have as mode 0, 1, 2, 3 or 4."},
        {2, kNaN, "filter: you can only have as mode 0, 1, 2, 3 or 4."},
        {0, kInf, "filter: the frequency must be a finite number."},
        {0, -kInf, "filter: the frequency must be a finite number."},
        {0, kNaN, "filter: the frequency must be a finite number."},
        {StateVariableFilter::SAMPLE_RATE_INPUT, 0.0f, "filter: the sample rate must be above zero."},
        {StateVariableFilter::SAMPLE_RATE_INPUT, kNaN, "filter: the sample rate must be above zero."},
        {StateVariableFilter::SAMPLE_RATE_INPUT, kInf, "filter: the sample rate must be above zero."},
    };
    for (const Refusal& r : refusals) {
        StateVariableFilter f;
        f.kin(3000.0f, 0);
        f.kin(60.0f, 1);
        f.kin(2.0f, 2);
        auto before = settings(f);
        EXPECT_EQ(thrown(f, r.value, r.port), r.text) << r.port << " " << r.value;
        EXPECT_EQ(settings(f), before) << r.port << " " << r.value;
    }
}

TEST(StateVariableFilter, SampleRateRecomputesTheCoefficients) {
    StateVariableFilter f;
    f.kin(1000.0f, 0);
    f.setsamplerate(48000);
    EXPECT_EQ(f.sampleRate, 48000.0f);
    // Setting the rate alone must renew the coefficient: the divisor is now 2 * 48000 = 96000,
    // with the cutoff still at 500.
    EXPECT_NEAR(f.freqCoef, 2.0 * std::sin(M_PI * 500.0 / 96000.0), 1e-6);
    auto before = settings(f);
    // A rate of zero would be a divisor in that formula. It is refused before a setting changes.
    EXPECT_THROW(f.setsamplerate(0), const char*);
    EXPECT_EQ(settings(f), before);
}

TEST(StateVariableFilter, SuspendClearsTheFilterStates) {
    StateVariableFilter f;
    // A constant input charges the filter first, as states that were zero from the start would
    // prove nothing.
    process(f, std::vector<float>(64, 0.7f));
    EXPECT_NE(f.low, 0.0f);
    f.suspend();
    EXPECT_EQ(std::make_tuple(f.low, f.high, f.band, f.notch), std::make_tuple(0.0f, 0.0f, 0.0f, 0.0f));
}

// Ports 3 and -1 lie just outside the three control inputs and must leave the text empty. The help
// is compared at its start and its end only, so the text in between is free to change.
TEST(StateVariableFilter, NamesItsPortsAndItself) {
    StateVariableFilter f;
    const std::tuple<int, int, const char*> tips[] = {
        {PORT_AIN, 0, "input"},
        {PORT_AOUT, 0, "output"},
        {PORT_KIN, 0, "frequency (0...22050)"},
        {PORT_KIN, 1, "Q (0...127)"},
        {PORT_KIN, 2, "type 0=lpf, 1=hpf, 2=bpf, 3=notch, 4=peak"},
        {PORT_KIN, 3, ""},
        {PORT_KIN, -1, ""},
        {PORT_KOUT, 0, ""},
    };
    for (auto [kind, port, text] : tips) EXPECT_EQ(tooltip(f, kind, port), text) << kind << " " << port;
    std::string h = help(f);
    EXPECT_EQ(h.rfind("'filter' is a state variable filter.\n", 0), 0u);
    const std::string tail =
        "\n\nThe control inputs are for:\n1: frequency (0...22050)\n2: Q (0...127)\n3: type: 0=lpf, 1=hpf, 2=bpf, 3=notch, 4=peak";
    EXPECT_EQ(h.substr(h.size() - tail.size()), tail);
}

// hissgen

TEST(NoiseGenerator, FirstSampleIsTheFirstStepOfEverySectionFromRest) {
    // A new generator has all its filter sections at zero, so the first output is the white value
    // times the sum of the input gains. Here white is (33676 / 32767 - 1) * 0.1, about 0.00277,
    // and the gains add up to about 1.647, which gives about 0.00457.
    NoiseGenerator g;
    // 16838 is the first value of the 15-bit generator from seed 1.
    double white = (16838 * 2.0 / 32767.0 - 1.0) * 0.1;
    double gain = 0.0555179 + 0.0750759 + 0.153852 + 0.3104856 + 0.5329522 - 0.016898 + 0.5362;
    EXPECT_FLOAT_EQ(noise(g, 1)[0], (float)(white * gain));
    EXPECT_DOUBLE_EQ(g.b6, 0.115926 * white);
}

// Both objects start from the same seed, so 32 blocks of 64 samples must equal one block of 2048.
// This fails if the objects share generator state or if something is reset at a block boundary.
TEST(NoiseGenerator, SequenceRepeatsForEveryObjectAndEveryBlockSize) {
    NoiseGenerator a, b;
    std::vector<float> whole = noise(a, 2048);
    std::vector<float> pieces;
    for (int i = 0; i < 32; i++) {
        std::vector<float> p = noise(b, 64);
        // Unlike the state variable filter, this object must not clear its states on suspend, or
        // the sequences would part after block 10.
        if (i == 10) b.suspend();  // keeps the filter state
        pieces.insert(pieces.end(), p.begin(), p.end());
    }
    EXPECT_EQ(whole, pieces);
}

TEST(NoiseGenerator, WhiteNoiseSpansOneTenthAndThePinkLevelIsModest) {
    NoiseGenerator g;
    const int n = 100000;
    double lowest = 0, highest = 0, sum = 0;
    for (int i = 0; i < n; i++) {
        // Blocks of one sample, so that g.white can be read for each output sample.
        float y = noise(g, 1)[0];
        ASSERT_TRUE(std::isfinite(y));
        ASSERT_LT(std::fabs(y), 1.0f);
        sum += (double)y * y;
        lowest = std::fmin(lowest, g.white);
        highest = std::fmax(highest, g.white);
    }
    EXPECT_GE(lowest, -0.1);
    EXPECT_LE(highest, 0.1);
    // The extremes must also come close to the limits, which shows that the generator uses its
    // whole range and not just a part of it.
    EXPECT_LT(lowest, -0.099);
    EXPECT_GT(highest, 0.099);
    double rms = std::sqrt(sum / n);
    EXPECT_GT(rms, 0.03);
    EXPECT_LT(rms, 0.3);
}

}  // namespace
