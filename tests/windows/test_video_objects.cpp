// The video bridge and the video objects, against the stand-in bridge
// (tests/windows/video/QJmain.java) and scripted "java" programs.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "EngineForm.h"
#include "TopEngine.h"
#include "VideoObjects.h"
#include "WinEngine.h"
#include "video_test_support.h"
#include "win_test_support.h"

namespace {

// The tests tell two failures apart by text: this one for a bridge that ran and then ended or fell
// silent, the next for one that never got going. Both are compared letter by letter, so the
// spelling has to match what the objects throw.
const char* const kCrashed = "QuickTime objects:: appearently quicktime has crashed. Restart Orv immediately.";
const char* const kCantInitialise =
    "QuickTime objects:: can't initialise Quicktime, you might need to install Sun's Java and QuickTime - as "
    "explained in the manual!! - first.";

// The text a call throws, or "" when it throws nothing.
template <class F>
std::string thrown(F call) {
    // Catches const char* alone. An exception of another type passes through and fails the test
    // instead of being mistaken for a message.
    try {
        call();
    } catch (const char* text) {
        return text;
    }
    return "";
}

// conversate answers in the buffer it was given, so the result is the reply or, where there is
// none, the text itself. Text beyond 2047 characters is cut.
std::string say(Baseclass& b, const std::string& text) {
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", text.c_str());
    b.conversate(buffer);
    return buffer;
}

// The buffer starts zeroed, so a port for which nothing is written gives "".
std::string tooltip(Baseclass& b, int kind, int port) {
    char out[2048] = {0};
    b.tooltips(out, kind, port);
    return out;
}

std::string ask(TopEngine& e, const std::string& command) {
    // One static buffer serves all calls, so ask must not be used from two threads at once. The
    // reply is copied into the returned string before the next call overwrites it.
    static char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", command.c_str());
    e.conversate(buffer);
    return buffer;
}

// Every test starts without a bridge, with the stand-in's folder and no
// CLASSPATH, and leaves no bridge behind.
class VideoBridge : public ::testing::Test {
protected:
    BridgeLog log;
    EnvSetting classPath{"CLASSPATH", nullptr};
    void SetUp() override {
        // The bridge state is global to the process. It is reset first, so the next object starts
        // a new bridge from the folder set here.
        resetVideoBridge();
        snprintf(videoBridgeFolder, sizeof videoBridgeFolder, "%s", standInFolder().c_str());
    }
    // Runs after the test body's objects are destroyed, so their last lines still meet the bridge
    // of their own test. The time limits go back to their defaults because several tests shorten
    // or lengthen them.
    void TearDown() override {
        resetVideoBridge();
        videoBridgeReplyMs = 10000;
        videoBridgeStartMs = 15000;
        snprintf(videoBridgeFolder, sizeof videoBridgeFolder, "./");
    }
};

// ---- videoMessage -------------------------------------------------------------

TEST(VideoMessage, CreateModeSendsDataPlusOneTimes256PlusTheCommand) {
    struct Case {
        float command, data, message;
    } cases[] = {{100, 3, 1124}, {1, 50, 13057}, {255, 0, 511}, {0, 65535, 16777216}, {2.9f, 1.5f, 514}};
    for (const Case& c : cases) {
        videoMessage m;
        // Input 0 just stores the command and produces no output. Input 1 builds the message, so
        // the command has to arrive first.
        EXPECT_FALSE(m.kin(c.command, 0));
        ASSERT_TRUE(m.kin(c.data, 1));
        float out = 0;
        ASSERT_TRUE(m.kout(out, 0));
        EXPECT_EQ(out, c.message) << c.command << " " << c.data;
        EXPECT_FALSE(m.kout(out, 1));
    }
}

// The largest message is (65535 + 1) * 256 + 0 = 16777216, which is 2^24. With command 1 it would
// be 16777217, which a float cannot hold.
TEST(VideoMessage, CreateModeRefusesWhatOneValueCannotCarryExactly) {
    const std::string notExact =
        "videoMessage:: the command must be 0 to 255 and (data + 1) * 256 + command at most 16777216, or one value "
        "can't carry them exactly.";
    // Command 256 would read as command 0 with the next data; above 2^24
    // the float loses the command.
    struct Case {
        float command, data;
    } cases[] = {{256, 0}, {256, 7}, {1, 65535}, {0, 65536}, {3, 1e9f}};
    for (const Case& c : cases) {
        videoMessage m;
        // Puts a good value in place first: (2 + 1) * 256 + 1 = 769. A refused pair must leave it
        // as the output.
        m.kin(1, 0);
        m.kin(2, 1);
        m.kin(c.command, 0);
        EXPECT_EQ(thrown([&] { m.kin(c.data, 1); }), notExact) << c.command << " " << c.data;
        float out = 0;
        m.kout(out, 0);
        EXPECT_EQ(out, 769.0f);  // the last value it carried
    }
    videoMessage m;
    for (unsigned port : {0u, 1u})
        EXPECT_STREQ(thrown([&] { m.kin(-1, port); }).c_str(), "videoMessage:: negative value's are not allowed.");
}

// Splitting undoes the create form: 1124 = 4 * 256 + 100 gives command 100 and data 4 - 1 = 3.
// Asking for the mode already in use changes nothing.
TEST(VideoMessage, ExtractModeSplitsCommandAndData) {
    videoMessage m;
    say(m, "_DWN");  // already the create form
    EXPECT_EQ(m.kins, 2u);
    EXPECT_EQ(say(m, "_UP"), "_UP");  // no reply
    EXPECT_EQ(m.kins, 1u);
    EXPECT_EQ(m.kouts, 2u);
    say(m, "_UP");
    EXPECT_EQ(m.kins, 1u);
    struct Case {
        float message, command, data;
    } cases[] = {{1124, 100, 3}, {13057, 1, 50}, {16777216, 0, 65535}};
    for (const Case& c : cases) {
        ASSERT_TRUE(m.kin(c.message, 0));
        float command = -1, data = -1;
        ASSERT_TRUE(m.kout(command, 0));
        ASSERT_TRUE(m.kout(data, 1));
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(data, c.data);
    }
    // 16777218 is the next float above 16777216, so it is the smallest value that must be refused.
    EXPECT_EQ(thrown([&] { m.kin(16777218.0f, 0); }),
              "videoMessage:: a value beyond 16777216 can't carry its command and data exactly.");
    say(m, "_DWN");
    EXPECT_EQ(m.kins, 2u);
    EXPECT_EQ(m.kouts, 1u);
}

// The mode decides both the number of ports and their texts. A port that the current mode lacks
// answers with an empty tooltip.
TEST(VideoMessage, TooltipsFollowTheMode) {
    videoMessage m;
    EXPECT_EQ(tooltip(m, PORT_KIN, 0), "command (0-256)");
    EXPECT_EQ(tooltip(m, PORT_KIN, 1), "data & generate! (0-65535)");
    EXPECT_EQ(tooltip(m, PORT_KOUT, 0), "videoMessage output");
    EXPECT_EQ(tooltip(m, PORT_KOUT, 1), "");
    say(m, "_UP");
    EXPECT_EQ(tooltip(m, PORT_KIN, 0), "videoMessage input");
    EXPECT_EQ(tooltip(m, PORT_KIN, 1), "");
    EXPECT_EQ(tooltip(m, PORT_KOUT, 0), "command (0-256)");
    EXPECT_EQ(tooltip(m, PORT_KOUT, 1), "data (0-65535)");
    char help[2048] = {0};
    m.helptext(help);
    EXPECT_EQ(std::string(help).find("videoMessage: "), 0u);
}

// ---- The displayable objects and the bridge ---------------------------------------

TEST_F(VideoBridge, TheFirstObjectStartsTheBridgeAndEachGetsTheIdItAnswers) {
    video::scene s;
    video::movie m;
    EXPECT_EQ(s.videoId, 7);
    EXPECT_EQ(m.videoId, 8);
    EXPECT_EQ(videoBridgeState(), VideoBridgeState::RUNNING);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"new scene", "new movie"}));
    // No empty class-path entry without CLASSPATH.
    EXPECT_EQ(log.starts(), std::vector<std::string>{standInFolder() + "Orvqj.jar"});
}

