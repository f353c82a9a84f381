// The table parameter objects in a real engine: readers send through the
// control tick, setters change the table and push the readers of the same
// table (of their own engine only), and every refusal keeps the table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "TableObjects.h"
#include "TableParams.h"
#include "TopEngine.h"
#include "Tline.h"
#include "objects/ObjectFixture.h"

namespace {

// Keeps the received values in order. It needs no lock, because the embedded engine delivers them
// on the thread that calls loopk.
class Sink : public Baseclass {
public:
    std::vector<float> heard;
    Sink() { kins = 1; }
    bool kin(float value, unsigned) override {
        heard.push_back(value);
        return false;
    }
};

Baseclass* sinks(const char* type) { return strcmp(type, "test.sink") == 0 ? new Sink() : nullptr; }

// Writes a float as the decimal number of its bit pattern, so 1.0f becomes 1065353216. Table
// handles, NaN and infinity thus pass through a text command without rounding.
std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

// An embedded engine (no threads of its own): ticks run when the test says.
struct Patch {
    TopEngine engine{true, "."};
    bool ownsFactory;
    // Engines on several threads leave the shared test hook to their test.
    explicit Patch(bool setFactory = true) : ownsFactory(setFactory) {
        if (ownsFactory) testFactory = sinks;
    }
    // The hook is global, so only a Patch that set it may clear it.
    ~Patch() {
        if (ownsFactory) testFactory = nullptr;
    }
    // The engine writes its reply over the command, hence the writable copy.
    std::string send(const std::string& command) {
        char buffer[2048];
        snprintf(buffer, sizeof buffer, "%s", command.c_str());
        engine.conversate(buffer);
        return buffer;
    }
    // A successful reply is "ok:" followed by the object's number, which starts at the fourth
    // character.
    int add(const char* name) {
        std::string r = send(std::string("_newobj=") + name);
        EXPECT_EQ(r.rfind("ok:", 0), 0u) << name << ": " << r;
        return atoi(r.c_str() + 3);
    }
    // Port 40 is the first control output and 20 the first control input. A table object wired to
    // input 0 hands over its table this way.
    void wire(int from, int to, int toPort = 0) {
        EXPECT_EQ(send("_newwire=" + std::to_string(from) + ",40," + std::to_string(to) + "," +
                       std::to_string(20 + toPort)), "ok");
    }
    // Returns "ok" or, when the object refuses the value, the text of the refusal.
    std::string kon(int object, float value, int port) {
        return send("_kon=" + std::to_string(object) + "," + bits(value) + "," + std::to_string(port));
    }
    // An object of `type` whose output goes to a new sink; returns its number.
    int watched(const char* type, int tableObject, int& sink) {
        int n = add(type);
        sink = add("test.sink");
        wire(n, sink);
        // The table comes last, after the sink is wired, so what the object sends because of the
        // new table is heard too. A negative number leaves the table input open.
        if (tableObject >= 0) wire(tableObject, n);
        return n;
    }
    // The cast is unchecked: pass only the number of a test.sink. The reference is valid as long
    // as that object exists.
    std::vector<float>& heard(int sink) { return static_cast<Sink*>(engine.module(sink))->heard; }
    table_storage& record(int tableObject) { return static_cast<table*>(engine.module(tableObject))->record; }
    // Each loopk is one control tick on the calling thread, so heard can be read as soon as this
    // returns.
    void ticks(int n = 2) {
        for (int i = 0; i < n; i++) engine.loopk();
    }
};

using Heard = std::vector<float>;

}  // namespace

TEST(TableParams, FtlenSendsTheSizeOnceAndAgainAfterEveryChange) {
    Patch p;
    int t = p.add("table");
    int s;
    int len = p.watched("ftlen", t, s);
    p.ticks(3);
    // A new table has 16 entries. Three ticks but one value: the size is sent on a change and not
    // on every tick.
    EXPECT_EQ(p.heard(s), Heard({16}));
    EXPECT_EQ(p.send(std::to_string(t) + ",conv=data 5 1 2"), "");
    p.ticks(3);
    EXPECT_EQ(p.heard(s), Heard({16, 5}));
    // A value on input 1 asks for the output, even though the size is still 5.
    EXPECT_EQ(p.kon(len, 1, 1), "ok");
    p.ticks();
    EXPECT_EQ(p.heard(s), Heard({16, 5, 5}));
}

