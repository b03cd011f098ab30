// Residual draws of every noise likelihood against its density: the draws are whitened by the
// error model's own structure (scales, AR filter) and the innovations tested by a chi-square
// goodness of fit against their density and for zero lag-one correlation. Seeded, so each run
// is the same; the thresholds are the tests' 1e-6 false-alarm levels, not tuned constants.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zeldreamGeneralizedLikelihood.hpp"
#include "zeldreamNoiseLikelihood.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using ZelDREAM::GeneralizedLikelihood;
using ZelDREAM::GeneralizedLikelihoodSettings;
using ZelDREAM::NoiseLikelihood;
using ZelDREAM::SeededUniformSampler;

constexpr int kOutputs = 8;
constexpr int kSeries = 5000;
const std::vector<double> kModel = {1.2, -0.7, 2.5, 0.3, 3.1, 0.9, -1.4, 1.8};
// The magnitudes of kModel, for the generalized cases: sigma0 + sigma1 * f and a log transform
// both need positive outputs.
const std::vector<double> kPositiveModel = {1.2, 0.7, 2.5, 0.3, 3.1, 0.9, 1.4, 1.8};
// The standard normal quantile of 1 - 1e-6 / 2: two-sided false alarms at 1e-6.
constexpr double kZ = 4.8916;

using LogDensity = std::function<double(double)>;

// The density must be normalised, constant included: expectFits turns it into bin probabilities
// and gives the tails whatever the interior leaves of one.
double normalLogDensity(double a) {
    return -0.5 * a * a - 0.91893853320467274178;
}

// The normalising constant is computed once and captured by value with nu, so the returned
// function stays valid after this call ends.
LogDensity studentLogDensity(double nu) {
    const double constant = std::lgamma(0.5 * (nu + 1.0)) - std::lgamma(0.5 * nu) - 0.5 * std::log(nu * M_PI);
    return [nu, constant](double a) { return constant - 0.5 * (nu + 1.0) * std::log1p(a * a / nu); };
}

//! The chi-square quantile of 1 - 1e-6 for `degrees` (Wilson and Hilferty).
double chiSquareThreshold(int degrees) {
    // The cube-root approximation needs at least one degree, since k divides. For 41 degrees s is
    // 0.0736, the bracket 0.9946 + 0.3500 = 1.3445, and 41 times its cube about 99.7.
    const double k = degrees, s = std::sqrt(2.0 / (9.0 * k));
    const double z = 4.7534; // one-sided 1e-6
    return k * std::pow(1.0 - 2.0 / (9.0 * k) + z * s, 3.0);
}

//! Chi-square goodness of fit of `values` against the density: 40 bins over [-5, 5] and two
//! tails, probabilities by Simpson's rule, neighbours merged until each expects 5 or more.
void expectFits(const std::vector<double>& values, const LogDensity& logDensity) {
    const int bins = 40;
    const double low = -5.0, high = 5.0, width = (high - low) / bins;
    // Slot 0 is the lower tail, slots 1 to 40 are the bins of width 0.25, and slot 41 is the upper
    // tail. Both arrays share this layout, which the merging loop below walks from left to right.
    std::vector<double> probability(bins + 2, 0.0), observed(bins + 2, 0.0);
    double inside = 0.0;
    for (int b = 0; b < bins; ++b) {
        // Simpson's weights 1, 4, 2, ..., 4, 1 need an even number of steps.
        const int steps = 400;
        const double h = width / steps, start = low + b * width;
        double sum = 0.0;
        for (int i = 0; i <= steps; ++i)
            sum += std::exp(logDensity(start + i * h)) * ((i == 0 || i == steps) ? 1.0 : (i % 2 ? 4.0 : 2.0));
        probability[b + 1] = sum * h / 3.0;
        inside += probability[b + 1];
    }
    // The two tails share what the interior leaves, split by the density just outside each edge
    // (both are tiny but for the heavy-tailed Student-t, which is symmetric).
    const double leftWeight = std::exp(logDensity(low - 0.5 * width)),
                 rightWeight = std::exp(logDensity(high + 0.5 * width));
    // Integration error can carry the interior sum slightly above one; without the clamp the tails
    // would get a negative probability.
    const double outside = std::max(0.0, 1.0 - inside);
    // Both edge densities can underflow to zero for a light-tailed density; the even split then
    // avoids 0 / 0.
    const double leftShare = leftWeight + rightWeight > 0.0 ? leftWeight / (leftWeight + rightWeight) : 0.5;
    probability[0] = outside * leftShare;
    probability[bins + 1] = outside * (1.0 - leftShare);
    for (double v : values) {
        // A value of 0.1 gives (0.1 + 5) / 0.25 = 20.4, hence slot 21, which covers [0, 0.25). The
        // min keeps a value just below the upper edge in the last bin should the division round up
        // to 40.
        const int b = v < low     ? 0
                      : v >= high ? bins + 1
                                  : 1 + std::min(bins - 1, static_cast<int>((v - low) / width));
        observed[b] += 1.0;
    }
    const double count = static_cast<double>(values.size());
    double statistic = 0.0, expected = 0.0, seen = 0.0;
    int cells = 0;
    for (int b = 0; b < bins + 2; ++b) {
        expected += probability[b] * count;
        seen += observed[b];
        // A group closes once it expects five draws; with 40000 draws that is a probability of
        // 1.25e-4. The last slot closes its group whatever it expects, so that no draw is left out
        // of the statistic.
        if (expected >= 5.0 || b == bins + 1) {
            // A final group with zero expectation would divide by zero. It adds no cell, and a
            // draw that landed there is reported as a failure in its own right.
            if (expected > 0.0) {
                statistic += (seen - expected) * (seen - expected) / expected;
                ++cells;
            } else {
                EXPECT_EQ(seen, 0.0) << "draws where the density has no mass";
            }
            expected = seen = 0.0;
        }
    }
    // Merging could leave so few cells that the test would hardly discriminate; this also keeps
    // the degrees passed to chiSquareThreshold at nine or more.
    ASSERT_GE(cells, 10);
    // One degree is lost because the probabilities sum to one. None is lost to fitting, as the
    // density's parameters are given and not estimated from the values.
    EXPECT_LT(statistic, chiSquareThreshold(cells - 1)) << "chi-square with " << cells - 1 << " degrees";
}

