// OrvWinEngine plays and records through its own audioOut and audioIn,
// driven through its standard streams, on real ALSA devices without a sound
// card: a 1 kHz sine through the MME and the DirectSound kind into a
// recording device, a device paced by a JACK server that keeps the engine's
// audio thread to real time, and audioIn's MME kind recording a known
// signal from a file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AudioWin.h"
#include "protocol/recording_home.h"
#include "win_engine_program.h"
#include "win_test_support.h"

namespace {

const int RATE = 44100;
const long BYTES_PER_SECOND = RATE * 2 * 2;

std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

void expectSteps(WinEngineProgram& e, const std::vector<std::pair<std::string, std::string>>& steps) {
    for (const auto& s : steps) ASSERT_EQ(e.send(s.first), s.second) << s.first;
}

// The port that "getname" names `name`, or -1.
int portNamed(WinEngineProgram& e, int object, const std::string& name) {
    for (int n = 1; n < 256; n++) {
        const std::string r = e.send(std::to_string(object) + ",conv=getname " + std::to_string(n));
        if (r == name) return n;
        if (r.empty()) return -1;
    }
    return -1;
}

// A 1 kHz sine at half scale on audioOut 4's left input; upsamp 3's value
// on its right.
void sinePatch(WinEngineProgram& e) {
    expectSteps(e, {{"_newobj=table", "ok:0"},
                    {"0,conv=harm 4096 0.5", ""},
                    {"_newobj=upsamp", "ok:1"},
                    {"_newobj=oscil", "ok:2"},
                    {"_newobj=upsamp", "ok:3"},
                    {"_newobj=audioOut", "ok:4"},
                    {"_newwire=0,40,2,20", "ok"},
                    {"_newwire=1,30,2,10", "ok"},
                    {"_newwire=2,30,4,10", "ok"},
                    {"_newwire=3,30,4,11", "ok"},
                    {"_kon=1," + bits(1000.0f) + ",0", "ok"}});
}

std::vector<int16_t> channel(const std::vector<int16_t>& s, int c) {
    std::vector<int16_t> one;
    for (size_t i = (size_t)c; i < s.size(); i += 2) one.push_back(s[i]);
    return one;
}

// One second from the first sound: a half-scale sine, truncated toward zero
// (full scale times 0.5 is 16383.5), crossing zero a thousand times.
void expectHalfScaleThousandHertz(const std::vector<int16_t>& left) {
    size_t start = 0;
    while (start < left.size() && std::abs(left[start]) < 1000) start++;
    ASSERT_GE(left.size(), start + RATE + 1) << "a second of the sine";
    int high = 0, low = 0, crossings = 0;
    for (size_t i = start + 1; i <= start + RATE; i++) {
        high = std::max<int>(high, left[i]);
        low = std::min<int>(low, left[i]);
        if (left[i - 1] < 0 && left[i] >= 0) crossings++;
    }
    EXPECT_EQ(high, 16383);
    EXPECT_EQ(low, -16383);
    EXPECT_NEAR(crossings, 1000, 2);
}

// The right input was held at each value for a while: its samples, and no
// rounding away from zero or down to -32768.
void expectValuesTruncatedAndClipped(const std::vector<int16_t>& right) {
    std::map<int, long> count;
    for (int16_t v : right) count[v]++;
    for (int v : {16383, -16383, 32767, -32767}) EXPECT_GT(count[v], 4000) << v;
    for (int v : {16384, -16384, -32768}) EXPECT_EQ(count[v], 0) << v;
}

// CPU ticks of each thread of a process.
std::map<std::string, long> threadTicks(pid_t pid) {
    std::map<std::string, long> ticks;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return ticks;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(tasks + "/" + e->d_name + "/stat");
        std::string line((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; i++) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        ticks[e->d_name] = utime + stime;
    }
    closedir(d);
    return ticks;
}

// Under the address sanitizer PortAudio's probe of a device over ALSA's null
// device (listing the ASIO kind as audioOut is made) asks for a buffer of
// hundreds of megabytes, which the sanitizer takes seconds to map: the
// engine's sanitizer refuses allocations that large instead, and the probe
// of such a device fails at once. The tests play through the MME and
// DirectSound kinds.
std::string sanitizerOptions() {
    std::string options = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
#if defined(__SANITIZE_ADDRESS__)
    options += ":max_allocation_size_mb=64:allocator_may_return_null=1";
#endif
    return options;
}

class WinEngineAudio : public ::testing::Test {
protected:
    EnvSetting os{"OS", nullptr};
    EnvSetting pcm{"ORV_PCM", nullptr};
    EnvSetting sanitizer{"ASAN_OPTIONS", sanitizerOptions()};
};

struct Kind {
    const char* name;
    const char* device;  // as "getname" names it
    double stepSeconds;  // of sound per value of the right input
};

class WinEngineAudioKinds : public WinEngineAudio, public ::testing::WithParamInterface<Kind> {};

}  // namespace

