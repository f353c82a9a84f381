#include "FixedPhase.h"

#include "VectorLoops.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORV_X86 1
#endif

namespace orv {

PhaseScale PhaseScale::of(int n) {
    PhaseScale s;
    if (n <= 0) return s;
    s.n = n;
    while (s.shift < 24 && ((int64_t)n << (s.shift + 1)) <= (int64_t(1) << 30)) s.shift++;
    s.range = (int64_t)n << s.shift;
    s.unit = 1.0f / (float)(1u << s.shift);
    return s;
}

namespace {

// The scalar loop, also the tail of the vector loops: samples `from` to
// count, the first one step after position p.
unsigned runScalar(const LinearRun& r, float* out, unsigned from, unsigned count, uint32_t p) {
    const PhaseScale& s = r.s;
    const uint32_t range = (uint32_t)s.range, inc = r.inc;
    const float* const hold = r.hold;
    const LinearKernel k;
    for (unsigned i = from; i < count; i++) {
        if (hold && hold[i] != r.value) return i;
        p += inc;
        p = p >= range ? p - range : p;
        out[i] = readFixed(k, r.d, s, p);
    }
    return count;
}

// The first `lanes` positions after p, and the step of `lanes` samples.
void lanesAfter(const LinearRun& r, unsigned lanes, uint32_t* lane, uint32_t& step) {
    const uint32_t range = (uint32_t)r.s.range;
    uint32_t p = r.p;
    for (unsigned k = 0; k < lanes; k++) {
        p += r.inc;
        p = p >= range ? p - range : p;
        lane[k] = p;
    }
    step = p >= r.p ? p - r.p : p + range - r.p;
}

// The position one step before q.
uint32_t before(const LinearRun& r, uint32_t q) { return q >= r.inc ? q - r.inc : q + (uint32_t)r.s.range - r.inc; }

// Whether one of the first `count` positions of the run has fraction 0
// (reads of a whole index give the value itself, whatever its neighbour):
// p + k inc = 0 modulo 2^shift for some 1 <= k <= count. Solved with the
// inverse of inc's odd part.
bool wholeWithin(const LinearRun& r, unsigned count) {
    const int shift = r.s.shift;
    if (count == 0) return false;
    if (shift == 0) return true;
    const uint32_t m = (1u << shift) - 1u, a = r.inc & m, b = (0u - r.p) & m;  // a k = b (mod 2^shift)
    if (a == 0) return b == 0;
    const int t = __builtin_ctz(a);
    if (b & ((1u << t) - 1u)) return false;
    const uint32_t odd = a >> t, period = 1u << (shift - t);
    uint32_t inverse = odd;  // Newton's steps double the bits that are right: 3, 6, 12, 24, 48
    for (int i = 0; i < 4; i++) inverse *= 2u - odd * inverse;
    uint32_t k = ((b >> t) * inverse) & (period - 1u);
    if (k == 0) k = period;
    return k <= count;
}

void positionsScalar(const PhaseScale& s, uint32_t p, const int32_t* inc, uint32_t* at, unsigned n) {
    const int64_t range = s.range;
    int64_t q = p;
    for (unsigned k = 0; k < n; k++) {
        q += inc[k];
        q = q >= range ? q - range : q < 0 ? q + range : q;
        at[k] = (uint32_t)q;
    }
}

#ifdef ORV_X86

// The neighbours at two indices (the low and the high half of `two`) in
// one vector, the first index's in the low half; the loads need no
// alignment. Two indices per extraction leave the vector unit less to do.
inline __m128 pairs(const float* d, uint64_t two) {
    const float* p = d + (uint32_t)two;
    const float* q = d + (uint32_t)(two >> 32);
    return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)p)), (const __m64*)q);
}

// Four linear reads at the positions of P. When every lane lies before the
// table's last value, each pair of neighbours comes with one 8-byte load.
struct Sse2Four {
    const float* d;
    const PhaseScale& s;
    __m128i last, mask, bits;
    __m128 unit, one, zero;

    Sse2Four(const float* table, const PhaseScale& scale) : d(table), s(scale) {
        last = _mm_set1_epi32(((s.n - 1) << s.shift) - 1);
        mask = _mm_set1_epi32((int)((1u << s.shift) - 1u));
        bits = _mm_cvtsi32_si128(s.shift);
        unit = _mm_set1_ps(s.unit);
        one = _mm_set1_ps(1.0f);
        zero = _mm_setzero_ps();
    }

