// The six univariate distributions and the default uniform source: support and type codes,
// densities, the exact order of uniform draws, and goodness of fit of their samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamSeededUniform.hpp"

using namespace ZelDREAM;
using zdtest::ScriptedUniform;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.283185307179586;

using Factory = std::function<std::unique_ptr<BasePDF>()>;

template <class T, class... Args> Factory make(Args... args) {
    return [=] { return std::unique_ptr<BasePDF>(new T(args...)); };
}

//! 53-bit uniforms from a fixed-seed Mersenne twister, independent of the C library's rand().
class TwisterUniform : public BaseUniform {
public:
    explicit TwisterUniform(std::uint64_t seed) : engine(seed) {}
    double getSample01() const override { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }

private:
    mutable std::mt19937_64 engine;
};

double upperTail(double z) {
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

//! Distribution function of Gaussian(mean, variance) truncated to [lower, upper], each side of
//! the mean computed from its own tail so that far tails keep their precision.
double truncatedCdf(double x, double mean, double variance, double lower, double upper) {
    const double sd = std::sqrt(variance);
    const double a = (lower - mean) / sd, b = (upper - mean) / sd, z = (x - mean) / sd;
    if (a >= 0.0)
        return (upperTail(a) - upperTail(z)) / (upperTail(a) - upperTail(b));
    if (b <= 0.0)
        return (upperTail(-z) - upperTail(-a)) / (upperTail(-b) - upperTail(-a));
    return (std::erf(z / std::sqrt(2.0)) - std::erf(a / std::sqrt(2.0))) /
           (std::erf(b / std::sqrt(2.0)) - std::erf(a / std::sqrt(2.0)));
}

double boxMullerCos(double u1, double u2, double mean, double sd) {
    return mean + std::sqrt(-2.0 * std::log(u1)) * sd * std::cos(kTwoPi * u2);
}

// ---- Support and type codes --------------------------------------------------------------------

struct SupportCase {
    const char* name;
    Factory pdf;
    int type;
    bool boundedBelow, boundedAbove;
    double lower, upper;
};

TEST(Distributions, SupportAndTypeCodes) {
    const SupportCase cases[] = {
        {"uniform", make<UniformPDF>(-1.0, 2.0), 0, true, true, -1.0, 2.0},
        {"gaussian", make<GaussianPDF>(1.0, 4.0), 1, false, false, 0.0, 0.0},
        {"truncated", make<TruncatedGaussianPDF>(0.0, 1.0, -1.0, 3.0), 2, true, true, -1.0, 3.0},
        {"exponential", make<ExponentialPDF>(2.0, 1.0), 4, true, false, 1.0, 0.0},
        {"gamma", make<GammaPDF>(-2.0, 9.0, 2.0), 6, true, false, -2.0, 0.0},
        {"beta", make<BetaPDF>(-1.0, 3.0, 2.0, 5.0), 5, true, true, -1.0, 3.0},
    };
    for (const SupportCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<BasePDF> pdf = c.pdf();
        EXPECT_EQ(static_cast<int>(pdf->getType()), c.type);
        EXPECT_EQ(pdf->isBoundedBelow(), c.boundedBelow);
        EXPECT_EQ(pdf->isBoundedAbove(), c.boundedAbove);
        EXPECT_EQ(pdf->getBoundBelow(), c.lower);
        EXPECT_EQ(pdf->getBoundAbove(), c.upper);
    }
}

// ---- Densities -----------------------------------------------------------------------------------

struct DensityCase {
    const char* name;
    Factory pdf;
    double x, density, logDensity;
};

TEST(Distributions, DensitiesMatchClosedForms) {
    const double truncatedMass = upperTail(-0.5 / std::sqrt(0.1)) - upperTail(1.5 / std::sqrt(0.1));
    const double gammaNorm = std::pow(2.0, 9.0) / 40320.0;
    const DensityCase cases[] = {
        {"uniform at 0", make<UniformPDF>(-1.0, 1.0), 0.0, 0.5, -std::log(2.0)},
        {"uniform outside", make<UniformPDF>(-1.0, 1.0), 5.0, 0.5, -std::log(2.0)},
        {"standard gaussian", make<GaussianPDF>(0.0, 1.0), 0.0, 1.0 / std::sqrt(2.0 * kPi),
         -0.5 * std::log(2.0 * kPi)},
        {"gaussian variance 4", make<GaussianPDF>(1.0, 4.0), 2.0, std::exp(-0.125) / std::sqrt(8.0 * kPi),
         -0.125 - 0.5 * std::log(8.0 * kPi)},
        {"truncated at mean", make<TruncatedGaussianPDF>(-0.5, 0.1, -1.0, 1.0), -0.5,
         1.0 / (std::sqrt(0.2 * kPi) * truncatedMass), -std::log(std::sqrt(0.2 * kPi) * truncatedMass)},
        {"exponential", make<ExponentialPDF>(2.0, 1.0), 1.5, 2.0 * std::exp(-1.0), std::log(2.0) - 1.0},
        {"gamma", make<GammaPDF>(-2.0, 9.0, 2.0), 0.0, gammaNorm * 256.0 * std::exp(-4.0),
         std::log(gammaNorm) + 8.0 * std::log(2.0) - 4.0},
        {"beta 2 2 (not divided by the length)", make<BetaPDF>(-1.0, 1.0, 2.0, 2.0), 0.0, 1.5, std::log(1.5)},
        {"beta 2 5 at t = 1/2", make<BetaPDF>(-1.0, 1.0, 2.0, 5.0), 0.0, 0.9375, std::log(0.9375)},
        {"beta 2 5 at t = 3/4", make<BetaPDF>(-1.0, 1.0, 2.0, 5.0), 0.5, 0.087890625, std::log(0.087890625)},
    };
    for (const DensityCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<BasePDF> pdf = c.pdf();
        EXPECT_NEAR(pdf->getDensity(c.x), c.density, 1e-14 * c.density);
        EXPECT_NEAR(pdf->getDensityLog(c.x), c.logDensity, 1e-13);
    }
}

struct IntervalCase {
    const char* name;
    double mean, variance, lower, upper;
    double x, logDensity; // reference computed with 50-digit arithmetic
};

// Z must stay accurate where Phi(upper) - Phi(lower) cancels: far tails, narrow intervals, and
// beyond the point where Z itself underflows (Z = 3.7e-350 for [40, 41]).
TEST(Distributions, TruncatedGaussianNormalisationIsAccurate) {
    const IntervalCase cases[] = {
        {"central", -0.5, 0.1, -1.0, 1.0, -0.5, 0.29096263081561596015},
        {"upper tail", 0.0, 1.0, 8.0, 9.0, 8.5, -2.0303199397675246245},
        {"lower tail", 1.0, 4.0, -17.0, -15.0, -15.5, -0.62971712032746993396},
        {"narrow", 0.0, 1.0, 1.0, 1.0 + 1e-10, 1.0, 23.025850847250089268},
        {"narrow far", 0.0, 1.0, 30.0, 30.001, 30.0005, 6.9077178196801384213},
        {"narrow around the mean", 0.0, 1.0, -2e-9, 4e-9, 1e-9, 18.931506367718356095},
        {"Z underflows", 0.0, 1.0, 40.0, 41.0, 40.01, 3.289453480549195028},
        {"half line", 0.0, 1.0, 5.0, INFINITY, 5.5, -0.9789401392159470057},
    };
    for (const IntervalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TruncatedGaussianPDF pdf(c.mean, c.variance, c.lower, c.upper);
        EXPECT_NEAR(pdf.getDensityLog(c.x), c.logDensity, 1e-12);
        EXPECT_NEAR(pdf.getDensity(c.x), std::exp(c.logDensity), 1e-12 * std::exp(c.logDensity));
        // Composite Simpson over the interval (cut 20 standard deviations out on the half line).
        const double upper = std::isinf(c.upper) ? c.lower + 20.0 * std::sqrt(c.variance) : c.upper;
        const int steps = 20000;
        const double h = (upper - c.lower) / steps;
        double sum = pdf.getDensity(c.lower) + pdf.getDensity(upper);
        for (int i = 1; i < steps; ++i)
            sum += (i % 2 ? 4.0 : 2.0) * pdf.getDensity(c.lower + i * h);
        EXPECT_NEAR(sum * h / 3.0, 1.0, 1e-9);
    }
}

// ---- Draw order ----------------------------------------------------------------------------------

TEST(Distributions, GaussianServesTheSinePartnerOnTheNextCall) {
    ScriptedUniform source({0.3, 0.7, 0.2, 0.9});
    GaussianPDF pdf(1.0, 4.0);
    pdf.overwriteBaseUnifrom(&source);
    const double r = std::sqrt(-2.0 * std::log(0.3)) * 2.0;
    EXPECT_DOUBLE_EQ(pdf.getSample(), 1.0 + r * std::cos(kTwoPi * 0.7));
    EXPECT_EQ(source.numCalls(), 2u);
    EXPECT_DOUBLE_EQ(pdf.getSample(), 1.0 + r * std::sin(kTwoPi * 0.7));
    EXPECT_EQ(source.numCalls(), 2u);
    EXPECT_DOUBLE_EQ(pdf.getSample(), boxMullerCos(0.2, 0.9, 1.0, 2.0));
    EXPECT_EQ(source.numCalls(), 4u);
}

TEST(Distributions, GaussianThreadSaveDrawsFreshPairsAndKeepsThePendingValue) {
    ScriptedUniform first({0.3, 0.7});
    ScriptedUniform second({0.2, 0.9, 0.6, 0.1});
    GaussianPDF pdf(0.0, 1.0);
    pdf.overwriteBaseUnifrom(&first);
    pdf.getSample(); // leaves the sine partner of (0.3, 0.7) pending
    pdf.overwriteBaseUnifrom(&second);
    pdf.setThreadSave(true);
    EXPECT_DOUBLE_EQ(pdf.getSample(), boxMullerCos(0.2, 0.9, 0.0, 1.0));
    EXPECT_DOUBLE_EQ(pdf.getSample(), boxMullerCos(0.6, 0.1, 0.0, 1.0));
    EXPECT_EQ(second.numCalls(), 4u);
    pdf.setThreadSave(false);
    // The pending value, drawn from the former source, survives both the switch and the new source.
    EXPECT_DOUBLE_EQ(pdf.getSample(), std::sqrt(-2.0 * std::log(0.3)) * std::sin(kTwoPi * 0.7));
    EXPECT_EQ(first.numCalls(), 2u);
    EXPECT_EQ(second.numCalls(), 4u);
}

TEST(Distributions, GaussianPendingDrawIsResumableState) {
    // A run in the default mode, saved after an odd number of draws (a sine half pending) with
    // its source, continues bit for bit in a fresh object.
    ZelDREAM::SeededUniformSampler source(5);
    GaussianPDF pdf(1.0, 4.0);
    pdf.overwriteBaseUnifrom(&source);
    std::vector<double> state;
    pdf.getState(state);
    EXPECT_EQ(state, (std::vector<double>{0.0, 0.0}));
    pdf.getSample();
    pdf.getState(state);
    EXPECT_EQ(state[0], 1.0);
    const ZelDREAM::SeededUniformSampler::State saved = source.getState();
    std::vector<double> expected;
    for (int k = 0; k < 5; ++k)
        expected.push_back(pdf.getSample());

    ZelDREAM::SeededUniformSampler other(99);
    other.setState(saved);
    GaussianPDF resumed(1.0, 4.0);
    resumed.overwriteBaseUnifrom(&other);
    resumed.setState(state);
    std::vector<double> got;
    for (int k = 0; k < 5; ++k)
        got.push_back(resumed.getSample());
    EXPECT_EQ(got, expected);

    const std::vector<std::vector<double>> wrong = {
        {}, {1.0}, {2.0, 0.0}, {0.0, 1.0}, {1.0, std::numeric_limits<double>::infinity()}};
    for (const std::vector<double>& w : wrong) {
        EXPECT_THROW(resumed.setState(w), std::invalid_argument);
        resumed.getState(state);
        EXPECT_EQ(state, (std::vector<double>{0.0, 0.0})) << "unchanged";
    }
}

struct DrawCase {
    const char* name;
    Factory pdf;
    std::vector<double> script; // consumed exactly: the source throws on one draw too many
    double expected;
};

TEST(Distributions, DrawOrderIsExact) {
    const double e = -std::log(0.3); // E1 of an accepted gamma attempt below
    const DrawCase cases[] = {
        {"uniform", make<UniformPDF>(-1.0, 1.0), {0.25}, -0.5},
        {"uniform at u = 1", make<UniformPDF>(-1.0, 1.0), {1.0}, 1.0},
        {"exponential", make<ExponentialPDF>(2.0, 1.0), {0.5}, 1.0 - std::log(0.5) / 2.0},
        {"exponential redraws 0.0", make<ExponentialPDF>(2.0, 1.0), {0.0, 0.5}, 1.0 - std::log(0.5) / 2.0},
        {"gaussian redraws u1 = 0.0",
         make<GaussianPDF>(0.0, 1.0),
         {0.0, 0.3, 0.7},
         boxMullerCos(0.3, 0.7, 0, 1)},
        // Truncated with Z ~ 0.94: the rejection loop; the first attempt lands above 1.
        {"truncated rejection",
         make<TruncatedGaussianPDF>(-0.5, 0.1, -1.0, 1.0),
         {1e-6, 0.0, 0.0, 0.5, 0.25},
         boxMullerCos(0.5, 0.25, -0.5, std::sqrt(0.1))},
        // Z ~ 6e-16: exponential proposals from the bound 8 with rate 8; the first attempt steps
        // beyond 9, the second is refused by u2, the third is accepted.
        {"truncated tail",
         make<TruncatedGaussianPDF>(0.0, 1.0, 8.0, 9.0),
         {1e-5, 0.3, 0.01, 0.99, 0.5, 0.1},
         8.0 - std::log(0.5) / 8.0},
        {"truncated lower tail",
         make<TruncatedGaussianPDF>(1.0, 4.0, -17.0, -15.0),
         {0.5, 0.1},
         -15.0 + 2.0 * (std::log(0.5) / 8.0)},
        // Rate times width 0.35: the proposal is inverted on the interval, where u1 = 0.0 is the
        // bound itself and is kept; the first attempt is refused by u2 = 1.
        {"truncated tail inversion",
         make<TruncatedGaussianPDF>(0.0, 1.0, 3.5, 3.6),
         {0.5, 1.0, 0.0, 0.0},
         3.5},
        // Narrow interval half a standard deviation out: flat proposals, the first refused by u2 = 1.
        {"truncated narrow",
         make<TruncatedGaussianPDF>(0.0, 1.0, 0.5, 0.502),
         {0.5, 1.0, 0.25, 0.0},
         0.5 + 0.25 * 0.002},
        {"gamma",
         make<GammaPDF>(-2.0, 9.0, 2.0),
         {0.5, 0.9, 0.0, 0.3, 0.0, 0.5}, // first attempt refused, then each zero drawn again
         -2.0 + 9.0 * e / 2.0},
        {"gamma shape below 1",
         make<GammaPDF>(1.0, 0.5, 2.0),
         {0.3, 0.5, 0.25},
         1.0 + 1.5 * e * std::pow(0.25, 2.0) / 2.0},
        {"beta",
         make<BetaPDF>(-1.0, 1.0, 2.0, 5.0),
         {0.3, 0.5, 0.3, 0.5},
         -1.0 + 2.0 * (2.0 * e) / (7.0 * e)},
        {"beta parameter below 1",
         make<BetaPDF>(0.0, 1.0, 0.5, 2.0),
         {0.3, 0.5, 0.25, 0.3, 0.5},
         (1.5 * e * 0.0625) / (1.5 * e * 0.0625 + 2.0 * e)},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUniform source(c.script);
        const std::unique_ptr<BasePDF> pdf = c.pdf();
        pdf->overwriteBaseUnifrom(&source);
        const double x = pdf->getSample();
        EXPECT_NEAR(x, c.expected, 1e-14 * std::max(1.0, std::fabs(c.expected)));
        EXPECT_EQ(source.numCalls(), c.script.size());
        EXPECT_GE(x, pdf->isBoundedBelow() ? pdf->getBoundBelow() : -INFINITY);
        EXPECT_LE(x, pdf->isBoundedAbove() ? pdf->getBoundAbove() : INFINITY);
    }
}

TEST(Distributions, ASourceStuckAtZeroIsReportedNotLoopedOn) {
    const Factory pdfs[] = {make<ExponentialPDF>(1.0, 0.0), make<GaussianPDF>(0.0, 1.0),
                            make<GammaPDF>(0.0, 3.0, 1.0), make<TruncatedGaussianPDF>(0.0, 1.0, -1.0, 1.0)};
    for (const Factory& factory : pdfs) {
        ScriptedUniform zeros({0.0}, false);
        const std::unique_ptr<BasePDF> pdf = factory();
        pdf->overwriteBaseUnifrom(&zeros);
        try {
            pdf->getSample();
            ADD_FAILURE() << "no exception for type " << pdf->getType();
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("ERROR:", 0), 0u) << error.what();
        }
    }
}

