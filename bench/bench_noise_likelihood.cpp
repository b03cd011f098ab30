// The likelihoods with sampled noise parameters, getLikelihood per model evaluation, n = 32
// outputs, one data sample, batches of 100 evaluations with their own noise parameters, log form;
// each beside a floor: the bare arithmetic its formula needs (the residual sums, the logarithms
// of the scales, one log1p per residual for Student-t) written as plain loops over preallocated
// arrays, with the data's mean as the only precomputation.
//
// The generalized likelihood (AR(1), sigma_t = sigma0 + sigma1 f_t, SEP innovations) is measured
// with every parameter sampled and with the SEP shape fixed (beta = 0.5, xi = 1.3); its floor
// fuses the filter, the scales, their logarithms and one pow per residual in one loop, with the
// SEP constants from lgamma per evaluation where they are sampled.
//
// Read the "per_eval" counter (seconds per model evaluation). Goal: getLikelihood at most 1.5
// times its floor.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "zeldreamGeneralizedLikelihood.hpp"
#include "zeldreamNoiseLikelihood.hpp"

namespace {

constexpr int kOutputs = 32;
// Every phi array holds this many parameter sets and the per_eval counter divides by it, so input,
// loops and reported figure change together.
constexpr int kBatch = 100;
// Has to divide kOutputs evenly: the grouped floor gives each group 32 / 4 = 8 residuals without
// counting them.
constexpr int kGroups = 4;
// The same 32 in the index type of the loops; the constructors take the int.
constexpr std::size_t kN = kOutputs;
constexpr double kHalfLogTwoPi = 0.91893853320467274178;
constexpr double kLogPi = 1.14472988584940017414;

// The order matters: the first six values index the parameter counts in problem(), which fills the
// last two kinds separately, and the numbers are also the benchmark's arguments. numKinds stays
// last because it sizes the phi array.
enum Kind {
    kindGaussian,
    kindGrouped,
    kindStudentFixed,
    kindStudentSampled,
    kindHetero,
    kindAR1,
    kindGeneralized,
    kindGeneralizedFixedShape,
    numKinds
};

struct Problem {
    std::vector<double> data, model;
    std::vector<int> groups;
    std::vector<double> phi[numKinds]; // kBatch * k per kind, inside the support
};

// Builds the inputs once, on the first call, from a fixed seed, so a likelihood and its floor work
// on identical numbers. The static object lives until the program ends, which keeps the raw
// pointers taken from it valid. All values come from one engine in sequence: adding or moving a
// draw changes every value after it.
const Problem& problem() {
    static const Problem p = [] {
        Problem q;
        std::mt19937 engine(17);
        // Model outputs of at least 0.5 and scales of at least 0.1 keep sigma0 + sigma1 f
        // positive, so its logarithm exists.
        std::uniform_real_distribution<double> uniform(0.5, 2.0), small(0.1, 0.9);
        q.data.resize(kN);
        for (double& v : q.data)
            v = uniform(engine);
        q.model.resize(kN * kBatch);
        for (double& v : q.model)
            v = uniform(engine);
        // Groups interleave as 0, 1, 2, 3, 0, ..., so neighbouring outputs never share a scale.
        for (std::size_t i = 0; i < kN; ++i)
            q.groups.push_back(static_cast<int>(i % kGroups));
        // Parameters per evaluation for the first six kinds, in enum order. For the sampled
        // Student-t the odd positions hold nu, drawn as 1 + 10 u with u from 0.1 to 0.9, hence
        // between 2 and 10.
        const std::size_t counts[6] = {1, kGroups, 1, 2, 2, 2};
        for (int kind = 0; kind < 6; ++kind)
            for (std::size_t j = 0; j < kBatch * counts[kind]; ++j)
                q.phi[kind].push_back(kind == kindStudentSampled && j % 2 == 1 ? 1.0 + 10.0 * small(engine)
                                                                               : small(engine));
        // (sigma0, sigma1, beta, xi, phi_1) and (sigma0, sigma1, phi_1): beta in (-0.8, 0.8), xi in
        // (0.6, 1.8).
        for (std::size_t j = 0; j < kBatch; ++j) {
            // The shift by 0.5 puts rho between -0.4 and 0.4, well inside the (-1, 1) that sqrt(1
            // - rho^2) needs.
            const double sigma0 = small(engine), sigma1 = small(engine), rho = small(engine) - 0.5;
            q.phi[kindGeneralized].insert(
                q.phi[kindGeneralized].end(),
                {sigma0, sigma1, 2.0 * small(engine) - 1.0, 0.5 + small(engine) * 1.5, rho});
            // Reuses the scales and correlation just drawn, so the two generalized kinds differ
            // only in how the SEP shape is supplied.
            q.phi[kindGeneralizedFixedShape].insert(q.phi[kindGeneralizedFixedShape].end(),
                                                    {sigma0, sigma1, rho});
        }
        return q;
    }();
    return p;
}

// The rate is 100 evaluations times the iterations over the elapsed time, and the inversion turns
// it into time per evaluation: an iteration of 250 us reads as 2.5 us.
void perEvaluation(benchmark::State& state) {
    state.counters["per_eval"] = benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}

std::unique_ptr<ZelDREAM::NoiseLikelihood> make(int kind) {
    const Problem& p = problem();
    switch (kind) {
        case kindGaussian:
            return std::make_unique<ZelDREAM::GaussianNoiseLikelihood>(kOutputs, 1, p.data.data());
        case kindGrouped:
            return std::make_unique<ZelDREAM::GaussianNoiseLikelihood>(p.groups, 1, p.data.data());
        case kindStudentFixed:
            return std::make_unique<ZelDREAM::StudentTNoiseLikelihood>(kOutputs, 4.0, 1, p.data.data());
        // Zero in the place of nu goes with two parameters per evaluation, the second being nu;
        // the fixed kind above passes 4 and has only the scale.
        case kindStudentSampled:
            return std::make_unique<ZelDREAM::StudentTNoiseLikelihood>(kOutputs, 0.0, 1, p.data.data());
        case kindHetero:
            return std::make_unique<ZelDREAM::HeteroscedasticGaussianLikelihood>(kOutputs, 1, p.data.data());
        case kindAR1:
            return std::make_unique<ZelDREAM::AR1GaussianLikelihood>(kOutputs, 1, p.data.data());
        default: {
            ZelDREAM::GeneralizedLikelihoodSettings settings;
            settings.arOrder = 1;
            // With both shape values set, an evaluation has three parameters instead of five. The
            // fixed-shape floor repeats 0.5 and 1.3 as literals, so change them in both places.
            if (kind == kindGeneralizedFixedShape) {
                settings.beta = 0.5;
                settings.xi = 1.3;
            }
            return std::make_unique<ZelDREAM::GeneralizedLikelihood>(kOutputs, 1, p.data.data(), settings);
        }
    }
}

void BM_GetLikelihood(benchmark::State& state) {
    const Problem& p = problem();
    const int kind = static_cast<int>(state.range(0));
    // Construction stays outside the timed loop, so any work done once per data set is not in the
    // figure.
    const auto likelihood = make(kind);
    std::vector<double> result;
    for (auto _ : state) {
        likelihood->getLikelihood(kBatch, p.model.data(), p.phi[kind].data(), result, true);
        // Makes the result count as used and memory as changed, so the compiler can neither drop
        // the call nor carry values over between iterations.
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
    ->Arg(kindAR1)
    ->Arg(kindGeneralized)
    ->Arg(kindGeneralizedFixedShape);

//! Runs `one(j, f, phi)` for every evaluation of the batch into a preallocated result.
template <class One> void floorLoop(benchmark::State& state, int kind, One one) {
    const Problem& p = problem();
    // Recovers the parameters per evaluation from the array's length, e.g. 500 / 100 = 5 for the
    // generalized kind, so the stride follows problem().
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
        return -double(kN) * (std::log(phi[0]) + kHalfLogTwoPi) - squares / (2.0 * phi[0] * phi[0]);
    });
}
BENCHMARK(BM_FloorGaussian);

void BM_FloorGrouped(benchmark::State& state) {
    const double* y = problem().data.data();
    const int* group = problem().groups.data();
    // The captured 8.0 replaces a count of each group's members.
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

// Takes the constant from the caller, so the fixed-nu floor pays for lgamma once and the sampled
// one per evaluation. The single division is done before the loop, leaving one log1p per residual.
double studentFloor(const double* y, const double* f, double scale, double nu, double constant) {
    const double inverse = 1.0 / (nu * scale * scale);
    double tails = 0.0;
    for (std::size_t i = 0; i < kN; ++i)
        tails += std::log1p((y[i] - f[i]) * (y[i] - f[i]) * inverse);
    return double(kN) * (constant - std::log(scale)) - 0.5 * (nu + 1.0) * tails;
}

void BM_FloorStudentFixed(benchmark::State& state) {
    const double* y = problem().data.data();
    // Must equal the nu that make() passes for kindStudentFixed, or the two would compute
    // different densities.
    const double nu = 4.0;
    const double constant =
        std::lgamma(0.5 * nu + 0.5) - std::lgamma(0.5 * nu) - 0.5 * (std::log(nu) + kLogPi);
    floorLoop(state, kindStudentFixed,
              [=](const double* f, const double* phi) { return studentFloor(y, f, phi[0], nu, constant); });
}
BENCHMARK(BM_FloorStudentFixed);

void BM_FloorStudentSampled(benchmark::State& state) {
    const double* y = problem().data.data();
    floorLoop(state, kindStudentSampled, [=](const double* f, const double* phi) {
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
            // Each output has its own scale, so the logarithm cannot leave the loop as in the
            // Gaussian floor.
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
        // The first residual has the stationary variance sigma^2 / (1 - rho^2), hence its weight.
        // With rho = 0.5 and residuals 2 and 1, the sum is 0.75 * 4 + (1 - 0.5 * 2)^2 = 3.
        double previous = y[0] - f[0], squares = (1.0 - rho * rho) * previous * previous;
        for (std::size_t t = 1; t < kN; ++t) {
            const double r = y[t] - f[t];
            squares += (r - rho * previous) * (r - rho * previous);
            // Keeps the raw residual, not the filtered one, because the next step subtracts rho
            // times it.
            previous = r;
        }
        return -double(kN) * (std::log(sigma) + kHalfLogTwoPi) + 0.5 * std::log(1.0 - rho * rho) -
               squares / (2.0 * sigma * sigma);
    });
}
BENCHMARK(BM_FloorAR1);

//! The SEP constants of (beta, xi) by the textbook formulas: log normaliser, mean, sd, c_beta,
//! power.
struct SepFloor {
    double logNormaliser, mu, sd, c, power;
};

// Needs beta > -1 and xi > 0. A check by hand: beta = 0 and xi = 1 give mu = 0, sd = 1, c = 0.5,
// power = 2 and a log normaliser of -0.9189, which is the standard normal density.
SepFloor sepFloor(double beta, double xi) {
    const double b = 1.0 + beta;
    const double g1 = std::lgamma(0.5 * b), g3 = std::lgamma(1.5 * b);
    const double m1 = std::exp(std::lgamma(b) - 0.5 * (g3 + g1));
    const double sd = std::sqrt((1.0 - m1 * m1) * (xi * xi + 1.0 / (xi * xi)) + 2.0 * m1 * m1 - 1.0);
    const double logOmega = 0.5 * g3 - std::log(b) - 1.5 * g1;
    return {std::log(2.0 * sd / (xi + 1.0 / xi)) + logOmega, m1 * (xi - 1.0 / xi), sd,
            std::exp((g3 - g1) / b), 2.0 / b};
}

double generalizedFloor(const double* y, const double* f, double sigma0, double sigma1, double rho, double xi,
                        const SepFloor& sep) {
    double logScales = 0.0, terms = 0.0, previous = 0.0;
    const double start = std::sqrt(1.0 - rho * rho);
    for (std::size_t t = 0; t < kN; ++t) {
        const double e = y[t] - f[t];
        // No absolute value here, unlike the heteroscedastic floor; this relies on the positive
        // model outputs from problem().
        const double sigma = sigma0 + sigma1 * f[t];
        // Scaling the first residual by sqrt(1 - rho^2) gives it the same spread as the later
        // innovations; the log(start) added once at the end accounts for that scaling in the
        // density.
        const double innovation = t == 0 ? e * start : e - rho * previous;
        const double z = sep.mu + sep.sd * innovation / sigma;
        // Skewness stretches one side and shrinks the other: with xi = 1.3, z = 1.3 becomes 1
        // while z = -1 becomes -1.3.
        const double skewed = z >= 0.0 ? z / xi : z * xi;
        terms += sep.c * std::pow(std::fabs(skewed), sep.power);
        logScales += std::log(sigma);
        previous = e;
    }
    return double(kN) * sep.logNormaliser - logScales + std::log(start) - terms;
}

void BM_FloorGeneralized(benchmark::State& state) {
    const double* y = problem().data.data();
    floorLoop(state, kindGeneralized, [=](const double* f, const double* phi) {
        // The arguments are not in phi's order: rho is phi[4] and goes before xi, phi[3]. The SEP
        // constants are recomputed here because beta and xi change with each evaluation.
        return generalizedFloor(y, f, phi[0], phi[1], phi[4], phi[3], sepFloor(phi[2], phi[3]));
    });
}
BENCHMARK(BM_FloorGeneralized);

void BM_FloorGeneralizedFixedShape(benchmark::State& state) {
    const double* y = problem().data.data();
    // Computed once outside the timing, since the shape is the same for all evaluations; rho moves
    // up to phi[2].
    const SepFloor sep = sepFloor(0.5, 1.3);
    floorLoop(state, kindGeneralizedFixedShape, [=](const double* f, const double* phi) {
        return generalizedFloor(y, f, phi[0], phi[1], phi[2], 1.3, sep);
    });
}
BENCHMARK(BM_FloorGeneralizedFixedShape);

} // namespace

BENCHMARK_MAIN();
