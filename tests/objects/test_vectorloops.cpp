/*
 * Compares block loops with plain scalar answers: a test for constant blocks, the scaling of
 * floats to fixed-point steps, and a run of linear interpolation. The first two are called with an
 * explicit vector width of 4 and of 8. The lengths lie on and around multiples of the widths, so
 * the samples left after the last full vector are covered too. Results are compared exactly,
 * without a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FixedPhase.h"
#include "Interpolation.h"
#include "VectorLoops.h"

namespace {

TEST(VectorLoops, ABlockHoldsOnlyWhenEverySampleEqualsTheFirst) {
    for (unsigned width : {4u, 8u})
        for (int n : {1, 5, 31, 32, 33, 64, 512, 515}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", " << n);
            auto holds = [&](const std::vector<float>& v) { return orv::detail::holdsOverWidth(width, v.data(), n); };
            std::vector<float> v(n, 440.0f);
            EXPECT_TRUE(holds(v));
            for (int at = 0; at < n; at++) {
                std::vector<float> w = v;
                w[at] = 440.5f;
                // In a block of one, the changed sample is the first sample itself, so the block
                // still holds.
                EXPECT_EQ(holds(w), n == 1) << at;
                w[at] = NAN;
                // NaN does not equal even itself, so a block of one fails as well.
                EXPECT_FALSE(holds(w)) << "NaN at " << at;
            }
            std::vector<float> zeros(n, 0.0f);
            zeros[n - 1] = -0.0f;
            EXPECT_TRUE(holds(zeros)) << "-0 equals 0";
        }
}

// Rounded as the fixed-point phase rounds a step, ties included.
TEST(VectorLoops, ScaledStepsRoundToTheNearestAndRefuseWhatIsNotBelowTheLimit) {
    std::vector<float> v = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 440.0f, -300.25f, 1e-3f, 7.0f, 3.25f, -2.75f, 0.0f};
    // The scale is 2^30 / 44100, so 440 becomes about 10.7 million, which fits an int32_t and
    // stays below the limit of 1e9.
    const double perHz = 4096.0 / 44100.0 * 262144.0;
    for (unsigned width : {4u, 8u})
        for (int n : {1, 4, 5, 8, 9, 12}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", " << n);
            auto steps = [&](const float* w, double scale, double limit, int32_t* out) {
                return orv::detail::scaledStepsWidth(width, w, n, scale, limit, out);
            };
            std::vector<int32_t> out(n);
            ASSERT_TRUE(steps(v.data(), 1.0, 1000.0, out.data()));
            for (int k = 0; k < n; k++) EXPECT_EQ(out[k], orv::roundToFixed((double)v[k])) << k;
            ASSERT_TRUE(steps(v.data(), perHz, 1e9, out.data()));
            for (int k = 0; k < n; k++) EXPECT_EQ(out[k], orv::roundToFixed(perHz * (double)v[k])) << k;
            // With scale 1 the limit itself is refused in either sign, as are infinity and NaN, at
            // whatever position they stand.
            for (int at = 0; at < n; at++)
                for (float bad : {1000.0f, -1000.0f, 1e30f, INFINITY, NAN}) {
                    std::vector<float> w(v.begin(), v.begin() + n);
                    w[at] = bad;
                    EXPECT_FALSE(steps(w.data(), 1.0, 1000.0, out.data())) << bad << " at " << at;
                }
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
