// Cost of the sampler's progress callback: collections of kTransitions transitions without a
// callback, with one called after every transition (the worst case) and with one called every
// 100 transitions (what a progress bar needs), on the shared transition benchmark's target.
//
// Run: bench_progress --benchmark_repetitions=10 --benchmark_min_time=0.1
// After the benchmarks a table prints the CPU time per chain-transition of each and the ratios to
// the run without a callback.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "transition_bench.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using namespace transitionbench;

constexpr int kTransitions = 100;    // per collection, one collection per iteration
constexpr int kSparseInterval = 100; // the progress bar's interval

// One collection of kTransitions per iteration; `every` 0 runs without a callback.
void runCollections(benchmark::State& state, int every) {
    const int N = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
    ZelDREAM::SeededUniformSampler source(7);
    Setup setup(N, d, &source);
    double acceptance = 0.0;
    if (every > 0)
        setup.sampler.setProgressCallback(
            [&](const ZelDREAM::SamplingProgress& p) { acceptance += p.acceptance; }, every);
    std::vector<double> samples;
    for (auto _ : state) {
        setup.sampler.collectSamples(0, kTransitions, samples, true);
        benchmark::DoNotOptimize(samples.data());
    }
    benchmark::DoNotOptimize(acceptance);
    reportPerChain(state, N);
}

void BM_NoCallback(benchmark::State& state) {
    runCollections(state, 0);
}
void BM_CallbackEveryTransition(benchmark::State& state) {
    runCollections(state, 1);
}
void BM_CallbackEvery100(benchmark::State& state) {
    runCollections(state, kSparseInterval);
}

BENCHMARK(BM_NoCallback)->Apply(sizes)->ComputeStatistics("min", fastest);
BENCHMARK(BM_CallbackEveryTransition)->Apply(sizes)->ComputeStatistics("min", fastest);
BENCHMARK(BM_CallbackEvery100)->Apply(sizes)->ComputeStatistics("min", fastest);

} // namespace

int main(int argc, char** argv) {
    return runBenchmarks(argc, argv, [](PerChainReporter& reporter) {
        // The reporter's figures are per chain and collection; a collection holds kTransitions.
        auto& none = reporter.perChain["BM_NoCallback"];
        auto& every = reporter.perChain["BM_CallbackEveryTransition"];
        auto& sparse = reporter.perChain["BM_CallbackEvery100"];
        std::printf("\n| chains | dims | no callback ns/chain | every transition ns/chain | ratio "
                    "| every 100 ns/chain | ratio |\n|---:|---:|---:|---:|---:|---:|---:|\n");
        for (const auto& size : kSizes) {
            const std::pair<int, int> key(size[0], size[1]);
            if (!none.count(key) || !every.count(key) || !sparse.count(key))
                continue;
            const double base = none[key] / kTransitions;
            std::printf("| %d | %d | %.2f | %.2f | %.4f | %.2f | %.4f |\n", size[0], size[1], base,
                        every[key] / kTransitions, every[key] / none[key], sparse[key] / kTransitions,
                        sparse[key] / none[key]);
        }
    });
}
