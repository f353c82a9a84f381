/*
 * Exercises the table registry, the bounds-checked access functions, the swap of a table's
 * content, and the `table` and `tabledit` objects. Tables travel between objects as float handles:
 * a registered table gives out its handle, a receiver takes it through kin, and the registry turns
 * it back into the record. Commands go through ask, which marks a thrown text with a leading
 * underscore, and kinError returns what an input throws. The registry is shared by the whole
 * process, so the tests take out what they add and compare counts with the count at the start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "TableObjects.h"
#include "Tables.h"

namespace {

// A `table` registered as the engine registers it.
struct RegisteredTable {
    table t{"/tmp"};
    RegisteredTable() { tableObjectCreated(&t); }
    // Runs before the member `t` is destroyed, so the registry drops the table while it still
    // exists.
    ~RegisteredTable() { tableObjectDeleted(&t); }
    float handle() { return t.handle; }
};

// conversate on a writable buffer: the reply, or "_" and the thrown text.
std::string ask(Baseclass& object, const char* command) {
    char buffer[2048];
    // The command is copied because conversate writes its reply over it in the same buffer. An
    // empty result from ask means that there was no reply or an empty one.
    snprintf(buffer, sizeof buffer, "%s", command);
    try {
        return object.conversate(buffer) ? std::string(buffer) : std::string();
    } catch (const char* text) {
        return std::string("_") + text;
    }
}

// Returns an empty string when the input accepts the value. What kin itself returns is not looked
// at.
std::string kinError(Baseclass& object, float value, unsigned port) {
    try {
        object.kin(value, port);
    } catch (const char* text) {
        return text;
    }
    return "";
}

TEST(Tablemanager, LooksUpOnlyRegisteredHandles) {
    table_storage a;
    // 0 is the value for "no table" throughout: an unregistered table holds it, and an input set
    // to it is disconnected.
    EXPECT_EQ(Tablemanager.lookup(0.0f), nullptr);
    EXPECT_EQ(Tablemanager.lookup(1.0f), nullptr);
    float h = Tablemanager.tableAdd(&a);
    EXPECT_TRUE(std::isfinite(h));
    EXPECT_NE(h, 0.0f);
    EXPECT_EQ(Tablemanager.lookup(h), &a);
    Tablemanager.tableRemoveDirectly(&a);
    EXPECT_EQ(Tablemanager.lookup(h), nullptr);
}

TEST(Tablemanager, HandlesAreNeverSmallNumbersAndNeverReused) {
    table_storage a;
    float first = Tablemanager.tableAdd(&a);
    Tablemanager.tableRemoveDirectly(&a);
    float second = Tablemanager.tableAdd(&a);
    // The same record gets a new handle when it is registered again, so an input still holding the
    // old number finds nothing instead of the new registration.
    EXPECT_NE(first, second);
    EXPECT_GT(std::fabs(second), 1e30f);  // no patch value of ordinary size
    Tablemanager.tableRemoveDirectly(&a);
}

TEST(Tablemanager, RemovalKeepsTheOrderOfTheOthers) {
    // Other tables may be registered already, so the counts are checked against this start value.
    int before = Tablemanager.count();
    table_storage a, b, c;
    float ha = Tablemanager.tableAdd(&a), hb = Tablemanager.tableAdd(&b), hc = Tablemanager.tableAdd(&c);
    Tablemanager.tableRemoveDirectly(&b);
    EXPECT_EQ(Tablemanager.count(), before + 2);
    EXPECT_EQ(Tablemanager.lookup(ha), &a);
    EXPECT_EQ(Tablemanager.lookup(hb), nullptr);
    EXPECT_EQ(Tablemanager.lookup(hc), &c);
    Tablemanager.tableRemoveDirectly(&b);  // not registered: nothing changes
    EXPECT_EQ(Tablemanager.count(), before + 2);
    Tablemanager.tableRemoveDirectly(&a);
    Tablemanager.tableRemoveDirectly(&c);
    EXPECT_EQ(Tablemanager.count(), before);
}

TEST(Tablemanager, RemovesTheHandleFoundOnTheObjectsOutput) {
    RegisteredTable* r = new RegisteredTable;
    float h = r->handle();
    EXPECT_EQ(Tablemanager.lookup(h), &r->t.record);
    // Takes the object, not its record, and finds the entry through the handle. The delete that
    // follows calls tableObjectDeleted for a table that has already left the registry.
    Tablemanager.tableRemove(&r->t);
    EXPECT_EQ(Tablemanager.lookup(h), nullptr);
    delete r;
}

TEST(Tablemanager, AFullRegistryRefusesTheTable) {
    int room = tablemanager::MAX_TABLES - Tablemanager.count();
    // Sized once and never grown: the registry keeps the addresses of these records, and a
    // reallocation would move them.
    std::vector<table_storage> records(room);
    for (table_storage& s : records) Tablemanager.tableAdd(&s);
    table extra("/tmp");
    try {
        tableObjectCreated(&extra);
        ADD_FAILURE() << "a 1025th table was registered";
    } catch (const char* text) {
        EXPECT_STREQ(text, "table:: too many tables: at most 1024 tables can exist at once.");
    }
    // A refused table keeps handle 0. It was never registered, so the cleanup below covers only
    // the records.
    EXPECT_EQ(extra.handle, 0.0f);
    for (table_storage& s : records) Tablemanager.tableRemoveDirectly(&s);
}

TEST(TableLibrary, BoundsAreChecked) {
    table_storage t;
    float v[3] = {1, 2, 3};
    t.data = v;
    t.size = 3;
    EXPECT_EQ(get_table_size(&t), 3);
    EXPECT_EQ(get_table_value(&t, 2), 3.0f);
    set_table_value(&t, 0, 7.0f);
    EXPECT_EQ(v[0], 7.0f);
    // The nearest wrong indexes on both sides of the valid range 0 to 2.
    for (int index : {-1, 3}) {
        try {
            set_table_value(&t, index, 1.0f);
            ADD_FAILURE() << index;
        } catch (const char* text) {
            EXPECT_STREQ(text, "table:: error: index out of bounds.");
        }
        EXPECT_THROW(get_table_value(&t, index), const char*);
    }
    // Lets go of the local array, which the record only borrowed.
    t.data = nullptr;
}

TEST(ContentSwap, CutsLoopPointsThatNoLongerFitAndKeepsTheRest) {
    struct Case {
        float loopStart, loopEnd;
        int newSize;
        float expectStart, expectEnd;
    };
    // Each row gives the old loop points, the new size and the loop points expected after the
    // swap. They are compared as whole numbers: with size 8, a start of 9.5 counts as 9 and
    // becomes 0, and an end of 20 becomes 7.
    const Case cases[] = {
        {3, 6, 10, 3, 6},   // both fit
        {8, 9, 8, 0, 7},    // start at the size reads 0, end past it size - 1
        {9.5f, 20, 8, 0, 7},
        {2, 7.9f, 8, 2, 7.9f},  // (int) 7.9 = 7 fits
        {2, 5, 0, 0, 0},    // an empty table
    };
    for (const Case& c : cases) {
        table_storage t;
        t.data = new float[16]();
        t.size = 16;
        t.loopStart = c.loopStart;
        t.loopEnd = c.loopEnd;
        t.baseCps = 440;
        unsigned count = t.changeCount;
        table_storage fresh;
        // An empty table is a null pointer with size 0.
        fresh.data = c.newSize ? new float[c.newSize]() : nullptr;
        fresh.size = c.newSize;
        fresh.samplerate = 22050;
        table_swap_content(&t, &fresh, false);
        EXPECT_EQ(t.size, c.newSize);
        EXPECT_EQ(t.loopStart, c.expectStart) << c.loopStart;
        EXPECT_EQ(t.loopEnd, c.expectEnd) << c.loopEnd;
        // Tuning and loop points belong to the record and survive the swap, while size, sample
        // rate and data come from `fresh`.
        EXPECT_EQ(t.baseCps, 440);
        EXPECT_EQ(t.samplerate, 22050);
        EXPECT_NE(t.changeCount, count);
        // The buffer now belongs to `t`, so it is freed once, through `t`.
        EXPECT_EQ(fresh.data, nullptr);
        delete[] t.data;
    }
}

TEST(TableObject, StartsWithSixteenZerosAndGivesItsHandle) {
    RegisteredTable r;
    EXPECT_EQ(ask(r.t, "getsize"), "16");
    EXPECT_EQ(ask(r.t, "getpos 3"), "0");
    float h = 0;
    EXPECT_TRUE(r.t.kout(h, 0));
    // The handle a wire receives from kout is the one the registry stored in the object.
    EXPECT_EQ(h, r.handle());
    EXPECT_EQ(Tablemanager.lookup(h), &r.t.record);
    EXPECT_EQ(r.t.kouts, 1u);
    EXPECT_EQ(r.t.kins, 0u);
}

TEST(TableObject, SetWritesInsideTheTableOnly) {
    RegisteredTable r;
    unsigned count = r.t.record.changeCount;
    // Index 16 is the first one past a table of 16. A refused set must leave `changeCount` alone,
    // because a changed count signals new content.
    EXPECT_EQ(ask(r.t, "set 16 1"), "_table:: out of bounds ");
    EXPECT_EQ(ask(r.t, "set -1 1"), "_table:: out of bounds ");
    EXPECT_EQ(r.t.record.changeCount, count);
    EXPECT_EQ(ask(r.t, "set 15 0.25"), "");
    EXPECT_EQ(ask(r.t, "getpos 15"), "0.25");
    EXPECT_NE(r.t.record.changeCount, count);
    EXPECT_EQ(ask(r.t, "getpos 16"), "_error");
}

TEST(TableObject, GeneratorCommandsAcceptCommasAndReplaceTheContent) {
    RegisteredTable r;
    float h = r.handle();
    // Size 5 with points (0, 0) and (4, 1): the line rises by 0.25 per step, so positions 0, 1 and
    // 4 hold 0, 0.25 and 1.
    EXPECT_EQ(ask(r.t, "lineseg,5,0,0,4,1"), "");
    EXPECT_EQ(ask(r.t, "getmulti 0 1 4"), "0 0.25 1 ");
    EXPECT_EQ(r.t.record.generator, 4);
    // The generator name is not counted. The arguments are 5, 0, 0, 4, 1, numbered from 0, so
    // number 3 is the position of the second point.
    EXPECT_EQ(r.t.record.nParams, 5);
    EXPECT_STREQ(r.t.record.params[3].token, "4");
    EXPECT_EQ(r.t.handle, h);  // same handle, new content
    // One index outside the table fails the whole command, even though position 0 is valid.
    EXPECT_EQ(ask(r.t, "getmulti 0 5"), "_error");
}

TEST(TableObject, AFailedGenerationLeavesEverythingAsItWas) {
    RegisteredTable r;
    // A size of -1 takes the size from the number of values, here 3.
    ask(r.t, "data -1 1 2 3");
    table_storage& s = r.t.record;
    float* data = s.data;
    int time = s.changeTime;
    unsigned count = s.changeCount;
    actparam_struct* params = s.params;
    // Bad arguments, unknown names, missing arguments and a size too large to allocate. In the
    // first row argument 3 is the position 9, which lies outside a table of 5.
    const char* failing[][2] = {
        {"lineseg 5 0 0 9 1", "_table:: lineseg: argument nr 3 (value 9) out-of-bounds (size 5)."},
        {"noise 4", "_table: unknown table generator name."},
        {"empty", "_table: table needs at least 2 parameters."},
        {"emptyish 4", "_table: unknown table generator name."},
        {"data 1e30", "_table:: data: not enough memory free for this size."},
    };
    for (auto& f : failing) EXPECT_EQ(ask(r.t, f[0]), f[1]);
    // The pointers are compared, not just the values: a failed command must not even replace the
    // buffer or the argument list by an equal one.
    EXPECT_EQ(s.data, data);
    EXPECT_EQ(s.size, 3);
    EXPECT_EQ(s.changeTime, time);
    EXPECT_EQ(s.changeCount, count);
    EXPECT_EQ(s.params, params);
    EXPECT_EQ(s.generator, 1);
    EXPECT_EQ(ask(r.t, "getmulti 0 1 2"), "1 2 3 ");
}

TEST(TableObject, GetStreamsTheValuesInPartsAndStartsAgainAfterReset) {
    RegisteredTable r;
    // 500 values with this many digits do not fit in one reply of 2048 characters, which forces
    // the stream into several parts.
    ask(r.t, "lineseg 500 0 0.123456 499 0.987654");
    std::string all;
    int parts = 0;
    // An empty reply ends the stream. Only the first part carries "data,500,"; later parts begin
    // with a comma, so the parts joined together form one complete data command.
    for (std::string part = ask(r.t, "get"); !part.empty(); part = ask(r.t, "get")) {
        EXPECT_LE(part.size(), 2047u);
        EXPECT_EQ(part.rfind(parts == 0 ? "data,500," : ",", 0), 0u) << part.substr(0, 20);
        all += part;
        parts++;
    }
    EXPECT_GT(parts, 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), ','), 501);  // size and 500 values
    // A finished stream stays empty until getreset takes it back to the start.
    EXPECT_EQ(ask(r.t, "get"), "");
    EXPECT_EQ(ask(r.t, "getreset"), "");
    EXPECT_EQ(ask(r.t, "get").rfind("data,500,0.123456", 0), 0u);
}

TEST(TableObject, GetmultiNeverWritesPastTheReply) {
    RegisteredTable r;
    // A value that prints as 12 characters, so each answer takes 13 with its space while the index
    // asking for it took 2. The command holds 1016 indexes, whose full reply would be 13208
    // characters; it must be cut to fit the buffer.
    ask(r.t, "data 1 -0.000123457");
    std::string command = "getmulti";
    while (command.size() < 2040) command += " 0";
    std::string reply = ask(r.t, command.c_str());
    EXPECT_LT(reply.size(), 2048u);
    EXPECT_EQ(reply.rfind("-0.000123457 -0.000123457 ", 0), 0u);
}

TEST(TableObject, EmptyTableAnswersZero) {
    RegisteredTable r;
    // Leaves a table of size 0, as the next line confirms. Reading from it answers 0 instead of an
    // error, while writing is still refused.
    ask(r.t, "hrtf 1");
    EXPECT_EQ(ask(r.t, "getsize"), "0");
    EXPECT_EQ(ask(r.t, "getpos 0"), "0");
    EXPECT_EQ(ask(r.t, "getmulti 3"), "0");
    EXPECT_EQ(ask(r.t, "get"), "");
    EXPECT_EQ(ask(r.t, "set 0 1"), "_table:: out of bounds ");
}

TEST(TableObject, TableInputsTakeOnlyRegisteredTables) {
    RegisteredTable r, source, other;
    EXPECT_EQ(kinError(r.t, 3.0f, 0), "table:: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(kinError(r.t, source.handle(), 0), "");
    // The same handle again is no second table, so there is no warning.
    EXPECT_EQ(kinError(r.t, source.handle(), 0), "");
    // The warning is thrown, but the new handle has been stored all the same, as the next check
    // shows.
    EXPECT_EQ(kinError(r.t, other.handle(), 0),
              "table:: WARNING: you have connected 2 or more tables to here. The last table is used; after a disconnect, none is used.");
    EXPECT_EQ(r.t.inputs[0], other.handle());
    EXPECT_EQ(kinError(r.t, 0.0f, 0), "");
    EXPECT_EQ(r.t.inputs[0], 0.0f);
}

TEST(TableObject, ConcatJoinsTheTablesOnItsInputs) {
    RegisteredTable r, a, b;
    ask(a.t, "data -1 1 2");
    ask(b.t, "data -1 3 4 5");
    ask(r.t, "_UP");
    ask(r.t, "_UP");
    EXPECT_EQ(r.t.kins, 2u);
    r.t.kin(a.handle(), 0);
    r.t.kin(b.handle(), 1);
    // A size of 0 means the sum of the sources, 2 + 3 = 5. With size 3 further down, the joined
    // values are cut after the third.
    EXPECT_EQ(ask(r.t, "concat 0"), "");
    EXPECT_EQ(ask(r.t, "getsize"), "5");
    EXPECT_EQ(ask(r.t, "getmulti 0 1 2 3 4"), "1 2 3 4 5 ");
    EXPECT_EQ(ask(r.t, "concat 3"), "");
    EXPECT_EQ(ask(r.t, "getmulti 0 1 2"), "1 2 3 ");
    // One more than there are inputs: the count stops at 0 and does not wrap around, being
    // unsigned.
    ask(r.t, "_DWN");
    ask(r.t, "_DWN");
    ask(r.t, "_DWN");
    EXPECT_EQ(r.t.kins, 0u);
    EXPECT_EQ(ask(r.t, "concat 0"), "_table:: concat: no tables are given as argument.");
}

TEST(TableObject, InputCountStaysBetweenZeroAndNine) {
    table t("/tmp");
    // 12 steps each way, more than the 9 inputs allowed, so both limits are reached.
    for (int i = 0; i < 12; i++) ask(t, "_UP");
    EXPECT_EQ(t.kins, 9u);
    for (int i = 0; i < 12; i++) ask(t, "_DWN");
    EXPECT_EQ(t.kins, 0u);
    char out[2048] = {0};
    t.tooltips(out, PORT_KOUT, 0);
    EXPECT_STREQ(out, "table pointer");
}

TEST(Tabledit, ImmediateModeChangesAnArgumentAndRegeneratesAtOnce) {
    RegisteredTable r;
    ask(r.t, "lineseg 8 0 0 7 1");
    tabledit e;
    EXPECT_EQ(e.kins, 3u);
    // Input 0 takes the table, and the rest are pairs of argument number and new value. Each "_UP"
    // adds a pair, so two of them take 3 inputs to 1 + 3 * 2 = 7.
    ask(e, "_UP");
    ask(e, "_UP");
    EXPECT_EQ(e.kins, 7u);
    e.kin(r.handle(), 0);
    e.kin(4.0f, 5);  // selector of the third pair
    // Argument 4 is the height of the last point, at position 7. The value input stores it and
    // rebuilds the table at once, so that position falls from 1 to 0.5.
    e.kin(0.5f, 6);
    EXPECT_EQ(r.t.record.params[4].value, 0.5f);
    EXPECT_EQ(ask(r.t, "getpos 7"), "0.5");
    EXPECT_EQ(r.t.record.nParams, 5);
    // Choosing an argument number that does not exist is accepted in silence; the error comes only
    // when a value is sent for it.
    e.kin(9.0f, 1);
    EXPECT_EQ(kinError(e, 1.0f, 2), "tabledit:: input 2: the argument number (9) does not exist (only 5 exist).");
    char out[2048] = {0};
    e.tooltips(out, PORT_KIN, 6);
    EXPECT_STREQ(out, "new value for argument 4 (current value 0.5)");
    e.tooltips(out, PORT_KIN, 2);
    EXPECT_STREQ(out, "new value for argument 9 (does not exist in current table!!)");
}

TEST(Tabledit, EngageModeWaitsForTheLastInput) {
    RegisteredTable r;
    ask(r.t, "lineseg 8 0 0 7 1");
    tabledit e;
    // From 3 inputs "_DWN" leads to engage mode: the table, one pair and the engage input, 4 in
    // all.
    ask(e, "_DWN");
    EXPECT_EQ(e.kins, 4u);
    EXPECT_EQ(e.mode, 0);
    e.kin(r.handle(), 0);
    e.kin(4.0f, 1);
    e.kin(0.25f, 2);
    // The new value has been received, but the content is still the old one until input 3 fires.
    EXPECT_EQ(ask(r.t, "getpos 7"), "1");
    e.kin(1.0f, 3);
    EXPECT_EQ(ask(r.t, "getpos 7"), "0.25");
    char out[2048] = {0};
    e.tooltips(out, PORT_KIN, 3);
    EXPECT_STREQ(out, "engage!");
}

TEST(Tabledit, AFailedRegenerationKeepsTheTableAndNamesTheGenerator) {
    RegisteredTable r;
    ask(r.t, "lineseg 8 0 0 7 1");
    float* data = r.t.record.data;
    tabledit e;
    e.kin(r.handle(), 0);
    e.kin(3.0f, 1);
    // Position 9 does not fit in a table of 8. The text of the generator is passed on behind the
    // "tabledit:: " prefix, and the argument goes back to 7, so a later rebuild starts from
    // working values.
    EXPECT_EQ(kinError(e, 9.0f, 2), "tabledit:: table:: lineseg: argument nr 3 (value 9) out-of-bounds (size 8).");
    EXPECT_EQ(r.t.record.data, data);
    EXPECT_EQ(r.t.record.params[3].value, 7.0f);
    EXPECT_EQ(ask(r.t, "getpos 7"), "1");
}

TEST(Tabledit, TakesOnlyTablesAndWarnsAboutASecondOne) {
    RegisteredTable a, b;
    tabledit e;
    EXPECT_EQ(kinError(e, 2.0f, 0), "Error: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(kinError(e, a.handle(), 0), "");
    EXPECT_EQ(kinError(e, b.handle(), 0),
              "Error: WARNING: you have connected 2 or more tables to here. The last table is used; after a disconnect, none is used.");
    // As with the inputs of a table, the second table is in use in spite of the warning.
    EXPECT_EQ(e.tableHandle, b.handle());
    e.kin(0.0f, 0);
    char out[2048] = {0};
    e.tooltips(out, PORT_KIN, 2);
    EXPECT_STREQ(out, "new value for argument 0");
    EXPECT_EQ(kinError(e, 1.0f, 2), "");  // no table: nothing happens
}

TEST(Tabledit, InputLadder) {
    tabledit e;
    const char* steps[] = {"_UP", "_UP", "_UP", "_UP", "_DWN", "_DWN", "_DWN", "_DWN", "_DWN", "_DWN", "_DWN", "_UP"};
    // Immediate mode climbs from 3 in pairs to 9 and stays there, then goes down to 3. The next
    // "_DWN" switches to engage mode with 4 inputs, where further "_DWN" steps add pairs up to 8
    // and "_UP" takes them away.
    const unsigned kins[] = {5, 7, 9, 9, 7, 5, 3, 4, 6, 8, 8, 6};
    const int modes[] = {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; i++) {
        ask(e, steps[i]);
        EXPECT_EQ(e.kins, kins[i]) << i;
        EXPECT_EQ(e.mode, modes[i]) << i;
    }
    ask(e, "_UP");
    ask(e, "_UP");
    EXPECT_EQ(e.kins, 3u);
    EXPECT_EQ(e.mode, 0);  // the flag changes only at 3
    char out[2048] = {0};
    // Back at 3 inputs in engage mode, the last input is still the engage button, not a value.
    e.tooltips(out, PORT_KIN, 2);
    EXPECT_STREQ(out, "engage!");
}

TEST(Tabledit, ConcatRegenerationLeavesOutADeletedSource) {
    RegisteredTable r, a;
    RegisteredTable* b = new RegisteredTable;
    ask(a.t, "data -1 1 2");
    ask(b->t, "data -1 3 4");
    ask(r.t, "_UP");
    ask(r.t, "_UP");
    r.t.kin(a.handle(), 0);
    r.t.kin(b->handle(), 1);
    ask(r.t, "concat 0");
    EXPECT_EQ(ask(r.t, "getsize"), "4");
    // Takes the source out of the registry, while input 1 of `r` keeps the old handle, which no
    // longer leads to a table.
    delete b;
    tabledit e;
    e.kin(r.handle(), 0);
    e.kin(0.0f, 1);
    // Writes the 0 that the size argument already had. Sending it is what rebuilds the table, now
    // from the 2 values of `a` alone.
    e.kin(0.0f, 2);  // regenerate: the deleted source is gone
    EXPECT_EQ(ask(r.t, "getmulti 0 1"), "1 2 ");
    EXPECT_EQ(ask(r.t, "getsize"), "2");
}

TEST(TableConcurrency, ThreadReadersSeeWholeContentWhileTableditRegenerates) {
    RegisteredTable r;
    ask(r.t, "lineseg 256 0 0 255 1");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // The handle keeps leading to the same record while its content is replaced, so the
            // pointer stays valid as long as `r` is registered.
            table_storage* s = Tablemanager.lookup(r.handle());
            // Size and data have to be read under one lock, or the loop could run with the size of
            // one content over the buffer of another.
            std::lock_guard<std::mutex> g(s->mutex);
            float sum = 0;
            for (int i = 0; i < s->size; i++) sum += s->data[i];
            EXPECT_TRUE(std::isfinite(sum));
        }
    });
    tabledit e;
    e.kin(r.handle(), 0);
    e.kin(4.0f, 1);
    for (int i = 0; i < 200; i++) e.kin((float)(i % 7), 2);
    // The reader uses `r` and `stop` by reference, so it must be joined before either goes out of
    // scope.
    stop = true;
    reader.join();
    EXPECT_EQ(ask(r.t, "getpos 255"), "3");  // the last value given, 199 % 7
}

TEST(TableHelp, NamesItsCommands) {
    table t("/tmp");
    char out[2048] = {0};
    t.helptext(out);
    // Only the presence of these words is checked, so the help text can be reworded around them.
    for (const char* word : {"getsize", "getpos", "set", "Structured Audio", "kept"}) EXPECT_NE(strstr(out, word), nullptr) << word;
    tabledit e;
    e.helptext(out);
    for (const char* word : {"PAGE_UP", "the values will be directly put into the table", "PAGE_DOWN",
                             "the last input will be the 'engage' button"})
        EXPECT_NE(strstr(out, word), nullptr) << word;
}

}  // namespace
