// Cost of one DREAM transition per chain with the seeded xoshiro256** source in place of rand(),
// for (chains, dimensions) = (50, 1), (100, 2), (100, 10) and (1000, 10): a cheap batch target
// (log weight -0.5 * sum of squares, unbounded) and one zero-mean GaussianPDF correction on every
// dimension, sampler and correction drawing from one SeededUniformSampler.
//
// Beside it, the floor measured in the same program: the same number of draws from the same
// generator (called directly), the same Box-Muller arithmetic for the correction draws and one
// copy of the chain state. The number of draws per transition is counted in a calibration run
// with the same seed. Goal: the transition costs at most 1.3 times its floor.
//
// Last, the transition at (50, 1) with the default rand()-based sources, for the speed-up of the
// seeded source (goal: at least 5 times faster). Compare the ns_per_chain_transition counters.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using ZelDREAM::BaseUniform;
using ZelDREAM::SeededUniformSampler;

constexpr double correctionVariance = 0.01;
constexpr int burnIn = 200;
constexpr std::uint64_t seed = 20240611;

class SumOfSquares : public ZelDREAM::ProbabilityWeightFunction {
public:
    explicit SumOfSquares(int d) : d(d) {}
    int getNumDimensions() const override { return d; }
    using ZelDREAM::ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        const std::size_t dims = static_cast<std::size_t>(d), numPoints = x.size() / dims;
        y.resize(numPoints);
        for (std::size_t p = 0; p < numPoints; ++p) {
            double sum = 0.0;
            for (std::size_t j = 0; j < dims; ++j)
                sum += x[p * dims + j] * x[p * dims + j];
            y[p] = useLogForm ? -0.5 * sum : std::exp(-0.5 * sum);
        }
    }
    using ZelDREAM::ProbabilityWeightFunction::getDomainBounds;
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override {
        lower.assign(static_cast<std::size_t>(d), false);
        upper.assign(static_cast<std::size_t>(d), false);
    }
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override {
        lower.assign(static_cast<std::size_t>(d), 0.0);
        upper.assign(static_cast<std::size_t>(d), 0.0);
    }
    void getInitialSample(double* x) override {
        for (int j = 0; j < d; ++j)
            x[j] = 0.1 * static_cast<double>(next++ % 21) - 1.0;
    }

private:
    int d;
    int next = 0;
};

// Forwards to another source and counts the draws (calibration only).
class CountingUniform : public BaseUniform {
public:
    explicit CountingUniform(const BaseUniform* inner) : inner(inner) {}
    double getSample01() const override {
        ++count;
        return inner->getSample01();
    }
    mutable std::size_t count = 0;

private:
    const BaseUniform* inner;
};

// A sampler at (N, d) after burn-in; `source` null keeps the default rand()-based sources.
struct Setup {
    Setup(int N, int d, const BaseUniform* source) : target(d), correction(0.0, correctionVariance) {
        if (source != nullptr) {
            sampler.overwriteBaseUnifrom(source);
            correction.overwriteBaseUnifrom(source);
        }
        sampler.setProbabilityWeightFunction(&target);
        sampler.setNumChains(N);
        sampler.setCorrectionAll(&correction);
        std::vector<double> unused;
        sampler.collectSamples(burnIn, 0, unused, true);
    }
    SumOfSquares target;
    ZelDREAM::GaussianPDF correction;
    ZelDREAM::ZelvarionDREAM sampler;
};

void reportPerChain(benchmark::State& state, int N) {
    state.counters["ns_per_chain_transition"] = benchmark::Counter(
        static_cast<double>(N) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TransitionSeeded(benchmark::State& state) {
    const int N = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
    SeededUniformSampler source(seed);
    Setup setup(N, d, &source);
    for (auto _ : state)
        setup.sampler.advanceMCMCDREAM(true);
    reportPerChain(state, N);
}

void BM_FloorSeeded(benchmark::State& state) {
    const int N = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
    const std::size_t n = static_cast<std::size_t>(N), dims = static_cast<std::size_t>(d);

    // Draws per transition of the same run, counted over a stretch after the same burn-in.
    SeededUniformSampler calibrationSource(seed);
    CountingUniform counter(&calibrationSource);
    Setup calibration(N, d, &counter);
    const int calibrationTransitions = 500;
    counter.count = 0;
    for (int t = 0; t < calibrationTransitions; ++t)
        calibration.sampler.advanceMCMCDREAM(true);
    const std::size_t draws = (counter.count + calibrationTransitions / 2) / calibrationTransitions;
    const std::size_t gaussianPairs = n * dims / 2; // the correction draws one pair per two calls
    const std::size_t otherDraws = draws - 2 * gaussianPairs;
    state.counters["draws_per_transition"] = static_cast<double>(draws);

    std::vector<double> chains;
    calibration.sampler.getChainState(chains);
    std::vector<double> snapshot(chains.size());
    SeededUniformSampler generator(seed);
    const double twoPi = 6.283185307179586, sd = std::sqrt(correctionVariance);
    for (auto _ : state) {
        snapshot.assign(chains.begin(), chains.end());
        double sum = 0.0;
        for (std::size_t p = 0; p < gaussianPairs; ++p) {
            const double u1 = generator.getSample01();
            const double u2 = generator.getSample01();
            const double r = std::sqrt(-2.0 * std::log(u1)) * sd;
            const double angle = twoPi * u2;
            sum += r * std::sin(angle) + r * std::cos(angle);
        }
        for (std::size_t k = 0; k < otherDraws; ++k)
            sum += generator.getSample01();
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(snapshot.data());
        benchmark::ClobberMemory();
    }
    reportPerChain(state, N);
}

void BM_TransitionRand(benchmark::State& state) {
    const int N = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
    std::srand(12345);
    Setup setup(N, d, nullptr);
    for (auto _ : state)
        setup.sampler.advanceMCMCDREAM(true);
    reportPerChain(state, N);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"chains", "dims"});
    b->Args({50, 1})->Args({100, 2})->Args({100, 10})->Args({1000, 10});
}

} // namespace

BENCHMARK(BM_TransitionSeeded)->Apply(sizes);
BENCHMARK(BM_FloorSeeded)->Apply(sizes);
BENCHMARK(BM_TransitionRand)->ArgNames({"chains", "dims"})->Args({50, 1});

BENCHMARK_MAIN();