//! Lag-one correlation within each series of n values is zero to within kZ / sqrt(pairs).
void expectUncorrelated(const std::vector<double>& values, int n) {
    // No mean is subtracted, so the values must be centred on zero. Pairs start at t = 1 in each
    // series and never join two series: 5000 series of 8 give 35000 pairs and a bound of about
    // 0.026.
    double product = 0.0, square = 0.0;
    std::size_t pairs = 0;
    for (std::size_t s = 0; s < values.size() / n; ++s)
        for (int t = 1; t < n; ++t, ++pairs)
            product += values[s * n + t] * values[s * n + t - 1];
    for (double v : values)
        square += v * v;
    // Averaging each sum over its own count matters, because there are fewer pairs than values;
    // the ratio also cancels the scale of the values.
    const double correlation = (product / pairs) / (square / values.size());
    EXPECT_LT(std::fabs(correlation), kZ / std::sqrt(static_cast<double>(pairs)));
}

//! kSeries replicate draws of the likelihood's residuals at outputs f, series after series.
std::vector<double> drawMany(const NoiseLikelihood& likelihood, const std::vector<double>& f,
                             const std::vector<double>& phi, std::uint64_t seed, bool observations = false) {
    // One source runs through all series, so the series differ from each other while the seed
    // fixes the whole set.
    SeededUniformSampler source(seed);
    std::vector<double> draws(static_cast<std::size_t>(kSeries) * f.size());
    for (int s = 0; s < kSeries; ++s) {
        double* out = draws.data() + s * f.size();
        if (observations)
            likelihood.drawObservations(f.data(), phi.data(), source, out);
        else
            likelihood.drawResiduals(f.data(), phi.data(), source, out);
    }
    return draws;
}

