#ifndef ZELDREAM_BENCH_TRANSITION_BENCH_HPP
#define ZELDREAM_BENCH_TRANSITION_BENCH_HPP

// What the transition benchmarks share: the sizes, the target, the sampler set-up, the floor
// loop, the reporter that prints CPU ns per chain-transition beside its floor and the main().
//
// Target: log weight -0.5 * sum x^2 over an unbounded domain, evaluated as one batch.
// Corrections: one zero-mean GaussianPDF (variance 1e-4) on every dimension, in its default mode
// (two uniforms every second draw).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"

namespace transitionbench {

const int kSizes[][2] = {{50, 1}, {100, 2}, {100, 10}, {1000, 10}};
// The moves' benchmark adds many dimensions with few chains and many with many.
const int kMoveSizes[][2] = {{50, 1}, {100, 2}, {100, 10}, {1000, 10}, {100, 50}, {10, 100}};
constexpr double kCorrectionVariance = 1e-4;
constexpr int kBurnIn = 300;

inline void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"chains", "dims"});
    for (const auto& size : kSizes)
        b->Args({size[0], size[1]});
}

// On a shared machine the fastest repetition is the least disturbed one.
inline double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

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
    // Deterministic starting points, so every benchmark starts from the same population.
    void getInitialSample(double* x) override {
        for (int j = 0; j < d; ++j)
            x[j] = 0.1 * static_cast<double>(next++ % 21) - 1.0;
    }

private:
    int d;
    int next = 0;
};

// Forwards to another source and counts the draws (calibration of the floors only).
class CountingUniform : public ZelDREAM::BaseUniform {
public:
    explicit CountingUniform(const ZelDREAM::BaseUniform* inner) : inner(inner) {}
    double getSample01() const override {
        ++count;
        return inner->getSample01();
    }
    mutable std::size_t count = 0;

private:
    const ZelDREAM::BaseUniform* inner;
};

// A sampler at (N, d) after burn-in, drawing from `source` (sampler and correction), with `move`
// as its proposal step (null: the built-in plain move); without the correction on request (the
// tuned moves' own noise then applies).
struct Setup {
    Setup(int N, int d, const ZelDREAM::BaseUniform* source, ZelDREAM::DREAMMove* move = nullptr,
          bool withCorrection = true)
        : target(d), correction(0.0, kCorrectionVariance) {
        sampler.setMove(move);
        sampler.overwriteBaseUnifrom(source);
        correction.overwriteBaseUnifrom(source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setNumChains(N);
        if (withCorrection)
            sampler.setCorrectionAll(&correction);
        std::vector<double> unused;
        sampler.collectSamples(kBurnIn, 0, unused, true);
    }
    SumOfSquares target;
    ZelDREAM::GaussianPDF correction;
    ZelDREAM::ZelvarionDREAM sampler;
};

// Uniform draws per transition at (N, d) with `source`, counted over a stretch after burn-in,
// so acceptance draws (made only where the new value is not greater) are matched too.
inline std::size_t drawsPerTransition(int N, int d, const ZelDREAM::BaseUniform* source) {
    CountingUniform counter(source);
    Setup setup(N, d, &counter);
    const std::size_t transitions = 500;
    counter.count = 0;
    for (std::size_t t = 0; t < transitions; ++t)
        setup.sampler.advanceMCMCDREAM(true);
    return (counter.count + transitions / 2) / transitions;
}

inline void reportPerChain(benchmark::State& state, int N) {
    // Inverted rate: seconds per chain-transition, printed with an SI prefix (e.g. "25.1ns").
    state.counters["per_chain_transition"] = benchmark::Counter(
        static_cast<double>(N), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The transition itself at the benchmark's (N, d), sampler and correction drawing from `source`.
inline void runTransition(benchmark::State& state, const ZelDREAM::BaseUniform* source,
                          ZelDREAM::DREAMMove* move = nullptr) {
    const int N = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
    Setup setup(N, d, source, move);
    for (auto _ : state)
        setup.sampler.advanceMCMCDREAM(true);
    reportPerChain(state, N);
}

// The work any implementation of the transition pays: `draws` uniforms from `draw`, Box-Muller
// for the N*d correction draws (one pair per two draws) and one copy of the chain state.
template <class Draw> void runFloor(benchmark::State& state, int N, int d, std::size_t draws, Draw draw) {
    const std::size_t coordinates = static_cast<std::size_t>(N) * static_cast<std::size_t>(d);
    const std::size_t pairs = coordinates / 2;
    const std::size_t others = draws - 2 * pairs;
    const double twoPi = 6.283185307179586, sd = std::sqrt(kCorrectionVariance);
    std::vector<double> chainState(coordinates, 0.5), copy(coordinates);
    for (auto _ : state) {
        copy.assign(chainState.begin(), chainState.end());
        double sum = 0.0;
        for (std::size_t p = 0; p < pairs; ++p) {
            const double u1 = draw();
            const double u2 = draw();
            const double r = std::sqrt(-2.0 * std::log(u1)) * sd;
            const double angle = twoPi * u2;
            sum += r * std::sin(angle) + r * std::cos(angle);
        }
        for (std::size_t k = 0; k < others; ++k)
            sum += draw();
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.counters["draws_per_transition"] = static_cast<double>(draws);
    reportPerChain(state, N);
}

// Console output, and CPU ns per chain-transition of every run keyed by benchmark and size (the
// fastest repetition when repetitions are asked for).
class PerChainReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != aggregate)
                continue;
            int n = 0, d = 0;
            if (std::sscanf(run.run_name.args.c_str(), "chains:%d/dims:%d", &n, &d) != 2)
                continue;
            // An aggregate arrives after the single runs and replaces them.
            perChain[run.run_name.function_name][{n, d}] =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9 / n;
        }
    }

    // A markdown table of `transition` beside `floor` for every size measured for both.
    template <std::size_t Count = 4>
    void printRatioTable(const std::string& transition, const std::string& floor, const char* heading,
                         const int (&sizeList)[Count][2] = kSizes) {
        auto& numerator = perChain[transition];
        auto& denominator = perChain[floor];
        std::printf("\n%s\n|---:|---:|---:|---:|---:|\n", heading);
        for (const auto& size : sizeList) {
            const std::pair<int, int> key(size[0], size[1]);
            if (numerator.count(key) && denominator.count(key))
                std::printf("| %d | %d | %.1f | %.1f | %.2f |\n", size[0], size[1], numerator[key],
                            denominator[key], numerator[key] / denominator[key]);
        }
    }

    std::map<std::string, std::map<std::pair<int, int>, double>> perChain;
    //! The aggregate of repetitions the tables use ("min", or "median" where repetitions
    //! alternate between the benchmarks).
    std::string aggregate = "min";
};

// The main() of a benchmark program on these sizes: runs the benchmarks the command line asks for
// through a PerChainReporter, then printTables(reporter) for the figures after the run.
template <class PrintTables>
int runBenchmarks(int argc, char** argv, PrintTables printTables, const char* aggregate = "min") {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    PerChainReporter reporter;
    reporter.aggregate = aggregate;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTables(reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace transitionbench

#endif
