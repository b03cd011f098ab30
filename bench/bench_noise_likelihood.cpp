// The likelihoods with sampled noise parameters, getLikelihood per model evaluation, n = 32
// outputs, one data sample, batches of 100 evaluations with their own noise parameters, log form;
// each beside a floor: the bare arithmetic its formula needs (the residual sums, the logarithms
// of the scales, one log1p per residual for Student-t) written as plain loops over preallocated
// arrays, with the data's mean as the only precomputation.
//
// Read the "per_eval" counter (seconds per model evaluation). Goal: getLikelihood at most 1.5
// times its floor.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "zeldreamNoiseLikelihood.hpp"

namespace {

// Compares six noise models, evaluated through a common likelihood interface, with direct loops
// that compute the same kind of log-density. A kind number ties everything together: it selects
// the likelihood to construct, the block of noise parameters to pass and the parameter stride in
// the floor loop. The inputs are generated once, on first use, and shared read-only by all
// benchmarks. Each floor supplies only a formula for one evaluation, while floorLoop handles
// batching, timing and the per-evaluation counter.
constexpr int kOutputs = 32;
constexpr int kBatch = 100;
constexpr int kGroups = 4;
constexpr std::size_t kN = kOutputs;
constexpr double kHalfLogTwoPi = 0.91893853320467274178;
constexpr double kLogPi = 1.14472988584940017414;

// The values index phi and counts and are passed as benchmark arguments, so their order matters. A
// new kind also needs the array sizes and the loop bound of 6 extended, and a case in make, whose
// default yields the AR1 model.
enum Kind { kindGaussian, kindGrouped, kindStudentFixed, kindStudentSampled, kindHetero, kindAR1 };

struct Problem {
    std::vector<double> data, model;
    std::vector<int> groups;
    std::vector<double> phi[6]; // kBatch * k per kind, inside the support
};

const Problem& problem() {
    static const Problem p = [] {
        Problem q;
        std::mt19937 engine(17);
        // Both distributions draw from one engine, so the order of the fills below fixes the
        // values.
        std::uniform_real_distribution<double> uniform(0.5, 2.0), small(0.1, 0.9);
        q.data.resize(kN);
        for (double& v : q.data)
            v = uniform(engine);
        q.model.resize(kN * kBatch);
        for (double& v : q.model)
            v = uniform(engine);
        // Groups cycle 0, 1, 2, 3, 0, ..., giving each of the four groups 8 of the 32 outputs.
        // BM_FloorGrouped relies on this equal split.
        for (std::size_t i = 0; i < kN; ++i)
            q.groups.push_back(static_cast<int>(i % kGroups));
        // Noise parameters per evaluation, in the order of Kind; phi[kindGrouped] thus holds 400
        // values and phi[kindHetero] 200.
        const std::size_t counts[6] = {1, kGroups, 1, 2, 2, 2};
        // Parameters of one evaluation are adjacent. For the sampled Student-t kind, even
        // positions hold the scale and odd ones the degrees of freedom, mapped from 0.1..0.9 to
        // 2..10. Elsewhere values stay between 0.1 and 0.9, which keeps scales positive and the
        // AR1 correlation below 1.
        for (int kind = 0; kind < 6; ++kind)
            for (std::size_t j = 0; j < kBatch * counts[kind]; ++j)
                q.phi[kind].push_back(kind == kindStudentSampled && j % 2 == 1 ? 1.0 + 10.0 * small(engine)
                                                                               : small(engine));
        return q;
    }();
    return p;
}

void perEvaluation(benchmark::State& state) {
    state.counters["per_eval"] = benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}

// The data pointers lead into the static problem, so they stay valid for as long as the returned
// object lives. The two Student-t cases differ in the second argument, 4.0 against 0.0, and in the
// parameters supplied later: the sampled kind gets two per evaluation, the fixed kind one.
std::unique_ptr<ZelDREAM::NoiseLikelihood> make(int kind) {
    const Problem& p = problem();
    switch (kind) {
        case kindGaussian:
            return std::make_unique<ZelDREAM::GaussianNoiseLikelihood>(kOutputs, 1, p.data.data());
        case kindGrouped:
            return std::make_unique<ZelDREAM::GaussianNoiseLikelihood>(p.groups, 1, p.data.data());
        case kindStudentFixed:
            return std::make_unique<ZelDREAM::StudentTNoiseLikelihood>(kOutputs, 4.0, 1, p.data.data());
        case kindStudentSampled:
            return std::make_unique<ZelDREAM::StudentTNoiseLikelihood>(kOutputs, 0.0, 1, p.data.data());
        case kindHetero:
            return std::make_unique<ZelDREAM::HeteroscedasticGaussianLikelihood>(kOutputs, 1, p.data.data());
        default:
            return std::make_unique<ZelDREAM::AR1GaussianLikelihood>(kOutputs, 1, p.data.data());
    }
}

void BM_GetLikelihood(benchmark::State& state) {
    const Problem& p = problem();
    const int kind = static_cast<int>(state.range(0));
    const auto likelihood = make(kind);
    std::vector<double> result;
    for (auto _ : state) {
        likelihood->getLikelihood(kBatch, p.model.data(), p.phi[kind].data(), result, true);
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    perEvaluation(state);
}
BENCHMARK(BM_GetLikelihood)
    ->ArgName("kind")
    ->Arg(kindGaussian)
    ->Arg(kindGrouped)
    ->Arg(kindStudentFixed)
    ->Arg(kindStudentSampled)
    ->Arg(kindHetero)
    ->Arg(kindAR1);

//! Runs `one(j, f, phi)` for every evaluation of the batch into a preallocated result.
template <class One> void floorLoop(benchmark::State& state, int kind, One one) {
    const Problem& p = problem();
    // Recovers the parameter count from the block size, for example 400 / 100 = 4 for the grouped
    // kind, so evaluation j starts at j * k. Since the formula's type is a template parameter, the
    // compiler can inline it into the timed loop.
    const std::size_t k = p.phi[kind].size() / kBatch;
    std::vector<double> result(kBatch);
    for (auto _ : state) {
        for (std::size_t j = 0; j < kBatch; ++j)
            result[j] = one(p.model.data() + j * kN, p.phi[kind].data() + j * k);
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    perEvaluation(state);
}

void BM_FloorGaussian(benchmark::State& state) {
    const double* y = problem().data.data();
    floorLoop(state, kindGaussian, [y](const double* f, const double* phi) {
        double squares = 0.0;
        for (std::size_t i = 0; i < kN; ++i)
            squares += (y[i] - f[i]) * (y[i] - f[i]);
        // All outputs share one scale, so a single logarithm serves the whole evaluation.
        return -double(kN) * (std::log(phi[0]) + kHalfLogTwoPi) - squares / (2.0 * phi[0] * phi[0]);
    });
}
BENCHMARK(BM_FloorGaussian);

void BM_FloorGrouped(benchmark::State& state) {
    const double* y = problem().data.data();
    const int* group = problem().groups.data();
    // Here 32 / 4 = 8 outputs per group. This holds only while kGroups divides kOutputs and the
    // groups are assigned cyclically.
    const double perGroup = double(kN) / kGroups;
    floorLoop(state, kindGrouped, [=](const double* f, const double* phi) {
        double squares[kGroups] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < kN; ++i)
            squares[group[i]] += (y[i] - f[i]) * (y[i] - f[i]);
        double value = 0.0;
        for (int g = 0; g < kGroups; ++g)
            value -= perGroup * (std::log(phi[g]) + kHalfLogTwoPi) + squares[g] / (2.0 * phi[g] * phi[g]);
        return value;
    });
}
BENCHMARK(BM_FloorGrouped);

// Sum of kN Student-t log-densities, with constant holding the part that depends on nu alone. The
// factor (nu + 1) / 2 is applied once after the loop. With nu = 4 and scale = 0.5, inverse is 1,
// so a residual of 1 adds log 2 to tails and lowers the result by 2.5 * log 2, about 1.73.
double studentFloor(const double* y, const double* f, double scale, double nu, double constant) {
    const double inverse = 1.0 / (nu * scale * scale);
    double tails = 0.0;
    for (std::size_t i = 0; i < kN; ++i)
        tails += std::log1p((y[i] - f[i]) * (y[i] - f[i]) * inverse);
    return double(kN) * (constant - std::log(scale)) - 0.5 * (nu + 1.0) * tails;
}

void BM_FloorStudentFixed(benchmark::State& state) {
    const double* y = problem().data.data();
    const double nu = 4.0;
    // As nu is fixed, the log-gamma terms are computed once, outside the timing. For nu = 4 the
    // constant is about -0.981, the log of the density 0.375 at zero.
    const double constant =
        std::lgamma(0.5 * nu + 0.5) - std::lgamma(0.5 * nu) - 0.5 * (std::log(nu) + kLogPi);
    floorLoop(state, kindStudentFixed,
              [=](const double* f, const double* phi) { return studentFloor(y, f, phi[0], nu, constant); });
}
BENCHMARK(BM_FloorStudentFixed);

void BM_FloorStudentSampled(benchmark::State& state) {
    const double* y = problem().data.data();
    floorLoop(state, kindStudentSampled, [=](const double* f, const double* phi) {
        // nu changes with each evaluation, so the two log-gamma calls belong inside the timed
        // work, unlike in the fixed case.
        const double nu = phi[1];
        const double constant =
            std::lgamma(0.5 * nu + 0.5) - std::lgamma(0.5 * nu) - 0.5 * (std::log(nu) + kLogPi);
        return studentFloor(y, f, phi[0], nu, constant);
    });
}
BENCHMARK(BM_FloorStudentSampled);

void BM_FloorHetero(benchmark::State& state) {
    const double* y = problem().data.data();
    floorLoop(state, kindHetero, [=](const double* f, const double* phi) {
        double logScales = 0.0, squares = 0.0;
        for (std::size_t i = 0; i < kN; ++i) {
            // The scale depends on the model output, so every residual needs its own logarithm and
            // division. With phi = (0.1, 0.5) and f = 2, sigma is 1.1. The absolute value keeps
            // sigma positive for negative outputs too, given positive parameters.
            const double sigma = phi[0] + phi[1] * std::fabs(f[i]);
            logScales += std::log(sigma);
            squares += (y[i] - f[i]) * (y[i] - f[i]) / (sigma * sigma);
        }
        return -(logScales + double(kN) * kHalfLogTwoPi) - 0.5 * squares;
    });
}
BENCHMARK(BM_FloorHetero);

void BM_FloorAR1(benchmark::State& state) {
    const double* y = problem().data.data();
    floorLoop(state, kindAR1, [=](const double* f, const double* phi) {
        const double sigma = phi[0], rho = phi[1];
        // The first residual has no predecessor, so it takes the stationary variance sigma^2 / (1
        // - rho^2), hence its weight 1 - rho^2. With rho = 0.6 and two residuals of 1, squares is
        // 0.64 + 0.4^2 = 0.80.
        double previous = y[0] - f[0], squares = (1.0 - rho * rho) * previous * previous;
        for (std::size_t t = 1; t < kN; ++t) {
            const double r = y[t] - f[t];
            squares += (r - rho * previous) * (r - rho * previous);
            // Carries the raw residual, not the difference just squared, and must come after that
            // use.
            previous = r;
        }
        // The half logarithm is the first residual's normalisation and appears once per
        // evaluation; it needs |rho| < 1.
        return -double(kN) * (std::log(sigma) + kHalfLogTwoPi) + 0.5 * std::log(1.0 - rho * rho) -
               squares / (2.0 * sigma * sigma);
    });
}
BENCHMARK(BM_FloorAR1);

} // namespace

BENCHMARK_MAIN();
