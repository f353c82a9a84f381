// audioFromDisk in an embedded engine: its list of names, playing by number,
// the end-of-file policy, speeds read from WAV files the test writes, the
// control outputs fired through the engine, and every refusal text.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "AudioLoader.h"
#include "Factory.h"
#include "FilePlayers.h"
#include "TopEngine.h"
#include "io/SoundFixtures.h"

using sound::TempFolder;
using sound::Wav;

namespace {

// Every ordered comparison with NaN is false, so a check written as "below 0 or above 200" would
// let it pass.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Gives the text of a thrown C string, or "" when nothing was thrown, so tests can compare success
// and refusal in the same way. Exceptions of other types pass through.
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "";
}

// A stereo ramp: file `k` starts at k * 2000 on the left, the right is its negative.
Wav ramp(int k, int frames, int rate = 44100, int channels = 2) {
    Wav w;
    w.channels = channels;
    w.rate = rate;
    // Frame f of file k is k * 2000 + f, interleaved with its negative for stereo: frame 5 of file
    // 2 is 4005, -4005. The first frames of two files thus differ, which lets a test tell from one
    // sample which file is playing.
    for (int f = 0; f < frames; f++) {
        w.samples.push_back(k * 2000 + f);
        if (channels == 2) w.samples.push_back(-(k * 2000 + f));
    }
    return w;
}

// Every frame of a file as the sound-file loader reads it.
struct Frames {
    std::vector<float> left, right;
    explicit Frames(const std::string& path) {
        audioLoader l(sound::binDir().c_str());
        // With blocks of one frame, a and b hold exactly one frame per call, and framesProduced ==
        // 0 can only mean the end. The expected values come from the loader itself, so tests can
        // compare floats exactly without repeating its scaling.
        l.setbuffersize(1);
        l.setFile(path.c_str(), "test");
        float a, b;
        float* out[2] = {&a, &b};
        for (;;) {
            l.aprocess(nullptr, out);
            if (l.framesProduced == 0) break;
            left.push_back(a);
            right.push_back(b);
        }
    }
    // The player's reading at position p: linear between frames, from
    // silence before the first frame.
    float at(const std::vector<float>& v, double p) const {
        // p must not be below -1. At -1 the result is 0, and at -0.5 it is half the first frame.
        if (p < 0) return (float)((1 + p) * v[0]);
        size_t i = (size_t)p;
        double f = p - (double)i;
        // A whole position returns before v[i + 1] is touched, so the last frame can be read. A
        // fractional position after the last frame would index past the end; callers have to stop
        // before that.
        return f == 0 ? v[i] : (float)((1 - f) * v[i] + f * v[i + 1]);
    }
};

class Sink : public Baseclass {
public:
    std::vector<float> heard;
    Sink() { kins = 1; }
    // Keeps the values in the order they were fired, so a test can compare the whole sequence,
    // including repeated zeros.
    bool kin(float value, unsigned) override {
        heard.push_back(value);
        return false;
    }
};

Baseclass* sinks(const char* type) { return strcmp(type, "test.sink") == 0 ? new Sink() : nullptr; }

// An embedded engine (no threads of its own) holding one audioFromDisk.
struct Player {
    static constexpr unsigned BLOCK = 64;
    TopEngine engine{true, sound::binDir().c_str()};
    int number;
    audioFromDisk* disk;
    std::vector<float> left = std::vector<float>(BLOCK), right = std::vector<float>(BLOCK);

