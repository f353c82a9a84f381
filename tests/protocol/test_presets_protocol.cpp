// The preset manager through the engine program: presets made by the
// editor's commands, recalled from a command and from the patch.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "protocol/feedback_polling.h"

namespace {

using Clock = std::chrono::steady_clock;

class PresetsProtocol : public ::testing::Test {
protected:
    EngineDriver engine{EngineDriver::OWN_PIPES};
    Clock::time_point lastRecall;

    // Object 0 the manager; 1 and 2 faders named in preset 1; 3 a fader
    // wired into the manager's recall input.
    void SetUp() override {
        ASSERT_TRUE(engine.started());
        for (const char* name : {"presetManager", "fader", "fader", "fader"}) engine.send(std::string("_newobj=") + name);
        ASSERT_EQ(engine.send("_newwire=3,40,0,20"), "ok");
        EXPECT_EQ(engine.send("1,conv=A"), "0.000000");
        for (const std::string& text : {std::string("N 1 2"), "A 1 1 _ " + bits(0.5f), std::string("A 1 2 R3")})
            ASSERT_EQ(engine.send("0,conv=" + text), "") << text;
    }
    void TearDown() override {
        EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
        EXPECT_EQ(engine.waitExit(), 0);
    }
    std::string recallByCommand(float preset) {
        lastRecall = Clock::now();
        return engine.send("_kon=0," + bits(preset) + ",0");
    }
    void waitOutRecallGap() {
        std::this_thread::sleep_until(lastRecall + std::chrono::milliseconds(420));
    }
};

TEST_F(PresetsProtocol, RecallSetsEveryObjectAndShowsTheWidgetAndThePreset) {
    EXPECT_EQ(recallByCommand(1.0f), "ok");
    std::string shown = feedbackUntil(engine, pairText(0, 1.0f));
    EXPECT_EQ(shown, pairText(1, 0.5f) + pairText(0, 1.0f));
    EXPECT_EQ(engine.send("2,conv=get"), "3.000000");
    EXPECT_EQ(engine.send("1,conv=get"), "0.500000");
}

TEST_F(PresetsProtocol, SecondRecallWithin400MsIsDroppedAndOneFromThePatchLaterIsTaken) {
    EXPECT_EQ(recallByCommand(1.0f), "ok");
    EXPECT_EQ(engine.send("2,conv=R9"), "");
    EXPECT_EQ(engine.send("_kon=0," + bits(1.0f) + ",0"), "ok");
    bool withinGap = Clock::now() - lastRecall < std::chrono::milliseconds(350);
    if (withinGap) EXPECT_EQ(engine.send("2,conv=get"), "9.000000");
    waitOutRecallGap();
    EXPECT_EQ(engine.send("_kin=3," + bits(1.0f)), "ok");  // through the wire, on the control thread
    EXPECT_EQ(replyUntil(engine, "2,conv=get", "3.000000"), "3.000000");
}

TEST_F(PresetsProtocol, DeletedObjectIsForgottenByThePresets) {
    EXPECT_EQ(engine.send("_delobj=2"), "ok");
    EXPECT_EQ(engine.send("_newobj=fader"), "ok:2");  // the number comes back to a new object
    EXPECT_EQ(recallByCommand(1.0f), "ok");
    EXPECT_EQ(engine.send("1,conv=get"), "0.500000");
    EXPECT_EQ(engine.send("2,conv=get"), "0.000000");
}

TEST_F(PresetsProtocol, SecondInputAsksTheEditorForANewPreset) {
    EXPECT_EQ(engine.send("_kin=0," + bits(1.0f)), "ok");
    EXPECT_EQ(engine.send("_getkouts"), pairText(0, -1.0f));
}

TEST_F(PresetsProtocol, ErrorTexts) {
    struct Exchange {
        std::string command, reply;
    } exchanges[] = {
        {"_kon=0," + bits(-1.0f) + ",0", "_presetManager: there are no negative preset numbers."},
        {"_kon=0," + bits(256.0f) + ",0", "_presetManager: there are no negative preset numbers."},
        {"_kon=0," + bits(123456789.0f) + ",0", "_presetManager: there are no negative preset numbers."},
        {"_kon=0," + bits(7.0f) + ",0", "_presetManager: this preset does not exist."},
        {"0,conv=N 2 2", ""},
        {"0,conv=A 2 99 x", "_presetManager:: error while creating preset: this object does not exist!"},
        {"0,conv=N 2 70000", "_presetManager: a preset holds from 0 to 65000 lines."},
        {"0,conv=I 300", "_presetManager: there are no negative preset numbers."},
    };
    for (const Exchange& e : exchanges) EXPECT_EQ(engine.send(e.command), e.reply) << e.command;
    lastRecall = Clock::now();  // the recall of preset 7 was accepted before its text
    // From the patch the text goes to the error list with the manager's number.
    EXPECT_EQ(engine.send("_kin=3," + bits(300.0f)), "ok");
    EXPECT_EQ(replyUntil(engine, "_geterror", "presetManager: there are no negative preset numbers.,0"),
              "presetManager: there are no negative preset numbers.,0");
    // The refused commands left preset 1 as it was.
    waitOutRecallGap();
    EXPECT_EQ(recallByCommand(1.0f), "ok");
    EXPECT_EQ(engine.send("2,conv=get"), "3.000000");
}

}  // namespace