TEST(ResidualDraws, GaussianFamilyMatchesItsDensities) {
    const std::vector<double> data(kOutputs, 0.0);
    {
        SCOPED_TRACE("grouped Gaussian");
        // The groups are interleaved, so a scale applied to the wrong output shows up. Draw 11 is
        // output 3 of the second series, belongs to group 1 and is divided by 2.0.
        const std::vector<int> groups = {0, 1, 0, 1, 1, 0, 1, 0};
        const ZelDREAM::GaussianNoiseLikelihood likelihood(groups, 1, data.data());
        const std::vector<double> sigma = {0.5, 2.0};
        std::vector<double> a = drawMany(likelihood, kModel, sigma, 1);
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] /= sigma[groups[i % kOutputs]];
        expectFits(a, normalLogDensity);
        expectUncorrelated(a, kOutputs);
    }
    {
        SCOPED_TRACE("heteroscedastic");
        const ZelDREAM::HeteroscedasticGaussianLikelihood likelihood(kOutputs, 1, data.data());
        std::vector<double> a = drawMany(likelihood, kModel, {0.2, 0.5}, 2);
        // The scale uses the magnitude of the output: for f = -0.7 it is 0.2 + 0.35 = 0.55.
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] /= 0.2 + 0.5 * std::fabs(kModel[i % kOutputs]);
        expectFits(a, normalLogDensity);
        expectUncorrelated(a, kOutputs);
    }
    for (double rho : {0.8, -0.6}) {
        SCOPED_TRACE("AR(1) " + std::to_string(rho));
        const ZelDREAM::AR1GaussianLikelihood likelihood(kOutputs, 1, data.data());
        const double sigma = 0.5;
        const std::vector<double> r = drawMany(likelihood, kModel, {sigma, rho}, 3);
        std::vector<double> a(r.size());
        for (std::size_t s = 0; s < kSeries; ++s)
            for (int t = 0; t < kOutputs; ++t) {
                const std::size_t i = s * kOutputs + t;
                // The first residual of a series has the stationary deviation sigma / sqrt(1 -
                // rho^2), which is 0.5 / 0.6 for rho = 0.8, and has no predecessor; r[i - 1] would
                // belong to the series before. Later ones are filtered by rho and scaled by sigma
                // alone.
                a[i] = t == 0 ? r[i] * std::sqrt(1.0 - rho * rho) / sigma : (r[i] - rho * r[i - 1]) / sigma;
            }
        expectFits(a, normalLogDensity);
        expectUncorrelated(a, kOutputs);
    }
}

TEST(ResidualDraws, StudentTMatchesItsDensity) {
    const std::vector<double> data(kOutputs, 0.0);
    struct Case {
        double nu;
        bool sampled;
    };
    // Correlation is not tested here: at nu = 0.8 the variance is infinite and the bound of
    // expectUncorrelated would not apply. The value 300 covers the nearly normal end.
    for (const Case c : {Case{4.0, false}, Case{2.5, true}, Case{0.8, true}, Case{300.0, true}}) {
        SCOPED_TRACE(c.nu);
        // Zero in the constructor goes with nu as a second entry of phi; a positive value fixes
        // nu, and phi then holds the scale alone.
        const ZelDREAM::StudentTNoiseLikelihood likelihood(kOutputs, c.sampled ? 0.0 : c.nu, 1, data.data());
        const double scale = 0.7;
        std::vector<double> phi = {scale};
        if (c.sampled)
            phi.push_back(c.nu);
        std::vector<double> a = drawMany(likelihood, kModel, phi, 4);
        for (double& v : a)
            v /= scale;
        expectFits(a, studentLogDensity(c.nu));
    }
}

struct GeneralizedCase {
    const char* name;
    GeneralizedLikelihoodSettings settings;
    std::vector<double> phi; // every parameter sampled
    // These must repeat phi[2] and phi[3]: the draws use phi, while the reference density is built
    // from this pair.
    double beta, xi;
};

// The draws, taken as the data of a likelihood of kSeries replicates, give innovations
// (getInnovations, the filter checked against its inverse elsewhere) that must be SEP(beta, xi).
TEST(ResidualDraws, GeneralizedInnovationsAreSkewExponentialPower) {
    GeneralizedLikelihoodSettings p0, p1, p2, boxCox, logTransform;
    p1.arOrder = 1;
    p2.arOrder = 2;
    boxCox.arOrder = 1;
    boxCox.boxCox = true;
    boxCox.boxCoxShift = 0.5;
    logTransform.boxCox = true;
    const GeneralizedCase cases[] = {
        {"gaussian", p0, {0.3, 0.0, 0.0, 1.0}, 0.0, 1.0},
        {"laplace", p0, {0.3, 0.0, 1.0, 1.0}, 1.0, 1.0},
        {"skewed, heteroscedastic", p0, {0.1, 0.2, 0.5, 1.5}, 0.5, 1.5},
        {"near uniform", p0, {0.2, 0.1, -0.95, 1.0}, -0.95, 1.0},
        {"AR(1) heavy left skew", p1, {0.1, 0.1, -0.6, 0.6, 0.7}, -0.6, 0.6},
        {"AR(2) strongly skewed Laplace", p2, {0.1, 0.05, 1.0, 2.0, 0.5, -0.3}, 1.0, 2.0},
        {"AR(2) oscillating", p2, {0.2, 0.0, 0.2, 0.8, 1.2, -0.5}, 0.2, 0.8},
        {"box-cox", boxCox, {0.05, 0.1, 0.3, 1.3, 0.5, 0.4}, 0.3, 1.3},
        {"log transform", logTransform, {0.1, 0.05, 0.0, 1.2, 0.0}, 0.0, 1.2},
    };
    // Incremented before use, so the cases take seeds 11, 12 and on in table order; inserting a
    // case changes the draws of those after it.
    std::uint64_t seed = 10;
    for (const GeneralizedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool transformed = c.settings.boxCox;
        const std::vector<double>& f = kPositiveModel;
        const GeneralizedLikelihood generator(kOutputs, 1, kPositiveModel.data(), c.settings);
        // The likelihood receives phi as a bare pointer without a length, so a row of the wrong
        // size has to stop the test before drawing.
        ASSERT_EQ(static_cast<std::size_t>(generator.getNumParameters()), c.phi.size());
        // Observations (the back-transform included) for the transformed cases, residuals else.
        std::vector<double> draws = drawMany(generator, f, c.phi, ++seed, transformed);
        // Residuals become data by adding the outputs back, which the fit then removes again.
        // Transformed draws are already observations and must not be shifted.
        if (!transformed)
            for (std::size_t i = 0; i < draws.size(); ++i)
                draws[i] += f[i % kOutputs];
        // The draws lie series after series, so each series is read as one replicate of kOutputs
        // values.
        const GeneralizedLikelihood fit(kOutputs, kSeries, draws.data(), c.settings);
        const std::vector<double> a = fit.getInnovations(f.data(), c.phi.data());
        const ZelDREAM::SkewExponentialPower sep(c.beta, c.xi);
        expectFits(a, [&sep](double v) { return sep.logDensity(v); });
        expectUncorrelated(a, kOutputs);
    }
}