    template <bool Exact = true>
    inline void read(__m128i P, float* out) const {
        if (__builtin_expect(_mm_movemask_epi8(_mm_cmpgt_epi32(P, last)) != 0, 0)) {
            alignas(16) uint32_t q[4];
            _mm_store_si128((__m128i*)q, P);
            for (int k = 0; k < 4; k++) out[k] = readFixed(LinearKernel{}, d, s, q[k]);
            return;
        }
        const __m128i j = _mm_srl_epi32(P, bits);
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(P, mask)), unit);
        const __m128 p01 = pairs(d, (uint64_t)_mm_cvtsi128_si64(j));
        const __m128 p23 = pairs(d, (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(j, j)));
        const __m128 a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, f), a), _mm_mul_ps(f, b));
        if (!Exact) {
            _mm_storeu_ps(out, v);
            return;
        }
        const __m128 exact = _mm_cmpeq_ps(f, zero);
        _mm_storeu_ps(out, _mm_or_ps(_mm_and_ps(exact, a), _mm_andnot_ps(exact, v)));
    }
};

template <bool Hold, bool Exact>
unsigned runSse2(const LinearRun& r, float* out, unsigned count) {
    const float* const hold = r.hold;
    alignas(16) uint32_t lane[4];
    uint32_t step;
    lanesAfter(r, 4, lane, step);
    __m128i P = _mm_load_si128((const __m128i*)lane);
    const __m128i stepv = _mm_set1_epi32((int)step), range = _mm_set1_epi32((int)r.s.range),
                  top = _mm_set1_epi32((int)r.s.range - 1);
    const __m128 value = _mm_set1_ps(r.value);
    const Sse2Four four(r.d, r.s);
    unsigned i = 0;
    for (; i + 4 <= count; i += 4) {
        if (Hold && _mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(hold + i), value))) return i;
        four.read<Exact>(P, out + i);
        P = _mm_add_epi32(P, stepv);
        P = _mm_sub_epi32(P, _mm_and_si128(range, _mm_cmpgt_epi32(P, top)));
    }
    return runScalar(r, out, i, count, before(r, (uint32_t)_mm_cvtsi128_si32(P)));
}

void readAtSse2(const float* d, const PhaseScale& s, const uint32_t* at, float* out, unsigned count) {
    const Sse2Four four(d, s);
    unsigned i = 0;
    for (; i + 4 <= count; i += 4) four.read(_mm_loadu_si128((const __m128i*)(at + i)), out + i);
    for (; i < count; i++) out[i] = readFixed(LinearKernel{}, d, s, at[i]);
}

// Eight reads at a time, as Sse2Four reads four.
struct Avx2Eight {
    const float* d;
    const PhaseScale& s;
    __m256i last, mask;
    __m128i bits;
    __m256 unit, one, zero;

    __attribute__((target("avx2"))) Avx2Eight(const float* table, const PhaseScale& scale) : d(table), s(scale) {
        last = _mm256_set1_epi32(((s.n - 1) << s.shift) - 1);
        mask = _mm256_set1_epi32((int)((1u << s.shift) - 1u));
        bits = _mm_cvtsi32_si128(s.shift);
        unit = _mm256_set1_ps(s.unit);
        one = _mm256_set1_ps(1.0f);
        zero = _mm256_setzero_ps();
    }

    // Lanes on the table's last value, whose neighbour is the first value.
    __attribute__((target("avx2"), always_inline)) inline __m256i atLast(__m256i P) const {
        return _mm256_cmpgt_epi32(P, last);
    }

    template <bool Exact = true>
    __attribute__((target("avx2"), always_inline)) inline void read(__m256i P, float* out) const {
        if (__builtin_expect(_mm256_movemask_epi8(atLast(P)) != 0, 0)) {
            alignas(32) uint32_t q[8];
            _mm256_store_si256((__m256i*)q, P);
            for (int k = 0; k < 8; k++) out[k] = readFixed(LinearKernel{}, d, s, q[k]);
            return;
        }
        readInside<Exact>(P, out);
    }

