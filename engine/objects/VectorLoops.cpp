/*
 * Tests whether a block is constant, turns scaled samples into integers and interpolates along a
 * run. The public block test and conversion ask for width 8, and the detail functions then choose
 * between AVX2 and SSE2, or use plain loops on other processors; lerpRun makes its own choice. The
 * vector loops collect failures in masks and examine them after the last full group, and the
 * remaining samples are handled separately. Nothing is kept between calls, and the loads and
 * stores accept unaligned addresses.
 */
#include "VectorLoops.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORV_X86 1
#endif

namespace orv {

#ifdef ORV_X86

namespace {

// Four comparisons in flight, their masks merged once at the end.
bool holdsSse2(const float* v, int n) {
    // v[0] is read before n is looked at, so a block needs at least one sample here.
    const __m128 first = _mm_set1_ps(v[0]);
    __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        // The not-equal comparison is also true for a NaN, so a NaN anywhere sets mask bits that
        // the OR keeps to the end.
        a = _mm_or_ps(a, _mm_cmpneq_ps(_mm_loadu_ps(v + i), first));
        b = _mm_or_ps(b, _mm_cmpneq_ps(_mm_loadu_ps(v + i + 4), first));
        c = _mm_or_ps(c, _mm_cmpneq_ps(_mm_loadu_ps(v + i + 8), first));
        d = _mm_or_ps(d, _mm_cmpneq_ps(_mm_loadu_ps(v + i + 12), first));
    }
    bool same = _mm_movemask_ps(_mm_or_ps(_mm_or_ps(a, b), _mm_or_ps(c, d))) == 0;
    // Takes what is left after the groups of 16: for n = 37 the loop above covers 0 to 31 and this
    // one 32 to 36. Below 16 samples it starts at 0, where v[0] == v[0] still catches a leading
    // NaN.
    for (; i < n; i++) same = same && v[i] == v[0];
    return same;
}

// The attribute allows AVX2 instructions in this function alone, so it may be called only after
// haveAvx2() has said yes.
__attribute__((target("avx2"))) bool holdsAvx2(const float* v, int n) {
    const __m256 first = _mm256_set1_ps(v[0]);
    __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        a = _mm256_or_ps(a, _mm256_cmp_ps(_mm256_loadu_ps(v + i), first, _CMP_NEQ_UQ));
        b = _mm256_or_ps(b, _mm256_cmp_ps(_mm256_loadu_ps(v + i + 8), first, _CMP_NEQ_UQ));
        c = _mm256_or_ps(c, _mm256_cmp_ps(_mm256_loadu_ps(v + i + 16), first, _CMP_NEQ_UQ));
        d = _mm256_or_ps(d, _mm256_cmp_ps(_mm256_loadu_ps(v + i + 24), first, _CMP_NEQ_UQ));
    }
    bool same = _mm256_movemask_ps(_mm256_or_ps(_mm256_or_ps(a, b), _mm256_or_ps(c, d))) == 0;
    for (; i < n; i++) same = same && v[i] == v[0];
    return same;
}

// Two doubles at a time; the conversion rounds as the processor's mode
// says (to nearest, ties to even), as cvtsd2si does.
bool stepsSse2(const float* v, int n, double scale, double limit, int32_t* out) {
    // INT64_MAX has all bits set but the sign, so ANDing a double with magnitude gives its
    // absolute value.
    const __m128d k = _mm_set1_pd(scale), top = _mm_set1_pd(limit), magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
    __m128d outside = _mm_setzero_pd();
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 f = _mm_loadu_ps(v + i);
        const __m128d a = _mm_mul_pd(_mm_cvtps_pd(f), k), b = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), k);
        // "Not less than" is true for a NaN as well as for a value equal to the limit, so both
        // count as outside.
        const __m128d badA = _mm_cmpnlt_pd(_mm_and_pd(a, magnitude), top), badB = _mm_cmpnlt_pd(_mm_and_pd(b, magnitude), top);
        outside = _mm_or_pd(outside, _mm_or_pd(badA, badB));
        // Lanes outside the limit are zeroed first, because converting a value that does not fit
        // gives INT32_MIN and raises the invalid flag. Each conversion fills only the low half of
        // its register, hence the unpack that joins the two.
        const __m128i ia = _mm_cvtpd_epi32(_mm_andnot_pd(badA, a)), ib = _mm_cvtpd_epi32(_mm_andnot_pd(badB, b));
        _mm_storeu_si128((__m128i*)(out + i), _mm_unpacklo_epi64(ia, ib));
    }
    bool within = _mm_movemask_pd(outside) == 0;
    for (; i < n; i++) {
        const double x = scale * (double)v[i];
        within = within && std::fabs(x) < limit;
        // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4. Once within is false the
        // remaining outputs are 0, and no unchecked value is converted.
        out[i] = within ? (int32_t)_mm_cvtsd_si32(_mm_set_sd(x)) : 0;
    }
    return within;
}

