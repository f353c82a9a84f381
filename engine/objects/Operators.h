// Operator objects: the two operator bases with their control, audio and
// table forms, the comparison base, and every operator built on them.
//
// An operator is a small struct of static functions (`control`, `audio`,
// and `help`), plugged into one of the form templates below:
//   Kmath2function<Op>  two operands   Op::control(a, b), Op::audio(a, b)
//   Kmath1function<Op>  one operand    Op::control(a),    Op::audio(a)
//   Kmixed2function<Op> "+" and "*":   two operands plus the mixed form;
//                                      Op::combine(acc, x) folds the inputs
//   Kcompare<Op>        comparisons    Op::test(a, b)
// The table form applies Op::audio element by element.
#pragma once
#include <cstring>

#include "Baseclass.h"
#include "ObjectHelpers.h"
#include "TableReaders.h"

namespace orv {
// The common help paragraphs of the operator families.
extern const char* const HELP_TWO_OPERANDS;
extern const char* const HELP_ONE_OPERAND;
extern const char* const HELP_COMPARISON;
void writeHelp(char* out, const char* sentence, const char* common);
}  // namespace orv

// The values do not follow the paging order, which is control, audio, table and, for "+" and "*",
// mixed. A form is meaningful only with the port counts set in the same step.
enum { FORM_AUDIO = 0, FORM_CONTROL = 1, FORM_TABLE = 2, FORM_MIXED = 3 };

// Base of the two-operand operators. It holds the form, the operands and the tables, while
// subclasses supply the arithmetic through kout, aprocess and doTable. The virtual hooks let "/"
// and "%" change the error prefix and the starting right operand.
class Kmath2operant : public Baseclass {
public:
    unsigned form = FORM_CONTROL;
    // In the mixed form with one audio input this is the value that rampValue moves towards.
    float left = 0.0f;
    // Keeps its value between evaluations, so a new left operand can meet an old right one.
    float right = 0.0f;
    // Table form operands; each resolves its handle again after any table
    // removal, so a deleted table is never used.
    orv::TableSlot leftTable;
    orv::TableSlot rightTable;
    orv::TableSlot outTable;
    // Number of elements to process, taken under the locks just before doTable; it is no valid
    // bound once they are released.
    int tableCount = 0;

    // The counts are audio inputs, audio outputs, control inputs and control outputs, here those
    // of FORM_CONTROL. Calling initialRight() at this point would reach the base version, because
    // a base constructor does not see overrides; Kdeel and Kmodulo therefore set right in their
    // own constructors.
    Kmath2operant() { orv::setPorts(this, 0, 0, 3, 1); }

    // Returns true when the evaluate port asks for a control output. The table form returns false
    // even after calculating, and throws a message text when a table is absent.
    bool kin(float value, unsigned port) override;
    bool conversate(char* text) override;
    void tooltips(char* out, int kind, int port) override;
    // Runs with the three tables present and locked.
    virtual void doTable() = 0;

    // The prefix of the table-input texts ("Error", "'/'", "'%'").
    virtual const char* tablePrefix() const { return "Error"; }
    // The right operand the control form starts from.
    virtual float initialRight() const { return 0.0f; }

protected:
    void toControl();
    void toAudio();
    void toTable();
    void clearTables();
    // Requires a table in all three slots; kin checks that before calling.
    void runTableCalculation();
};

// Base of the one-operand operators, with the same three-form chain. It has no separate evaluate
// input in the control form, but does in the table form, where port 2 starts the calculation.
class Kmath1operant : public Baseclass {
public:
    unsigned form = FORM_CONTROL;
    orv::TableSlot inTable;
    orv::TableSlot outTable;
    int tableCount = 0;
    float value = 0.0f;

    Kmath1operant() { orv::setPorts(this, 0, 0, 1, 1); }

    bool kin(float value, unsigned port) override;
    bool conversate(char* text) override;
    void tooltips(char* out, int kind, int port) override;
    // Called by kin with both tables present and locked and tableCount above 0, so an
    // implementation may index both up to tableCount - 1.
    virtual void doTable() = 0;
};