TEST(Distributions, DefaultSourceIsTheCGenerator) {
    std::srand(2024);
    const int first = std::rand();
    std::srand(2024);
    EXPECT_EQ(CppUniformSampler().getSample01(), first / 2147483647.0);
    std::srand(99);
    const double u = std::rand() / 2147483647.0;
    std::srand(99);
    EXPECT_EQ(UniformPDF(-1.0, 1.0).getSample(), -1.0 + u * 2.0);
}

// With both parameters tiny, both inner gamma draws underflow to 0 for a large share of draws;
// the ratio must still be a number in [0, 1], half of them on either side by symmetry.
TEST(Distributions, BetaWithTinyParametersStaysFinite) {
    TwisterUniform source(7);
    BetaPDF pdf(0.0, 1.0, 0.002, 0.002);
    pdf.overwriteBaseUnifrom(&source);
    const int n = 20000;
    int below = 0;
    for (int i = 0; i < n; ++i) {
        const double x = pdf.getSample();
        ASSERT_TRUE(x >= 0.0 && x <= 1.0) << x;
        below += x < 0.5;
    }
    EXPECT_NEAR(below / double(n), 0.5, 4.0 * std::sqrt(0.25 / n));
}

// ---- Goodness of fit -------------------------------------------------------------------------------

