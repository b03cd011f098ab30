// The generalized likelihood: golden values from tests/generalized_likelihood_golden.py (the SEP
// built from its definition, the AR start from the MA form, the Gaussian limits against the dense
// multivariate normal), the limits that tie it to the rest of the family, the SEP's moments,
// fixed parameters, support, errors, and recovery of known parameters by the sampler.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "zeldreamDiagnostics.hpp"
#include "zeldreamGeneralizedLikelihood.hpp"
#include "zeldreamJointPosteriorFromModel.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using ZelDREAM::GeneralizedLikelihood;
using ZelDREAM::GeneralizedLikelihoodSettings;
using ZelDREAM::SkewExponentialPower;

// The length of one series. Data are laid out replicate after replicate, so kData holds 2 * 6
// values and replicate s starts at 6s.
constexpr int kOutputs = 6;
// The golden script's data: two replicate series of six outputs and one model output.
const std::vector<double> kData = {1.3, 0.9, 2.4, 1.7, 0.6, 1.1, 1.0, 1.2, 2.1, 2.0, 0.4, 1.4};
const std::vector<double> kModel = {1.1, 1.0, 2.0, 1.9, 0.7, 1.2};
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

//! Every parameter sampled, AR order p.
GeneralizedLikelihoodSettings withOrder(int order) {
    // Parameters left unset in the settings are sampled, so only the order needs filling in.
    GeneralizedLikelihoodSettings settings;
    settings.arOrder = order;
    return settings;
}

//! Every parameter sampled: phi = (sigma0, sigma1, beta, xi, phi_1 .. phi_p[, lambda]).
GeneralizedLikelihood sampledAll(int order, int replicates = 2, bool boxCox = false, double shift = 0.0) {
    GeneralizedLikelihoodSettings settings;
    settings.arOrder = order;
    settings.boxCox = boxCox;
    settings.boxCoxShift = shift;
    // With one replicate the same pointer is passed, and only the first six of the twelve values
    // are used.
    return GeneralizedLikelihood(kOutputs, replicates, kData.data(), settings);
}

double logOf(const ZelDREAM::NoiseLikelihood& likelihood, const std::vector<double>& phi,
             bool useLogForm = true, const std::vector<double>& model = kModel) {
    std::vector<double> result;
    // Evaluates a single point. With useLogForm false the result is the density itself, despite
    // this helper's name.
    likelihood.getLikelihood(1, model.data(), phi.data(), result, useLogForm);
    // at() turns an empty result into an exception instead of a read past the end.
    return result.at(0);
}

// phi must hold 4 + order values, and one more for lambda when boxCox is set: six for order 2
// without the transform, six for order 1 with it. expected is always a log density.
struct GoldenCase {
    const char* name;
    int order;
    int replicates;
    bool boxCox;
    double shift;
    std::vector<double> phi;
    double expected;
};

// From tests/generalized_likelihood_golden.py.
const GoldenCase kGolden[] = {
    {"p0 skewed light tails", 0, 2, false, 0.0, {0.2, 0.1, 0.3, 1.4}, 0.2750116784921306},
    {"p1 heavy-tailed left skew", 1, 2, false, 0.0, {0.15, 0.05, -0.5, 0.7, 0.6}, -1.7899073506186787},
    {"p2 near Laplace", 2, 2, false, 0.0, {0.1, 0.2, 0.8, 1.2, 0.5, -0.3}, -2.5144952704087498},
    {"p0 near uniform", 0, 1, false, 0.0, {0.6, 0.0, -0.9, 2.0}, -4.34447313884232},
    {"box-cox lambda 0.3", 1, 2, true, 0.5, {0.2, 0.1, 0.2, 1.1, 0.4, 0.3}, -2.152647545692369},
    {"box-cox log", 0, 2, true, 0.0, {0.1, 0.05, 0.0, 0.9, 0.0}, -15.137830708342515},
    {"p1 one replicate", 1, 1, false, 0.0, {0.25, 0.1, 0.5, 1.5, -0.7}, -0.6897189607784174},
};

