// The preset manager in an engine without its own threads: recall, its
// limits and texts, and what deleting objects and presets does to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Feedback.h"
#include "Presets.h"
#include "Widgets.h"
#include "probe_objects.h"

namespace {

// Builds presets with text commands sent to the manager through the engine, recalls them with kin
// or the "I" command, and reads the outcome from the probe objects' recorded commands, the
// feedback text and the error queue. Room for lines has to be made with "N" before "A" can add
// one, and a second recall within 400 ms is dropped unless allowRecall comes first. The feedback
// text outlives a single engine, so the fixture clears it before and after each test. Values
// travel in widget lines and feedback as the decimal text of a float's bit pattern, which this
// helper produces.
std::string bits(float v) {
    int32_t b;
    // Copies the bytes without converting the value: 0.5f is 0x3F000000, so the text is
    // "1056964608". No digits are lost, so the values can be compared exactly.
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

class Presets : public ::testing::Test {
protected:
    // Declared before the engine, so it is built first and destroyed last and is there for the
    // engine's whole life.
    ProbeFactory probes;
    TopEngine engine{true, "."};
    int pmNumber = -1;
    presetManager* pm = nullptr;

    void SetUp() override {
        feedbackClear();
        pmNumber = make("presetManager");
        // The cast is unchecked and relies on the name passed to make. The engine owns the object,
        // so pm is not deleted here.
        pm = static_cast<presetManager*>(engine.module(pmNumber));
    }
    void TearDown() override { feedbackClear(); }

    int make(const char* name) {
        // NewObject takes writable text, hence the copy. A name over 63 characters would be cut.
        char text[64];
        snprintf(text, sizeof text, "%s", name);
        return engine.NewObject(text);
    }
    // The engine's reply to a command.
    std::string send(const std::string& command) {
        // The engine writes its reply over the command, so the buffer has to hold the longer of
        // the two. A command over 2047 characters would be cut before it is sent.
        char buffer[2048];
        snprintf(buffer, sizeof buffer, "%s", command.c_str());
        engine.conversate(buffer);
        return buffer;
    }
    std::string toManager(const std::string& text) { return send(std::to_string(pmNumber) + ",conv=" + text); }
    // The next recall is not held back by the 400 ms rule.
    void allowRecall() { pm->lastRecall -= std::chrono::seconds(1); }
    // Returns a copy of what the probe has recorded so far. The number must belong to a probe
    // object.
    std::vector<std::string> commandsOf(int number) { return probe(engine, number)->commands; }
    // Takes one error off the queue, so repeated calls return them in the order they were queued.
    std::string error() { return send("_geterror"); }
};

TEST_F(Presets, RecallSendsEveryLineInOrderAndAFullPresetIgnoresMoreLines) {
    int a = make("plain"), b = make("plain");
    toManager("N 3 2");
    toManager("A 3 " + std::to_string(b) + " set 1 2");
    toManager("A 3 " + std::to_string(a) + " freq 440");
    // The preset has room for two lines, so this third one is dropped and filled stays at 2.
    toManager("A 3 " + std::to_string(a) + " ignored");
    EXPECT_EQ(pm->filled[3], 2);
    pm->kin(3.0f, 0);
    EXPECT_EQ(commandsOf(b), std::vector<std::string>{"set 1 2"});
    EXPECT_EQ(commandsOf(a), std::vector<std::string>{"freq 440"});
    EXPECT_EQ(pm->lastPreset, 3);
    char out[2048];
    getFeedback(out);
    // The manager reports a recall as its own number and the preset number in bits: 3.0f reads
    // 1077936128.
    EXPECT_EQ(std::string(out), std::to_string(pmNumber) + "," + bits(3.0f) + ",");
}

TEST_F(Presets, FirstRecallIsAcceptedAndAnotherWithin400MsIsDropped) {
    int a = make("plain");
    toManager("N 0 1");
    toManager("A 0 " + std::to_string(a) + " go");
    pm->kin(0.0f, 0);
    // Follows at once, so it is dropped without an exception and the count stays at 1.
    pm->kin(0.0f, 0);
    EXPECT_EQ(commandsOf(a).size(), 1u);
    allowRecall();
    pm->kin(0.0f, 0);
    EXPECT_EQ(commandsOf(a).size(), 2u);
}

TEST_F(Presets, EachObjectGetsACopyOfItsLine) {
    int a = make("plain");
    probe(engine, a)->replyText = std::string(1500, 'r');  // written over the text it was given
    toManager("N 1 1");
    toManager("A 1 " + std::to_string(a) + " value 5");
    // During the first recall the probe writes 1500 characters over the text it received. The
    // second recall shows that the stored "value 5" was not that text.
    for (int i = 0; i < 2; i++) {
        allowRecall();
        pm->kin(1.0f, 0);
    }
    EXPECT_EQ(commandsOf(a), (std::vector<std::string>{"value 5", "value 5"}));
}

TEST_F(Presets, WidgetLinesSetShowAndPropagateTheValue) {
    int fader = make("fader"), sink = make("sink");
    engine.NewWire((unsigned)fader, 40, (unsigned)sink, 20);
    toManager("N 2 1");
    toManager("A 2 " + std::to_string(fader) + " _ " + bits(0.625f));
    pm->kin(2.0f, 0);
    EXPECT_EQ(static_cast<DummyGUI*>(engine.module(fader))->value, 0.625f);
    char out[2048];
    getFeedback(out);
    // The fader's entry stands before the manager's, so the lines are applied before the recall
    // itself is reported.
    EXPECT_EQ(std::string(out), std::to_string(fader) + "," + bits(0.625f) + "," + std::to_string(pmNumber) + "," +
                                    bits(2.0f) + ",");
    // The recall sets the fader's value, but the wire carries it to the sink in the control pass,
    // and just once.
    engine.loopk();
    auto& got = probe(engine, sink)->kins_received;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, 0.625f);
}

TEST_F(Presets, OneFailingLineIsReportedWithItsObjectAndTheOthersApply) {
    int a = make("plain"), bad = make("throwing"), c = make("plain");
    toManager("N 4 3");
    // The refusing object stands in the middle, so the test sees both a line before the failure
    // and one after it.
    for (int n : {a, bad, c}) toManager("A 4 " + std::to_string(n) + " x");
    pm->kin(4.0f, 0);
    EXPECT_EQ(commandsOf(a).size(), 1u);
    EXPECT_EQ(commandsOf(c).size(), 1u);
    EXPECT_EQ(error(), "probe: refused command," + std::to_string(bad));
    // The control guard has to be free again even though a line threw during the recall.
    EXPECT_EQ(engine.busy[BUSY_CONTROL].load(), FREE_CONTROL);
}

TEST_F(Presets, FailuresThatThrowNoTextAreQueuedAsUnknownFailures) {
    // One in the recall itself, one in the value it sends on a tick later.
    int fader = make("fader"), target = make("nullthrowing"), other = make("nullthrowing");
    engine.NewWire((unsigned)fader, 40, (unsigned)target, 20);
    toManager("N 6 2");
    toManager("A 6 " + std::to_string(fader) + " _ " + bits(0.5f));
    toManager("A 6 " + std::to_string(other) + " x");
    pm->kin(6.0f, 0);
    engine.loopk();
    const std::string unknown = "Engine:: an object failed with an unknown error.,";
    // The fader's line comes first in the preset, but its value reaches the target in loopk. The
    // error of the other object, raised during the recall, is therefore queued first.
    EXPECT_EQ(error(), unknown + std::to_string(other));
    EXPECT_EQ(error(), unknown + std::to_string(target));
}

TEST_F(Presets, LinesThatRemakeThePresetsMidRecallLeaveTheRecallWhole) {
    int a = make("plain");
    std::string pmText = std::to_string(pmNumber), aText = std::to_string(a), big(1500, 'b');
    toManager("N 5 4");
    toManager("A 5 " + pmText + " T");
    toManager("A 5 " + pmText + " N 5 100");        // more lines than any preset had
    toManager("A 5 " + pmText + " A 5 " + aText + " " + big);  // a longer text than any
    toManager("A 5 " + aText + " after");
    // The first three lines act on the manager that is sending them: all presets are dropped,
    // preset 5 is made again with room for 100, and one long line is added to it. The fourth line,
    // "after", still arrives, so the recall must not depend on the storage its own lines replace.
    // What remains is the new preset with 1 line of 100, which the next recall sends.
    pm->kin(5.0f, 0);
    EXPECT_EQ(commandsOf(a), std::vector<std::string>{"after"});
    EXPECT_EQ(pm->capacity[5], 100);
    EXPECT_EQ(pm->filled[5], 1);
    allowRecall();
    pm->kin(5.0f, 0);
    EXPECT_EQ(commandsOf(a).back(), big);
}

TEST_F(Presets, DeletingAnObjectForgetsItsLinesInEveryPreset) {
    int a = make("plain"), gone = make("plain");
    for (int p : {1, 2}) {
        toManager("N " + std::to_string(p) + " 2");
        toManager("A " + std::to_string(p) + " " + std::to_string(gone) + " old");
        toManager("A " + std::to_string(p) + " " + std::to_string(a) + " keep" + std::to_string(p));
    }
    EXPECT_EQ(send("_delobj=" + std::to_string(gone)), "ok");
    // The new object gets the number of the deleted one. If the old lines had stayed in the
    // presets, "old" would now go to an object they were never meant for.
    int reused = make("plain");  // takes the freed number
    ASSERT_EQ(reused, gone);
    for (int p : {1, 2}) {
        // The entry is emptied in place and the later line keeps its index, so a recall has to
        // step over null entries.
        EXPECT_EQ(pm->lines[p][0], nullptr);
        allowRecall();
        pm->kin((float)p, 0);
    }
    EXPECT_EQ(commandsOf(a), (std::vector<std::string>{"keep1", "keep2"}));
    EXPECT_TRUE(commandsOf(reused).empty());
}

TEST_F(Presets, APatchValueOfTheOldDeletionNoticeIsJustAnOutOfRangeNumber) {
    int a = make("plain");
    toManager("N 0 1");
    toManager("A 0 " + std::to_string(a) + " x");
    EXPECT_THROW(pm->kin(123456789.0f, 0), const char*);
    // Port 1 and a port past the last one accept the same number, and afterwards the stored line
    // is still there.
    for (unsigned port : {1u, 7u}) EXPECT_NO_THROW(pm->kin(123456789.0f, port));
    EXPECT_NE(pm->lines[0][0], nullptr);
}

TEST_F(Presets, RecallTexts) {
    toManager("N 6 1");
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {-1.0f, "presetManager: there are no negative preset numbers."},
        {256.0f, "presetManager: there are no negative preset numbers."},
        {255.5f, "presetManager: there are no negative preset numbers."},
        {NAN, "presetManager: there are no negative preset numbers."},
        {123456789.0f, "presetManager: there are no negative preset numbers."},
        {7.0f, "presetManager: this preset does not exist."},
    };
    // Two values need care in the range check. 255.5f would turn into 255 if it were converted to
    // an integer first, and NAN compares false with both bounds. Number 7 is within range and gets
    // the other text, since preset 6 is the one that was made.
    for (const Case& c : cases) {
        // Without this a case could be held back by the 400 ms rule and return without throwing.
        allowRecall();
        try {
            pm->kin(c.value, 0);
            ADD_FAILURE() << c.value << " was taken";
        } catch (const char* text) {
            EXPECT_STREQ(text, c.text) << c.value;
        }
    }
    allowRecall();
    EXPECT_NO_THROW(pm->kin(6.0f, 0)) << "a preset with room but no lines is recalled as it is";
}

