// audioFromDisk in the engine program: a WAV file the test writes plays
// into a recording ALSA device, loops, and reports its frames and time
// through faders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "io/SoundFixtures.h"
#include "protocol/engine_driver.h"
#include "protocol/feedback_polling.h"
#include "protocol/recording_home.h"

using sound::TempFolder;
using sound::Wav;

namespace {

// Frames per second of the recording device, also used to turn seconds into frame counts.
const int RATE = 44100;
const int BLOCK = 512;  // the engine's block size

// Strings rather than literals, because paths and float patterns are put into the commands at run
// time.
struct Exchange {
    std::string command, reply;
};

// Stops at the first wrong reply, as later steps build on earlier ones. ASSERT needs a void
// function and returns from this one only.
void run(EngineDriver& engine, const std::vector<Exchange>& steps) {
    for (const Exchange& e : steps) ASSERT_EQ(engine.send(e.command), e.reply) << e.command;
}

// Sends a value to a control input. The float travels as the decimal value of its 32 bits: kon(0,
// 1, 1) gives "_kon=0,1065353216,1".
std::string kon(int object, float value, int port) {
    return "_kon=" + std::to_string(object) + "," + bits(value) + "," + std::to_string(port);
}

}  // namespace

// Checks the recording sample by sample over three passes of the file, including the length of the
// gap between them.
TEST(FilePlayersProtocol, AWavFilePlaysIntoTheDeviceAndLoopsAfterOneEmptyBlock) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the ALSA file device over null is too large a buffer for the address sanitizer";
#endif
    TempFolder dir;
    Wav w;
    w.channels = 2;
    w.sine(22050);  // half a second; the right channel at twice the frequency
    const int FRAMES = 22050;
    std::string path = dir / "tone.wav";
    ASSERT_TRUE(w.write(path));

    RecordingHome home(RATE, 2);
    ASSERT_TRUE(home.ready());
    EngineDriver engine(EngineDriver::OWN_PIPES, {EngineDriver::binDir()});
    ASSERT_TRUE(engine.started());
    // Everything is set before "_open", and loop mode before playing starts, so the first pass
    // already ends in a loop.
    run(engine, {
                    {"_newobj=audioFromDisk", "ok:0"},
                    {"_newobj=audioOut", "ok:1"},
                    {"_newwire=0,30,1,10", "ok"},
                    {"_newwire=0,31,1,11", "ok"},
                    {"0,conv=\"" + path + "\"", ""},
                    {kon(0, 1, 1), "ok"},  // loop
                    {kon(0, 1, 0), "ok"},
                    {"0,conv=getplaying", "1"},
                    {"_open", "ok"},
                });
    // Three times the file with the block of silence after each.
    const int period = (FRAMES / BLOCK + 2) * BLOCK;
    // 22050 frames fill 43 blocks and 34 frames of a 44th; with the empty block that makes 45
    // blocks, a period of 23040 frames. Three periods plus half a second for the silence before
    // the first sound are 91170 frames.
    const long frames = 3L * period + RATE / 2;
    // A frame is 4 bytes: two channels of 16 bits. The result is asserted only after the engine
    // has been closed and has ended.
    bool recorded = home.waitFor(frames * 4);
    EXPECT_EQ(engine.send("_close"), "ok");
    EXPECT_EQ(engine.send("_geterror"), "");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
    ASSERT_TRUE(recorded);

    std::vector<int16_t> s = home.samples();
    size_t start = 0;
    while (start < s.size() / 2 && s[2 * start] == 0) start++;
    // Keeps the step back below from wrapping round, as start is unsigned.
    ASSERT_GT(start, 0u);
    start--;  // the file's first frame is 0
    // All three periods must lie inside the recording before they are indexed.
    ASSERT_LE(start + 3 * (size_t)period, s.size() / 2);
    for (int copy = 0; copy < 3; copy++) {
        size_t at = start + (size_t)copy * period;
        for (int f = 0; f < FRAMES; f++) {
            // Samples are interleaved, left at 2 * f and right at 2 * f + 1. A difference of two
            // 16-bit steps is allowed.
            ASSERT_NEAR(s[2 * (at + f)], w.samples[2 * f], 2) << "copy " << copy << " frame " << f;
            ASSERT_NEAR(s[2 * (at + f) + 1], w.samples[2 * f + 1], 2) << "copy " << copy << " frame " << f;
        }
        // The remaining 990 frames, 478 from the partly filled block and 512 from the empty one,
        // must be exactly silent on the left channel.
        for (int f = FRAMES; f < period; f++) ASSERT_EQ(s[2 * (at + f)], 0) << "copy " << copy << " frame " << f;
    }
}