// Two-operand operator in its control, audio and table forms.
template <class Op>
class Kmath2function : public Kmath2operant {
public:
    // The port is ignored because the control form has a single output. The result is computed
    // from the operands as they stand at the call, not stored by kin.
    bool kout(float& out, unsigned) override {
        out = Op::control(left, right);
        return true;
    }
    void aprocess(const float** in, float** out) override {
        // The control and table forms have no audio output, so out[0] must not be touched in them.
        if (aouts == 0) return;
        const float* a = in[0];
        const float* b = in[1];
        float* o = out[0];
        for (unsigned i = 0; i < buffersize; i++) o[i] = Op::audio(a[i], b[i]);
    }
    void doTable() override {
        // kin has checked the slots and runTableCalculation holds the locks, so get() needs no
        // null test here. Elements of a longer output table from tableCount on keep their old
        // values.
        const float* a = leftTable.get()->data;
        const float* b = rightTable.get()->data;
        float* o = outTable.get()->data;
        for (int i = 0; i < tableCount; i++) o[i] = Op::audio(a[i], b[i]);
    }
    void helptext(char* out) override { orv::writeHelp(out, Op::help, orv::HELP_TWO_OPERANDS); }
};

// One-operand operator in its control, audio and table forms.
template <class Op>
class Kmath1function : public Kmath1operant {
public:
    bool kout(float& out, unsigned) override {
        out = Op::control(value);
        return true;
    }
    void aprocess(const float** in, float** out) override {
        if (aouts == 0) return;
        const float* a = in[0];
        float* o = out[0];
        for (unsigned i = 0; i < buffersize; i++) o[i] = Op::audio(a[i]);
    }
    void doTable() override {
        const float* a = inTable.get()->data;
        float* o = outTable.get()->data;
        for (int i = 0; i < tableCount; i++) o[i] = Op::audio(a[i]);
    }
    void helptext(char* out) override { orv::writeHelp(out, Op::help, orv::HELP_ONE_OPERAND); }
};

// "+" and "*": the forms of Kmath2function plus the mixed form, either one
// audio input with a ramped control operand or 3 to 9 audio inputs.
class Kmixed2operant : public Kmath2operant {
public:
    // The control operand as last applied to the audio. It carries over from block to block, so
    // that a change starts from the value last heard.
    float rampValue = 0.0f;
    bool conversate(char* text) override;
protected:
    void toMixedFirst();
};

// One combine function serves all the forms, because a fold feeds its result back in as the next
// left argument: four inputs give combine(combine(combine(a, b), c), d).
template <class Op>
class Kmixed2function : public Kmixed2operant {
public:
    bool kout(float& out, unsigned) override {
        out = Op::combine(left, right);
        return true;
    }
    void aprocess(const float** in, float** out) override {
        if (aouts == 0) return;
        // The port count tells how many entries of in exist, so it selects the loop: 1 is the
        // ramped form, 2 the plain audio form, and the rest are folds.
        if (form == FORM_MIXED && ains == 1) ramp(in[0], out[0]);
        else if (ains == 2) pair(in[0], in[1], out[0]);
        else fold(in, out[0]);
    }
    void doTable() override {
        const float* a = leftTable.get()->data;
        const float* b = rightTable.get()->data;
        float* o = outTable.get()->data;
        for (int i = 0; i < tableCount; i++) o[i] = Op::combine(a[i], b[i]);
    }
    void helptext(char* out) override { orv::writeHelp(out, Op::help, orv::HELP_TWO_OPERANDS); }

private:
    // Every sample reads all inputs before it writes, so the output may
    // share its buffer with any input.
    void pair(const float* a, const float* b, float* o) {
        for (unsigned i = 0; i < buffersize; i++) o[i] = Op::combine(a[i], b[i]);
    }
    // In chunks through a small local sum, so each input is one straight
    // loop of fixed length and the output is written only after every
    // input was read.
    void fold(const float** in, float* o) {
        // 9 is the largest count conversate sets.
        const unsigned n = ains < 9 ? ains : 9;
        unsigned start = 0;
        // With 100 samples, three chunks of 32 cover 0 to 95 and four chunks of one sample cover
        // the rest. Testing start + CHUNK keeps a full chunk from running past the block.
        for (; start + CHUNK <= buffersize; start += CHUNK) foldChunk<CHUNK>(in, n, start, o);
        for (; start < buffersize; start++) foldChunk<1>(in, n, start, o);
    }
    static const unsigned CHUNK = 32;
    template <unsigned LEN>
    static void foldChunk(const float** in, unsigned n, unsigned start, float* o) {
        // Seeded from the first input instead of a neutral element, which would have to be 0 for a
        // sum and 1 for a product.
        float acc[LEN];
        for (unsigned i = 0; i < LEN; i++) acc[i] = in[0][start + i];
        for (unsigned k = 1; k < n; k++) {
            const float* x = in[k] + start;
            for (unsigned i = 0; i < LEN; i++) acc[i] = Op::combine(acc[i], x[i]);
        }
        for (unsigned i = 0; i < LEN; i++) o[start + i] = acc[i];
    }
    // A new control value ramps in across one block from the previous one.
    void ramp(const float* x, float* o) {
        // Going from 0 to 1 over four samples applies 0, 0.25, 0.5 and 0.75, and the next block
        // holds 1. The first sample still uses the old value, so the block boundary has no jump.
        // The buffersize test also protects the division.
        if (rampValue != left && buffersize > 0) {
            const float step = (left - rampValue) / (float)buffersize;
            for (unsigned i = 0; i < buffersize; i++) {
                o[i] = Op::combine(x[i], rampValue);
                rampValue += step;
            }
            // Adding step repeatedly leaves a rounding error; without this exact assignment the
            // next block would see a difference and ramp again.
            rampValue = left;
        } else {
            const float r = rampValue;
            for (unsigned i = 0; i < buffersize; i++) o[i] = Op::combine(x[i], r);
        }
    }
};

