// Tables through a real engine: objects made by "_newobj=", commands sent as
// "<n>,conv=", table handles carried by control wires on the control thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "TableObjects.h"
#include "Tables.h"
#include "TopEngine.h"

namespace {

// The engine writes its reply over the command in the same buffer, so the buffer needs room for
// the longer of the two. It is static and shared by all calls, so only one thread may ask at a
// time; the returned string is a copy that outlives the next call.
std::string ask(TopEngine& e, const std::string& command) {
    static char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", command.c_str());
    e.conversate(buffer);
    return buffer;
}

std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

template <class F>
bool eventually(F condition) {
    // The condition is tried about once a millisecond for five seconds, and once more after the
    // deadline, so a change during the last sleep still counts.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// Each test gets its own fixture and so a fresh engine, which is why object numbers start at 0 in
// each of them.
class TablesOnEngineThreads : public ::testing::Test {
protected:
    TopEngine engine{false, "."};
    // Null when object n is not a table. Ask again after a delete, since the old pointer dies with
    // its object.
    table* tableAt(int n) { return dynamic_cast<table*>(engine.module(n)); }
};

struct Case {
    const char* command;
    const char* reply;  // of the command
    const char* get;    // of "get" after "getreset"
};

TEST_F(TablesOnEngineThreads, GeneratorCommandsAndTheirGetReplies) {
    ASSERT_EQ(ask(engine, "_newobj=table"), "ok:0");
    // The rows share one table and depend on their order: a failed command must still show the
    // "harm" table made before it. A size of -1 is taken from the data, so three values give size
    // 3, and "lineseg -1 0 0 4 1" ends at index 4 and gives size 5.
    const Case cases[] = {
        {"0,conv=data -1 1 2 3", "", "data,3,1,2,3"},
        {"0,conv=data 5 1 2", "", "data,5,1,2,0,0,0"},
        {"0,conv=step,8,0,1,4,2,7", "", "data,8,1,1,1,1,2,2,2,2"},
        {"0,conv=lineseg -1 0 0 4 1", "", "data,5,0,0.25,0.5,0.75,1"},
        {"0,conv=expseg 4 0 1 2 4", "", "data,4,1,2,0,0"},
        {"0,conv=polynomial 4 0 1 0 1", "", "data,4,1,0.75,0.5,0.25"},
        {"0,conv=window 5 3", "", "data,5,0,0.5,1,0.5,0"},
        {"0,conv=window 4 3", "", "data,4,0,0.666667,0.666667,0"},
        {"0,conv=harm 4 1", "", "data,4,0,1,"},
        // Failures leave the last table.
        {"0,conv=lineseg 5 0 0 7 1", "_table:: lineseg: argument nr 3 (value 7) out-of-bounds (size 5).", "data,4,0,1,"},
        {"0,conv=lineseg 5 0 0 4", "_table:: lineseg: Not enough y-values.", "data,4,0,1,"},
        {"0,conv=step 8 0", "_table:: step: not enough y-values.", "data,4,0,1,"},
        {"0,conv=cubicseg 12 0 0 6 1 8 0 5 -1 12 0", "_table:: cubicseg: x-values must be non-decreading.", "data,4,0,1,"},
        {"0,conv=sine 4 1", "_table: unknown table generator name.", "data,4,0,1,"},
        {"0,conv=empty", "_table: table needs at least 2 parameters.", "data,4,0,1,"},
        {"0,conv=data 1e30 1", "_table:: data: not enough memory free for this size.", "data,4,0,1,"},
        {"0,conv=sample 100 \"a b.wav\" 20 1", "_table:: sample not found or invalid - a b.wav", "data,4,0,1,"},
        {"0,conv=empty 2", "", "data,2,0,0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask(engine, c.command), c.reply) << c.command;
        ask(engine, "0,conv=getreset");
        std::string got = ask(engine, "0,conv=get");
        // Only the expected text's length is compared, so a row can leave out values that rounding
        // may disturb, as "harm" does after "0,1,". A reply that is too short fails rather than
        // throws.
        EXPECT_EQ(got.substr(0, strlen(c.get)), c.get) << c.command;
    }
    EXPECT_EQ(ask(engine, "0,conv=getsize"), "2");
    EXPECT_EQ(ask(engine, "0,conv=getpos 1"), "0");
    // The last row left two elements, so index 2 is the first one out of bounds.
    EXPECT_EQ(ask(engine, "0,conv=set 2 1"), "_table:: out of bounds ");
}

TEST_F(TablesOnEngineThreads, DeletingATableForgetsItsHandle) {
    ASSERT_EQ(ask(engine, "_newobj=table"), "ok:0");
    // Copied now, because the table holding it is gone after the delete.
    float h = tableAt(0)->handle;
    EXPECT_EQ(Tablemanager.lookup(h), &tableAt(0)->record);
    EXPECT_EQ(ask(engine, "_delobj=0"), "ok");
    EXPECT_EQ(Tablemanager.lookup(h), nullptr);
    // Object number 0 is given out again, so only the handle tells the new table from the old one.
    ASSERT_EQ(ask(engine, "_newobj=table"), "ok:0");
    EXPECT_NE(tableAt(0)->handle, h);  // a new table never takes an old handle
}

TEST_F(TablesOnEngineThreads, TableditOnAWiredTableInBothModes) {
    ASSERT_EQ(ask(engine, "_newobj=table"), "ok:0");
    ASSERT_EQ(ask(engine, "_newobj=tabledit"), "ok:1");
    // The arguments count from 0 with the size first: 8, 0, 0, 7, 1. Argument 2 is thus the start
    // value and argument 4 the end value, which the steps below change.
    ASSERT_EQ(ask(engine, "0,conv=lineseg 8 0 0 7 1"), "");
    ASSERT_EQ(ask(engine, "1,conv=_UP"), "");
    // Ports are numbered by kind: 40 is the first control output and 20 the first control input.
    ASSERT_EQ(ask(engine, "_newwire=0,40,1,20"), "ok");
    // The value input's tooltip shows the argument once the table has arrived.
    ASSERT_TRUE(eventually([&] { return ask(engine, "_inf 1,2,2") == "new value for argument 0 (current value 8)"; }));

    // Immediate: selector 4, value 0.5 changes the end value at once.
    EXPECT_EQ(ask(engine, "_kon=1," + bits(4.0f) + ",1"), "ok");
    EXPECT_EQ(ask(engine, "_kon=1," + bits(0.5f) + ",2"), "ok");
    EXPECT_EQ(ask(engine, "0,conv=getpos 7"), "0.5");
    // A selector out of range is accepted here; the error comes only when the value on input 4
    // tries to use it.
    EXPECT_EQ(ask(engine, "_kon=1," + bits(9.0f) + ",3"), "ok");
    EXPECT_EQ(ask(engine, "_kon=1," + bits(1.0f) + ",4"),
              "_tabledit:: input 4: the argument number (9) does not exist (only 5 exist).");
    EXPECT_EQ(ask(engine, "1,conv=_DWN"), "");  // back to 3 inputs, immediate

    // Engage: nothing changes until the last input fires.
    ASSERT_EQ(ask(engine, "1,conv=_DWN"), "");
    // The four inputs are table, selector, value and engage.
    ASSERT_EQ(engine.module(1)->kins, 4u);
    EXPECT_EQ(ask(engine, "_kon=1," + bits(2.0f) + ",1"), "ok");
    EXPECT_EQ(ask(engine, "_kon=1," + bits(1.0f) + ",2"), "ok");
    EXPECT_EQ(ask(engine, "0,conv=getpos 0"), "0");
    EXPECT_EQ(ask(engine, "_kon=1," + bits(1.0f) + ",3"), "ok");
    EXPECT_EQ(ask(engine, "0,conv=getpos 0"), "1");

    // A removed wire takes the table away.
    EXPECT_EQ(ask(engine, "_delwire=0,40,1,20"), "ok");
    // The tooltip names argument 2, the last one selected, but has no current value to show
    // without a table.
    EXPECT_EQ(ask(engine, "_inf 1,2,2"), "new value for argument 2");
}

TEST_F(TablesOnEngineThreads, ConcatOfTwoWiredTables) {
    ASSERT_EQ(ask(engine, "_newobj=table"), "ok:0");
    ASSERT_EQ(ask(engine, "_newobj=table"), "ok:1");
    ASSERT_EQ(ask(engine, "_newobj=table"), "ok:2");
    ask(engine, "0,conv=data -1 1 2");
    ask(engine, "1,conv=data -1 3 4");
    // Each "_UP" adds one control input; both must exist before the wires to ports 20 and 21 are
    // made.
    ask(engine, "2,conv=_UP");
    ask(engine, "2,conv=_UP");
    ASSERT_EQ(ask(engine, "_newwire=0,40,2,20"), "ok");
    ASSERT_EQ(ask(engine, "_newwire=1,40,2,21"), "ok");
    // The two handles arrive separately on the control thread, so concat is repeated until both
    // are in. An empty reply alone does not prove that; size 4 does, being two elements from each
    // table.
    ASSERT_TRUE(eventually([&] { return ask(engine, "2,conv=concat 0") == "" && ask(engine, "2,conv=getsize") == "4"; }));
    EXPECT_EQ(ask(engine, "2,conv=get"), "data,4,1,2,3,4");
    // A size of 3 cuts the four joined elements down to 1, 2, 3.
    EXPECT_EQ(ask(engine, "2,conv=concat 3"), "");
    EXPECT_EQ(ask(engine, "2,conv=getmulti 0 1 2"), "1 2 3 ");
    EXPECT_EQ(ask(engine, "_delwire=0,40,2,20"), "ok");
    EXPECT_EQ(ask(engine, "_delwire=1,40,2,21"), "ok");
    EXPECT_EQ(ask(engine, "2,conv=concat 0"), "_table:: concat: no tables are given as argument.");
}

TEST_F(TablesOnEngineThreads, ANonTableOnATableInputIsRefused) {
    ASSERT_EQ(ask(engine, "_newobj=table"), "ok:0");
    ask(engine, "0,conv=_UP");
    // 2.0 is an ordinary number that belongs to no table's handle, and the refusal comes back as
    // the reply of "_kon" itself.
    EXPECT_EQ(ask(engine, "_kon=0," + bits(2.0f) + ",0"), "_table:: this signal is not a table. Please remove this input-wire.");
}

}  // namespace