    Player() {
        // Set before any object is created, so that "test.sink" can be made by name like the
        // built-in types.
        testFactory = sinks;
        engine.setbuffersize(BLOCK);
        number = add("audioFromDisk");
        disk = static_cast<audioFromDisk*>(engine.module(number));
    }
    // testFactory is shared by all Players, so the end of one clears it for any other that is
    // still alive.
    ~Player() { testFactory = nullptr; }
    std::string send(const std::string& command) {
        char buffer[2048];
        // The engine writes its reply over the command in the same buffer, so the buffer must be
        // writable and have room for the longer of the two. A command over 2047 characters is cut.
        snprintf(buffer, sizeof buffer, "%s", command.c_str());
        engine.conversate(buffer);
        return buffer;
    }
    int add(const char* name) {
        std::string r = send(std::string("_newobj=") + name);
        EXPECT_EQ(r.rfind("ok:", 0), 0u) << name << ": " << r;
        // The reply has the form "ok:7"; the number after the third character is used in later
        // commands to address the object.
        return atoi(r.c_str() + 3);
    }
    // The object's own reply, or "<no reply>".
    std::string say(const std::string& command) {
        char text[2048];
        snprintf(text, sizeof text, "%s", command.c_str());
        // An empty reply and no reply are different results: "_getTag title" answers "", while
        // "_getTag" alone is not answered.
        return disk->conversate(text) ? text : "<no reply>";
    }
    std::string kin(float value, unsigned port) {
        // Calls the object directly, so a refusal arrives as an exception. Sent through the
        // engine, the same refusal would come back as reply text.
        return thrown([&] { disk->kin(value, port); });
    }
    // One audio block; returns the frames the player produced.
    int block() {
        float* out[2] = {left.data(), right.data()};
        disk->aprocess(nullptr, out);
        return disk->player->framesProduced;
    }
    // Blocks until one produces no frame; every frame played, left then right.
    std::vector<float> playToEnd(std::vector<float>* rightOut = nullptr) {
        std::vector<float> all;
        // The block that yields 0 frames has already applied the end mode, so on return the player
        // may be on another file. At speed 0 no such block comes, and only the guard would end the
        // loop.
        for (int guard = 0; guard < 100000; guard++) {
            int n = block();
            if (n == 0) break;
            // Only the first n values belong to the file; the rest of a short block is silence and
            // would spoil the frame count.
            all.insert(all.end(), left.begin(), left.begin() + n);
            if (rightOut) rightOut->insert(rightOut->end(), right.begin(), right.begin() + n);
        }
        return all;
    }
    std::string playingNumber() { return say("getplaying"); }
    // A list, an end mode, and file `number` playing.
    void start(const std::string& list, int mode, int number = 1) {
        // The mode is set before the file starts, so it already holds at the first end of file.
        // Refusals are dropped here; a test that cares about them calls kin itself.
        say(list);
        kin((float)mode, 1);
        kin((float)number, 0);
    }
};

// Files 1 .. count of `frames` frames each, listed in a quoted list.
struct Files {
    TempFolder dir;
    std::vector<std::string> paths;
    // Counts from 1 so that file k has the number that input 0 takes. A constructor cannot use
    // ASSERT, which returns from its function, hence the EXPECT.
    Files(int count, int frames) {
        for (int k = 1; k <= count; k++) {
            paths.push_back(dir / std::string("f").append(std::to_string(k)).append(".wav"));
            EXPECT_TRUE(ramp(k, frames).write(paths.back()));
        }
    }
    std::string list() const {
        std::string text;
        // The quotes keep a path with blanks together as one name.
        for (const std::string& p : paths) text += (text.empty() ? "\"" : " \"") + p + "\"";
        return text;
    }
    // Read through the loader, so it can be compared exactly with the first sample of a block.
    float first(int k) const { return Frames(paths[k - 1]).left[0]; }
};

}  // namespace

TEST(AudioFromDisk, IsAnEngineBoundStereoSourceWithFiveInputs) {
    Player p;
    EXPECT_TRUE(p.disk->isA_Osc());
    EXPECT_EQ(p.disk->engine, &p.engine);
    EXPECT_EQ(p.disk->objectIndex, (uint32_t)p.number);
    EXPECT_EQ(p.send("_specs=" + std::to_string(p.number)), ">@C>");
    EXPECT_EQ(p.disk->playing, -1.0f);
    EXPECT_EQ(p.disk->nextFile, -1);
    EXPECT_EQ(p.disk->player->speed, 1.0f);
    EXPECT_EQ(p.disk->player->readPos, 511.0f);
    // Stopped: silence and no frames.
    p.left.assign(Player::BLOCK, 1.0f);
    // left was filled with ones, so the zeros checked next must have been written by this block.
    EXPECT_EQ(p.block(), 0);
    EXPECT_EQ(p.left, std::vector<float>(Player::BLOCK, 0.0f));
}

TEST(AudioFromDisk, AQuotedListFillsTheNamesAndInputZeroPlaysByNumber) {
    Files files(3, 300);
    Player p;
    EXPECT_EQ(p.say(files.list()), "<no reply>");
    ASSERT_EQ(p.disk->fileCount, 3);
    for (int k = 0; k < 3; k++) EXPECT_STREQ(p.disk->fileNames[k], files.paths[k].c_str());

    // Numbers count from 1 while fileNames counts from 0, so 2 plays fileNames[1].
    EXPECT_EQ(p.kin(2, 0), "");
    EXPECT_EQ(p.playingNumber(), "2");
    EXPECT_EQ(p.block(), (int)Player::BLOCK);
    EXPECT_EQ(p.left[0], files.first(2));
    EXPECT_EQ(p.right[0], -files.first(2));

    // 1e30 does not fit an int, so it has to be refused as a float. A refused number leaves file 2
    // playing.
    for (float bad : {4.0f, -1.0f, 1e30f})
        EXPECT_EQ(p.kin(bad, 0), "audioFromDisk: this filename number does not exist.") << bad;
    EXPECT_EQ(p.playingNumber(), "2");

    // 0 is the stop command and not a file number; getplaying then gives -1.
    EXPECT_EQ(p.kin(0, 0), "");
    EXPECT_EQ(p.playingNumber(), "-1");
    EXPECT_EQ(p.say("_isPlaying"), "false");
    EXPECT_EQ(p.block(), 0);
    EXPECT_EQ(p.left, std::vector<float>(Player::BLOCK, 0.0f));
}