TEST_F(Presets, CommandTextsAndBounds) {
    int a = make("plain");
    std::string on = std::to_string(a);
    struct Case {
        std::string text;
        const char* reply;
    } cases[] = {
        {"N 3 65001", "_presetManager: a preset holds from 0 to 65000 lines."},
        {"N 3 -1", "_presetManager: a preset holds from 0 to 65000 lines."},
        {"N 3", "_presetManager: a preset holds from 0 to 65000 lines."},
        {"N 256 2", ""},
        {"N -1 2", ""},
        {"N 3 2", ""},
        {"A 3 999 x", "_presetManager:: error while creating preset: this object does not exist!"},
        {"A 3 abc x", "_presetManager:: error while creating preset: this object does not exist!"},
        {"A 3", "_presetManager:: error while creating preset: this object does not exist!"},
        {"A 300 " + on + " x", ""},
        {"A 9 " + on + " x", ""},  // no preset 9: no room
        {"D 400", ""},
        {"I 256", "_presetManager: there are no negative preset numbers."},
        {"Q", ""},
    };
    // The order of the cases matters: "N 3 2" makes the room that the capacity check below
    // expects. Refusals with a text come back with a leading underscore, while out-of-range
    // numbers in "N", "A" and "D" and the unknown "Q" get an empty reply.
    for (const Case& c : cases) EXPECT_EQ(toManager(c.text), c.reply) << c.text;
    EXPECT_EQ(pm->capacity[3], 2);
    // Each "A 3" case failed, so none of them may have used up a line.
    EXPECT_EQ(pm->filled[3], 0);
    // Commands that ended in an error must have released the command guard as well.
    EXPECT_EQ(engine.busy[BUSY_COMMAND].load(), FREE_COMMAND);
}

