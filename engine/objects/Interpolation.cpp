/*
 * Prepares the sinc kernel's fixed window rotation and picks the kernel for a quality, either
 * stored in an Interpolation or built for one read.
 */
#include "Interpolation.h"

namespace orv {

SincKernel::SincKernel(unsigned quality) : Q((int)boundQuality(quality ? quality : 1)) {
    const double step = 2.0 * M_PI / (double)(2 * Q + 1);
    stepCos = std::cos(step);
    stepSin = std::sin(step);
}

void Interpolation::setQuality(unsigned quality) {
    q = boundQuality(quality);
    // At quality 0 the old sinc stays; use() never reaches it then.
    if (q) sinc = SincKernel(q);
}

float interpolate(const float* d, int n, float x, unsigned q) {
    if (q == 0) return readAt(LinearKernel{}, d, n, x);
    return readAt(SincKernel(q), d, n, x);
}

}  // namespace orv