// Comparisons and the two logical connectives: control and audio forms.
class Kvergelijking : public Baseclass {
public:
    unsigned form = FORM_CONTROL;
    // Outcome of the last evaluation, 1 for true and 0 for false, carried from kin to kout. It
    // equals the number of the output that does not fire.
    unsigned result = 0;
    float left = 0.0f;
    float right = 0.0f;

    Kvergelijking() { orv::setPorts(this, 0, 0, 3, 2); }

    bool kout(float& out, unsigned port) override;
    bool conversate(char* text) override;
    void tooltips(char* out, int kind, int port) override;
};

template <class Op>
class Kcompare : public Kvergelijking {
public:
    bool kin(float value, unsigned port) override {
        if (port == 0) left = value;
        else if (port == 1) right = value;
        else if (port == 2) {
            // The outcome is fixed here: operands that arrive later affect it at the next
            // evaluation. kout sends right as it stands when it is called.
            result = Op::test(left, right) ? 1u : 0u;
            return true;
        }
        return false;
    }
    void aprocess(const float** in, float** out) override {
        if (aouts == 0) return;
        const float* a = in[0];
        const float* b = in[1];
        float* o = out[0];
        // NaN on either side makes <, <=, >, >= and == false, so among the six relational tests
        // only != gives 1 for it.
        for (unsigned i = 0; i < buffersize; i++) o[i] = Op::test(a[i], b[i]) ? 1.0f : 0.0f;
    }
    void helptext(char* out) override { orv::writeHelp(out, Op::help, orv::HELP_COMPARISON); }
};

// ------------------------------------------------------------ operations

