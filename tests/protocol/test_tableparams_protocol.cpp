// Table parameters through the engine program: a setter fed from a fader
// moves a table's loop points, and the readers of that table show the new
// values in faders at the next control tick.
#include <gtest/gtest.h>

#include <string>

#include "protocol/feedback_polling.h"

namespace {

class TableParamsProtocol : public ::testing::Test {
protected:
    EngineDriver engine{EngineDriver::OWN_PIPES};
    void SetUp() override { ASSERT_TRUE(engine.started()); }
    void TearDown() override {
        EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
        EXPECT_EQ(engine.waitExit(), 0);
    }
    void make(const std::string& name, int number) {
        ASSERT_EQ(engine.send("_newobj=" + name), "ok:" + std::to_string(number));
    }
    void wire(int from, int to, int in) {
        ASSERT_EQ(engine.send("_newwire=" + std::to_string(from) + ",40," + std::to_string(to) + "," +
                              std::to_string(20 + in)),
                  "ok");
    }
    std::string conv(int number, const std::string& text) {
        return engine.send(std::to_string(number) + ",conv=" + text);
    }
};

enum { TABLE, LOOP, LOOP_SHOWN, SETLOOP, SETLOOP_VALUE, END, END_SHOWN, SETEND, OTHER_TABLE, OTHER_LOOP, OTHER_SHOWN };

TEST_F(TableParamsProtocol, SettersMoveTheLoopPointsAndTheReadersShowThemInFaders) {
    make("table", TABLE);
    make("ftloop", LOOP);
    make("fader", LOOP_SHOWN);
    make("ftsetloop", SETLOOP);
    make("fader", SETLOOP_VALUE);
    make("ftloopend", END);
    make("fader", END_SHOWN);
    make("ftsetend", SETEND);
    make("table", OTHER_TABLE);
    make("ftloop", OTHER_LOOP);
    make("fader", OTHER_SHOWN);
    for (int shown : {LOOP_SHOWN, END_SHOWN, OTHER_SHOWN}) EXPECT_EQ(conv(shown, "A"), "0.000000");
    wire(LOOP, LOOP_SHOWN, 0);
    wire(END, END_SHOWN, 0);
    wire(OTHER_LOOP, OTHER_SHOWN, 0);
    wire(TABLE, LOOP, 0);
    wire(TABLE, SETLOOP, 0);
    wire(TABLE, END, 0);
    wire(TABLE, SETEND, 0);
    wire(OTHER_TABLE, OTHER_LOOP, 0);
    wire(SETLOOP_VALUE, SETLOOP, 1);
    // The table's handle has reached every reader once the readers answer a trigger.
    ASSERT_EQ(engine.send("_kon=" + std::to_string(OTHER_LOOP) + "," + bits(1.0f) + ",1"), "ok");
    ASSERT_EQ(replyUntil(engine, std::to_string(OTHER_SHOWN) + ",conv=get", "0.000000"), "0.000000");
    engine.send("_getkouts");

    // From the editor's fader into the setter: 5.4 becomes loop start 5.
    EXPECT_EQ(engine.send("_kin=" + std::to_string(SETLOOP_VALUE) + "," + bits(5.4f)), "ok");
    std::string shown = feedbackUntil(engine, pairText(LOOP_SHOWN, 5.0f));
    EXPECT_NE(shown.find(pairText(LOOP_SHOWN, 5.0f)), std::string::npos) << shown;
    EXPECT_EQ(conv(LOOP_SHOWN, "get"), "5.000000");

    // The loop end, set straight on the setter's input.
    EXPECT_EQ(engine.send("_kon=" + std::to_string(SETEND) + "," + bits(12.0f) + ",1"), "ok");
    EXPECT_EQ(replyUntil(engine, std::to_string(END_SHOWN) + ",conv=get", "12.000000"), "12.000000");

    // A refused value changes nothing; the other table's reader never moved.
    EXPECT_EQ(engine.send("_kon=" + std::to_string(SETLOOP) + "," + bits(17.0f) + ",1"),
              "_ftsetloop:: 2nd input: this value can't be bigger than the size of the table.");
    EXPECT_EQ(engine.send("_kon=" + std::to_string(LOOP) + "," + bits(1.0f) + ",1"), "ok");
    EXPECT_EQ(replyUntil(engine, std::to_string(LOOP_SHOWN) + ",conv=get", "5.000000"), "5.000000");
    EXPECT_EQ(conv(OTHER_SHOWN, "get"), "0.000000");
}

}  // namespace
