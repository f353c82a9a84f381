// Math function objects: standard functions, two constants and a random
// generator, each an operation plugged into the operator forms of
// Operators.h (control, audio and table forms).
//   one operand:  Kmath1function<Op>   Op::control(x), Op::audio(x)
//   two operands: Kmath2function<Op>   Op::control(a, b), Op::audio(a, b)
//   checked:      Kchecked<Op>         refuses a control value outside
//                                      Op::valid, audio and table give 0
#pragma once
#include <cmath>

#include "Operators.h"

namespace orv {

// cos, sin and tan fold their argument by 42 periods of 2 pi.
extern const float FOLD_PERIOD;

// x folded the way repeated steps of `period` towards zero would fold it
// while |x| > limit, but exactly and in constant time: huge inputs never
// hang the caller. Not-a-number stays not-a-number; infinities become it.
float foldArgument(float x, float limit, float period);

// The table inputs of a checked function: the object's name in the texts.
void checkedTableInput(TableSlot& slot, float value, const char* name, const char* ordinal);

// Most functions compute the same in every form.
template <class Op>
struct SameInEveryForm {
    static float audio(float x) { return Op::control(x); }
    static float audio(float a, float b) { return Op::control(a, b); }
};
// Functions with a domain: audio and table forms give 0 outside it.
template <class Op>
struct ZeroWhenInvalid {
    static float audio(float x) { return Op::valid(x) ? Op::control(x) : 0.0f; }
};

struct AbsOp : SameInEveryForm<AbsOp> {
    static float control(float x) { return std::fabs(x); }
    static const char* const help;
};
struct AcosOp : ZeroWhenInvalid<AcosOp> {
    static bool valid(float x) { return x >= -1.0f && x <= 1.0f; }
    static float control(float x) { return std::acos(x); }
    static const char* const name;
    static const char* const refusal;
    static const char* const help;
};
struct AsinOp : ZeroWhenInvalid<AsinOp> {
    static bool valid(float x) { return AcosOp::valid(x); }
    static float control(float x) { return std::asin(x); }
    static const char* const name;
    static const char* const refusal;
    static const char* const help;
};
struct AtanOp : SameInEveryForm<AtanOp> {
    static float control(float x) { return std::atan(x); }
    static const char* const help;
};
struct Atan2Op : SameInEveryForm<Atan2Op> {
    static float control(float a, float b) { return std::atan2(a, b); }
    static const char* const help;
};
struct AmpdbOp : SameInEveryForm<AmpdbOp> {
    static float control(float x) { return x > 0.0f ? 20.0f * std::log10(x) + 90.0f : 0.0f; }
    static const char* const help;
};
struct CeilOp : SameInEveryForm<CeilOp> {
    static float control(float x) { return std::ceil(x); }
    static const char* const help;
};
// cos, sin and tan: the control form keeps the folded argument as its
// operand; the audio and table forms fold at a slightly wider limit.
template <class Fn>
struct FoldedOp {
    static float control(float& x) {
        x = foldArgument(x, 262.0f, FOLD_PERIOD);
        return Fn::of(x);
    }
    static float audio(float x) { return Fn::of(foldArgument(x, 263.0f, FOLD_PERIOD)); }
};
struct CosOp : FoldedOp<CosOp> {
    static float of(float x) { return std::cos(x); }
    static const char* const help;
};
struct SinOp : FoldedOp<SinOp> {
    static float of(float x) { return std::sin(x); }
    static const char* const help;
};
struct TanOp : FoldedOp<TanOp> {
    static float of(float x) { return (float)std::tan((double)x); }
    static const char* const help;
};
struct DbampOp : ZeroWhenInvalid<DbampOp> {
    static bool valid(float x) { return x > 0.0f; }
    static float control(float x) { return std::pow(10.0f, (x - 90.0f) / 20.0f); }
    static const char* const name;
    static const char* const refusal;
    static const char* const help;
};
struct ExpOp : SameInEveryForm<ExpOp> {
    static float control(float x) { return std::exp(x); }
    static const char* const help;
};
struct FloorOp : SameInEveryForm<FloorOp> {
    static float control(float x) { return std::floor(x); }
    static const char* const help;
};
// Beyond the 32-bit range a float is whole, so its fraction is 0.
struct FracOp : SameInEveryForm<FracOp> {
    static float control(float x) { return std::isfinite(x) ? x - std::trunc(x) : 0.0f; }
    static const char* const help;
};
struct IntOp : SameInEveryForm<IntOp> {
    static float control(float x) { return (float)toInt(x); }
    static const char* const help;
};
struct LogOp : ZeroWhenInvalid<LogOp> {
    static bool valid(float x) { return x > 0.0f; }
    static float control(float x) { return std::log(x); }
    static const char* const name;
    static const char* const refusal;
    static const char* const help;
};
struct Log10Op : ZeroWhenInvalid<Log10Op> {
    static bool valid(float x) { return x > 0.0f; }
    static float control(float x) { return std::log10(x); }
    static const char* const name;
    static const char* const refusal;
    static const char* const help;
};
struct MaxOp : SameInEveryForm<MaxOp> {
    static float control(float a, float b) { return a > b ? a : b; }
    static const char* const help;
};
struct MinOp : SameInEveryForm<MinOp> {
    static float control(float a, float b) { return a < b ? a : b; }
    static const char* const help;
};
struct PowerOp : SameInEveryForm<PowerOp> {
    static float control(float a, float b) { return std::pow(a, b); }
    static const char* const help;
};
struct SgnOp : SameInEveryForm<SgnOp> {
    static float control(float x) { return x < 0.0f ? -1.0f : (x == 0.0f ? 0.0f : 1.0f); }
    static const char* const help;
};
struct SqrtOp : ZeroWhenInvalid<SqrtOp> {
    static bool valid(float x) { return x >= 0.0f; }
    static float control(float x) { return std::sqrt(x); }
    static const char* const name;
    static const char* const refusal;
    static const char* const help;
};
struct EOp : SameInEveryForm<EOp> {
    static float control(float) { return 2.7182817f; }
    static const char* const help;
};
struct PIOp : SameInEveryForm<PIOp> {
    static float control(float) { return 3.1415927f; }
    static const char* const help;
};

}  // namespace orv

