// Every table reader and fractional delay line called directly, block by block,
// at interpolation quality 0 (linear) and above (windowed sinc). Figures are
// output samples per second; the argument is the quality.
//
//   bench_tablereaders --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Delays.h"
#include "Oscillators.h"
#include "PluckBuzz.h"
#include "SineTable.h"
#include "TableReaders.h"
#include "Tables.h"
#include "Tline.h"

namespace {

const unsigned BLOCK = 512;
const int TABLE = 4096;

// A sine table recorded at 44100 Hz with loop points.
struct Recording : SineTable {
    Recording() : SineTable(TABLE) {
        t.samplerate = 44100;
        t.loopStart = 100;
        t.loopEnd = 4000;
    }
};

void report(benchmark::State& state) {
    state.counters["samples_per_s"] =
        benchmark::Counter((double)state.iterations() * BLOCK, benchmark::Counter::kIsRate);
}

// Runs `b` block by block with the given audio inputs and one output;
// `before` comes before every block.
void blocks(benchmark::State& state, Baseclass& b, std::vector<std::vector<float>> inputs,
            const std::function<void(std::vector<std::vector<float>>&)>& before = nullptr) {
    b.setbuffersize(BLOCK);
    std::vector<const float*> in;
    for (auto& v : inputs) in.push_back(v.data());
    std::vector<float> out(BLOCK);
    float* o[1] = {out.data()};
    for (auto _ : state) {
        if (before) before(inputs);
        b.aprocess(in.data(), o);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

std::vector<float> constant(float v) { return std::vector<float>(BLOCK, v); }

void Oscil(benchmark::State& state) {
    Recording table;
    oscil o;
    o.setinterqual((unsigned)state.range(0));
    o.kin(table.handle, 0);
    blocks(state, o, {constant(441.3f)});
}

void Loscil(benchmark::State& state) {
    Recording table;
    loscil o;
    o.setinterqual((unsigned)state.range(0));
    o.kin(441.0f, 1);  // base frequency: 441 Hz plays the table at its own rate
    o.kin(table.handle, 0);
    blocks(state, o, {constant(523.1f)});
}

// doscil plays its table once: it is started again before every block.
void Doscil(benchmark::State& state) {
    Recording table;
    doscil o;
    o.setinterqual((unsigned)state.range(0));
    o.setsamplerate(48000);
    o.kin(table.handle, 0);
    blocks(state, o, {}, [&](std::vector<std::vector<float>>&) { o.kin(1.0f, 1); });
}

void Tableread(benchmark::State& state) {
    Recording table;
    tableread r;
    r.setinterqual((unsigned)state.range(0));
    r.kin(table.handle, 0);
    char up[] = "_UP";
    r.conversate(up);
    std::vector<float> positions(BLOCK);
    for (unsigned i = 0; i < BLOCK; i++) positions[i] = 17.0f + 7.37f * (float)i;
    blocks(state, r, {positions});
}

// A tline held in its sustain loop.
void Tline(benchmark::State& state) {
    Recording table;
    tline t;
    t.setinterqual((unsigned)state.range(0));
    t.kin(table.handle, 0);
    t.kin(2.3f, 4);
    t.kin(1.0f, 1);
    blocks(state, t, {});
}

void Pluck(benchmark::State& state) {
    Recording table;
    pluck p;
    p.setinterqual((unsigned)state.range(0));
    p.kin(table.handle, 1);
    p.kin(173.0f, 0);
    blocks(state, p, {constant(261.7f)});
}

void DelayOK(benchmark::State& state) {
    delayOK d;
    d.setinterqual((unsigned)state.range(0));
    std::vector<float> x(BLOCK);
    for (unsigned i = 0; i < BLOCK; i++) x[i] = std::sin(0.01f * (float)i);
    blocks(state, d, {x, constant(300.37f / 44100)});
}

// sblockOut reading a table 100.5 samples behind a moving position.
void SblockOut(benchmark::State& state) {
    Recording table;
    sblockOut s;
    s.setinterqual((unsigned)state.range(0));
    s.kin(table.handle, 0);
    blocks(state, s, {constant(0.0f), constant(100.5f)}, [](std::vector<std::vector<float>>& in) {
        float& at = in[0][0];
        at = at + (float)BLOCK >= (float)TABLE ? 0.0f : at + (float)BLOCK;
    });
}

}  // namespace

#define QUALITIES ->Arg(0)->Arg(1)->Arg(4)->Arg(16)
BENCHMARK(Oscil) QUALITIES;
BENCHMARK(Loscil) QUALITIES;
BENCHMARK(Doscil) QUALITIES;
BENCHMARK(Tableread) QUALITIES;
BENCHMARK(Tline) QUALITIES;
BENCHMARK(Pluck) QUALITIES;
BENCHMARK(DelayOK) QUALITIES;
BENCHMARK(SblockOut) QUALITIES;
BENCHMARK_MAIN();