    // No lane on the table's last value.
    template <bool Exact = true>
    __attribute__((target("avx2"), always_inline)) inline void readInside(__m256i P, float* out) const {
        const __m256i j = _mm256_srl_epi32(P, bits);
        const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(P, mask)), unit);
        const __m128i lo = _mm256_castsi256_si128(j), hi = _mm256_extracti128_si256(j, 1);
        const __m128 p01 = pairs(d, (uint64_t)_mm_cvtsi128_si64(lo));
        const __m128 p23 = pairs(d, (uint64_t)_mm_extract_epi64(lo, 1));
        const __m128 p45 = pairs(d, (uint64_t)_mm_cvtsi128_si64(hi));
        const __m128 p67 = pairs(d, (uint64_t)_mm_extract_epi64(hi, 1));
        // Lanes 0-3 in the low half, 4-7 in the high one: the shuffles keep them in order.
        const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(p01), p45, 1);
        const __m256 y = _mm256_insertf128_ps(_mm256_castps128_ps256(p23), p67, 1);
        const __m256 a = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 b = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, f), a), _mm256_mul_ps(f, b));
        _mm256_storeu_ps(out, Exact ? _mm256_blendv_ps(v, a, _mm256_cmp_ps(f, zero, _CMP_EQ_OQ)) : v);
    }
};

// Two groups of eight a step: two phases advance side by side, each by
// sixteen samples, and the wrap is a minimum of two unsigned sums (range
// <= 2^30 keeps both exact).
template <bool Hold, bool Exact>
__attribute__((target("avx2"))) unsigned runAvx2(const LinearRun& r, float* out, unsigned count) {
    const float* const hold = r.hold;
    const uint32_t range = (uint32_t)r.s.range;
    alignas(32) uint32_t lane[16];
    uint32_t step;
    lanesAfter(r, 16, lane, step);
    const uint32_t step8 = lane[7] >= r.p ? lane[7] - r.p : lane[7] + range - r.p;
    __m256i P0 = _mm256_load_si256((const __m256i*)lane), P1 = _mm256_load_si256((const __m256i*)(lane + 8));
    const __m256i up16 = _mm256_set1_epi32((int)step), down16 = _mm256_set1_epi32((int)(step - range)),
                  up8 = _mm256_set1_epi32((int)step8), down8 = _mm256_set1_epi32((int)(step8 - range));
    const __m256 value = _mm256_set1_ps(r.value);
    const Avx2Eight eight(r.d, r.s);
    auto differs = [&](unsigned i) __attribute__((target("avx2"), always_inline)) {
        return _mm256_cmp_ps(_mm256_loadu_ps(hold + i), value, _CMP_NEQ_UQ);
    };
    unsigned i = 0;
    for (; i + 16 <= count; i += 16) {
        // One test for the common step: no changed value, no lane on the table's last value.
        __m256 rare = _mm256_castsi256_ps(_mm256_or_si256(eight.atLast(P0), eight.atLast(P1)));
        if (Hold) rare = _mm256_or_ps(rare, _mm256_or_ps(differs(i), differs(i + 8)));
        if (__builtin_expect(_mm256_movemask_ps(rare) == 0, 1)) {
            eight.readInside<Exact>(P0, out + i);
            eight.readInside<Exact>(P1, out + i + 8);
        } else {
            if (Hold && _mm256_movemask_ps(_mm256_or_ps(differs(i), differs(i + 8)))) break;
            eight.read<Exact>(P0, out + i);
            eight.read<Exact>(P1, out + i + 8);
        }
        P0 = _mm256_min_epu32(_mm256_add_epi32(P0, up16), _mm256_add_epi32(P0, down16));
        P1 = _mm256_min_epu32(_mm256_add_epi32(P1, up16), _mm256_add_epi32(P1, down16));
    }
    // At most two groups of eight remain before the tail or the changed sample.
    for (; i + 8 <= count; i += 8) {
        if (Hold && _mm256_movemask_ps(differs(i))) return i;
        eight.read<Exact>(P0, out + i);
        P0 = _mm256_min_epu32(_mm256_add_epi32(P0, up8), _mm256_add_epi32(P0, down8));
    }
    return runScalar(r, out, i, count, before(r, (uint32_t)_mm256_cvtsi256_si32(P0)));
}

