// 100 oscil objects at different frequencies reading one 4096-point sine
// table, summed, through the engine's audio pass, against a plain loop that
// does the same work in the same run. Figures are oscillator-samples per
// CPU second: oscillators x block size per pass.
//
//   bench_oscil --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Factory.h"
#include "Oscillators.h"
#include "SineTable.h"
#include "Tables.h"
#include "TopEngine.h"

namespace {

const int OSCILS = 100;
const unsigned BLOCK = 512;
const float RATE = 44100.0f;
const int TABLE = 4096;
const double BAR = 4.4e8;

float frequencyOf(int k) { return 110.0f + 37.3f * (float)k; }

// Keeps the last sample so the sum is used.
class Sink : public Baseclass {
public:
    float last = 0.0f;
    Sink() { ains = 1; }
    void aprocess(const float** in, float**) override { last = in[0][buffersize - 1]; }
};

Baseclass* benchTypes(const char* type) {
    if (strcmp(type, "bench.sink") == 0) return new Sink();
    return nullptr;
}

enum { AIN0 = 10, AOUT0 = 30 };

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
    void send(int object, const char* word, int times) {
        for (int i = 0; i < times; i++) {
            char text[2048];
            snprintf(text, sizeof text, "%s", word);
            engine.module(object)->conversate(text);
        }
    }
    // A "+" with n (3 to 9) audio inputs: audio, table, mixed, then more.
    int adder(unsigned n) {
        int a = add("+");
        send(a, "_UP", 4 + (int)(n - 3));
        return a;
    }
};

void report(benchmark::State& state) {
    const double samples = (double)state.iterations() * OSCILS * BLOCK;
    state.SetItemsProcessed((int64_t)samples);
    state.counters["oscil_samples_per_cpu_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["bar"] = BAR;
}

// upsamp (frequency) -> oscil, 100 times; the outputs summed by a tree of
// 9-input "+" objects into a sink. An output feeds at most 5 inputs, so
// every oscillator has its own frequency source.
void OscilBankEngine(benchmark::State& state) {
    SineTable table(TABLE);
    Patch p;
    std::vector<int> level;
    for (int k = 0; k < OSCILS; k++) {
        int f = p.add("upsamp");
        p.engine.module(f)->kin(0.0f, 1);  // no slew: the frequency holds at once
        p.engine.module(f)->kin(frequencyOf(k), 0);
        int o = p.add("oscil");
        p.engine.module(o)->kin(table.handle, 0);
        p.engine.NewWire(f, AOUT0, o, AIN0);
        level.push_back(o);
    }
    while (level.size() > 1) {
        std::vector<int> next;
        for (size_t i = 0; i < level.size(); i += 9) {
            size_t n = std::min<size_t>(9, level.size() - i);
            if (n == 1) {
                next.push_back(level[i]);
                continue;
            }
            int a = n == 2 ? p.add("+") : p.adder((unsigned)n);
            if (n == 2) p.send(a, "_UP", 1);
            for (size_t j = 0; j < n; j++) p.engine.NewWire(level[i + j], AOUT0, a, AIN0 + (int)j);
            next.push_back(a);
        }
        level.swap(next);
    }
    p.engine.NewWire(level[0], AOUT0, p.add("bench.sink"), AIN0);
    p.engine.loopa();  // compiles the schedule
    for (auto _ : state) benchmark::DoNotOptimize(p.engine.loopa());
    report(state);
}

// The 100 oscil objects called directly, summed by hand: the objects
// without the engine around them, each with its block of frequencies.
void runBank(benchmark::State& state, const std::vector<std::vector<float>>& freq) {
    SineTable table(TABLE);
    std::vector<oscil> bank(OSCILS);
    for (int k = 0; k < OSCILS; k++) {
        bank[k].setbuffersize(BLOCK);
        bank[k].kin(table.handle, 0);
    }
    std::vector<float> o(BLOCK), sum(BLOCK);
    for (auto _ : state) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int k = 0; k < OSCILS; k++) {
            const float* in[1] = {freq[k].data()};
            float* out[1] = {o.data()};
            bank[k].aprocess(in, out);
            for (unsigned n = 0; n < BLOCK; n++) sum[n] += o[n];
        }
        benchmark::DoNotOptimize(sum.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

void OscilBankDirect(benchmark::State& state) {
    std::vector<std::vector<float>> freq(OSCILS, std::vector<float>(BLOCK));
    for (int k = 0; k < OSCILS; k++) std::fill(freq[k].begin(), freq[k].end(), frequencyOf(k));
    runBank(state, freq);
}

// Frequencies that move within every block: a slow vibrato of 50 Hz
// around each.
void OscilBankMovingDirect(benchmark::State& state) {
    std::vector<std::vector<float>> freq(OSCILS, std::vector<float>(BLOCK));
    for (int k = 0; k < OSCILS; k++)
        for (unsigned n = 0; n < BLOCK; n++) freq[k][n] = frequencyOf(k) + 50.0f * std::sin(0.01f * (float)n);
    runBank(state, freq);
}

// The same bank as a plain loop: frequency block in, phase step, wrap,
// linear read, sum.
void OscilBankPlain(benchmark::State& state) {
    std::vector<float> sine(TABLE);
    for (int i = 0; i < TABLE; i++) sine[i] = (float)std::sin(2.0 * M_PI * i / TABLE);
    std::vector<float> phase(OSCILS, 0.0f);
    std::vector<std::vector<float>> freq(OSCILS, std::vector<float>(BLOCK));
    for (int k = 0; k < OSCILS; k++) std::fill(freq[k].begin(), freq[k].end(), frequencyOf(k));
    std::vector<float> o(BLOCK), sum(BLOCK);
    const float size = (float)TABLE, k = size * (1.0f / RATE);
    for (auto _ : state) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int j = 0; j < OSCILS; j++) {
            const float* f = freq[j].data();
            float p = phase[j];
            for (unsigned n = 0; n < BLOCK; n++) {
                p += k * f[n];
                if (p > size) p -= size;
                int i = (int)p;
                float fr = p - (float)i;
                int i1 = i + 1 >= TABLE ? i + 1 - TABLE : i + 1;
                if (i >= TABLE) i -= TABLE;
                o[n] = (1.0f - fr) * sine[i] + fr * sine[i1];
            }
            phase[j] = p;
            for (unsigned n = 0; n < BLOCK; n++) sum[n] += o[n];
        }
        benchmark::DoNotOptimize(sum.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

}  // namespace

BENCHMARK(OscilBankEngine);
BENCHMARK(OscilBankDirect);
BENCHMARK(OscilBankMovingDirect);
BENCHMARK(OscilBankPlain);
BENCHMARK_MAIN();