// Follows one player from looping to its end through the values its two control outputs send to
// faders 2 and 3.
TEST(FilePlayersProtocol, FramesAndTimeReachFadersAndTheEndIsSeen) {
    TempFolder dir;
    Wav w;
    w.sine(RATE * 2);  // two seconds, mono
    std::string path = dir / "mono tone.wav";
    ASSERT_TRUE(w.write(path));

    // The null device: unpaced, so the file plays many times a second.
    RecordingHome home(RATE, 2);
    ASSERT_TRUE(home.ready());
    {
        // Overwrites the configuration in the private home. The inner block closes the file, so it
        // is complete before the engine starts.
        std::ofstream rc(home.folder + "/.asoundrc");
        rc << "pcm.!default { type null }\n";
    }
    EngineDriver engine(EngineDriver::OWN_PIPES, {EngineDriver::binDir()});
    ASSERT_TRUE(engine.started());
    // In the port counts '>' is 0, '@' is 2 and 'C' is 5, so "_UP" adds two control outputs, the
    // 40 and 41 wired to the faders. Only one file is loaded, so number 2 is refused, and 250 is
    // above the top speed of 200.
    run(engine, {
                    {"_newobj=audioFromDisk", "ok:0"},
                    {"_specs=0", ">@C>"},
                    {"0,conv=_UP", ""},
                    {"_specs=0", ">@C@"},
                    {"_inf 0 3 0", "how many samples filled with data"},
                    {"_inf 0 3 1", "current time (seconds)"},
                    {"_inf 0 2 2", "playback speed (0...200)"},
                    {"_newobj=audioOut", "ok:1"},
                    {"_newwire=0,30,1,10", "ok"},
                    {"_newobj=fader", "ok:2"},
                    {"_newobj=fader", "ok:3"},
                    {"2,conv=A", "0.000000"},  // echo on
                    {"3,conv=A", "0.000000"},
                    {"_newwire=0,40,2,20", "ok"},
                    {"_newwire=0,41,3,20", "ok"},
                    {"0,conv=" + path, ""},  // one name, blank and all
                    {kon(0, 2, 0), "_audioFromDisk: this filename number does not exist."},
                    {kon(0, 250, 2), "_audioFromDisk:: the speed must be between 0.0 and 200.0 - use a table to do "
                                     "these kind of things"},
                    {kon(0, 1, 1), "ok"},  // loop while the faders are read
                    {kon(0, 1, 0), "ok"},
                    {"_inf 0 1 0", "mono output"},
                    {"0,conv=_getSizeNow", std::to_string(RATE * 2)},
                    {"0,conv=_isPlaying", "true"},
                    {"_open", "ok"},
                });
    // A block filled completely from the file reports 512 frames on fader 2.
    EXPECT_NE(feedbackUntil(engine, pairText(2, (float)BLOCK)).find(pairText(2, (float)BLOCK)), std::string::npos);
    // Time runs on: some value above zero reaches the second fader.
    bool timed = eventually([&] {
        // Zero is left out because it would not show time moving; the upper bound is the file's
        // length of two seconds.
        for (auto [id, v] : feedbackPairs(engine.send("_getkouts")))
            if (id == 3 && v > 0.0f && v <= 2.0f) return true;
        return false;
    });
    EXPECT_TRUE(timed);
    // Mode 0: at the end the number stays and the blocks carry no frames.
    EXPECT_EQ(engine.send(kon(0, 0, 1)), "ok");
    // With looping off the current pass plays out first, so the state is polled until it changes.
    EXPECT_EQ(replyUntil(engine, "0,conv=_isPlaying", "false"), "false");
    EXPECT_EQ(engine.send("0,conv=getplaying"), "1");
    EXPECT_EQ(engine.send("0,conv=quant"), "0");
    // Fader 2 showed 512 during play; the 0 shows that blocks go on being reported after the end.
    std::string tail = feedbackUntil(engine, pairText(2, 0.0f));
    EXPECT_NE(tail.find(pairText(2, 0.0f)), std::string::npos) << tail;
    // The control outputs are taken away while audio is open and wires still lead from them to the
    // faders; the engine must go on answering and report no error.
    EXPECT_EQ(engine.send("0,conv=_DWN"), "");
    EXPECT_EQ(engine.send("_specs=0"), ">@C>");
    EXPECT_EQ(engine.send("_close"), "ok");
    EXPECT_EQ(engine.send("_geterror"), "");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
}
