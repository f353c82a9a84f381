// The example plug-ins in patches the engine program plays through
// PortAudio into a recording ALSA device; the test reads the sound back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/engine_driver.h"
#include "protocol/recording_home.h"

namespace {

// Used for the recording device as well as for turning times into frame counts, so the two cannot
// drift apart.
const int RATE = 44100;
const int CHANNELS = 2;

std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

struct Step {
    std::string command, reply;
};

// One second of stereo frames (left, right) as floats, taken a tenth of a
// second after the first sound of a patch, once 1.2 s of it are recorded.
std::vector<std::pair<float, float>> play(const std::vector<Step>& patch) {
    std::vector<std::pair<float, float>> frames;
    RecordingHome home(RATE, CHANNELS);
    EXPECT_TRUE(home.ready());
    EngineDriver engine(EngineDriver::OWN_PIPES);
    EXPECT_TRUE(engine.started());
    // ASSERT macros need a void function, so failures are only recorded here and the early return
    // hands back an empty vector. Callers check for that first.
    if (!home.ready() || !engine.started()) return frames;
    for (const Step& s : patch) EXPECT_EQ(engine.send(s.command), s.reply) << s.command;
    EXPECT_EQ(engine.send("_open"), "ok");
    // The wait is given in bytes: 52920 frames of two channels at two bytes each, 211680. That
    // covers the tenth skipped and the second read below, with a tenth to spare.
    EXPECT_TRUE(home.waitForSound((long)(1.2 * RATE) * CHANNELS * 2));
    EXPECT_EQ(engine.send("_close"), "ok");
    EXPECT_EQ(engine.send("_geterror"), "");
    engine.send("(exit)", 2000);
    EXPECT_EQ(engine.waitExit(), 0);

    // Read only after the engine has exited, when nothing more is being written.
    std::vector<int16_t> s = home.samples();
    size_t total = s.size() / CHANNELS, start = 0;
    while (start < total && s[start * CHANNELS] == 0 && s[start * CHANNELS + 1] == 0) start++;
    // Skips 4410 frames past the first non-zero one, so the start of the sound stays out of the
    // measurements. A recording that is too short yields fewer frames, which the size check
    // reports.
    start += RATE / 10;
    for (size_t f = start; f < start + RATE && f < total; f++)
        frames.emplace_back(s[f * CHANNELS] / 32768.0f, s[f * CHANNELS + 1] / 32768.0f);
    EXPECT_EQ(frames.size(), (size_t)RATE);
    return frames;
}

// Over one full second a sine of whole-numbered frequency completes whole periods, so the result
// is its peak divided by the square root of 2. An empty vector would divide by zero.
double rms(const std::vector<std::pair<float, float>>& frames, bool left) {
    double sum = 0;
    for (auto& f : frames) sum += std::pow(left ? f.first : f.second, 2.0);
    return std::sqrt(sum / (double)frames.size());
}

// One step of a 16-bit sample on the scale that play() returns.
const float LSB = 1.0f / 32768.0f;

class PluginsAudio : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer takes seconds to map each of libasound's
        // huge null-device buffers; the in-process engine tests cover the
        // same patches there.
        GTEST_SKIP() << "the ALSA file device over null is too large a buffer for the address sanitizer";
#endif
    }
};

}  // namespace

TEST_F(PluginsAudio, AmplitudeScalesASineOnEachChannel) {
    auto frames = play({
        {"_newobj=sinus", "ok:0"},
        {"_newobj=Amplitude", "ok:1"},
        {"_newobj=Amplitude", "ok:2"},
        {"_newobj=audioOut", "ok:3"},
        {"_kon=0," + bits(1000.0f) + ",0", "ok"},
        {"_kon=1," + bits(0.5f) + ",0", "ok"},
        {"_kon=2," + bits(-0.25f) + ",0", "ok"},
        {"_newwire=0,30,1,10", "ok"},
        {"_newwire=0,30,2,10", "ok"},
        {"_newwire=1,30,3,10", "ok"},
        {"_newwire=2,30,3,11", "ok"},
    });
    ASSERT_FALSE(frames.empty());
    // RMS times the square root of 2 gives back the peak, here the left gain of 0.5.
    EXPECT_NEAR(rms(frames, true) * std::sqrt(2.0), 0.5, 0.01);
    // With gains 0.5 and -0.25, left is -2 times right in every frame. Doubling the right sample
    // doubles its rounding error too: one step on the left plus two from the right make the three
    // allowed.
    for (size_t i = 0; i < frames.size(); i++)
        ASSERT_NEAR(frames[i].first, -2 * frames[i].second, 3 * LSB) << i;
}

TEST_F(PluginsAudio, OrvpluginLowpassPassesALowSineAndAttenuatesAHighOne) {
    auto frames = play({
        {"_newobj=sinus", "ok:0"},
        {"_newobj=sinus", "ok:1"},
        {"_newobj=Orvplugin", "ok:2"},
        {"_newobj=Orvplugin", "ok:3"},
        {"_newobj=Amplitude", "ok:4"},  // keeps the low sine clear of full scale
        {"_newobj=audioOut", "ok:5"},
        {"_kon=0," + bits(100.0f) + ",0", "ok"},
        {"_kon=1," + bits(10000.0f) + ",0", "ok"},
        {"_kon=2," + bits(2000.0f) + ",0", "ok"},  // cut-off 1000 Hz
        {"_kon=3," + bits(2000.0f) + ",0", "ok"},
        {"_kon=4," + bits(0.5f) + ",0", "ok"},
        {"_newwire=0,30,4,10", "ok"},
        {"_newwire=4,30,2,10", "ok"},
        {"_newwire=1,30,3,10", "ok"},
        {"_newwire=2,30,5,10", "ok"},
        {"_newwire=3,30,5,11", "ok"},
    });
    ASSERT_FALSE(frames.empty());
    // Each level is divided by the RMS of the sine fed to that filter, 0.5 and 1.0 at the peak, so
    // `low` and `high` are plain gains.
    double low = rms(frames, true) / (0.5 / std::sqrt(2.0));
    double high = rms(frames, false) / (1.0 / std::sqrt(2.0));
    EXPECT_GT(low, 0.9);
    EXPECT_LT(low, 1.1);
    // 10000 Hz lies ten times above the cut-off, where a first-order slope would still leave about
    // 0.1, so this bound asks for a steeper filter.
    EXPECT_LT(high, 0.05);
}

TEST_F(PluginsAudio, HissgenPlaysBoundedPinkNoise) {
    auto frames = play({
        {"_newobj=hissgen", "ok:0"},
        {"_newobj=Amplitude", "ok:1"},
        {"_newobj=audioOut", "ok:2"},
        {"_kon=1," + bits(-1.0f) + ",0", "ok"},
        {"_newwire=0,30,2,10", "ok"},
        {"_newwire=0,30,1,10", "ok"},
        {"_newwire=1,30,2,11", "ok"},
    });
    ASSERT_FALSE(frames.empty());
    double level = rms(frames, true);
    // Noise has no exact level to compare with, so the bounds are wide: the lower one catches near
    // silence, the upper one a wrong scale.
    EXPECT_GT(level, 0.03);
    EXPECT_LT(level, 0.3);
    float peak = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        peak = std::fmax(peak, std::fabs(frames[i].first));
        // Right is the same noise times -1, so each frame must mirror the left within one rounding
        // step per channel. This also lets the peak be taken from the left alone.
        ASSERT_NEAR(frames[i].first, -frames[i].second, 2 * LSB) << i;
    }
    EXPECT_LT(peak, 0.9f) << "never clipped";
}