TEST(TableParams, FtlenNoticesADifferentTableWithTheSameChangeTime) {
    Patch p;
    TestTable a({1, 2, 3}), b({1, 2, 3, 4, 5, 6, 7});
    // Equal change times make the two tables look alike to a reader that compares only the time.
    // It has to notice that the table itself is another one.
    a.t->changeTime = b.t->changeTime = 77;
    int s;
    int len = p.watched("ftlen", -1, s);
    p.kon(len, a.handle, 0);
    p.ticks();
    // The 0 in between removes the first table, so the second one arrives as a first table.
    p.kon(len, 0.0f, 0);
    p.kon(len, b.handle, 0);
    p.ticks();
    EXPECT_EQ(p.heard(s), Heard({3, 7}));
}

TEST(TableParams, FtsetloopPushesEveryReaderOfThatTableAndNoOther) {
    Patch p;
    int a = p.add("table"), b = p.add("table");
    int sa1, sa2, sb, se, ss;
    p.watched("ftloop", a, sa1);
    p.watched("ftloop", a, sa2);
    p.watched("ftloop", b, sb);
    p.watched("ftloopend", a, se);
    int set = p.watched("ftsetloop", a, ss);
    p.ticks();
    // Drops what was sent when the tables were connected, so each list below holds only the effect
    // of the setter.
    for (int s : {sa1, sa2, sb, se, ss}) p.heard(s).clear();

    EXPECT_EQ(p.kon(set, 3.4f, 1), "ok");
    p.ticks();
    // Loop points are rounded to whole positions, so 3.4 is stored as 3, and the readers get the
    // stored value.
    EXPECT_EQ(p.record(a).loopStart, 3.0f);
    EXPECT_EQ(p.heard(sa1), Heard({3}));
    EXPECT_EQ(p.heard(sa2), Heard({3}));
    EXPECT_EQ(p.heard(ss), Heard({3}));
    EXPECT_TRUE(p.heard(sb).empty());
    // This reader has the same table but reports the loop end, so a new loop start must not push
    // it.
    EXPECT_TRUE(p.heard(se).empty());
    EXPECT_EQ(p.record(b).loopStart, 0.0f);
}

TEST(TableParams, EachSetterStoresItsParameterAndPushesItsReaders) {
    struct Case {
        const char* setter;
        const char* reader;
        float value;
        float stored;
        float table_storage::*param;  // null: the sample rate
    };
    // The values show how each parameter is stored: the loop end is rounded (7.5 gives 8), the
    // base frequency is kept as it is, and the sample rate loses its fraction (22050.7 gives
    // 22050).
    const Case cases[] = {
        {"ftsetend", "ftloopend", 7.5f, 8.0f, &table_storage::loopEnd},
        {"ftsetbase", "ftbasecps", 2.25f, 2.25f, &table_storage::baseCps},
        {"ftsetsr", "ftsr", 22050.7f, 22050.0f, nullptr},
        {"ftsetloop", "ftloop", 16.0f, 16.0f, &table_storage::loopStart},  // exactly the size
    };
    for (const Case& c : cases) {
        Patch p;
        int t = p.add("table");
        int sr, ss;
        p.watched(c.reader, t, sr);
        int set = p.watched(c.setter, t, ss);
        p.ticks();
        p.heard(sr).clear();
        p.heard(ss).clear();
        EXPECT_EQ(p.kon(set, c.value, 1), "ok") << c.setter;
        p.ticks();
        // The sample rate is not a float like the other parameters, so no float member pointer can
        // name it, and it is read and converted separately.
        float stored = c.param ? p.record(t).*c.param : (float)p.record(t).samplerate;
        EXPECT_EQ(stored, c.stored) << c.setter;
        EXPECT_EQ(p.heard(sr), Heard({c.stored})) << c.setter;
        EXPECT_EQ(p.heard(ss), Heard({c.stored})) << c.setter;
    }
}

