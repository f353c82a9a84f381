// The second-order section every two-pole filter runs ("lopass",
// "hipass", "bandpass", "bandstop", "filt", "biquad"):
//     y = b0·x + b1·x[-1] + b2·x[-2] − a1·y[-1] − a2·y[-2]
// a block at a time or one value at a time. How the products are summed
// decides the last bit of every output, so each filter names its form and
// keeps the order its output has always had.
#pragma once
#include <cmath>

#include "ObjectHelpers.h"

namespace orv {

struct SectionCoefficients {
    float b0, b1, b2, a1, a2;
};

// Direct form I: the last two inputs and outputs.
struct DirectState {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    bool finite() const { return std::isfinite(x1 + x2 + y1 + y2); }
    // After one step only the newest input and output are new.
    bool newestFinite() const { return std::isfinite(x1) && std::isfinite(y1); }
};

// Transposed direct form II: the two running sums.
struct TransposedState {
    float z1 = 0, z2 = 0;
    bool finite() const { return std::isfinite(z1 + z2); }
};

// Direct form I summed from b0·x on. NewestLast subtracts a1·y[-1] last,
// so the recursion waits on one multiply and one subtraction.
template <bool NewestLast>
struct DirectForm {
    using State = DirectState;
    float b0, b1, b2, a1, a2;
    float x1, x2, y1, y2;
    DirectForm(const SectionCoefficients& c, const State& s)
        : b0(c.b0), b1(c.b1), b2(c.b2), a1(c.a1), a2(c.a2), x1(s.x1), x2(s.x2), y1(s.y1), y2(s.y2) {}
    float step(float x) {
        const float y = NewestLast ? (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1
                                   : b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void save(State& s) const { s = {x1, x2, y1, y2}; }
};

// Transposed direct form II: y = b0·x + z1; z1 ← b1·x − a1·y + z2;
// z2 ← b2·x − a2·y, with y substituted into the updates, so the recursion
// waits on one multiply and one add instead of on y as well.
struct TransposedForm {
    using State = TransposedState;
    float c0, d1, d2, k1, k2;
    float s1, s2;
    TransposedForm(const SectionCoefficients& c, const State& s)
        : c0(c.b0), d1(c.a1), d2(c.a2), k1(c.b1 - c.a1 * c.b0), k2(c.b2 - c.a2 * c.b0), s1(s.z1), s2(s.z2) {}
    float step(float x) {
        const float y = c0 * x + s1;
        const float next1 = (k1 * x + s2) - d1 * s1;
        s2 = k2 * x - d2 * s1;
        s1 = next1;
        return y;
    }
    void save(State& s) const { s = {s1, s2}; }
};

// One block; `in` and `out` may be one buffer. Offset adds DENORMAL_OFFSET
// to every input sample. A state left non-finite starts again from zero,
// or it would stay in the recursion for good.
template <class Form, bool Offset>
void runSection(const SectionCoefficients& c, typename Form::State& state, const float* in, float* out, unsigned n) {
    Form f(c, state);
    for (unsigned i = 0; i < n; i++) out[i] = f.step(Offset ? in[i] + DENORMAL_OFFSET : in[i]);
    f.save(state);
    if (!state.finite()) state = {};
}

// One value of a direct form, without the offset (control values).
template <class Form>
float stepSection(const SectionCoefficients& c, DirectState& state, float x) {
    Form f(c, state);
    const float y = f.step(x);
    f.save(state);
    if (!state.newestFinite()) state = {};
    return y;
}

}  // namespace orv