TEST(AudioFromDisk, NamesAreAppendedUpTo128AndResetEmptiesTheList) {
    Player p;
    // Each unquoted text is appended as one name, so 128 calls fill indexes 0 to 127. The next one
    // throws and leaves the count at 128.
    for (int i = 0; i < 128; i++) ASSERT_EQ(p.say("name" + std::to_string(i) + ".wav"), "<no reply>");
    EXPECT_EQ(thrown([&] { p.say("one too many.wav"); }), "audioFromDisk: can't handle more than 128 files.");
    EXPECT_EQ(p.disk->fileCount, 128);
    EXPECT_STREQ(p.disk->fileNames[127], "name127.wav");
    EXPECT_EQ(p.say("reset"), "<no reply>");
    EXPECT_EQ(p.disk->fileCount, 0);
    EXPECT_EQ(p.disk->fileNames[0], nullptr);

    std::string list;
    for (int i = 0; i < 129; i++) list += "\"n" + std::to_string(i) + "\" ";
    // A quoted list that is too long is refused as a whole: the count stays 0 and does not stop at
    // 128. Its text differs from that of a single name too many.
    EXPECT_EQ(thrown([&] { p.say(list); }), "audioFromDisk:: it is not allowed to have more than 128 filenames.");
    EXPECT_EQ(p.disk->fileCount, 0);

    // A list reaches the editor through the engine too; a blank inside quotes stays in the name.
    EXPECT_EQ(p.send(std::to_string(p.number) + ",conv=\"a.wav\" \"my song.wav\""), "");
    EXPECT_EQ(p.disk->fileCount, 3);  // blank-separated pieces are counted; the last name is left empty
    EXPECT_STREQ(p.disk->fileNames[1], "my song.wav");
    EXPECT_STREQ(p.disk->fileNames[2], "");
}

TEST(AudioFromDisk, RefusesValuesOutsideTheirRangesWithTheirTexts) {
    const char* speedText = "audioFromDisk:: the speed must be between 0.0 and 200.0 - use a table to do these kind of things";
    const char* percentText = "audioFromDisk:: 4th input: only a number between 0 and 100 is allowed.";
    const char* timeText = "audioFromDisk:: 5th input: time can't be negative.";
    struct Case {
        unsigned port;
        float value;
        const char* text;
    } cases[] = {
        {2, -0.5f, speedText}, {2, 200.5f, speedText}, {2, NaN, speedText}, {2, 0.0f, ""},
        {2, 200.0f, ""},       {3, -1.0f, percentText}, {3, 100.5f, percentText}, {3, NaN, percentText},
        {3, 0.0f, ""},         {3, 100.0f, ""},       {4, -0.5f, timeText}, {4, NaN, timeText},
        {4, 0.0f, ""},
    };
    // An empty text in the table means the value is accepted. The limits themselves, 0, 100 and
    // 200, belong to the valid ranges.
    Player p;
    for (const Case& c : cases) {
        // 0.25 matches none of the refused speeds, so finding it again shows that a refused value
        // was not stored.
        p.disk->player->speed = 0.25f;
        EXPECT_EQ(p.kin(c.value, c.port), c.text) << c.port << " " << c.value;
        if (c.port == 2 && *c.text) {
            EXPECT_EQ(p.disk->player->speed, 0.25f);
        }
    }
    // Through the engine a refusal is the command's reply.
    EXPECT_EQ(p.send("_kon=" + std::to_string(p.number) + ",-1082130432,4"), std::string("_") + timeText);  // -1.0
}

