// A read position along a table in fixed point, and the block loops that
// read a table along such positions with the linear rule of Interpolation.h.
// The index sits in the high bits and `shift` fraction bits below it; a
// whole table is `range` = n << shift, at most 2^30, so the sum of two
// positions stays a non-negative 32-bit value. Steps are exact integer
// additions: a phase never drifts by rounding, whatever its size.
#pragma once
#include <cstdint>

#include "Interpolation.h"

namespace orv {

struct PhaseScale {
    int n = 0;           // table values
    int shift = 0;       // fraction bits, 0 .. 24, so a fraction converts to float exactly
    int64_t range = 0;   // n << shift
    float unit = 1.0f;   // 2^-shift

    static PhaseScale of(int n);
    // Fast loops need the range within 2^30 (tables beyond 2^30 values have shift 0 and more).
    bool vectorisable() const { return range > 0 && range <= (int64_t(1) << 30); }
    double toIndex(int64_t p) const { return (double)p * (double)unit; }
    // A position of another scale in this one (rounded down when fraction bits are lost).
    int64_t from(const PhaseScale& old, int64_t p) const {
        return shift >= old.shift ? p * (int64_t(1) << (shift - old.shift)) : p >> (old.shift - shift);
    }
};

// A table oscillator's phase: `at` in the units of the scale of the table
// it last read.
struct TablePhase {
    int64_t at = 0;
    PhaseScale scale;
    // A table of another size keeps the phase where it was, in table values.
    void follow(int n) {
        if (n == scale.n) return;
        const PhaseScale s = PhaseScale::of(n);
        at = s.from(scale, at);
        scale = s;
    }
    double position() const { return scale.toIndex(at); }
};

// Nearest integer of a double within +-2^62.
inline int64_t roundToFixed(double x);

// The read at position p (0 <= p <= range; range reads as 0, the table's
// start) with any kernel of Interpolation.h.
template <class Kernel>
inline float readFixed(const Kernel& k, const float* d, const PhaseScale& s, int64_t p) {
    const uint32_t q = p >= s.range ? 0u : (uint32_t)p;
    const int i = (int)(q >> s.shift);
    const float f = (float)(q & ((1u << s.shift) - 1u)) * s.unit;
    return k.at(d, s.n, i, f);
}

// The steps of one linear run: out[i] = the linear read at
// (p + (i + 1) * inc) mod range, for i < count, while hold[i] equals
// `value` (every i when hold is null). 0 <= p, inc < range and
// s.vectorisable(). hold may be out itself: each sample is compared before
// it is written.
struct LinearRun {
    const float* d;
    PhaseScale s;
    uint32_t p, inc;
    const float* hold;
    float value;
};

// Runs the widest vector loop the processor offers; every loop gives the
// samples of readFixed. Returns the samples written: count, or fewer where
// hold first differs from value (a sample or a few before it).
unsigned linearRun(const LinearRun& run, float* out, unsigned count);

// out[i] = the linear read at at[i] (each below s.range), for i < count;
// s.vectorisable().
void linearReads(const float* d, const PhaseScale& s, const uint32_t* at, float* out, unsigned count);

// at[k] = the position (p + inc[0] + ... + inc[k]) mod range for k < n,
// each |inc[k]| < range, 0 <= p < range.
void positionsAfter(const PhaseScale& s, uint32_t p, const int32_t* inc, uint32_t* at, unsigned n);

namespace detail {
// The loops of a given width (1, 4 or 8 samples a step), for tests; a
// width the processor lacks falls back to a narrower one.
unsigned linearRunWidth(unsigned width, const LinearRun& run, float* out, unsigned count);
void linearReadsWidth(unsigned width, const float* d, const PhaseScale& s, const uint32_t* at, float* out,
                      unsigned count);
void positionsAfterWidth(unsigned width, const PhaseScale& s, uint32_t p, const int32_t* inc, uint32_t* at, unsigned n);
}  // namespace detail

}  // namespace orv

#if defined(__SSE2__)
#include <emmintrin.h>
inline int64_t orv::roundToFixed(double x) { return _mm_cvtsd_si64(_mm_set_sd(x)); }
#else
#include <cmath>
inline int64_t orv::roundToFixed(double x) { return std::llrint(x); }
#endif
