// Properties every filter-like audio object shares. Add a row per new
// filter type to the table below.
#include <gtest/gtest.h>

#include <cmath>

#include "Filters.h"
#include "Levels.h"
#include "objects/DelayFixture.h"
#include "objects/FilterRunner.h"

using filtertest::fromFactory;
using filtertest::Maker;
using filtertest::run;

namespace {

// One row is one filter type under test; label only goes into the failure trace. Rows hold a maker
// rather than an object because filters carry state, so each run needs its own instance.
struct FilterRow {
    const char* label;
    Maker make;
    // False where the output depends on the block size by design (the
    // filterQ gain estimate runs white noise block by block).
    bool blockInvariant = true;
};

// The lambda copies the settings and can be called again for further identical objects. It keeps
// only the pointer to the name, which has to outlive the Maker, as the string literals in the
// table do.
Maker factory(const char* name, std::vector<std::pair<float, unsigned>> settings = {}) {
    return [name, settings] { return fromFactory(name, settings); };
}

// A factory object given its coefficient text.
Maker withText(const char* name, const char* words) {
    return [name, words] {
        auto b = fromFactory(name);
        // conversate takes a writable char pointer, so the literal is copied into a buffer first;
        // text beyond 2047 characters would be cut off.
        char text[2048];
        snprintf(text, sizeof text, "%s", words);
        b->conversate(text);
        return b;
    };
}

// A factory object reading `table` on control input 0.
Maker withTable(const char* name, const delaytest::RegisteredTable& table, std::vector<std::pair<float, unsigned>> more = {}) {
    const float handle = table.handle;
    // The pair reads value first, then port. The table handle is put at the front so that it heads
    // the settings, ahead of an order such as {7, 1}.
    more.insert(more.begin(), {handle, 0});
    return factory(name, more);
}

// A two-input object with its one input on both (a self-keyed compressor).
class SelfKeyed : public Baseclass {
public:
    // The wrapper takes ownership of the inner object and declares one audio input.
    explicit SelfKeyed(std::unique_ptr<Baseclass> b) : inner(std::move(b)) {
        ains = 1;
        aouts = 1;
    }
    void setbuffersize(unsigned size) override {
        buffersize = size;
        inner->setbuffersize(size);
    }
    void aprocess(const float** in, float** out) override {
        // Both input pointers name the same buffer, which the inner object only gets to read.
        const float* both[2] = {in[0], in[0]};
        inner->aprocess(both, out);
    }

private:
    std::unique_ptr<Baseclass> inner;
};

const delaytest::RegisteredTable& coefficientTable() {
    // The rows keep just the handle as a float, so the table itself is static and stays alive for
    // as long as the rows may use it.
    static const delaytest::RegisteredTable table({0.5f, -0.4f, 0.3f, 0.2f, -0.1f, 0.05f, 0.25f});
    return table;
}

const delaytest::RegisteredTable& responseTable() {
    static const delaytest::RegisteredTable table(filtertest::noise(64, 3));
    return table;
}

// Settings within one glide step of the 6000 Hz default, so that the
// cut-off is reached in the first block whatever its size.
const std::vector<FilterRow>& filterRows() {
    // Built once and shared by both tests. The lopass row moves 1500 Hz and the hipass row 1000 Hz
    // from the default.
    static const std::vector<FilterRow> rows = {
        {"lopass", factory("lopass", {{4500, 0}})},
        {"hipass", factory("hipass", {{7000, 0}})},
        {"bandpass", factory("bandpass", {{5000, 0}, {800, 1}})},
        {"bandstop", factory("bandstop", {{6500, 0}, {2000, 1}})},
        {"filterQ cascade",
         [] {
             // Constructed with 0, the cascade has no gain estimate, so unlike the factory's
             // filterQ it can be held to block invariance.
             auto q = std::make_unique<filterQ>(0);
             q->kin(2500, 0);
             q->kin(40, 1);
             q->kin(3, 3);
             return std::unique_ptr<Baseclass>(std::move(q));
         }},
        {"filterQ", factory("filterQ", {{2500, 0}, {2, 2}}), false},
        {"biquad", factory("biquad", {{0.2f, 0}, {0.4f, 1}, {0.2f, 2}, {-0.5f, 3}, {0.25f, 4}})},
        {"allpass", factory("allpass", {{0.005f, 0}, {0.7f, 1}})},
        {"allpassrev", factory("allpassrev")},
        {"comb", factory("comb", {{0.002f, 0}, {0.9f, 1}})},
        {"comblpf", factory("comblpf", {{0.004f, 0}, {0.9f, 2}})},
        {"fir", withText("fir", "0.25 0.5, 0.25 -0.125")},
        {"iir", withText("iir", "0.5 -0.6 0.3 0.2 0.1")},
        {"firt", withTable("firt", coefficientTable(), {{7, 1}})},
        {"iirt", withTable("iirt", coefficientTable(), {{7, 1}})},
        {"filt low-pass", factory("filt", {{2500, 0}, {12, 1}})},
        {"filt peaking", factory("filt", {{900, 0}, {6, 2}, {-9, 3}})},
        {"filt low shelf", factory("filt", {{300, 0}, {5, 2}, {6, 3}, {20, 4}})},
        {"firtFast", withTable("firtFast", responseTable())},
        {"compressor",
         [] {
             auto c = fromFactory("compressor", {{0.005f, 6}, {0.01f, 4}, {0.05f, 5}, {65, 2}, {60, 1}});
             return std::unique_ptr<Baseclass>(new SelfKeyed(std::move(c)));
         }},
    };
    return rows;
}

}  // namespace

TEST(FilterProperties, BlocksOf64And512GiveTheSameOutput) {
    // 8192 samples are 128 blocks of 64 or 16 blocks of 512, so no run ends in a partial block.
    const std::vector<float> in = filtertest::noise(4096 * 2);
    for (const FilterRow& row : filterRows()) {
        if (!row.blockInvariant) continue;
        SCOPED_TRACE(row.label);
        auto small = row.make();
        auto large = row.make();
        auto largeInPlace = row.make();
        ASSERT_TRUE(small && large && largeInPlace);
        const std::vector<float> y64 = run(*small, in, 64);
        const std::vector<float> y512 = run(*large, in, 512);
        const std::vector<float> y512p = run(*largeInPlace, in, 512, true);
        for (size_t i = 0; i < in.size(); i++) {
            // The comparison is exact, since the same arithmetic in the same order must give the
            // same bits. A tolerance would hide state that is updated once per block.
            ASSERT_EQ(y64[i], y512[i]) << i;
            ASSERT_EQ(y512p[i], y512[i]) << i;
        }
    }
}

TEST(FilterProperties, NonFiniteInputFollowedByNormalInputRecovers) {
    for (const FilterRow& row : filterRows()) {
        SCOPED_TRACE(row.label);
        for (float bad : {NAN, INFINITY, -INFINITY}) {
            auto f = row.make();
            std::vector<float> in = filtertest::noise(512 * 8);
            // With blocks of 512, sample 100 lies in the first block and sample 700 in the second.
            in[100] = bad;
            in[700] = bad;
            const std::vector<float> y = run(*f, in, 512);
            // Checking starts at 1024, the first block without a bad sample. What comes out during
            // the two bad blocks is left open, but nothing non-finite may survive in the feedback
            // state after them.
            for (size_t i = 1024; i < y.size(); i++) ASSERT_TRUE(std::isfinite(y[i])) << bad << " at " << i;
        }
    }
}
