#ifndef ZELDREAM_COMMON_MIXING_BENCH_HPP
#define ZELDREAM_COMMON_MIXING_BENCH_HPP

// The benchmark targets T1-T7, the standard Gaussians Gd and a correlated Gaussian, with their
// exact means and variances, and the scoring of a run against them. Shared by bench_mixing and
// the adaptive move's statistical tests (header only, standard library and libzeldream).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamCallbackTarget.hpp"
#include "zeldreamDiagnostics.hpp"
#include "zeldreamSeededUniform.hpp"

namespace mixingbench {

//! One target: log density on a box, initial points lower + width * u per coordinate, exact
//! moments per coordinate.
struct TargetDefinition {
    std::string name;
    int d = 0;
    std::function<double(const double*)> logDensity;
    std::vector<bool> boundedBelow, boundedAbove;
    std::vector<double> lower, upper;
    std::vector<double> initLower, initWidth;
    std::vector<double> mean, variance;
    //! For Gaussian targets with correlation rho^|i-j| between coordinates (0: independent), rho;
    //! NaN for every other target.
    double ar1Correlation = std::numeric_limits<double>::quiet_NaN();
};

//! A TargetDefinition as the sampler's target (log form; the plain form is exp of it), counting
//! the points it evaluates (getNumEvaluations()). Initial points come from its own seeded source.
class BenchTarget : public ZelDREAM::CallbackTarget {
public:
    BenchTarget(const TargetDefinition& definition, std::uint64_t seed)
        : CallbackTarget(definition.boundedBelow, definition.boundedAbove, definition.lower, definition.upper,
                         definition.logDensity),
          definition(definition), start(seed) {
        setStartingPoint([this](double* x) {
            for (std::size_t j = 0; j < static_cast<std::size_t>(this->definition.d); ++j)
                x[j] = this->definition.initLower[j] + this->definition.initWidth[j] * start.getSample01();
        });
    }

