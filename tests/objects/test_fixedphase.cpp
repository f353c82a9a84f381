/*
 * Checks fixed-point table reading by running the same phases through loops of different widths
 * and comparing the results with one-sample reads. A phase is an integer from 0 up to, but not
 * including, range, which is the table length shifted left by the scale's shift, so the low bits
 * are the fraction between two table values. Where positions matter, the tests step the expected
 * phase themselves with plain modulo arithmetic. Comparisons are exact, without a tolerance, so a
 * wide loop has to give the same floats as the narrow one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FixedPhase.h"

namespace {

using orv::LinearRun;
using orv::PhaseScale;

std::vector<float> values(int n) {
    std::vector<float> d(n);
    uint32_t s = 7;
    // The top 24 bits of s fit a float exactly, so the values land in [-1, 1) without rounding.
    for (float& v : d) s = s * 1664525u + 1013904223u, v = (float)(s >> 8) / 8388608.0f - 1.0f;
    return d;
}

// The same run through a loop of the given width, into a buffer of exactly `count` samples.
std::vector<float> runWidth(unsigned width, const LinearRun& r, unsigned count, unsigned* done = nullptr) {
    // -9 lies outside the [-1, 1) range of the table values, so a sample the loop did not write
    // stands out.
    std::vector<float> out(count, -9.0f);
    const unsigned n = orv::detail::linearRunWidth(width, r, out.data(), count);
    if (done) *done = n;
    return out;
}

TEST(FixedPhase, ScalesKeepTheTableWithinTwoToThe30AndFractionsExact) {
    for (int n : {1, 2, 5, 1000, 1024, 4096, 44100, 1 << 20, (1 << 25) - 3}) {
        const PhaseScale s = PhaseScale::of(n);
        EXPECT_EQ(s.range, (int64_t)n << s.shift) << n;
        EXPECT_TRUE(s.vectorisable()) << n;
        EXPECT_LE(s.shift, 24) << n;
        // For 4096 a shift of 18 gives a range of 2^30 and passes; 17 gives 2^29, whose double
        // only equals 2^30, and fails. Short tables stop at 24 bits instead.
        EXPECT_TRUE(s.shift == 24 || s.range * 2 > int64_t(1) << 30) << n << ": as many fraction bits as fit";
        EXPECT_EQ(s.toIndex(s.range), (double)n);
    }
    EXPECT_EQ(PhaseScale::of(1).shift, 24);
    EXPECT_FALSE(PhaseScale::of(0).vectorisable());
    EXPECT_EQ(PhaseScale::of(4).from(PhaseScale::of(4096), (int64_t)3 << PhaseScale::of(4096).shift),
              (int64_t)3 << 24) << "a phase keeps its place in table values";
}

// Every width reads what the one-sample read gives, at the table's last
// value and its wrap too, and stops where the held value first changes.
TEST(FixedPhase, EveryLoopWidthGivesTheOneSampleReads) {
    for (int n : {1, 2, 5, 1000, 4096}) {
        const std::vector<float> d = values(n);  // exactly n values: a read past the end is caught
        const PhaseScale s = PhaseScale::of(n);
        const uint32_t range = (uint32_t)s.range;
        const uint32_t starts[] = {0, 1, range / 3, range - (1u << s.shift), range - 1};
        // A step of range - 1 is one phase unit backwards, modulo range. For n = 1 the step 1 <<
        // shift equals range and leaves the phase where it was.
        const uint32_t steps[] = {0, 1, (1u << s.shift) / 3, 1u << s.shift, range / 7 + 5, range - 1};
        // Counts 0 and 3 are below both wide widths, and 13 and 301 leave a remainder after groups
        // of 4 or 8, so short and leftover ends are compared too.
        for (uint32_t p : starts)
            for (uint32_t inc : steps)
                for (unsigned count : {0u, 3u, 8u, 13u, 64u, 301u}) {
                    SCOPED_TRACE(testing::Message() << "n " << n << " p " << p << " inc " << inc << " count " << count);
                    const LinearRun r{d.data(), s, p, inc, nullptr, 0.0f};
                    std::vector<float> one = runWidth(1, r, count);
                    uint32_t q = p;
                    for (unsigned i = 0; i < count; i++) {
                        // The phase advances before the read: sample 0 is read at p + inc, not at
                        // p.
                        q = (uint32_t)(((uint64_t)q + inc) % range);
                        ASSERT_EQ(one[i], orv::readFixed(orv::LinearKernel{}, d.data(), s, q)) << i;
                    }
                    ASSERT_EQ(runWidth(4, r, count), one);
                    ASSERT_EQ(runWidth(8, r, count), one);
                }
    }
}

TEST(FixedPhase, PositionsAndReadsAtThemGiveTheOneSampleResults) {
    for (int n : {1, 5, 1000, 4096}) {
        const std::vector<float> d = values(n);
        const PhaseScale s = PhaseScale::of(n);
        const int32_t range = (int32_t)s.range;
        std::vector<int32_t> inc(301);
        uint32_t seed = 9;
        for (size_t k = 0; k < inc.size(); k++) {
            seed = seed * 1664525u + 1013904223u;
            const int32_t big[] = {0, 1, -1, range - 1, -(range - 1), range / 2, (int32_t)(seed % (uint32_t)range) - range / 2};
            inc[k] = big[k % 7];
        }
        for (uint32_t p : {0u, (uint32_t)range - 1, (uint32_t)range / 3}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " p " << p);
            std::vector<uint32_t> one(inc.size()), eight(inc.size());
            orv::detail::positionsAfterWidth(1, s, p, inc.data(), one.data(), (unsigned)inc.size());
            orv::detail::positionsAfterWidth(8, s, p, inc.data(), eight.data(), (unsigned)inc.size());
            int64_t q = p;
            for (size_t k = 0; k < inc.size(); k++) {
                // % keeps the sign of its left side, so a step of -1 from 0 gives -1; adding range
                // and reducing again turns it into range - 1.
                q = ((q + inc[k]) % range + range) % range;
                ASSERT_EQ(one[k], (uint32_t)q) << k;
            }
            ASSERT_EQ(eight, one);
            std::vector<float> reads(one.size());
            for (unsigned width : {1u, 4u, 8u}) {
                orv::detail::linearReadsWidth(width, d.data(), s, one.data(), reads.data(), (unsigned)one.size());
                for (size_t k = 0; k < one.size(); k++)
                    ASSERT_EQ(reads[k], orv::readFixed(orv::LinearKernel{}, d.data(), s, one[k])) << width << " at " << k;
            }
        }
    }
}

// A read at a whole index is the value itself, even beside an infinite
// neighbour, wherever in a run the whole index falls (or when every
// position is whole).
TEST(FixedPhase, AWholeIndexReadsItsValueBesideAnInfiniteNeighbour) {
    std::vector<float> d = values(1000);
    const PhaseScale s = PhaseScale::of(1000);
    const uint32_t range = (uint32_t)s.range, unit = 1u << s.shift;
    const int j = 500;
    // Plain interpolation at index 500 would multiply this infinity by a fraction of 0 and give
    // NaN.
    d[j + 1] = INFINITY;
    d[j + 2] = NAN;
    struct Case {
        uint32_t inc;
        unsigned at;  // the sample that lands on index j
    };
    // The step of 7 1/8 values meets a whole index every eighth sample, the last two cases on
    // every sample, and the odd 12345 only once in 64.
    const Case cases[] = {{3 * unit + 12345, 36}, {3 * unit + 12345, 0}, {7 * unit + (unit >> 3), 63}, {unit, 17}, {unit * 2, 5}};
    for (const Case& c : cases)
        for (unsigned width : {1u, 4u, 8u}) {
            SCOPED_TRACE(testing::Message() << "inc " << c.inc << ", sample " << c.at << ", width " << width);
            // Solves p + inc * (at + 1) = j * unit modulo range. With inc = unit and at = 17 the
            // start is index 500 - 18 = 482. Adding range first keeps the unsigned difference from
            // going below zero.
            const uint32_t p = (uint32_t)((((uint64_t)j * unit + range) - ((uint64_t)c.inc * (c.at + 1)) % range) % range);
            std::vector<float> out = runWidth(width, {d.data(), s, p, c.inc, nullptr, 0.0f}, 64);
            EXPECT_EQ(out[c.at], d[j]);
            uint32_t q = p;
            for (unsigned i = 0; i < 64; i++) {
                q = (uint32_t)(((uint64_t)q + c.inc) % range);
                const float expected = orv::readFixed(orv::LinearKernel{}, d.data(), s, q);
                // Bytes are compared because an expected NaN would be unequal to itself.
                ASSERT_EQ(std::memcmp(&out[i], &expected, sizeof(float)), 0) << i;
            }
        }
}

TEST(FixedPhase, ARunStopsBeforeTheFirstSampleWhoseHeldValueDiffers) {
    const std::vector<float> d = values(1000);
    const PhaseScale s = PhaseScale::of(1000);
    for (unsigned change : {0u, 1u, 7u, 8u, 37u, 63u}) {
        std::vector<float> hold(64, 440.0f);
        hold[change] = 441.0f;
        const LinearRun r{d.data(), s, 12345, 678901, hold.data(), 440.0f};
        const std::vector<float> all = runWidth(1, {d.data(), s, 12345, 678901, nullptr, 0.0f}, 64);
        for (unsigned width : {1u, 4u, 8u}) {
            unsigned done = 99;
            const std::vector<float> out = runWidth(width, r, 64, &done);
            EXPECT_LE(done, change) << width;
            // For a change at 37, width 8 may stop anywhere from 30 to 37, while width 1 must stop
            // at exactly 37.
            EXPECT_GT(done + width, change) << width << ": within one step of the change";
            for (unsigned i = 0; i < 64; i++) EXPECT_EQ(out[i], i < done ? all[i] : -9.0f) << width << " at " << i;
        }
    }
}

}  // namespace