TEST_F(Presets, RecallByCommandAndDeletion) {
    int a = make("plain");
    for (int p : {0, 1}) {
        toManager("N " + std::to_string(p) + " 1");
        toManager("A " + std::to_string(p) + " " + std::to_string(a) + " p" + std::to_string(p));
    }
    EXPECT_EQ(toManager("I 1"), "");
    EXPECT_EQ(commandsOf(a), std::vector<std::string>{"p1"});
    // This recall ran inside a command, and the guard has to be free once that command has been
    // answered.
    EXPECT_EQ(engine.busy[BUSY_COMMAND].load(), FREE_COMMAND);
    EXPECT_EQ(engine.node(a)->owner.load(), -1);
    toManager("D 1");
    EXPECT_EQ(pm->lines[1], nullptr);
    // A recall held back by the 400 ms rule would give an empty reply instead of the error
    // expected here.
    allowRecall();
    EXPECT_EQ(toManager("I 1"), "_presetManager: this preset does not exist.");
    toManager("T");
    EXPECT_EQ(pm->lines[0], nullptr);
}

TEST_F(Presets, SecondInputAsksTheEditorForANewPreset) {
    EXPECT_FALSE(pm->kin(1.0f, 1));
    char out[2048];
    getFeedback(out);
    // The request is sent as preset number -1, which no preset can have, so it differs from the
    // report of a recall. In bits, -1.0f reads -1082130432.
    EXPECT_EQ(std::string(out), std::to_string(pmNumber) + "," + bits(-1.0f) + ",");
}