    const TargetDefinition& definition;
    ZelDREAM::SeededUniformSampler start;
};

inline TargetDefinition makeDefinition(const std::string& name, int d,
                                       std::function<double(const double*)> logDensity, double initLower,
                                       double initWidth) {
    TargetDefinition s;
    const std::size_t n = static_cast<std::size_t>(d);
    s.name = name;
    s.d = d;
    s.logDensity = std::move(logDensity);
    s.boundedBelow.assign(n, false);
    s.boundedAbove.assign(n, false);
    s.lower.assign(n, 0.0);
    s.upper.assign(n, 0.0);
    s.initLower.assign(n, initLower);
    s.initWidth.assign(n, initWidth);
    return s;
}

inline void setBox(TargetDefinition& s, double lower, double upper, bool below, bool above) {
    const std::size_t n = static_cast<std::size_t>(s.d);
    s.boundedBelow.assign(n, below);
    s.boundedAbove.assign(n, above);
    s.lower.assign(n, lower);
    s.upper.assign(n, upper);
}

inline void setMoments(TargetDefinition& s, std::vector<double> mean, std::vector<double> variance) {
    s.mean = std::move(mean);
    s.variance = std::move(variance);
}

// The targets of the benchmark set (densities as written there, for use inside the domain).
inline TargetDefinition makeT(int id) {
    switch (id) {
        case 1: {
            TargetDefinition s = makeDefinition(
                "T1", 1, [](const double*) { return 0.0; }, -1.0, 2.0);
            setBox(s, -1.0, 1.0, true, true);
            setMoments(s, {0.0}, {1.0 / 3.0});
            return s;
        }
        case 2: {
            TargetDefinition s = makeDefinition(
                "T2", 1,
                [](const double* x) {
                    const double t = 0.5 * (x[0] + 1.0);
                    return std::log(30.0) + std::log(t) + 4.0 * std::log1p(-t);
                },
                -1.0, 2.0);
            setBox(s, -1.0, 1.0, true, true);
            setMoments(s, {-3.0 / 7.0}, {0.1020408163265306});
            return s;
        }
        case 3: {
            TargetDefinition s = makeDefinition(
                "T3", 1,
                [](const double* x) {
                    const double y = x[0] + 2.0;
                    return 8.0 * std::log(y) - 2.0 * y;
                },
                -1.0, 10.0);
            setBox(s, -2.0, 0.0, true, false);
            setMoments(s, {2.5}, {2.25});
            return s;
        }
        case 4: {
            TargetDefinition s = makeDefinition(
                "T4", 2,
                [](const double* x) {
                    return -((x[0] + 0.5) * (x[0] + 0.5) + (x[1] + 0.5) * (x[1] + 0.5)) / 0.2;
                },
                -1.0, 2.0);
            setBox(s, -1.0, 1.0, true, true);
            setMoments(s, {-0.461676, -0.461676}, {0.0793655, 0.0793655});
            return s;
        }
        case 6: {
            TargetDefinition s = makeDefinition(
                "T6", 2,
                [](const double* x) {
                    const double a = 1.0 - x[0], b = x[1] - x[0] * x[0];
                    return -(a * a + 100.0 * b * b) / 20.0;
                },
                0.0, 0.0);
            s.initLower = {-2.0, 0.0};
            s.initWidth = {6.0, 16.0};
            setMoments(s, {1.0, 11.0}, {10.0, 240.1});
            return s;
        }
        case 7: {
            TargetDefinition s = makeDefinition(
                "T7", 2,
                [](const double* x) {
                    const double p = -0.5 * ((x[0] + 3) * (x[0] + 3) + (x[1] + 3) * (x[1] + 3));
                    const double q = -0.5 * ((x[0] - 3) * (x[0] - 3) + (x[1] - 3) * (x[1] - 3));
                    const double m = std::max(p, q);
                    return m + std::log(std::exp(p - m) + std::exp(q - m));
                },
                -6.0, 12.0);
            setMoments(s, {0.0, 0.0}, {10.0, 10.0});
            return s;
        }
        default: { // T5, the 10-dimensional standard Gaussian
            TargetDefinition s = makeDefinition(
                "T5", 10,
                [](const double* x) {
                    double sum = 0;
                    for (int j = 0; j < 10; ++j)
                        sum += x[j] * x[j];
                    return -0.5 * sum;
                },
                -3.0, 6.0);
            setMoments(s, std::vector<double>(10, 0.0), std::vector<double>(10, 1.0));
            return s;
        }
    }
}

//! Gd: the d-dimensional standard Gaussian, initial points 6u - 3.
inline TargetDefinition makeGaussian(int d) {
    TargetDefinition s = makeDefinition(
        "G" + std::to_string(d), d,
        [d](const double* x) {
            double sum = 0.0;
            for (int j = 0; j < d; ++j)
                sum += x[j] * x[j];
            return -0.5 * sum;
        },
        -3.0, 6.0);
    setMoments(s, std::vector<double>(static_cast<std::size_t>(d), 0.0),
               std::vector<double>(static_cast<std::size_t>(d), 1.0));
    s.ar1Correlation = 0.0;
    return s;
}

//! A d-dimensional Gaussian with correlation rho^|i-j| between coordinates (an AR(1) chain),
//! standard deviations cycling through 1..5 and means shift * j; initial points 6u - 3 around
//! zero (away from the means when shift > 0). Its precision matrix is tridiagonal, so the
//! density costs O(d).
inline TargetDefinition makeCorrelatedGaussian(int d, double rho, double shift = 1.0) {
    std::vector<double> mean, sd;
    for (int j = 0; j < d; ++j) {
        mean.push_back(shift * static_cast<double>(j));
        sd.push_back(static_cast<double>(1 + j % 5));
    }
    TargetDefinition s = makeDefinition(
        "C" + std::to_string(d), d,
        [d, rho, mean, sd](const double* x) {
            double diagonal = 0.0, offDiagonal = 0.0, previous = 0.0;
            for (int j = 0; j < d; ++j) {
                const double z = (x[j] - mean[static_cast<std::size_t>(j)]) / sd[static_cast<std::size_t>(j)];
                const bool edge = j == 0 || j == d - 1;
                diagonal += (edge ? 1.0 : 1.0 + rho * rho) * z * z;
                if (j > 0)
                    offDiagonal += z * previous;
                previous = z;
            }
            return -0.5 * (diagonal - 2.0 * rho * offDiagonal) / (1.0 - rho * rho);
        },
        -3.0, 6.0);
    std::vector<double> variance;
    for (double v : sd)
        variance.push_back(v * v);
    setMoments(s, mean, variance);
    s.ar1Correlation = rho;
    return s;
}

//! M10: two unit Gaussians in 10-D at x0 = -10 and x0 = +10 (20 standard deviations apart), weights
//! 0.3 and 0.7; initial points span both modes along x0 (30u - 15) and 6u - 3 elsewhere.
inline TargetDefinition makeSeparatedMixture() {
    TargetDefinition s = makeDefinition(
        "M10", 10,
        [](const double* x) {
            double rest = 0.0;
            for (int j = 1; j < 10; ++j)
                rest += x[j] * x[j];
            const double a = std::log(0.3) - 0.5 * ((x[0] + 10.0) * (x[0] + 10.0) + rest);
            const double b = std::log(0.7) - 0.5 * ((x[0] - 10.0) * (x[0] - 10.0) + rest);
            const double m = std::max(a, b);
            return m + std::log(std::exp(a - m) + std::exp(b - m));
        },
        -3.0, 6.0);
    s.initLower[0] = -15.0;
    s.initWidth[0] = 30.0;
    // x0: mean 0.3 (-10) + 0.7 (10) = 4, variance 1 + 100 - 16 = 85.
    std::vector<double> mean(10, 0.0), variance(10, 1.0);
    mean[0] = 4.0;
    variance[0] = 85.0;
    setMoments(s, mean, variance);
    return s;
}

//! Sd: the d-dimensional standard multivariate Student-t with nu degrees of freedom (nu > 1, so
//! the means exist), initial points 6u - 3.
inline TargetDefinition makeStudentT(int d, double nu) {
    TargetDefinition s = makeDefinition(
        "S" + std::to_string(d), d,
        [d, nu](const double* x) {
            double sum = 0.0;
            for (int j = 0; j < d; ++j)
                sum += x[j] * x[j];
            return -0.5 * (nu + d) * std::log1p(sum / nu);
        },
        -3.0, 6.0);
    // With nu <= 4 the squared deviations have no variance, so the variance has no Monte Carlo
    // error to score against: it is left out (NaN).
    const double variance = nu > 4.0 ? nu / (nu - 2.0) : std::numeric_limits<double>::quiet_NaN();
    setMoments(s, std::vector<double>(static_cast<std::size_t>(d), 0.0),
               std::vector<double>(static_cast<std::size_t>(d), variance));
    return s;
}

//! The scores of one run.
struct Score {
    double essBulkMin = 0.0; // smallest bulk ESS over the coordinates
    double rhatMax = 0.0;    // largest rank-normalised split R-hat
    double maxAbsZ = 0.0;    // worst mean or variance error in Monte Carlo standard errors
};

//! Scores samples laid out as collectSamples() writes them against the exact moments (a NaN
//! moment is left out of max_abs_z). The Monte Carlo error of a mean is sd / sqrt(ESS), with the
//! ESS of the mean (computeMeanESS(): no rank normalisation), that of a variance the sd of the
//! squared deviations over the square root of their own ESS of the mean. The bulk ESS (rank
//! normalised) measures mixing and is what essBulkMin reports, but as an error estimate it
//! ignores the rare long excursions that decide a heavy-tailed quantity's mean: on the banana
//! T6, z-scores of the variance of y scored with it scattered 2.1 to 2.8 times wider than
//! N(0, 1) over 20 seeds in every mode, with these 1.3 to 1.7 times. With details, one line per
//! coordinate goes to stderr. Coordinates are analysed one at a time, so a large run needs only
//! two more coordinates' worth of memory.
inline Score scoreRun(const std::vector<double>& samples, int numTransitions, int numChains,
                      const TargetDefinition& definition, bool details = false) {
    const std::size_t d = static_cast<std::size_t>(definition.d);
    const std::size_t count = static_cast<std::size_t>(numTransitions) * static_cast<std::size_t>(numChains);
    Score score;
    score.essBulkMin = std::numeric_limits<double>::infinity();
    std::vector<double> column(count), squares(count);
    for (std::size_t j = 0; j < d; ++j) {
        double mean = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            column[k] = samples[k * d + j];
            mean += column[k];
        }
        mean /= static_cast<double>(count);
        double variance = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            squares[k] = (column[k] - mean) * (column[k] - mean);
            variance += squares[k];
        }
        variance /= static_cast<double>(count);
        double spread = 0.0;
        for (std::size_t k = 0; k < count; ++k)
            spread += (squares[k] - variance) * (squares[k] - variance);
        spread = std::sqrt(spread / static_cast<double>(count));

