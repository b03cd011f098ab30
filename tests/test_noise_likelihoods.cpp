// The likelihoods with sampled noise parameters: values against golden numbers, the limits that
// tie the family together, NaN-free behaviour outside the support, and argument errors.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "zeldreamNoiseLikelihood.hpp"

namespace {

using ZelDREAM::AR1GaussianLikelihood;
using ZelDREAM::GaussianNoiseLikelihood;
using ZelDREAM::HeteroscedasticGaussianLikelihood;
using ZelDREAM::NoiseLikelihood;
using ZelDREAM::StudentTNoiseLikelihood;

// kModel, kGroups and each replicate in kData have this length. The likelihoods receive kData as a
// bare pointer, so changing the count means resizing all three together.
constexpr int kOutputs = 5;
// Two replicate observations of five outputs, sample-major, and one model output.
const std::vector<double> kData = {1.2, -0.4, 2.5, 0.3, -1.1, 0.9, -0.1, 2.2, 0.7, -1.6};
// The residuals against kData are 0.2, -0.1, 0.5, -0.2, 0.1 for the first replicate and -0.1, 0.2,
// 0.2, 0.2, -0.4 for the second. Their sums of squares, 0.35 and 0.29, let the Gaussian golden
// values be checked by hand.
const std::vector<double> kModel = {1.0, -0.3, 2.0, 0.5, -1.2};
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Entry i names the sigma that output i uses: outputs 0 and 1 share phi[0], outputs 2 to 4 share
// phi[1].
const std::vector<int> kGroups = {0, 0, 1, 1, 1};

using Factory = std::function<std::unique_ptr<NoiseLikelihood>(int replicates)>;

// With one replicate only the first five values of kData count. kData holds two replicates, so no
// factory may be asked for more than 2.
std::unique_ptr<NoiseLikelihood> gaussian(int replicates) {
    return std::make_unique<GaussianNoiseLikelihood>(kOutputs, replicates, kData.data());
}
std::unique_ptr<NoiseLikelihood> grouped(int replicates) {
    return std::make_unique<GaussianNoiseLikelihood>(kGroups, replicates, kData.data());
}
// A positive nu given here is fixed, which leaves the scale as the only entry of phi.
std::unique_ptr<NoiseLikelihood> studentFixed(int replicates) {
    return std::make_unique<StudentTNoiseLikelihood>(kOutputs, 4.0, replicates, kData.data());
}
// A nu of 0 is no degrees of freedom but a switch: nu becomes the second entry of phi, after the
// scale.
std::unique_ptr<NoiseLikelihood> studentSampled(int replicates) {
    return std::make_unique<StudentTNoiseLikelihood>(kOutputs, 0.0, replicates, kData.data());
}
// Parameters are a and b, with standard deviation a + b * |f| at model output f. For a = 0.3, b =
// 0.2 and the third output 2.0 this gives 0.7.
std::unique_ptr<NoiseLikelihood> hetero(int replicates) {
    return std::make_unique<HeteroscedasticGaussianLikelihood>(kOutputs, replicates, kData.data());
}
// Parameters are sigma and rho, where sigma is the standard deviation of the innovations, not of
// the residuals. Each replicate is a series of its own, so no correlation runs from the fifth
// value of one into the first of the next.
std::unique_ptr<NoiseLikelihood> ar1(int replicates) {
    return std::make_unique<AR1GaussianLikelihood>(kOutputs, replicates, kData.data());
}

// Evaluates a batch of one at kModel. The size check does not stop the test, so an empty result is
// turned into NaN, which fails the comparisons and NaN checks of the callers instead of reading
// past the end.
double logOf(const NoiseLikelihood& likelihood, const std::vector<double>& phi, bool useLogForm = true) {
    std::vector<double> result;
    likelihood.getLikelihood(1, kModel.data(), phi.data(), result, useLogForm);
    EXPECT_EQ(result.size(), 1u);
    return result.empty() ? kNaN : result[0];
}

// The table keeps a factory, not a finished likelihood, so a test builds a new object for the
// replicate count of each row.
struct GoldenCase {
    const char* name;
    Factory make;
    int replicates;
    std::vector<double> phi;
    double expected; // log likelihood, by the textbook formula written out term by term
};

// Golden values computed independently in Python from the densities written out per residual
// (math.lgamma for Student-t; AR(1) checked against the dense multivariate normal with
// covariance sigma^2 rho^|i-j| / (1 - rho^2)).
const GoldenCase kGolden[] = {
    {"gaussian, one replicate", gaussian, 1, {0.7}, -3.1684608034725583},
    {"gaussian, two replicates", gaussian, 2, {0.7}, -6.275697117149198},
    {"gaussian, two groups", grouped, 2, {0.4, 1.3}, -7.570671304964521},
    {"student-t, fixed nu 4", studentFixed, 2, {0.6}, -5.758041618655332},
    {"student-t, sampled nu", studentSampled, 1, {0.6, 2.5}, -3.1489064684721555},
    // Large nu, in 40-digit arithmetic: lgamma differences there need more than doubles.
    {"student-t, nu 300", studentSampled, 1, {0.6, 300.0}, -2.532038161794073},
    {"student-t, nu 4e6", studentSampled, 1, {0.6, 4.0e6}, -2.526676060551816},
    {"student-t, nu 1e15", studentSampled, 1, {0.6, 1.0e15}, -2.526675658304523},
    {"heteroscedastic", hetero, 2, {0.3, 0.2}, -3.1117996462069106},
    {"ar1, rho 0.6", ar1, 2, {0.5, 0.6}, -4.790600629075694},
    {"ar1, rho -0.95", ar1, 1, {0.5, -0.95}, -2.8124082137128044},
};

// For the first row, 5 * (-0.918939 - ln 0.7) - 0.35 / (2 * 0.49) = -2.811318 - 0.357143 =
// -3.168461. The second row doubles the first term and uses 0.64 as the sum of squares.
TEST(NoiseLikelihood, MatchesGoldenValuesInBothFormsAndInABatch) {
    for (const GoldenCase& c : kGolden) {
        SCOPED_TRACE(c.name);
        const auto likelihood = c.make(c.replicates);
        // This must stop the test on a mismatch: phi is passed on as a pointer without a length,
        // so a wrong count would read outside the vector.
        ASSERT_EQ(static_cast<std::size_t>(likelihood->getNumParameters()), c.phi.size());
        EXPECT_EQ(likelihood->getNumOutputs(), kOutputs);
        EXPECT_NEAR(logOf(*likelihood, c.phi), c.expected, 1e-13 * std::fabs(c.expected));
        // The plain form is compared relative to its own size, since exp(-7.57) is only about 5e-4
        // and an absolute bound would say little.
        EXPECT_NEAR(logOf(*likelihood, c.phi, false), std::exp(c.expected), 1e-13 * std::exp(c.expected));

        // Evaluation-major batch: the golden point between two others with other outputs and noise.
        std::vector<double> model, phi;
        // Point 0 shifts the outputs by -0.7 and scales the noise by 0.3; point 2 shifts by +0.3
        // and scales by 0.7. Factors between 0 and 1 keep every parameter inside its support, for
        // example rho -0.95 becomes -0.665.
        for (int j = 0; j < 3; ++j) {
            for (double f : kModel)
                model.push_back(j == 1 ? f : f + 0.5 * j - 0.7);
            for (double p : c.phi)
                phi.push_back(j == 1 ? p : p * (0.3 + 0.2 * j));
        }
        // The stale entry shows that the call replaces the contents: appending would give four
        // values, not three.
        std::vector<double> result = {99.0};
        likelihood->getLikelihood(3, model.data(), phi.data(), result, true);
        ASSERT_EQ(result.size(), 3u);
        EXPECT_NEAR(result[1], c.expected, 1e-13 * std::fabs(c.expected));
        EXPECT_TRUE(std::isfinite(result[0]) && std::isfinite(result[2]));
        // Differing neighbours show that each evaluation reads its own row of outputs and noise.
        EXPECT_NE(result[0], result[1]);
    }
}

// The limits that tie the family to the Gaussian: each reduces to it at one parameter value.
TEST(NoiseLikelihood, ReducesToTheGaussianAtItsLimits) {
    for (int replicates : {1, 2}) {
        SCOPED_TRACE(replicates);
        const auto reference = gaussian(replicates);
        const double sigma = 0.45;
        const double expected = logOf(*reference, {sigma});
        // At rho 0 the covariance sigma^2 rho^|i-j| / (1 - rho^2) is sigma^2 on the diagonal and 0
        // elsewhere.
        EXPECT_NEAR(logOf(*ar1(replicates), {sigma, 0.0}), expected, 1e-12);
        EXPECT_NEAR(logOf(*hetero(replicates), {sigma, 0.0}), expected, 1e-12);
        EXPECT_NEAR(logOf(*grouped(replicates), {sigma, sigma}), expected, 1e-12);
        // Student-t tends to the Gaussian as 1/nu; lgamma differences this large need the
        // asymptotic series to keep their digits.
        EXPECT_NEAR(logOf(*studentSampled(replicates), {sigma, 1.0e12}), expected, 1e-9);
        // The gap to the Gaussian is itself of order 1/nu, so the bound is wider here than at
        // 1e12. The golden values show its size: nu 4e6 and 1e15 differ by about 4e-7.
        EXPECT_NEAR(logOf(*studentSampled(replicates), {sigma, 1.0e7}), expected, 1e-5);
    }
}

// A data offset that dwarfs the residuals must not cost digits (the spread is kept about the
// mean instead of expanding squares).
TEST(NoiseLikelihood, GaussianKeepsItsDigitsForLargeOffsets) {
    // Squares of values near 1e8 are near 1e16, where neighbouring doubles lie 2 apart, so a sum
    // of squared residuals of 0.64 would vanish in their difference.
    const double offset = 1.0e8;
    std::vector<double> data = kData, model = kModel;
    for (double& v : data)
        v += offset;
    for (double& v : model)
        v += offset;
    const GaussianNoiseLikelihood shifted(kOutputs, 2, data.data());
    std::vector<double> result;
    const double sigma = 0.7;
    shifted.getLikelihood(1, model.data(), &sigma, result, true);
    // The offset cancels, so the golden value for two replicates applies. Doubles near 1e8 are
    // about 1.5e-8 apart, which already rounds the shifted inputs and rules out the 1e-13 used
    // elsewhere.
    EXPECT_NEAR(result[0], -6.275697117149198, 1e-7);
}

struct OutsideCase {
    const char* name;
    Factory make;
    std::vector<double> phi;
};

// Each row puts one parameter outside its range and leaves the others valid. The heteroscedastic a
// must be positive even when b alone would give a positive spread, while b = 0 is allowed.
const OutsideCase kOutside[] = {
    {"gaussian sigma 0", gaussian, {0.0}},
    {"gaussian sigma < 0", gaussian, {-1.0}},
    {"gaussian sigma NaN", gaussian, {kNaN}},
    {"gaussian sigma inf", gaussian, {kInf}},
    {"grouped second sigma 0", grouped, {0.4, 0.0}},
    {"grouped first sigma NaN", grouped, {kNaN, 1.0}},
    {"student scale 0", studentFixed, {0.0}},
    {"student scale -inf", studentFixed, {-kInf}},
    {"student nu 0", studentSampled, {0.6, 0.0}},
    {"student nu < 0", studentSampled, {0.6, -2.0}},
    {"student nu inf", studentSampled, {0.6, kInf}},
    {"student nu NaN", studentSampled, {0.6, kNaN}},
    {"hetero a 0", hetero, {0.0, 0.2}},
    {"hetero b < 0", hetero, {0.3, -0.1}},
    {"hetero b inf", hetero, {0.3, kInf}},
    {"hetero b NaN", hetero, {0.3, kNaN}},
    {"ar1 rho 1", ar1, {0.5, 1.0}},
    {"ar1 rho -1", ar1, {0.5, -1.0}},
    {"ar1 rho 1.5", ar1, {0.5, 1.5}},
    {"ar1 rho NaN", ar1, {0.5, kNaN}},
    {"ar1 sigma 0", ar1, {0.0, 0.3}},
};

TEST(NoiseLikelihood, OutsideTheSupportIsMinusInfinityOrZeroNeverNaN) {
    for (const OutsideCase& c : kOutside) {
        SCOPED_TRACE(c.name);
        const auto likelihood = c.make(2);
        // Exact equality also rejects NaN, which equals nothing.
        EXPECT_EQ(logOf(*likelihood, c.phi), -kInf);
        EXPECT_EQ(logOf(*likelihood, c.phi, false), 0.0);
    }
}

// Valid but extreme parameters: the value may underflow to -inf or be huge, but is never NaN.
TEST(NoiseLikelihood, ExtremeValidParametersNeverGiveNaN) {
    // The square of 1e-300 underflows to 0 and that of 1e300 overflows to infinity, while 1e-150
    // and 1e150 still have finite, nonzero squares.
    const double scales[] = {1e-300, 1e-150, 1e-8, 1.0, 1e8, 1e150, 1e300};
    const double shapes[] = {1e-300, 1e-8, 0.5, 30.0, 1e6, 1e12, 1e300};
    // The outermost values round to the doubles next to -1 and 1, about 1.1e-16 away, and so
    // remain valid. A much smaller step such as 1e-17 would round to exactly 1, which is outside
    // the support.
    const double rhos[] = {-1.0 + 1e-16, -0.999999999, 0.0, 0.999999999, 1.0 - 1e-16};
    for (bool logForm : {true, false})
        for (double s : scales) {
            EXPECT_FALSE(std::isnan(logOf(*gaussian(2), {s}, logForm))) << s;
            // The reciprocal pairs a tiny sigma with a huge one, so one sum meets extremes of both
            // signs.
            EXPECT_FALSE(std::isnan(logOf(*grouped(2), {s, 1.0 / s}, logForm))) << s;
            for (double nu : shapes)
                EXPECT_FALSE(std::isnan(logOf(*studentSampled(2), {s, nu}, logForm))) << s << " " << nu;
            for (double b : {0.0, 1e-300, 1.0, 1e300})
                EXPECT_FALSE(std::isnan(logOf(*hetero(2), {s, b}, logForm))) << s << " " << b;
            for (double rho : rhos)
                EXPECT_FALSE(std::isnan(logOf(*ar1(2), {s, rho}, logForm))) << s << " " << rho;
        }
    // A perfect fit with a vanishing scale: 0 / (a variance that underflows) must stay 0.
    const std::vector<double> perfect(kData.begin(), kData.begin() + kOutputs);
    // One replicate is used because the model output equals the first five data values, which
    // makes all residuals exactly 0.
    std::vector<std::pair<std::unique_ptr<NoiseLikelihood>, std::vector<double>>> fits;
    fits.emplace_back(gaussian(1), std::vector<double>{1e-300});
    fits.emplace_back(grouped(1), std::vector<double>{1e-300, 1e-200});
    fits.emplace_back(studentSampled(1), std::vector<double>{1e-300, 1e-300});
    fits.emplace_back(studentFixed(1), std::vector<double>{1e-300});
    fits.emplace_back(hetero(1), std::vector<double>{1e-300, 0.0});
    fits.emplace_back(ar1(1), std::vector<double>{1e-300, 0.5});
    for (const auto& fit : fits) {
        std::vector<double> result;
        // Called directly because logOf always evaluates at kModel, which does not fit the data
        // exactly.
        fit.first->getLikelihood(1, perfect.data(), fit.second.data(), result, true);
        EXPECT_FALSE(std::isnan(result[0])) << fit.second[0];
    }
}

TEST(NoiseLikelihood, RefusesBadSettingsWithAnErrorMessage) {
    const double nan = kNaN;
    const std::vector<double> badData = {1.0, nan, 2.0, 3.0, 4.0};
    // Each constructor call sits in a lambda so that it throws when the loop runs it, not while
    // the table is being built. A nu of 0 is absent because it selects the sampled form.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"no output", [] { GaussianNoiseLikelihood(0, 1, kData.data()); }},
        {"no data", [] { AR1GaussianLikelihood(kOutputs, 0, kData.data()); }},
        {"null data", [] { HeteroscedasticGaussianLikelihood(kOutputs, 1, nullptr); }},
        {"NaN data", [&] { StudentTNoiseLikelihood(kOutputs, 3.0, 1, badData.data()); }},
        {"negative nu", [] { StudentTNoiseLikelihood(kOutputs, -1.0, 1, kData.data()); }},
        {"NaN nu", [] { StudentTNoiseLikelihood(kOutputs, kNaN, 1, kData.data()); }},
        {"infinite nu", [] { StudentTNoiseLikelihood(kOutputs, kInf, 1, kData.data()); }},
        {"empty grouping", [] { GaussianNoiseLikelihood(std::vector<int>{}, 1, kData.data()); }},
        {"negative group",
         [] {
             GaussianNoiseLikelihood(std::vector<int>{0, -1, 0, 0, 0}, 1, kData.data());
         }},
        {"group without output",
         [] {
             // Group numbers must run from 0 without gaps. Here group 1 owns no output, so no
             // residual would inform its sigma.
             GaussianNoiseLikelihood(std::vector<int>{0, 2, 0, 2, 0}, 1, kData.data());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        zdtest::expectInvalidArgument(c.second);
    }
}

TEST(NoiseLikelihood, RefusesBadBatchesAndLeavesAnEmptyBatchEmpty) {
    const auto likelihood = ar1(1);
    const double phi[] = {0.5, 0.2};
    // Two old values make it visible that the empty batch at the end clears the result.
    std::vector<double> result = {1.0, 2.0};
    EXPECT_THROW(likelihood->getLikelihood(-1, kModel.data(), phi, result, true), std::invalid_argument);
    EXPECT_THROW(likelihood->getLikelihood(1, nullptr, phi, result, true), std::invalid_argument);
    EXPECT_THROW(likelihood->getLikelihood(1, kModel.data(), nullptr, result, true), std::invalid_argument);
    // With a count of 0 the null pointers are accepted, although the same nulls are refused for a
    // count of 1.
    likelihood->getLikelihood(0, nullptr, nullptr, result, true);
    EXPECT_TRUE(result.empty());
}

} // namespace
