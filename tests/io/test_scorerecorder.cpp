// scoreToDisk on a clock the test sets: the score text, line by line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "ScoreRecorder.h"
#include "io/SoundFixtures.h"
#include "objects/ObjectFixture.h"

using sound::TempFolder;

namespace {

// Drives a scoreToDisk recorder with a hand-set clock and compares the files it writes with the
// expected text. A test names the file with sendWord, switches recording on and off through the
// last input, and sends values to the inputs before it. Times in the score are seconds since
// switching on, taken from fakeNow through msClock. SetUp puts the clock back to 1000 for each
// test, and at() moves it.
int32_t fakeNow = 0;
int32_t fakeClock() { return fakeNow; }

std::string textOf(const std::string& path) {
    std::ifstream f(path);
    // A missing file reads as "", the same as an empty one. The extra parentheses keep the line
    // from being taken for a function declaration.
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The name appears twice, with the added suffix in the file line and without it in the instance
// line.
std::string header(const std::string& name) {
    return "// `scoreToDisk'\n"
           "// Created with Orv <https://example.org/orv>\n"
           "// file: " + name + ".sasl\n"
           "\n\n"
           "// Create an instance of the instrument. '-1' is the\n"
           "// duration, which you may want to adjust.\n"
           "instance : 0 " + name + " -1 // p1 p2 p3 ...\n"
           "\n\n"
           "// Recorded realtime control events:\n";
}

struct Recorder : ::testing::Test {
    // Declared before score, so the recorder is destroyed, and its stream closed, while the folder
    // object still exists.
    TempFolder dir;
    scoreToDisk score;
    void SetUp() override {
        scoreToDisk::msClock = fakeClock;
        fakeNow = 1000;
    }
    // msClock is shared by all recorders, so the real clock is put back for tests elsewhere in the
    // same program.
    void TearDown() override { scoreToDisk::msClock = scoreToDisk::wallClockMs; }
    void at(int32_t ms) { fakeNow = ms; }
};

}  // namespace

TEST_F(Recorder, DefaultsAfterConstruction) {
    EXPECT_STREQ(score.scoreName, "../noname.sasl");
    EXPECT_STREQ(score.inputNames[0], "arg0");
    EXPECT_STREQ(score.inputNames[9], "arg9");
    EXPECT_EQ(score.kins, 2u);
    EXPECT_EQ(score.ains + score.aouts + score.kouts, 0u);
    ASSERT_NE(score.tipTokenizer, nullptr);
    EXPECT_EQ(score.tipTokenizer->countTokens(), 0);
    char tip[2048];
    score.tooltips(tip, PORT_KIN, 0);
    EXPECT_STREQ(tip, "arg0");
    // The last input is the on/off switch, whatever its stored name; with two inputs that is input
    // 1.
    score.tooltips(tip, PORT_KIN, 1);
    EXPECT_STREQ(tip, "on/off");
}

TEST_F(Recorder, TheDefaultNameGetsASecondSuffix) {
    // The default name points one folder up: record from a folder below ours.
    std::string below = dir / "sub";
    ASSERT_EQ(mkdir(below.c_str(), 0700), 0);
    char keep[4096];
    ASSERT_NE(getcwd(keep, sizeof keep), nullptr);
    ASSERT_EQ(chdir(below.c_str()), 0);
    score.kin(1.0f, 1);
    score.kin(0.0f, 1);
    // The working directory belongs to the whole process, so it is put back before anything else
    // runs.
    ASSERT_EQ(chdir(keep), 0);
    EXPECT_EQ(textOf(dir / "noname.sasl.sasl"), header("../noname.sasl") + "\n\n0  end\n\n");
}

TEST_F(Recorder, ValuesAndTheEndLineCarryTheirTimes) {
    std::string name = dir / "song";
    sendWord(&score, name.c_str());
    score.kin(440.0f, 0);  // idle: dropped
    at(5000);
    score.kin(1.0f, 1);
    at(5500);
    score.kin(440.0f, 0);
    at(6001);
    score.kin(-0.125f, 0);
    score.kin(1.0e7f / 3.0f, 0);
    at(7250);
    score.kin(0.0f, 1);
    score.kin(3.0f, 0);  // idle again: dropped
    // Recording starts at 5000, so 5500 gives 0.5, 6001 gives 1.001 and 7250 gives 2.25. Values
    // keep six significant digits, which turns a third of 1.0e7 into 3.33333e+06.
    EXPECT_EQ(textOf(name + ".sasl"), header(name) +
                                          "0.5  instance control arg0 440\n"
                                          "1.001  instance control arg0 -0.125\n"
                                          "1.001  instance control arg0 3.33333e+06\n"
                                          "\n\n2.25  end\n\n");
}

TEST_F(Recorder, SwitchingOnAgainEndsTheFileAndStartsItAfresh) {
    std::string name = dir / "again";
    sendWord(&score, name.c_str());
    score.kin(1.0f, 1);
    score.kin(1.0f, 0);
    at(3000);
    score.kin(-1.0f, 1);  // any value but 0 switches on
    at(3100);
    score.kin(2.0f, 0);
    EXPECT_TRUE(score.scoreStream != nullptr);
    score.kin(0.0f, 1);
    // The value 1 recorded before the restart is gone, and times count from the second start: 3100
    // - 3000 is 0.1 seconds.
    EXPECT_EQ(textOf(name + ".sasl"), header(name) + "0.1  instance control arg0 2\n\n\n0.1  end\n\n");
    score.kin(0.0f, 1);  // off while idle: nothing
    EXPECT_EQ(score.scoreStream, nullptr);
}

TEST_F(Recorder, TheClockMayWrapWhileRecording) {
    std::string name = dir / "wrap";
    sendWord(&score, name.c_str());
    at(2147483000);
    score.kin(1.0f, 1);
    // The sum 2147484500 is past the largest int32_t and becomes -2147482796. It is formed
    // unsigned because signed overflow is undefined. The recorder's difference has to wrap as well
    // to come out as 1500 ms.
    at((int32_t)(2147483000u + 1500u));
    score.kin(0.0f, 1);
    EXPECT_EQ(textOf(name + ".sasl"), header(name) + "\n\n1.5  end\n\n");
}

TEST_F(Recorder, TipNamesAnInputAndUpAddsOne) {
    std::string name = dir / "tips";
    sendWord(&score, name.c_str());
    sendWord(&score, "tip 1 cut off");
    EXPECT_STREQ(score.inputNames[1], "cut off");
    // With a third input the switch moves from input 1 to input 2, and input 1 becomes a control
    // that shows the name given to it before.
    sendWord(&score, "_UP");
    EXPECT_EQ(score.kins, 3u);
    char tip[2048];
    score.tooltips(tip, PORT_KIN, 2);
    EXPECT_STREQ(tip, "on/off");
    score.tooltips(tip, PORT_KIN, 1);
    EXPECT_STREQ(tip, "cut off");

    score.kin(1.0f, 2);
    score.kin(0.5f, 1);
    score.kin(7.0f, 0);
    score.kin(9.0f, 5);  // no such input
    score.kin(0.0f, 2);
    EXPECT_EQ(textOf(name + ".sasl"),
              header(name) + "0  instance control cut off 0.5\n0  instance control arg0 7\n\n\n0  end\n\n");

    // Long names are cut; numbers outside 0 .. 9 and missing names change nothing.
    sendWord(&score, ("tip 9 " + std::string(100, 'n')).c_str());
    EXPECT_EQ(std::string(score.inputNames[9]), std::string(63, 'n'));
    for (const char* bad : {"tip 10 x", "tip -1 x", "tip x y", "tip 3", "tip 3x y"}) sendWord(&score, bad);
    // "tip 3" has no name and "tip 3x y" no clean number, so input 3 keeps its name. Input 0 is
    // checked because "tip x y" must not be read as number 0.
    EXPECT_STREQ(score.inputNames[3], "arg3");
    EXPECT_STREQ(score.inputNames[0], "arg0");
}

TEST_F(Recorder, InputCountStaysBetweenTwoAndNine) {
    sendWord(&score, "_DWN");
    EXPECT_EQ(score.kins, 2u);
    // From 2 inputs, seven of the ten steps count and the last three do nothing.
    for (int i = 0; i < 10; i++) sendWord(&score, "_UP");
    EXPECT_EQ(score.kins, 9u);
    sendWord(&score, "_DWN");
    EXPECT_EQ(score.kins, 8u);
    // The command words must not be taken for a score name.
    EXPECT_STREQ(score.scoreName, "../noname.sasl");
}

TEST_F(Recorder, NamesAreCutAndUnwritableFilesRefused) {
    sendWord(&score, std::string(200, 's').c_str());
    EXPECT_EQ(std::string(score.scoreName), std::string(127, 's'));

    std::string target = dir / "precious";
    { std::ofstream(target) << "keep"; }
    // One bad name lies in a folder that does not exist, the other leads through a symbolic link
    // to an existing file. Opening must refuse the link, or the target would be overwritten.
    std::string link = dir / "link";
    ASSERT_EQ(symlink(target.c_str(), (link + ".sasl").c_str()), 0);
    for (std::string bad : {dir / "missing/score", link}) {
        sendWord(&score, bad.c_str());
        EXPECT_EQ(thrown([&] { score.kin(1.0f, 1); }), "scoreToDisk:: can't make your output file.") << bad;
        EXPECT_EQ(score.scoreStream, nullptr);
        score.kin(1.0f, 0);  // still idle
    }
    EXPECT_EQ(textOf(target), "keep");
}

TEST_F(Recorder, DeletingWhileRecordingClosesWithoutTheEndLine) {
    std::string name = dir / "cut";
    {
        // The inner scope destroys this recorder before the file is read, so its buffered text has
        // reached the file. Only switching off writes the end line.
        scoreToDisk s;
        sendWord(&s, name.c_str());
        s.kin(1.0f, 1);
        s.kin(4.0f, 0);
    }
    EXPECT_EQ(textOf(name + ".sasl"), header(name) + "0  instance control arg0 4\n");
}
