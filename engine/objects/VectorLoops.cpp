#include "VectorLoops.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORV_X86 1
#endif

#if defined(ORV_X86) && defined(__ELF__)
#define ORV_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORV_CLONES
#endif

namespace orv {

#ifdef ORV_X86

bool haveAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

namespace {

// Four comparisons in flight, their masks merged once at the end.
bool holdsSse2(const float* v, int n) {
    const __m128 first = _mm_set1_ps(v[0]);
    __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        a = _mm_or_ps(a, _mm_cmpneq_ps(_mm_loadu_ps(v + i), first));
        b = _mm_or_ps(b, _mm_cmpneq_ps(_mm_loadu_ps(v + i + 4), first));
        c = _mm_or_ps(c, _mm_cmpneq_ps(_mm_loadu_ps(v + i + 8), first));
        d = _mm_or_ps(d, _mm_cmpneq_ps(_mm_loadu_ps(v + i + 12), first));
    }
    bool same = _mm_movemask_ps(_mm_or_ps(_mm_or_ps(a, b), _mm_or_ps(c, d))) == 0;
    for (; i < n; i++) same = same && v[i] == v[0];
    return same;
}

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

}  // namespace

bool holdsOver(const float* v, int n) { return haveAvx2() ? holdsAvx2(v, n) : holdsSse2(v, n); }

#else

bool haveAvx2() { return false; }

bool holdsOver(const float* v, int n) {
    for (int i = 0; i < n; i++)
        if (!(v[i] == v[0])) return false;
    return true;
}

#endif

ORV_CLONES void lerpRun(const float* __restrict a, float f, float* __restrict y, int n) {
    const float g = 1.0f - f;
    for (int k = 0; k < n; k++) y[k] = g * a[k] + f * a[k + 1];
}

}  // namespace orv
