// Cost of one DREAM transition per chain with the seeded xoshiro256** source in place of rand(),
// sampler and correction drawing from one SeededUniformSampler, for the sizes and target of
// bench_transition.
//
// Beside it, the floor measured in the same program: the same number of draws from the same
// generator (called directly), the same Box-Muller arithmetic for the correction draws and one
// copy of the chain state. The number of draws per transition is counted in a calibration run
// with the same seed. Goal: the transition costs at most 1.3 times its floor.
//
// Then the adaptive move at the same sizes, beside the plain one.
//
// Last, the transition at (50, 1) with the default rand()-based source, for the speed-up of the
// seeded source (goal: at least 5 times faster). A table after the run gives the figures.
//
// Run: bench_transition_seeded --benchmark_repetitions=10 --benchmark_min_time=0.1

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ZelvarionDREAM.hpp"
#include "transition_bench.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using namespace transitionbench;
using ZelDREAM::SeededUniformSampler;

constexpr std::uint64_t seed = 20240611;

void BM_TransitionSeeded(benchmark::State& state) {
    SeededUniformSampler source(seed);
    runTransition(state, &source);
}

// The adaptive move with the same source, after the set-up's burn-in.
void BM_TransitionSeededAdaptive(benchmark::State& state) {
    SeededUniformSampler source(seed);
    ZelDREAM::AdaptiveMove move;
    runTransition(state, &source, &move);
}

void BM_FloorSeeded(benchmark::State& state) {
    const int N = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
    SeededUniformSampler calibrationSource(seed);
    const std::size_t draws = drawsPerTransition(N, d, &calibrationSource);
    SeededUniformSampler generator(seed);
    runFloor(state, N, d, draws, [&generator] { return generator.getSample01(); });
}

void BM_TransitionRand(benchmark::State& state) {
    std::srand(12345);
    ZelDREAM::CppUniformSampler source;
    runTransition(state, &source);
}

BENCHMARK(BM_TransitionSeeded)->Apply(sizes)->ComputeStatistics("min", fastest);
BENCHMARK(BM_TransitionSeededAdaptive)->Apply(sizes)->ComputeStatistics("min", fastest);
BENCHMARK(BM_FloorSeeded)->Apply(sizes)->ComputeStatistics("min", fastest);
BENCHMARK(BM_TransitionRand)->ArgNames({"chains", "dims"})->Args({50, 1})->ComputeStatistics("min", fastest);

} // namespace

int main(int argc, char** argv) {
    return runBenchmarks(argc, argv, [](PerChainReporter& reporter) {
        reporter.printRatioTable(
            "BM_TransitionSeeded", "BM_FloorSeeded",
            "| chains | dims | seeded transition ns/chain | seeded floor ns/chain | ratio |");
        reporter.printRatioTable(
            "BM_TransitionSeededAdaptive", "BM_TransitionSeeded",
            "| chains | dims | seeded adaptive ns/chain | seeded plain ns/chain | ratio |");
        auto& seeded = reporter.perChain["BM_TransitionSeeded"];
        auto& rand = reporter.perChain["BM_TransitionRand"];
        const std::pair<int, int> small(50, 1);
        if (rand.count(small) && seeded.count(small))
            std::printf("\nrand() transition at (50, 1): %.1f ns/chain, %.2f times the seeded one\n",
                        rand[small], rand[small] / seeded[small]);
    });
}