TEST_F(VideoBridge, EachTypeHasItsPortsTooltipsAndHelp) {
    struct Case {
        std::unique_ptr<BaseclassVideo> object;
        const char* name;
        unsigned inputs, outputs;
    };
    // The objects are created in the order of the rows, and each one sends its own "new" line.
    // That makes six lines with effectFilter last, as checked at the end.
    Case cases[] = {{std::make_unique<video::scene>(), "scene", 2, 0},
                    {std::make_unique<video::movie>(), "movie", 1, 1},
                    {std::make_unique<video::image>(), "image", 1, 1},
                    {std::make_unique<video::text>(), "text", 1, 1},
                    {std::make_unique<video::effectLayer>(), "effectLayer", 1, 1},
                    {std::make_unique<video::effectFilter>(), "effectFilter", 2, 1}};
    for (Case& c : cases) {
        BaseclassVideo& o = *c.object;
        EXPECT_EQ(o.kins, c.inputs) << c.name;
        EXPECT_EQ(o.kouts, c.outputs) << c.name;
        EXPECT_EQ(o.ains + o.aouts, 0u);
        EXPECT_EQ(tooltip(o, PORT_KIN, 0), "videoMessage input");
        EXPECT_EQ(tooltip(o, PORT_KIN, 1), c.inputs > 1 ? "give object reference" : "");
        EXPECT_EQ(tooltip(o, PORT_KOUT, 0), c.outputs ? "object reference" : "");
        char help[2048] = {0};
        o.helptext(help);
        EXPECT_EQ(std::string(help).find(std::string(c.name) + ": "), 0u);
        EXPECT_NE(std::string(help).find("100 set and activate the source"), std::string::npos);
        // The help has to fit the 2048-byte buffer with room to spare; a length of 2047 could mean
        // that it was cut off.
        EXPECT_LT(strlen(help), 2047u);
    }
    EXPECT_EQ(log.lines().size(), 6u);
    EXPECT_EQ(log.last(), "new effectFilter");
}

