// Cost per chain-transition of the fitted move in collection beside the adaptive move's, with the
// same target, correction and source: the fitted move proposes from its fit with probability p
// (a draw, two log densities, each a triangular solve) and otherwise as the adaptive move does.
// Both moves' burn-in (in the set-up) has adapted them; the fit is made in it.
//
// Run: bench_fitted_move --benchmark_repetitions=10 --benchmark_min_time=0.1
// After the benchmarks a table prints the CPU time per chain-transition and the ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "ZelvarionDREAM.hpp"
#include "transition_bench.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamFittedMove.hpp"

namespace {

using namespace transitionbench;

void costSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"chains", "dims"});
    b->Args({100, 10});
    b->Args({100, 50});
}

void BM_TransitionAdaptive(benchmark::State& state) {
    std::srand(7);
    ZelDREAM::CppUniformSampler source;
    ZelDREAM::AdaptiveMove move;
    runTransition(state, &source, &move);
}

// p fixed at 0.9, the most the adaptation gives, so that the fit's share of the cost is the
// largest it can be.
void BM_TransitionFitted(benchmark::State& state) {
    std::srand(7);
    ZelDREAM::CppUniformSampler source;
    ZelDREAM::FittedMove move;
    move.setAdaptProbability(0);
    move.setFitProbability(0.9);
    runTransition(state, &source, &move);
    state.counters["p"] = move.getProbability();
}

BENCHMARK(BM_TransitionAdaptive)->Apply(costSizes)->ComputeStatistics("min", fastest);
BENCHMARK(BM_TransitionFitted)->Apply(costSizes)->ComputeStatistics("min", fastest);

} // namespace

int main(int argc, char** argv) {
    return runBenchmarks(argc, argv, [](PerChainReporter& reporter) {
        auto& fitted = reporter.perChain["BM_TransitionFitted"];
        auto& adaptive = reporter.perChain["BM_TransitionAdaptive"];
        std::printf("\n| chains | dims | fitted ns/chain | adaptive ns/chain | ratio "
                    "|\n|---:|---:|---:|---:|---:|\n");
        for (const auto& size : fitted)
            if (adaptive.count(size.first))
                std::printf("| %d | %d | %.1f | %.1f | %.2f |\n", size.first.first, size.first.second,
                            size.second, adaptive[size.first], size.second / adaptive[size.first]);
    });
}
