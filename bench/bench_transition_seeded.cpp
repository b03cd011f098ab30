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
// seeded source (goal: at least 5 times faster). A table after the run gives the figures.
//
// Run: bench_transition_seeded --benchmark_repetitions=10 --benchmark_min_time=0.1

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using ZelDREAM::BaseUniform;
using ZelDREAM::SeededUniformSampler;

constexpr double correctionVariance = 1e-4;
constexpr int burnIn = 300;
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
    // Inverted rate: seconds per chain-transition, printed with an SI prefix (e.g. "25.1ns").
    state.counters["per_chain_transition"] = benchmark::Counter(
        static_cast<double>(N), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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

const int sizeTable[][2] = {{50, 1}, {100, 2}, {100, 10}, {1000, 10}};

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"chains", "dims"});
    for (const auto& size : sizeTable)
        b->Args({size[0], size[1]});
}

// On a shared machine the fastest repetition is the least disturbed one.
double minimum(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Console output, then a table of CPU ns per chain-transition, the ratio to the floor and the
// speed-up over the rand()-based transition (the fastest repetition when there are several).
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min")
                continue;
            int n = 0, d = 0;
            if (std::sscanf(run.run_name.args.c_str(), "chains:%d/dims:%d", &n, &d) != 2)
                continue;
            const double ns =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9 / n;
            // An aggregate arrives after the single runs and replaces them.
            perChain[run.run_name.function_name][{n, d}] = ns;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto& seeded = perChain["BM_TransitionSeeded"];
        auto& floor = perChain["BM_FloorSeeded"];
        auto& rand = perChain["BM_TransitionRand"];
        std::printf("\n| chains | dims | seeded transition ns/chain | seeded floor ns/chain | ratio |\n");
        std::printf("|---:|---:|---:|---:|---:|\n");
        for (const auto& size : sizeTable) {
            const std::pair<int, int> key(size[0], size[1]);
            if (seeded.count(key) && floor.count(key))
                std::printf("| %d | %d | %.1f | %.1f | %.2f |\n", size[0], size[1], seeded[key], floor[key],
                            seeded[key] / floor[key]);
        }
        const std::pair<int, int> small(50, 1);
        if (rand.count(small) && seeded.count(small))
            std::printf("\nrand() transition at (50, 1): %.1f ns/chain, %.2f times the seeded one\n",
                        rand[small], rand[small] / seeded[small]);
    }

private:
    std::map<std::string, std::map<std::pair<int, int>, double>> perChain;
};

} // namespace

BENCHMARK(BM_TransitionSeeded)->Apply(sizes)->ComputeStatistics("min", minimum);
BENCHMARK(BM_FloorSeeded)->Apply(sizes)->ComputeStatistics("min", minimum);
BENCHMARK(BM_TransitionRand)->ArgNames({"chains", "dims"})->Args({50, 1})->ComputeStatistics("min", minimum);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
