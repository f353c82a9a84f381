// The video objects through OrvWinEngine's standard streams, with the
// stand-in bridge (tests/windows/video/QJmain.java) or a scripted "java".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WinEngine.h"
#include "protocol/feedback_polling.h"
#include "video_test_support.h"
#include "win_engine_program.h"
#include "win_test_support.h"

namespace {

// The text without the leading underscore that marks a refused command's reply. "_geterror" gives
// it bare, followed by a comma and a number.
const std::string kCrashed = "QuickTime objects:: appearently quicktime has crashed. Restart Orv immediately.";

std::string kon(int object, float value, int input) {
    return "_kon=" + std::to_string(object) + "," + bits(value) + "," + std::to_string(input);
}

// An engine whose bridge is the stand-in; the bridge's log is the test's.
class VideoEngine : public ::testing::Test {
protected:
    // Members are constructed in this order and destroyed in reverse, so the log and the CLASSPATH
    // setting exist before the engine program is made and outlive it. Keep p last.
    BridgeLog log;
    EnvSetting classPath{"CLASSPATH", nullptr};
    WinEngineProgram p{{ENGINE_START_WORD}};

    // The folder is joined to "Orvqj.jar" without a separator, so it has to end in one. The ASSERT
    // keeps a test body from running when the engine did not take the folder.
    void SetUp() override { ASSERT_EQ(p.send("_Orvd " + standInFolder()), "_Orvd " + standInFolder()); }