TEST(TableParams, RefusedValuesLeaveTheTableAsItWas) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* setter;
        float value;
        const char* reply;
    };
    // The checks look at the raw value: -0.1 is refused although it would round to 0. The test for
    // a finite number comes before the one for the sign, so minus infinity gets the "finite" text.
    const Case cases[] = {
        {"ftsetloop", -1.0f, "_ftsetloop:: 2nd input: this value can't be negative."},
        {"ftsetloop", 17.0f, "_ftsetloop:: 2nd input: this value can't be bigger than the size of the table."},
        {"ftsetloop", nan, "_ftsetloop:: 2nd input: this value must be a finite number."},
        {"ftsetend", -0.1f, "_ftsetend:: 2nd input: this value can't be negative."},
        {"ftsetend", 16.5f, "_ftsetend:: 2nd input: this value can't be bigger than the size of the table."},
        {"ftsetend", inf, "_ftsetend:: 2nd input: this value must be a finite number."},
        {"ftsetbase", -3.0f, "_ftsetbase:: 2nd input: this value can't be negative."},
        {"ftsetbase", 100.0f, "_ftsetbase:: 2nd input: the base frequency can't be bigger than the size of the table."},
        {"ftsetsr", 0.0f, "_ftsetsr:: 2nd input: this value can't be lower than zero."},
        {"ftsetsr", -44100.0f, "_ftsetsr:: 2nd input: this value can't be lower than zero."},
        {"ftsetsr", inf, "_ftsetsr:: 2nd input: this value must be a finite number."},
        {"ftsetsr", -inf, "_ftsetsr:: 2nd input: this value must be a finite number."},
    };
    for (const Case& c : cases) {
        Patch p;
        int t = p.add("table");
        int s;
        int set = p.watched(c.setter, t, s);
        p.ticks();
        p.heard(s).clear();
        EXPECT_EQ(p.kon(set, c.value, 1), c.reply) << c.setter << " " << c.value;
        p.ticks();
        EXPECT_TRUE(p.heard(s).empty()) << c.setter;
        table_storage& r = p.record(t);
        // A new table has 0 in all four fields, so a refused value that was stored all the same
        // would show here.
        EXPECT_EQ(r.loopStart, 0.0f);
        EXPECT_EQ(r.loopEnd, 0.0f);
        EXPECT_EQ(r.baseCps, 0.0f);
        EXPECT_EQ(r.samplerate, 0);
    }
}

TEST(TableParams, WithoutATableNothingIsSentAndNothingBreaks) {
    Patch p;
    int sl, sn, ss, sr;
    // Wired from first, with no table ever connected.
    int loop = p.watched("ftloop", -1, sl);
    int len = p.watched("ftlen", -1, sn);
    int set = p.watched("ftsetsr", -1, ss);
    int rate = p.watched("ftsr", -1, sr);
    p.ticks();
    EXPECT_TRUE(p.heard(sl).empty());
    EXPECT_TRUE(p.heard(sn).empty());
    EXPECT_TRUE(p.heard(sr).empty());
    p.heard(ss).clear();  // a setter's own output: its last value
    // Asking for output, or setting an acceptable value, is answered with "ok" even without a
    // table. It just has no effect.
    EXPECT_EQ(p.kon(loop, 1, 1), "ok");
    EXPECT_EQ(p.kon(len, 1, 1), "ok");
    EXPECT_EQ(p.kon(rate, 1, 1), "ok");
    EXPECT_EQ(p.kon(set, 48000, 1), "ok");
    p.ticks();
    for (int s : {sl, sn, ss, sr}) EXPECT_TRUE(p.heard(s).empty());
    // Still the setter's range text first.
    EXPECT_EQ(p.kon(set, 0, 1), "_ftsetsr:: 2nd input: this value can't be lower than zero.");
}

TEST(TableParams, ATableRemovedUnderAReaderLeavesItWithoutATable) {
    Patch p;
    int t = p.add("table");
    int s;
    int loop = p.watched("ftloop", t, s);
    p.ticks();
    EXPECT_EQ(p.send("_delobj=" + std::to_string(t)), "ok");
    p.heard(s).clear();
    // Readers send on a change or when asked. Without this request, silence would prove nothing
    // about the removed table.
    p.kon(loop, 1, 1);
    p.ticks();
    EXPECT_TRUE(p.heard(s).empty());
}

TEST(TableParams, PushOfAnUnknownObjectIsRefused) {
    Patch p;
    int set = p.add("ftsetloop");
    auto* setter = static_cast<table_param_setter*>(p.engine.module(set));
    EXPECT_EQ(thrown([&] { setter->push(999); }), "pushKin():: object does not exist!");
    EXPECT_EQ(thrown([&] { setter->push(70000); }), "pushKin():: object does not exist!");
    // An existing number is accepted, even the setter's own. The empty text means that nothing was
    // thrown.
    EXPECT_EQ(thrown([&] { setter->push((unsigned)set); }), "");
}

TEST(TableParams, ASetterPushesOnlyTheReadersOfItsOwnEngine) {
    TestTable shared(std::vector<float>(32, 0.0f));
    Patch a, b;
    int sa, sb, ss;
    // The same object numbers in both engines.
    int ra = a.watched("ftloop", -1, sa);
    int rb = b.watched("ftloop", -1, sb);
    // With equal numbers, only the engine tells the two readers apart, and that is what the setter
    // has to check.
    ASSERT_EQ(ra, rb);
    a.kon(ra, shared.handle, 0);
    b.kon(rb, shared.handle, 0);
    int set = a.watched("ftsetloop", -1, ss);
    a.kon(set, shared.handle, 0);
    a.ticks();
    b.ticks();
    a.heard(sa).clear();
    b.heard(sb).clear();
    EXPECT_EQ(a.kon(set, 9, 1), "ok");
    a.ticks();
    b.ticks();
    EXPECT_EQ(a.heard(sa), Heard({9}));
    EXPECT_TRUE(b.heard(sb).empty());
    // Engine b sees the shared table's new loop start when asked.
    b.kon(rb, 1, 1);
    b.ticks();
    EXPECT_EQ(b.heard(sb), Heard({9}));
}