namespace orv {

// Shifts by counts outside 0..31 saturate: every bit shifted out.
inline int shiftLeft(int a, int c) {
    // A count of zero or less leaves a unchanged. A C++ shift by 32 or more is undefined for a
    // 32-bit int, hence the explicit 0 for larger counts.
    if (c <= 0) return a;
    if (c > 31) return 0;
    // The shift is done unsigned, so that bits reaching the sign position or leaving the top do
    // not count as signed overflow: 32 << 2 is 128.
    return (int)((unsigned)a << c);
}
inline int shiftRight(int a, int c) {
    if (c <= 0) return a;
    // A shift by 31 leaves nothing but copies of the sign: 8 gives 0 and -8 gives -1.
    if (c > 31) c = 31;
    return a >> c;  // arithmetic: sign bits enter
}

// "%": remainder of truncating division; 0 whenever int(b) <= 0.
inline float remainder(float a, float b) {
    // Both operands are truncated first: 7.9 and 3.2 become 7 % 3 = 1. The sign follows the left
    // operand, so -7 and 3 give -1. Leaving early for d <= 0 rules out a division by zero and the
    // overflow of the smallest int divided by -1.
    int d = toInt(b);
    if (d <= 0) return 0.0f;
    return (float)(toInt(a) % d);
}

// Offers combine instead of control and audio, so it fits Kmixed2function and not Kmath2function.
struct PlusOp {
    static float combine(float a, float b) { return a + b; }
    static constexpr const char* help =
        "+ sums all inputs. More than three PAGE_UPs give more audio inputs, or an audio and a control input, "
        "where the control input acts like an upsamp object. Several wires on one audio input are added anyway.";
};
struct TimesOp {
    static float combine(float a, float b) { return a * b; }
    static constexpr const char* help =
        "* multiplies all inputs. More than three PAGE_UPs give more audio inputs, or an audio and a control input, "
        "where the control input acts like an upsamp object.";
};
struct MinusOp {
    static float control(float a, float b) { return a - b; }
    static float audio(float a, float b) { return a - b; }
    static constexpr const char* help = "- subtracts the second input from the first.";
};
struct DivideOp {
    // Has no zero test of its own and relies on Kdeel::kin to keep 0 out of right.
    static float control(float a, float b) { return a / b; }
    // Samples and table elements arrive unchecked, so divisors closer to zero than 1e-7 count as
    // zero: 1 divided by 0.00000005 gives 0, not 20 million.
    static float audio(float a, float b) { return std::fabs(b) < 1e-7f ? 0.0f : a / b; }
    static constexpr const char* help =
        "/ divides the first input by the second. At audio rate a division by zero gives zero. "
        "There is no mixed form: use an upsamp object to divide an audio signal by a control value.";
};
struct ModuloOp {
    static float control(float a, float b) { return remainder(a, b); }
    static float audio(float a, float b) { return remainder(a, b); }
    static constexpr const char* help =
        "% gives the remainder of the first input divided by the second, as if the inputs were integers.";
};

#define ORV_BITWISE_HELP \
    " compares the bits of the two inputs, acting as if the inputs were integers " \
    "(a float-to-integer and an integer-to-float conversion are done on the fly)."
// Works on the bits of the truncated integers, not of the floats: 6.9 and 3.2 give 6 & 3 = 2. A
// result above 2^24 in magnitude may be rounded when it becomes a float again.
struct AndOp {
    static float control(float a, float b) { return (float)(toInt(a) & toInt(b)); }
    static float audio(float a, float b) { return control(a, b); }
    static constexpr const char* help = "& (bitwise and)" ORV_BITWISE_HELP;
};
// 6 and 3 give 5.
struct XorOp {
    static float control(float a, float b) { return (float)(toInt(a) ^ toInt(b)); }
    static float audio(float a, float b) { return control(a, b); }
    static constexpr const char* help = "^ (bitwise exclusive or)" ORV_BITWISE_HELP;
};
// 6 and 3 give 7.
struct OrOp {
    static float control(float a, float b) { return (float)(toInt(a) | toInt(b)); }
    static float audio(float a, float b) { return control(a, b); }
    static constexpr const char* help = "| (bitwise inclusive or)" ORV_BITWISE_HELP;
};
#undef ORV_BITWISE_HELP
// The left operand is truncated even when the count shifts nothing: 5.7 with a count of -1 gives
// 5.
struct ShiftLeftOp {
    static float control(float a, float b) { return (float)shiftLeft(toInt(a), toInt(b)); }
    static float audio(float a, float b) { return control(a, b); }
    static constexpr const char* help =
        "<< shifts the bits of the first input to the left by the number of the second input, "
        "as if the inputs were integers (example: 32<<2 = 128).";
};
struct ShiftRightOp {
    static float control(float a, float b) { return (float)shiftRight(toInt(a), toInt(b)); }
    static float audio(float a, float b) { return control(a, b); }
    static constexpr const char* help =
        ">> shifts the bits of the first input to the right by the number of the second input, "
        "as if the inputs were integers (example: 32>>2 = 8).";
};
// The pair 0, 1 gives 1; the pairs 0, 0 and 1, 0 and 1, 1 give 0.
struct ImpliesOp {
    static float control(float a, float b) { return (a == 0.0f && b != 0.0f) ? 1.0f : 0.0f; }
    static float audio(float a, float b) { return control(a, b); }
    static constexpr const char* help = "-> gives one when the first input is zero and the second is not; it is equal to (!p && q).";
};
// Negative zero equals zero and gives 1; NaN does not and gives 0.
struct NotOp {
    static float control(float a) { return a == 0.0f ? 1.0f : 0.0f; }
    static float audio(float a) { return control(a); }
    static constexpr const char* help = "! turns a nonzero value into zero and zero into one.";
};

struct LessOp {
    static bool test(float a, float b) { return a < b; }
    static constexpr const char* help = "< is true when the first input is lower than the second.";
};
struct LessEqualOp {
    static bool test(float a, float b) { return a <= b; }
    static constexpr const char* help = "<= is true when the first input is lower than or equal to the second.";
};
struct GreaterOp {
    static bool test(float a, float b) { return a > b; }
    static constexpr const char* help = "> is true when the first input is higher than the second.";
};
struct GreaterEqualOp {
    static bool test(float a, float b) { return a >= b; }
    static constexpr const char* help = ">= is true when the first input is higher than or equal to the second.";
};
// Exact equality without a tolerance, so two results that differ by a rounding error are unequal.
struct EqualOp {
    static bool test(float a, float b) { return a == b; }
    static constexpr const char* help = "== is true when the first input is equal to the second.";
};
struct NotEqualOp {
    static bool test(float a, float b) { return a != b; }
    static constexpr const char* help = "!= is true when the first input is not equal to the second.";
};
// Anything but zero counts as true, including fractions and negative values: 0.2 and -1 pass the
// test.
struct AndAlsoOp {
    static bool test(float a, float b) { return a != 0.0f && b != 0.0f; }
    static constexpr const char* help = "&& gives one when all inputs are non-zero.";
};
struct OrElseOp {
    static bool test(float a, float b) { return a != 0.0f || b != 0.0f; }
    static constexpr const char* help = "|| gives zero when all inputs are zero.";
};

}  // namespace orv

