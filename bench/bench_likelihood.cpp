// GaussianLikelihood::getLikelihood per model evaluation, n = 32 outputs, batches of 100
// evaluations, log form, for the three covariance forms; each beside a floor: the bare
// arithmetic its formula needs (two O(n) sums for scalar and diagonal, two triangular solves and
// two O(n) sums for full) written as plain loops over preallocated arrays.
//
// Read the "per_eval" counter (seconds per model evaluation). Goal: getLikelihood at most 1.5
// times its floor.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "zdrCorePDF.hpp"

namespace {

// Times log-likelihood evaluation on one fixed synthetic problem and, next to it, hand-written
// loops for the same three covariance forms. The first call to problem() builds the inputs, and
// every benchmark then reads that same constant object, so library and floor see identical model
// outputs. Factorisation and reciprocals are prepared before the timed loops, leaving only
// per-evaluation work inside. Each benchmark ends by converting its batch time into time per
// evaluation, which makes the figures directly comparable.
constexpr int kOutputs = 32;
constexpr int kBatch = 100;
constexpr int kData = 8;
constexpr std::size_t kN = kOutputs;

struct Problem {
    // Matrices are flat and row-major: data is kData x kN, model is kBatch x kN. total holds twice
    // the data summed over samples, per output.
    std::vector<double> variances, covariance, data, model, total;
};

//! Exponentially correlated covariance with varying variances: positive definite, well posed.
const Problem& problem() {
    // Built on first use and then shared. The fixed engine seed and the order of the draws
    // (variances, data, model) determine the values, so reordering these steps changes the
    // problem.
    static const Problem p = [] {
        Problem q;
        std::mt19937 engine(17);
        std::uniform_real_distribution<double> uniform(0.5, 2.0);
        q.variances.resize(kN);
        for (double& v : q.variances)
            v = uniform(engine);
        q.covariance.resize(kN * kN);
        // The indices are converted to double before subtracting because i - k would wrap around
        // as unsigned when k > i. On the diagonal the power is 1, so the entry reduces to the
        // variance itself, which keeps the diagonal and full forms consistent.
        for (std::size_t i = 0; i < kN; ++i)
            for (std::size_t k = 0; k < kN; ++k)
                q.covariance[i * kN + k] = std::sqrt(q.variances[i] * q.variances[k]) *
                                           std::pow(0.6, std::fabs(double(i) - double(k)));
        q.data.resize(kN * kData);
        for (double& v : q.data)
            v = uniform(engine);
        q.model.resize(kN * kBatch);
        for (double& v : q.model)
            v = uniform(engine);
        q.total.assign(kN, 0.0);
        // Expanding the sum over samples of (y - m)^2 gives sum y^2 - m * total + kData * m^2. The
        // first term does not depend on the model, so the floors drop it and need only total, not
        // the individual samples.
        for (std::size_t d = 0; d < kData; ++d)
            for (std::size_t k = 0; k < kN; ++k)
                q.total[k] += 2.0 * q.data[d * kN + k];
        return q;
    }();
    return p;
}

void perEvaluation(benchmark::State& state) {
    // The rate is kBatch times iterations over elapsed time, and kInvert turns it into seconds per
    // evaluation: an iteration of 50 us reports 0.5 us.
    state.counters["per_eval"] = benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}

void BM_GetLikelihood(benchmark::State& state) {
    const Problem& p = problem();
    const auto type = static_cast<ZelDREAM::TypeLikelihood>(state.range(0));
    const double c = 1.3;
    // The pointer refers to 1, kN or kN * kN doubles depending on the form, and any type other
    // than scalar or diagonal gets the full matrix. Both c and the shared problem outlive the
    // likelihood object.
    const double* covariance = type == ZelDREAM::covariance_scalar     ? &c
                               : type == ZelDREAM::covariance_diagonal ? p.variances.data()
                                                                       : p.covariance.data();
    ZelDREAM::GaussianLikelihood likelihood(kOutputs, type, covariance, kData, p.data.data());
    std::vector<double> result;
    for (auto _ : state) {
        likelihood.getLikelihood(kBatch, p.model.data(), result, 0, nullptr, true);
        // Together these two calls make the results count as observed, so the compiler cannot
        // discard the computation or its stores.
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    perEvaluation(state);
}
BENCHMARK(BM_GetLikelihood)->ArgName("form")->Arg(0)->Arg(1)->Arg(2);

void BM_FloorScalar(benchmark::State& state) {
    const Problem& p = problem();
    // With 8 samples and variance 1.3, quadratic is -8 / 1.3, about -6.15. Folding the sample
    // count in here leaves one multiplication per sum.
    const double inverse = 1.0 / 1.3, quadratic = -kData * inverse;
    std::vector<double> result(kBatch);
    for (auto _ : state) {
        for (std::size_t j = 0; j < kBatch; ++j) {
            const double* m = p.model.data() + j * kN;
            double linear = 0.0, square = 0.0;
            for (std::size_t k = 0; k < kN; ++k) {
                linear += m[k] * p.total[k];
                square += m[k] * m[k];
            }
            result[j] = inverse * linear + quadratic * square;
        }
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    perEvaluation(state);
}
BENCHMARK(BM_FloorScalar);

void BM_FloorDiagonal(benchmark::State& state) {
    const Problem& p = problem();
    std::vector<double> inverse(kN), result(kBatch);
    for (std::size_t k = 0; k < kN; ++k)
        inverse[k] = 1.0 / p.variances[k];
    for (auto _ : state) {
        for (std::size_t j = 0; j < kBatch; ++j) {
            const double* m = p.model.data() + j * kN;
            double square = 0.0, linear = 0.0;
            for (std::size_t k = 0; k < kN; ++k) {
                // The scaled model value serves both sums, so the variance is applied once per
                // output.
                const double z = m[k] * inverse[k];
                square += m[k] * z;
                linear += z * p.total[k];
            }
            result[j] = -double(kData) * square + linear;
        }
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    perEvaluation(state);
}
BENCHMARK(BM_FloorDiagonal);

void BM_FloorFull(benchmark::State& state) {
    const Problem& p = problem();
    std::vector<double> l = p.covariance, z(kN), result(kBatch);
    // Column k needs columns 0 to k - 1 finished, hence the outer order. Only the lower triangle
    // is overwritten; the upper one still holds covariance entries and must not be read as part of
    // the factor.
    for (std::size_t k = 0; k < kN; ++k) { // plain Cholesky, lower triangle of l
        for (std::size_t m = 0; m < k; ++m)
            l[k * kN + k] -= l[k * kN + m] * l[k * kN + m];
        l[k * kN + k] = std::sqrt(l[k * kN + k]);
        for (std::size_t i = k + 1; i < kN; ++i) {
            for (std::size_t m = 0; m < k; ++m)
                l[i * kN + k] -= l[k * kN + m] * l[i * kN + m];
            l[i * kN + k] /= l[k * kN + k];
        }
    }
    for (auto _ : state) {
        for (std::size_t j = 0; j < kBatch; ++j) {
            const double* m = p.model.data() + j * kN;
            for (std::size_t i = 0; i < kN; ++i) { // L y = m
                double entry = m[i];
                for (std::size_t k = 0; k < i; ++k)
                    entry -= l[i * kN + k] * z[k];
                z[i] = entry / l[i * kN + i];
            }
            // The test k-- > 0 lets an unsigned index run from kN - 1 down to 0 without wrapping.
            // Once z[k] is final, its contribution is removed from the earlier entries, which
            // walks row k of l contiguously instead of striding down a column.
            for (std::size_t k = kN; k-- > 0;) { // L^T z = y
                z[k] /= l[k * kN + k];
                for (std::size_t i = 0; i < k; ++i)
                    z[i] -= l[k * kN + i] * z[k];
            }
            double square = 0.0, linear = 0.0;
            // z is now the inverse covariance times m. As that inverse is symmetric, z also gives
            // the linear term against total without another solve.
            for (std::size_t k = 0; k < kN; ++k) {
                square += m[k] * z[k];
                linear += z[k] * p.total[k];
            }
            result[j] = -double(kData) * square + linear;
        }
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    perEvaluation(state);
}
BENCHMARK(BM_FloorFull);

} // namespace

BENCHMARK_MAIN();
