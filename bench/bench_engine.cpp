// The engine's own cost per object and block: one audio pass over a
// compiled schedule, and compiling that schedule, against a plain loop that
// calls the same objects' aprocess directly.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Factory.h"
#include "core/TopEngine.h"

namespace {

const unsigned kBlock = 64;

class Tone : public Baseclass {
public:
    Tone() { aouts = 1; }
    bool isA_Osc() override { return true; }
    void aprocess(const float**, float** out) override {
        for (unsigned i = 0; i < buffersize; i++) out[0][i] = 0.25f;
    }
};

class Gain : public Baseclass {
public:
    Gain() {
        ains = 1;
        aouts = 1;
    }
    void aprocess(const float** in, float** out) override {
        for (unsigned i = 0; i < buffersize; i++) out[0][i] = in[0][i] * 0.999f;
    }
};

Baseclass* benchTypes(const char* type) {
    if (strcmp(type, "b.tone") == 0) return new Tone;
    if (strcmp(type, "b.gain") == 0) return new Gain;
    return nullptr;
}

int make(TopEngine& e, const char* type) {
    std::string s = type;
    return e.NewObject(s.data());
}

// A tone followed by a chain of n gains; an embedded engine has no other
// threads to pause around the set-up.
struct Chain {
    TopEngine engine{true, "."};
    explicit Chain(int n) {
        testFactory = benchTypes;
        engine.setbuffersize(kBlock);
        int prev = make(engine, "b.tone");
        for (int i = 0; i < n; i++) {
            int g = make(engine, "b.gain");
            engine.NewWire(prev, 30, g, 10);
            prev = g;
        }
        engine.loopa();
    }
    ~Chain() { testFactory = nullptr; }
};

// n tones wired into one input of a gain: the engine sums them (with the
// "+" object, as once audio has started).
struct Fan {
    TopEngine engine{true, "."};
    explicit Fan(int n) {
        testFactory = benchTypes;
        engine.setbuffersize(kBlock);
        engine.startAudio();
        int g = make(engine, "b.gain");
        for (int i = 0; i < n; i++) engine.NewWire(make(engine, "b.tone"), 30, g, 10);
        engine.loopa();
    }
    ~Fan() { testFactory = nullptr; }
};

void BM_SummingPass(benchmark::State& state) {
    Fan fan((int)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(fan.engine.loopa());
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
}

void BM_PlainLoop(benchmark::State& state) {
    int n = (int)state.range(0);
    Tone tone;
    std::vector<Gain> gains(n);
    tone.setbuffersize(kBlock);
    for (Gain& g : gains) g.setbuffersize(kBlock);
    std::vector<float> buffer(kBlock);
    const float* in[9] = {buffer.data()};
    float* out[9] = {buffer.data()};
    std::vector<Baseclass*> objects;
    objects.push_back(&tone);
    for (Gain& g : gains) objects.push_back(&g);
    for (auto _ : state) {
        for (Baseclass* o : objects) o->aprocess(in, out);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * (n + 1));
}

void BM_AudioPass(benchmark::State& state) {
    Chain chain((int)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(chain.engine.loopa());
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
}

void BM_ScheduleCompile(benchmark::State& state) {
    Chain chain((int)state.range(0));
    for (auto _ : state) {
        chain.engine.scheduleValid = false;
        benchmark::DoNotOptimize(chain.engine.loopa());
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
}

// One graph edit in a stand-alone engine, whose control thread runs: a
// gain made, wired to the tone and deleted again (three edits per round).
void BM_GraphEdit(benchmark::State& state) {
    testFactory = benchTypes;
    {
        TopEngine engine(false, ".");
        int tone = make(engine, "b.tone");
        for (auto _ : state) {
            int g = make(engine, "b.gain");
            engine.NewWire(tone, 30, g, 10);
            engine.DelObject(g);
        }
        state.SetItemsProcessed(state.iterations() * 3);
    }
    testFactory = nullptr;
}

}  // namespace

BENCHMARK(BM_GraphEdit)->UseRealTime();
BENCHMARK(BM_PlainLoop)->Arg(16)->Arg(256);
BENCHMARK(BM_AudioPass)->Arg(16)->Arg(256);
BENCHMARK(BM_ScheduleCompile)->Arg(16)->Arg(256);
BENCHMARK(BM_SummingPass)->Arg(16)->Arg(100);

BENCHMARK_MAIN();
