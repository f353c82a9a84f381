// The engine program plays a patch through real PortAudio into an ALSA
// `file` device (over `null`, given by an .asoundrc in a private HOME);
// the test reads back what was recorded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "protocol/engine_driver.h"
#include "protocol/recording_home.h"

namespace {

const int RATE = 44100;
const int CHANNELS = 2;

std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

}  // namespace

TEST(AudioDeviceProtocol, PatchPlaysAThousandHertzSineAtHalfScaleIntoTheDevice) {
#if defined(__SANITIZE_ADDRESS__)
    // libasound gives the null device a buffer of hundreds of megabytes,
    // which the address sanitizer takes seconds per probe to map.
    GTEST_SKIP() << "the ALSA file device over null is too large a buffer for the address sanitizer";
#endif
    RecordingHome home(RATE, CHANNELS);
    ASSERT_FALSE(home.folder.empty());
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());

    const char* patch[][2] = {
        {"_newobj=table", "ok:0"},
        {"0,conv=harm 4096 0.5", ""},
        {"_newobj=upsamp", "ok:1"},
        {"_newobj=oscil", "ok:2"},
        {"_newobj=audioOut", "ok:3"},
        {"3,conv=getname 0", "Default device"},
        {"3,conv=getname 1", "default"},
        {"_newwire=0,40,2,20", "ok"},
        {"_newwire=1,30,2,10", "ok"},
        {"_newwire=2,30,3,10", "ok"},
        {"_newwire=2,30,3,11", "ok"},
    };
    for (auto& step : patch) ASSERT_EQ(engine.send(step[0]), step[1]) << step[0];
    ASSERT_EQ(engine.send("_kon=1," + bits(1000.0f) + ",0"), "ok");
    ASSERT_EQ(engine.send("_open"), "ok");
    EXPECT_EQ(engine.send("_geterror"), "");

    // A second and a half of sound; the device runs at its own pace.
    const long wanted = (long)(1.5 * RATE) * CHANNELS * 2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (home.size() < wanted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(engine.send("_close"), "ok");
    EXPECT_EQ(engine.send("_geterror"), "");
    engine.send("(exit)");
    EXPECT_EQ(engine.waitExit(), 0);
    ASSERT_GE(home.size(), wanted);

    std::vector<int16_t> s = home.samples();
    size_t frames = s.size() / CHANNELS;
    // The table and the frequency reach the oscillator within a few control
    // ticks; measure one second after the first sound.
    size_t start = 0;
    while (start < frames && s[start * CHANNELS] == 0) start++;
    start += RATE / 10;
    ASSERT_LE(start + RATE, frames);
    double sum = 0.0;
    int peak = 0, rising = 0;
    for (size_t f = start; f < start + RATE; f++) {
        int left = s[f * CHANNELS], right = s[f * CHANNELS + 1];
        ASSERT_EQ(left, right) << f;
        sum += (double)left * left;
        peak = std::max(peak, std::abs(left));
        if (f > start && s[(f - 1) * CHANNELS] < 0 && left >= 0) rising++;
    }
    double amplitude = std::sqrt(sum / RATE) * std::sqrt(2.0) / 32768.0;
    EXPECT_NEAR(amplitude, 0.5, 0.01);
    EXPECT_NEAR(peak / 32768.0, 0.5, 0.01);
    EXPECT_NEAR(rising, 1000, 2);  // zero crossings upwards in one second
}

TEST(AudioDeviceProtocol, WithoutAnOutputDeviceThePatchLoadsAndOpenReportsIt) {
    // An ALSA configuration without a usable device: nothing to play on.
    RecordingHome home(RATE, CHANNELS);
    ASSERT_FALSE(home.folder.empty());
    {
        std::ofstream rc(home.folder + "/.asoundrc");
        rc << "pcm.!default { type hw card 99 }\n";
    }
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.send("_newobj=audioOut"), "ok:0");
    ASSERT_EQ(engine.send("_open"), "ok");
    std::string error = engine.send("_geterror");
    EXPECT_EQ(error, "audioOut:: error: the audioOut object has selected a port which does not exist.,0");
    EXPECT_EQ(engine.send("_close"), "ok");
    engine.send("(exit)");
    EXPECT_EQ(engine.waitExit(), 0);
}
