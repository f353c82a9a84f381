// Block loops that several objects share, each built for the baseline
// processor and for AVX2, the wider one chosen at run time.
// Products are never fused into sums (see CMakeLists.txt), so both give
// the same samples.
#pragma once

namespace orv {

// Whether the processor (and the system) runs AVX2 code.
bool haveAvx2();

// Whether every sample of a block equals its first (NaN never does).
bool holdsOver(const float* v, int n);

// y[k] = (1 - f) a[k] + f a[k + 1] for k < n: linear reads along a run, as
// LinearKernel reads one. y and a do not overlap.
void lerpRun(const float* a, float f, float* y, int n);

}  // namespace orv