TEST(TableParams, ReaderListsServeSeveralEnginesConcurrently) {
    TestTable shared(std::vector<float>(64, 0.0f));
    std::atomic<bool> stop{false};
    // Set once before the thread starts and cleared after the join, because both engines read this
    // one global hook.
    testFactory = sinks;
    // One engine keeps making and removing readers of the shared table ...
    std::atomic<bool> running{false};
    std::thread churn([&] {
        Patch p(false);
        // The count bounds the loop in case stop is never set.
        for (int i = 0; i < 100000 && !stop; i++) {
            // Alternating the types makes the readers of two different parameters come and go.
            int r = p.add(i % 2 ? "ftloop" : "ftbasecps");
            p.kon(r, shared.handle, 0);
            p.send("_delobj=" + std::to_string(r));
            running = true;
        }
    });
    // ... while another's setters scan the lists and push their own readers.
    {
        // This engine lives only to the closing brace, so it is also destroyed while the other one
        // is still adding and removing readers.
        Patch p(false);
        int s;
        int reader = p.watched("ftloop", -1, s);
        p.kon(reader, shared.handle, 0);
        int set = p.add("ftsetloop");
        p.kon(set, shared.handle, 0);
        while (!running) std::this_thread::yield();
        for (int i = 0; i < 300; i++) {
            // i % 64 stays below the table size of 64, so no value is refused and each round has
            // one to push.
            EXPECT_EQ(p.kon(set, (float)(i % 64), 1), "ok");
            p.ticks(1);
        }
        // One value for each of the 300 rounds at least. Connecting the table can add another at
        // the start, hence no exact count.
        EXPECT_GE(p.heard(s).size(), 300u);
    }
    // The thread tests stop in each round, so this has to come before the join.
    stop = true;
    churn.join();
    testFactory = nullptr;
}

TEST(TableParams, SettersSteerARunningTline) {
    Patch p;
    int t = p.add("table");
    int env = p.add("tline");
    int setLoop = p.add("ftsetloop"), setEnd = p.add("ftsetend"), setBase = p.add("ftsetbase");
    // No wire leads from a setter to the tline. The table they share is the only link, so the
    // values must reach the tline through it.
    for (int to : {env, setLoop, setEnd, setBase}) p.wire(t, to);
    p.ticks();
    p.kon(setLoop, 4, 1);
    p.kon(setEnd, 12, 1);
    p.kon(setBase, 0.5f, 1);
    auto* e = static_cast<tline*>(p.engine.module(env));
    std::vector<float> out(e->buffersize);
    float* o = out.data();
    // The block is computed by a direct call, outside the engine's own pass, with room for one
    // buffer of output.
    e->aprocess(nullptr, &o);
    EXPECT_EQ(e->sustainIndex, 4.0f);
    EXPECT_EQ(e->releaseIndex, 12.0f);
    EXPECT_EQ(e->rate, 0.5f);
}

TEST(TableParams, LabelsAndHelpTexts) {
    Patch p;
    struct Case {
        const char* type;
        const char* input1;
        const char* help;
    };
    const Case cases[] = {
        {"ftlen", "get output", "ftlen returns the length of a table."},
        {"ftloop", "get output", "ftloop returns the loop start of a table."},
        {"ftsr", "get output", "ftsr returns the sample rate of a table."},
        {"ftsetbase", "set value", "The input value is also returned at the output."},
        {"ftsetsr", "set value", "The input value is also returned at the output."},
    };
    for (const Case& c : cases) {
        Baseclass* m = p.engine.module(p.add(c.type));
        EXPECT_EQ(m->kins, 2u);
        EXPECT_EQ(m->kouts, 1u);
        EXPECT_EQ(m->ains + m->aouts, 0u);
        // One buffer serves all the calls, so each must write its text from the start and end it
        // properly for the exact comparisons to hold.
        char out[2048] = "";
        m->tooltips(out, PORT_KIN, 0);
        EXPECT_STREQ(out, "table");
        m->tooltips(out, PORT_KIN, 1);
        EXPECT_STREQ(out, c.input1);
        m->tooltips(out, PORT_KOUT, 0);
        EXPECT_STREQ(out, "output");
        m->helptext(out);
        EXPECT_NE(std::string(out).find(c.help), std::string::npos) << c.type;
    }
}