TEST(GeneralizedLikelihood, MatchesIndependentGoldenValuesInBothFormsAndInABatch) {
    for (const GoldenCase& c : kGolden) {
        SCOPED_TRACE(c.name);
        const GeneralizedLikelihood likelihood = sampledAll(c.order, c.replicates, c.boxCox, c.shift);
        // Checked before any evaluation because the likelihood receives phi as a bare pointer and
        // cannot notice a list that is too short.
        ASSERT_EQ(static_cast<std::size_t>(likelihood.getNumParameters()), c.phi.size());
        // Relative error for values above 1 in size and absolute below, so a log density near zero
        // does not demand impossible precision.
        EXPECT_NEAR(logOf(likelihood, c.phi), c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)));
        // Purely relative: the smallest density here is exp(-15.14), about 2.7e-7, for which an
        // absolute 1e-12 would allow errors of a few parts in a million.
        EXPECT_NEAR(logOf(likelihood, c.phi, false), std::exp(c.expected), 1e-12 * std::exp(c.expected));
        // The golden point between two others, evaluation-major.
        std::vector<double> model, phi;
        for (int j = 0; j < 3; ++j) {
            // The neighbours get the outputs scaled by 0.9 and 1.1. The middle point takes them
            // untouched, so no rounding in the factor reaches the golden comparison.
            for (double f : kModel)
                model.push_back(j == 1 ? f : f * (0.9 + 0.1 * j));
            // Only the two scale parameters vary, by 0.8 and 1.4; a sigma0 of 0.2 becomes 0.16 and
            // 0.28. The shape and correlation parameters stay put, which keeps the neighbours
            // inside the support.
            for (std::size_t i = 0; i < c.phi.size(); ++i)
                phi.push_back(j == 1 || i >= 2 ? c.phi[i] : c.phi[i] * (0.8 + 0.3 * j));
        }
        std::vector<double> result;
        likelihood.getLikelihood(3, model.data(), phi.data(), result, true);
        ASSERT_EQ(result.size(), 3u);
        // A wrong stride through model or phi would mix in a neighbour's values, which differ, and
        // miss the golden number.
        EXPECT_NEAR(result[1], c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)));
        EXPECT_TRUE(std::isfinite(result[0]) && std::isfinite(result[2]));
    }
}

// The limits: Gaussian innovations without correlation are the heteroscedastic Gaussian, beta =
// 1 the Laplace, Gaussian AR(1) the exact stationary AR(1) likelihood, Gaussian AR(2) the dense
// multivariate normal (golden script).
TEST(GeneralizedLikelihood, ReducesToTheFamilyAtItsLimits) {
    for (int replicates : {1, 2}) {
        SCOPED_TRACE(replicates);
        const ZelDREAM::HeteroscedasticGaussianLikelihood hetero(kOutputs, replicates, kData.data());
        const ZelDREAM::AR1GaussianLikelihood ar1(kOutputs, replicates, kData.data());
        // beta = 0 and xi = 1 make the innovations Gaussian. The first pair has a constant scale,
        // the second one that grows with the output.
        for (const std::vector<double>& ab : {std::vector<double>{0.3, 0.0}, std::vector<double>{0.1, 0.25}})
            EXPECT_NEAR(logOf(sampledAll(0, replicates), {ab[0], ab[1], 0.0, 1.0}), logOf(hetero, ab), 1e-12);
        // A moderate correlation, one close to the edge of stationarity, and none at all, where
        // the AR(1) must agree with independent errors.
        for (double rho : {0.6, -0.95, 0.0})
            EXPECT_NEAR(logOf(sampledAll(1, replicates), {0.3, 0.0, 0.0, 1.0, rho}), logOf(ar1, {0.3, rho}),
                        1e-12);
        // AR(2) with phi_2 = 0 is AR(1).
        EXPECT_NEAR(logOf(sampledAll(2, replicates), {0.3, 0.0, 0.0, 1.0, 0.6, 0.0}), logOf(ar1, {0.3, 0.6}),
                    1e-12);
    }
    // Checkable by hand: a Laplace with deviation 0.3 has scale b = 0.3 / sqrt(2) = 0.2121, and
    // the twelve absolute residuals sum to 2.1, so the log density is -12 log(2b) - 2.1 / b =
    // 10.2888 - 9.8995 = 0.3893.
    EXPECT_NEAR(logOf(sampledAll(0), {0.3, 0.0, 1.0, 1.0}), 0.38929563193989636, 1e-12);
    EXPECT_NEAR(logOf(sampledAll(2), {0.3, 0.0, 0.0, 1.0, 0.5, -0.3}), -1.6521844097232852, 1e-12);
    // phi_1 above 1 is still stationary here, since 1.2 - 0.5 = 0.7 and -0.5 - 1.2 = -1.7 are both
    // below 1 and -0.5 is above -1. A check on phi_1 alone would refuse it wrongly.
    EXPECT_NEAR(logOf(sampledAll(2), {0.3, 0.0, 0.0, 1.0, 1.2, -0.5}), -7.69771525009148, 1e-11);
    // One output of an AR(2): only the stationary first term.
    const GeneralizedLikelihood single(1, 1, kData.data(), withOrder(2));
    // The residual is 1.3 - 1.1 = 0.2 and the stationary variance 0.09 * 1.3 / (0.7 * (1.69 -
    // 0.25)) = 0.11607. A normal density with that variance gives -0.01447 in logs.
    EXPECT_NEAR(logOf(single, {0.3, 0.0, 0.0, 1.0, 0.5, -0.3}), -0.01447146859558579, 1e-13);
    // Box-Cox at lambda = 1 and K = 1 shifts data and outputs alike and has Jacobian 1.
    EXPECT_NEAR(logOf(sampledAll(1, 2, true, 1.0), {0.2, 0.1, 0.3, 1.4, 0.5, 1.0}),
                logOf(sampledAll(1), {0.2, 0.1, 0.3, 1.4, 0.5}), 1e-12);
}

