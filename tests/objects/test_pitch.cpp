/*
 * Checks the objects that convert between pitch notations and those that set and read the global
 * tuning, first one at a time and then inside a running engine. A value goes in with kin, the
 * result is read back with kout, and the convert helpers join these two steps. Expected values
 * come from a fixed table, from double precision formulas or from a second converter that must
 * undo the first. The shared state is the process-wide tuning, which the fixture puts back after
 * each test. The last part sends text commands to an engine and catches the wired results in
 * recorder objects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "Pitch.h"
#include "TopEngine.h"
#include "objects/ObjectFixture.h"

namespace {

// Serves both as an input the converters must refuse and as one that gettune must ignore. A NaN
// fails every ordered comparison, so a check written as x < 0 would let it through.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Every test leaves the process-wide tuning as it found it.
class Pitch : public ::testing::Test {
protected:
    // The conversion table holds only for 440 Hz, so without this reset its test would depend on
    // which tests ran before it.
    void TearDown() override { tuning.store(440.0f); }
};

// The check does not stop the test: for an unknown type a null pointer is still returned, and a
// caller that uses it crashes after the type name has been reported.
std::unique_ptr<Baseclass> make(const char* type) {
    auto b = makeObject(type);
    EXPECT_NE(b, nullptr) << type;
    return b;
}

// Runs one value through control input 0 and reads control output 0. kin has to return true here,
// so this helper does not suit an input that is refused by a throw. The start value -99 is none of
// the expected results, so an output that was not written shows up as a wrong number.
float convert(Baseclass* b, float x) {
    EXPECT_TRUE(b->kin(x, 0));
    float out = -99.0f;
    EXPECT_TRUE(b->kout(out, 0));
    return out;
}

// The temporary owner lives until the end of the full expression, so the object still exists while
// the other overload uses it. Each call has a fresh object with no earlier result.
float convert(const char* type, float x) { return convert(make(type).get(), x); }

// A tolerance of 0 demands the exact float. Several rows fix a choice at an edge: cpspch and
// octpch treat 8.12 as 8.00, while midipch carries it into the next octave, 12 * (8 - 3) + 12 =
// 72. Conversions to MIDI round down, so 439 Hz gives 68 and midioct of 8.7, which is 68.4, gives
// 68.
struct Case { const char* type; float x, expected, tolerance; };

// From the definitions, with the default tuning of 440 Hz.
const Case conversions[] = {
    {"cpspch", 8.09f, 440.0f, 1e-4f},      {"cpspch", 8.00f, 261.6256f, 1e-3f},  {"cpspch", 8.07f, 391.9954f, 1e-3f},
    {"cpspch", 8.11f, 493.8833f, 1e-3f},   {"cpspch", 8.12f, 261.6256f, 1e-3f},  {"cpspch", 9.09f, 880.0f, 1e-3f},
    {"octpch", 8.12f, 8.0f, 1e-6f},        {"octpch", 7.04f, 7.33333f, 1e-5f},   {"octpch", 8.09f, 8.75f, 1e-6f},
    {"octpch", 8.50f, 8.0f, 1e-6f},        {"octpch", 0.0f, 0.0f, 0.0f},
    {"pchoct", 8.75f, 8.09f, 1e-6f},       {"pchoct", 8.5f, 8.06f, 1e-6f},       {"pchoct", 8.0f, 8.0f, 0.0f},
    {"pchcps", 440.0f, 8.09f, 1e-6f},      {"pchcps", 261.6256f, 8.00f, 1e-6f},  {"pchcps", 880.0f, 9.09f, 1e-6f},
    {"pchmidi", 69.0f, 8.09f, 1e-6f},      {"pchmidi", 59.0f, 7.11f, 1e-6f},     {"pchmidi", 61.5f, 8.015f, 1e-6f},
    {"pchmidi", 60.0f, 8.0f, 0.0f},        {"pchmidi", 0.0f, 3.0f, 0.0f},
    {"midipch", 8.09f, 69.0f, 0.0f},       {"midipch", 4.00f, 12.0f, 0.0f},      {"midipch", 8.12f, 72.0f, 0.0f},
    {"midicps", 440.0f, 69.0f, 0.0f},      {"midicps", 450.0f, 69.0f, 0.0f},     {"midicps", 880.0f, 81.0f, 0.0f},
    {"midicps", 439.0f, 68.0f, 0.0f},
    {"midioct", 8.75f, 69.0f, 0.0f},       {"midioct", 8.0f, 60.0f, 0.0f},       {"midioct", 8.7f, 68.0f, 0.0f},
    {"cpsmidi", 69.0f, 440.0f, 0.0f},      {"cpsmidi", 81.0f, 880.0f, 1e-3f},    {"cpsmidi", 57.0f, 220.0f, 1e-3f},
    {"octmidi", 61.5f, 8.125f, 1e-6f},     {"octmidi", 60.0f, 8.0f, 0.0f},       {"octmidi", 0.0f, 3.0f, 0.0f},
    {"octcps", 440.0f, 8.75f, 1e-6f},      {"octcps", 880.0f, 9.75f, 1e-6f},     {"octcps", 220.0f, 7.75f, 1e-6f},
    {"cpsoct", 8.75f, 440.0f, 0.0f},       {"cpsoct", 9.75f, 880.0f, 1e-3f},     {"cpsoct", 8.0f, 261.6256f, 1e-3f},
    {"gettune", -5.0f, 440.0f, 0.0f},      {"gettune", NaN, 440.0f, 0.0f},
};

// Each row uses a new object, and the message names the type and input, since the line number is
// the same for all rows.
TEST_F(Pitch, ConvertersComputeTheirDefinitions) {
    for (const Case& c : conversions)
        EXPECT_NEAR(convert(c.type, c.x), c.expected, c.tolerance) << c.type << "(" << c.x << ")";
}

// Each object first gets a good value, so there is a result that the refused values could spoil.
// The rows with zeroRefused take a frequency, for which 0 has no logarithm; the others accept 0 as
// an ordinary pitch.
TEST_F(Pitch, RefusedInputsThrowTheirTextAndKeepThePreviousResult) {
    struct Row { const char* type; float good; const char* text; bool zeroRefused; };
    const Row rows[] = {
        {"octpch", 8.0f, "octpch:: the given pitch-class representation must be a positive number.", false},
        {"octcps", 440.0f, "octcps:: the given cycles-per-second representation must be a positive number.", true},
        {"octmidi", 60.0f, "octmidi:: the given MIDI pitch representation must be a positive number.", false},
        {"pchoct", 8.0f, "pchoct:: the given octave-fraction representation must be a positive number.", false},
        {"pchcps", 440.0f, "pchcps:: the given cycles-per-second representation must be a positive number.", true},
        {"pchmidi", 60.0f, "pchmidi:: the given MIDI pitch representation must be a positive number.", false},
        {"cpspch", 8.0f, "cpspch:: the given pitch-class representation must be a positive number.", false},
        {"cpsoct", 8.0f, "cpsoct:: the given octave-fraction representation must be a positive number.", false},
        {"cpsmidi", 60.0f, "cpsmidi:: the given MIDI pitch representation must be a positive number.", false},
        {"midipch", 8.0f, "midipch:: the given pitch-class representation must be a positive number.", false},
        {"midicps", 440.0f, "midicps:: the given cycles-per-second representation must be a positive number.", true},
        {"midioct", 8.0f, "midioct:: the given octave-fraction representation must be a positive number.", false},
    };
    for (const Row& r : rows) {
        auto b = make(r.type);
        float before = convert(b.get(), r.good);
        // Infinity is in the list because it passes a plain test for a positive number, yet must
        // be refused with the same text.
        for (float bad : {-1.0f, -0.001f, NaN, std::numeric_limits<float>::infinity()})
            EXPECT_EQ(thrown([&] { b->kin(bad, 0); }), r.text) << r.type << " " << bad;
        // kout is read directly, because convert would send another value first and replace the
        // result under test.
        float out = -99.0f;
        b->kout(out, 0);
        EXPECT_EQ(out, before) << r.type;
        // Zero comes last: where it is accepted it changes the stored result, which would upset
        // the comparison with before. An empty text stands for no throw.
        EXPECT_EQ(thrown([&] { b->kin(0.0f, 0); }), r.zeroRefused ? r.text : "") << r.type << " of 0";
    }
}

// At 442 Hz the reference pitch, 8.75 as octave fraction, 8.09 as pitch class and 69 as MIDI note,
// must give 442 in each converter that deals in frequencies. The converters are created after the
// change, so they have to take the tuning from the shared value.
TEST_F(Pitch, SettuneChangesEveryLaterConversionAndRefusesNonPositiveValues) {
    auto set = make("settune");
    EXPECT_FLOAT_EQ(convert(set.get(), 442.0f), 442.0f);
    EXPECT_FLOAT_EQ(convert("cpsoct", 8.75f), 442.0f);
    EXPECT_FLOAT_EQ(convert("cpspch", 8.09f), 442.0f);
    EXPECT_FLOAT_EQ(convert("cpsmidi", 69.0f), 442.0f);
    EXPECT_FLOAT_EQ(convert("midicps", 442.0f), 69.0f);
    EXPECT_FLOAT_EQ(convert("octcps", 442.0f), 8.75f);
    EXPECT_FLOAT_EQ(convert("gettune", 0.0f), 442.0f);
    EXPECT_FLOAT_EQ(convert("octmidi", 69.0f), 8.75f) << "octmidi does not use the tuning";
    for (float bad : {0.0f, -440.0f, NaN})
        EXPECT_EQ(thrown([&] { set->kin(bad, 0); }), "settune:: global pitch must be positive.");
    // Three refused values came before this, so 442 here shows that settune checks its input
    // before it stores it.
    EXPECT_FLOAT_EQ(tuning.load(), 442.0f);
    // Destroys the object early, so that the next check sees what its destructor leaves behind.
    set.reset();
    EXPECT_FLOAT_EQ(tuning.load(), 442.0f) << "deleting settune does not restore 440";
}

// Frequencies and pitches from the definitions, in double precision.
double cpsOfOct(double oct, double t) { return t * std::pow(2.0, oct - 8.75); }
// Note 69 is the reference with exponent 0, so it gives t itself; note 81 is 12 semitones higher
// and gives 2 * t.
double cpsOfMidi(double midi, double t) { return t * std::pow(2.0, (midi - 69.0) / 12.0); }

// Covers pitch classes 3.00 to 11.11 with four tunings. Both converters are made after the tuning
// is stored and kept for all 108 pitches, so a result must not depend on the value converted
// before.
TEST_F(Pitch, CpsToPchToCpsKeepsEverySemitoneUnderAnyTuning) {
    for (float t : {440.0f, 442.0f, 415.3f, 431.0f}) {
        tuning.store(t);
        auto toCps = make("cpspch");
        auto toPch = make("pchcps");
        for (int o = 3; o <= 11; o++) {
            for (int c = 0; c < 12; c++) {
                // The semitone sits in the hundredths here but counts as a twelfth of an octave in
                // the next line: for o = 8 and c = 9 the pitch class is 8.09 and the octave
                // fraction 8.75, which gives t.
                const float pch = (float)o + (float)c * 0.01f;
                const double cps = cpsOfOct(o + c / 12.0, t);
                std::string what = std::to_string(t) + " Hz, pch " + std::to_string(pch);
                const float got = convert(toCps.get(), pch);
                // The tolerance grows with the frequency, because the spacing of floats does too;
                // a fixed one would be too strict high up or too loose low down.
                EXPECT_NEAR(got, cps, cps * 1e-6) << what;
                // The float frequency may lie a little under the true semitone. Since pchcps
                // rounds down, it must allow for that error or it would return the semitone below.
                EXPECT_FLOAT_EQ(convert(toPch.get(), got), pch) << what;
                EXPECT_FLOAT_EQ(convert(toCps.get(), convert(toPch.get(), got)), got) << what;
                // Between semitones the one at or below is taken; a cent below drops a semitone.
                EXPECT_FLOAT_EQ(convert(toPch.get(), (float)(cps * std::pow(2.0, 0.5 / 12))), pch) << what;
                // The semitone under a C is the B of the octave before, so 8.00 goes to 7.11 and
                // not to 8.00 minus 0.01. The lowest case, 3.00, expects 2.11.
                const float below = c == 0 ? (float)(o - 1) + 0.11f : (float)o + (float)(c - 1) * 0.01f;
                // This limits the allowance from the other side: it must absorb float error but
                // stay under one hundredth of a semitone.
                EXPECT_FLOAT_EQ(convert(toPch.get(), (float)(cps * std::pow(2.0, -0.01 / 12))), below) << what;
            }
        }
    }
}

// Goes through the whole MIDI range. The way back is compared with EXPECT_EQ, because midicps
// yields whole note numbers and being almost right would mean a wrong note.
TEST_F(Pitch, MidiToCpsToMidiKeepsEveryNoteUnderAnyTuning) {
    for (float t : {440.0f, 442.0f, 415.3f}) {
        tuning.store(t);
        auto toCps = make("cpsmidi");
        auto toMidi = make("midicps");
        for (int m = 0; m <= 127; m++) {
            std::string what = std::to_string(t) + " Hz, note " + std::to_string(m);
            const float cps = convert(toCps.get(), (float)m);
            EXPECT_NEAR(cps, cpsOfMidi(m, t), cpsOfMidi(m, t) * 1e-6) << what;
            EXPECT_EQ(convert(toMidi.get(), cps), (float)m) << what;
            // cpsmidi accepts fractions but midicps rounds down, so 69.5 comes back as 69.
            EXPECT_EQ(convert(toMidi.get(), convert(toCps.get(), (float)m + 0.5f)), (float)m) << what;
            // Two hundredths of a semitone below a note must already count as the note before.
            // Note 0 is left out because its expected result would be -1.
            if (m > 0) EXPECT_EQ(convert(toMidi.get(), (float)cpsOfMidi(m - 0.02, t)), (float)(m - 1)) << what;
        }
    }
}

// Uses each MIDI note as the common reference for the other two notations. No frequency takes
// part, so the tuning plays no role here.
TEST_F(Pitch, OctaveFractionAndPitchClassRoundTripThroughMidi) {
    for (int m = 0; m <= 127; m++) {
        const float oct = convert("octmidi", (float)m);
        EXPECT_NEAR(oct, 8.0 + (m - 60) / 12.0, 1e-5) << m;
        // Most twelfths have no exact float: note 61 is 8.08333, which may be stored slightly low.
        // midioct rounds down and must still return 61.
        EXPECT_EQ(convert("midioct", oct), (float)m) << m;
        const float pch = convert("pchmidi", (float)m);
        EXPECT_EQ(convert("midipch", pch), (float)m) << m;
        // Closes the triangle: going from the octave fraction straight to the pitch class must
        // agree with the direct way from MIDI.
        EXPECT_FLOAT_EQ(convert("pchoct", oct), pch) << m;
        EXPECT_NEAR(convert("octpch", pch), oct, 1e-5) << m;
    }
}

// Labels must match completely, while of the help text only one characteristic piece is searched
// for, so the rest can be reworded freely.
TEST_F(Pitch, PortsLabelsAndHelp) {
    struct Row { const char* type; const char* input; const char* output; const char* help; };
    const Row rows[] = {
        {"octpch", "pitch-class", "octave-fraction", "example: 7.32"},
        {"octcps", "cycles-per-second", "octave-fraction", "with regard to the global tuning"},
        {"midipch", "pitch class", "midi pitch", "60 = middle C (C4)"},
        {"cpsmidi", "midi pitch", "cycles-per-second", "example: 220 Hz"},
        {"gettune", "get tune", "output",
         "gettune gives the value in Hz of the current global tuning (default: 440 Hz)."},
        {"settune", "set tune", "output",
         "settune set and returns the value in Hz of the current global tuning (default: 440 Hz)."},
    };
    for (const Row& r : rows) {
        auto b = make(r.type);
        EXPECT_EQ(b->ains + b->aouts, 0u) << r.type;
        EXPECT_EQ(b->kins, 1u) << r.type;
        EXPECT_EQ(b->kouts, 1u) << r.type;
        char text[2048] = "";
        b->tooltips(text, PORT_KIN, 0);
        EXPECT_STREQ(text, r.input) << r.type;
        b->tooltips(text, PORT_KOUT, 0);
        EXPECT_STREQ(text, r.output) << r.type;
        // The buffer still holds the output label. Port 1 does not exist, so tooltips may leave
        // the text alone, and without clearing it the old label would fail the check.
        text[0] = 0;
        b->tooltips(text, PORT_KIN, 1);
        EXPECT_STREQ(text, "") << r.type;
        b->helptext(text);
        EXPECT_NE(std::string(text).find(r.help), std::string::npos) << r.type << ": " << text;
    }
}

// The writer switches between 415 and 442 while the reader asks two objects for the tuning. 440 is
// allowed too, since the reader may start before the first write. cpsoct of 8.75 has exponent 0
// and returns the tuning unchanged, so exact comparison works.
TEST_F(Pitch, TuningThreadsWriteAndReadWithoutTearing) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread writer([&] {
        auto set = make("settune");
        for (int i = 0; i < 20000; i++) set->kin(i % 2 ? 442.0f : 415.0f, 0);
        stop.store(true);
    });
    std::thread reader([&] {
        auto get = make("gettune");
        auto cps = make("cpsoct");
        while (!stop.load()) {
            float t = convert(get.get(), 0.0f);
            float c = convert(cps.get(), 8.75f);
            // The two readings are judged separately and not against each other, because the
            // writer may change the tuning between them.
            if ((t != 440.0f && t != 442.0f && t != 415.0f) || (c != 440.0f && c != 442.0f && c != 415.0f)) bad++;
        }
    });
    // Both lambdas hold references to stop and bad, so the threads must end before these locals
    // do.
    writer.join();
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

// ------------------------------------------------------------ in a patch

class Recorder : public Baseclass {
public:
    // Ends a wire: it has one control input, no output, and keeps the latest value for the test to
    // look at. The value is atomic because the test polls it while the engine may deliver it from
    // elsewhere, and it starts at -1, which no check waits for.
    Recorder() { kins = 1; }
    bool kin(float value, unsigned) override {
        last.store(value);
        return false;
    }
    std::atomic<float> last{-1.0f};
};

// NewObject returns only a number, so the factory leaves the address of the newest recorder here.
// It must be copied before the next recorder is made.
Recorder* lastRecorder = nullptr;
Baseclass* makeRecorder(const char* type) {
    if (strcmp(type, "recorder") != 0) return nullptr;
    return lastRecorder = new Recorder();
}

// Polls every millisecond and gives up after two seconds. The comparison is exact, so it suits
// only values that arrive without rounding. The steady clock keeps the limit right if the system
// time is changed.
bool waitFor(const std::atomic<float>& v, float expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (v.load() == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// conversate writes its reply over the command in the same buffer, hence the writable copy. Text
// beyond 2047 characters is cut off.
std::string command(TopEngine& e, const std::string& text) {
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", text.c_str());
    e.conversate(buffer);
    return buffer;
}

std::string kon(TopEngine& e, int object, float value) {
    unsigned bits;
    memcpy(&bits, &value, sizeof bits);
    return command(e, "_kon=" + std::to_string(object) + "," + std::to_string(bits) + ",0");
}

TEST_F(Pitch, SettuneAndGettuneThroughAPatch) {
    // Must be set before the first recorder is requested, since that type comes from this factory.
    testFactory = makeRecorder;
    {
        // The inner block ends the engine's life before the factory is cleared and the tuning is
        // checked for the last time. The recorder pointers are used only inside it.
        TopEngine engine(false, ".");
        int set = engine.NewObject((char*)"settune");
        int get = engine.NewObject((char*)"gettune");
        int cps = engine.NewObject((char*)"cpspch");
        int fromSet = engine.NewObject((char*)"recorder");
        Recorder* setSeen = lastRecorder;
        int fromGet = engine.NewObject((char*)"recorder");
        Recorder* getSeen = lastRecorder;
        int fromCps = engine.NewObject((char*)"recorder");
        Recorder* cpsSeen = lastRecorder;
        engine.NewWire((unsigned)set, 40, (unsigned)fromSet, 20);
        engine.NewWire((unsigned)get, 40, (unsigned)fromGet, 20);
        engine.NewWire((unsigned)cps, 40, (unsigned)fromCps, 20);

        EXPECT_EQ(kon(engine, set, 442.0f), "ok");
        EXPECT_TRUE(waitFor(setSeen->last, 442.0f)) << setSeen->last.load();
        // The 1 that is sent only triggers the output; gettune answers with the tuning stored by
        // the command before.
        EXPECT_EQ(kon(engine, get, 1.0f), "ok");
        EXPECT_TRUE(waitFor(getSeen->last, 442.0f)) << getSeen->last.load();
        EXPECT_EQ(kon(engine, cps, 9.09f), "ok");
        // 9.09 lies one octave above the reference, so the new tuning gives 2 * 442 = 884.
        EXPECT_TRUE(waitFor(cpsSeen->last, 884.0f)) << cpsSeen->last.load();

        // A refused value comes back as the thrown text with an underscore in front, in place of
        // ok.
        EXPECT_EQ(kon(engine, set, 0.0f), "_settune:: global pitch must be positive.");
        EXPECT_EQ(kon(engine, cps, -8.0f), "_cpspch:: the given pitch-class representation must be a positive number.");
        EXPECT_FLOAT_EQ(tuning.load(), 442.0f);
        EXPECT_EQ(command(engine, "_cleanAll"), "_cleanAll");
    }
    testFactory = nullptr;
    EXPECT_FLOAT_EQ(tuning.load(), 442.0f) << "the tuning outlives the engine";
}

}  // namespace