TEST(AudioFromDisk, AtNormalSpeedPlaysTheFileFrameForFrameAndQuantCountsTheLastBlock) {
    TempFolder dir;
    std::string path = dir / "ramp.wav";
    const int FRAMES = 1000;  // 15 whole blocks of 64 and 40 frames
    ASSERT_TRUE(ramp(1, FRAMES).write(path));
    Frames want(path);
    Player p;
    p.say(path);
    ASSERT_EQ(p.kin(1, 0), "");
    EXPECT_EQ(p.say("_isPlaying"), "true");
    EXPECT_EQ(p.say("_getSizeNow"), std::to_string(FRAMES));

    std::vector<float> right;
    // 15 * 64 = 960 frames, so the last block starts at file frame 960 and holds the remaining 40.
    for (int b = 0; b < 15; b++) ASSERT_EQ(p.block(), 64);
    EXPECT_EQ(p.say("quant"), "64");
    EXPECT_EQ(p.block(), 40);
    EXPECT_EQ(p.say("quant"), "40");
    for (int i = 0; i < 40; i++) ASSERT_EQ(p.left[i], want.left[960 + i]);
    // The unused part of the last block has to be cleared, or samples of the block before would be
    // heard again.
    for (unsigned i = 40; i < Player::BLOCK; i++) ASSERT_EQ(p.left[i], 0.0f);
    EXPECT_EQ(p.disk->player->readPos, 511.0f);  // never left the direct path
    // The short block is not yet the end mark; the block after it, with 0 frames, is.
    EXPECT_EQ(p.block(), 0);
    EXPECT_EQ(p.say("quant"), "0");
    // Mode 0: the number stays, the loader has closed the file.
    EXPECT_EQ(p.say("_isPlaying"), "false");
    EXPECT_EQ(p.playingNumber(), "1");
    EXPECT_EQ(p.block(), 0);
}

TEST(AudioFromDisk, SpeedsReadBetweenTheFramesOfTheFile) {
    TempFolder dir;
    std::string path = dir / "ramp.wav";
    ASSERT_TRUE(ramp(1, 3000).write(path));
    Frames want(path);
    struct Case {
        float percent;
        double step;
    } cases[] = {{50, 0.5}, {200, 2.0}, {37, 0.37}, {0, 0.0}};
    // A new Player for each speed, so no position or buffered frames carry over from the case
    // before.
    for (Case c : cases) {
        Player p;
        p.say(path);
        // Set before the file starts, so that the first block already runs at this speed.
        ASSERT_EQ(p.kin(c.percent, 2), "");
        ASSERT_EQ(p.kin(1, 0), "");
        std::vector<float> right;
        // Speed 0 never reaches an end, and playToEnd would run through all its 100000 blocks, so
        // that case is checked separately.
        std::vector<float> left = c.step == 0 ? std::vector<float>() : p.playToEnd(&right);
        if (c.step == 0) {
            // Held at one value for as long as it is asked.
            for (int b = 0; b < 20; b++) {
                ASSERT_EQ(p.block(), (int)Player::BLOCK);
                // Reading starts one frame before the file, so the value held is the silence there
                // and not the first sample.
                ASSERT_EQ(p.left, std::vector<float>(Player::BLOCK, 0.0f));
            }
            continue;
        }
        // Output frame k reads the file at k * step, one frame behind the
        // silence it starts from; the last piece plays out after the loader
        // has closed the file, up to the position just past the last frame.
        ASSERT_NEAR((double)left.size(), 3001 / c.step + 1, 1.0) << c.percent;
        // At step 0.5, output 0 reads position -1 (silence), output 1 reads -0.5 (half the first
        // frame) and output 2 reads 0. The expected length is 3001 / 0.5 + 1 = 6003 frames.
        for (size_t k = 0; k < left.size(); k++) {
            double at = k * c.step - 1;
            // 2999 is the last frame. Beyond it at() has no next frame to blend with, so the
            // fade-out is covered by the length check alone.
            if (at > 2999) break;
            ASSERT_NEAR(left[k], want.at(want.left, at), 2e-6) << c.percent << " frame " << k;
            ASSERT_NEAR(right[k], want.at(want.right, at), 2e-6) << c.percent << " frame " << k;
        }
    }
    // Speed 50 gives each file frame and then the halfway value to the next.
    Player p;
    p.say(path);
    p.kin(50, 2);
    p.kin(1, 0);
    p.block();
    // The two outputs before the first file frame are silence and half of that frame, hence the
    // offset of 2: left[2] is frame 0, left[3] lies between frames 0 and 1.
    for (int f = 0; f < 20; f++) {
        EXPECT_EQ(p.left[2 + 2 * f], want.left[f]);
        EXPECT_FLOAT_EQ(p.left[3 + 2 * f], (want.left[f] + want.left[f + 1]) / 2);
    }
}