struct FitCase {
    const char* name;
    Factory pdf;
    std::function<double(double)> cdf;
    bool threadSave; // GaussianPDF only
};

double gammaCdf(double shape, double y) {
    if (y <= 0.0)
        return 0.0;
    if (shape == 0.5)
        return std::erf(std::sqrt(y));
    if (shape == 1.5)
        return std::erf(std::sqrt(y)) - 2.0 * std::sqrt(y / kPi) * std::exp(-y);
    double term = 1.0, sum = 1.0; // integer shape
    for (int k = 1; k < static_cast<int>(shape); ++k) {
        term *= y / k;
        sum += term;
    }
    return 1.0 - std::exp(-y) * sum;
}

// Kolmogorov-Smirnov: 100000 draws per distribution, refused at the 1e-3 level
// (sqrt(n) * D above 1.9495). Every distribution and every draw method is covered.
TEST(Distributions, SamplesFitTheirDistributionFunctions) {
    const FitCase cases[] = {
        {"uniform", make<UniformPDF>(-1.0, 3.0), [](double x) { return (x + 1.0) / 4.0; }, false},
        {"gaussian, cached partner", make<GaussianPDF>(1.0, 4.0),
         [](double x) { return upperTail(-(x - 1.0) / 2.0); }, false},
        {"gaussian, thread save", make<GaussianPDF>(1.0, 4.0),
         [](double x) { return upperTail(-(x - 1.0) / 2.0); }, true},
        {"truncated rejection", make<TruncatedGaussianPDF>(-0.5, 0.1, -1.0, 1.0),
         [](double x) { return truncatedCdf(x, -0.5, 0.1, -1.0, 1.0); }, false},
        {"truncated far tail", make<TruncatedGaussianPDF>(0.0, 1.0, 8.0, 9.0),
         [](double x) { return truncatedCdf(x, 0.0, 1.0, 8.0, 9.0); }, false},
        {"truncated lower tail", make<TruncatedGaussianPDF>(1.0, 4.0, -17.0, -15.0),
         [](double x) { return truncatedCdf(x, 1.0, 4.0, -17.0, -15.0); }, false},
        {"truncated tail inversion", make<TruncatedGaussianPDF>(0.0, 1.0, 3.5, 3.6),
         [](double x) { return truncatedCdf(x, 0.0, 1.0, 3.5, 3.6); }, false},
        {"truncated tail half line", make<TruncatedGaussianPDF>(0.0, 1.0, 4.0, INFINITY),
         [](double x) { return truncatedCdf(x, 0.0, 1.0, 4.0, INFINITY); }, false},
        {"truncated narrow", make<TruncatedGaussianPDF>(0.0, 1.0, 0.5, 0.502),
         [](double x) { return truncatedCdf(x, 0.0, 1.0, 0.5, 0.502); }, false},
        {"truncated narrow around the mean", make<TruncatedGaussianPDF>(0.0, 1.0, -2e-4, 4e-4),
         [](double x) { return truncatedCdf(x, 0.0, 1.0, -2e-4, 4e-4); }, false},
        {"exponential", make<ExponentialPDF>(2.0, 1.0),
         [](double x) { return -std::expm1(-2.0 * (x - 1.0)); }, false},
        {"gamma shape 9", make<GammaPDF>(-2.0, 9.0, 2.0),
         [](double x) { return gammaCdf(9.0, 2.0 * (x + 2.0)); }, false},
        {"gamma shape 1.5", make<GammaPDF>(0.0, 1.5, 3.0), [](double x) { return gammaCdf(1.5, 3.0 * x); },
         false},
        {"gamma shape 0.5", make<GammaPDF>(1.0, 0.5, 2.0),
         [](double x) { return gammaCdf(0.5, 2.0 * (x - 1.0)); }, false},
        {"beta 2 5", make<BetaPDF>(-1.0, 1.0, 2.0, 5.0),
         [](double x) {
             const double t = (x + 1.0) / 2.0;
             const double binomial[] = {1, 6, 15, 20, 15, 6, 1};
             double sum = 0.0;
             for (int j = 2; j <= 6; ++j)
                 sum += binomial[j] * std::pow(t, j) * std::pow(1.0 - t, 6 - j);
             return sum;
         },
         false},
        {"beta 1/2 1/2", make<BetaPDF>(0.0, 1.0, 0.5, 0.5),
         [](double x) { return 2.0 / kPi * std::asin(std::sqrt(x)); }, false},
        {"beta 0.3 1", make<BetaPDF>(0.0, 2.0, 0.3, 1.0), [](double x) { return std::pow(x / 2.0, 0.3); },
         false},
    };
    const std::size_t n = 100000;
    std::uint64_t seed = 20240611;
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        TwisterUniform source(++seed);
        const std::unique_ptr<BasePDF> pdf = c.pdf();
        pdf->overwriteBaseUnifrom(&source);
        if (c.threadSave)
            static_cast<GaussianPDF*>(pdf.get())->setThreadSave(true);
        std::vector<double> x(n);
        for (double& v : x)
            v = pdf->getSample();
        std::sort(x.begin(), x.end());
        double distance = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double f = c.cdf(x[i]);
            distance = std::max({distance, f - double(i) / n, double(i + 1) / n - f});
        }
        EXPECT_LT(std::sqrt(double(n)) * distance, 1.9495);
        if (pdf->isBoundedBelow()) {
            EXPECT_GE(x.front(), pdf->getBoundBelow());
        }
        if (pdf->isBoundedAbove()) {
            EXPECT_LE(x.back(), pdf->getBoundAbove());
        }
    }
}

