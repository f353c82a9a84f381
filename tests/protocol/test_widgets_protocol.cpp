// Editor widgets through the engine program: values set from the editor,
// propagated by the control thread and shown through "_getkouts".
#include <gtest/gtest.h>

#include <string>

#include "protocol/feedback_polling.h"

namespace {

// Runs each test against an engine of its own over pipes. SetUp requires that it started; TearDown
// sends the exit command, which gets no reply, and demands exit code 0, so an engine that dies
// during a test also fails here. Tests build a patch with make and wire, then set values and poll,
// because values travel on the control thread after the command has been answered.
class WidgetsProtocol : public ::testing::Test {
protected:
    EngineDriver engine{EngineDriver::OWN_PIPES};
    void SetUp() override { ASSERT_TRUE(engine.started()); }
    void TearDown() override {
        EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
        EXPECT_EQ(engine.waitExit(), 0);
    }
    // The engine numbers objects from 0 in order of creation, and the reply must carry the number
    // the test will use later. ASSERT_EQ leaves only this helper, so the calling test goes on
    // after a failure.
    void make(const std::string& name, int number) {
        ASSERT_EQ(engine.send("_newobj=" + name), "ok:" + std::to_string(number));
    }
    std::string conv(int number, const std::string& text) {
        return engine.send(std::to_string(number) + ",conv=" + text);
    }
    // Control outputs are addressed from 40 and control inputs from 20: wire(0, 1, 2, 0) sends
    // "_newwire=0,41,2,20".
    void wire(int from, int out, int to, int in) {
        ASSERT_EQ(engine.send("_newwire=" + std::to_string(from) + "," + std::to_string(40 + out) + "," +
                              std::to_string(to) + "," + std::to_string(20 + in)),
                  "ok");
    }
};

TEST_F(WidgetsProtocol, ValueSetOnOneFaderTravelsToAnEchoingFaderAndBack) {
    make("fader", 0);
    make("fader", 1);
    // "A" switches this fader's echo on and answers with its current value. Without it nothing
    // would show up in "_getkouts".
    EXPECT_EQ(conv(1, "A"), "0.000000");
    wire(0, 0, 1, 0);
    EXPECT_EQ(engine.send("_kin=0," + bits(0.75f)), "ok");
    std::string shown = feedbackUntil(engine, pairText(1, 0.75f));
    EXPECT_EQ(shown, pairText(1, 0.75f)) << "the editor's own fader is not echoed";
    EXPECT_EQ(conv(1, "get"), "0.750000");
    // Reading removes what it returns, so the pair seen above must not come a second time.
    EXPECT_EQ(engine.send("_getkouts"), "");
}

TEST_F(WidgetsProtocol, ThreeValuesBeforeOneReadGiveOnePairWithTheLast) {
    make("fader", 0);
    make("fader", 1);
    conv(1, "A");
    wire(0, 0, 1, 0);
    for (float v : {0.1f, 0.2f, 0.3f}) EXPECT_EQ(engine.send("_kin=0," + bits(v)), "ok");
    // Arrival is polled with "get" because polling "_getkouts" could take out a pair for 0.1 or
    // 0.2 and hide whether the three values were merged.
    ASSERT_EQ(replyUntil(engine, "1,conv=get", "0.300000"), "0.300000");
    EXPECT_EQ(engine.send("_getkouts"), pairText(1, 0.3f));
}

TEST_F(WidgetsProtocol, ConstantSendsItsOwnValueWhateverThePatchSendsIt) {
    make("fader", 0);
    make("constant", 1);
    make("fader", 2);
    conv(2, "A");
    wire(0, 0, 1, 0);
    wire(1, 0, 2, 0);
    EXPECT_EQ(engine.send("_kin=1," + bits(4.0f)), "ok");  // set from the editor
    feedbackUntil(engine, pairText(2, 4.0f));
    EXPECT_EQ(conv(2, "R7"), "");
    EXPECT_EQ(engine.send("_kin=0," + bits(9.0f)), "ok");  // reaches the constant from the patch
    // The first 4.0 was read above, so this pair is a new one: 9.0 only triggers the constant,
    // which sends 4.0 again and keeps it.
    EXPECT_EQ(feedbackUntil(engine, pairText(2, 4.0f)), pairText(2, 4.0f));
    EXPECT_EQ(conv(1, "get"), "4.000000");
    EXPECT_EQ(conv(2, "get"), "4.000000");
}

TEST_F(WidgetsProtocol, LongFeedbackIsSplitAfter999CharactersAndTheRestComesNext) {
    const int widgets = 200;
    for (int i = 0; i < widgets; i++) {
        make("numberField", i);
        // Setting a value with "P" leaves a feedback pair without any wire or "A". Nothing is read
        // inside this loop, so all 200 pairs pile up.
        ASSERT_EQ(conv(i, "P" + bits(0.5f * (float)i)), "");
    }
    std::vector<std::pair<int, float>> all;
    for (std::string reply; !(reply = engine.send("_getkouts")).empty();) {
        auto got = feedbackPairs(reply);
        std::string last = pairText(got.back().first, got.back().second);
        // A reply that is not the last must exceed 999 characters, yet be within 999 without its
        // final pair: the engine stops after the pair that crosses the limit and never cuts one in
        // half.
        if (all.size() + got.size() < (size_t)widgets) {
            EXPECT_GT(reply.size(), 999u);
            EXPECT_LE(reply.size() - last.size(), 999u);
        }
        all.insert(all.end(), got.begin(), got.end());
        // Also ends the loop if the engine keeps repeating pairs and never gives an empty reply.
        ASSERT_LE(all.size(), (size_t)widgets);
    }
    ASSERT_EQ(all.size(), (size_t)widgets);
    for (int i = 0; i < widgets; i++) EXPECT_EQ(all[i], std::make_pair(i, 0.5f * (float)i));
}

TEST_F(WidgetsProtocol, EchoFollowsTheEditorsSwitches) {
    make("fader", 0);
    make("fader", 1);
    wire(0, 0, 1, 0);
    EXPECT_EQ(engine.send("_kin=0," + bits(1.0f)), "ok");  // echo off at first
    // "D" answers with the value while the echo stays off, so it can show that 1.0 arrived before
    // the feedback is checked to be empty.
    ASSERT_EQ(replyUntil(engine, "1,conv=D", "1.000000"), "1.000000");
    EXPECT_EQ(engine.send("_getkouts"), "");
    EXPECT_EQ(conv(1, "A"), "1.000000");
    EXPECT_EQ(engine.send("_kin=0," + bits(2.0f)), "ok");
    // Takes out the pair for 2.0, which would otherwise still be waiting when the last check
    // expects nothing.
    feedbackUntil(engine, pairText(1, 2.0f));
    EXPECT_EQ(conv(1, "U"), "");
    EXPECT_EQ(engine.send("_kin=0," + bits(3.0f)), "ok");
    ASSERT_EQ(replyUntil(engine, "1,conv=get", "3.000000"), "3.000000");
    EXPECT_EQ(engine.send("_getkouts"), "");
}

TEST_F(WidgetsProtocol, LoadOnEmptiesTheRing) {
    make("fader", 0);
    EXPECT_EQ(conv(0, "P" + bits(5.0f)), "");
    // The value set above has left a pair waiting; this command must drop it.
    EXPECT_EQ(engine.send("_loadon"), "_loadon");
    EXPECT_EQ(engine.send("_getkouts"), "");
    EXPECT_EQ(engine.send("_loadoff"), "_loadoff");
}

TEST_F(WidgetsProtocol, ControlLoopBetweenTwoFadersIsReportedThroughGetError) {
    make("fader", 0);
    make("fader", 1);
    wire(0, 0, 1, 0);
    wire(1, 0, 0, 0);
    EXPECT_EQ(engine.send("_kin=0," + bits(1.0f)), "ok");
    // The value itself is answered "ok" because the loop is only found later, when the control
    // thread propagates it. The error therefore has to be polled for.
    EXPECT_EQ(replyUntil(engine, "_geterror", "Error: infinite loop detected in control flow.,0"),
              "Error: infinite loop detected in control flow.,0");
}

TEST_F(WidgetsProtocol, MouseMovedSendsEachOfItsTwoValuesOnce) {
    make("mouseMoved", 0);
    make("fader", 1);
    make("fader", 2);
    conv(1, "A");
    conv(2, "A");
    wire(0, 0, 1, 0);
    wire(0, 1, 2, 0);
    EXPECT_EQ(conv(0, " 120 45"), "");
    std::string shown;
    // The two values may come in separate replies and each read removes its pairs, so the replies
    // are joined before searching.
    EXPECT_TRUE(eventually([&] {
        shown += engine.send("_getkouts");
        return shown.find(pairText(1, 120.0f)) != std::string::npos && shown.find(pairText(2, 45.0f)) != std::string::npos;
    })) << shown;
    EXPECT_EQ(feedbackPairs(shown).size(), 2u) << shown;
    // Sent once: nothing more arrives over many control ticks.
    std::string later;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    while (std::chrono::steady_clock::now() < until) later += engine.send("_getkouts");
    EXPECT_EQ(later, "");
}

}  // namespace