TEST(AudioFromDisk, AFileOfAnotherRateIsResampledToTheEngineRate) {
    TempFolder dir;
    std::string path = dir / "fast.wav";
    const int FRAMES = 4800;
    ASSERT_TRUE(ramp(1, FRAMES, 48000).write(path));
    Frames want(path);
    Player p;  // the engine runs at 44100 Hz
    p.say(path);
    ASSERT_EQ(p.kin(1, 0), "");
    std::vector<float> left = p.playToEnd();
    // The rate ratio acts like a speed, even though input 2 is untouched. 48000 / 44100 is about
    // 1.0884, so 4800 frames come out as about 4801 / 1.0884 + 1 = 4412.
    const double factor = 48000.0 / 44100.0;
    EXPECT_NEAR((double)left.size(), (FRAMES + 1) / factor + 1, 1.0);
    // The last two outputs are left out because their positions may lie past the final frame,
    // where at() cannot read.
    for (size_t k = 0; k + 2 < left.size(); k++)
        ASSERT_NEAR(left[k], want.at(want.left, k * factor - 1), 0.25 / 32768) << k;
}

TEST(AudioFromDisk, StoppingOrStartingAnotherFileDropsTheBufferedFrames) {
    Files files(2, 300);
    Player p;
    p.say(files.list());
    // Half speed makes the player read through its buffer, so frames of file 1 are still waiting
    // there when it is stopped or replaced.
    p.kin(50, 2);
    p.kin(1, 0);
    p.block();
    p.kin(0, 0);
    EXPECT_EQ(p.block(), 0);
    EXPECT_EQ(p.left, std::vector<float>(Player::BLOCK, 0.0f));

    p.kin(1, 0);
    p.block();
    p.kin(2, 0);
    p.block();
    // Output 0 of the new file must be the silence before it; a frame left over from file 1 would
    // show up here. At half speed its first frame then follows at output 2.
    EXPECT_EQ(p.left[0], 0.0f);
    EXPECT_EQ(p.left[2], files.first(2));
}

TEST(AudioFromDisk, AHugeRateRatioNeverReadsOutsideItsBuffers) {
    TempFolder dir;
    std::string path = dir / "absurd.wav";
    Wav w = ramp(1, 5000, 1000000000, 1);
    ASSERT_TRUE(w.write(path));
    Frames want(path);
    Player p;
    p.say(path);
    // The step asked for would be 1000000000 / 44100 * 2, about 45351 file frames per output. It
    // is held to 256, which is what the expected values below rest on.
    p.kin(200, 2);
    p.kin(1, 0);
    std::vector<float> left = p.playToEnd();
    // At most half a piece of the file per output frame.
    EXPECT_NEAR((double)left.size(), 5000.0 / 256 + 1, 1.0);
    // Output k reads frame 256 * k - 1: frame 255 for k = 1, frame 4863 for k = 19. Counting
    // starts at 1 because the unsigned 256 * k - 1 would wrap around at 0.
    for (size_t k = 1; k < left.size() && 256 * k - 1 < 5000; k++) EXPECT_EQ(left[k], want.left[256 * k - 1]) << k;
}

TEST(AudioFromDisk, EndModeOneStartsTheFileAgainInTheBlockAfterTheEmptyOne) {
    Files files(1, 100);
    Player p;
    // Mode 1 repeats the file. Its 100 frames come out as 64, 36 and 0, so each repeat costs one
    // silent block.
    p.start(files.list(), 1);
    EXPECT_EQ(p.block(), 64);
    EXPECT_EQ(p.block(), 36);
    EXPECT_EQ(p.block(), 0);  // the end is seen here, and the file is opened again
    EXPECT_EQ(p.say("_isPlaying"), "true");
    EXPECT_EQ(p.block(), 64);
    EXPECT_EQ(p.left[0], files.first(1));
    EXPECT_EQ(p.playingNumber(), "1");
}

TEST(AudioFromDisk, EndModeTwoPlaysTheListOnAndStopsAfterTheLastFile) {
    Files files(2, 100);
    Player p;
    p.start(files.list(), 2);
    // The empty block that ends playToEnd has already opened file 2, so the number read next is
    // the new one.
    EXPECT_EQ(p.playToEnd().size(), 100u);
    EXPECT_EQ(p.playingNumber(), "2");
    EXPECT_EQ(p.block(), 64);
    EXPECT_EQ(p.left[0], files.first(2));
    // One block of 64 was taken above, so 36 of the 100 frames are left. After the last file the
    // mode stops playing instead of going back to file 1.
    EXPECT_EQ(p.playToEnd().size(), 36u);
    EXPECT_EQ(p.playingNumber(), "-1");
    EXPECT_EQ(p.block(), 0);
}

