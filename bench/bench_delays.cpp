// Delay chains through the engine's audio pass, against plain loops that do
// the same work in the same run. Figures are delay-samples per second:
// chain length x block size per pass.
//
//   bench_delays --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Delays.h"
#include "Factory.h"
#include "RateConversion.h"
#include "TopEngine.h"

namespace {

const int CHAIN = 50;
const unsigned BLOCK = 512;
const float RATE = 44100.0f;
const int WHOLE = 44;             // samples of each delay
const float FRACTION = 60.417f;   // samples of each fractional delay

// White noise from a linear congruential generator.
class Noise : public Baseclass {
public:
    unsigned state = 1;
    Noise() { aouts = 1; }
    bool isA_Osc() override { return true; }
    void aprocess(const float**, float** out) override {
        for (unsigned i = 0; i < buffersize; i++) {
            state = state * 1664525u + 1013904223u;
            out[0][i] = (float)(state >> 8) * (2.0f / 16777216.0f) - 1.0f;
        }
    }
};

// Keeps the last sample so the chain's output is used.
class Sink : public Baseclass {
public:
    float last = 0.0f;
    Sink() { ains = 1; }
    void aprocess(const float** in, float**) override { last = in[0][buffersize - 1]; }
};

Baseclass* benchTypes(const char* type) {
    if (strcmp(type, "bench.noise") == 0) return new Noise();
    if (strcmp(type, "bench.sink") == 0) return new Sink();
    return nullptr;
}

enum { AIN0 = 10, AIN1 = 11, KIN0 = 20, AOUT0 = 30 };

struct Patch {
    TopEngine engine{true, "."};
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

void report(benchmark::State& state, double bar) {
    state.SetItemsProcessed((int64_t)state.iterations() * CHAIN * BLOCK);
    state.counters["delay_samples_per_s"] =
        benchmark::Counter((double)state.iterations() * CHAIN * BLOCK, benchmark::Counter::kIsRate);
    state.counters["bar"] = bar;
}

// noise -> 50 x delay (44 samples) -> sink
void DelayChainEngine(benchmark::State& state) {
    Patch p;
    int from = p.add("bench.noise");
    for (int i = 0; i < CHAIN; i++) {
        int d = p.add("delay");
        p.engine.module(d)->kin((WHOLE + 0.5f) / RATE, 0);
        p.engine.NewWire(from, AOUT0, d, AIN0);
        from = d;
    }
    p.engine.NewWire(from, AOUT0, p.add("bench.sink"), AIN0);
    p.engine.loopa();  // compiles the schedule
    for (auto _ : state) benchmark::DoNotOptimize(p.engine.loopa());
    report(state, 8.8e8);
}

// Noise through CHAIN plain lines, one pass over the block per line:
// `stage(line, index, in, out)` runs one line over the block.
template <class Stage>
void plainChain(benchmark::State& state, int length, Stage stage) {
    std::vector<std::vector<float>> lines(CHAIN, std::vector<float>(length, 0.0f));
    std::vector<int> index(CHAIN, 0);
    std::vector<float> a(BLOCK), b(BLOCK);
    Noise noise;
    noise.setbuffersize(BLOCK);
    for (auto _ : state) {
        float* out[1] = {a.data()};
        noise.aprocess(nullptr, out);
        for (int k = 0; k < CHAIN; k++) {
            stage(lines[k].data(), index[k], a.data(), b.data());
            a.swap(b);
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
}

// The same chain as plain ring buffers.
void DelayChainPlain(benchmark::State& state) {
    plainChain(state, WHOLE, [](float* line, int& i, const float* x, float* y) {
        for (unsigned n = 0; n < BLOCK; n++) {
            float v = x[n];
            y[n] = line[i];
            line[i] = v;
            if (++i == WHOLE) i = 0;
        }
    });
    report(state, 8.8e8);
}

// noise -> 50 x delayOK (one tap, 60.417 samples, linear) -> sink; each
// delay time comes from an upsamp holding it (an output feeds at most 5
// inputs).
void FractionalChainEngine(benchmark::State& state) {
    Patch p;
    int from = p.add("bench.noise");
    for (int i = 0; i < CHAIN; i++) {
        int time = p.add("upsamp");
        p.engine.module(time)->kin(0.0f, 1);  // no slew: the time holds at once
        p.engine.module(time)->kin(FRACTION / RATE, 0);
        int d = p.add("delayOK");
        p.engine.NewWire(from, AOUT0, d, AIN0);
        p.engine.NewWire(time, AOUT0, d, AIN1);
        from = d;
    }
    p.engine.NewWire(from, AOUT0, p.add("bench.sink"), AIN0);
    p.engine.loopa();
    for (auto _ : state) benchmark::DoNotOptimize(p.engine.loopa());
    report(state, 4.3e8);
}

// The same fractional chain as plain loops: write, then read 60.417 behind
// with linear interpolation.
void FractionalChainPlain(benchmark::State& state) {
    const int L = 1024;
    plainChain(state, L, [](float* line, int& w, const float* x, float* y) {
        for (unsigned n = 0; n < BLOCK; n++) {
            line[w] = x[n];
            float p = (float)w - FRACTION;
            if (p < 0.0f) p += (float)L;
            int i = (int)p;
            float f = p - (float)i;
            int j = i + 1 == L ? 0 : i + 1;
            y[n] = (1.0f - f) * line[i] + f * line[j];
            if (++w == L) w = 0;
        }
    });
    report(state, 4.3e8);
}

// fracdelay has no audio ports: it is driven per sample through its control
// inputs (insert, tap, shift), here by direct calls, as a patch at sample
// precision would through audioControl.
void FracdelayChainDirect(benchmark::State& state) {
    std::vector<fracdelay> chain(CHAIN);
    for (auto& f : chain) {
        f.kin(1024.0f / RATE, 0);
        f.kin(0.0f, 2);
    }
    const float tap = FRACTION / RATE;
    std::vector<float> a(BLOCK);
    Noise noise;
    noise.setbuffersize(BLOCK);
    float sum = 0.0f;
    for (auto _ : state) {
        float* out[1] = {a.data()};
        noise.aprocess(nullptr, out);
        for (unsigned n = 0; n < BLOCK; n++) {
            float x = a[n];
            for (auto& f : chain) {
                f.kin(x, 3);
                f.kin(tap, 1);
                f.kout(x, 0);
                f.kin(1.0f, 6);
                float dropped;
                f.kout(dropped, 1);
            }
            sum += x;
        }
        benchmark::DoNotOptimize(sum);
    }
    report(state, 4.3e8);
}

}  // namespace

BENCHMARK(DelayChainEngine);
BENCHMARK(DelayChainPlain);
BENCHMARK(FractionalChainEngine);
BENCHMARK(FractionalChainPlain);
BENCHMARK(FracdelayChainDirect);
BENCHMARK_MAIN();