// The standardised SEP integrates to one with zero mean and unit variance, whatever its shape
// (composite Simpson's rule on each side of the kink, over a range holding all but a
// negligible tail).
TEST(GeneralizedLikelihood, SkewExponentialPowerIsStandardised) {
    // Pairs of beta and xi: Gaussian, Laplace, skewed to either side, nearly box-shaped at -0.95
    // and nearly Laplace at 0.99.
    const double shapes[][2] = {{0.0, 1.0}, {1.0, 1.0}, {0.5, 2.5}, {-0.5, 0.4}, {-0.95, 1.7}, {0.99, 0.8}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape[0]) + " " + std::to_string(shape[1]));
        const SkewExponentialPower sep(shape[0], shape[1]);
        // Split at the kink a0 (z = 0), where the density is not smooth.
        const double kink = -sep.getShift() / sep.getSpread();
        // Integrals of p, a p and a^2 p. With unit variance the range of 60 either way is 60
        // standard deviations.
        double moments[3] = {0.0, 0.0, 0.0};
        for (const auto& range : {std::make_pair(-60.0, kink), std::make_pair(kink, 60.0)}) {
            // Simpson's rule needs an even number of intervals; an odd one would give the last
            // point the wrong weight.
            const int intervals = 200000;
            const double h = (range.second - range.first) / intervals;
            for (int i = 0; i <= intervals; ++i) {
                const double a = range.first + i * h;
                // The weights run 1, 4, 2, 4, ..., 4, 1. The kink is the end of one range and the
                // start of the other, so it gets an end weight on each side.
                const double weight = (i == 0 || i == intervals) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
                const double p = std::exp(sep.logDensity(a)) * weight * h / 3.0;
                moments[0] += p;
                moments[1] += p * a;
                moments[2] += p * a * a;
            }
        }
        // Near-box shapes have a kink at their shoulders, which limits Simpson's rule to O(h^2).
        const double tolerance = shape[0] < -0.9 ? 1e-6 : 1e-9;
        EXPECT_NEAR(moments[0], 1.0, tolerance);
        EXPECT_NEAR(moments[1], 0.0, tolerance);
        EXPECT_NEAR(moments[2], 1.0, tolerance);
    }
}