// ---- Hostile parameters and sources --------------------------------------------------------------

//! Counts the draws of a TwisterUniform.
class CountingTwister : public BaseUniform {
public:
    explicit CountingTwister(std::uint64_t seed) : inner(seed) {}
    double getSample01() const override {
        ++calls;
        return inner.getSample01();
    }
    std::size_t numCalls() const { return calls; }

private:
    TwisterUniform inner;
    mutable std::size_t calls = 0;
};

const Factory everyKind[] = {make<UniformPDF>(-1.0, 1.0),
                             make<GaussianPDF>(0.0, 1.0),
                             make<TruncatedGaussianPDF>(0.0, 1.0, -1.0, 1.0),
                             make<ExponentialPDF>(1.0, 0.0),
                             make<GammaPDF>(0.0, 3.0, 1.0),
                             make<BetaPDF>(0.0, 1.0, 2.0, 2.0)};

// A stored null source would be dereferenced at the next draw.
TEST(Distributions, ANullSourceIsRefusedAndTheCurrentOneKept) {
    for (const Factory& factory : everyKind) {
        const std::unique_ptr<BasePDF> pdf = factory();
        SCOPED_TRACE(pdf->getType());
        CountingTwister source(3);
        pdf->overwriteBaseUnifrom(&source);
        try {
            pdf->overwriteBaseUnifrom(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).rfind("ERROR:", 0), 0u) << error.what();
        }
        const double x = pdf->getSample();
        EXPECT_GT(source.numCalls(), 0u);
        EXPECT_FALSE(std::isnan(x));
    }
}