__attribute__((target("avx2"))) bool stepsAvx2(const float* v, int n, double scale, double limit, int32_t* out) {
    const __m256d k = _mm256_set1_pd(scale), top = _mm256_set1_pd(limit),
                  magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    __m256d outside = _mm256_setzero_pd();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 f = _mm256_loadu_ps(v + i);
        const __m256d a = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(f)), k);
        const __m256d b = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(f, 1)), k);
        const __m256d badA = _mm256_cmp_pd(_mm256_and_pd(a, magnitude), top, _CMP_NLT_UQ);
        const __m256d badB = _mm256_cmp_pd(_mm256_and_pd(b, magnitude), top, _CMP_NLT_UQ);
        outside = _mm256_or_pd(outside, _mm256_or_pd(badA, badB));
        const __m128i ia = _mm256_cvtpd_epi32(_mm256_andnot_pd(badA, a)), ib = _mm256_cvtpd_epi32(_mm256_andnot_pd(badB, b));
        _mm256_storeu_si256((__m256i*)(out + i), _mm256_set_m128i(ib, ia));
    }
    // The tail runs only if all full groups were within the limit. For n = 15, eight samples are
    // done here, four by the SSE2 loop and three one by one; a tail of 0 returns true.
    return _mm256_movemask_pd(outside) == 0 && stepsSse2(v + i, n - i, scale, limit, out + i);
}

}  // namespace

bool detail::holdsOverWidth(unsigned width, const float* v, int n) {
    return width >= 8 && haveAvx2() ? holdsAvx2(v, n) : holdsSse2(v, n);
}

bool detail::scaledStepsWidth(unsigned width, const float* v, int n, double scale, double limit, int32_t* out) {
    return width >= 8 && haveAvx2() ? stepsAvx2(v, n, scale, limit, out) : stepsSse2(v, n, scale, limit, out);
}

#else

bool detail::holdsOverWidth(unsigned, const float* v, int n) {
    // Starts at 0 so that v[0] is compared with itself, which fails only for a NaN.
    for (int i = 0; i < n; i++)
        if (!(v[i] == v[0])) return false;
    return true;
}

bool detail::scaledStepsWidth(unsigned, const float* v, int n, double scale, double limit, int32_t* out) {
    for (int i = 0; i < n; i++) {
        const double x = scale * (double)v[i];
        // Written as a negated "less than" so that a NaN is refused too. The loop stops here,
        // leaving the later outputs unwritten.
        if (!(std::fabs(x) < limit)) return false;
        out[i] = (int32_t)std::nearbyint(x);
    }
    return true;
}

#endif

bool holdsOver(const float* v, int n) { return detail::holdsOverWidth(8, v, n); }

bool scaledSteps(const float* v, int n, double scale, double limit, int32_t* out) {
    return detail::scaledStepsWidth(8, v, n, scale, limit, out);
}

namespace {

// Forced inline so that the body is compiled with the instruction set of each caller; as a
// separate function it would stay baseline code even when called from lerpAvx2. It reads a[n], so
// a run needs n + 1 samples: with f = 0.25, the neighbours 4 and 8 give 0.75 * 4 + 0.25 * 8 = 5.
__attribute__((always_inline)) inline void lerpLoop(const float* __restrict a, float f, float* __restrict y, int n) {
    const float g = 1.0f - f;
    for (int k = 0; k < n; k++) y[k] = g * a[k] + f * a[k + 1];
}

#ifdef ORV_X86
// The same loop compiled for AVX2, chosen at run time (not through an
// ifunc: its resolver would run before the sanitizers' runtimes start).
__attribute__((target("avx2"))) void lerpAvx2(const float* __restrict a, float f, float* __restrict y, int n) {
    lerpLoop(a, f, y, n);
}
#endif

}  // namespace

void lerpRun(const float* __restrict a, float f, float* __restrict y, int n) {
#ifdef ORV_X86
    if (haveAvx2()) return lerpAvx2(a, f, y, n);
#endif
    lerpLoop(a, f, y, n);
}

}  // namespace orv