TEST(GeneralizedLikelihood, FixedParametersDropOutOfTheOrder) {
    GeneralizedLikelihoodSettings settings;
    settings.arOrder = 2;
    settings.sigma1 = 0.2;
    settings.xi = 1.2;
    // An empty entry leaves phi_1 sampled while phi_2 is fixed at -0.3, so the list can mix both
    // kinds.
    settings.phi = {std::nullopt, -0.3};
    const GeneralizedLikelihood fixed(kOutputs, 2, kData.data(), settings);
    // Six parameters for order 2, less sigma1, xi and phi_2.
    EXPECT_EQ(fixed.getNumParameters(), 3);
    EXPECT_EQ(fixed.getParameterNames(), (std::vector<std::string>{"sigma0", "beta", "phi_1"}));
    // The fixed values are slotted back into their places: {0.1, 0.8, 0.5} becomes the full list
    // below, in the same order as if everything were sampled.
    EXPECT_EQ(fixed.getFullParameters(std::vector<double>{0.1, 0.8, 0.5}.data()),
              (std::vector<double>{0.1, 0.2, 0.8, 1.2, 0.5, -0.3}));
    // The full parameters equal those of the "p2 near Laplace" golden case, so the value must too.
    EXPECT_NEAR(logOf(fixed, {0.1, 0.8, 0.5}), -2.5144952704087498, 1e-12);

    GeneralizedLikelihoodSettings boxCox;
    boxCox.boxCox = true;
    boxCox.boxCoxShift = 0.5;
    boxCox.lambda = 0.3;
    boxCox.arOrder = 1;
    boxCox.beta = 0.2;
    const GeneralizedLikelihood fixedLambda(kOutputs, 2, kData.data(), boxCox);
    EXPECT_EQ(fixedLambda.getParameterNames(), (std::vector<std::string>{"sigma0", "sigma1", "xi", "phi_1"}));
    // The "box-cox lambda 0.3" golden case again, with beta and lambda supplied by the settings
    // instead of phi.
    EXPECT_NEAR(logOf(fixedLambda, {0.2, 0.1, 1.1, 0.4}), -2.152647545692369, 1e-12);
    EXPECT_EQ(sampledAll(1, 2, true).getParameterNames(),
              (std::vector<std::string>{"sigma0", "sigma1", "beta", "xi", "phi_1", "lambda"}));
}

struct OutsideCase {
    const char* name;
    int order;
    std::vector<double> phi;
    std::vector<double> model;
};

// The third output is -2, so with sigma0 = 0.2 and sigma1 = 0.5 its scale would be 0.2 - 1.0 =
// -0.8, although both parameters are valid in themselves.
const std::vector<double> kNegativeModel = {1.1, 1.0, -2.0, 1.9, 0.7, 1.2};

// Each row breaks one rule and is otherwise valid. The stationarity rows sit exactly on the
// borders phi_1 + phi_2 = 1, phi_2 - phi_1 = 1 and phi_2 = -1, which are excluded. The xi of 1e200
// is finite, but its square exceeds the largest double, about 1.8e308.
const OutsideCase kOutside[] = {
    {"sigma0 0", 0, {0.0, 0.1, 0.0, 1.0}, kModel},
    {"sigma0 NaN", 0, {kNaN, 0.1, 0.0, 1.0}, kModel},
    {"sigma0 inf", 0, {kInf, 0.1, 0.0, 1.0}, kModel},
    {"sigma1 < 0", 0, {0.2, -0.1, 0.0, 1.0}, kModel},
    {"sigma1 inf", 0, {0.2, kInf, 0.0, 1.0}, kModel},
    {"sigma_t <= 0 at a negative output", 0, {0.2, 0.5, 0.0, 1.0}, kNegativeModel},
    {"beta -1", 0, {0.2, 0.1, -1.0, 1.0}, kModel},
    {"beta 1.01", 0, {0.2, 0.1, 1.01, 1.0}, kModel},
    {"beta NaN", 0, {0.2, 0.1, kNaN, 1.0}, kModel},
    {"xi 0", 0, {0.2, 0.1, 0.0, 0.0}, kModel},
    {"xi inf", 0, {0.2, 0.1, 0.0, kInf}, kModel},
    {"xi 1e200", 0, {0.2, 0.1, 0.0, 1e200}, kModel},
    {"phi 1", 1, {0.2, 0.1, 0.0, 1.0, 1.0}, kModel},
    {"phi NaN", 1, {0.2, 0.1, 0.0, 1.0, kNaN}, kModel},
    {"phi_1 + phi_2 = 1", 2, {0.2, 0.1, 0.0, 1.0, 0.5, 0.5}, kModel},
    {"phi_2 - phi_1 = 1", 2, {0.2, 0.1, 0.0, 1.0, -0.5, 0.5}, kModel},
    {"phi_2 -1", 2, {0.2, 0.1, 0.0, 1.0, 0.0, -1.0}, kModel},
};

