/*
 * The tests send text commands to a real engine through conversate, which writes its reply over
 * the command in the same buffer, and compare the reply and then the engine's own state. The
 * Interpreter fixture gives each of its tests a fresh stand-alone engine that already holds
 * objects 0 and 1, and the tests at the end build an embedded engine themselves. Commands within
 * one test share that engine, so their order matters: object numbers, wires, settings and queued
 * errors carry over from one to the next. Many tests also check that the busy word and the pause
 * depth return to their resting values, since a command that kept either would hold up what
 * follows.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/probe_objects.h"

namespace {

// Sends one command and returns the reply as a copy, so a later call that reuses the static buffer
// can't change an earlier result. The buffer has the 2048 bytes the interpreter works in, and
// snprintf cuts longer commands to 2047 characters plus the terminator.
std::string ask(TopEngine& e, const std::string& command) {
    static char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", command.c_str());
    e.conversate(buffer);
    return buffer;
}

class Interpreter : public ::testing::Test {
protected:
    // Declared before the engine, so it is built first and destroyed after it.
    ProbeFactory probes;
    TopEngine engine{false, "."};
    void SetUp() override {
        // The tests below address these two objects by number, so the order of creation is part of
        // the fixture. A failed assertion here skips the test body.
        ASSERT_EQ(ask(engine, "_newobj=plain"), "ok:0");
        ASSERT_EQ(ask(engine, "_newobj=sink"), "ok:1");
    }
};

// A command and the exact reply expected for it.
struct Case {
    const char* command;
    const char* reply;
};

// Replies that need no more than two objects: 0 "plain" (one port of each
// kind) and 1 "sink" (nine inputs of each kind).
TEST_F(Interpreter, EveryCommandWordAnswersWithItsText) {
    // The rows run in order on one engine. The first "_newwire=0,40,1,20" succeeds, its repeat is
    // refused as a duplicate, and the same pair follows for "_delwire", so moving these rows
    // changes their replies. Values travel as the integer form of a float's bits: 1065353216 is
    // 1.0 and -1082130432 is -1.0. The wire with "4O" has the letter O in it and tests the number
    // parser.
    const Case cases[] = {
        {"_geterror", ""},
        {"_newobj=nrfast", "ok:-1"},
        {"_newobj=no such type", "_Can't add new object: object does not exist or plugin not found."},
        {"_newobj=refusing", "_probe: can't be made here"},
        {"_newobb>>", "_Can't add new object: object does not exist or plugin not found."},
        {"_newobb>", "_Error: invalid parsing of newobb."},
        {"_newobbH>plain", "_Error: invalid parsing of newobb."},
        {"_newobb=>plain", "_Error: invalid parsing of newobb."},
        {"_inf 0 2 3", "plain port 2,3"},
        {"_inf 1,0,8", "sink port 0,8"},
        {"_inf 9,2,3", "_inf 9,2,3"},
        {"_inf 0,2", "_Error: invalid parsing at inf."},
        {"_kin=0,1065353216", "ok"},
        {"_kin=0", "_Error: invalid parsing at kin."},
        {"_kin=x,5", "_Error: invalid parsing at kin."},
        {"_kin=0,", "_Error: invalid parsing at kin."},
        {"_kin=9,5", "_OrvEngine::kinn(): object does not exist."},
        {"_kin=-1,5", "_OrvEngine::kinn(): object does not exist."},
        {"_kon=0,-1082130432,0", "ok"},
        {"_kon=0,5", "_Error: invalid parsing at kon."},
        {"_kon=9,5,0", "_kon(): object does not exist"},
        {"_delobj=9", "_Engine:: deleting object: object not found."},
        {"_delobj=zero", "_Engine:: deleting object: object not found."},
        {"_newwire=0,40,1,20", "ok"},
        {"_newwire=0,40,1,20", "_That wire already exists!"},
        {"_newwire=0,40,1", "_Error: invalid parsing of new wire."},
        {"_newwire=0,4O,1,20", "_Error: invalid parsing of new wire."},
        {"_newwire=0,12,1,31", "_Engine:: new wire: wire provided backwards..."},
        {"_newwire=0,31,1,25", "_Engine:: new wire: wire can never exist according to the numbers."},
        {"_delwire=0,40,1,20", "ok"},
        {"_delwire=0,40,1,20", "_Engine::del wire:: wire does not exist."},
        {"_delwire=0,40", "_Error: invalid parsing of new wire."},
        {"_setinterqual 2", "_setinterqual 2"},
        {"_setinterqual 65", "_setinterqual():: the interpolation quality must be a number from 0 to 64"},
        {"_setinterqual -1", "_setinterqual():: the interpolation quality must be a number from 0 to 64"},
        {"_setsamplerate 48000", ""},
        {"_setsamplerate 0", "_setsamplerate():: can't have a samplerate of zero"},
        {"_setsamplerate fast", "_setsamplerate():: the samplerate must be a number from 1 to 768000"},
        {"_setbuffersize 256", ""},
        {"_setbuffersize 4", "_setbuffersize():: the buffersize must be a number from 5 to 16384"},
        {"_setbuffersize 16385", "_setbuffersize():: the buffersize must be a number from 5 to 16384"},
        {"_xdversion", "145"},
        {"_xdgetPatchingError",
         "OrvXtra():: warning, getPatchingError is not in use anymore, you can safely remove the command."},
        {"_xdfoo bar", "OrvXtra():: the command 'foo bar' is not found."},
        {"_xdcache reset", "_xdcache reset"},
        {"_xdcache plainfile.wav", "cache:: file is cached"},
        {"_close", "ok"},
        {"_Orvd /video/", "_Orvd /video/"},
        {"_specs=0", "????"},
        {"_specs=1", "G>G>"},
        {"_specs=9", "_Error:: getSpecs: object does not exist."},
        {"_specs=", "_Error:: getSpecs: object does not exist."},
        {"_vstdir", "_"},
        {"_nonsense", "_OrvEngine:: command not found."},
        {"_", "_OrvEngine:: command not found."},
        {"0,help", ""},
        {"0,conv=hello", ""},
        {"9,conv=hello", "_Engine:: conversate error: object not found."},
        {"hello", "_Error: invalid parsing of object-specific string."},
        {"", "_Error: invalid parsing of object-specific string."},
        {"0,conv", "_Error: invalid parsing of object-specific string."},
        {"zero,conv=hello", "_Error: invalid parsing of object-specific string."},
        {"0,conv=_UP", ""},
        {"0,conv=_DWN", ""},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the printed command tells which row
    // failed.
    for (const Case& c : cases) EXPECT_EQ(ask(engine, c.command), c.reply) << c.command;
    EXPECT_FLOAT_EQ(engine.rateFactor, 0.1f);
    EXPECT_EQ(engine.node(2), nullptr);  // nothing was made by the refusals
    // The accepted 2 is still in force after 65 and -1 were refused.
    EXPECT_EQ(engine.interQuality, 2u);
    EXPECT_EQ(engine.busy[BUSY_COMMAND].load(), FREE_COMMAND);
}

// A line feed in a queued error becomes a space here, unlike in object replies, where it becomes a
// form feed. Reading takes the entry off the queue, so the second request finds nothing.
TEST_F(Interpreter, GetErrorRepliesTheMessageAndItsObjectNumber) {
    engine.addError("two\nlines", 3);
    EXPECT_EQ(ask(engine, "_geterror"), "two lines,3");
    EXPECT_EQ(ask(engine, "_geterror"), "");
}

// The two characters after "_newobb" count the steps up and then the steps down, each as the
// character code minus 62: '>' is 0, 'A' is 3 and 'G' is 9. The reply writes the port counts the
// same way, control outputs last. So "A>" takes the single control output of "plain" to 1 + 3 = 4,
// written 'B', and ">?" takes it down to 0, written '>'.
TEST_F(Interpreter, NewObbStepsTheNewObjectAndRepliesItsPortCounts) {
    // The probe's "_UP" adds a control output, "_DWN" removes one.
    EXPECT_EQ(ask(engine, "_newobb>>plain"), "ok:???? 2");
    EXPECT_EQ(ask(engine, "_newobbA>plain"), "ok:???B 3");
    // The literal is split because two question marks followed by '>' form a trigraph, which some
    // language modes turn into a brace.
    EXPECT_EQ(ask(engine, "_newobb>?plain"), "ok:???" "> 4");
    EXPECT_EQ(probe(engine, 3)->commands, (std::vector<std::string>{"_UP", "_UP", "_UP"}));
    // A reply of -1 uses up no object number, so the next object is 5.
    EXPECT_EQ(ask(engine, "_newobb>>nr"), "ok:-1");
    EXPECT_EQ(engine.pauseDepth, 0);
    // Steps past nine ports are cut back, with the text queued for the object.
    EXPECT_EQ(ask(engine, "_newobbG>mid"), "ok:GGGG 5");
    EXPECT_EQ(ask(engine, "_geterror"), "Plugin error: number of kouts greater than 9!!,5");
}

TEST_F(Interpreter, ValuesReachTheObjectAndTheirPushRule) {
    EnginePause hold(engine);  // keeps control ticks from draining the push list
    Probe* p = probe(engine, 0);
    EXPECT_EQ(ask(engine, "_kin=0,1065353216"), "ok");
    // The "_kin" command names no port and its value arrives with 1, while "_kon" passes on its
    // own third number, here 0.
    EXPECT_EQ(p->kins_received.back(), (std::pair<unsigned, float>{1, 1.0f}));
    EXPECT_EQ(engine.pushList.size(), 1);  // pushed whatever kin returned

    EXPECT_EQ(ask(engine, "_kon=0,-1082130432,0"), "ok");
    EXPECT_EQ(p->kins_received.back(), (std::pair<unsigned, float>{0, -1.0f}));
    EXPECT_EQ(engine.pushList.size(), 1);  // kin said no new output

    p->kinAnswer = true;
    // 3212836864 and -1082130432 differ by 2 to the power 32, so both have the same 32 bits and
    // mean -1.0.
    EXPECT_EQ(ask(engine, "_kon=0,3212836864,0"), "ok");  // float bits may come unsigned
    EXPECT_EQ(p->kins_received.back().second, -1.0f);
    EXPECT_EQ(engine.pushList.size(), 2);
}

// A thrown text comes back with an underscore in front. Object 3 answers with a general text
// instead, and a failure during construction has a text of its own. The busy word and the pause
// depth are checked after each row, because one left taken would spoil the rows that follow.
TEST_F(Interpreter, ThrownTextsBecomeErrorRepliesAndGiveTheBusyWordBack) {
    ASSERT_EQ(ask(engine, "_newobj=throwing"), "ok:2");
    ASSERT_EQ(ask(engine, "_newobj=intthrowing"), "ok:3");
    const Case cases[] = {
        {"2,conv=anything", "_probe: refused command"},
        {"_kin=2,0", "_probe: refused value"},
        {"_kon=2,0,0", "_probe: refused value"},
        {"2,conv=_UP", "_probe: refused command"},
        {"3,conv=anything", "_Engine:: the command failed."},
        {"_newobj=crashing", "_Can't add new object: the object failed while it was built."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask(engine, c.command), c.reply) << c.command;
        EXPECT_EQ(engine.busy[BUSY_COMMAND].load(), FREE_COMMAND) << c.command;
        EXPECT_EQ(engine.pauseDepth, 0) << c.command;
    }
    EXPECT_EQ(ask(engine, "_xdversion"), "145");
}

// Line feeds in replies become form feeds, which keeps a reply on one line. The object itself
// receives the text after "conv=" without the address in front.
TEST_F(Interpreter, ObjectRepliesTravelOnOneLine) {
    Probe* p = probe(engine, 0);
    p->replyText = "two\nlines";
    p->help = "help\nwith lines";
    EXPECT_EQ(ask(engine, "0,conv=anything"), "two\flines");
    EXPECT_EQ(p->commands.back(), "anything");
    EXPECT_EQ(ask(engine, "0,help"), "help\fwith lines");
    std::string help = ask(engine, "_help");
    EXPECT_NE(help.find("left inputs first"), std::string::npos);
    EXPECT_EQ(help.find('\n'), std::string::npos);
    EXPECT_NE(help.find('\f'), std::string::npos);
}

TEST_F(Interpreter, TooLongObjectTextsAreReplacedAndCannotRunOverTheBuffer) {
    Probe* p = probe(engine, 0);
    // The limit is 2046 characters: one more is already replaced by the error text, and 5000
    // exceeds the whole 2048-byte buffer.
    struct { size_t written; bool fits; } cases[] = {{2046, true}, {2047, false}, {5000, false}};
    for (auto& c : cases) {
        p->overrun = c.written;
        std::string r = ask(engine, "0,conv=write");
        if (c.fits) EXPECT_EQ(r, std::string(c.written, 'x'));
        else
            EXPECT_EQ(r, "_Plugin error: the conversate() returntext is too long! System crash is possible. "
                         "Please close Orv immediately.");
    }
    p->help = std::string(3000, 'h');
    EXPECT_EQ(ask(engine, "0,help"), "_Plugin error: the helptext is too long! System crash is possible.");
    // An unrelated command must still get its normal answer after the overlong texts.
    EXPECT_EQ(ask(engine, "_xdversion"), "145");
}

// The buffer is filled directly, since ask would add a terminator. Neither command has a zero byte
// within its 2048 bytes, so the interpreter must stop at the buffer's size and still terminate its
// reply inside it. Only the first 26 characters of the second reply are compared, up to the first
// 'a' of the echoed command.
TEST_F(Interpreter, CommandWithoutTerminatorIsReadWithinTheBuffer) {
    char buffer[2048];
    memset(buffer, '7', sizeof buffer);
    engine.conversate(buffer);
    EXPECT_STREQ(buffer, "_Error: invalid parsing of object-specific string.");
    memset(buffer, 'a', sizeof buffer);
    memcpy(buffer, "_xd", 3);
    engine.conversate(buffer);
    EXPECT_LT(strlen(buffer), 2048u);
    EXPECT_EQ(std::string(buffer).substr(0, 26), "OrvXtra():: the command 'a");
}

TEST_F(Interpreter, FormStepIsCutToNinePortsAndRebuildsTheSchedule) {
    probe(engine, 0)->upAins = 12;
    // Set to true by hand, so that the false checked below can come only from the form step.
    engine.scheduleValid = true;
    EXPECT_EQ(ask(engine, "0,conv=_UP"), "_Plugin error: number of ains greater than 9!!");
    EXPECT_EQ(engine.module(0)->ains, 9u);
    EXPECT_FALSE(engine.scheduleValid.load());
    EXPECT_EQ(engine.pauseDepth, 0);
}

// Loading holds one pause however often "_loadon" is sent, and the pauses taken by "_newobj" and
// "_newwire" in between leave the depth at 1. A second "_loadoff" must not take it below 0.
TEST_F(Interpreter, LoadPausesOnceAndRestoresTheDefaultSettings) {
    EXPECT_EQ(ask(engine, "_setinterqual 3"), "_setinterqual 3");
    engine.addError("dropped by the load", 0);
    EXPECT_EQ(ask(engine, "_loadon"), "_loadon");
    EXPECT_EQ(engine.pauseDepth, 1);
    EXPECT_TRUE(engine.controlThread->paused.load());
    EXPECT_EQ(ask(engine, "_loadon"), "_loadon");
    EXPECT_EQ(engine.pauseDepth, 1);
    EXPECT_EQ(ask(engine, "_geterror"), "");
    EXPECT_EQ(ask(engine, "_newobj=plain"), "ok:2");
    EXPECT_EQ(ask(engine, "_newwire=2,40,1,20"), "ok");
    EXPECT_EQ(engine.pauseDepth, 1);
    EXPECT_EQ(ask(engine, "_loadoff"), "_loadoff");
    EXPECT_EQ(engine.pauseDepth, 0);
    EXPECT_FALSE(engine.loading);
    EXPECT_EQ(engine.interQuality, 0u);
    EXPECT_EQ(engine.sampleRate, 44100u);
    EXPECT_EQ(ask(engine, "_loadoff"), "_loadoff");
    EXPECT_EQ(engine.pauseDepth, 0);
}

// The wire makes sure that connected objects are deleted too. Number 0 is then free again.
TEST_F(Interpreter, CleanAllDeletesEveryObject) {
    ask(engine, "_newwire=0,40,1,20");
    EXPECT_EQ(ask(engine, "_cleanAll"), "_cleanAll");
    EXPECT_EQ(engine.node(0), nullptr);
    EXPECT_EQ(engine.node(1), nullptr);
    EXPECT_EQ(ask(engine, "_newobj=plain"), "ok:0");
}

TEST_F(Interpreter, OpenAlwaysRepliesOk) {
    EXPECT_EQ(ask(engine, "_open"), "ok");
    EXPECT_EQ(ask(engine, "_close"), "ok");
}

// Starts at -1, so a 0 can only come from the engine calling the exit hook.
int exitStatus = -1;
void recordExit(int status) { exitStatus = status; }

TEST_F(Interpreter, ExitDeletesEveryObjectAndEndsAStandAloneEngine) {
    std::vector<std::string> deleted;
    Probe::deletions = &deleted;
    // Replaces the real process exit, which would end the whole test program.
    engine.exitProcess = recordExit;
    ask(engine, "(exit)");
    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(deleted.size(), 2u);
    EXPECT_EQ(engine.node(0), nullptr);
    // The list is a local variable, while the fixture's engine outlives the test body, so the
    // pointer must be cleared before the list goes away.
    Probe::deletions = nullptr;
}

// The first constructor argument makes the engine embedded: "(exit)" then deletes the objects but
// replies "ok", and numbering starts again at 0.
TEST(EmbeddedInterpreter, ExitRepliesOkAndTheEngineGoesOn) {
    ProbeFactory probes;
    TopEngine engine(true, ".");
    EXPECT_EQ(ask(engine, "_newobj=plain"), "ok:0");
    EXPECT_EQ(ask(engine, "(exit)"), "ok");
    EXPECT_EQ(engine.node(0), nullptr);
    EXPECT_EQ(ask(engine, "_xdversion"), "145");
    EXPECT_EQ(ask(engine, "_newobj=plain"), "ok:0");
    // Settings commands are the host's business in an embedded engine.
    EXPECT_EQ(ask(engine, "_setsamplerate 0"), "_setsamplerate 0");
    EXPECT_EQ(ask(engine, "_setbuffersize 3"), "_setbuffersize 3");
}

TEST(Interpreter16Bit, ObjectNumbersStayBelowTheBusyWordsFreeValues) {
    ProbeFactory probes;
    TopEngine engine(true, ".");
    // One pause is held over the whole fill instead of one for each object.
    ask(engine, "_loadon");
    // Numbers are handed out upwards from 0, so the last one is MAX_OBJECTS - 1. The cast is
    // needed because NewObject takes a non-const char pointer.
    for (int i = 0; i < MAX_OBJECTS; i++) ASSERT_EQ(engine.NewObject((char*)"kosc"), i);
    EXPECT_EQ(ask(engine, "_newobj=kosc"), "_Can't add new object: a patch can hold at most 65000 objects.");
    EXPECT_EQ(engine.objects->size(), MAX_OBJECTS);
    ask(engine, "_delobj=17");
    // A full patch accepts a new object once one is deleted, and the new one takes the freed
    // number.
    EXPECT_EQ(ask(engine, "_newobj=kosc"), "ok:17");
    ask(engine, "_loadoff");
}

}  // namespace
