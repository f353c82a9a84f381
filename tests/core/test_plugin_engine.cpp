// The example plug-ins in a real engine: made by their type names, wired,
// run through the audio pass and handed back to their libraries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "../plugin-examples/Orvplugin/StateVariableFilter.h"
#include "Factory.h"
#include "PluginLoader.h"
#include "TopEngine.h"
#include "core/plugin_files.h"

namespace {

// Keeps every sample of its one audio input.
class Recorder : public Baseclass {
public:
    std::vector<float> samples;
    Recorder() {
        ains = 1;
        // Room for 524288 samples. The longest run below records 512 blocks of 512 samples, 262144
        // in all, so the vector does not reallocate during the audio pass.
        samples.reserve(1 << 19);
    }
    // Appends one block of buffersize samples. The object has no audio output, so out is left
    // alone.
    void aprocess(const float** in, float** out) override { samples.insert(samples.end(), in[0], in[0] + buffersize); }
};

// Returns null for other names, which leaves the engine to look for them elsewhere, such as among
// the plug-ins.
Baseclass* makeRecorder(const char* type) { return strcmp(type, "p.rec") == 0 ? new Recorder : nullptr; }

std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

// Stands in for the process exit, so that "(exit)" returns to the test.
void stayInProcess(int) {}

class PluginEngine : public ::testing::Test {
protected:
    TopEngine engine{false, "."};

    void SetUp() override {
        // Plug-ins are found by relative path, so a wrong working folder is reported here instead
        // of as a row of failed creations.
        ASSERT_EQ(access("./Amplitude.som", R_OK), 0) << "the tests run in the program folder";
        testFactory = makeRecorder;
        engine.exitProcess = stayInProcess;
    }
    // The factory hook is global and would otherwise stay set for later tests.
    void TearDown() override { testFactory = nullptr; }