// A one-operand function that refuses control values outside its domain
// (and not-a-number); its audio and table forms give 0 there instead.
template <class Op>
class Kchecked : public Kmath1function<Op> {
public:
    bool kin(float v, unsigned port) override {
        if (this->form == FORM_CONTROL && !Op::valid(v)) throw Op::refusal;
        if (this->form != FORM_TABLE) return Kmath1operant::kin(v, port);
        if (port == 0) orv::checkedTableInput(this->inTable, v, Op::name, "1st");
        else if (port == 1) orv::checkedTableInput(this->outTable, v, Op::name, "2nd");
        // The evaluate input waits quietly until both tables are there.
        else if (port == 2 && this->inTable.get() && this->outTable.get()) Kmath1operant::kin(v, port);
        return false;
    }
};

class Kabs : public Kmath1function<orv::AbsOp> {};
class Kacos : public Kchecked<orv::AcosOp> {};
class Kasin : public Kchecked<orv::AsinOp> {};
class Katan : public Kmath1function<orv::AtanOp> {};
class Katan2 : public Kmath2function<orv::Atan2Op> {};
class ampdb : public Kmath1function<orv::AmpdbOp> {};
class Kceil : public Kmath1function<orv::CeilOp> {};
class Kcos : public Kmath1function<orv::CosOp> {};
class dbamp : public Kchecked<orv::DbampOp> {};
class Kexp : public Kmath1function<orv::ExpOp> {};
class Kfloor : public Kmath1function<orv::FloorOp> {};
class frac : public Kmath1function<orv::FracOp> {};
class Int : public Kmath1function<orv::IntOp> {};
class Klog : public Kchecked<orv::LogOp> {};
class Klog10 : public Kchecked<orv::Log10Op> {};
class Kmax : public Kmath2function<orv::MaxOp> {};
class Kminimum : public Kmath2function<orv::MinOp> {};
class Kpower : public Kmath2function<orv::PowerOp> {};
class sgn : public Kmath1function<orv::SgnOp> {};
class Ksqrt : public Kchecked<orv::SqrtOp> {};
class Ksin : public Kmath1function<orv::SinOp> {};
class Ktan : public Kmath1function<orv::TanOp> {};
class KE : public Kmath1function<orv::EOp> {};
class KPI : public Kmath1function<orv::PIOp> {};

// "rand": the input is only a trigger; every result (control value, audio
// sample, table element) is the next value of the object's own sequence.
class Krand : public Kmath1operant {
public:
    unsigned seed;
    float scale = 0x1p-32f;

    Krand();
    bool kout(float& out, unsigned) override {
        out = next();
        return true;
    }
    void aprocess(const float** in, float** out) override;
    void doTable() override;
    void helptext(char* out) override;

    // In [0, 1): the top seeds, whose float rounds up to 2^32, give the
    // largest float below 1.
    float next() {
        float r = (float)seed * scale;
        seed = seed * 196314165u + 907633515u;
        return r < 1.0f ? r : 0x1.fffffep-1f;
    }
};