        const double ess = ZelDREAM::computeBulkESS(column, numTransitions, numChains, 1).values[0];
        const double rhat = ZelDREAM::computeSplitRHat(column, numTransitions, numChains, 1).values[0];
        const double essMean = ZelDREAM::computeMeanESS(column, numTransitions, numChains, 1).values[0];
        const double essSquares = ZelDREAM::computeMeanESS(squares, numTransitions, numChains, 1).values[0];
        const double zMean = (mean - definition.mean[j]) / (std::sqrt(variance) / std::sqrt(essMean));
        const double zVariance = (variance - definition.variance[j]) / (spread / std::sqrt(essSquares));
        if (details)
            std::fprintf(stderr,
                         "  x%zu: mean %.5g (exact %.5g, z %.2f), variance %.5g (exact %.5g, z %.2f), "
                         "ESS %.0f, ESS of the mean %.0f, of the squares %.0f, R-hat %.4f\n",
                         j, mean, definition.mean[j], zMean, variance, definition.variance[j], zVariance, ess,
                         essMean, essSquares, rhat);
        score.essBulkMin = std::min(score.essBulkMin, ess);
        // NaN (a constant chain) must show as a failure, not vanish in max().
        score.rhatMax = std::isnan(rhat) ? rhat : std::max(score.rhatMax, rhat);
        // An exact moment given as NaN is not scored.
        const double z = std::max(std::isnan(definition.mean[j]) ? 0.0 : std::fabs(zMean),
                                  std::isnan(definition.variance[j]) ? 0.0 : std::fabs(zVariance));
        score.maxAbsZ = std::isnan(z) ? z : std::max(score.maxAbsZ, z);
        if (std::isnan(ess))
            score.essBulkMin = ess;
    }
    return score;
}

} // namespace mixingbench

#endif
