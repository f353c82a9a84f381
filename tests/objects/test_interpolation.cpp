/*
 * Holds orv::interpolate to results worked out by hand or by a second computation written in the
 * test. Quality 0 is expected to read linearly between neighbours, and a quality Q above 0 to
 * weight 2Q + 1 neighbours with a windowed sinc, both wrapping at the table's end. sincByTheRule
 * is the slow reference for the sinc, and interpolate in turn is the reference for
 * orv::linearInRange. The remaining cases cover positions and sizes outside the normal range and
 * the helpers toInt and wrap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Interpolation.h"
#include "ObjectHelpers.h"

namespace {

const float ramp[4] = {0, 10, 20, 30};

TEST(Interpolation, LinearBetweenNeighboursAndWrappingAtTheEnd) {
    struct Row { float x, expected; };
    // 3.5 lies halfway between the last element, 30, and the wrapped first, 0, hence 15; 5.5
    // reduces to 1.5 in a table of four, which also gives 15.
    const Row rows[] = {{2.5f, 25.0f}, {3.5f, 15.0f}, {0.25f, 2.5f}, {4.0f, 0.0f}, {5.5f, 15.0f}, {1.0f, 10.0f}};
    for (const Row& r : rows) EXPECT_FLOAT_EQ(orv::interpolate(ramp, 4, r.x, 0), r.expected) << r.x;
}

TEST(Interpolation, IntegerPositionsAreExactForEveryQuality) {
    const float values[5] = {0.3f, -1.7f, 2.2f, 9.0f, -4.4f};
    // Exact equality leaves no room for the rounding of a weighted sum, so a whole position has to
    // return the element itself.
    for (unsigned q : {0u, 1u, 2u, 4u, 16u, 1000u})
        for (int i = 0; i < 5; i++) EXPECT_EQ(orv::interpolate(values, 5, (float)i, q), values[i]) << q;
}

TEST(Interpolation, WeightsAreNormalisedSoAConstantTableReadsConstant) {
    std::vector<float> c(7, 3.25f);
    for (unsigned q : {1u, 3u, 8u})
        for (float x : {0.1f, 3.5f, 6.9f}) EXPECT_NEAR(orv::interpolate(c.data(), 7, x, q), 3.25f, 1e-5f);
}

TEST(Interpolation, SincFollowsTheWindowedSumOverNeighbours) {
    // Q = 1 at 0.5 over {0, 10, 20, 30}: neighbours 3, 0 and 1 (wrapped).
    auto weight = [](float u) {
        // With Q = 1 the window spans 3: u = -1.5 gives cos(-pi / 3) = 0.5 and so w = 0.54 - 0.23
        // = 0.31.
        float w = 0.54f - 0.46f * (float)std::cos(2.0 * M_PI * (double)((u + 1.0f) / 3.0f));
        return w * (float)std::sin(M_PI * (double)u) / ((float)M_PI * u);
    };
    float g[3] = {weight(-1.5f), weight(-0.5f), weight(0.5f)};
    float expected = (g[0] * 30 + g[1] * 0 + g[2] * 10) / (g[0] + g[1] + g[2]);
    EXPECT_FLOAT_EQ(orv::interpolate(ramp, 4, 0.5f, 1), expected);
    // A sine of 8 points per period is read far more closely than linear
    // interpolation reads it.
    std::vector<float> sine(64);
    for (int i = 0; i < 64; i++) sine[i] = (float)std::sin(2 * M_PI * i / 8);
    float x = 10.37f, exact = (float)std::sin(2 * M_PI * x / 8);
    EXPECT_LT(std::fabs(orv::interpolate(sine.data(), 64, x, 8) - exact), 1e-3f);
    EXPECT_GT(std::fabs(orv::interpolate(sine.data(), 64, x, 0) - exact), 1e-2f);
}

// The windowed sinc as the rule writes it, tap by tap, with the cosine and
// the sine of every tap taken in double precision.
float sincByTheRule(const float* d, int n, float x, int Q) {
    const float f = x - (float)(int)x;
    const int i = (int)x % n;
    // At f = 0 the tap j = 0 has u = 0 and would divide by zero.
    if (f == 0.0f) return d[i];
    const float span = (float)(2 * Q + 1);
    float sum = 0.0f, weights = 0.0f;
    for (int j = -Q; j <= Q; j++) {
        const float u = (float)j - f;
        const float w = 0.54f - 0.46f * (float)std::cos(2.0 * M_PI * (double)((u + (float)Q) / span));
        const float g = w * (float)std::sin(M_PI * (double)u) / ((float)M_PI * u);
        weights += g;
        // The remainder takes the sign of the dividend, so n is added and reduced again: i + j =
        // -1 with n = 4 gives -1, then 3.
        sum += g * d[((i + j) % n + n) % n];
    }
    return sum / weights;
}

TEST(Interpolation, SincWithoutPerTapTrigonometryDiffersFromTheRuleOnlyByRounding) {
    const int n = 257;
    std::vector<float> d(n);
    unsigned seed = 7;
    for (float& v : d) {
        seed = seed * 1664525u + 1013904223u;
        v = (float)(seed >> 8) / 8388608.0f - 1.0f;  // -1 .. 1
    }
    const float fractions[] = {1e-7f, 0.001f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 0.999f, 0.99999994f};
    const int indices[] = {0, 1, 2, 5, 31, 64, 100, 128, 192, 250, 255, 256};
    double worst = 0.0;
    for (int q : {1, 2, 3, 4, 7, 8, 16, 32, 64})
        for (int i : indices)
            for (float f : fractions) {
                // The float sum may round to a whole number: 1 + 0.99999994 becomes 2, so such
                // rows check the exact read. Both functions receive the same rounded x.
                const float x = (float)i + f;
                const float got = orv::interpolate(d.data(), n, x, (unsigned)q);
                const float want = sincByTheRule(d.data(), n, x, q);
                worst = std::max(worst, (double)std::fabs(got - want));
                EXPECT_NEAR(got, want, 1e-6) << "Q " << q << " at " << x;
            }
    ::testing::Test::RecordProperty("largest_difference", std::to_string(worst));
}

TEST(Interpolation, HostilePositionsAndSizesStayInsideTheTable) {
    const float t[3] = {5, 10, 20};
    EXPECT_EQ(orv::interpolate(t, 0, 1.5f, 0), 0.0f);
    EXPECT_EQ(orv::interpolate(nullptr, 3, 1.5f, 0), 0.0f);
    for (float x : {NAN, INFINITY, -INFINITY, -3.0f}) EXPECT_EQ(orv::interpolate(t, 3, x, 2), 5.0f) << x;
    // Beyond the int range the position is reduced exactly: 2^31 mod 3 = 2,
    // 1e10 mod 3 = 1.
    EXPECT_EQ(orv::interpolate(t, 3, 2147483648.0f, 0), 20.0f);
    EXPECT_EQ(orv::interpolate(t, 3, 1e10f, 3), 10.0f);
    // The quality is bounded: a huge one reads like the bound.
    std::vector<float> big(1024);
    for (int i = 0; i < 1024; i++) big[i] = (float)(i % 7);
    EXPECT_EQ(orv::interpolate(big.data(), 1024, 100.5f, 4000000000u),
              orv::interpolate(big.data(), 1024, 100.5f, orv::MAX_INTERQUAL));
}

TEST(Interpolation, InRangeLinearMatchesTheGeneralRule) {
    // Steps of 0.125 are exact in float, so the loop reaches x = 4 itself, where the read wraps to
    // element 0.
    for (float x = 0.0f; x <= 4.0f; x += 0.125f)
        EXPECT_EQ(orv::linearInRange(ramp, 4, x), orv::interpolate(ramp, 4, x, 0)) << x;
}

TEST(Helpers, SaturatingConversionAndWrap) {
    EXPECT_EQ(orv::toInt(NAN), 0);
    EXPECT_EQ(orv::toInt(1e20f), 2147483647);
    EXPECT_EQ(orv::toInt(-1e20f), -2147483647 - 1);
    EXPECT_EQ(orv::toInt(-2.9f), -2);
    EXPECT_EQ(orv::wrap(-1, 4), 3);
    EXPECT_EQ(orv::wrap(9, 4), 1);
    EXPECT_EQ(orv::wrap(5, 0), 0);
}

}  // namespace