struct DegenerateCase {
    const char* name;
    double mean, variance, lower, upper;
    double expected; // NaN: NaN expected
};

// Non-positive variances take the degenerate path and draw nothing; with -0.0 and a reversed
// interval a rejection draw would loop for ever (the standardised bounds swap sides).
TEST(Distributions, TruncatedGaussianWithoutPositiveVarianceDrawsNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const DegenerateCase cases[] = {
        {"-0.0, reversed interval", 0.0, -0.0, 1.0, -1.0, nan},
        {"-0.0, mean inside", 0.25, -0.0, -1.0, 1.0, 0.25},
        {"-0.0, mean above", 3.0, -0.0, -1.0, 1.0, 1.0},
        {"-0.0, mean below", -3.0, -0.0, -1.0, 1.0, -1.0},
        {"0, mean inside", 0.5, 0.0, -1.0, 1.0, 0.5},
        {"0, reversed interval", 0.0, 0.0, 1.0, -1.0, nan},
        {"0, mean above", 2.0, 0.0, -1.0, 1.0, 1.0},
        {"negative", 0.0, -1.0, -1.0, 1.0, nan},
        {"tiny negative", 0.0, -5e-324, 1.0, -1.0, nan},
        {"NaN variance", 0.0, nan, -1.0, 1.0, nan},
        {"infinite variance", 0.0, INFINITY, -1.0, 1.0, nan},
    };
    for (const DegenerateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUniform none({}); // throws on any draw
        TruncatedGaussianPDF pdf(c.mean, c.variance, c.lower, c.upper);
        pdf.overwriteBaseUnifrom(&none);
        const double x = pdf.getSample();
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(x)) << x;
        else
            EXPECT_EQ(x, c.expected);
        EXPECT_EQ(none.numCalls(), 0u);
    }
}