TEST(AudioFromDisk, SetnextChoosesTheFollowingFileWhateverTheEndMode) {
    Files files(3, 100);
    // By themselves the modes would close file 1, repeat it or go on to file 2. File 3 is none of
    // these, so reaching it can only come from setnext.
    for (int mode : {0, 1, 2}) {
        Player p;
        p.start(files.list(), mode);
        EXPECT_EQ(p.say("setnext 3"), "<no reply>");
        EXPECT_EQ(p.disk->nextFile, 3);
        EXPECT_EQ(p.playToEnd().size(), 100u) << mode;
        EXPECT_EQ(p.playingNumber(), "3") << mode;
        // The choice serves once; at the next end of file the mode decides again.
        EXPECT_EQ(p.disk->nextFile, -1);
        EXPECT_EQ(p.block(), 64);
        EXPECT_EQ(p.left[0], files.first(3)) << mode;
    }
    // Playing a file by input 0 forgets a chosen next file.
    Player p;
    // Input 0 is a new start by hand, so the pending choice is cleared at once and not only when
    // file 1 ends.
    p.say(files.list());
    p.say("setnext 2");
    p.kin(1, 0);
    EXPECT_EQ(p.disk->nextFile, -1);
}

TEST(AudioFromDisk, AFileThatCannotBeOpened) {
    Files files(1, 100);
    Player p;
    std::string missing = files.dir / "missing.wav";
    p.say(files.list());
    // The unquoted name is appended to the quoted list, so the missing file gets number 2.
    p.say(missing);
    p.kin(1, 0);
    // Here the caller gets the exception. The file that was playing is closed before the new one
    // is tried, so nothing plays afterwards although getplaying still gives 1.
    EXPECT_EQ(p.kin(2, 0), "audioFromDisk:: sample not found or invalid - " + missing);
    EXPECT_EQ(p.playingNumber(), "1");  // the number stays; the file is closed
    EXPECT_EQ(p.say("_isPlaying"), "false");

    // At the end of a file the failure is caught and playing stops.
    p.kin(2, 1);
    // With mode 2 the missing file is tried inside an audio block. An exception must not leave
    // aprocess there, so the failure shows only as number -1.
    p.kin(1, 0);
    EXPECT_EQ(p.playToEnd().size(), 100u);
    EXPECT_EQ(p.playingNumber(), "-1");
    EXPECT_EQ(p.disk->nextFile, -1);
    // A next file beyond the list also stops.
    p.kin(0, 1);
    p.kin(1, 0);
    // setnext takes a number without comparing it with the list; the check comes when the file
    // ends.
    p.say("setnext 9");
    EXPECT_EQ(p.playToEnd().size(), 100u);
    EXPECT_EQ(p.playingNumber(), "-1");
}

TEST(AudioFromDisk, ChangingTheListDoesNotStopTheFileBeingPlayed) {
    Files files(1, 300);
    Player p;
    p.start(files.list(), 1);
    // One block is taken before the reset, which is why 300 - 64 = 236 frames are expected after
    // it. The names are needed only to open a file, not to go on reading it.
    p.block();
    p.say("reset");
    EXPECT_EQ(p.disk->fileCount, 0);
    EXPECT_EQ(p.playToEnd().size(), 300u - 64u);
    // Looping it again finds no such number any more, so playing stops.
    EXPECT_EQ(p.playingNumber(), "-1");
}

TEST(AudioFromDisk, GotoInputsMoveThroughTheFile) {
    TempFolder dir;
    std::string path = dir / "ramp.wav";
    ASSERT_TRUE(ramp(1, 44100).write(path));
    Frames want(path);
    Player p;
    p.say(path);
    p.kin(1, 0);
    // 0.5 seconds at 44100 Hz is frame 22050, and 25 percent of 44100 frames is frame 11025. The
    // next block has to start exactly there.
    EXPECT_EQ(p.kin(0.5f, 4), "");
    p.block();
    EXPECT_EQ(p.left[0], want.left[22050]);
    EXPECT_EQ(p.kin(25.0f, 3), "");
    p.block();
    EXPECT_EQ(p.left[0], want.left[11025]);
}

TEST(AudioFromDisk, AnMp3FilePlaysAndItsSizeAndSeeksUseTheFrameIndex) {
    TempFolder dir;
    std::string mp3 = dir / "tone.mp3";
    ASSERT_TRUE(sound::makeMp3(mp3, dir, 44100, 2, "-t"));
    Player p;
    p.say(mp3);
    ASSERT_EQ(p.kin(1, 0), "");
    EXPECT_EQ(p.say("_isPlaying"), "true");
    int size = std::stoi(p.say("_getSizeNow"));
    // An MPEG-1 Layer III frame holds 1152 samples per channel, so a size counted in whole frames
    // is a multiple of that.
    EXPECT_EQ(size % 1152, 0);
    EXPECT_GE(size, 44100 - 1152);
    EXPECT_EQ(p.kin(3.0f, 4), "audioFromDisk:: 5th input: the time you request is bigger than the audiofile.");
    // Back to the start after the refused seek, so the count below covers the whole file. The size
    // is only a lower limit for what is played.
    EXPECT_EQ(p.kin(0.0f, 4), "");
    size_t played = p.playToEnd().size();
    EXPECT_GE(played, (size_t)size);
    EXPECT_EQ(p.say("_isPlaying"), "false");
}

