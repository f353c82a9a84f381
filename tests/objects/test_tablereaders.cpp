/*
 * Checks the objects that read and write tables, and the rule by which other objects accept a
 * table on an input. Tables are registered for the length of a scope and passed as float handles
 * through kin, where 0 disconnects. Control values go in through kin and are fetched with kout,
 * while the audio forms run through aprocess after the buffer size is set. The words _UP and _DWN
 * switch an object between its forms, which changes its port counts and so the meaning of a port
 * number. thrown() turns an exception into its text, with an empty text for none.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Delays.h"
#include "Factory.h"
#include "Fourier.h"
#include "RateConversion.h"
#include "TableReaders.h"
#include "objects/ObjectFixture.h"

namespace {

// Builds an object by its type name and returns it as T, so tests can reach members beyond
// Baseclass. The name and T must belong together.
template <class T>
std::unique_ptr<T> make(const char* type) { return makeObject<T>(type); }
void send(Baseclass* b, const char* word) { EXPECT_FALSE(sendWord(b, word)); }

TEST(TableInput, ResolvesForgetsRefusesAndWarns) {
    TestTable a({1, 2}), b({3, 4});
    auto r = make<tableread>("tableread");
    // 4242.5 is not the handle of a registered table.
    EXPECT_EQ(thrown([&] { r->kin(4242.5f, 0); }), "Error: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(r->table.get(), nullptr);
    EXPECT_FALSE(r->kin(a.handle, 0));
    EXPECT_EQ(thrown([&] { r->kin(a.handle, 0); }), "");
    EXPECT_EQ(thrown([&] { r->kin(4242.5f, 0); }), "Error: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(r->table.get(), a.t) << "a rejected handle leaves the previous table";
    // This text is a warning, thrown although the new table has been taken, as the next check
    // shows. A caller that catches it must not assume that the old table is still in use.
    EXPECT_EQ(thrown([&] { r->kin(b.handle, 0); }),
              "Error: WARNING: you have connected 2 or more tables to here. The last table is used; after any "
              "disconnect, none is used.");
    EXPECT_EQ(r->table.get(), b.t);
    r->kin(0.0f, 0);
    EXPECT_EQ(r->table.get(), nullptr);
}

// An engine-bound object made without an engine: what it fires goes nowhere.
template <class T>
std::unique_ptr<Baseclass> engineBound() { return std::make_unique<T>(nullptr, 0); }

// Every family's table input: a refused value keeps the table, a second
// table is warned about and kept, and 0 forgets it (so the next table is a
// first one again).
TEST(TableInput, EveryFamilyRefusesWarnsAndForgetsByTheOneRule) {
    TestTable a({1, 2, 3, 4}), b({5, 6, 7, 8});
    // Builds both expected texts, the refusal first and the warning second. The input argument
    // changes only the refusal, for an object that words that part differently.
    auto usual = [](std::string name, std::string ordinal, std::string input = " input") {
        return std::make_pair(name + ":: " + ordinal + input + ": this signal is not a table. Please remove this input-wire.",
                              name + ":: " + ordinal + " input: WARNING: you have connected 2 or more tables to here. The "
                                                       "last table is used; after a disconnect, none is used.");
    };
    // Returns a builder, so each case starts from a fresh object. Some objects take a table only
    // in another form: "+" has its table on port 3 after two _UP.
    auto factory = [](const char* type, int ups = 0) {
        return [type, ups] {
            std::unique_ptr<Baseclass> o = makeObject(type);
            for (int i = 0; i < ups; i++) sendWord(o.get(), "_UP");
            return o;
        };
    };
    struct Case {
        std::function<std::unique_ptr<Baseclass>()> make;
        unsigned port;
        std::pair<std::string, std::string> texts;
    };
    const Case cases[] = {
        {factory("oscil"), 0, usual("oscil", "1st")},
        {factory("loscil"), 0, usual("loscil", "1st")},
        {factory("doscil"), 0, usual("doscil", "1st")},
        {factory("koscil"), 0, usual("koscil", "1st")},
        {factory("tline"), 0, usual("tline", "1st")},
        {factory("pluck"), 1, usual("pluck", "2nd")},
        {factory("firt"), 0, usual("firt", "1st")},
        {factory("iirt"), 0, usual("firt", "1st")},
        {factory("firtFast"), 0, {usual("firtFast", "1st").first, ""}},
        {factory("sblockOut"), 0, usual("sblockOut", "1st")},
        {factory("+", 2), 3, usual("Error", "4th")},
        {factory("/", 2), 1, usual("'/'", "2nd")},
        {factory("abs", 2), 1, usual("Error", "2nd")},
        {factory("sqrt", 2), 0, {usual("sqrt", "1st", " controlinput").first, usual("sqrt", "1st").second}},
        {engineBound<downsamp>, 0, usual("downsamp", "1st")},
        {engineBound<sblock>, 0, usual("sblock", "1st")},
        {engineBound<fft>, 5, usual("fft", "6th")},
        {factory("ifft"), 1, usual("ifft", "2nd")},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Baseclass> o = c.make();
        SCOPED_TRACE(c.texts.first);
        EXPECT_EQ(thrown([&] { o->kin(a.handle, c.port); }), "");
        EXPECT_EQ(thrown([&] { o->kin(4242.5f, c.port); }), c.texts.first);
        // The warning doubles as proof: it comes only while a table is connected, so the bad
        // handle before it did not remove the first one.
        EXPECT_EQ(thrown([&] { o->kin(b.handle, c.port); }), c.texts.second) << "the first table stayed";
        EXPECT_EQ(thrown([&] { o->kin(b.handle, c.port); }), "") << "the same table again";
        EXPECT_EQ(thrown([&] { o->kin(0.0f, c.port); }), "");
        // If the 0 had left table b in place, this handle would bring the warning again.
        EXPECT_EQ(thrown([&] { o->kin(a.handle, c.port); }), "") << "after 0 no table was left";
    }
}

TEST(Tableread, ControlFormReadsAndRefusesPositionsOutsideTheTable) {
    TestTable t({0, 10, 20, 30});
    auto r = make<tableread>("tableread");
    EXPECT_FALSE(r->kin(1.0f, 1)) << "no table: nothing";
    r->kin(t.handle, 0);
    EXPECT_TRUE(r->kin(2.5f, 1));
    float v = 0;
    EXPECT_TRUE(r->kout(v, 0));
    EXPECT_FLOAT_EQ(v, 25.0f);
    EXPECT_FALSE(r->kout(v, 0)) << "each value leaves once";
    // Past the last entry the reader interpolates towards the first one: halfway between 30 and 0
    // is 15. That is why positions up to, but not including, 4 are valid.
    EXPECT_TRUE(r->kin(3.5f, 1));
    r->kout(v, 0);
    EXPECT_FLOAT_EQ(v, 15.0f);
    EXPECT_EQ(thrown([&] { r->kin(4.0f, 1); }),
              "tableread:: 2nd input: the index can't be bigger than size-1 (size=4, given=4).");
    EXPECT_EQ(thrown([&] { r->kin(-0.5f, 1); }), "tableread:: 2nd input: the index can't be negative (given: -0.5).");
    // NaN is refused along with the positions that are too big, and so never becomes an index.
    EXPECT_EQ(thrown([&] { r->kin(NAN, 1); }),
              "tableread:: 2nd input: the index can't be bigger than size-1 (size=4, given=nan).");
    EXPECT_TRUE(t.t->mutex.try_lock()) << "the mutex is released before the throw";
    // The lock taken by the check itself has to be given back, or the table would stay locked.
    t.t->mutex.unlock();
}

TEST(Tableread, MultiReaderAndAudioForm) {
    TestTable t({0, 10, 20, 30});
    auto r = make<tableread>("tableread");
    // More steps than there are forms: the reader stops at 8 positions, which with the table makes
    // 9 control inputs. The surplus words do nothing.
    for (int i = 0; i < 10; i++) send(r.get(), "_DWN");
    EXPECT_EQ(r->kins, 9u);
    EXPECT_EQ(r->kouts, 8u);
    r->kin(t.handle, 0);
    // Input 0 is the table, so position input n belongs to output n - 1: input 8 answers on output
    // 7.
    r->kin(3.0f, 8);
    float v;
    EXPECT_TRUE(r->kout(v, 7));
    EXPECT_FLOAT_EQ(v, 30.0f);
    for (int i = 0; i < 7; i++) send(r.get(), "_UP");
    EXPECT_EQ(r->kins, 2u);
    send(r.get(), "_UP");
    EXPECT_EQ(r->ains, 1u);
    EXPECT_EQ(r->aouts, 1u);
    EXPECT_EQ(r->kins, 1u);
    EXPECT_EQ(r->kouts, 0u);
    send(r.get(), "_UP");
    EXPECT_EQ(r->ains, 1u) << "the end of the range";

    r->setbuffersize(5);
    float x[5] = {0.5f, 3.5f, -1.0f, 4.0f, NAN}, o[5];
    const float* in[1] = {x};
    float* out[1] = {o};
    r->aprocess(in, out);
    // The audio form does not throw. Position 3.5 wraps as in the control form, while -1, 4 and
    // NaN each give 0.
    const float expected[5] = {5, 15, 0, 0, 0};
    for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(o[i], expected[i]) << i;
    r->kin(0.0f, 0);
    r->aprocess(in, out);
    for (float s : o) EXPECT_EQ(s, 0.0f);

    send(r.get(), "_DWN");
    EXPECT_EQ(r->ains, 0u);
    EXPECT_EQ(r->kins, 2u);
    EXPECT_EQ(r->kouts, 1u);
}

TEST(Tablewrite, RoundsThePositionWritesAndPassesTheValueThrough) {
    TestTable t({0, 0, 0, 0});
    auto w = make<tablewrite>("tablewrite");
    w->kin(t.handle, 0);
    struct Row { float index, value; int position; };
    // Positions are rounded to the nearest entry with halves going up: 2.4 gives 2 and 2.5 gives
    // 3. So -0.4 still hits entry 0.
    for (Row r : {Row{2.4f, 7.0f, 2}, Row{2.5f, 8.0f, 3}, Row{-0.4f, 9.0f, 0}}) {
        int before = (int)t.t->changeCount;
        EXPECT_FALSE(w->kin(r.index, 1));
        EXPECT_TRUE(w->kin(r.value, 2));
        EXPECT_EQ(t.t->data[r.position], r.value) << r.index;
        // Each write must raise the change count, which lets others notice that the contents are
        // new.
        EXPECT_GT((int)t.t->changeCount, before);
        float v;
        EXPECT_TRUE(w->kout(v, 0));
        EXPECT_EQ(v, r.value);
    }
    const char* refused = "tablewrite:: 2nd input: the index (1st input) is negative or greater than the size of the table.";
    // -0.7 rounds to -1 and 3.5 to 4, both outside the four entries. 1e12 does not even fit an
    // int.
    for (float bad : {-0.7f, 3.5f, NAN, 1e12f}) {
        // A bad position is accepted here without complaint. The refusal comes when the value
        // arrives, as only then is something written.
        w->kin(bad, 1);
        EXPECT_EQ(thrown([&] { w->kin(1.0f, 2); }), refused) << bad;
    }
    EXPECT_EQ(t.t->data[0], 9.0f) << "refused writes change nothing";
}

TEST(Tablewrite, PairsAndAudioForm) {
    TestTable t({0, 0, 0, 0});
    auto w = make<tablewrite>("tablewrite");
    // Five steps, but the object stops at 4 pairs: one table input plus 4 * 2 makes 9. The last
    // pair is position on 7 and value on 8, answered on output 3.
    for (int i = 0; i < 5; i++) send(w.get(), "_DWN");
    EXPECT_EQ(w->kins, 9u);
    EXPECT_EQ(w->kouts, 4u);
    w->kin(t.handle, 0);
    w->kin(1.0f, 7);
    w->kin(5.0f, 8);
    EXPECT_EQ(t.t->data[1], 5.0f);
    float v;
    EXPECT_TRUE(w->kout(v, 3));
    for (int i = 0; i < 3; i++) send(w.get(), "_UP");
    EXPECT_EQ(w->kins, 3u);
    // One step above the single pair lies the audio form: position and value become audio inputs,
    // and the table is the only control input left.
    send(w.get(), "_UP");
    EXPECT_EQ(w->ains, 2u);
    EXPECT_EQ(w->kins, 1u);

    w->setbuffersize(3);
    // The middle position, 9, lies outside the table. It must not stop the samples after it from
    // being written.
    float ix[3] = {0.0f, 9.0f, 3.0f}, val[3] = {1.5f, 2.5f, 3.5f}, o[3];
    const float* in[2] = {ix, val};
    float* out[1] = {o};
    w->aprocess(in, out);
    EXPECT_EQ(t.t->data[0], 1.5f);
    EXPECT_EQ(t.t->data[3], 3.5f);
    EXPECT_EQ(o[0], 1.5f);
    EXPECT_EQ(o[1], 0.0f) << "outside the table: nothing written, output 0";
    EXPECT_EQ(o[2], 3.5f);
    w->kin(0.0f, 0);
    w->aprocess(in, out);
    for (float s : o) EXPECT_EQ(s, 0.0f);
}

TEST(TableReaders, ARemovedTableIsNeverUsedAgain) {
    auto r = make<tableread>("tableread");
    auto w = make<tablewrite>("tablewrite");
    {
        TestTable t({1, 2, 3});
        r->kin(t.handle, 0);
        w->kin(t.handle, 0);
    }  // unregistered and freed, without a 0.0 on the inputs
    // With the table gone, reading and writing report that there is nothing to send, and neither
    // throws.
    EXPECT_FALSE(r->kin(1.0f, 1));
    w->kin(1.0f, 1);
    EXPECT_FALSE(w->kin(5.0f, 2));
    send(r.get(), "_UP");
    // The output starts at -1, so the zeros below must have been written by aprocess.
    float x[2] = {0.0f, 1.0f}, o[2] = {-1, -1};
    const float* in[1] = {x};
    float* out[1] = {o};
    r->setbuffersize(2);
    r->aprocess(in, out);
    EXPECT_EQ(o[0], 0.0f);
    EXPECT_EQ(o[1], 0.0f);
}

TEST(TableReaders, HelpAndPortNames) {
    char text[2048];
    auto r = make<tableread>("tableread");
    r->helptext(text);
    EXPECT_NE(strstr(text, "interpolates between values if necessary"), nullptr);
    EXPECT_NE(strstr(text, "If you press PAGE_DOWN more than once, it becomes a multi-reader."), nullptr);
    r->tooltips(text, PORT_KIN, 0);
    EXPECT_STREQ(text, "table");
    r->tooltips(text, PORT_KIN, 1);
    EXPECT_STREQ(text, "give index & cause output on output 0");
    auto w = make<tablewrite>("tablewrite");
    w->helptext(text);
    EXPECT_NE(strstr(text, "The input value is also returned at the output"), nullptr);
    EXPECT_NE(strstr(text, "controlAudio"), nullptr);
    w->tooltips(text, PORT_KIN, 1);
    EXPECT_STREQ(text, "set position");
    w->tooltips(text, PORT_KIN, 2);
    EXPECT_STREQ(text, "give new value & cause output on 0");
    // Port labels belong to the current form, so the audio ports are asked only after the switch.
    send(w.get(), "_UP");
    w->tooltips(text, PORT_AIN, 1);
    EXPECT_STREQ(text, "new audio value's");
    w->tooltips(text, PORT_AOUT, 0);
    EXPECT_STREQ(text, "audio thru");
}

}  // namespace