TEST_F(Presets, PortsHelpAndTooltips) {
    EXPECT_EQ(pm->kins, 2u);
    EXPECT_EQ(pm->kouts, 0u);
    EXPECT_EQ(engine.node(pmNumber)->kind, KIND_PRESETMANAGER);
    struct Case {
        int kind, port;
        const char* text;
    } cases[] = {
        {PORT_KIN, 0, "select an existing preset"},
        {PORT_KIN, 1, "make a new preset using the last settings"},
        {PORT_KIN, 2, ""},
        {PORT_KOUT, 0, ""},
    };
    for (const Case& c : cases) {
        // Starts as an empty text, so a port without a tooltip passes whether the call writes an
        // empty text or nothing.
        char out[2048] = "";
        pm->tooltips(out, c.kind, c.port);
        EXPECT_STREQ(out, c.text);
    }
    char help[2048] = "";
    pm->helptext(help);
    EXPECT_NE(strstr(help, "\"i-rate\""), nullptr);
}

TEST(EngineObjects, ObjectExistsFollowsTheObjectList) {
    TopEngine engine(true, ".");
    char name[] = "fader";
    int n = engine.NewObject(name);
    EXPECT_TRUE(engine.objectExists(n));
    // The numbers lie below the list, just past its one object and far beyond it. Each must give
    // false rather than be used as an index.
    for (int missing : {-1, n + 1, 70000}) EXPECT_FALSE(engine.objectExists(missing)) << missing;
    engine.DelObject(n);
    EXPECT_FALSE(engine.objectExists(n));
}

}  // namespace