TEST(AudioFromDisk, ControlOutputsCarryFramesAndTimeOfEveryBlock) {
    Files files(1, 100);
    Player p;
    EXPECT_EQ(p.send(std::to_string(p.number) + ",conv=_UP"), "");
    EXPECT_EQ(p.disk->kouts, 2u);
    // A second _UP must not add two more outputs, and a second _DWN below must not take the count
    // under 0.
    p.say("_UP");
    EXPECT_EQ(p.disk->kouts, 2u);
    int frames = p.add("test.sink"), time = p.add("test.sink");
    // The wires can be made only after _UP has created the outputs. Port 40 is the first one,
    // frames, and 41 the second, time; 20 is the input of the sink.
    EXPECT_EQ(p.send("_newwire=" + std::to_string(p.number) + ",40," + std::to_string(frames) + ",20"), "ok");
    EXPECT_EQ(p.send("_newwire=" + std::to_string(p.number) + ",41," + std::to_string(time) + ",20"), "ok");
    Sink* f = static_cast<Sink*>(p.engine.module(frames));
    Sink* t = static_cast<Sink*>(p.engine.module(time));

    p.block();  // stopped
    p.say(files.list());
    p.kin(1, 0);
    p.block();
    p.block();
    p.block();
    // The outputs fire in each block, also while stopped and at the end, so four blocks give four
    // values.
    EXPECT_EQ(f->heard, (std::vector<float>{0, 64, 36, 0}));
    ASSERT_EQ(t->heard.size(), 4u);
    EXPECT_EQ(t->heard[0], 0.0f);
    EXPECT_FLOAT_EQ(t->heard[1], 64.0f / 44100.0f);
    EXPECT_EQ(t->heard[2], 0.0f);  // the loader closed the file at its end
    EXPECT_EQ(t->heard[3], 0.0f);

    p.say("_DWN");
    EXPECT_EQ(p.disk->kouts, 0u);
    p.say("_DWN");
    EXPECT_EQ(p.disk->kouts, 0u);
    p.block();
    // Still four values, so the block after _DWN fired nothing.
    EXPECT_EQ(f->heard.size(), 4u);
}

TEST(AudioFromDisk, CommandRepliesAndTags) {
    TempFolder dir;
    // A file holding an ID3v1 tag only.
    std::vector<uint8_t> tagged(200, 0);
    // An ID3v1 tag is the last 128 bytes of a file: the letters TAG, then the title from offset 3.
    // The 200 zero bytes before it take the place of audio.
    std::vector<uint8_t> tag(128, 0);
    memcpy(tag.data(), "TAG", 3);
    memcpy(tag.data() + 3, "Sine", 4);
    tagged.insert(tagged.end(), tag.begin(), tag.end());
    std::string mp3 = dir / "tagged.mp3";
    ASSERT_TRUE(Wav::writeFile(mp3, tagged));

    Player p;
    struct Case {
        std::string command, reply;
    } cases[] = {
        {"_getTag title", ""},
        {"_getTag title " + mp3, "Sine"},
        {"_getTag artist " + mp3, ""},
        {"_getSizeNow", "0"},
        {"_isPlaying", "false"},
        {"_somethingElse", "<no reply>"},
        {"_getTag", "<no reply>"},
        {"quant", "0"},
        {"getplaying", "-1"},
        {"setnext 7", "<no reply>"},
        {"reset", "<no reply>"},
    };
    for (const Case& c : cases) EXPECT_EQ(p.say(c.command), c.reply) << c.command;
    // setnext stored 7 with an empty list, and the reset after it emptied the names but left this
    // choice alone.
    EXPECT_EQ(p.disk->nextFile, 7);
    EXPECT_EQ(p.disk->fileCount, 0);  // none of these is a name
}

