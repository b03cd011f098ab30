// Cost of one DREAM transition per chain with the default rand()-based sources, beside the floor
// that any implementation of the same transition has to pay: the same number of rand() calls
// (each turned into a uniform by the division of the default source), the same Box-Muller
// arithmetic for the Gaussian corrections, and one copy of the chain state.
//
// Run: bench_transition --benchmark_repetitions=10 --benchmark_min_time=0.1
// After the benchmarks a table prints the CPU time per chain-transition and the ratio.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>

#include "ZelvarionDREAM.hpp"
#include "transition_bench.hpp"
#include "zeldreamAdaptiveMove.hpp"

namespace {

using namespace transitionbench;

void BM_Transition(benchmark::State& state) {
    std::srand(7);
    ZelDREAM::CppUniformSampler source;
    runTransition(state, &source);
}

void BM_Floor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
    std::srand(7);
    ZelDREAM::CppUniformSampler source;
    const std::size_t draws = drawsPerTransition(n, d, &source);
    std::srand(7);
    runFloor(state, n, d, draws, [] { return static_cast<double>(std::rand()) / 2147483647.0; });
}

// The adaptive move with the same target, correction and source; its burn-in (in the set-up)
// has adapted the crossover, and the timed transitions are collected ones.
void BM_TransitionAdaptive(benchmark::State& state) {
    std::srand(7);
    ZelDREAM::CppUniformSampler source;
    ZelDREAM::AdaptiveMove move;
    runTransition(state, &source, &move);
}

BENCHMARK(BM_Transition)->Apply(sizes)->ComputeStatistics("min", fastest);
BENCHMARK(BM_TransitionAdaptive)->Apply(sizes)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Floor)->Apply(sizes)->ComputeStatistics("min", fastest);

} // namespace

int main(int argc, char** argv) {
    return runBenchmarks(argc, argv, [](PerChainReporter& reporter) {
        reporter.printRatioTable("BM_Transition", "BM_Floor",
                                 "| chains | dims | transition ns/chain | floor ns/chain | ratio |");
        reporter.printRatioTable("BM_TransitionAdaptive", "BM_Transition",
                                 "| chains | dims | adaptive ns/chain | plain ns/chain | ratio |");
    });
}
