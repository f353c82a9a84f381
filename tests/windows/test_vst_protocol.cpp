// Hosted VST 2 plug-ins as a user makes them: OrvWinEngine driven through
// its standard streams, real plug-ins of the system copied where the loader
// looks, the sound played into a recording ALSA device and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "WinEngine.h"
#include "protocol/recording_home.h"
#include "vst_test_support.h"
#include "win_engine_program.h"
#include "win_test_support.h"

namespace {

const int RATE = 44100;

std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

// The samples of one channel of a stereo recording, as floats.
std::vector<float> channel(const std::vector<int16_t>& s, int c) {
    std::vector<float> out;
    for (size_t i = c; i < s.size(); i += 2) out.push_back(s[i] / 32768.0f);
    return out;
}

double rms(const std::vector<float>& v, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; i++) sum += (double)v[i] * v[i];
    return to > from ? std::sqrt(sum / (double)(to - from)) : 0;
}

// The left channel of the last `seconds` recorded so far.
std::vector<float> recentLeft(const RecordingHome& home, double seconds) {
    std::ifstream f(home.recording(), std::ios::binary | std::ios::ate);
    long size = (long)f.tellg() / 4 * 4;
    long bytes = std::min(size, (long)(seconds * RATE) * 4);
    std::vector<int16_t> s((size_t)bytes / 2);
    f.seekg(size - bytes);
    f.read(reinterpret_cast<char*>(s.data()), bytes);
    return channel(s, 0);
}

bool mapsHold(pid_t pid, const std::string& text) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

class VstProtocol : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // Real plug-ins leave allocations behind in libraries that are gone
        // when the engine ends; the leak check covers the project's own
        // code in the in-process tests.
        const char* old = getenv("ASAN_OPTIONS");
        savedOptions = old ? old : "";
        setenv("ASAN_OPTIONS", (savedOptions + ":detect_leaks=0").c_str(), 1);
#endif
    }
    void TearDown() override {
#if defined(__SANITIZE_ADDRESS__)
        setenv("ASAN_OPTIONS", savedOptions.c_str(), 1);
#endif
    }
    std::string savedOptions;
};

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer takes seconds to map each of libasound's huge
// null-device buffers; the in-process tests cover the effects there.
#define SKIP_RECORDING_UNDER_ASAN() \
    GTEST_SKIP() << "the ALSA file device over null is too large a buffer for the address sanitizer"
#else
#define SKIP_RECORDING_UNDER_ASAN()
#endif

}  // namespace

