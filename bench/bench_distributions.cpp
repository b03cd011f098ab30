// Cost of one gamma draw (and of a beta draw, two gamma draws) across shapes, around the switch
// from exponential-envelope rejection (about 1.08 sqrt(shape) attempts) to Marsaglia and Tsang's
// method at shape 1000, with the seeded source.
//
// Read the time per iteration (one draw). Goal: bounded whatever the shape, so that 1e5 draws at
// shape 1e8 or 1e300 take well under a second.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "zdrCorePDF.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

constexpr std::uint64_t kSeed = 2024;

void gammaDraw(benchmark::State& state, double shape) {
    ZelDREAM::SeededUniformSampler source(kSeed);
    ZelDREAM::GammaPDF gamma(0.0, shape, 1.0);
    gamma.overwriteBaseUnifrom(&source);
    for (auto _ : state)
        benchmark::DoNotOptimize(gamma.getSample());
}

void betaDraw(benchmark::State& state, double shape) {
    ZelDREAM::SeededUniformSampler source(kSeed);
    ZelDREAM::BetaPDF beta(0.0, 1.0, shape, shape);
    beta.overwriteBaseUnifrom(&source);
    for (auto _ : state)
        benchmark::DoNotOptimize(beta.getSample());
}

BENCHMARK_CAPTURE(gammaDraw, shape_9, 9.0);
BENCHMARK_CAPTURE(gammaDraw, shape_999, 999.0);
BENCHMARK_CAPTURE(gammaDraw, shape_1000, 1000.0);
BENCHMARK_CAPTURE(gammaDraw, shape_1e8, 1e8);
BENCHMARK_CAPTURE(gammaDraw, shape_1e300, 1e300);
BENCHMARK_CAPTURE(betaDraw, shapes_1e8, 1e8);

} // namespace

BENCHMARK_MAIN();