// Eight positions a step: the steps brought into 0 .. range, summed within
// the step in three doublings, then added to the last position; every sum
// of two positions is wrapped by an unsigned minimum.
__attribute__((target("avx2"))) void positionsAvx2(const PhaseScale& s, uint32_t p, const int32_t* inc, uint32_t* at,
                                                    unsigned n) {
    const __m256i range = _mm256_set1_epi32((int)s.range), zero = _mm256_setzero_si256();
    const __m256i by1 = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6), by2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5),
                  by4 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 3), lastLane = _mm256_set1_epi32(7);
    auto wrap = [&](__m256i v) __attribute__((target("avx2"), always_inline)) {
        return _mm256_min_epu32(v, _mm256_sub_epi32(v, range));
    };
    __m256i carry = _mm256_set1_epi32((int)p);
    unsigned k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256i x = _mm256_loadu_si256((const __m256i*)(inc + k));
        x = _mm256_add_epi32(x, _mm256_and_si256(range, _mm256_cmpgt_epi32(zero, x)));
        x = wrap(_mm256_add_epi32(x, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(x, by1), zero, 0x01)));
        x = wrap(_mm256_add_epi32(x, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(x, by2), zero, 0x03)));
        x = wrap(_mm256_add_epi32(x, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(x, by4), zero, 0x0F)));
        x = wrap(_mm256_add_epi32(x, carry));
        _mm256_storeu_si256((__m256i*)(at + k), x);
        carry = _mm256_permutevar8x32_epi32(x, lastLane);
    }
    positionsScalar(s, (uint32_t)_mm256_cvtsi256_si32(carry), inc + k, at + k, n - k);
}

__attribute__((target("avx2"))) void readAtAvx2(const float* d, const PhaseScale& s, const uint32_t* at, float* out,
                                                 unsigned count) {
    const Avx2Eight eight(d, s);
    unsigned i = 0;
    for (; i + 8 <= count; i += 8) eight.read(_mm256_loadu_si256((const __m256i*)(at + i)), out + i);
    for (; i < count; i++) out[i] = readFixed(LinearKernel{}, d, s, at[i]);
}

#endif

}  // namespace

unsigned detail::linearRunWidth(unsigned width, const LinearRun& run, float* out, unsigned count) {
#ifdef ORV_X86
    const bool hold = run.hold != nullptr;
    // A run on which no position falls on a whole index needs no exact-value select.
    const bool whole = wholeWithin(run, count);
    if (width >= 8 && haveAvx2()) {
        if (hold) return whole ? runAvx2<true, true>(run, out, count) : runAvx2<true, false>(run, out, count);
        return whole ? runAvx2<false, true>(run, out, count) : runAvx2<false, false>(run, out, count);
    }
    if (width >= 4) {
        if (hold) return whole ? runSse2<true, true>(run, out, count) : runSse2<true, false>(run, out, count);
        return whole ? runSse2<false, true>(run, out, count) : runSse2<false, false>(run, out, count);
    }
#endif
    return runScalar(run, out, 0, count, run.p);
}

unsigned linearRun(const LinearRun& run, float* out, unsigned count) { return detail::linearRunWidth(8, run, out, count); }

void detail::linearReadsWidth(unsigned width, const float* d, const PhaseScale& s, const uint32_t* at, float* out,
                              unsigned count) {
#ifdef ORV_X86
    if (width >= 8 && haveAvx2()) return readAtAvx2(d, s, at, out, count);
    if (width >= 4) return readAtSse2(d, s, at, out, count);
#endif
    for (unsigned i = 0; i < count; i++) out[i] = readFixed(LinearKernel{}, d, s, at[i]);
}

void linearReads(const float* d, const PhaseScale& s, const uint32_t* at, float* out, unsigned count) {
    detail::linearReadsWidth(8, d, s, at, out, count);
}

void detail::positionsAfterWidth(unsigned width, const PhaseScale& s, uint32_t p, const int32_t* inc, uint32_t* at,
                                 unsigned n) {
#ifdef ORV_X86
    if (width >= 8 && haveAvx2()) return positionsAvx2(s, p, inc, at, n);
#endif
    positionsScalar(s, p, inc, at, n);
}

void positionsAfter(const PhaseScale& s, uint32_t p, const int32_t* inc, uint32_t* at, unsigned n) {
    detail::positionsAfterWidth(8, s, p, inc, at, n);
}

}  // namespace orv
