// The "sample" generator through the engine program: a table object filled
// from WAV and MP3 files that the test makes, and the loader's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "io/SoundFixtures.h"
#include "protocol/engine_driver.h"

using sound::TempFolder;
using sound::Wav;

namespace {

std::vector<float> numbers(const std::string& text) {
    std::vector<float> v;
    std::istringstream in(text);
    for (float x; in >> x;) v.push_back(x);
    return v;
}

TEST(SampleProtocol, FillsATableFromSoundFiles) {
    TempFolder dir;
    Wav w;
    w.channels = 2;
    w.rate = 22050;
    w.sine(400);
    std::string spaced = dir / "a b.wav";
    ASSERT_TRUE(w.write(spaced));
    std::string mp3 = dir / "tone.mp3";
    ASSERT_TRUE(sound::makeMp3(mp3, dir, 44100, 1, "-t -m m"));

    // The engine's program folder holds mpglib and Libsnd.
    EngineDriver engine(EngineDriver::OWN_PIPES, {EngineDriver::binDir()});
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.send("_newobj=table"), "ok:0");

    // Frames 20 to 99 of the second channel of a name with a blank.
    EXPECT_EQ(engine.send("0,conv=sample 100 \"" + spaced + "\" 20 1"), "");
    EXPECT_EQ(engine.send("0,conv=getsize"), "80");
    std::vector<float> got = numbers(engine.send("0,conv=getmulti 0 1 79"));
    ASSERT_EQ(got.size(), 3u);
    for (auto [i, frame] : {std::pair{0, 20}, {1, 21}, {2, 99}})
        EXPECT_NEAR(got[i], w.samples[2 * frame + 1] / 32768.0f, 1e-5) << frame;

    // The whole first channel.
    EXPECT_EQ(engine.send("0,conv=sample -1 \"" + spaced + "\""), "");
    EXPECT_EQ(engine.send("0,conv=getsize"), "400");
    EXPECT_NEAR(numbers(engine.send("0,conv=getpos 399"))[0], w.samples[798] / 32768.0f, 1e-5);

    // An MP3 file: its length is where its last frame starts.
    EXPECT_EQ(engine.send("0,conv=sample -1 " + mp3), "");
    int frames = std::stoi(engine.send("0,conv=getsize"));
    EXPECT_EQ(frames % 1152, 0);
    EXPECT_GE(frames, 44100 - 1152);

    // Refusals keep the table.
    EXPECT_EQ(engine.send("0,conv=sample -1 " + dir / "none.wav"), "_table:: sample not found or invalid - " + dir / "none.wav");
    EXPECT_EQ(engine.send("0,conv=sample 10 \"" + spaced + "\" 20"),
              "_table:: sample: your read offset is bigger than the given size or bigger than the filesize.");
    EXPECT_EQ(engine.send("0,conv=getsize"), std::to_string(frames));
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
}

TEST(SampleProtocol, AnMp3FileWithoutTheDecoderLibrary) {
    TempFolder dir;
    std::string mp3 = dir / "tone.mp3";
    ASSERT_TRUE(sound::makeMp3(mp3, dir, 4410, 1, "-t -m m"));
    EngineDriver engine(EngineDriver::OWN_PIPES, {dir.path});
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.send("_newobj=table"), "ok:0");
    EXPECT_EQ(engine.send("0,conv=sample -1 " + mp3), "_table:: \"mpglib\" library not found to decode file - " + mp3);
    EXPECT_EQ(engine.send("0,conv=getsize"), "16");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
}

}  // namespace