TEST_P(WinEngineAudioKinds, AThousandHertzSinePlaysInto16BitSamplesOfARecordingDevice) {
    FileDevicesHome home;
    ASSERT_TRUE(home.ready());
    WinEngineProgram e({"OrvEdit"});
    sinePatch(e);
    const int port = portNamed(e, 4, GetParam().device);
    ASSERT_GT(port, 0) << GetParam().device;
    EXPECT_EQ(e.send("4,conv=setport " + std::to_string(port)), "");
    ASSERT_EQ(e.send("_kon=3," + bits(0.5f) + ",0"), "ok");
    ASSERT_EQ(e.send("_open"), "ok");
    const long step = (long)(GetParam().stepSeconds * BYTES_PER_SECOND);
    for (float v : {-0.5f, 1.5f, -1.5f, 0.0f}) {
        ASSERT_TRUE(home.waitFor(home.size() + step)) << v;
        ASSERT_EQ(e.send("_kon=3," + bits(v) + ",0"), "ok");
    }
    EXPECT_EQ(e.send("_close"), "ok");
    EXPECT_EQ(e.send("_geterror"), "");
    EXPECT_EQ(e.send("(exit)"), "<no reply>");
    EXPECT_EQ(e.waitExit(5000), 0);

    const std::vector<int16_t> s = home.samples();
    expectHalfScaleThousandHertz(channel(s, 0));
    expectValuesTruncatedAndClipped(channel(s, 1));
}

INSTANTIATE_TEST_SUITE_P(MmeAndDirectSound, WinEngineAudioKinds,
                         ::testing::Values(Kind{"Mme", "recorder", 1.0}, Kind{"DirectSound", "DS: recorder", 0.3}),
                         [](const ::testing::TestParamInfo<Kind>& k) { return std::string(k.param.name); });

TEST_F(WinEngineAudio, APacedDeviceTakesThreeSecondsForThreeSecondsOfSoundAndTheAudioThreadWaitsMeanwhile) {
    PacedHome home(RATE, 512);
    ASSERT_TRUE(home.ready());
    ASSERT_TRUE(home.server.ready(10)) << "the JACK server did not start";
    WinEngineProgram e({"OrvEdit"});
    sinePatch(e);
    const int port = portNamed(e, 4, "pacedrecorder");
    ASSERT_GT(port, 0);
    EXPECT_EQ(e.send("4,conv=setport " + std::to_string(port)), "");
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ(e.send("_open"), "ok");
    ASSERT_TRUE(home.waitFor(BYTES_PER_SECOND / 2));
    const auto from = std::chrono::steady_clock::now();
    const std::map<std::string, long> before = threadTicks(e.processId());
    ASSERT_TRUE(home.waitFor(3 * BYTES_PER_SECOND));
    const auto to = std::chrono::steady_clock::now();
    const std::map<std::string, long> after = threadTicks(e.processId());
    const double seconds = std::chrono::duration<double>(to - opened).count();
    EXPECT_EQ(e.send("_close"), "ok");
    EXPECT_EQ(e.send("_geterror"), "");
    e.send("(exit)");
    EXPECT_EQ(e.waitExit(5000), 0);

    // The device's own buffer fills at once; the rest at its pace. An
    // unpaced device takes a fraction of a second.
    EXPECT_GT(seconds, 2.7);
    EXPECT_LT(seconds, 3.6);
    const double interval = std::chrono::duration<double>(to - from).count() * sysconf(_SC_CLK_TCK);
    long total = 0, busiest = 0;
    for (const auto& t : after) {
        const auto b = before.find(t.first);
        const long used = t.second - (b == before.end() ? 0 : b->second);
        total += used;
        busiest = std::max(busiest, used);
    }
    RecordProperty("engine_cpu_share", std::to_string(total / interval));
    RecordProperty("busiest_thread_cpu_share", std::to_string(busiest / interval));
    printf("3 s of sound took %.2f s; engine CPU share while paced: %.1f%% in all, %.1f%% in its busiest thread\n",
           seconds, 100.0 * total / interval, 100.0 * busiest / interval);
    EXPECT_LT(busiest / interval, 0.15) << "a thread that spins takes a whole core";
    EXPECT_LT(total / interval, 0.30);
    const std::vector<int16_t> s = home.samples();
    expectHalfScaleThousandHertz(channel(s, 0));
}

TEST_F(WinEngineAudio, AnMmeInputRecordsAKnownSignalAndOutputsItScaledBy1Over32767) {
    FileDevicesHome home;
    ASSERT_TRUE(home.ready());
    WinEngineProgram e({"OrvEdit"});
    expectSteps(e, {{"_newobj=audioIn", "ok:0"},
                    {"_newobj=audioOut", "ok:1"},
                    {"_newwire=0,30,1,10", "ok"},
                    {"_newwire=0,31,1,11", "ok"}});
    const int in = portNamed(e, 0, "capturefile"), out = portNamed(e, 1, "recorder");
    ASSERT_GT(in, 0);
    ASSERT_GT(out, 0);
    EXPECT_EQ(e.send("0,conv=setport " + std::to_string(in)), "");
    EXPECT_EQ(e.send("1,conv=setport " + std::to_string(out)), "");
    ASSERT_EQ(e.send("_open"), "ok");
    ASSERT_TRUE(home.waitFor((long)home.capture.size() * 2 + 8192));
    EXPECT_EQ(e.send("_close"), "ok");
    EXPECT_EQ(e.send("_geterror"), "");
    e.send("(exit)");
    EXPECT_EQ(e.waitExit(5000), 0);

    // The recording device takes the output as audioOut converts it.
    const std::vector<int16_t> s = home.samples();
    ASSERT_GE(s.size(), home.capture.size());
    const float scale = 1.0f / 32767.0f;
    EXPECT_EQ(s[0], 32767);
    for (size_t i = 0; i < home.capture.size(); i++)
        ASSERT_EQ(s[i], win::toSample(home.capture[i] * scale)) << i << ": " << home.capture[i];
}
