// Block loops that several objects share, each built for the baseline
// processor and for AVX2, the wider one chosen at run time.
// Products are never fused into sums (see CMakeLists.txt), so both give
// the same samples.
#pragma once
#include <cstdint>

#include "Processor.h"

namespace orv {

// Whether every sample of a block equals its first (NaN never does).
bool holdsOver(const float* v, int n);

// out[k] = the nearest integer (ties to even) to scale * v[k] in double
// precision, for k < n; false when one of them is not below limit in
// magnitude (a NaN neither), the others then unspecified. limit <= 2^31.
bool scaledSteps(const float* v, int n, double scale, double limit, int32_t* out);

// y[k] = (1 - f) a[k] + f a[k + 1] for k < n: linear reads along a run, as
// LinearKernel reads one. y and a do not overlap.
void lerpRun(const float* a, float f, float* y, int n);

namespace detail {
// The loops of a given width (4 or 8), for tests; a width the processor
// lacks falls back to a narrower one.
bool holdsOverWidth(unsigned width, const float* v, int n);
bool scaledStepsWidth(unsigned width, const float* v, int n, double scale, double limit, int32_t* out);
}  // namespace detail

}  // namespace orv