    std::string send(const std::string& command) {
        char buffer[2048];
        snprintf(buffer, sizeof buffer, "%s", command.c_str());
        engine.conversate(buffer);
        return buffer;
    }
    // Returns the number after "ok:". A refused name marks the test as failed but does not stop
    // it.
    int add(const std::string& name) {
        std::string r = send("_newobj=" + name);
        EXPECT_EQ(r.rfind("ok:", 0), 0u) << name << ": " << r;
        return atoi(r.c_str() + 3);
    }
    // Joins the first audio output of one object (30) to the first audio input of another (10).
    void wire(int from, int to) {
        EXPECT_EQ(send("_newwire=" + std::to_string(from) + ",30," + std::to_string(to) + ",10"), "ok");
    }
    void value(int object, float v, int port) {
        EXPECT_EQ(send("_kon=" + std::to_string(object) + "," + bits(v) + "," + std::to_string(port)), "ok");
    }
    int sine(float frequency) {
        int s = add("sinus");
        value(s, frequency, 0);
        return s;
    }
    // The cast is unchecked, so the number must belong to a "p.rec" object. The reference is valid
    // only while that object exists.
    const std::vector<float>& recorded(int object) { return static_cast<Recorder*>(engine.module(object))->samples; }
    // Runs whole blocks, 512 samples each at the default buffer size. A failed assertion leaves
    // this helper but not the calling test.
    void run(int blocks) {
        for (int i = 0; i < blocks; i++) ASSERT_TRUE(engine.loopa());
    }
    // The object must be the last plug-in object in the engine: one slot is in use before the
    // deletion and none after it, and the library is unmapped together with the object.
    void removeAndExpectUnloaded(int object, const std::string& file) {
        EXPECT_TRUE(libraryMapped(file));
        EXPECT_EQ(dynamicslist.slotsInUse(), 1);
        EXPECT_EQ(send("_delobj=" + std::to_string(object)), "ok");
        EXPECT_FALSE(libraryMapped(file));
        EXPECT_EQ(dynamicslist.slotsInUse(), 0);
    }
};

// Root mean square from index from onwards, which lets callers skip a settling phase. The index
// must be below x.size(), or the mean has nothing to divide by.
double rms(const std::vector<float>& x, size_t from) {
    double s = 0;
    for (size_t i = from; i < x.size(); i++) s += (double)x[i] * x[i];
    return std::sqrt(s / (double)(x.size() - from));
}

TEST_F(PluginEngine, AmplitudeHalvesASignalAndRefusesFactorsBeyondOne) {
    int src = sine(441.0f);
    int amp = add("Amplitude");
    int direct = add("p.rec"), halved = add("p.rec");
    wire(src, direct);
    wire(src, amp);
    wire(amp, halved);
    value(amp, 0.5f, 0);
    // The refused 1.5 must leave the earlier 0.5 in place, which the sample comparison below
    // confirms.
    EXPECT_EQ(send("_kon=" + std::to_string(amp) + "," + bits(1.5f) + ",0"),
              "_Amplitude:: 1st input: error: your amplitude is bigger than one (or lower than -1).");
    run(8);
    const std::vector<float>& a = recorded(direct);
    const std::vector<float>& b = recorded(halved);
    ASSERT_EQ(a.size(), 8u * 512u);
    ASSERT_EQ(b.size(), a.size());
    // Rules out silence, for which the comparison below would hold whatever the factor.
    EXPECT_GT(rms(a, 0), 0.5);
    // Exact equality is possible because halving a float of this size only lowers its exponent.
    for (size_t i = 0; i < a.size(); i++) ASSERT_EQ(b[i], a[i] * 0.5f) << i;
    EXPECT_EQ(send("_inf " + std::to_string(amp) + " 2 0"), "amplitude");
    removeAndExpectUnloaded(amp, "bin/Amplitude.som");
}

// Two separate chains run side by side, with sines of 100 Hz and 10000 Hz around the 1000 Hz
// cut-off. Each source is recorded before and after its filter, so the results are ratios and
// don't depend on the level of the sine.
TEST_F(PluginEngine, OrvpluginLowpassPassesALowSineAndAttenuatesAHighOne) {
    const float frequencies[2] = {100.0f, 10000.0f};
    int filters[2], inputs[2], outputs[2];
    for (int k = 0; k < 2; k++) {
        int s = sine(frequencies[k]);
        filters[k] = add("Orvplugin");
        inputs[k] = add("p.rec");
        outputs[k] = add("p.rec");
        value(filters[k], 2000.0f, 0);  // cut-off 1000 Hz
        wire(s, inputs[k]);
        wire(s, filters[k]);
        wire(filters[k], outputs[k]);
    }
    run(40);
    // Skips the first 8 of 40 blocks, in which the filter still swings in. That leaves 16384
    // samples to measure.
    const size_t settled = 8 * 512;
    double low = rms(recorded(outputs[0]), settled) / rms(recorded(inputs[0]), settled);
    double high = rms(recorded(outputs[1]), settled) / rms(recorded(inputs[1]), settled);
    EXPECT_GT(low, 0.8);
    EXPECT_LT(low, 1.3);
    EXPECT_LT(high, 0.05);
    EXPECT_EQ(send("_kon=" + std::to_string(filters[0]) + "," + bits(5.0f) + ",2"),
              "_filter: you can only have as mode 0, 1, 2, 3 or 4.");
    std::string help = send(std::to_string(filters[0]) + ",help");
    EXPECT_EQ(help.rfind("'filter' is a state variable filter.\f", 0), 0u) << help;

    engine.setsamplerate(48000);
    EXPECT_EQ(static_cast<StateVariableFilter*>(engine.module(filters[1]))->sampleRate, 48000.0f);
    // Each object takes its own slot, even when two share a library. One is therefore deleted
    // first, which leaves the single slot that removeAndExpectUnloaded requires.
    EXPECT_EQ(dynamicslist.slotsInUse(), 2);
    EXPECT_EQ(send("_delobj=" + std::to_string(filters[1])), "ok");
    removeAndExpectUnloaded(filters[0], "bin/Orvplugin.som");
}

// Power of each FFT bin, averaged over segments of n samples (n a power
// of two), Hann-windowed.
std::vector<double> powerSpectrum(const std::vector<float>& x, size_t n) {
    std::vector<double> power(n / 2, 0.0);
    std::vector<std::complex<double>> a(n);
    // Whole segments only: a remainder shorter than n is dropped, and input shorter than n gives
    // zero power throughout.
    size_t segments = x.size() / n;
    for (size_t s = 0; s < segments; s++) {
        for (size_t i = 0; i < n; i++)
            a[i] = x[s * n + i] * (0.5 - 0.5 * std::cos(2 * M_PI * (double)i / (double)n));
        // Puts the samples in bit-reversed order, with j counting upwards from the top bit: for n
        // = 8, index 1 trades places with 4. The test i < j keeps a pair from being swapped back.
        for (size_t i = 1, j = 0; i < n; i++) {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(a[i], a[j]);
        }
        // Merges transforms of half the length into ones of length len, with t stepping round the
        // unit circle by w.
        for (size_t len = 2; len <= n; len <<= 1) {
            std::complex<double> w = std::polar(1.0, -2 * M_PI / (double)len);
            for (size_t i = 0; i < n; i += len) {
                std::complex<double> t = 1.0;
                for (size_t k = 0; k < len / 2; k++, t *= w) {
                    std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                }
            }
        }
        // The input is real, so the upper half of the bins would only mirror the lower one.
        for (size_t k = 0; k < n / 2; k++) power[k] += std::norm(a[k]) / (double)segments;
    }
    return power;
}

TEST_F(PluginEngine, HissgenGivesBoundedPinkNoiseThatFallsThreeDecibelsAnOctave) {
    int noise = add("hissgen");  // no audio source by itself: its wire makes it one
    int rec = add("p.rec");
    wire(noise, rec);
    // 512 blocks of 512 samples make 64 segments of 4096, enough averaging to steady the spectrum.
    run(512);
    const std::vector<float>& x = recorded(rec);
    ASSERT_EQ(x.size(), 512u * 512u);
    for (float y : x) {
        ASSERT_TRUE(std::isfinite(y));
        ASSERT_LT(std::fabs(y), 1.0f);
    }
    const size_t n = 4096;
    std::vector<double> power = powerSpectrum(x, n);
    double binHz = 44100.0 / (double)n;
    double previous = 0;
    // Seven octave bands, from 100-200 Hz up to 6400-12800 Hz. A bin is about 10.77 Hz wide, so
    // the first band takes bins 10 to 18.
    for (double f = 100; f < 12800; f *= 2) {
        double sum = 0;
        int bins = 0;
        for (size_t k = (size_t)std::ceil(f / binHz); k * binHz < 2 * f; k++, bins++) sum += power[k];
        // The mean per bin, not the sum, since each band has about twice as many bins as the one
        // before. Pink noise halves its density with each octave, and 10 * log10(0.5) is -3.01 dB.
        double density = 10 * std::log10(sum / bins);
        if (previous != 0) {
            EXPECT_NEAR(density - previous, -3.01, 0.6) << f << " Hz";
        }
        previous = density;
    }
    removeAndExpectUnloaded(noise, "bin/hissgen.som");
}

// Every way the engine lets go of objects hands plug-in objects back
// through their library's delPlug.
TEST_F(PluginEngine, CleanAllExitAndEngineDestructionHandPluginObjectsBack) {
    const char* const ways[] = {"_cleanAll", "(exit)", "destruction"};
    for (const char* way : ways) {
        // The count goes on across the passes, so the checks compare it with its value at the
        // start of this one.
        int before = fixtureDelPlugs();
        {
            TopEngine other(false, ".");
            other.exitProcess = stayInProcess;
            // Three objects take three slots, but two of them come from the fixture library, hence
            // the expected rise by 2.
            for (const char* name : {"fixture_plain", "Amplitude", "fixture_plain"}) {
                char command[64];
                snprintf(command, sizeof command, "_newobj=%s", name);
                other.conversate(command);
                ASSERT_EQ(strncmp(command, "ok:", 3), 0) << command;
            }
            EXPECT_EQ(dynamicslist.slotsInUse(), 3);
            // For "destruction" nothing is sent, and the end of the enclosing scope does the work.
            if (strcmp(way, "destruction") != 0) {
                char command[64];
                snprintf(command, sizeof command, "%s", way);
                other.conversate(command);
                EXPECT_EQ(dynamicslist.slotsInUse(), 0) << way;
                EXPECT_EQ(fixtureDelPlugs(), before + 2) << way;
            }
        }
        EXPECT_EQ(dynamicslist.slotsInUse(), 0) << way;
        // Checked again after the engine is gone: its destructor must not hand back objects a
        // second time.
        EXPECT_EQ(fixtureDelPlugs(), before + 2) << way;
        EXPECT_FALSE(libraryMapped("/plugins/fixture_plain.som")) << way;
        EXPECT_FALSE(libraryMapped("bin/Amplitude.som")) << way;
    }
}

// Covers names with a path or a leading dot, libraries that fail to supply an object, and a name
// that has no library. All get the same reply, and none may leave a slot in use.
TEST_F(PluginEngine, NamesThatAreNoPluginAreRefusedWithTheEngineText) {
    for (const char* name : {"plugins/fixture_plain", "../bin/Amplitude", ".Amplitude", "fixture_nogetplug",
                             "fixture_nullplug", "fixture_throwing", "noSuchType"}) {
        EXPECT_EQ(send(std::string("_newobj=") + name),
                  "_Can't add new object: object does not exist or plugin not found.")
            << name;
        EXPECT_EQ(dynamicslist.slotsInUse(), 0) << name;
    }
    EXPECT_FALSE(libraryMapped("/plugins/fixture_plain.som"));
    EXPECT_FALSE(libraryMapped("/plugins/fixture_nogetplug.som"));
}

}  // namespace
