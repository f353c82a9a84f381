// Tables through the engine program: generator commands, their "get"
// replies and error texts, and tabledit on a wired table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "protocol/engine_driver.h"

namespace {

std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

// Asks until the condition holds, for at most five seconds.
template <class F>
bool eventually(F condition) {
    // The steady clock keeps the limit independent of changes to the system time. The loop does
    // not sleep, since a condition here waits for the engine's reply, and a call that has begun is
    // not cut off at the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline)
        if (condition()) return true;
    return false;
}

// One step of the sequence on object 0: the command, its exact reply and the head of the table's
// text afterwards. A refused command repeats the text of the row before it, so rows cannot be
// moved or removed alone.
struct Generation {
    const char* command;  // sent to object 0
    const char* reply;
    const char* get;      // the first "get" part afterwards
};

// In order on one table: a failed generation keeps the table before it.
const Generation kGenerations[] = {
    {"getsize", "16", "data,16,0,0,0"},
    {"data -1 1 2 3", "", "data,3,1,2,3"},
    {"data 5 1 2", "", "data,5,1,2,0,0,0"},
    {"data 2 1 2 3 4", "", "data,2,1,2"},
    {"step 8 0 1 4 2 7", "", "data,8,1,1,1,1,2,2,2,2"},
    {"step -1,0,1,4,2,7", "", "data,8,1,1,1,1,2,2,2,2"},
    {"lineseg 5 0 0 4 1", "", "data,5,0,0.25,0.5,0.75,1"},
    {"lineseg,-1,0,0,4,1", "", "data,5,0,0.25,0.5,0.75,1"},
    {"lineseg 5 0 0 9 1", "_table:: lineseg: argument nr 3 (value 9) out-of-bounds (size 5).", "data,5,0,0.25,0.5,0.75,1"},
    {"lineseg 5 0 0 4", "_table:: lineseg: Not enough y-values.", "data,5,0,0.25,0.5,0.75,1"},
    {"expseg 4 0 1 2 4", "", "data,4,1,2,0,0"},
    {"polynomial 4 0 1 0 1", "", "data,4,1,0.75,0.5,0.25"},
    {"polynomial 4 1 1 0", "_table:: polynomial: cannot use xmin = xmax.", "data,4,1,0.75,0.5,0.25"},
    {"window 4 6", "", "data,4,1,1,1,1"},
    {"window 5 3", "", "data,5,0,0.5,1,0.5,0"},
    {"window 4 3", "", "data,4,0,0.666667,0.666667,0"},
    {"window 3 11", "", "data,3,0,0,0"},
    {"window 1 1", "", "data,1,1"},
    {"step 8 0", "_table:: step: not enough y-values.", "data,1,1"},
    {"cubicseg 12 0 0 6 1 8 0 5 -1 12 0", "_table:: cubicseg: x-values must be non-decreading.", "data,1,1"},
    {"cubicseg 8 0 0 2 1 4 0 6 -1 8 0", "", "data,8,0,0.75,1,0.75,0,-0.75,-1,-0.75"},
    {"spline 4 0 0 0 5 4 5", "", "data,4,5,5,5,5"},
    {"harm 4 1", "", "data,4,0,1,"},
    {"harm_phase 4 1", "_table: harm_phase: not enough phase values.", "data,4,0,1,"},
    {"periodic 4 1 1 0", "_table:: periodic: not enough values (4 per partial).", "data,4,0,1,"},
    {"random 10 5 0", "", "data,10,1,1,1,1,1,1,1,1,1,1"},
    {"random 10 7 0", "_table:: random: unknown random generator.", "data,10,1,1,1,1,1,1,1,1,1,1"},
    {"buzz 0 0 1 1", "_table:: buzz: either nharm or size must be given.", "data,10,1,1"},
    {"data 0 1", "_table:: data: size cant be negative or zero.", "data,10,1,1"},
    {"data 1e30 1", "_table:: data: not enough memory free for this size.", "data,10,1,1"},
    {"concat 0", "_table:: concat: no tables are given as argument.", "data,10,1,1"},
    {"sample 100 \"a b.wav\" 20 1",
     "_table:: sample not found or invalid - a b.wav", "data,10,1,1"},
    {"sample 100 a.wav 0 2", "_table:: sample: can only readout channel 0 or 1.", "data,10,1,1"},
    {"noise 4", "_table: unknown table generator name.", "data,10,1,1"},
    {"empty", "_table: table needs at least 2 parameters.", "data,10,1,1"},
    {"hrtf 512", "", ""},
    {"empty 3", "", "data,3,0,0,0"},
};

TEST(TablesProtocol, GeneratorCommandsAndTheirGetReplies) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.send("_newobj=table"), "ok:0");
    // The size comes first and the values are fitted to it: "data 5 1 2" is padded to 1,2,0,0,0
    // and "data 2 1 2 3 4" is cut to 1,2. A size of -1 is worked out from the arguments:
    // "lineseg,-1,0,0,4,1" ends at position 4 and so makes 5 values. Blanks and commas both
    // separate arguments.
    for (const Generation& g : kGenerations) {
        EXPECT_EQ(engine.send(std::string("0,conv=") + g.command), g.reply) << g.command;
        // "get" hands out the table in successive parts, so it is rewound before each comparison;
        // otherwise a row could read on from where the last one stopped.
        EXPECT_EQ(engine.send("0,conv=getreset"), "");
        // Only as many characters as the row gives are compared, so "data,10,1,1" is enough for a
        // table of ten values.
        EXPECT_EQ(engine.send("0,conv=get").substr(0, strlen(g.get)), g.get) << g.command;
    }
    // The last row left three zeros, so position 2 is the last valid one. Position 3 is refused by
    // both "set" and "getpos", each with its own text.
    EXPECT_EQ(engine.send("0,conv=getpos 2"), "0");
    EXPECT_EQ(engine.send("0,conv=set 3 1"), "_table:: out of bounds ");
    EXPECT_EQ(engine.send("0,conv=set 2 0.5"), "");
    EXPECT_EQ(engine.send("0,conv=getmulti 0 1 2"), "0 0 0.5 ");
    EXPECT_EQ(engine.send("0,conv=getpos 3"), "_error");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
}

