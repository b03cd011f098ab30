// Cost of one DREAM transition per chain, beside the floor that any implementation of the same
// transition has to pay: the same number of rand() calls (each turned into a uniform by the
// division of the default source), the same Box-Muller arithmetic for the Gaussian corrections,
// and one copy of the chain state.
//
// Run: bench_transition --benchmark_repetitions=10 --benchmark_min_time=0.1
//
// Target: log weight -0.5 * sum x^2 over an unbounded domain, evaluated as one batch.
// Corrections: one zero-mean GaussianPDF (variance 1e-4) on every dimension, in its default mode
// (two uniforms every second draw). Everything draws from the process-wide rand() stream.
//
// The rand() count of the floor is measured first with a counting source on an identical
// sampler, so acceptance draws (made only where the new value is not greater) are matched too.
// After the benchmarks a table prints the CPU time per chain-transition and the ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"

namespace {

const int kSizes[][2] = {{50, 1}, {100, 2}, {100, 10}, {1000, 10}};
const int kBurnIn = 300;

class SumOfSquares : public ZelDREAM::ProbabilityWeightFunction {
public:
    explicit SumOfSquares(int d) : d(d) {}
    int getNumDimensions() const override { return d; }
    using ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        const std::size_t points = x.size() / static_cast<std::size_t>(d);
        y.resize(points);
        const double* p = x.data();
        for (std::size_t i = 0; i < points; ++i) {
            double s = 0.0;
            for (int j = 0; j < d; ++j, ++p)
                s += *p * *p;
            y[i] = useLogForm ? -0.5 * s : std::exp(-0.5 * s);
        }
    }
    using ProbabilityWeightFunction::getDomainBounds;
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
            x[j] = 2.0 * (std::rand() / 2147483647.0) - 1.0;
    }

private:
    int d;
};

//! rand()-based source that counts its draws, for measuring the floor's number of rand() calls.
class CountingRand : public ZelDREAM::BaseUniform {
public:
    double getSample01() const override {
        ++calls;
        return static_cast<double>(std::rand()) / 2147483647.0;
    }
    mutable long long calls = 0;
};

//! Sampler, target and correction for one size, burnt in.
struct Setup {
    Setup(int n, int d, const ZelDREAM::BaseUniform* source) : target(d), correction(0.0, 1e-4) {
        if (source != nullptr) {
            sampler.overwriteBaseUnifrom(source);
            correction.overwriteBaseUnifrom(source);
        }
        sampler.setProbabilityWeightFunction(&target);
        sampler.setNumChains(n);
        sampler.setCorrectionAll(&correction);
        delete[] sampler.collectSamples(kBurnIn, 0, true);
    }
    SumOfSquares target;
    ZelDREAM::GaussianPDF correction;
    ZelDREAM::ZelvarionDREAM sampler;
};

//! Average rand() calls per transition at equilibrium.
long long randCallsPerTransition(int n, int d) {
    static std::map<std::pair<int, int>, long long> cache;
    auto found = cache.find({n, d});
    if (found != cache.end())
        return found->second;
    std::srand(7);
    CountingRand counter;
    Setup setup(n, d, &counter);
    const int transitions = 400;
    counter.calls = 0;
    for (int t = 0; t < transitions; ++t)
        setup.sampler.advanceMCMCDREAM(true);
    const long long calls = (counter.calls + transitions / 2) / transitions;
    cache[{n, d}] = calls;
    return calls;
}

void BM_Transition(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
    std::srand(7);
    Setup setup(n, d, nullptr);
    for (auto _ : state)
        setup.sampler.advanceMCMCDREAM(true);
    state.counters["per_chain"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Floor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
    const std::size_t coordinates = static_cast<std::size_t>(n) * static_cast<std::size_t>(d);
    const long long calls = randCallsPerTransition(n, d);
    const long long pairs = static_cast<long long>(coordinates / 2);
    const long long others = calls - 2 * pairs;
    const double kTwoPi = 6.283185307179586476925286766559;
    const double stdDeviation = std::sqrt(1e-4), mean = 0.0;
    std::vector<double> chainState(coordinates, 0.5), copy(coordinates);
    std::srand(7);
    for (auto _ : state) {
        double sink = 0.0;
        for (long long k = 0; k < pairs; ++k) {
            const double u1 = static_cast<double>(std::rand()) / 2147483647.0;
            const double u2 = static_cast<double>(std::rand()) / 2147483647.0;
            const double r = std::sqrt(-2.0 * std::log(u1)) * stdDeviation;
            const double angle = kTwoPi * u2;
            sink += (mean + r * std::sin(angle)) + (mean + r * std::cos(angle));
        }
        for (long long k = 0; k < others; ++k)
            sink += static_cast<double>(std::rand()) / 2147483647.0;
        std::memcpy(copy.data(), chainState.data(), coordinates * sizeof(double));
        benchmark::DoNotOptimize(sink);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_chain"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["rand_calls"] = static_cast<double>(calls);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const auto& size : kSizes)
        b->Args({size[0], size[1]});
}

// On a shared machine the fastest repetition is the least disturbed one: report the minimum.
double minimum(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_Transition)->Apply(sizes)->ComputeStatistics("min", minimum);
BENCHMARK(BM_Floor)->Apply(sizes)->ComputeStatistics("min", minimum);

//! Console output plus a closing table: CPU ns per chain-transition of both and their ratio
//! (the fastest repetition when repetitions are asked for).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min")
                continue;
            int n = 0, d = 0;
            if (std::sscanf(run.run_name.args.c_str(), "%d/%d", &n, &d) != 2)
                continue;
            const double ns =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9 / n;
            // An aggregate arrives after the single runs and replaces them.
            (run.run_name.function_name == "BM_Floor" ? floor : transition)[{n, d}] = ns;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n| chains | dims | transition ns/chain | floor ns/chain | ratio |\n");
        std::printf("|---:|---:|---:|---:|---:|\n");
        for (const auto& size : kSizes) {
            const std::pair<int, int> key(size[0], size[1]);
            if (!transition.count(key) || !floor.count(key))
                continue;
            std::printf("| %d | %d | %.1f | %.1f | %.2f |\n", size[0], size[1], transition[key], floor[key],
                        transition[key] / floor[key]);
        }
    }

private:
    std::map<std::pair<int, int>, double> transition, floor;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
