// 100 biquad low-pass filters in parallel on one noise source, block 512,
// through the engine's audio pass, against a plain loop doing the same
// filtering in the same run. Figures are filter-samples per CPU-second:
// filters x block size per pass.
//
//   bench_filters --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DelayLineFilters.h"
#include "Filters.h"
#include "FirIir.h"
#include "Factory.h"
#include "TopEngine.h"

namespace {

const int FILTERS = 100;
const unsigned BLOCK = 512;
const double BAR = 2.6e8;  // filter-samples per CPU-second

// Butterworth low-pass at 1 kHz, 44100 Hz: b0 b1 b2 a1 a2.
const float COEFFS[5] = {0.00460399848f, 0.00920799695f, 0.00460399848f, -1.79909641f, 0.817512403f};

class WhiteNoise : public Baseclass {
public:
    unsigned seed = 1;
    WhiteNoise() { aouts = 1; }
    bool isA_Osc() override { return true; }
    void aprocess(const float**, float** out) override {
        for (unsigned i = 0; i < buffersize; i++) {
            seed = seed * 1664525u + 1013904223u;
            out[0][i] = (float)(seed >> 8) * (2.0f / 16777216.0f) - 1.0f;
        }
    }
};

// One output fans out to at most five wires, so the noise reaches the
// filters through two levels of relays.
class Relay : public Baseclass {
public:
    Relay() {
        ains = 1;
        aouts = 1;
    }
    void aprocess(const float** in, float** out) override {
        if (in[0] != out[0]) memcpy(out[0], in[0], buffersize * sizeof(float));
    }
};

Baseclass* benchTypes(const char* type) {
    if (strcmp(type, "bench.noise") == 0) return new WhiteNoise();
    if (strcmp(type, "bench.relay") == 0) return new Relay();
    return nullptr;
}

enum { AIN0 = 10, AOUT0 = 30 };

struct Patch {
    TopEngine engine{true, "."};  // embedded: no control thread beside the pass
    Patch() {
        testFactory = benchTypes;
        engine.setbuffersize(BLOCK);
    }
    ~Patch() { testFactory = nullptr; }
    int add(const char* name) {
        std::string n = name;
        return engine.NewObject(&n[0]);
    }
};

void report(benchmark::State& state) {
    state.counters["filter_samples_per_s"] =
        benchmark::Counter((double)state.iterations() * FILTERS * BLOCK, benchmark::Counter::kIsRate);
}

// noise -> 5 relays -> 25 relays -> 4 biquads each
void BiquadsEngine(benchmark::State& state) {
    Patch p;
    int noise = p.add("bench.noise");
    int filters = 0;
    for (int i = 0; i < 5; i++) {
        int r1 = p.add("bench.relay");
        p.engine.NewWire(noise, AOUT0, r1, AIN0);
        for (int j = 0; j < 5; j++) {
            int r2 = p.add("bench.relay");
            p.engine.NewWire(r1, AOUT0, r2, AIN0);
            for (int k = 0; k < 4; k++, filters++) {
                int b = p.add("biquad");
                for (unsigned c = 0; c < 5; c++) p.engine.module(b)->kin(COEFFS[c], c);
                p.engine.NewWire(r2, AOUT0, b, AIN0);
            }
        }
    }
    if (filters != FILTERS) state.SkipWithError("wrong patch");
    p.engine.loopa();  // compiles the schedule
    for (auto _ : state) benchmark::DoNotOptimize(p.engine.loopa());
    report(state);
}

// The same filtering as a plain loop: one noise block, each filter over it
// into its own output. Substituted: the object's own arithmetic, so the
// ratio shows what the engine adds; textbook: y computed first and fed
// back, as the difference equations read.
template <bool SUBSTITUTED>
void BiquadsPlain(benchmark::State& state) {
    struct State {
        float z1 = 0, z2 = 0;
    };
    std::vector<State> states(FILTERS);
    std::vector<float> in(BLOCK), out((size_t)FILTERS * BLOCK);
    WhiteNoise noise;
    noise.setbuffersize(BLOCK);
    const float b0 = COEFFS[0], b1 = COEFFS[1], b2 = COEFFS[2], a1 = COEFFS[3], a2 = COEFFS[4];
    const float k1 = b1 - a1 * b0, k2 = b2 - a2 * b0;
    for (auto _ : state) {
        float* o[1] = {in.data()};
        noise.aprocess(nullptr, o);
        for (int k = 0; k < FILTERS; k++) {
            float z1 = states[k].z1, z2 = states[k].z2;
            float* y = out.data() + (size_t)k * BLOCK;
            for (unsigned n = 0; n < BLOCK; n++) {
                const float x = in[n];
                const float v = b0 * x + z1;
                if (SUBSTITUTED) {
                    const float next1 = (k1 * x + z2) - a1 * z1;
                    z2 = k2 * x - a2 * z1;
                    z1 = next1;
                } else {
                    z1 = b1 * x - a1 * v + z2;
                    z2 = b2 * x - a2 * v;
                }
                y[n] = v;
            }
            states[k].z1 = z1;
            states[k].z2 = z2;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

// FILTERS objects of one kind called directly, each over the same noise
// block into its own output: the second-order section of each filter kind.
template <class Kind>
void SectionsDirect(benchmark::State& state) {
    std::vector<std::unique_ptr<Baseclass>> bank;
    for (int k = 0; k < FILTERS; k++) {
        bank.emplace_back(Kind::make());
        bank.back()->setbuffersize(BLOCK);
    }
    std::vector<float> in(BLOCK), out((size_t)FILTERS * BLOCK);
    WhiteNoise noise;
    noise.setbuffersize(BLOCK);
    for (auto _ : state) {
        float* o[1] = {in.data()};
        noise.aprocess(nullptr, o);
        for (int k = 0; k < FILTERS; k++) {
            const float* i1[1] = {in.data()};
            float* o1[1] = {out.data() + (size_t)k * BLOCK};
            bank[k]->aprocess(i1, o1);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

// The three filter kinds, each a low-pass at 1 kHz.
struct Lopass {
    static Baseclass* make() {
        filter* f = new filter(0);
        f->kin(1000.0f, 0);
        return f;
    }
};
struct Filt {
    static Baseclass* make() {
        filt* f = new filt();
        f->kin(1000.0f, 0);
        return f;
    }
};
struct Biquad {
    static Baseclass* make() {
        biquad* b = new biquad();
        for (unsigned c = 0; c < 5; c++) b->kin(COEFFS[c], c);
        return b;
    }
};

// Prints the engine's figure as ratios to the plain loop and to the bar.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto c = r.counters.find("filter_samples_per_s");
            if (c == r.counters.end()) continue;
            // With repetitions the median stands for the name.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                rates[r.run_name.str()] = c->second.value;
            else if (r.run_type == Run::RT_Iteration && r.repetitions <= 1)
                rates[r.run_name.str()] = c->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto engine = rates.find("BiquadsEngine");
        if (engine == rates.end()) return;
        const double e = engine->second;
        printf("engine: %.3g filter-samples per CPU-second, %.3f x the bar (%.3g)\n", e, e / BAR, BAR);
        for (const char* name : {"BiquadsPlain<true>", "BiquadsPlain<false>"}) {
            auto plain = rates.find(name);
            if (plain != rates.end())
                printf("engine / %s: %.3f (plain %.3g)\n", name, e / plain->second, plain->second);
        }
    }

private:
    std::map<std::string, double> rates;
};

}  // namespace

BENCHMARK(BiquadsEngine);
BENCHMARK_TEMPLATE(BiquadsPlain, true);
BENCHMARK_TEMPLATE(BiquadsPlain, false);
BENCHMARK_TEMPLATE(SectionsDirect, Lopass);
BENCHMARK_TEMPLATE(SectionsDirect, Filt);
BENCHMARK_TEMPLATE(SectionsDirect, Biquad);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