TEST(TablesProtocol, GetStreamsALargeTableInParts) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.send("_newobj=table"), "ok:0");
    // The fractional end points give nearly all 500 values several digits, which makes the text
    // too long for one part.
    ASSERT_EQ(engine.send("0,conv=lineseg 500 0 0.333333 499 -0.777777"), "");
    std::string first = engine.send("0,conv=get");
    EXPECT_EQ(first.rfind("data,500,0.333333,", 0), 0u);
    // The first part has one comma before the size and one before each value, so one is taken off:
    // "data,3,1,2,3" has four commas and three values.
    size_t values = std::count(first.begin(), first.end(), ',') - 1;
    int parts = 1;
    // An empty reply marks the end of the table. The limit of 100 parts ends the loop if that
    // reply never comes.
    for (std::string part = engine.send("0,conv=get"); !part.empty() && parts < 100; part = engine.send("0,conv=get")) {
        EXPECT_EQ(part[0], ',');
        EXPECT_LT(part.size(), 2048u);
        // Later parts begin with a comma and have no header, so here the commas equal the values.
        // The sum must reach 500, which shows that no value is lost or repeated between parts.
        values += std::count(part.begin(), part.end(), ',');
        parts++;
    }
    EXPECT_GT(parts, 1);
    EXPECT_EQ(values, 500u);
    EXPECT_EQ(engine.send("0,conv=getreset"), "");
    EXPECT_EQ(engine.send("0,conv=get").rfind("data,500,", 0), 0u);
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
}

