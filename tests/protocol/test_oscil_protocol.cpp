// Table oscillators and operators through the engine program: a generated
// table read by oscil, the port counts of each form after "_UP"/"_DWN", and
// the texts of refused inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/engine_driver.h"

namespace {

std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

template <class F>
bool eventually(F condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline)
        if (condition()) return true;
    return false;
}

TEST(OscilProtocol, ReadsAGeneratedTableAndShowsThePortsOfEachForm) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.send("_newobj=table"), "ok:0");
    ASSERT_EQ(engine.send("0,conv=harm 4096 1"), "");  // one sine period
    ASSERT_EQ(engine.send("_newobj=oscil"), "ok:1");

    // Port counts: audio in, audio out, control in, control out, as '>' + n.
    struct Step { const char* command; const char* reply; const char* specs; };
    const Step steps[] = {
        {nullptr, nullptr, "??@>"},            // audio form: 1, 1, 2, 0
        {"1,conv=_UP", "", "??@>"},            // the end of the range
        {"1,conv=_DWN", "", ">>A?"},           // control form: 0, 0, 3, 1
        {"1,conv=_DWN", "", ">>A?"},
        {"1,conv=something", "", ">>A?"},      // other texts change nothing
        {"1,conv=_UP", "", "??@>"},
        {"1,conv=_DWN", "", ">>A?"},
    };
    for (const Step& s : steps) {
        if (s.command) EXPECT_EQ(engine.send(s.command), s.reply) << s.command;
        EXPECT_EQ(engine.send("_specs=1"), s.specs) << (s.command ? s.command : "initial");
    }

    // The oscillator's control output writes into a one-value table.
    ASSERT_EQ(engine.send("_newobj=table"), "ok:2");
    ASSERT_EQ(engine.send("2,conv=data 1 7"), "");
    ASSERT_EQ(engine.send("_newobj=tablewrite"), "ok:3");
    ASSERT_EQ(engine.send("_newwire=0,40,1,20"), "ok");
    ASSERT_EQ(engine.send("_newwire=2,40,3,20"), "ok");
    ASSERT_EQ(engine.send("_newwire=1,40,3,22"), "ok");
    // A quarter period per value: the sine's peaks once the table arrived
    // (without a table the oscillator sends 0).
    const std::string quarter = "_kon=1," + bits(44100.0f / 4.0f) + ",2";
    EXPECT_TRUE(eventually([&] {
        if (engine.send(quarter) != "ok") return false;
        for (int i = 0; i < 20; i++) {
            double v = atof(engine.send("2,conv=getpos 0").c_str());
            if (std::fabs(std::fabs(v) - 1.0) < 1e-3) return true;
        }
        return false;
    }));

    EXPECT_EQ(engine.send("_kon=1," + bits(12345.0f) + ",0"),
              "_oscil:: 1st input: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(engine.send("_kon=1," + bits(-0.5f) + ",1"),
              "_oscil:: 3rd input: 'loops' can only have the negative value '-1'.");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
}

TEST(OscilProtocol, OperatorFormsThroughNewobbAndConversate) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    // "_newobb" + ups + downs ('>' + n) + name: the reply carries the counts.
    struct Row { const char* command; const char* reply; };
    const Row rows[] = {
        {"_newobb>>-", "ok:>>A? 0"},   // control: 0, 0, 3, 1
        {"_newobb?>-", "ok:@?>> 1"},   // audio: 2, 1, 0, 0
        {"_newobb@>-", "ok:>>B> 2"},   // table: 0, 0, 4, 0
        {"_newobbA>+", "ok:???> 3"},    // mixed: 1, 1, 1, 0
        {"_newobbB>*", "ok:A?>> 4"},   // mixed: 3 audio inputs
        {"_newobb?>!", "ok:??>> 5"},   // one operand, audio: 1, 1, 0, 0
        {"_newobb?><", "ok:@?>> 6"},   // comparison, audio: 2, 1, 0, 0
        {"_newobb>><", "ok:>>A@ 7"},   // comparison, control: 0, 0, 3, 2
    };
    for (const Row& r : rows) EXPECT_EQ(engine.send(r.command), r.reply) << r.command;
    EXPECT_EQ(engine.send("3,conv=_DWN"), "");
    EXPECT_EQ(engine.send("_specs=3"), ">>B>");
    EXPECT_EQ(engine.send("_kon=0," + bits(0.0f) + ",1"), "ok");
    EXPECT_EQ(engine.send("_newobj=/"), "ok:8");
    EXPECT_EQ(engine.send("_kon=8," + bits(0.0f) + ",1"), "_'/':: 2nd argument is zero.");
    EXPECT_EQ(engine.send("_newobj=%"), "ok:9");
    EXPECT_EQ(engine.send("_kon=9," + bits(0.5f) + ",1"), "_'%':: 2nd argument is (rounded) zero, or negative.");
    EXPECT_EQ(engine.send("_kon=2," + bits(4242.0f) + ",3"),
              "_Error:: 4th input: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
}

}  // namespace
