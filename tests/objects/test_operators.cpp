/*
 * Checks the arithmetic, bit, logic and comparison operators through the common object interface.
 * An object is made from its type text, and the words _UP and _DWN step it through forms that have
 * different ports. Control forms store operands with kin and answer through kout after the
 * evaluating input; audio forms need setbuffersize before aprocess; table forms get table handles
 * as input values and write into an output table. Rows of operands are shared between forms, so an
 * operator has to give the same result in each form it is run in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Factory.h"
#include "Operators.h"
#include "Tables.h"
#include "objects/ObjectFixture.h"

namespace {

// Reports a type the factory does not know with its text, at the point where it is made.
std::unique_ptr<Baseclass> make(const char* type) {
    auto b = makeObject(type);
    EXPECT_NE(b, nullptr) << type;
    return b;
}

// Sends a word several times to move several forms in one call. The expected return is false in
// each case, also for words that change nothing.
void send(Baseclass* b, const char* word, int times = 1) {
    for (int i = 0; i < times; i++) EXPECT_FALSE(sendWord(b, word));
}

// Port counts are enough to tell the forms apart: {0, 0, 3, 1} is the control form of a
// two-operand operator, {2, 1, 0, 0} its audio form and {0, 0, 4, 0} its table form.
struct Ports { unsigned ains, aouts, kins, kouts; };
void expectPorts(Baseclass* b, Ports p) {
    EXPECT_EQ(b->ains, p.ains);
    EXPECT_EQ(b->aouts, p.aouts);
    EXPECT_EQ(b->kins, p.kins);
    EXPECT_EQ(b->kouts, p.kouts);
}

// Integer operators cut the fraction off before they compute: 7.9 % 3.2 is 7 % 3 = 1, and -1.5 | 2
// is -1 | 2 = -1. The remainder takes the sign of the left operand, and a right shift keeps the
// sign, so -32 >> 2 is -8. The arrow gives 1 just for the pair 0, 1.
struct Case { const char* type; float a, b, expected; };

// One row per operator: the same operands in all three forms.
const Case arithmetic[] = {
    {"+", 2.5f, 4.0f, 6.5f},     {"-", 2.5f, 4.0f, -1.5f},   {"*", 2.5f, 4.0f, 10.0f},
    {"/", 3.0f, 4.0f, 0.75f},    {"%", 7.9f, 3.2f, 1.0f},    {"%", -7.0f, 3.0f, -1.0f},
    {"&", 7.9f, 3.2f, 3.0f},     {"^", 5.0f, 3.0f, 6.0f},    {"|", -1.5f, 2.0f, -1.0f},
    {"<<", 32.0f, 2.0f, 128.0f}, {">>", -32.0f, 2.0f, -8.0f}, {"->", 0.0f, 1.0f, 1.0f},
    {"->", 0.0f, 0.0f, 0.0f},    {"->", 1.0f, 1.0f, 0.0f},   {"->", 1.0f, 0.0f, 0.0f},
};

TEST(Operators, ControlFormSendsResultOnlyOnTheEvaluateInput) {
    for (const Case& c : arithmetic) {
        auto op = make(c.type);
        expectPorts(op.get(), {0, 0, 3, 1});
        EXPECT_FALSE(op->kin(c.a, 0)) << c.type;
        EXPECT_FALSE(op->kin(c.b, 1)) << c.type;
        // Port 2 is a pure trigger: the 123 sent to it must not show up in the result.
        EXPECT_TRUE(op->kin(123.0f, 2)) << c.type;
        float out = -99.0f;
        EXPECT_TRUE(op->kout(out, 0));
        EXPECT_FLOAT_EQ(out, c.expected) << c.type;
    }
}

TEST(Operators, AudioFormComputesSampleBySample) {
    for (const Case& c : arithmetic) {
        auto op = make(c.type);
        send(op.get(), "_UP");
        expectPorts(op.get(), {2, 1, 0, 0});
        op->setbuffersize(4);
        // The third sample is 0 in both inputs, which for division and remainder is a zero divisor
        // in mid-block. Its own result is left open, but the sample after it must still come out
        // right.
        float a[4] = {c.a, c.a, 0.0f, c.a}, b[4] = {c.b, c.b, 0.0f, c.b}, o[4];
        const float* in[2] = {a, b};
        float* out[1] = {o};
        op->aprocess(in, out);
        EXPECT_FLOAT_EQ(o[0], c.expected) << c.type;
        EXPECT_FLOAT_EQ(o[3], c.expected) << c.type;
    }
}

TEST(Operators, TableFormWritesTheOutputTableOverTheSmallestSize) {
    for (const Case& c : arithmetic) {
        auto op = make(c.type);
        send(op.get(), "_UP", 2);
        expectPorts(op.get(), {0, 0, 4, 0});
        // The three sizes differ so that the smallest, 50, can be told from the others. Element 49
        // is then the last one computed, and element 50 must keep its -1.
        TestTable l(std::vector<float>(100, c.a)), r(std::vector<float>(50, c.b)), o(std::vector<float>(80, -1.0f));
        // Port 0 takes the left table, port 1 the right one and port 3 the output. Port 2 starts
        // the calculation, so it comes last.
        op->kin(l.handle, 0);
        op->kin(r.handle, 1);
        op->kin(o.handle, 3);
        EXPECT_FALSE(op->kin(0.0f, 2));
        // The cast reaches the object's own table count, which the common interface does not give.
        EXPECT_EQ(static_cast<Kmath2operant*>(op.get())->tableCount, 50);
        EXPECT_FLOAT_EQ(o.t->data[0], c.expected) << c.type;
        EXPECT_FLOAT_EQ(o.t->data[49], c.expected) << c.type;
        EXPECT_FLOAT_EQ(o.t->data[50], -1.0f) << c.type;
    }
}

TEST(Operators, TableFormComputesInPlaceWhenOutputIsAlsoLeft) {
    auto op = make("+");
    send(op.get(), "_UP", 2);
    TestTable a({1, 2, 3}), b({10, 20, 30});
    op->kin(a.handle, 0);
    op->kin(b.handle, 1);
    // The left table is also the output, so an element has to be read before its slot is
    // overwritten: 1 + 10 = 11 replaces the 1.
    op->kin(a.handle, 3);
    op->kin(1.0f, 2);
    EXPECT_FLOAT_EQ(a.t->data[0], 11.0f);
    EXPECT_FLOAT_EQ(a.t->data[2], 33.0f);
}

TEST(Operators, TableInputTexts) {
    TestTable a({1}), b({2});
    // The prefix depends on the operator: "-" and "*" report as "Error", while "/" and "%" put
    // their own sign in quotes.
    struct Row { const char* type; unsigned port; const char* ordinal; const char* prefix; };
    const Row rows[] = {{"-", 0, "1st", "Error"}, {"-", 1, "2nd", "Error"}, {"*", 3, "4th", "Error"},
                        {"/", 1, "2nd", "'/'"},   {"%", 3, "4th", "'%'"}};
    for (const Row& r : rows) {
        auto op = make(r.type);
        send(op.get(), "_UP", 2);
        std::string notTable = std::string(r.prefix) + ":: " + r.ordinal +
                               " input: this signal is not a table. Please remove this input-wire.";
        std::string warning = std::string(r.prefix) + ":: " + r.ordinal +
                              " input: WARNING: you have connected 2 or more tables to here. The last table is used; "
                              "after a disconnect, none is used.";
        EXPECT_EQ(thrown([&] { op->kin(12345.0f, r.port); }), notTable);
        // The four calls build on one another. The bad value must leave the input empty, so that
        // the first table connects without a warning, the same table is accepted again, and a
        // different one warns.
        EXPECT_EQ(thrown([&] { op->kin(a.handle, r.port); }), "");
        EXPECT_EQ(thrown([&] { op->kin(a.handle, r.port); }), "") << "the same table again is silent";
        EXPECT_EQ(thrown([&] { op->kin(b.handle, r.port); }), warning);
    }
    auto op = make("-");
    send(op.get(), "_UP", 2);
    op->kin(a.handle, 0);
    op->kin(b.handle, 1);
    // Both operands are connected but the output table is not, so the trigger must refuse.
    EXPECT_EQ(thrown([&] { op->kin(1.0f, 2); }),
              "error: two input tables and an output table are needed to do the calculation.");
    op->kin(b.handle, 3);
    // A 0 on a table port acts as a disconnect and empties the slot.
    op->kin(0.0f, 3);
    EXPECT_EQ(static_cast<Kmath2operant*>(op.get())->outTable.get(), nullptr);
}

TEST(Operators, FormStepsAndTheirEnds) {
    auto minus = make("-");
    send(minus.get(), "_DWN");
    expectPorts(minus.get(), {0, 0, 3, 1});
    // "-" ends at its table form, so the third word changes nothing and one step down leads to the
    // audio form.
    send(minus.get(), "_UP", 3);
    expectPorts(minus.get(), {0, 0, 4, 0});
    send(minus.get(), "_DWN");
    expectPorts(minus.get(), {2, 1, 0, 0});

    auto plus = make("+");
    // Forms of "+" above the control form, in order: two audio inputs, tables, one audio with one
    // control input, then three or more audio inputs.
    const Ports up[] = {{2, 1, 0, 0}, {0, 0, 4, 0}, {1, 1, 1, 0}, {3, 1, 0, 0}, {4, 1, 0, 0}};
    for (const Ports& p : up) {
        send(plus.get(), "_UP");
        expectPorts(plus.get(), p);
    }
    // Ten more steps from four inputs would make fourteen, but the count stops at nine. Six steps
    // down then leave three.
    send(plus.get(), "_UP", 10);
    expectPorts(plus.get(), {9, 1, 0, 0});
    send(plus.get(), "_DWN", 6);
    expectPorts(plus.get(), {3, 1, 0, 0});
    send(plus.get(), "_DWN");
    expectPorts(plus.get(), {1, 1, 1, 0});
    // The last entry is repeated on purpose: a step down from the control form stays there.
    const Ports down[] = {{0, 0, 4, 0}, {2, 1, 0, 0}, {0, 0, 3, 1}, {0, 0, 3, 1}};
    for (const Ports& p : down) {
        send(plus.get(), "_DWN");
        expectPorts(plus.get(), p);
    }
}

// Words must match in full and in case, so neither "_up" nor the longer "_UPX" may count as a
// step.
TEST(Operators, OtherTextsLeaveTheFormAlone) {
    for (const char* type : {"+", "-", "!", "<"}) {
        auto op = make(type);
        Ports before = {op->ains, op->aouts, op->kins, op->kouts};
        send(op.get(), "_up");
        send(op.get(), "hello");
        send(op.get(), "_UPX");
        expectPorts(op.get(), before);
    }
}

TEST(Operators, SummingObjectAddsTwoAudioInputsInPlace) {
    // The scheduler makes "+" and sends "_UP" once to sum two wires.
    auto plus = make("+");
    send(plus.get(), "_UP");
    plus->setbuffersize(3);
    float a[3] = {1, 2, 3}, b[3] = {10, 20, 30};
    const float* in[2] = {a, b};
    float* out[1] = {b};  // the last reader computes into its input
    plus->aprocess(in, out);
    EXPECT_FLOAT_EQ(b[0], 11.0f);
    EXPECT_FLOAT_EQ(b[2], 33.0f);
}

TEST(Operators, ManyAudioInputsAreFoldedEvenWhenTheOutputAliasesOne) {
    auto times = make("*");
    // The steps go through the audio, table and mixed forms before three audio inputs are reached.
    send(times.get(), "_UP", 4);  // 3 audio inputs
    const unsigned n = 40;       // whole chunks and a tail
    times->setbuffersize(n);
    std::vector<float> a(n), b(n), c(n);
    for (unsigned i = 0; i < n; i++) {
        a[i] = 2.0f + (float)i;
        b[i] = 0.5f;
        c[i] = 3.0f;
    }
    const float* in[3] = {a.data(), b.data(), c.data()};
    // The output shares its memory with the third input. Partial products written there before
    // that input is read would destroy it.
    float* out[1] = {c.data()};
    times->aprocess(in, out);
    // The three factors are 2 + i, 0.5 and 3, and the last two make 1.5.
    for (unsigned i = 0; i < n; i++) EXPECT_FLOAT_EQ(c[i], (2.0f + (float)i) * 1.5f) << i;
}

TEST(Operators, MixedFormRampsANewControlValueAcrossOneBlock) {
    auto plus = make("+");
    send(plus.get(), "_UP", 3);
    expectPorts(plus.get(), {1, 1, 1, 0});
    plus->setbuffersize(4);
    float x[4] = {0, 0, 0, 0}, o[4];
    const float* in[1] = {x};
    float* out[1] = {o};
    // The control value starts at 0 and moves to 1 in steps of 1/4 over the block of four. The
    // first sample still has the old value, and the full 1 is reached at the start of the next
    // block.
    EXPECT_FALSE(plus->kin(1.0f, 0));
    plus->aprocess(in, out);
    EXPECT_FLOAT_EQ(o[0], 0.0f);
    EXPECT_FLOAT_EQ(o[1], 0.25f);
    EXPECT_FLOAT_EQ(o[3], 0.75f);
    plus->aprocess(in, out);
    for (float v : o) EXPECT_FLOAT_EQ(v, 1.0f);

    auto times = make("*");
    send(times.get(), "_UP", 3);
    times->setbuffersize(2);
    float y[2] = {3, 3};
    const float* in2[1] = {y};
    // The factor also starts at 0, so it runs 0, 1 over two samples and turns the input 3 into 0
    // and 3.
    times->kin(2.0f, 0);
    times->aprocess(in2, out);
    EXPECT_FLOAT_EQ(o[0], 0.0f);
    EXPECT_FLOAT_EQ(o[1], 3.0f);
}

TEST(Operators, DivisionAndRemainderGuards) {
    auto div = make("/");
    // The zero divisor is refused when it arrives, not when the result is evaluated.
    EXPECT_EQ(thrown([&] { div->kin(0.0f, 1); }), "'/':: 2nd argument is zero.");
    div->kin(1.0f, 0);
    div->kin(2.0f, 2);
    float out;
    div->kout(out, 0);
    EXPECT_FLOAT_EQ(out, 1000.0f) << "the initial divisor is 0.001 and survives the refusal";

    auto mod = make("%");
    // 0.5 loses its fraction and becomes 0, so it is refused like a real zero. NaN has no integer
    // value and is refused too.
    for (float bad : {0.5f, 0.0f, -3.0f, NAN})
        EXPECT_EQ(thrown([&] { mod->kin(bad, 1); }), "'%':: 2nd argument is (rounded) zero, or negative.");
    // The divisor starts at 1, and the four refusals above must not have changed it.
    mod->kin(7.0f, 0);
    mod->kin(0.0f, 2);
    mod->kout(out, 0);
    EXPECT_FLOAT_EQ(out, 0.0f) << "7 % 1";

    // At audio rate, tiny divisors give 0 and integer divisors <= 0 give 0.
    struct AudioCase { const char* type; float a, b, expected; };
    // An audio block gives 0 where the control input would throw. For "/" a divisor of 1e-6 is
    // still used but 1e-8 is not. The last row is the smallest 32-bit integer with -1, a remainder
    // that C++ leaves undefined; the rule for divisors of zero or below keeps it from being
    // computed.
    const AudioCase audio[] = {{"/", 1.0f, 1e-8f, 0.0f}, {"/", 1.0f, 1e-6f, 1e6f}, {"/", 1.0f, 0.0f, 0.0f},
                               {"%", 7.0f, 0.5f, 0.0f}, {"%", 7.0f, -2.0f, 0.0f}, {"%", -2147483648.0f, -1.0f, 0.0f}};
    for (const AudioCase& c : audio) {
        auto op = make(c.type);
        send(op.get(), "_UP");
        op->setbuffersize(1);
        // With a block size of 1 the row's own fields can serve as the input buffers.
        const float* in[2] = {&c.a, &c.b};
        float o;
        float* outs[1] = {&o};
        op->aprocess(in, outs);
        EXPECT_FLOAT_EQ(o, c.expected) << c.type << " " << c.b;
    }
}

TEST(Operators, FormChangeRestoresTheInitialDivisor) {
    for (const char* type : {"/", "%"}) {
        auto op = make(type);
        op->kin(5.0f, 0);
        send(op.get(), "_UP");
        send(op.get(), "_DWN");
        // The left operand is sent again after the round trip but the divisor is not. The result
        // therefore shows which divisor the form change left behind: 5 / 0.001 = 5000 and 5 % 1 =
        // 0.
        op->kin(5.0f, 0);
        op->kin(0.0f, 2);
        float out;
        op->kout(out, 0);
        EXPECT_TRUE(std::isfinite(out)) << type;
        EXPECT_FLOAT_EQ(out, std::strcmp(type, "/") == 0 ? 5000.0f : 0.0f) << type;
    }
}

TEST(Operators, LeavingTheTableFormDropsItsTables) {
    auto op = make("-");
    send(op.get(), "_UP", 2);
    TestTable a({1});
    op->kin(a.handle, 0);
    // One step down from the table form leads to the audio form, where no table slot may stay
    // filled.
    send(op.get(), "_DWN");
    auto* m = static_cast<Kmath2operant*>(op.get());
    EXPECT_EQ(m->leftTable.get(), nullptr);
}

TEST(Operators, ShiftsSaturateOutsideTheirRange) {
    struct Row { float a, b, left, right; };
    // From a count of 32 on, a left shift gives 0, and a right shift gives 0 or, for a negative
    // value, -1. A negative or NaN count leaves the value alone. 1e20 is first limited to
    // 2147483647, so shifting it left by 1 wraps to -2 and shifting it right gives 1073741823.
    const Row rows[] = {{1, 31, -2147483648.0f, 0}, {1, 32, 0, 0}, {-1, 40, 0, -1}, {-8, 1, -16, -4},
                        {5, -1, 5, 5},             {1, NAN, 1, 1}, {1e20f, 1, -2, 1073741823.0f}};
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(orv::ShiftLeftOp::control(r.a, r.b), r.left) << r.a << "<<" << r.b;
        EXPECT_FLOAT_EQ(orv::ShiftRightOp::control(r.a, r.b), r.right) << r.a << ">>" << r.b;
    }
}

TEST(Operators, NotFiresOnEveryInputInEachForm) {
    auto no = make("!");
    expectPorts(no.get(), {0, 0, 1, 1});
    float out;
    // Negative zero equals 0 and gives 1. NaN equals nothing, so it gives 0 like any nonzero
    // value.
    for (float v : {-0.0f, 0.0f, 3.0f, NAN}) {
        EXPECT_TRUE(no->kin(v, 0));
        no->kout(out, 0);
        EXPECT_FLOAT_EQ(out, v == 0.0f ? 1.0f : 0.0f);
    }
    send(no.get(), "_UP");
    expectPorts(no.get(), {1, 1, 0, 0});
    send(no.get(), "_UP");
    expectPorts(no.get(), {0, 0, 3, 0});
    // The output is one element longer than the input, so its last 9 must survive. In this form
    // port 0 is the input table, port 1 the output and port 2 the trigger.
    TestTable in({0, 2, 0}), o({9, 9, 9, 9});
    no->kin(in.handle, 0);
    EXPECT_EQ(thrown([&] { no->kin(1.0f, 2); }), "error: an input and an output table are needed to do the calculation.");
    no->kin(o.handle, 1);
    no->kin(1.0f, 2);
    EXPECT_FLOAT_EQ(o.t->data[0], 1.0f);
    EXPECT_FLOAT_EQ(o.t->data[1], 0.0f);
    EXPECT_FLOAT_EQ(o.t->data[3], 9.0f);
    EXPECT_EQ(thrown([&] { no->kin(777.0f, 1); }),
              "Error:: 2nd input: this signal is not a table. Please remove this input-wire.");
}

// The operands are compared as floats without tolerance: 1 and 1.0000001 are different, while 0
// and -0 are equal. For "&&" and "||" anything but 0 counts as true, including -3.
struct Comparison { const char* type; float a, b; bool holds; };
const Comparison comparisons[] = {
    {"<", 2, 5, true},     {"<", 7, 5, false},       {"<=", 5, 5, true},  {">", 7, 5, true},
    {">=", 4, 5, false},   {"==", 1.0f, 1.0000001f, false},              {"!=", 0.0f, -0.0f, false},
    {"&&", 0.5f, -3, true}, {"&&", 0, 1, false},     {"||", 0, 0, false}, {"||", 0, 2, true},
};

TEST(Comparisons, RightOperandLeavesOnTheOutputOfTheOutcome) {
    for (const Comparison& c : comparisons) {
        auto op = make(c.type);
        expectPorts(op.get(), {0, 0, 3, 2});
        EXPECT_FALSE(op->kin(c.a, 0));
        EXPECT_FALSE(op->kin(c.b, 1));
        EXPECT_TRUE(op->kin(0.0f, 2));
        float out0 = -1, out1 = -1;
        // Both outputs are asked after one evaluation, and exactly one may say that it sends. For
        // 2 < 5 the 5 leaves on output 0; for 7 < 5 it leaves on output 1.
        bool sent0 = op->kout(out0, 0), sent1 = op->kout(out1, 1);
        EXPECT_EQ(sent0, c.holds) << c.type << " " << c.a << " " << c.b;
        EXPECT_EQ(sent1, !c.holds) << c.type;
        EXPECT_FLOAT_EQ(c.holds ? out0 : out1, c.b);
    }
}

TEST(Comparisons, AudioFormGivesOneOrZero) {
    for (const Comparison& c : comparisons) {
        auto op = make(c.type);
        send(op.get(), "_UP");
        expectPorts(op.get(), {2, 1, 0, 0});
        // Comparisons have no form above audio, so a second step up must leave the ports as they
        // are.
        send(op.get(), "_UP");
        expectPorts(op.get(), {2, 1, 0, 0});
        op->setbuffersize(1);
        const float* in[2] = {&c.a, &c.b};
        float o;
        float* out[1] = {&o};
        op->aprocess(in, out);
        EXPECT_EQ(o, c.holds ? 1.0f : 0.0f) << c.type;
    }
}

TEST(Comparisons, BackFromAudioStartsFromZeroOperands) {
    for (const char* type : {"<=", ">=", "=="}) {
        auto op = make(type);
        op->kin(3, 0);
        op->kin(4, 1);
        send(op.get(), "_UP");
        send(op.get(), "_DWN");
        expectPorts(op.get(), {0, 0, 3, 2});
        // Only the trigger is sent, so the operands are those the form change left. With both at 0
        // the three operators hold and send 0 on output 0. Had 3 and 4 survived, "<=" would send 4
        // and the other two nothing there.
        op->kin(0, 2);
        float out = -1;
        EXPECT_TRUE(op->kout(out, 0)) << type;
        EXPECT_EQ(out, 0.0f);
    }
}

TEST(Operators, TooltipsNameThePortsOfEachForm) {
    char text[2048];
    auto op = make("-");
    struct Tip { int kind, port; const char* text; };
    auto check = [&](Baseclass* b, std::initializer_list<Tip> tips) {
        for (const Tip& t : tips) {
            // Cleared before each call, so a port without a text, such as control input 5, reads
            // as empty and not as the previous tip.
            text[0] = 0;
            b->tooltips(text, t.kind, t.port);
            EXPECT_STREQ(text, t.text) << t.kind << "/" << t.port;
        }
    };
    check(op.get(), {{PORT_KIN, 0, "left argument"}, {PORT_KIN, 2, "evaluate"}, {PORT_KOUT, 0, "result"}, {PORT_KIN, 5, ""}});
    send(op.get(), "_UP");
    check(op.get(), {{PORT_AIN, 1, "right argument"}, {PORT_AOUT, 0, "result"}});
    send(op.get(), "_UP");
    check(op.get(), {{PORT_KIN, 0, "left table"}, {PORT_KIN, 3, "output table"}});
    auto cmp = make("<");
    // The text of the audio output is given even while the control form is active.
    check(cmp.get(), {{PORT_KOUT, 0, "true: gives the 2nd input"}, {PORT_KOUT, 1, "false: gives the 2nd input"},
                      {PORT_AOUT, 0, "true(1)/false(0)"}});
    auto no = make("!");
    check(no.get(), {{PORT_KIN, 0, "input"}, {PORT_KOUT, 0, "output"}});
}

TEST(Operators, HelpTextsCarryTheirFamilyParagraphs) {
    char text[2048];
    auto cmp = make(">=");
    cmp->helptext(text);
    EXPECT_NE(std::strstr(text, "At controlrate, comparison operators return the second (or right) input"), nullptr);
    // Comparisons cannot work on tables, so their help must not mention them.
    EXPECT_EQ(std::strstr(text, "table"), nullptr);
    auto plus = make("+");
    plus->helptext(text);
    EXPECT_NE(std::strstr(text, "upsamp"), nullptr);
    EXPECT_NE(std::strstr(text, "'get'"), nullptr);
}

// One object reads a and b and writes b, while the other reads b and a and writes a. If each
// locked its tables in the order of their roles, one thread could hold a and wait for b while the
// other holds b and waits for a.
TEST(OperatorsConcurrency, TablesLockedInOppositeRolesDoNotDeadlock) {
    TestTable a(std::vector<float>(64, 1.0f)), b(std::vector<float>(64, 2.0f));
    auto one = make("+"), two = make("+");
    send(one.get(), "_UP", 2);
    send(two.get(), "_UP", 2);
    one->kin(a.handle, 0);
    one->kin(b.handle, 1);
    one->kin(b.handle, 3);
    two->kin(b.handle, 0);
    two->kin(a.handle, 1);
    two->kin(a.handle, 3);
    auto run = [](Baseclass* op) {
        for (int i = 0; i < 20000; i++) op->kin(1.0f, 2);
    };
    std::thread t1(run, one.get()), t2(run, two.get());
    // The joins returning is the whole check; a deadlock would hang here. The table contents
    // depend on how the threads interleave, so they are not compared.
    t1.join();
    t2.join();
    SUCCEED();
}

}  // namespace