TEST(GeneralizedLikelihood, OutsideTheSupportIsMinusInfinityOrZeroNeverNaN) {
    for (const OutsideCase& c : kOutside) {
        SCOPED_TRACE(c.name);
        const GeneralizedLikelihood likelihood = sampledAll(c.order);
        // A NaN equals nothing, so this comparison rejects it as well as any finite value.
        EXPECT_EQ(logOf(likelihood, c.phi, true, c.model), -kInf);
        EXPECT_EQ(logOf(likelihood, c.phi, false, c.model), 0.0);
    }
    const GeneralizedLikelihood boxCox = sampledAll(0, 2, true, 0.5);
    EXPECT_EQ(logOf(boxCox, {0.2, 0.1, 0.0, 1.0, kNaN}), -kInf);
    // The third output plus the shift is -0.6 + 0.5 = -0.1, for which the transform is not
    // defined.
    EXPECT_EQ(logOf(boxCox, {0.2, 0.1, 0.0, 1.0, 0.3}, true, {1.1, 1.0, -0.6, 1.9, 0.7, 1.2}), -kInf);
    // A lambda so large that the transform overflows.
    EXPECT_EQ(logOf(boxCox, {0.2, 0.1, 0.0, 1.0, 1e4}), -kInf);
}

// Where the density is zero because the Box-Cox transform overflows, the innovations (and, for
// an output's transform, the draws) are refused too, instead of carrying infinities.
TEST(GeneralizedLikelihood, AnOverflowingTransformIsRefusedWhereverTheDensityIsZero) {
    const GeneralizedLikelihood boxCox = sampledAll(0, 2, true, 0.5);
    std::vector<double> model = kModel;
    // With lambda = 40 this output's power is about 1e400 and overflows, while the largest datum
    // gives only 2.9^40, about 3e18. The second case therefore isolates the output's transform.
    model[3] = 1e10;
    struct Case {
        const char* name;
        std::vector<double> phi, model;
        bool drawsRefused; // the draws read the outputs, not the data
    };
    // In the second case sigma1 is 0, so the scale stays at 0.2 however large the output is.
    const Case cases[] = {
        {"the data's transform", {0.2, 0.1, 0.0, 1.0, 1e4}, kModel, false},
        {"an output's transform", {0.2, 0.0, 0.0, 1.0, 40.0}, model, true},
    };
    ZelDREAM::SeededUniformSampler source(5);
    std::vector<double> out(kOutputs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logOf(boxCox, c.phi, true, c.model), -kInf);
        zdtest::expectInvalidArgument([&] { boxCox.getInnovations(c.model.data(), c.phi.data()); });
        // A false flag only skips the draw checks for that case; it does not assert that drawing
        // succeeds.
        if (c.drawsRefused) {
            zdtest::expectInvalidArgument(
                [&] { boxCox.drawResiduals(c.model.data(), c.phi.data(), source, out.data()); });
            zdtest::expectInvalidArgument(
                [&] { boxCox.drawObservations(c.model.data(), c.phi.data(), source, out.data()); });
        }
    }
}

TEST(GeneralizedLikelihood, ExtremeValidParametersNeverGiveNaN) {
    // Used for sigma0 and sigma1 together, so the scale itself spans some 600 orders of magnitude.
    const double scales[] = {1e-300, 1e-8, 1.0, 1e8, 1e300};
    // The range of beta is open at -1 and closed at 1, so the list starts just above one end and
    // includes the other.
    const double betas[] = {-1.0 + 1e-12, -0.999, -0.5, 0.0, 0.5, 1.0};
    const double xis[] = {1e-100, 1e-3, 1.0, 1e3, 1e100};
    const GeneralizedLikelihood likelihood = sampledAll(1);
    for (bool logForm : {true, false})
        for (double s : scales)
            for (double beta : betas)
                for (double xi : xis)
                    for (double rho : {-1.0 + 1e-16, 0.0, 0.999999}) {
                        // The rho of -1 + 1e-16 rounds to the double next above -1, so it is still
                        // stationary, if barely.
                        const double value = logOf(likelihood, {s, s, beta, xi, rho}, logForm);
                        // Only NaN is ruled out. An infinite log density or a density of zero is
                        // an acceptable answer at these extremes.
                        EXPECT_FALSE(std::isnan(value)) << s << " " << beta << " " << xi << " " << rho;
                    }
    // A perfect fit at vanishing scale.
    const std::vector<double> perfect(kData.begin(), kData.begin() + kOutputs);
    // The outputs equal the first replicate, so a single replicate makes every residual zero. At
    // sigma0 = 1e-300 each of the six terms adds about 691 to the log density, which is why only
    // the log form is asked for: the plain density would overflow.
    const GeneralizedLikelihood one = sampledAll(2, 1);
    for (double beta : betas)
        EXPECT_FALSE(std::isnan(logOf(one, {1e-300, 0.0, beta, 1.0, 0.3, 0.2}, true, perfect))) << beta;
}