TEST(ResidualDraws, RefuseParametersOutsideTheSupportAndLeaveTheSourceUntouched) {
    const std::vector<double> data(kOutputs, 1.0);
    // Each likelihood is paired with one parameter vector that breaks its support: a zero scale,
    // negative degrees of freedom, a NaN slope, a unit AR coefficient, a negative skewness, and a
    // scale that turns negative at some outputs.
    std::vector<std::pair<std::unique_ptr<NoiseLikelihood>, std::vector<double>>> cases;
    cases.emplace_back(std::make_unique<ZelDREAM::GaussianNoiseLikelihood>(kOutputs, 1, data.data()),
                       std::vector<double>{0.0});
    cases.emplace_back(std::make_unique<ZelDREAM::StudentTNoiseLikelihood>(kOutputs, 0.0, 1, data.data()),
                       std::vector<double>{1.0, -1.0});
    cases.emplace_back(
        std::make_unique<ZelDREAM::HeteroscedasticGaussianLikelihood>(kOutputs, 1, data.data()),
        std::vector<double>{0.1, NAN});
    cases.emplace_back(std::make_unique<ZelDREAM::AR1GaussianLikelihood>(kOutputs, 1, data.data()),
                       std::vector<double>{0.1, 1.0});
    cases.emplace_back(std::make_unique<GeneralizedLikelihood>(kOutputs, 1, data.data()),
                       std::vector<double>{0.1, 0.0, 0.0, -1.0});
    // sigma_t = 0.1 + 0.5 f_t is negative at f = -0.7.
    cases.emplace_back(std::make_unique<GeneralizedLikelihood>(kOutputs, 1, data.data()),
                       std::vector<double>{0.1, 0.5, 0.0, 1.0});
    for (const auto& c : cases) {
        SeededUniformSampler source(5);
        // An equal state after the throw shows that the parameters are checked before the first
        // uniform is taken, so a caller who catches the refusal can go on with an unchanged
        // stream.
        const SeededUniformSampler::State before = source.getState();
        std::vector<double> out(kOutputs);
        EXPECT_THROW(c.first->drawResiduals(kModel.data(), c.second.data(), source, out.data()),
                     std::invalid_argument);
        EXPECT_EQ(source.getState(), before);
    }

    // A likelihood of one's own without draws says so.
    class Flat : public NoiseLikelihood {
    public:
        int getNumOutputs() const override { return 1; }
        int getNumParameters() const override { return 0; }
        void getLikelihood(int numModel, const double*, const double*, std::vector<double>& result,
                           bool) const override {
            result.assign(static_cast<std::size_t>(numModel), 0.0);
        }
    };
    SeededUniformSampler source(5);
    double value = 0.0;
    // Flat overrides neither draw method, so the exception comes from the base class. The null
    // parameter pointer matches its zero parameters.
    EXPECT_THROW(Flat().drawObservations(&value, nullptr, source, &value), std::logic_error);
}

} // namespace