TEST(AudioFromDisk, TooltipsNameThePortsAndAMonoFile) {
    TempFolder dir;
    std::string mono = dir / "mono.wav";
    ASSERT_TRUE(ramp(1, 200, 44100, 1).write(mono));
    Player p;
    auto tip = [&](int kind, int port) {
        // Starts empty, so a port without a tooltip, such as input 5, gives "".
        char out[2048] = "";
        p.disk->tooltips(out, kind, port);
        return std::string(out);
    };
    const char* inputs[] = {"play file number", "set looping mode", "playback speed (0...200)",
                            "goto time (0...100 percentage)", "goto time (seconds)"};
    for (int i = 0; i < 5; i++) EXPECT_EQ(tip(PORT_KIN, i), inputs[i]);
    EXPECT_EQ(tip(PORT_KIN, 5), "");
    EXPECT_EQ(tip(PORT_KOUT, 0), "how many samples filled with data");
    EXPECT_EQ(tip(PORT_KOUT, 1), "current time (seconds)");
    EXPECT_EQ(tip(PORT_AOUT, 0), "stereo left output");
    EXPECT_EQ(tip(PORT_AOUT, 1), "stereo right output");

    p.say(mono);
    p.kin(1, 0);
    // The output texts follow the open file: the same two ports were called stereo left and right
    // before the mono file started.
    EXPECT_EQ(tip(PORT_AOUT, 0), "mono output");
    EXPECT_EQ(tip(PORT_AOUT, 1), "mono output");
    p.block();
    // The one channel is copied to both outputs.
    EXPECT_EQ(p.left, p.right);

    std::string help = p.send(std::to_string(p.number) + ",help");
    for (const char* word : {"reset", "quant", "http://", "_getTag", "mpglib", "libsndfile"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

// The editor's commands and values arrive on the command thread while a
// device thread runs passes that play, loop and fire the control outputs.
TEST(AudioFromDiskConcurrency, CommandsWhileTheAudioPassPlaysStayExclusive) {
    Files files(3, 700);
    TopEngine e(false, sound::binDir().c_str());
    e.aouts = 2;
    auto send = [&](const std::string& command) {
        char buffer[2048];
        snprintf(buffer, sizeof buffer, "%s", command.c_str());
        e.conversate(buffer);
        return std::string(buffer);
    };
    send("_setbuffersize 64");
    ASSERT_EQ(e.buffersize, 64u);
    // The replies are checked because the commands below use 0, 1 and 2 as fixed object numbers.
    ASSERT_EQ(send("_newobj=audioFromDisk"), "ok:0");
    ASSERT_EQ(send("_newobj=audioOut"), "ok:1");
    ASSERT_EQ(send("_newobj=fader"), "ok:2");
    ASSERT_EQ(send("_newwire=0,30,1,10"), "ok");
    ASSERT_EQ(send("_newwire=0,31,1,11"), "ok");
    ASSERT_EQ(send("0,conv=_UP"), "");
    // Comes after _UP, which creates port 40. With this wire the audio thread also fires a control
    // value into another object in its passes.
    ASSERT_EQ(send("_newwire=0,40,2,20"), "ok");

    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::thread audio([&] {
        // One buffer holds both channels of a 64-frame block, since the engine is given a single
        // output pointer here.
        std::vector<float> device(64 * 2);
        float* p = device.data();
        while (!done) {
            e.aprocess(nullptr, &p);
            passes++;
        }
    });
    // _kon carries a float as the decimal value of its 32 bits, so 1.0 is sent as 1065353216.
    // memcpy takes the bits without converting the number.
    auto kon = [&](float value, int port) {
        int32_t b;
        memcpy(&b, &value, sizeof b);
        return send("_kon=0," + std::to_string(b) + "," + std::to_string(port));
    };
    // The checks in this loop are EXPECT on purpose: an ASSERT would return while the audio thread
    // is still joinable, and its destructor would end the whole program.
    for (int i = 0; i < 200; i++) {
        // The list is sent first in each round because every tenth round ends with a reset, after
        // which the file number would be refused.
        send("0,conv=" + files.list());
        EXPECT_EQ(kon((float)(i % 3), 1), "ok");
        EXPECT_EQ(kon((float)(1 + i % 3), 0), "ok");
        EXPECT_EQ(kon((float)(50 + i % 150), 2), "ok");
        send("0,conv=setnext " + std::to_string(1 + i % 3));
        send(i % 2 ? "0,conv=_DWN" : "0,conv=_UP");
        // Which number comes back depends on how far the audio thread has got, so only the
        // presence of a reply can be checked.
        EXPECT_FALSE(send("0,conv=quant").empty());
        EXPECT_FALSE(send("0,conv=getplaying").empty());
        if (i % 10 == 0) send("0,conv=reset");
        std::this_thread::yield();
    }
    // Must be set before join, since the audio thread leaves its loop on this flag alone.
    done = true;
    audio.join();
    EXPECT_GT(passes, 0);
    // Checked after the join, when no pass is running: a command that paused the engine without
    // releasing it would leave the depth above 0.
    EXPECT_EQ(e.pauseDepth, 0);
}