TEST(TablesProtocol, TableditOnAWiredTableInBothModes) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.send("_newobj=table"), "ok:0");
    ASSERT_EQ(engine.send("_newobj=tabledit"), "ok:1");
    // tabledit counts the generator's arguments from 0, starting with the size: here 0 is 8, 1 and
    // 2 are the point (0, 0), and 3 and 4 are the point (7, 1).
    ASSERT_EQ(engine.send("0,conv=lineseg 8 0 0 7 1"), "");
    ASSERT_EQ(engine.send("1,conv=_UP"), "");
    ASSERT_EQ(engine.send("_newwire=0,40,1,20"), "ok");
    // The wire is accepted before the table's handle has arrived, so the test waits until the
    // tooltip shows argument 0 with its value 8.
    ASSERT_TRUE(eventually([&] { return engine.send("_inf 1,2,2") == "new value for argument 0 (current value 8)"; }));

    // Immediate mode: selector 4 and value 0.5 change the end value at once.
    EXPECT_EQ(engine.send("_kon=1," + bits(4.0f) + ",3"), "ok");
    // Inputs work in pairs, a selector and then its value: 1 with 2, and 3 with 4. The tooltip of
    // a value input follows its selector.
    EXPECT_EQ(engine.send("_inf 1,2,4"), "new value for argument 4 (current value 1)");
    EXPECT_EQ(engine.send("_kon=1," + bits(0.5f) + ",4"), "ok");
    EXPECT_EQ(engine.send("0,conv=getpos 7"), "0.5");
    // A selector beyond the arguments is accepted and shown in the tooltip; only the value sent
    // after it is refused.
    EXPECT_EQ(engine.send("_kon=1," + bits(9.0f) + ",1"), "ok");
    EXPECT_EQ(engine.send("_inf 1,2,2"), "new value for argument 9 (does not exist in current table!!)");
    EXPECT_EQ(engine.send("_kon=1," + bits(1.0f) + ",2"),
              "_tabledit:: input 2: the argument number (9) does not exist (only 5 exist).");
    // A failed regeneration keeps the table and names the generator.
    EXPECT_EQ(engine.send("_kon=1," + bits(3.0f) + ",1"), "ok");
    // Argument 3 is the position of the last point, and 20 lies outside a table of size 8.
    EXPECT_EQ(engine.send("_kon=1," + bits(20.0f) + ",2"),
              "_tabledit:: table:: lineseg: argument nr 3 (value 20) out-of-bounds (size 8).");
    EXPECT_EQ(engine.send("0,conv=getpos 7"), "0.5");

    // Engage mode: the last input makes the table.
    EXPECT_EQ(engine.send("1,conv=_DWN"), "");
    EXPECT_EQ(engine.send("1,conv=_DWN"), "");
    EXPECT_EQ(engine.send("_inf 1,2,3"), "engage!");
    // Selector 2 picks the value at position 0. Position 0 still reads 0 after the new value is
    // sent and becomes 1 only with input 3. That this succeeds also shows that the refused 20 was
    // not kept as argument 3.
    EXPECT_EQ(engine.send("_kon=1," + bits(2.0f) + ",1"), "ok");
    EXPECT_EQ(engine.send("_kon=1," + bits(1.0f) + ",2"), "ok");
    EXPECT_EQ(engine.send("0,conv=getpos 0"), "0");
    EXPECT_EQ(engine.send("_kon=1," + bits(1.0f) + ",3"), "ok");
    EXPECT_EQ(engine.send("0,conv=getpos 0"), "1");

    EXPECT_EQ(engine.send("_delobj=0"), "ok");
    // Without its table, tabledit keeps the selector at 2 but has no current value to show.
    EXPECT_EQ(engine.send("_inf 1,2,2"), "new value for argument 2");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
}

TEST(TablesProtocol, ConcatOfTwoWiredTables) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    for (const char* reply : {"ok:0", "ok:1", "ok:2"}) ASSERT_EQ(engine.send("_newobj=table"), reply);
    // A size of -1 takes the number of values given, so both source tables hold two.
    ASSERT_EQ(engine.send("0,conv=data -1 1 2"), "");
    ASSERT_EQ(engine.send("1,conv=data -1 3 4"), "");
    // The inputs are added before the wires, which go to control inputs 20 and 21 of table 2.
    ASSERT_EQ(engine.send("2,conv=_UP"), "");
    ASSERT_EQ(engine.send("2,conv=_UP"), "");
    ASSERT_EQ(engine.send("_newwire=0,40,2,20"), "ok");
    ASSERT_EQ(engine.send("_newwire=1,40,2,21"), "ok");
    // Both handles arrive with the next control ticks.
    ASSERT_TRUE(eventually([&] { return engine.send("2,conv=concat 0") == "" && engine.send("2,conv=getsize") == "4"; }));
    EXPECT_EQ(engine.send("2,conv=get"), "data,4,1,2,3,4");
    // A given size cuts the joined values: 3 keeps 1, 2, 3 and drops the 4.
    EXPECT_EQ(engine.send("2,conv=concat 3"), "");
    EXPECT_EQ(engine.send("2,conv=getmulti 0 1 2"), "1 2 3 ");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
}

}  // namespace