struct SupportDrawCase {
    const char* name;
    Factory pdf;
    std::vector<double> script; // cycled; empty: Mersenne twister draws
};

// With valid parameters every draw lies in the closed support, also where the affine map of a
// draw in [0, 1] rounds past the upper end or the width of the interval overflows.
TEST(Distributions, EveryDrawLiesInTheClosedSupport) {
    const double big = std::numeric_limits<double>::max();
    const SupportDrawCase cases[] = {
        {"beta rounding above 0.1", make<BetaPDF>(-1.0, 0.1, 1.0, 0.05), {}},
        {"beta below 1 rounding above 0.1", make<BetaPDF>(-1.0, 0.1, 0.5, 0.05), {}},
        {"uniform at u = 1", make<UniformPDF>(-1.0, 0.1), {1.0}},
        {"uniform over all doubles", make<UniformPDF>(-big, big), {0.0, 1.0, 0.5, 1e-300}},
        {"uniform over all doubles, random", make<UniformPDF>(-big, big), {}},
        {"beta over all doubles", make<BetaPDF>(-big, big, 2.0, 2.0), {}},
        {"beta below 1 over all doubles", make<BetaPDF>(-big, big, 0.5, 0.5), {}},
        {"beta of huge shapes", make<BetaPDF>(-1.0, 0.1, 1e300, 1e300), {}},
        {"beta of tiny shapes", make<BetaPDF>(-1.0, 0.1, 1e-310, 3e-310), {}},
        {"gamma of huge shape", make<GammaPDF>(-1.0, 1e300, 1.0), {}},
        {"gamma of tiny shape", make<GammaPDF>(-1.0, 1e-300, 1.0), {}},
        {"truncated narrow", make<TruncatedGaussianPDF>(0.0, 1.0, 0.1, 0.1 + 1e-15), {}},
        {"truncated tail", make<TruncatedGaussianPDF>(0.0, 1.0, 30.0, 30.0 + 1e-12), {}},
        {"exponential", make<ExponentialPDF>(1e300, -1.0), {1.0, 0.5}},
    };
    for (const SupportDrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        TwisterUniform twister(31);
        ScriptedUniform script(c.script.empty() ? std::vector<double>{0.5} : c.script, false);
        const std::unique_ptr<BasePDF> pdf = c.pdf();
        if (c.script.empty())
            pdf->overwriteBaseUnifrom(&twister);
        else
            pdf->overwriteBaseUnifrom(&script);
        const double lower = pdf->isBoundedBelow() ? pdf->getBoundBelow() : -INFINITY;
        const double upper = pdf->isBoundedAbove() ? pdf->getBoundAbove() : INFINITY;
        const std::size_t draws = c.script.empty() ? 20000 : c.script.size();
        for (std::size_t i = 0; i < draws; ++i) {
            const double x = pdf->getSample();
            ASSERT_TRUE(x >= lower && x <= upper) << "draw " << i << ": " << x;
        }
    }
}

