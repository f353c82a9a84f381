/*
 * Runs the engine program as a separate process, over its own pipes or through the starter, and
 * compares its replies as exact text. A command is one line or one write and gets one reply line,
 * apart from "(exit)", so a reply too many or too few would shift the answers that follow. Object
 * numbers and wires live as long as their engine, which makes the order of commands part of a
 * test. Nothing carries over between tests, since each starts a process of its own. Orderly ends
 * are judged by exit status: 0 after "(exit)" or end of input, something else when the start
 * fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/engine_driver.h"

namespace {

// Both texts are literals, so the session table needs no building at run time; send's result is
// compared with the reply by content.
struct Exchange {
    const char* command;
    const char* reply;
};

// In order, on one engine: every command word's main reply and its error
// replies as the editor sees them.
const Exchange kSession[] = {
    {"_geterror", ""},
    {"_xdversion", "145"},
    {"_newobj=nr", "ok:-1"},
    {"_newobj=noSuchType", "_Can't add new object: object does not exist or plugin not found."},
    {"_newobb>", "_Error: invalid parsing of newobb."},
    {"_inf 4,2,0", "_inf 4,2,0"},
    {"_kin=3", "_Error: invalid parsing at kin."},
    {"_kin=3,0", "_OrvEngine::kinn(): object does not exist."},
    {"_kon=3,0", "_Error: invalid parsing at kon."},
    {"_kon=3,0,0", "_kon(): object does not exist"},
    {"_delobj=3", "_Engine:: deleting object: object not found."},
    {"_newwire=0,40", "_Error: invalid parsing of new wire."},
    {"_newwire=0,12,1,31", "_Engine:: new wire: wire provided backwards..."},
    {"_newwire=0,31,1,25", "_Engine:: new wire: wire can never exist according to the numbers."},
    {"_newwire=0,30,1,10", "_Engine:: new wire: 'from' object does not exist."},
    {"_delwire=0,30", "_Error: invalid parsing of new wire."},
    {"_delwire=0,30,1,10", "_Engine:: del wire: 'from' object does not exist."},
    {"_loadon", "_loadon"},
    {"_loadon", "_loadon"},
    {"_loadoff", "_loadoff"},
    {"_loadoff", "_loadoff"},
    {"_setsamplerate 48000", ""},
    {"_setsamplerate 0", "_setsamplerate():: can't have a samplerate of zero"},
    {"_setbuffersize 256", ""},
    {"_setbuffersize 100000", "_setbuffersize():: the buffersize must be a number from 5 to 16384"},
    {"_setinterqual 4", "_setinterqual 4"},
    {"_setinterqual 1000", "_setinterqual():: the interpolation quality must be a number from 0 to 64"},
    {"_cleanAll", "_cleanAll"},
    {"_xdgetPatchingError",
     "OrvXtra():: warning, getPatchingError is not in use anymore, you can safely remove the command."},
    {"_xdnothing", "OrvXtra():: the command 'nothing' is not found."},
    {"_xdcache reset", "_xdcache reset"},
    {"_getkouts", ""},
    {"_open", "ok"},
    {"_close", "ok"},
    {"_Orvd ./video", "_Orvd ./video"},
    {"_specs=3", "_Error:: getSpecs: object does not exist."},
    {"_vstdir", "_"},
    {"_unknownWord", "_OrvEngine:: command not found."},
    {"3,help", "_Engine:: conversate error: object not found."},
    {"3,conv=anything", "_Engine:: conversate error: object not found."},
    {"no comma here", "_Error: invalid parsing of object-specific string."},
    {"3,con", "_Engine:: conversate error: object not found."},
    {"", "_Error: invalid parsing of object-specific string."},
    {"_geterror\r", ""},
};

// No step of the session creates an object ("nr" is answered with number -1), so the replies about
// object 3 are the ones for a number not in use. Adding a step that makes objects could change
// later replies.
TEST(EngineProtocol, EveryCommandWordAnswersThroughThePipes) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    // EXPECT lets the session run on after a wrong reply, and the command is printed to tell which
    // row failed.
    for (const Exchange& e : kSession) EXPECT_EQ(engine.send(e.command), e.reply) << e.command;
    std::string help = engine.send("_help");
    EXPECT_NE(help.find("left inputs first"), std::string::npos);
    // "(exit)" has no reply line, so the marker for silence is the expected result; the exit
    // status then shows that the command was obeyed.
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
}

TEST(EngineProtocol, ObjectsAreMadeAddressedAndDeleted) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    EXPECT_EQ(engine.send("_newobj=comb"), "ok:0");
    EXPECT_EQ(engine.send("_newobj=comb"), "ok:1");
    std::string specs = engine.send("_specs=0");
    ASSERT_EQ(specs.size(), 4u);
    // A count is sent as '>' plus the number, so '>' to 'G' stands for 0 to 9.
    for (char c : specs) EXPECT_TRUE(c >= '>' && c <= 'G') << specs;
    EXPECT_EQ(engine.send("_newwire=0,30,1,10"), "ok");
    // The same wire a second time is refused, not added twice.
    EXPECT_EQ(engine.send("_newwire=0,30,1,10"), "_That wire already exists!");
    std::string help = engine.send("0,help");
    // A reply ends at its line feed, so one inside the help text would leave the rest to be read
    // as the answer to the next command.
    EXPECT_EQ(help.find('\n'), std::string::npos);
    EXPECT_EQ(engine.send("_delobj=0"), "ok");
    // The lowest free number is given out again: 0, although object 1 still exists.
    EXPECT_EQ(engine.send("_newobj=comb"), "ok:0");
    // Deleting object 0 took its wire along. Both numbers exist again here, so the reply is about
    // the missing wire and not about a missing 'from' object.
    EXPECT_EQ(engine.send("_delwire=0,30,1,10"), "_Engine::del wire:: wire does not exist.");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
}

TEST(EngineProtocol, TwoCommandsInOneWriteGetTwoReplies) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    // Written raw because send would wait for the first reply before the second command went out.
    ASSERT_TRUE(engine.writeRaw("_xdversion\n_geterror\n"));
    std::string first, second;
    ASSERT_TRUE(engine.readLine(first));
    ASSERT_TRUE(engine.readLine(second));
    EXPECT_EQ(first, "145");
    // An empty reply is still a line: readLine succeeds and yields "".
    EXPECT_EQ(second, "");
    // A write without a line feed is one command, as the starter's peers send it.
    ASSERT_TRUE(engine.writeRaw("_xdversion"));
    ASSERT_TRUE(engine.readLine(first));
    EXPECT_EQ(first, "145");
}

TEST(EngineProtocol, OverLongCommandIsDiscardedWithOneErrorReply) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    // 8 + 5000 = 5008 characters, far beyond the limit of 2047.
    std::string longCommand = "_newobj=" + std::string(5000, 'a');
    EXPECT_EQ(engine.send(longCommand), "_Engine:: command longer than 2047 characters, discarded.");
    EXPECT_EQ(engine.send("_xdversion"), "145");  // nothing of it ran as a second command
    // 3 + 2044 = 2047 characters, exactly the longest command still accepted, so it reaches the
    // "_xd" handler instead of being discarded.
    std::string limit = "_xd" + std::string(2044, 'b');
    std::string reply = engine.send(limit);
    // The opening words are 25 characters long. With the 2044 letters and the 15 characters of "'
    // is not found." the full text would be 2084, so the reply has to be cut to stay within 2047.
    EXPECT_EQ(reply.substr(0, 25), "OrvXtra():: the command '");
    EXPECT_LE(reply.size(), 2047u);
}

// A peer that writes each command in one write without a line feed: the end
// of each write ends its command, the over-long one included.
TEST(EngineProtocol, OverLongCommandWithoutLineFeedLeavesTheNextCommandsServed) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    // Sends the bytes without a line feed and waits for the answer before returning, so two
    // commands can't run together in the pipe. The two markers tell a failed write from a missing
    // reply.
    auto ask = [&](const std::string& command) {
        std::string reply;
        if (!engine.writeRaw(command)) return std::string("<not sent>");
        return engine.readLine(reply) ? reply : std::string("<no reply>");
    };
    // 3008 characters are over the command limit but arrive in one piece; a longer write could be
    // split, and the end of a piece would count as the end of a command.
    const std::string tooLong = "_newobj=" + std::string(3000, 'a');  // one write, below the pipe's atomic size
    EXPECT_EQ(ask(tooLong), "_Engine:: command longer than 2047 characters, discarded.");
    EXPECT_EQ(ask("_xdversion"), "145");
    EXPECT_EQ(ask(tooLong), "_Engine:: command longer than 2047 characters, discarded.");
    // Twice in a row, to show that discarding one command leaves no state behind that swallows or
    // alters the next.
    EXPECT_EQ(ask(tooLong), "_Engine:: command longer than 2047 characters, discarded.");
    EXPECT_EQ(ask("_newobj=comb"), "ok:0");
    ASSERT_TRUE(engine.writeRaw("(exit)"));
    EXPECT_EQ(engine.waitExit(), 0);
}

// No "(exit)" is sent: closing the input alone must end the engine with status 0, even with an
// object still alive.
TEST(EngineProtocol, EndOfInputEndsTheEngineCleanly) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    EXPECT_EQ(engine.send("_newobj=comb"), "ok:0");
    engine.closeInput();
    EXPECT_EQ(engine.waitExit(), 0);
}

TEST(EngineProtocol, EngineRefusesPipesThatAreNoFifos) {
    char templ[] = "/tmp/orvtestXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string stem = std::string(templ) + "/plain_";
    // Creates plain_1 and plain_2 as ordinary empty files where the engine expects its two pipes.
    for (const char* n : {"1", "2"}) close(open((stem + n).c_str(), O_CREAT | O_WRONLY, 0600));
    // Forked by hand because the engine must be given these prepared names. The child leaves with
    // _exit so that a failed execl doesn't run the test program's own cleanup a second time.
    pid_t pid = fork();
    if (pid == 0) {
        std::string engine = EngineDriver::binDir() + "/OrvMacEngine";
        execl(engine.c_str(), engine.c_str(), ".", stem.c_str(), (char*)nullptr);
        _exit(127);
    }
    // If the engine never ends, st stays 0, which reads as a normal exit with status 0 and fails
    // the check for a nonzero status below.
    int st = 0;
    // Looks up to 1000 times, 5 ms apart, so a hanging engine holds the test for about five
    // seconds and not forever.
    for (int i = 0; i < 1000 && waitpid(pid, &st, WNOHANG) == 0; i++) usleep(5000);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_NE(WEXITSTATUS(st), 0);
    // The files go first, since rmdir removes only an empty folder.
    for (const char* n : {"1", "2"}) unlink((stem + n).c_str());
    rmdir(templ);
}

TEST(Starter, RelaysTheEditorsLinesAndEndsWithStatusZeroOnExit) {
    EngineDriver starter(EngineDriver::THROUGH_STARTER);
    ASSERT_TRUE(starter.started());
    EXPECT_EQ(starter.send("_xdversion"), "145");
    EXPECT_EQ(starter.send("_geterror"), "");
    // An empty line is a command too: the starter must pass it on, or the editor would wait for a
    // reply that never comes.
    EXPECT_EQ(starter.send(""), "_Error: invalid parsing of object-specific string.");
    EXPECT_EQ(starter.send("_newobj=comb"), "ok:0");
    ASSERT_TRUE(starter.writeRaw("(exit)\n"));
    EXPECT_EQ(starter.waitExit(), 0);
}

TEST(Starter, GivesTheEngineTheFolderWithItsB1Bytes) {
    // The engine is located through the folder with blanks; it is given the
    // folder unchanged, and the engine turns 0xB1 back into blanks itself.
    char templ[] = "/tmp/orv testXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string withBlank = templ;
    std::string link = withBlank + "/OrvMacEngine";
    // The link makes the engine findable in a folder whose name has a blank, without copying the
    // program.
    ASSERT_EQ(symlink((EngineDriver::binDir() + "/OrvMacEngine").c_str(), link.c_str()), 0);
    std::string travelling = withBlank;
    // The template holds a single blank, so replacing the first one is enough: "/tmp/orv test..."
    // becomes "/tmp/orv", the byte 0xB1, "test...".
    travelling.replace(travelling.find(' '), 1, "\xb1");
    {
        // The inner block destroys the driver before the link and the folder are removed.
        EngineDriver starter(EngineDriver::THROUGH_STARTER, {travelling});
        ASSERT_TRUE(starter.started());
        EXPECT_EQ(starter.send("_xdversion"), "145");
        starter.writeRaw("(exit)\n");
        EXPECT_EQ(starter.waitExit(), 0);
    }
    unlink(link.c_str());
    rmdir(templ);
}

// The folder given to the starter is empty, so there is no engine to find. The clock starts before
// the driver is made, so the time limit covers the whole attempt.
TEST(Starter, EngineThatCannotStartEndsWithStatusSevenAtOnce) {
    char templ[] = "/tmp/orvtestXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    auto begin = std::chrono::steady_clock::now();
    EngineDriver starter(EngineDriver::THROUGH_STARTER, {templ});
    std::string out = starter.readRest(5000);
    // All output up to its end is compared, so anything besides this one line fails too.
    EXPECT_EQ(out, "_Orv: can't locate the engine.\n");
    EXPECT_EQ(starter.waitExit(), 7);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    rmdir(templ);
}

// The editor going away without "(exit)" counts as an orderly end, hence status 0.
TEST(Starter, EndOfTheEditorsInputEndsStarterAndEngine) {
    EngineDriver starter(EngineDriver::THROUGH_STARTER);
    ASSERT_TRUE(starter.started());
    EXPECT_EQ(starter.send("_xdversion"), "145");
    starter.closeInput();
    EXPECT_EQ(starter.waitExit(), 0);
}

}  // namespace
