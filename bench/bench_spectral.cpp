// Convolution with a table of L points, block 512: firtFast (two FFTs of
// 2L points per L samples) against firt (L multiply-adds per sample), in
// the same run. Figures are samples per CPU-second; the ratio printed at
// the end is firtFast / firt for each L.
//
//   bench_spectral --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FirIir.h"
#include "Tables.h"

namespace {

const unsigned BLOCK = 512;

struct Table {
    std::vector<float> data;
    table_storage record;
    float handle;
    explicit Table(int n) : data((size_t)n) {
        unsigned s = 1;
        for (float& v : data) {
            s = s * 1664525u + 1013904223u;
            v = (float)(s >> 8) * (2.0f / 16777216.0f) - 1.0f;
        }
        record.data = data.data();
        record.size = n;
        handle = Tablemanager.tableAdd(&record);
    }
    ~Table() { Tablemanager.tableRemoveDirectly(&record); }
};

template <class T>
void Convolve(benchmark::State& state) {
    const int L = (int)state.range(0);
    Table table(L);
    T filter;
    filter.setbuffersize(BLOCK);
    filter.kin(table.handle, 0);
    filter.kin((float)L, 1);  // the order; firtFast ignores it
    std::vector<float> in(BLOCK, 0.25f), out(BLOCK);
    const float* i1[1] = {in.data()};
    float* o1[1] = {out.data()};
    for (auto _ : state) {
        filter.aprocess(i1, o1);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["samples_per_s"] =
        benchmark::Counter((double)state.iterations() * BLOCK, benchmark::Counter::kIsRate);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto c = r.counters.find("samples_per_s");
            if (c != r.counters.end() && r.run_type == Run::RT_Iteration) rates[r.run_name.str()] = c->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* L : {"64", "512", "4096"}) {
            auto fast = rates.find(std::string("Convolve<firtFast>/") + L);
            auto direct = rates.find(std::string("Convolve<firt>/") + L);
            if (fast != rates.end() && direct != rates.end())
                printf("L = %s: firtFast / firt = %.2f\n", L, fast->second / direct->second);
        }
    }

private:
    std::map<std::string, double> rates;
};

}  // namespace

BENCHMARK_TEMPLATE(Convolve, firtFast)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_TEMPLATE(Convolve, firt)->Arg(64)->Arg(512)->Arg(4096);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
