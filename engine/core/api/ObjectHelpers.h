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

// The interpolation quality of the table readers is bounded, so a read on
// the audio thread stays bounded too.
constexpr unsigned MAX_INTERQUAL = 64;

inline unsigned boundQuality(unsigned q) { return q > MAX_INTERQUAL ? MAX_INTERQUAL : q; }

}  // namespace orv