TEST(GeneralizedLikelihood, RefusesBadSettingsWithAnErrorMessage) {
    const std::vector<double> negative = {1.0, -1.0, 2.0, 3.0, 4.0, 5.0};
    auto with = [](std::function<void(GeneralizedLikelihoodSettings&)> change,
                   const double* data = kData.data()) {
        // The construction is deferred, so that it throws inside the check and not while the table
        // is being built. Both captures are copies because with()'s parameters are gone by the
        // time the returned function runs.
        return [change, data] {
            GeneralizedLikelihoodSettings settings;
            change(settings);
            GeneralizedLikelihood(kOutputs, 1, data, settings);
        };
    };
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"order 3", with([](GeneralizedLikelihoodSettings& s) { s.arOrder = 3; })},
        {"order -1", with([](GeneralizedLikelihoodSettings& s) { s.arOrder = -1; })},
        {"phi list too long", with([](GeneralizedLikelihoodSettings& s) { s.phi = {0.5}; })},
        {"fixed sigma0 0", with([](GeneralizedLikelihoodSettings& s) { s.sigma0 = 0.0; })},
        {"fixed sigma1 NaN", with([](GeneralizedLikelihoodSettings& s) { s.sigma1 = kNaN; })},
        {"fixed beta -1", with([](GeneralizedLikelihoodSettings& s) { s.beta = -1.0; })},
        {"fixed xi -1", with([](GeneralizedLikelihoodSettings& s) { s.xi = -1.0; })},
        {"fixed phi 1", with([](GeneralizedLikelihoodSettings& s) {
             // A phi of 1 is a random walk, which has no stationary start.
             s.arOrder = 1;
             s.phi = {1.0};
         })},
        {"fixed phi non-stationary", with([](GeneralizedLikelihoodSettings& s) {
             // Each value is below 1 on its own, but their sum is 1.3; the coefficients have to be
             // checked together.
             s.arOrder = 2;
             s.phi = {0.8, 0.5};
         })},
        {"fixed lambda inf", with([](GeneralizedLikelihoodSettings& s) {
             s.boxCox = true;
             s.lambda = kInf;
         })},
        {"fixed lambda overflowing the data's transform", with([](GeneralizedLikelihoodSettings& s) {
             // A power such as 2.4^10000 is about 10^3802. A fixed lambda like this could never
             // give a usable density, so it is refused at construction, whereas a sampled one
             // merely scores minus infinity.
             s.boxCox = true;
             s.lambda = 1e4;
         })},
        {"shift NaN", with([](GeneralizedLikelihoodSettings& s) {
             s.boxCox = true;
             s.boxCoxShift = kNaN;
         })},
        {"data below -K", with([](GeneralizedLikelihoodSettings& s) { s.boxCox = true; }, negative.data())},
        {"null data", [] { GeneralizedLikelihood(kOutputs, 1, nullptr); }},
        {"no output", [] { GeneralizedLikelihood(0, 1, kData.data()); }},
        {"SEP beta 2", [] { SkewExponentialPower(2.0, 1.0); }},
        {"SEP xi NaN", [] { SkewExponentialPower(0.0, kNaN); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        zdtest::expectInvalidArgument(c.second);
    }
    const GeneralizedLikelihood likelihood = sampledAll(0);
    std::vector<double> result;
    const double phi[] = {0.2, 0.1, 0.0, 1.0};
    // phi is valid throughout, so each of the three calls has exactly one bad argument: a negative
    // count, no outputs, no parameters.
    EXPECT_THROW(likelihood.getLikelihood(-1, kModel.data(), phi, result, true), std::invalid_argument);
    EXPECT_THROW(likelihood.getLikelihood(1, nullptr, phi, result, true), std::invalid_argument);
    EXPECT_THROW(likelihood.getLikelihood(1, kModel.data(), nullptr, result, true), std::invalid_argument);
}