// Command 100 becomes a text line of its own. Other values are sent as value * 256 + id, for
// example 13057 * 256 + 7 = 3342599. The products pass 32 bits, since 16777216 * 256 + 7 =
// 4294967303, so the sum needs a wider integer than that.
TEST_F(VideoBridge, AVideoMessageBecomesSetsourceOrTheValueTimes256PlusTheId) {
    video::scene s;
    ASSERT_EQ(s.videoId, 7);
    struct Case {
        float value;
        const char* line;
    } cases[] = {
        {1124, "setsource 7 3"},     // command 100, data 3
        {13057, "3342599"},          // command 1, data 50
        {8388609, "2147483911"},     // command 1, data 32767: beyond 32 bits
        {16777216, "4294967303"},    // command 0, data 65535
        {-1, "-249"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(s.kin(c.value, 0));
        EXPECT_EQ(log.last(), c.line);
    }
    EXPECT_FALSE(s.kin(1124, 1));  // every input alike
    EXPECT_EQ(log.last(), "setsource 7 3");
    // Counts the lines beforehand to show that a refused value sends nothing, not even a rounded
    // one.
    size_t sent = log.lines().size();
    for (float beyond : {16777218.0f, -16777218.0f, 1e30f})
        EXPECT_EQ(thrown([&] { s.kin(beyond, 0); }),
                  "QuickTime objects:: a videoMessage beyond 16777216 can't carry its command and data exactly.");
    EXPECT_EQ(log.lines().size(), sent);
}

// A reply with a leading underscore is thrown as an error but does not count as a crash: the same
// object goes on talking to the same bridge afterwards.
TEST_F(VideoBridge, TheFileListIsSentAndTheBridgesReplyIsTheAnswer) {
    video::movie m;
    EXPECT_EQ(say(m, "clip.mov other.mov"), "list 7 clip.mov other.mov");
    EXPECT_EQ(log.last(), "setlist 7 clip.mov other.mov");
    // A reply beginning with "_" fails with a blank in its place.
    EXPECT_EQ(thrown([&] { say(m, "refuse"); }), " QJmain:: no such file list");
    EXPECT_EQ(say(m, "again"), "list 7 again");
}

// Replies are matched to commands by order alone, so line ends have to be found whatever way the
// bytes arrive. Bytes after a line end are kept for the next command, and a missing tail is waited
// for.
TEST_F(VideoBridge, RepliesAreReadOneLineAtATime) {
    video::image i;
    EXPECT_EQ(say(i, "split"), "list 7 split");  // in two writes
    EXPECT_EQ(say(i, "crlf"), "list 7 crlf");
    // Two lines in one write: the second is the next command's reply.
    EXPECT_EQ(say(i, "twolines"), "first");
    EXPECT_EQ(say(i, "next"), "second");
    // An ordinary answer here shows that commands and replies are back in step.
    EXPECT_EQ(say(i, "after"), "list 7 after");
    // A reply longer than the buffer keeps its start; the next is whole.
    EXPECT_EQ(say(i, "long"), std::string(1023, 'x'));
    // The unread rest of the overlong line must be thrown away up to its line end, or it would be
    // taken as this command's reply.
    EXPECT_EQ(say(i, "short"), "list 7 short");
}

TEST_F(VideoBridge, TheFileListTravelsWholeOnOneLine) {
    video::text t;
    // A line break inside the list would end the command early and turn the rest into a second
    // one, so both kinds become blanks.
    EXPECT_EQ(say(t, "a\nb\rc"), "list 7 a b c");
    EXPECT_EQ(log.last(), "setlist 7 a b c");
    std::string longest(2047, 'f');
    // The two directions have different limits: all 2047 characters reach the bridge, while the
    // reply is cut to 1023. "list 7 " uses 7 of those, which leaves 1016 of the letters.
    EXPECT_EQ(say(t, longest), "list 7 " + std::string(1023 - 7, 'f'));
    EXPECT_EQ(log.last(), "setlist 7 " + longest);
}

TEST_F(VideoBridge, TheBridgesErrorOutputIsPassedOnWithoutBlockingIt) {
    PrivateFolder folder;
    std::string errors = folder.file("stderr");
    // Text still buffered has to go to the old destination before the descriptor is swapped, or it
    // would add to the byte count in the file.
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    close(file);
    std::string reply;
    bool passedOn;
    {
        video::effectLayer l;
        // Far more than a pipe holds.
        reply = say(l, "noise 262144");
        // The error output travels independently of the reply, so it may still be on its way when
        // say returns. The test polls until the file has exactly 262144 bytes.
        passedOn = eventually([&] {
            struct stat st;
            return stat(errors.c_str(), &st) == 0 && st.st_size == 262144;
        });
    }
    // Ends the bridge while the error output still leads to the file; only then is the saved
    // descriptor put back.
    resetVideoBridge();
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_EQ(reply, "quiet");
    EXPECT_TRUE(passedOn);
}

TEST_F(VideoBridge, ABridgeThatEndsHasCrashedAndOnlyNewAndDelPassSilently) {
    // The reply limit is raised to 60 seconds so that an answer within 5 seconds can only come
    // from noticing the end of file, not from the timeout.
    videoBridgeReplyMs = 60000;
    video::scene s;
    video::movie m;
    // End of file while waiting for the reply: a crash, at once.
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(thrown([&] { say(s, "exit"); }), kCrashed);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(videoBridgeState(), VideoBridgeState::CRASHED);
    // A crash belongs to the bridge, not to the object that met it: the movie gets the same error
    // although it never sent a failing line.
    EXPECT_EQ(thrown([&] { s.kin(13057, 0); }), kCrashed);
    EXPECT_EQ(thrown([&] { say(m, "clip.mov"); }), kCrashed);
    EXPECT_EQ(thrown([&] { s.makeLink(&m); }), kCrashed);
    // "del" is silent because objects are still deleted after a crash, and its buffer comes back
    // unchanged.
    char del[VIDEO_COMMAND_SIZE] = "del 7";
    EXPECT_EQ(thrown([&] { sendVideoLine(del); }), "");
    EXPECT_STREQ(del, "del 7");
    video::image late;
    // An object made after the crash gets id 0 and does not start another bridge; the log still
    // shows one start, and the "exit" line as the last one sent.
    EXPECT_EQ(late.videoId, 0);
    EXPECT_EQ(log.starts().size(), 1u);
    EXPECT_EQ(log.last(), "setlist 7 exit");
}

// The process is still there but sends no reply. When the limit of 300 ms runs out the whole
// bridge is given up, since a late answer would otherwise be read as the reply to the next
// command.
TEST_F(VideoBridge, ABridgeThatStopsAnsweringCountsAsCrashed) {
    videoBridgeReplyMs = 300;
    video::scene s;
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(thrown([&] { say(s, "hang"); }), kCrashed);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(videoBridgeState(), VideoBridgeState::CRASHED);
}

TEST_F(VideoBridge, WithoutAJavaRuntimeTheFirstSceneGetsIdZeroAndLaterLinesCannotInitialise) {
    PrivateFolder empty;
    // PATH leads to an empty folder, so no "java" program can be found and the start itself fails.
    EnvSetting path("PATH", empty.path.c_str());
    auto scene = std::make_unique<video::scene>();
    EXPECT_EQ(scene->videoId, 0);
    EXPECT_EQ(videoBridgeState(), VideoBridgeState::FAILED);
    EXPECT_EQ(thrown([&] { say(*scene, "clip.mov"); }), kCantInitialise);
    EXPECT_EQ(thrown([&] { scene->kin(1124, 0); }), kCantInitialise);
    video::movie m;  // passes silently
    EXPECT_EQ(m.videoId, 0);
    // The id is 0 and there is no bridge to tell, yet deletion still has to finish without an
    // exception.
    EXPECT_EQ(thrown([&] { scene.reset(); }), "");  // "del" fails, swallowed
    EXPECT_TRUE(log.starts().empty());
}

// The class path and the jar reach the program as one argument, joined by a colon, with blanks,
// quotes and backslashes untouched. An empty CLASSPATH counts like an unset one and adds no
// leading colon.
TEST_F(VideoBridge, TheBridgeIsStartedWithAnArgumentVector) {
    struct Case {
        const char* classPath;  // null: unset
        const char* folder;
        const char* second;
    } cases[] = {
        {nullptr, "./", "./Orvqj.jar"},
        {"", "./", "./Orvqj.jar"},
        {"/lib/a b.jar:/c", "/opt/x y/", "/lib/a b.jar:/c:/opt/x y/Orvqj.jar"},
        {"say \"hi\"\\", "C:\\v\\", "say \"hi\"\\:C:\\v\\Orvqj.jar"},
        {"$(touch /tmp/orv_no_shell);x", "./", "$(touch /tmp/orv_no_shell);x:./Orvqj.jar"},
    };
    for (const Case& c : cases) {
        // Each case needs a start of its own, so the failed state left by the previous one is
        // cleared first.
        resetVideoBridge();
        // Records its arguments one per line and ends without answering: a
        // failed start.
        ScriptedJava java("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"");
        EnvSetting classPath("CLASSPATH", c.classPath);
        snprintf(videoBridgeFolder, sizeof videoBridgeFolder, "%s", c.folder);
        video::scene s;
        EXPECT_EQ(s.videoId, 0);
        EXPECT_EQ(videoBridgeState(), VideoBridgeState::FAILED);
        EXPECT_EQ(readLines(java.file("args")), (std::vector<std::string>{"-classpath", c.second, "QJmain"}));
    }
    // Had the command line passed through a shell, the $(touch ...) in the last case would have
    // made this file.
    struct stat st;
    EXPECT_NE(stat("/tmp/orv_no_shell", &st), 0);
}

TEST_F(VideoBridge, ABridgeThatNeverAnswersItsFirstLineHasNotStarted) {
    // Starting has its own time limit, separate from the one for replies. Running out of it gives
    // FAILED, not CRASHED, because no reply ever came.
    videoBridgeStartMs = 300;
    ScriptedJava java("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 60");
    video::scene s;
    EXPECT_EQ(s.videoId, 0);
    EXPECT_EQ(videoBridgeState(), VideoBridgeState::FAILED);
    // The script writes its process number and then uses exec, which keeps that number for the
    // sleep. So it names the very process that must be gone after the failed start.
    std::vector<std::string> pid = readLines(java.file("pid"));
    ASSERT_EQ(pid.size(), 1u);
    EXPECT_TRUE(eventually([&] { return !processRuns(atoi(pid[0].c_str())); }));
}

TEST_F(VideoBridge, ExitSendsExitprepareOnceAndDeletionsStartNoNewBridge) {
    {
        TopEngine e(false, nullptr);
        // Replaces the step that would end the process, so "(exit)" can run inside the test.
        e.exitProcess = [](int) {};
        ASSERT_EQ(ask(e, "_newobj=scene"), "ok:0");
        ASSERT_EQ(ask(e, "_newobj=scene"), "ok:1");
        ask(e, "(exit)");
        EXPECT_EQ(e.node(0), nullptr);
    }
    EXPECT_EQ(videoBridgeState(), VideoBridgeState::ENDED);
    // The scenes are deleted during the exit, but no "del" lines follow "exitprepare" and no
    // second bridge is started to receive them.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"new scene", "new scene", "exitprepare"}));
    EXPECT_EQ(log.starts().size(), 1u);
    // The objects of the ended bridge have nothing to say; a new one starts
    // a new bridge.
    char line[VIDEO_COMMAND_SIZE] = "3342599";
    // In the ENDED state a line from an old object is dropped without an error, unlike after a
    // crash or a failed start.
    EXPECT_EQ(thrown([&] { sendVideoLine(line); }), "");
    video::movie m;
    // The new process counts ids from 7 again, so an id has meaning only for the bridge that gave
    // it.
    EXPECT_EQ(m.videoId, 7);
    EXPECT_EQ(log.starts().size(), 2u);
}

TEST_F(VideoBridge, WiringTwoVideoObjectsIntoASecondInputLinksThem) {
    TopEngine e(false, nullptr);
    ASSERT_EQ(ask(e, "_newobj=scene"), "ok:0");         // id 7
    ASSERT_EQ(ask(e, "_newobj=movie"), "ok:1");         // id 8
    ASSERT_EQ(ask(e, "_newobj=effectFilter"), "ok:2");  // id 9
    ASSERT_EQ(ask(e, "_newobj=text"), "ok:3");          // id 10
    ASSERT_EQ(ask(e, "_newobj=videoMessage"), "ok:4");
    EXPECT_EQ(e.node(0)->kind, KIND_VIDEO);
    EXPECT_EQ(e.node(2)->kind, KIND_VIDEO);
    EXPECT_EQ(e.node(3)->kind, KIND_ORDINARY);  // "text" is no video object for wiring
    EXPECT_EQ(e.node(4)->kind, KIND_ORDINARY);

    // The wire runs from object 1 to object 2, where port 40 is the output and 21 the second
    // input. The link line names the ids in the same order, source first: object 1 has id 8 and
    // object 2 has id 9.
    ASSERT_EQ(ask(e, "_newwire=1,40,2,21"), "ok");
    EXPECT_EQ(log.last(), "makelink 8 9");
    ASSERT_EQ(ask(e, "_newwire=2,40,0,21"), "ok");
    EXPECT_EQ(log.last(), "makelink 9 7");
    // The three wires that follow are accepted as wires but must add nothing to the log. The count
    // is taken here for that comparison.
    size_t sent = log.lines().size();
    // Into a first input, from a text or from a videoMessage: no link.
    ASSERT_EQ(ask(e, "_newwire=1,40,0,20"), "ok");
    ASSERT_EQ(ask(e, "_newwire=3,40,0,21"), "ok");
    ASSERT_EQ(ask(e, "_newwire=4,40,0,21"), "ok");
    EXPECT_EQ(log.lines().size(), sent);

    ASSERT_EQ(ask(e, "_delwire=2,40,0,21"), "ok");
    EXPECT_EQ(log.last(), "dellink 9 7");
    // Deleting an object removes its wires first.
    ASSERT_EQ(ask(e, "_delobj=2"), "ok");
    std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    // One wire, from the movie, is still attached to object 2. Its "dellink" has to go out while
    // id 9 is still known to the bridge, so it comes right before "del 9".
    EXPECT_EQ(lines[lines.size() - 2], "dellink 8 9");
    EXPECT_EQ(lines.back(), "del 9");
    EXPECT_EQ(ask(e, "_geterror"), "");
}

TEST_F(VideoBridge, ALinkTheBridgeCannotTakeIsReportedAndTheWireStands) {
    TopEngine e(false, nullptr);
    ASSERT_EQ(ask(e, "_newobj=scene"), "ok:0");
    ASSERT_EQ(ask(e, "_newobj=image"), "ok:1");
    ask(e, "1,conv=exit");  // the bridge ends
    // The wire belongs to the engine and the link to the bridge. The wire is made even though
    // "makelink" fails, and the failure is kept for _geterror instead of becoming the reply.
    ASSERT_EQ(ask(e, "_newwire=1,40,0,21"), "ok");
    EXPECT_EQ(e.node(0)->incoming.size(), 1);
    EXPECT_EQ(ask(e, "_geterror"), std::string(kCrashed) + ",0");
    ASSERT_EQ(ask(e, "_delwire=1,40,0,21"), "ok");  // "dellink" passes silently
    EXPECT_EQ(e.node(0)->incoming.size(), 0);
    // The earlier error went away when it was read, and the removal added none.
    EXPECT_EQ(ask(e, "_geterror"), "");
}

// Each thread talks through its own object, with its own id and letter. If two exchanges
// overlapped, a thread would read a reply with the other's id or text and count it as wrong. The
// counter is atomic because both threads may raise it.
TEST_F(VideoBridge, TwoThreadsShareTheBridgeConcurrentlyOneExchangeAtATime) {
    video::scene s;
    video::movie m;
    std::atomic<int> wrong{0};
    auto talk = [&](BaseclassVideo& o, const std::string& prefix) {
        for (int i = 0; i < 150; i++) {
            std::string text = prefix + std::to_string(i);
            if (say(o, text) != "list " + std::to_string(o.videoId) + " " + text) wrong++;
        }
    };
    std::thread other([&] { talk(m, "b"); });
    talk(s, "a");
    // The thread refers to m, wrong and talk by reference, so it must finish before the count is
    // read and these go out of scope.
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