// ------------------------------------------------------------ the classes

class Kplus : public Kmixed2function<orv::PlusOp> {};
class Kmaal : public Kmixed2function<orv::TimesOp> {};
class Kmin : public Kmath2function<orv::MinusOp> {};

class Kdeel : public Kmath2function<orv::DivideOp> {
public:
    // Runs after the base constructor, when this class's override is in effect. It replaces the
    // base value of 0, by which an evaluation before any input on port 1 would divide.
    Kdeel() { right = initialRight(); }
    bool kin(float value, unsigned port) override;
    const char* tablePrefix() const override { return "'/'"; }
    // Restored on entering the control or table form; it must be a value that kin would accept, so
    // not 0.
    float initialRight() const override { return 0.001f; }
};

class Kmodulo : public Kmath2function<orv::ModuloOp> {
public:
    Kmodulo() { right = initialRight(); }
    bool kin(float value, unsigned port) override;
    const char* tablePrefix() const override { return "'%'"; }
    // Must still be at least 1 after truncation. A remainder by 1 is 0, so the output stays 0
    // until a divisor arrives.
    float initialRight() const override { return 1.0f; }
};

class Kand : public Kmath2function<orv::AndOp> {};
// Bitwise exclusive or, not a power.
class Kpow : public Kmath2function<orv::XorOp> {};
class Kor : public Kmath2function<orv::OrOp> {};
class Kshiftl : public Kmath2function<orv::ShiftLeftOp> {};
class Kshiftr : public Kmath2function<orv::ShiftRightOp> {};
class Kimplicatie : public Kmath2function<orv::ImpliesOp> {};
class Kniet : public Kmath1function<orv::NotOp> {};

class Kkleinerdan : public Kcompare<orv::LessOp> {};
class Kkleinergelijkdan : public Kcompare<orv::LessEqualOp> {};
class Kgroterdan : public Kcompare<orv::GreaterOp> {};
class Kgrotergelijkdan : public Kcompare<orv::GreaterEqualOp> {};
class Kisgelijkaan : public Kcompare<orv::EqualOp> {};
class Kisnietgelijkaan : public Kcompare<orv::NotEqualOp> {};
// As with the comparisons, the control form sends the right operand and not a one: 3 and 5 send 5
// to the first output.
class Ken : public Kcompare<orv::AndAlsoOp> {};
class Kof : public Kcompare<orv::OrElseOp> {};