// Each refusal names the call that refused, "ERROR: Class::method(): ", whichever check fails.
TEST(GeneralizedLikelihood, RefusalsNameTheRefusingCall) {
    const GeneralizedLikelihood likelihood = sampledAll(0);
    const GeneralizedLikelihood boxCox = sampledAll(0, 2, true, 0.0);
    // The first list has xi = -1. The second is valid by itself but fails with the outputs below,
    // whose first value gives a scale of 0.1 + 0.5 * (-1) = -0.4.
    const std::vector<double> outside = {0.1, 0.0, 0.0, -1.0}, negativeScale = {0.1, 0.5, 0.0, 1.0};
    const std::vector<double> below = {-1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    std::vector<double> result, out(kOutputs);
    ZelDREAM::SeededUniformSampler source(3);
    // Order 1 with two coefficients, so the list and the order disagree.
    GeneralizedLikelihoodSettings twoPhi = withOrder(1);
    twoPhi.phi = {0.1, 0.2};
    // Several methods appear twice with different faults, so that separate checks inside one
    // method are held to the same prefix.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"GeneralizedLikelihood::GeneralizedLikelihood()",
         [] { GeneralizedLikelihood(kOutputs, 1, kData.data(), withOrder(3)); }},
        {"GeneralizedLikelihood::GeneralizedLikelihood()",
         [&] { GeneralizedLikelihood(kOutputs, 1, kData.data(), twoPhi); }},
        {"SkewExponentialPower::SkewExponentialPower()", [] { SkewExponentialPower(2.0, 1.0); }},
        {"GeneralizedLikelihood::getLikelihood()",
         [&] { likelihood.getLikelihood(-1, kModel.data(), outside.data(), result, true); }},
        {"GeneralizedLikelihood::getInnovations()",
         [&] { likelihood.getInnovations(nullptr, outside.data()); }},
        {"GeneralizedLikelihood::getInnovations()",
         [&] { likelihood.getInnovations(kModel.data(), outside.data()); }},
        {"GeneralizedLikelihood::drawResiduals()",
         [&] { likelihood.drawResiduals(below.data(), negativeScale.data(), source, out.data()); }},
        {"GeneralizedLikelihood::drawResiduals()",
         [&] {
             // The parameters are all valid and the scale is a constant 0.1; with K = 0 it is the
             // output of -1 that the transform cannot take.
             boxCox.drawResiduals(below.data(), std::vector<double>{0.1, 0.0, 0.0, 1.0, 1.0}.data(), source,
                                  out.data());
         }},
    };
    for (const auto& c : cases) {
        const std::string message = zdtest::messageOf<std::invalid_argument>(c.second);
        // rfind with start 0 can match only at the very beginning, so this tests for a prefix.
        EXPECT_EQ(message.rfind("ERROR: " + c.first + ": ", 0), 0u) << message;
    }
}