// Both Beta shapes so small that the logarithms of the gamma draws overflow: the draw is an end
// of the interval, the upper one with probability alpha / (alpha + beta).
TEST(Distributions, BetaOfVanishingShapesPicksAnEndByTheirRatio) {
    TwisterUniform source(5);
    BetaPDF pdf(0.0, 1.0, 1e-310, 3e-310);
    pdf.overwriteBaseUnifrom(&source);
    const int n = 20000;
    int upper = 0;
    for (int i = 0; i < n; ++i) {
        const double x = pdf.getSample();
        ASSERT_TRUE(x == 0.0 || x == 1.0) << x;
        upper += x == 1.0;
    }
    EXPECT_NEAR(upper / double(n), 0.25, 4.0 * std::sqrt(0.25 * 0.75 / n));
}

struct LargeShapeCase {
    const char* name;
    Factory pdf;
    double mean, variance; // of the draws
};

// From shape 1000 on a gamma draw takes about three uniforms whatever the shape (the exponential
// envelope would take about 2.2 sqrt(shape), hours at 1e300). The draws keep the gamma's mean and
// variance: the mean within 4 standard errors, the variance within 4 standard errors of a sample
// variance.
TEST(Distributions, LargeShapeGammaDrawsCostABoundedNumberOfUniforms) {
    const LargeShapeCase cases[] = {
        {"gamma 1000", make<GammaPDF>(0.0, 1000.0, 1.0), 1000.0, 1000.0},
        {"gamma 1e8, rate 4, from 1", make<GammaPDF>(1.0, 1e8, 4.0), 1.0 + 2.5e7, 1e8 / 16.0},
        {"gamma 1e13", make<GammaPDF>(0.0, 1e13, 1.0), 1e13, 1e13},
        {"gamma 1e300", make<GammaPDF>(0.0, 1e300, 1.0), 1e300, 1e300},
        {"beta 1e8 3e8", make<BetaPDF>(0.0, 1.0, 1e8, 3e8), 0.25, 0.25 * 0.75 / (4e8 + 1.0)},
    };
    const std::size_t n = 20000;
    for (const LargeShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CountingTwister source(77);
        const std::unique_ptr<BasePDF> pdf = c.pdf();
        pdf->overwriteBaseUnifrom(&source);
        std::vector<double> x(n);
        for (double& v : x)
            v = pdf->getSample();
        const double uniformsPerValue = c.name[0] == 'b' ? 2.0 * 3.5 : 3.5; // 3.09 expected per gamma
        EXPECT_LT(double(source.numCalls()) / n, uniformsPerValue);
        double mean = 0.0;
        for (double v : x)
            mean += v / n;
        double variance = 0.0;
        for (double v : x)
            variance += (v - mean) * (v - mean) / (n - 1);
        const double sd = std::sqrt(c.variance);
        if (sd < 1e-12 * c.mean) { // below the resolution of a double: every draw is the mean
            for (double v : x)
                ASSERT_NEAR(v, c.mean, 1e-15 * c.mean);
            continue;
        }
        EXPECT_NEAR(mean, c.mean, 4.0 * sd / std::sqrt(double(n)));
        EXPECT_NEAR(variance, c.variance, 4.0 * c.variance * std::sqrt(2.0 / (n - 1)));
    }
}

} // namespace
