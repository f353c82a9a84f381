#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Interpolation.h"
#include "VectorLoops.h"

namespace {

TEST(VectorLoops, ABlockHoldsOnlyWhenEverySampleEqualsTheFirst) {
    for (int n : {1, 5, 31, 32, 33, 64, 512, 515}) {
        SCOPED_TRACE(n);
        std::vector<float> v(n, 440.0f);
        EXPECT_TRUE(orv::holdsOver(v.data(), n));
        for (int at = 0; at < n; at++) {
            std::vector<float> w = v;
            w[at] = 440.5f;
            EXPECT_EQ(orv::holdsOver(w.data(), n), n == 1) << at;
            w[at] = NAN;
            EXPECT_FALSE(orv::holdsOver(w.data(), n)) << "NaN at " << at;
        }
        std::vector<float> zeros(n, 0.0f);
        zeros[n - 1] = -0.0f;
        EXPECT_TRUE(orv::holdsOver(zeros.data(), n)) << "-0 equals 0";
    }
}

TEST(VectorLoops, ALinearRunReadsAsTheLinearKernel) {
    std::vector<float> a(700);
    for (size_t i = 0; i < a.size(); i++) a[i] = std::sin(0.37f * (float)i) * 3.0f;
    for (float f : {0.25f, 0.5f, 0.999f, 1e-7f})
        for (int n : {1, 7, 8, 9, 64, 699}) {
            std::vector<float> y(n);
            orv::lerpRun(a.data(), f, y.data(), n);
            for (int k = 0; k < n; k++) ASSERT_EQ(y[k], orv::LinearKernel{}.at(a.data(), 700, k, f)) << f << " " << n << " " << k;
        }
}

}  // namespace