// The innovations are the filter's: fed back through the inverse filter they rebuild the data.
TEST(GeneralizedLikelihood, InnovationsInvertTheFilter) {
    const GeneralizedLikelihood likelihood = sampledAll(2);
    const std::vector<double> phi = {0.1, 0.2, 0.8, 1.2, 0.5, -0.3};
    // One standardised innovation per datum, replicate after replicate like the data.
    const std::vector<double> a = likelihood.getInnovations(kModel.data(), phi.data());
    ASSERT_EQ(a.size(), kData.size());
    // The stationary start of an AR(2): s_1^2 = (1 - phi_2) / ((1 + phi_2)((1 - phi_2)^2 - phi_1^2)).
    const double s1 = std::sqrt(1.3 / (0.7 * (1.3 * 1.3 - 0.25))), r = 0.5 / 1.3,
                 s2 = 1.0 / std::sqrt(1.0 - 0.09);
    for (int s = 0; s < 2; ++s) {
        // Each replicate starts afresh; the filter must not run on from the end of the previous
        // series.
        std::vector<double> e(kOutputs);
        for (int t = 0; t < kOutputs; ++t) {
            // The scale follows the model output: 0.1 + 0.2 * 1.1 = 0.32 for the first one.
            const double sigma = 0.1 + 0.2 * kModel[t];
            const double innovation = sigma * a[s * kOutputs + t];
            // The first two errors lack the two predecessors the recursion needs, so they follow
            // the stationary law. r is the lag-one correlation, 0.5 / 1.3 = 0.385, and s2^2 is the
            // variance left once e[0] is known: 1.2897 * (1 - 0.385^2) = 1.0989 = 1 / (1 - 0.09).
            e[t] = t == 0   ? s1 * innovation
                   : t == 1 ? r * e[0] + s2 * innovation
                            : 0.5 * e[t - 1] - 0.3 * e[t - 2] + innovation;
            EXPECT_NEAR(e[t] + kModel[t], kData[s * kOutputs + t], 1e-12);
        }
    }
    EXPECT_THROW(
        likelihood.getInnovations(kModel.data(), std::vector<double>{0.1, 0.2, 0.8, 1.2, 0.5, 0.5}.data()),
        std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Recovery on synthetic data
// ---------------------------------------------------------------------------------------------

//! y(t) = A exp(-k t) at n times.
class Decay : public ZelDREAM::CustomModelWrapper {
public:
    using CustomModelWrapper::evaluate;
    explicit Decay(int n) : numTimes(n) {}
    int getNumDimensions() const override { return 2; }
    int getNumOutputs() const override { return numTimes; }
    // Parameters come as pairs (A, k) and outputs go out point after point, numTimes to each.
    // Times step by 0.1 from 0, so 150 outputs reach 14.9.
    void evaluate(const double* x, int numPoints, double* y) const override {
        for (int p = 0; p < numPoints; ++p)
            for (int t = 0; t < numTimes; ++t)
                y[p * numTimes + t] = x[2 * p] * std::exp(-x[2 * p + 1] * 0.1 * t);
    }

private:
    int numTimes;
};

// Data drawn from the model with SEP innovations after an AR(1) filter; every parameter (the
// model's two and the error model's five) must lie in its central 99 % posterior interval, seed
// after seed.
TEST(GeneralizedLikelihood, RecoversModelAndErrorModelFromSyntheticData) {
    const int n = 150;
    const Decay model(n);
    // With these values the output falls from 5 to 5 exp(-4.47) = 0.057, and the error scale from
    // 0.55 to about 0.056. The early part thus informs sigma1 and the late part sigma0.
    const std::vector<double> truth = {5.0, 0.3, 0.05, 0.1,
                                       0.5, 1.5, 0.6}; // A, k, sigma0, sigma1, beta, xi, phi
    // Both bounds keep every point inside the support: sigma0 and xi above 0, beta above -1 and
    // phi short of either unit root.
    const double lower[] = {1.0, 0.05, 0.001, 0.0, -0.99, 0.2, -0.99};
    const double upper[] = {10.0, 1.0, 1.0, 1.0, 1.0, 5.0, 0.99};
    for (std::uint64_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        ZelDREAM::SeededUniformSampler source(seed);
        std::vector<double> f(n), y(n);
        model.evaluate(truth.data(), 1, f.data());
        // The outputs stand in as data only because the constructor wants some; drawing uses the
        // outputs and parameters given to the call.
        const GeneralizedLikelihood generator(n, 1, f.data(), withOrder(1));
        // Skips A and k: the error model's parameters follow the model's two, in its own order
        // sigma0, sigma1, beta, xi, phi_1.
        generator.drawObservations(f.data(), truth.data() + 2, source, y.data());

        const GeneralizedLikelihood likelihood(n, 1, y.data(), withOrder(1));
        ZelDREAM::JointPosteriorFromModel posterior(&model, &likelihood);
        const int transitions = 6000;
        // The chain count of 21 is repeated in the R-hat call below, and the two must agree or the
        // samples would be cut into the wrong chains.
        const zdtest::FlatPriorRun run(posterior, lower, upper, source, 21, 6000, transitions, 1.0e-12);
        const std::vector<double>& samples = run.samples;
        const ZelDREAM::DiagnosticValues rhat = ZelDREAM::computeSplitRHat(samples, transitions, 21, 7);
        for (int j = 0; j < 7; ++j) {
            SCOPED_TRACE(j);
            // Checked alongside the intervals because quantiles of chains that have not mixed say
            // little about the posterior.
            EXPECT_LT(rhat.values[j], 1.05);
            std::vector<double> column;
            // Samples are rows of seven values, so stepping by seven from j collects one parameter
            // across all chains and transitions.
            for (std::size_t p = 0; p < samples.size() / 7; ++p)
                column.push_back(samples[p * 7 + j]);
            std::sort(column.begin(), column.end());
            // Positions in the sorted column: with 6000 * 21 = 126000 draws the two ends are
            // entries 629 and 125369.
            const double low = column[static_cast<std::size_t>(0.005 * (column.size() - 1))];
            const double high = column[static_cast<std::size_t>(0.995 * (column.size() - 1))];
            // Seven parameters over three seeds make 21 intervals of 99 %, so even a correct
            // sampler would miss at least one for roughly one choice of seeds in five. A miss
            // after changing the seeds or the random stream is therefore not proof of a defect.
            EXPECT_LE(low, truth[j]);
            EXPECT_GE(high, truth[j]);
        }
    }
}

} // namespace
