// Helpers shared by the object families.
#pragma once
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Baseclass.h"

namespace orv {

// Milliseconds of a monotonic clock; differences never wrap in practice.
inline uint64_t monotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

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

// Sets an object's four port counts at once (form changes).
inline void setPorts(Baseclass* b, unsigned ains, unsigned aouts, unsigned kins, unsigned kouts) {
    b->ains = ains;
    b->aouts = aouts;
    b->kins = kins;
    b->kouts = kouts;
}

// True when a conversate text is exactly that word.
inline bool isWord(const char* text, const char* word) { return text && std::strcmp(text, word) == 0; }

// Writes a reply or help text into the engine's 2048-byte buffer.
inline void writeText(char* out, const char* text) { snprintf(out, 2048, "%s", text); }

// Writes labels[port] when the port has a label.
inline void portLabel(char* out, const char* const* labels, int count, int port) {
    if (port >= 0 && port < count) writeText(out, labels[port]);
}

// The one interpolation rule of every table reader and fractional delay:
// quality 0 linear between two neighbours, quality Q > 0 a normalised
// Hamming-windowed sinc over 2Q + 1 neighbours, indices wrapping.
// The caller holds the table's mutex. A table of size 0 reads as 0.
// Quality is bounded so a pass on the audio thread stays bounded too.
constexpr unsigned MAX_INTERQUAL = 64;

inline unsigned boundQuality(unsigned q) { return q > MAX_INTERQUAL ? MAX_INTERQUAL : q; }

// Linear step at index i (0 <= i < n) and fraction f (0 <= f < 1).
inline float linearAt(const float* d, int n, int i, float f) {
    if (f == 0.0f) return d[i];
    int i1 = i + 1;
    if (i1 >= n) i1 = 0;
    return (1.0f - f) * d[i] + f * d[i1];
}

// Linear read at a position already inside 0 .. n: the hot path of the
// oscillators, which keep their phase in range themselves. The same
// samples as linearAt, written with selects instead of branches.
inline float linearInRange(const float* d, int n, float x) {
    int i = (int)x;
    float f = x - (float)i;
    i = i >= n ? i - n : i;
    int i1 = i + 1;
    i1 = i1 >= n ? 0 : i1;
    float a = d[i];
    float v = (1.0f - f) * a + f * d[i1];
    return f == 0.0f ? a : v;
}

// Windowed-sinc step at index i (0 <= i < n), fraction 0 < f < 1, Q > 0.
inline float sincAt(const float* d, int n, int i, float f, unsigned q) {
    const int Q = (int)boundQuality(q);
    const float span = (float)(2 * Q + 1);
    float sum = 0.0f, weights = 0.0f;
    for (int j = -Q; j <= Q; j++) {
        float u = (float)j - f;
        float w = 0.54f - 0.46f * (float)std::cos(2.0 * M_PI * (double)((u + (float)Q) / span));
        float g = w * (float)std::sin(M_PI * (double)u) / ((float)M_PI * u);
        weights += g;
        sum += g * d[wrap(i + j, n)];
    }
    return weights != 0.0f ? sum / weights : 0.0f;
}

// Read at any position x >= 0. Positions beyond the table wrap (reduced
// exactly, so a position past the int range never yields a bogus index or
// fraction); negative and non-finite positions read index 0.
inline float interpolate(const float* d, int n, float x, unsigned q) {
    if (n <= 0 || !d) return 0.0f;
    if (!(x >= 0.0f) || !std::isfinite(x)) x = 0.0f;
    double r = (double)x;
    if (r >= (double)n) r = std::fmod(r, (double)n);
    int i = (int)r;
    float f = (float)(r - (double)i);
    if (i >= n) i = 0;
    if (f == 0.0f || q == 0) return linearAt(d, n, i, f);
    return sincAt(d, n, i, f, q);
}

}  // namespace orv
