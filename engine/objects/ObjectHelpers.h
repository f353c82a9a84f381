// Helpers shared by the object families.
#pragma once
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Baseclass.h"

namespace orv {

// Float to int through a signed 32-bit integer, truncating toward zero;
// saturates instead of overflowing, and NaN gives 0.
inline int toInt(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483520.0f) return 2147483647;
    if (x <= -2147483648.0f) return (-2147483647 - 1);
    return (int)x;
}
inline int toInt(double x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return (-2147483647 - 1);
    return (int)x;
}

// Non-negative wrap of i into 0 .. n-1; n <= 0 gives 0.
inline int wrap(int i, int n) {
    if (n <= 0) return 0;
    int r = i % n;
    return r < 0 ? r + n : r;
}

inline bool finite(float x) { return std::isfinite(x); }

// Recursive filters add this to every input sample against denormals.
constexpr float DENORMAL_OFFSET = 3.0e-5f;

// Composed thrown texts live in thread-local storage that outlives the throw.
inline const char* formatText(const char* fmt, ...) {
    static thread_local char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

// Writes a reply or help text into the engine's 2048-byte buffer.
inline void writeText(char* out, const char* text) { snprintf(out, 2048, "%s", text); }

// The one interpolation rule of every table reader and fractional delay:
// quality 0 linear between two neighbours, quality Q > 0 a normalised
// Hamming-windowed sinc over 2Q + 1 neighbours, indices wrapping.
// The caller holds the table's mutex. A table of size 0 reads as 0.
constexpr unsigned MAX_INTERQUAL = 64;

inline float interpolate(const float* d, int n, float x, unsigned q) {
    if (n <= 0 || !d) return 0.0f;
    if (!(x >= 0.0f)) x = 0.0f;  // NaN and negative positions read index 0
    int i = toInt(x);
    float f = x - (float)i;
    if (i >= n) i = i % n;
    if (f == 0.0f) return d[i];
    if (q == 0) {
        int i1 = i + 1;
        if (i1 >= n) i1 -= n;
        return (1.0f - f) * d[i] + f * d[i1];
    }
    if (q > MAX_INTERQUAL) q = MAX_INTERQUAL;
    const int Q = (int)q;
    float sum = 0.0f, weights = 0.0f;
    const float span = (float)(2 * Q + 1);
    for (int j = -Q; j <= Q; j++) {
        float u = (float)j - f;
        float w = 0.54f - 0.46f * (float)std::cos(2.0 * M_PI * (double)((u + (float)Q) / span));
        float g = w * (float)std::sin(M_PI * (double)u) / ((float)M_PI * u);
        weights += g;
        sum += g * d[wrap(i + j, n)];
    }
    return weights != 0.0f ? sum / weights : 0.0f;
}

}  // namespace orv