// IEM's ToolBox: 64 channels (the engine wires nine of them; the effect
// gets arrays of 64) and a gain parameter of -50 ... +24 dB.
TEST_F(VstProtocol, AGainPluginScalesASine) {
    SKIP_RECORDING_UNDER_ASAN();
    if (!haveFile(IEM_TOOLBOX)) GTEST_SKIP() << "iem-plugin-suite-vst is not installed";
    ProgramFolder folder;
    folder.install(IEM_TOOLBOX, "ToolBox");
    RecordingHome home(RATE, 2);
    ASSERT_TRUE(home.ready());
    WinEngineProgram p({ENGINE_START_WORD}, folder.path);
    ASSERT_EQ(p.send("_newobj=sinus"), "ok:0");
    ASSERT_EQ(p.send("_newobb>>ToolBox"), "ov:GG@? 1");  // 9 and 9 audio ports, select and value
    EXPECT_EQ(p.send("_geterror"), "Plugin error: number of aouts greater than 9!!,1");
    ASSERT_EQ(p.send("_newobj=audioOut"), "ok:2") << p.rest(true);
    EXPECT_EQ(p.send("_kon=0," + bits(1000.0f) + ",0"), "ok");
    EXPECT_EQ(p.send("_kon=1," + bits(8.0f) + ",0"), "ok");  // "Gain"
    EXPECT_EQ(p.send("_kon=1," + bits(0.5f) + ",1"), "ok");  // -13 dB
    EXPECT_EQ(p.send("1,conv=get 8"), " 0.5");
    std::string d = p.send("1,conv=D");
    EXPECT_EQ(d.find("set "), 0u);
    EXPECT_EQ(d.substr(d.size() - 4), " 0.5") << d;
    ASSERT_EQ(p.send("_newwire=0,30,1,10"), "ok");
    ASSERT_EQ(p.send("_newwire=1,30,2,10"), "ok");
    ASSERT_EQ(p.send("_newwire=0,30,2,11"), "ok");
    ASSERT_EQ(p.send("_open"), "ok");
    ASSERT_TRUE(home.waitFor((long)(1.5 * RATE) * 4));
    EXPECT_EQ(p.send("_close"), "ok");
    EXPECT_EQ(p.send("_geterror"), "");
    p.send("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);

    auto s = home.samples();
    auto left = channel(s, 0), right = channel(s, 1);
    size_t start = 0;
    while (start < right.size() && right[start] == 0) start++;
    start += RATE / 10;
    ASSERT_GT(left.size(), start + RATE);
    double gain = rms(left, start, start + RATE) / rms(right, start, start + RATE);
    EXPECT_NEAR(gain, std::pow(10.0, -13.0 / 20.0), 0.003);
}

// LSP's phase detector: five parameters, one input each; its library
// exports the entry only as "VSTPluginMain".
TEST_F(VstProtocol, ParametersSetThroughInputsAndSetComeBackThroughGetAndD) {
    if (!haveFile(LSP_PHASE_DETECTOR)) GTEST_SKIP() << "lsp-plugins-vst is not installed";
    ProgramFolder folder;
    folder.install(LSP_PHASE_DETECTOR, "PhaseDetector");
    WinEngineProgram p({ENGINE_START_WORD}, folder.path);
    ASSERT_EQ(p.send("_newobb>>PhaseDetector"), "ov:@@C? 0");
    EXPECT_EQ(p.send("_inf 0,2,3"), "react s");
    EXPECT_EQ(p.send("_kon=0," + bits(0.25f) + ",3"), "ok");
    EXPECT_EQ(p.send("_kon=0," + bits(0.75f) + ",4"), "ok");
    EXPECT_EQ(p.send("0,conv=get 3"), " 0.25");
    EXPECT_EQ(p.send("0,conv=get 4"), " 0.75");
    EXPECT_EQ(p.send("_kon=0," + bits(1.5f) + ",4"),
              "_PhaseDetector.so:: input 4: all parameters are in the range 0...1");
    EXPECT_EQ(p.send("0,conv=get 4"), " 0.75");
    std::string d = p.send("0,conv=D");
    EXPECT_EQ(d.substr(d.size() - 10), " 0.25 0.75") << d;
    EXPECT_EQ(p.send("0,conv=set 0 0 0.5 0.5 0.125"), "");
    EXPECT_EQ(p.send("0,conv=D"), "set 0 0 0.5 0.5 0.125");
    EXPECT_EQ(p.send("0,conv=" + d), "");  // "D" restores what it saved
    EXPECT_EQ(p.send("0,conv=D"), d);
    EXPECT_EQ(p.send("0,help").find("This object is a VST plugin.\fProduct: LSP Phase Detector [VST]\fVendor: LSP VST"),
              0u);
    EXPECT_EQ(p.send("_delobj=0"), "ok");
    p.send("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);
}

// DPF-built plug-ins answer identify with 0 and are refused.
TEST_F(VstProtocol, ALibraryThatDoesNotIdentifyIsRefusedAndUnloaded) {
    if (!haveFile(ZAM_COMP)) GTEST_SKIP() << "zam-plugins is not installed";
    ProgramFolder folder;
    folder.install(ZAM_COMP, "ZamComp");
    WinEngineProgram p({ENGINE_START_WORD}, folder.path);
    EXPECT_EQ(p.send("_newobj=ZamComp"), "_Can't add new object: object does not exist or plugin not found.");
    EXPECT_FALSE(mapsHold(p.processId(), "ZamComp.so"));
    EXPECT_EQ(p.send("_newobj=sinus"), "ok:0") << "the engine goes on";
    p.send("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);
}

// The project's test instrument (no instrument of Debian's passes the
// identify rule): a note-on from a midiMessage object sounds, the note-off
// ends it.
TEST_F(VstProtocol, AnInstrumentSoundsWhileItsNoteIsHeld) {
    SKIP_RECORDING_UNDER_ASAN();
    RecordingHome home(RATE, 2);
    ASSERT_TRUE(home.ready());
    WinEngineProgram p({ENGINE_START_WORD});
    ASSERT_EQ(p.send("_newobj=te_synth12"), "ok:0");
    ASSERT_EQ(p.send("_newobj=midiMessage"), "ok:1");
    ASSERT_EQ(p.send("_newobj=audioOut"), "ok:2") << p.rest(true);
    ASSERT_EQ(p.send("_newwire=1,40,0,22"), "ok");  // into the midiMessage input
    ASSERT_EQ(p.send("_newwire=0,30,2,10"), "ok");
    ASSERT_EQ(p.send("_newwire=0,31,2,11"), "ok");
    ASSERT_EQ(p.send("_open"), "ok");
    ASSERT_TRUE(home.waitFor((long)(0.3 * RATE) * 4));
    const int noteOn[3] = {0x90, 69, 100};  // the three bytes, then send
    for (int i = 0; i < 3; i++) EXPECT_EQ(p.send("_kon=1," + bits((float)noteOn[i]) + "," + std::to_string(i)), "ok");
    EXPECT_EQ(p.send("_kon=1," + bits(1.0f) + ",3"), "ok");
    // The device takes samples as fast as they come, so the test waits for
    // what it hears rather than for a time.
    auto sounding = [&] {
        auto left = recentLeft(home, 0.2);
        return rms(left, 0, left.size()) > 0.1;
    };
    ASSERT_TRUE(eventually(sounding, 10000)) << "the note-on sounds";
    long on = home.size();
    ASSERT_TRUE(home.waitFor(on + (long)(0.6 * RATE) * 4));
    EXPECT_EQ(p.send("_kon=1," + bits((float)0x80) + ",0"), "ok");
    EXPECT_EQ(p.send("_kon=1," + bits(0.0f) + ",2"), "ok");
    EXPECT_EQ(p.send("_kon=1," + bits(1.0f) + ",3"), "ok");
    auto silentTail = [&] {
        auto left = recentLeft(home, 0.5);
        if (left.size() < (size_t)(0.5 * RATE)) return false;
        for (float v : left)
            if (v != 0) return false;
        return true;
    };
    ASSERT_TRUE(eventually(silentTail, 10000)) << "the note-off ends it";
    EXPECT_EQ(p.send("_close"), "ok");
    EXPECT_EQ(p.send("_geterror"), "");
    p.send("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);

    auto left = channel(home.samples(), 0);
    size_t first = 0, last = left.size();
    while (first < left.size() && left[first] == 0) first++;
    while (last > first && left[last - 1] == 0) last--;
    ASSERT_LT(first, left.size()) << "no sound";
    EXPECT_GE(first, (size_t)(0.25 * RATE)) << "silent before the note";
    // The device takes samples as fast as they come: how long the note
    // sounds depends on how fast the commands follow each other.
    double held = (double)(last - first) / RATE;
    EXPECT_GT(held, 0.5);
    EXPECT_GE(left.size() - last, (size_t)(0.5 * RATE)) << "silent after the note-off";
    // A440 at velocity 100.
    EXPECT_NEAR(rms(left, first, last) * std::sqrt(2.0), 0.5 * 100 / 127.0, 0.01);
    int crossings = 0;
    for (size_t i = first + 1; i < last; i++) crossings += (left[i - 1] < 0) != (left[i] < 0);
    EXPECT_NEAR(crossings / 2.0 / held, 440.0, 5.0);
}

// Real editors inside the engine's windows, under a virtual X server: IEM's
// (made with JUCE, which raises X protocol errors without a window manager)
// and LSP's (which knows its size only once open).
TEST_F(VstProtocol, RealEditorsOpenAndCloseInTheEngine) {
    VirtualDisplay x;
    SKIP_WITHOUT_DISPLAY(x);
    if (!haveFile(IEM_TOOLBOX) || !haveFile(LSP_PHASE_DETECTOR))
        GTEST_SKIP() << "iem-plugin-suite-vst or lsp-plugins-vst is not installed";
    ProgramFolder folder;
    folder.install(IEM_TOOLBOX, "ToolBox");
    folder.install(LSP_PHASE_DETECTOR, "PhaseDetector");
    WinEngineProgram p({ENGINE_START_WORD}, folder.path);
    ASSERT_EQ(p.send("_newobj=ToolBox"), "ok:0");
    ASSERT_EQ(p.send("_newobj=PhaseDetector"), "ok:1");
    EXPECT_EQ(p.send("0,conv=_effEditOpen"), "");
    EXPECT_EQ(p.send("1,conv=_effEditOpen"), "");
    const std::string iem = "IEM - ToolBox", lsp = "LSP VST - LSP Phase Detector [VST]";
    Window a = x.waitForWindow(iem), b = x.waitForWindow(lsp);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_TRUE(eventually([&] { return x.childCount(a) >= 1 && x.childCount(b) >= 1; }, 10000));
    Window root;
    int px, py;
    unsigned width = 0, height = 0, border, depth;
    EXPECT_TRUE(eventually([&] {
        XGetGeometry(x.display(), b, &root, &px, &py, &width, &height, &border, &depth);
        return width > 100 && height > 100;
    })) << "sized by the editor once open: " << width << "x" << height;
    EXPECT_EQ(p.send("_kon=1," + bits(0.25f) + ",3"), "ok") << "values while the editor shows";
    x.closeBox(a);
    EXPECT_TRUE(x.waitUntilGone(iem));
    EXPECT_EQ(p.send("_xdversion"), "145") << "the engine answers after its editor's X errors";
    EXPECT_EQ(p.send("_delobj=1"), "ok");  // with its editor open
    EXPECT_TRUE(x.waitUntilGone(lsp));
    EXPECT_EQ(p.send("_delobj=0"), "ok");
    EXPECT_EQ(p.send("_geterror"), "Plugin error: number of aouts greater than 9!!,0");
    p.send("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);
}
