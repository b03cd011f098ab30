// Cost of a posterior evaluation per point on the surrogate of the signal-inference problem: a
// sequence grid of 2 inputs and 32 outputs (depth 36, total degree, Leja rule) over
// (0.5, -0.1)-(8.0, 1.7), a scalar Gaussian likelihood and batches of 100 points, as the sampler
// sends them with 100 chains.
//
// Beside it, the floor measured in the same program: the grid's batch evaluation plus the
// likelihood's arithmetic written out directly on the same batch, with every buffer reused. The
// posterior's overhead is the ratio of the two per_point figures (goal: at most 1.5).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"

namespace {

constexpr int numOutputs = 32;
constexpr std::size_t numPoints = 100;
constexpr double noiseVariance = 0.03125;

double observationTime(int j) {
    return j * 0.03125 + 0.015625;
}

struct Scenario {
    ZelGrid::ZelvarionSparseGrid grid;
    std::vector<double> data;
    std::unique_ptr<ZelDREAM::GaussianLikelihood> likelihood;
    std::vector<double> batch;

    Scenario() {
        const double pi = 3.14159265358979323846;
        grid.makeSequenceGrid(2, numOutputs, 36, ZelGrid::depth_total_degree, ZelGrid::rule_leja);
        const double lower[2] = {0.5, -0.1}, upper[2] = {8.0, 1.7};
        grid.setDomainTransform(lower, upper);
        std::vector<double> points, values;
        grid.getNeededPoints(points);
        for (std::size_t p = 0; p < points.size() / 2; ++p)
            for (int j = 0; j < numOutputs; ++j)
                values.push_back(std::sin(observationTime(j) * (pi * points[2 * p]) + points[2 * p + 1]));
        grid.loadNeededPoints(values);

        for (int j = 0; j < numOutputs; ++j)
            data.push_back(std::sin(observationTime(j) * pi + 0.3 * pi));
        likelihood = std::make_unique<ZelDREAM::GaussianLikelihood>(numOutputs, ZelDREAM::covariance_scalar,
                                                                    &noiseVariance, 1, data.data());

        // Points spread over the box by a fixed low-discrepancy rule, so every run sees the same batch.
        for (std::size_t p = 0; p < numPoints; ++p) {
            const double u = std::fmod(0.5 + 0.6180339887498949 * static_cast<double>(p), 1.0);
            const double v = std::fmod(0.5 + 0.7548776662466927 * static_cast<double>(p), 1.0);
            batch.push_back(lower[0] + u * (upper[0] - lower[0]));
            batch.push_back(lower[1] + v * (upper[1] - lower[1]));
        }
    }
};

Scenario& scenario() {
    static Scenario instance;
    return instance;
}

void countPoints(benchmark::State& state) {
    state.counters["per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations() * numPoints),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arg: 0 plain form, 1 log form.
void BM_PosteriorEvaluate(benchmark::State& state) {
    Scenario& s = scenario();
    ZelDREAM::PosteriorFromModel posterior(&s.grid);
    posterior.setLikelihood(s.likelihood.get());
    const bool useLogForm = state.range(0) != 0;
    std::vector<double> y;
    for (auto _ : state) {
        y.clear(); // the sampler hands over an empty vector that keeps its storage
        posterior.evaluate(s.batch, y, useLogForm);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    countPoints(state);
}

void BM_PosteriorFloor(benchmark::State& state) {
    Scenario& s = scenario();
    const bool useLogForm = state.range(0) != 0;
    const double inverseVariance = 1.0 / noiseVariance, quadraticFactor = -inverseVariance;
    std::vector<double> twiceData(numOutputs);
    for (int k = 0; k < numOutputs; ++k)
        twiceData[static_cast<std::size_t>(k)] = 2.0 * s.data[static_cast<std::size_t>(k)];
    std::vector<double> outputs, y(numPoints);
    for (auto _ : state) {
        s.grid.evaluateBatch(s.batch, outputs);
        for (std::size_t i = 0; i < numPoints; ++i) {
            const double* m = outputs.data() + i * numOutputs;
            double linear = 0.0, quadratic = 0.0;
            for (int k = 0; k < numOutputs; ++k) {
                linear += m[k] * twiceData[static_cast<std::size_t>(k)];
                quadratic += m[k] * m[k];
            }
            const double value = inverseVariance * linear + quadraticFactor * quadratic;
            y[i] = useLogForm ? value : std::exp(value);
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    countPoints(state);
}

} // namespace

BENCHMARK(BM_PosteriorEvaluate)->Arg(0)->Arg(1);
BENCHMARK(BM_PosteriorFloor)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