    // The bridge's last line, once it has read `count` lines: lines that
    // travel through the control thread arrive a tick later.
    bool bridgeRead(size_t count) {
        // A surplus line passes here too; a test that must exclude one compares the exact count
        // afterwards.
        return eventually([&] { return log.lines().size() >= count; });
    }
};

TEST_F(VideoEngine, ValuesReachTheBridgeAsSetsourceOrTheValueTimes256PlusTheId) {
    ASSERT_EQ(p.send("_newobj=scene"), "ok:0");  // id 7
    EXPECT_EQ(log.starts(), std::vector<std::string>{standInFolder() + "Orvqj.jar"});
    // A value holds command = value % 256 and data = value / 256 - 1. 1124 = 4 * 256 + 100 is
    // command 100 with data 3 and goes out as setsource. The other two have command 1 and go out
    // as value * 256 + id: 13057 * 256 + 7 = 3342599. The last one, 2147483911, is more than a
    // signed 32-bit integer can hold.
    struct Case {
        float value;
        const char* line;
    } cases[] = {{1124, "setsource 7 3"}, {13057, "3342599"}, {8388609, "2147483911"}};
    for (const Case& c : cases) {
        EXPECT_EQ(p.send(kon(0, c.value, 0)), "ok");
        EXPECT_EQ(log.last(), c.line);
    }
    // Built by a videoMessage and passed on by the control thread.
    ASSERT_EQ(p.send("_newobj=videoMessage"), "ok:1");
    ASSERT_EQ(p.send("_newwire=1,40,0,20"), "ok");
    // Input 0 takes the command and sends no line by itself; input 1 takes the data and sends (50
    // + 1) * 256 + 1 = 13057, the second case again. The five lines are the new scene, the three
    // cases and this one.
    EXPECT_EQ(p.send(kon(1, 1, 0)), "ok");
    EXPECT_EQ(p.send(kon(1, 50, 1)), "ok");
    ASSERT_TRUE(bridgeRead(5));
    EXPECT_EQ(log.last(), "3342599");
    // (65535 + 1) * 256 + 1 = 16777217, the first whole number a float can't hold. The scene
    // applies the same limit to 16777218, although a float holds that one exactly.
    EXPECT_EQ(p.send(kon(1, 65535, 1)),
              "_videoMessage:: the command must be 0 to 255 and (data + 1) * 256 + command at most 16777216, or one "
              "value can't carry them exactly.");
    EXPECT_EQ(p.send(kon(0, 16777218.0f, 0)),
              "_QuickTime objects:: a videoMessage beyond 16777216 can't carry its command and data exactly.");
    EXPECT_EQ(log.lines().size(), 5u);
    EXPECT_EQ(p.send("_geterror"), "");
}

TEST_F(VideoEngine, AVideoMessageInExtractModeSplits1124Into100And3) {
    ASSERT_EQ(p.send("_newobb?>videoMessage"), "ok:>>?@ 0");
    ASSERT_EQ(p.send("_newobj=fader"), "ok:1");
    ASSERT_EQ(p.send("_newobj=fader"), "ok:2");
    p.send("1,conv=A");  // the faders show what arrives
    p.send("2,conv=A");
    ASSERT_EQ(p.send("_newwire=0,40,1,20"), "ok");
    ASSERT_EQ(p.send("_newwire=0,41,2,20"), "ok");
    EXPECT_EQ(p.send("_inf 0,3,1"), "data (0-65535)");
    EXPECT_EQ(p.send(kon(0, 1124, 0)), "ok");
    // One poll may bring just one of the two values, so the replies are collected until both are
    // in, in either order.
    std::string seen;
    EXPECT_TRUE(eventually([&] {
        seen += p.send("_getkouts");
        return seen.find("1," + bits(100) + ",") != std::string::npos &&
               seen.find("2," + bits(3) + ",") != std::string::npos;
    }));
    EXPECT_TRUE(log.starts().empty());  // no video line
}

TEST_F(VideoEngine, TheBridgesRepliesAnswerTheFileListOneLineAtATime) {
    ASSERT_EQ(p.send("_newobj=movie"), "ok:0");
    EXPECT_EQ(p.send("0,conv=clip.mov"), "list 7 clip.mov");
    EXPECT_EQ(p.send("0,conv=refuse"), "_ QJmain:: no such file list");
    EXPECT_EQ(p.send("0,conv=split"), "list 7 split");
    EXPECT_EQ(p.send("0,conv=crlf"), "list 7 crlf");
    // The bridge answers this with two lines. The second stays queued and becomes the reply to the
    // next command.
    EXPECT_EQ(p.send("0,conv=twolines"), "first");
    EXPECT_EQ(p.send("0,conv=next"), "second");
    EXPECT_EQ(p.send("0,conv=long"), std::string(1023, 'x'));
    // An ordinary reply here shows that nothing of the long line was left over.
    EXPECT_EQ(p.send("0,conv=short"), "list 7 short");
    // A carriage return inside the text would start a line of its own.
    EXPECT_EQ(p.send("0,conv=a\rb"), "list 7 a b");
    // 7 + 2038 = 2045 characters. The bridge's line has the longer prefix "setlist 7 " and comes
    // to 2048, and it must still arrive uncut.
    std::string longest(2038, 'f');  // with "0,conv=", the longest command
    p.send("0,conv=" + longest);
    EXPECT_EQ(log.last(), "setlist 7 " + longest);
}

TEST_F(VideoEngine, WiringTwoVideoObjectsSendsMakelinkAndRemovingTheWireDellink) {
    ASSERT_EQ(p.send("_newobj=scene"), "ok:0");  // id 7
    ASSERT_EQ(p.send("_newobj=movie"), "ok:1");  // id 8
    // The source's id comes first, then the destination's. The link depends on the input: 21 makes
    // one, while 20 leaves the log's last line as it was.
    ASSERT_EQ(p.send("_newwire=1,40,0,21"), "ok");
    EXPECT_EQ(log.last(), "makelink 8 7");
    ASSERT_EQ(p.send("_delwire=1,40,0,21"), "ok");
    EXPECT_EQ(log.last(), "dellink 8 7");
    ASSERT_EQ(p.send("_newwire=1,40,0,20"), "ok");  // into the first input: no link
    EXPECT_EQ(log.last(), "dellink 8 7");
    EXPECT_EQ(p.send("_geterror"), "");
}

TEST_F(VideoEngine, ABridgeThatExitsMakesDelSilentAndOtherLinesFailAsCrashed) {
    ASSERT_EQ(p.send("_newobj=scene"), "ok:0");
    ASSERT_EQ(p.send("_newobj=movie"), "ok:1");
    EXPECT_EQ(p.send("0,conv=exit"), "_" + kCrashed);
    // Both objects share one bridge, so the movie fails as well, though the scene's command ended
    // it.
    EXPECT_EQ(p.send("1,conv=clip.mov"), "_" + kCrashed);
    EXPECT_EQ(p.send(kon(1, 1124, 0)), "_" + kCrashed);
    // Wiring does not depend on the bridge: the reply is "ok" and the failed makelink is found
    // through "_geterror" instead.
    ASSERT_EQ(p.send("_newwire=1,40,0,21"), "ok");  // the wire stands
    EXPECT_EQ(p.send("_geterror"), kCrashed + ",0");
    EXPECT_EQ(p.send("_delobj=0"), "ok");
    // A new video object is still made, but it neither restarts the bridge nor reports an error.
    EXPECT_EQ(p.send("_newobj=image"), "ok:0");
    EXPECT_EQ(p.send("_geterror"), "");
    EXPECT_EQ(log.starts().size(), 1u);
    EXPECT_EQ(log.last(), "setlist 7 exit");
}

TEST_F(VideoEngine, ABridgeThatStopsAnsweringFailsAsCrashedAfterTenSeconds) {
    ASSERT_EQ(p.send("_newobj=scene"), "ok:0");
    // The test waits 20 seconds, so that the engine's own limit of ten runs out first.
    EXPECT_EQ(p.send("0,conv=hang", 20000), "_" + kCrashed);
    EXPECT_EQ(p.send("0,conv=again"), "_" + kCrashed);
}

TEST_F(VideoEngine, ExitWithTwoScenesSendsOneExitprepareAndStartsTheBridgeOnce) {
    ASSERT_EQ(p.send("_newobj=scene"), "ok:0");
    ASSERT_EQ(p.send("_newobj=scene"), "ok:1");
    p.send("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);
    // The engine has ended by now, so the log is complete and the whole list can be compared.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"new scene", "new scene", "exitprepare"}));
    EXPECT_EQ(log.starts().size(), 1u);
}

TEST_F(VideoEngine, TheBridgesErrorOutputReachesTheEnginesWithoutBlockingEither) {
    ASSERT_EQ(p.send("_newobj=effectLayer"), "ok:0");
    // Far more than the pipes hold, and nobody reads the engine's error
    // output meanwhile.
    EXPECT_EQ(p.send("0,conv=noise 262144"), "quiet");
    EXPECT_EQ(p.send("0,conv=after"), "list 7 after");
    p.send("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);
    std::string errors = p.rest(true);
    // The bound is far below the amount asked for, because output that nobody reads in time may be
    // lost. What does arrive must contain at least one whole line of 63 characters.
    EXPECT_GE(errors.size(), 60000u);
    EXPECT_NE(errors.find(std::string(63, 'n') + "\n"), std::string::npos);
}

TEST(VideoEngineStart, WithoutAJavaRuntimeAFirstSceneGetsIdZeroAndAFileListCannotInitialise) {
    BridgeLog log;
    PrivateFolder empty;
    // With an empty folder as PATH no java is found. The setting has to come before the engine
    // program, which inherits it.
    EnvSetting path("PATH", empty.path.c_str());
    WinEngineProgram p({ENGINE_START_WORD});
    ASSERT_EQ(p.send("_newobj=scene"), "ok:0");
    EXPECT_EQ(p.send("0,conv=clip.mov"),
              "_QuickTime objects:: can't initialise Quicktime, you might need to install Sun's Java and QuickTime - "
              "as explained in the manual!! - first.");
    EXPECT_EQ(p.send("_newobj=movie"), "ok:1");
    EXPECT_EQ(p.send("_delobj=0"), "ok");
    EXPECT_EQ(p.send("_geterror"), "");
    EXPECT_TRUE(log.starts().empty());
}

TEST(VideoEngineStart, TheBridgeGetsItsClassPathAsOneArgumentWithoutAShell) {
    // The script writes each argument on a line of its own, so a path split at its space would
    // show as two lines, and a shell would have replaced "$(touch x)".
    ScriptedJava java("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"");
    EnvSetting classPath("CLASSPATH", "/lib/a b.jar:$(touch x)");
    WinEngineProgram p({ENGINE_START_WORD});
    ASSERT_EQ(p.send("_Orvd /opt/x y/"), "_Orvd /opt/x y/");
    ASSERT_EQ(p.send("_newobj=scene"), "ok:0");
    EXPECT_EQ(readLines(java.file("args")),
              (std::vector<std::string>{"-classpath", "/lib/a b.jar:$(touch x):/opt/x y/Orvqj.jar", "QJmain"}));
}

}  // namespace
