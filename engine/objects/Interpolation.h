// The one interpolation rule of every table reader and fractional delay:
// quality 0 is linear between two neighbours, quality Q > 0 a Hamming-
// windowed sinc over 2Q + 1 neighbours normalised by the sum of its
// weights, indices wrapping. A reader chooses its kernel once per block
// (Interpolation::use), so the sample loop is compiled once per kernel and
// never asks for the quality. Callers hold the table's mutex.
#pragma once
#include <cmath>

#include "ObjectHelpers.h"

namespace orv {

// Quality 0. At index i (0 <= i < n) and fraction f (0 <= f < 1).
struct LinearKernel {
    float at(const float* d, int n, int i, float f) const {
        if (f == 0.0f) return d[i];
        int i1 = i + 1;
        if (i1 >= n) i1 = 0;
        return (1.0f - f) * d[i] + f * d[i1];
    }
};

// Quality Q > 0, in single precision. For the taps u = j - f
// (j = -Q .. Q), sin(pi u) = -(-1)^j sin(pi f), and the window's angle
// 2 pi (u + Q) / (2Q + 1) grows by 2 pi / (2Q + 1) from tap to tap: one
// sine, one sine-cosine pair and a rotation per sample give every tap.
class SincKernel {
public:
    explicit SincKernel(unsigned quality = 1);
    int quality() const { return Q; }
    // At index i (0 <= i < n) and fraction 0 <= f < 1.
    float at(const float* d, int n, int i, float f) const {
        if (f == 0.0f) return d[i];
        float g[2 * MAX_INTERQUAL + 1];
        const float weights = taps(f, g);
        if (weights == 0.0f) return 0.0f;
        float sum = 0.0f;
        if (i >= Q && i + Q < n) {
            const float* p = d + i - Q;
            for (int k = 0; k <= 2 * Q; k++) sum += g[k] * p[k];
        } else {
            for (int k = 0; k <= 2 * Q; k++) sum += g[k] * d[wrap(i + k - Q, n)];
        }
        return sum / weights;
    }

private:
    int Q;
    double stepCos, stepSin;  // the window's step 2 pi / (2Q + 1)

    // The 2Q + 1 weights at fraction f into g; returns their sum.
    float taps(float f, float* g) const {
        const double sine = std::sin(M_PI * (double)f);
        const double start = (double)f * (2.0 * M_PI / (double)(2 * Q + 1));
        double c = std::cos(start), s = -std::sin(start);  // the window's angle at j = -Q
        double sign = Q % 2 == 0 ? -1.0 : 1.0;                // -(-1)^j at j = -Q
        float weights = 0.0f;
        for (int k = 0, j = -Q; j <= Q; k++, j++) {
            const float u = (float)j - f;
            const float w = 0.54f - 0.46f * (float)c;
            g[k] = w * (float)(sign * sine) / ((float)M_PI * u);
            weights += g[k];
            const double next = c * stepCos - s * stepSin;
            s = s * stepCos + c * stepSin;
            c = next;
            sign = -sign;
        }
        return weights;
    }
};

// A read at any position x >= 0 with a kernel. Positions beyond the table
// wrap (reduced exactly, so a position past the int range never yields a
// bogus index or fraction); negative and non-finite positions read index
// 0; a table without values reads as 0.
template <class Kernel>
inline float readAt(const Kernel& k, const float* d, int n, float x) {
    if (n <= 0 || !d) return 0.0f;
    if (!(x >= 0.0f) || !std::isfinite(x)) x = 0.0f;
    double r = (double)x;
    if (r >= (double)n) r = std::fmod(r, (double)n);
    int i = (int)r;
    const float f = (float)(r - (double)i);
    if (i >= n) i = 0;
    return k.at(d, n, i, f);
}

// A linear read at a position already inside 0 .. n: the hot path of
// readers that keep their position in range themselves. The same samples
// as readAt, written with selects instead of branches.
inline float linearInRange(const float* d, int n, float x) {
    int i = (int)x;
    const float f = x - (float)i;
    i = i >= n ? i - n : i;
    int i1 = i + 1;
    i1 = i1 >= n ? 0 : i1;
    const float a = d[i];
    const float v = (1.0f - f) * a + f * d[i1];
    return f == 0.0f ? a : v;
}

// A read at a position already inside 0 .. n, with either kernel.
inline float readInRange(const LinearKernel&, const float* d, int n, float x) { return linearInRange(d, n, x); }
inline float readInRange(const SincKernel& k, const float* d, int n, float x) { return readAt(k, d, n, x); }

// The quality an object reads with, set by setinterqual (command thread).
class Interpolation {
public:
    void setQuality(unsigned quality);
    unsigned quality() const { return q; }
    // body(kernel) with the kernel of the quality: called once per block,
    // it runs the block's loop.
    template <class Body>
    decltype(auto) use(Body&& body) const {
        if (q == 0) return body(LinearKernel{});
        return body(sinc);
    }
    // One read (control-rate readers).
    float read(const float* d, int n, float x) const {
        return use([&](const auto& k) { return readAt(k, d, n, x); });
    }

private:
    unsigned q = 0;
    SincKernel sinc;
};

// One read at quality q, for a caller without an Interpolation of its own.
float interpolate(const float* d, int n, float x, unsigned q);

}  // namespace orv
