// Bridge sampling of the evidence: the fitted proposal, the estimate against closed forms
// (conjugate linear regression, a Bayes factor of nested regressions), the honesty of its stated
// error over many seeds (independent and autocorrelated draws), draws made by the sampler, a
// posterior on a sparse-grid surrogate in a bounded domain against a direct integral, and the
// refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "fixtures.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamBridgeSampling.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using ZelDREAM::BridgeSamplingDetails;
using ZelDREAM::BridgeSamplingSettings;
using ZelDREAM::estimateLogEvidenceBridge;
using ZelDREAM::FittedStudentTProposal;
using ZelDREAM::LogEvidenceEstimate;
using ZelDREAM::SeededUniformSampler;

// log(2 pi), the constant each normal factor contributes as -kLog2Pi / 2 to the log densities
// below.
constexpr double kLog2Pi = 1.8378770664093453;
// As degrees of freedom this value selects the normal instead of the Student t, and as a domain
// limit it stands for an open side.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Row-major d x d; the diagonal sits at i * d + i, so for d = 3 the ones land at entries 0, 4 and
// 8.
std::vector<double> identity(int d) {
    std::vector<double> m(static_cast<std::size_t>(d * d), 0.0);
    for (int i = 0; i < d; ++i)
        m[static_cast<std::size_t>(i * d + i)] = 1.0;
    return m;
}

//! Lower Cholesky factor of a symmetric positive definite matrix, row-major.
std::vector<double> cholesky(const std::vector<double>& a, int d) {
    // Only the lower triangle is written, so the entries above the diagonal stay exactly zero.
    std::vector<double> l(a.size(), 0.0);
    for (int i = 0; i < d; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = a[i * d + j];
            // Removes what the columns already found explain of a[i][j]. Rows are finished from
            // top to bottom, so l[j][j] is ready when row i divides by it.
            for (int k = 0; k < j; ++k)
                sum -= l[i * d + k] * l[j * d + k];
            // For ((4, 1), (1, 2)) this gives l00 = 2, l10 = 1 / 2 and l11 = sqrt(2 - 0.25). The
            // root needs a positive remainder, which is what positive definiteness of the input
            // guarantees.
            l[i * d + j] = i == j ? std::sqrt(sum) : sum / l[j * d + j];
        }
    return l;
}

//! Solves A x = b through the Cholesky factor of A.
std::vector<double> solve(const std::vector<double>& l, int d, std::vector<double> b) {
    // Forward substitution, L z = b. The vector was taken by value and is overwritten in place, so
    // b[k] for k < i already holds z[k].
    for (int i = 0; i < d; ++i) {
        for (int k = 0; k < i; ++k)
            b[i] -= l[i * d + k] * b[k];
        b[i] /= l[i * d + i];
    }
    // Back substitution, L^T x = z, from the last row upwards. The factor is read as l[k * d + i],
    // its transpose, since the upper triangle stores zeros.
    for (int i = d - 1; i >= 0; --i) {
        for (int k = i + 1; k < d; ++k)
            b[i] -= l[k * d + i] * b[k];
        b[i] /= l[i * d + i];
    }
    return b;
}

//! y = X beta + noise, noise ~ N(0, sigma^2 I), beta ~ N(0, tau^2 I): the posterior is normal and
//! the evidence is N(y; 0, sigma^2 I + tau^2 X X^T), both in closed form.
struct Regression {
    // d is the number of columns this model uses, which can be smaller than the width the data
    // were generated with.
    int n = 0, d = 0;
    // Both scales stay at 1 in these tests, so the prior is the standard normal that dreamDraws()
    // starts its chains from.
    double sigma = 1.0, tau = 1.0;
    std::vector<double> x, y; // n x d row-major, n
    std::vector<double> mean, covariance;
    double logEvidence = 0.0;

    // usedColumns = 0 keeps all the columns. With (40, 6, 21, 3) the data come from six
    // coefficients but the model sees the first three columns, while (40, 6, 21) draws the same
    // numbers and keeps all six.
    Regression(int observations, int dimensions, std::uint64_t seed, int usedColumns = 0)
        : n(observations), d(usedColumns > 0 ? usedColumns : dimensions) {
        // The design and data depend on the full width only, so nested models share them.
        FittedStudentTProposal normal(std::vector<double>(static_cast<std::size_t>(dimensions), 0.0),
                                      identity(dimensions));
        // A single stream supplies the coefficients, the design and the noise in a fixed order, so
        // changing the order or number of the draws below changes each problem and its evidence.
        SeededUniformSampler source(seed);
        std::vector<double> row(static_cast<std::size_t>(dimensions)), beta(row.size());
        normal.draw(source, beta.data());
        for (int i = 0; i < n; ++i) {
            normal.draw(source, row.data());
            double mu = 0.0;
            // The true coefficients are half the drawn ones. The sum runs over the full width, so
            // a nested model is fitted to data that its own columns do not fully explain.
            for (int j = 0; j < dimensions; ++j)
                mu += row[j] * beta[j] * 0.5;
            for (int j = 0; j < d; ++j)
                x.push_back(row[j]);
            // The row buffer is reused for the noise, so the design columns must have been stored
            // before this draw. A full-width vector is drawn although just its first entry is
            // used.
            normal.draw(source, row.data());
            y.push_back(mu + sigma * row[0]);
        }
        std::vector<double> precision(static_cast<std::size_t>(d * d), 0.0),
            b(static_cast<std::size_t>(d), 0.0);
        // Builds the normal equations of the posterior: precision = X^T X / sigma^2 + I / tau^2
        // and b = X^T y / sigma^2. The prior term on the diagonal keeps the precision positive
        // definite even when columns are nearly collinear.
        for (int i = 0; i < d; ++i) {
            for (int j = 0; j < d; ++j)
                for (int k = 0; k < n; ++k)
                    precision[i * d + j] += x[k * d + i] * x[k * d + j] / (sigma * sigma);
            precision[i * d + i] += 1.0 / (tau * tau);
            for (int k = 0; k < n; ++k)
                b[i] += x[k * d + i] * y[k] / (sigma * sigma);
        }
        const std::vector<double> l = cholesky(precision, d);
        // The posterior mean solves precision * mean = b; the same factor then serves the
        // covariance and the determinant.
        mean = solve(l, d, b);
        covariance.assign(precision.size(), 0.0);
        // Inverts the precision one column at a time: solving against the j-th unit vector gives
        // column j of the covariance.
        for (int j = 0; j < d; ++j) {
            std::vector<double> e(static_cast<std::size_t>(d), 0.0);
            e[j] = 1.0;
            const std::vector<double> column = solve(l, d, e);
            for (int i = 0; i < d; ++i)
                covariance[i * d + j] = column[i];
        }
        // Each column came from its own solve, so mirrored entries may differ in the last digits.
        // Copying the upper triangle onto the lower makes the matrix exactly symmetric.
        for (int i = 0; i < d; ++i)
            for (int j = 0; j < i; ++j)
                covariance[i * d + j] = covariance[j * d + i];
        // log Z = log L(m) + log p(m) - log p(m | y), the posterior's density at its mean being
        // (2 pi)^(-d/2) det(precision)^(1/2).
        double logDetPrecision = 0.0;
        // det(precision) is the squared product of the factor's diagonal, hence twice the sum of
        // the logs; summing logs avoids overflow of the product at d = 30.
        for (int i = 0; i < d; ++i)
            logDetPrecision += 2.0 * std::log(l[i * d + i]);
        logEvidence = logJoint(mean.data()) + 0.5 * d * kLog2Pi - 0.5 * logDetPrecision;
    }

    // Log prior plus log likelihood with all normalising constants kept. Dropping one would shift
    // the integral over beta away from logEvidence, which the tests compare against.
    double logJoint(const double* beta) const {
        double value = 0.0;
        for (int j = 0; j < d; ++j)
            value += -0.5 * kLog2Pi - std::log(tau) - 0.5 * beta[j] * beta[j] / (tau * tau);
        // Each observation adds the log density of its residual y - x beta under N(0, sigma^2).
        for (int k = 0; k < n; ++k) {
            double r = y[k];
            for (int j = 0; j < d; ++j)
                r -= x[k * d + j] * beta[j];
            value += -0.5 * kLog2Pi - std::log(sigma) - 0.5 * r * r / (sigma * sigma);
        }
        return value;
    }

    //! numTransitions x numChains exact posterior draws; with rho > 0 each chain is a stationary
    //! AR(1) process in the whitened coordinates (autocorrelation rho at lag 1).
    std::vector<double> exactDraws(int numTransitions, int numChains, double rho, std::uint64_t seed) const {
        const FittedStudentTProposal standard(std::vector<double>(static_cast<std::size_t>(d), 0.0),
                                              identity(d));
        // Built for its Cholesky factor L of the covariance; the draws themselves are formed below
        // as mean + L w.
        const FittedStudentTProposal posterior(mean, covariance);
        const std::vector<double>& l = posterior.getScaleCholesky();
        SeededUniformSampler source(seed);
        std::vector<double> white(static_cast<std::size_t>(numChains * d)), z(static_cast<std::size_t>(d));
        // Each chain starts from N(0, I), the stationary law of the recursion below, so no burn-in
        // is needed.
        for (int c = 0; c < numChains; ++c)
            standard.draw(source, white.data() + c * d);
        std::vector<double> draws;
        // Transitions are the outer loop and chains the inner one: coordinate i of chain c at
        // transition s ends up at (s * numChains + c) * d + i. The estimator is given the two
        // counts in the same order.
        for (int s = 0; s < numTransitions; ++s)
            for (int c = 0; c < numChains; ++c) {
                double* w = white.data() + c * d;
                // The first transition emits the starting state unchanged.
                if (s > 0) {
                    standard.draw(source, z.data());
                    // The weights keep the variance at one: for rho = 0.9 it is 0.81 + 0.19. With
                    // rho = 0 the old state drops out and the draws are independent.
                    for (int j = 0; j < d; ++j)
                        w[j] = rho * w[j] + std::sqrt(1.0 - rho * rho) * z[j];
                }
                // L is lower triangular, so coordinate i needs the first i + 1 whitened values and
                // the sum can stop at k = i.
                for (int i = 0; i < d; ++i) {
                    double v = mean[i];
                    for (int k = 0; k <= i; ++k)
                        v += l[i * d + k] * w[k];
                    draws.push_back(v);
                }
            }
        return draws;
    }
};

//! The regression's unnormalised posterior over R^d (vector forms).
class RegressionTarget : public ZelDREAM::ProbabilityWeightFunction {
public:
    // Keeps a reference, so the Regression has to outlive the target.
    explicit RegressionTarget(const Regression& problem) : problem(problem) {}
    using ProbabilityWeightFunction::evaluate;
    using ProbabilityWeightFunction::getDomainBounds;
    int getNumDimensions() const override { return problem.d; }
    // Appends one value per point and does not clear y first, so the caller decides what the
    // vector already holds.
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        const std::size_t d = static_cast<std::size_t>(problem.d);
        // The integer division counts whole points.
        for (std::size_t p = 0; p < x.size() / d; ++p) {
            const double value = problem.logJoint(x.data() + p * d);
            y.push_back(useLogForm ? value : std::exp(value));
        }
        numEvaluations += x.size() / d;
    }
    // Neither side of any coordinate is enforced: the regression's posterior lives on all of R^d.
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override {
        lower.assign(static_cast<std::size_t>(problem.d), false);
        upper.assign(static_cast<std::size_t>(problem.d), false);
    }
    // Placeholder values: with both flags false they bound nothing.
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override {
        lower.assign(static_cast<std::size_t>(problem.d), 0.0);
        upper.assign(static_cast<std::size_t>(problem.d), 0.0);
    }
    void getInitialSample(double* x) override {
        for (int j = 0; j < problem.d; ++j)
            x[j] = 0.0;
    }
    // Points evaluated so far, summed over calls. The refusal test reads it to show that bad input
    // is rejected before the target is touched.
    std::size_t numEvaluations = 0;

private:
    const Regression& problem;
};

// Gives 22, 30 and 50 observations for d = 2, 10 and 30, so there are always more rows than
// coefficients.
int observationsFor(int d) {
    return d + 20;
}

//! Posterior draws by the adaptive move, chains started from the prior.
std::vector<double> dreamDraws(ZelDREAM::ProbabilityWeightFunction& target, int d, int numChains, int burnIn,
                               int numTransitions, std::uint64_t seed) {
    // Starting points have their own stream, so drawing them does not shift the numbers that drive
    // the chains.
    SeededUniformSampler source(seed), starts(seed + 1000);
    const FittedStudentTProposal prior(std::vector<double>(static_cast<std::size_t>(d), 0.0), identity(d));
    std::vector<double> initial(static_cast<std::size_t>(numChains * d));
    for (int c = 0; c < numChains; ++c)
        prior.draw(starts, initial.data() + c * d);
    ZelDREAM::AdaptiveMove move;
    ZelDREAM::ZelvarionDREAM sampler;
    // The chain count is handed over here, before setChainState() reads numChains * d values from
    // the array.
    zdtest::setUpSampler(sampler, &source, &target, &move, numChains);
    sampler.setChainState(initial.data());
    std::vector<double> draws;
    // The burnIn transitions come first and the final argument asks for the log form. The result
    // holds numTransitions * numChains points of d coordinates, the shape the estimator is told to
    // expect.
    sampler.collectSamples(burnIn, numTransitions, draws, true);
    return draws;
}

// Checks the proposal on its own first, in three parts: density, draws and fit(). The bridge tests
// rely on all three, through the fitted proposal and through the exact draws made with it.
TEST(FittedStudentTProposal, DensityIsTheNormalOrStudentTAndDrawsFollowIt) {
    // 2-D with scale ((4, 1), (1, 2)): the densities at a point against their closed forms.
    const std::vector<double> scale = {4.0, 1.0, 1.0, 2.0};
    const double x[2] = {1.5, -0.5}, m[2] = {0.5, 0.25};
    // The determinant is 4 * 2 - 1 * 1 = 7.
    const double dx = x[0] - m[0], dy = x[1] - m[1], det = 7.0;
    // The squared distance under the inverse scale ((2, -1), (-1, 4)) / 7. With dx = 1 and dy =
    // -0.75 it is (2 + 1.5 + 2.25) / 7, about 0.821.
    const double q = (2.0 * dx * dx - 2.0 * dx * dy + 4.0 * dy * dy) / det;
    // Without a third argument the proposal is the normal.
    const FittedStudentTProposal normal({m[0], m[1]}, scale);
    EXPECT_NEAR(normal.logDensity(x), -kLog2Pi - 0.5 * std::log(det) - 0.5 * q, 1e-13);
    const double nu = 3.0;
    const FittedStudentTProposal t({m[0], m[1]}, scale, nu);
    // The bivariate t density with nu = 3: the gamma arguments are (nu + 2) / 2 = 2.5 and nu / 2 =
    // 1.5, and the tail power is again (nu + 2) / 2.
    const double expected = std::lgamma(2.5) - std::lgamma(1.5) - std::log(nu * 3.141592653589793) -
                            0.5 * std::log(det) - 2.5 * std::log1p(q / nu);
    EXPECT_NEAR(t.logDensity(x), expected, 1e-13);

    // Draws: mean and covariance (nu / (nu - 2) times the scale for t) within 5 Monte Carlo
    // errors of the sample moments (variance of a product estimated from the draws).
    for (double dof : {kInfinity, 7.0}) {
        SCOPED_TRACE(dof);
        const FittedStudentTProposal q2({m[0], m[1]}, scale, dof);
        SeededUniformSampler source(3);
        const int n = 40000;
        std::vector<double> draws(2 * n);
        for (int i = 0; i < n; ++i)
            q2.draw(source, draws.data() + 2 * i);
        // For nu = 7 the factor is 7 / 5, so the expected covariance is ((5.6, 1.4), (1.4, 2.8)).
        // The t needs nu > 2 for this to exist, and nu > 4 for the error of the sample covariance
        // used below.
        const double factor = dof == kInfinity ? 1.0 : dof / (dof - 2.0);
        for (int a = 0; a < 2; ++a) {
            double s = 0.0, s2 = 0.0;
            for (int i = 0; i < n; ++i)
                s += draws[2 * i + a], s2 += draws[2 * i + a] * draws[2 * i + a];
            const double mean = s / n, var = s2 / n - mean * mean;
            EXPECT_NEAR(mean, m[a], 5.0 * std::sqrt(var / n));
            // The matrix is symmetric, so b <= a covers its three distinct entries.
            for (int b = 0; b <= a; ++b) {
                double c = 0.0, c2 = 0.0;
                for (int i = 0; i < n; ++i) {
                    // Centred on the known location rather than the sample mean, so the average is
                    // unbiased without an n - 1 correction.
                    const double v = (draws[2 * i + a] - m[a]) * (draws[2 * i + b] - m[b]);
                    c += v, c2 += v * v;
                }
                const double cm = c / n;
                EXPECT_NEAR(cm, factor * scale[a * 2 + b], 5.0 * std::sqrt((c2 / n - cm * cm) / n));
            }
        }
    }

    // fit() recovers the draws' moments: the t's scale is shrunk by (nu - 2) / nu.
    const std::vector<double> points = {0, 0, 2, 0, 0, 2, 2, 2};
    // The four corners of a square of side 2 have mean (1, 1), variance 4 / 3 with the n - 1
    // divisor and no covariance. For nu = 4 the shrinkage is (4 - 2) / 4 = 0.5, so the scale is 2
    // / 3 and its root about 0.816.
    const FittedStudentTProposal fitted = FittedStudentTProposal::fit(points.data(), 4, 2, 4.0);
    EXPECT_EQ(fitted.getLocation(), std::vector<double>({1.0, 1.0}));
    EXPECT_NEAR(fitted.getScaleCholesky()[0], std::sqrt(4.0 / 3.0 * 0.5), 1e-15);
    // Entry 2 is the factor's lower-left element; the cross products 1, -1, -1 and 1 cancel
    // exactly, so equality can be tested.
    EXPECT_EQ(fitted.getScaleCholesky()[2], 0.0);
}

TEST(BridgeSampling, ConjugateRegressionEvidenceWithinThreeStandardErrors) {
    // Exact posterior draws and the adaptive move's draws, at d = 2, 10 and 30.
    struct Case {
        int d, chains, burnIn, transitions;
    };
    // The adaptive move gets at least twice as many chains as dimensions, and a longer burn-in as
    // d grows, because its chains start from the prior and not from the posterior.
    for (const Case& c : {Case{2, 8, 1000, 1000}, Case{10, 20, 3000, 1500}, Case{30, 60, 6000, 1500}}) {
        SCOPED_TRACE(c.d);
        const Regression problem(observationsFor(c.d), c.d, 100 + c.d);
        RegressionTarget target(problem);
        SeededUniformSampler source(7);
        BridgeSamplingDetails details;
        // 500 transitions of 4 chains make 2000 independent posterior draws.
        const std::vector<double> exact = problem.exactDraws(500, 4, 0.0, 1);
        const LogEvidenceEstimate fromExact = estimateLogEvidenceBridge(target, exact.data(), 500, 4, source,
                                                                        BridgeSamplingSettings(), &details);
        EXPECT_EQ(fromExact.method, "bridge");
        EXPECT_GT(fromExact.standardError, 0.0);
        EXPECT_LT(std::fabs(fromExact.logZ - problem.logEvidence), 3.0 * fromExact.standardError);
        // 2000 draws go in but 1000 count as bridge draws when the proposal is fitted inside the
        // call. The overload that takes a ready proposal counts all of its draws, as a later test
        // checks.
        EXPECT_EQ(details.numBridgeDraws, 1000);
        EXPECT_EQ(details.numProposalDraws, 1000);
        // The target has no bounds, so no proposal draw can fall outside.
        EXPECT_EQ(details.numProposalDrawsOutside, 0);

        const std::vector<double> sampled = dreamDraws(target, c.d, c.chains, c.burnIn, c.transitions, 5);
        // Continues the stream that the exact case already used, so this estimate depends on
        // running after it.
        const LogEvidenceEstimate fromDream =
            estimateLogEvidenceBridge(target, sampled.data(), c.transitions, c.chains, source);
        // The chains' draws are autocorrelated, so this holds only if the standard error grows
        // with that correlation.
        EXPECT_LT(std::fabs(fromDream.logZ - problem.logEvidence), 3.0 * fromDream.standardError)
            << fromDream.logZ << " +- " << fromDream.standardError << " against " << problem.logEvidence;
    }
}

TEST(BridgeSampling, StatedErrorIsHonestOverFiftySeeds) {
    // The z-scores' root mean square is near 1 when the stated error is the real one; autocorrelated
    // chains (rho = 0.9, about 19 draws per independent one) show whether the ESS enters it.
    struct Case {
        int d, transitions;
        double rho;
        double degreesOfFreedom;
    };
    // In the autocorrelated rows one independent draw costs (1 + rho) / (1 - rho) draws, 39 for
    // rho = 0.95 and 19 for rho = 0.9. The 8000 draws are then worth about 205 and 421, which is
    // why these rows use 2000 transitions. The last row bridges from a t with 5 degrees of
    // freedom.
    const Case cases[] = {{2, 500, 0.0, kInfinity},   {10, 500, 0.0, kInfinity},  {30, 500, 0.0, kInfinity},
                          {2, 2000, 0.95, kInfinity}, {10, 2000, 0.9, kInfinity}, {10, 500, 0.0, 5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.d) + " rho " + std::to_string(c.rho) + " nu " +
                     std::to_string(c.degreesOfFreedom));
        // The regression stays fixed within a case, so the spread over seeds comes from the
        // posterior and proposal draws alone.
        const Regression problem(observationsFor(c.d), c.d, 100 + c.d);
        RegressionTarget target(problem);
        BridgeSamplingSettings settings;
        settings.degreesOfFreedom = c.degreesOfFreedom;
        double sumSquares = 0.0;
        const int seeds = 50;
        for (int seed = 0; seed < seeds; ++seed) {
            const std::vector<double> draws = problem.exactDraws(c.transitions, 4, c.rho, 1000 + seed);
            // The ranges 1000 to 1049 and 5000 to 5049 do not meet, so posterior draws and
            // proposal draws never share a seed.
            SeededUniformSampler source(5000 + seed);
            const LogEvidenceEstimate e =
                estimateLogEvidenceBridge(target, draws.data(), c.transitions, 4, source, settings);
            const double z = (e.logZ - problem.logEvidence) / e.standardError;
            sumSquares += z * z;
        }
        // The root mean square of 50 standard normal scores scatters by about 1 / sqrt(2 * 50) =
        // 0.1 around 1, so the limits 0.7 and 1.4 lie three to four deviations away. A value above
        // them means the stated error is too small, one below that it is too large.
        const double rms = std::sqrt(sumSquares / seeds);
        EXPECT_GT(rms, 0.7);
        EXPECT_LT(rms, 1.4);
    }
}

TEST(BridgeSampling, BayesFactorOfNestedRegressionsMatchesItsClosedForm) {
    // Three of six columns against all six, on the same data (generated by all six).
    const Regression small(40, 6, 21, 3), full(40, 6, 21);
    RegressionTarget smallTarget(small), fullTarget(full);
    SeededUniformSampler source(9);
    const std::vector<double> smallDraws = small.exactDraws(1000, 4, 0.0, 2),
                              fullDraws = full.exactDraws(1000, 4, 0.0, 3);
    const LogEvidenceEstimate a = estimateLogEvidenceBridge(smallTarget, smallDraws.data(), 1000, 4, source);
    const LogEvidenceEstimate b = estimateLogEvidenceBridge(fullTarget, fullDraws.data(), 1000, 4, source);
    // The log Bayes factor is the difference of the log evidences, full over nested. This works
    // because both evidences are of the same data with all constants included.
    const double logBayesFactor = b.logZ - a.logZ, expected = full.logEvidence - small.logEvidence;
    // The two estimates use separate draws, so their errors add in quadrature.
    const double se = std::hypot(a.standardError, b.standardError);
    EXPECT_LT(std::fabs(logBayesFactor - expected), 3.0 * se) << logBayesFactor << " against " << expected;
    // The data favour the model that generated them, by far more than the error.
    EXPECT_GT(expected, 10.0 * se);
}

TEST(BridgeSampling, SparseGridPosteriorInABoundedDomainMatchesADirectIntegral) {
    // A surrogate of f(x) = (x0 + x1, x1 - x0^2, exp(x0 / 2)) on [0, 1] x [0, 2], uniform priors, and
    // a posterior that reaches the lower edge of x0: the fitted normal puts mass outside the box.
    ZelGrid::ZelvarionSparseGrid grid;
    grid.makeSequenceGrid(2, 3, 9, ZelGrid::depth_total_degree, ZelGrid::rule_leja);
    const double a[2] = {0.0, 0.0}, b[2] = {1.0, 2.0};
    // Must come before getNeededPoints(): the points are then in the coordinates of the box and
    // can be passed straight to the model.
    grid.setDomainTransform(a, b);
    std::vector<double> points, values;
    grid.getNeededPoints(points);
    auto model = [](double x0, double x1, double* out) {
        out[0] = x0 + x1, out[1] = x1 - x0 * x0, out[2] = std::exp(0.5 * x0);
    };
    // Points are stored as consecutive pairs, and the loop appends three outputs for each in the
    // same order, as the grid expects its values.
    for (std::size_t i = 0; i < points.size(); i += 2) {
        double out[3];
        model(points[i], points[i + 1], out);
        values.insert(values.end(), out, out + 3);
    }
    grid.loadNeededPoints(values);
    double data[3];
    // The data are the exact model at (0.04, 1.2). The noise deviation is sqrt(0.02), about 0.14,
    // so the edge x0 = 0 is much nearer than one deviation and cuts the posterior off.
    model(0.04, 1.2, data);
    const double variance = 0.02;
    ZelDREAM::GaussianLikelihood likelihood(3, ZelDREAM::covariance_scalar, &variance, 1, data);
    ZelDREAM::UniformPDF prior0(0.0, 1.0), prior1(0.0, 2.0);
    ZelDREAM::PosteriorFromModel posterior(&grid);
    // Both priors are set explicitly, with densities 1 and 1 / 2 on their intervals. The reference
    // integrates this same posterior object, so the prior constants enter both sides alike.
    posterior.overwritePDF(0, &prior0);
    posterior.overwritePDF(1, &prior1);
    posterior.setLikelihood(&likelihood);

    // Reference: the midpoint rule on a 1000 x 2000 lattice of the box, on the target itself.
    const int nx = 1000, ny = 2000;
    // Cell centres of a lattice of two million points; no point lies on an edge of the box.
    std::vector<double> lattice;
    lattice.reserve(2 * nx * ny);
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            lattice.push_back((i + 0.5) / nx), lattice.push_back(2.0 * (j + 0.5) / ny);
    std::vector<double> logValues;
    posterior.evaluate(lattice, logValues, true);
    // The largest log value is subtracted before exponentiating and added back at the end, so the
    // sum cannot underflow to zero whatever the scale of the likelihood.
    double high = -kInfinity;
    for (double v : logValues)
        high = std::max(high, v);
    double sum = 0.0;
    for (double v : logValues)
        sum += std::exp(v - high);
    // Each cell has area (1 / 1000) * (2 / 2000) = 1e-6.
    const double reference = high + std::log(sum * (1.0 / nx) * (2.0 / ny));

    const int chains = 10, transitions = 3000;
    SeededUniformSampler sourceA(31), starts(32);
    // The chains start uniformly over the box, so each starting state is inside the domain.
    std::vector<double> initial;
    for (int c = 0; c < chains; ++c)
        initial.push_back(starts.getSample01()), initial.push_back(2.0 * starts.getSample01());
    ZelDREAM::AdaptiveMove move;
    ZelDREAM::ZelvarionDREAM sampler;
    zdtest::setUpSampler(sampler, &sourceA, &posterior, &move, chains);
    sampler.setChainState(initial.data());
    std::vector<double> draws;
    sampler.collectSamples(2000, transitions, draws, true);

    SeededUniformSampler source(33);
    BridgeSamplingDetails details;
    const LogEvidenceEstimate e = estimateLogEvidenceBridge(posterior, draws.data(), transitions, chains,
                                                            source, BridgeSamplingSettings(), &details);
    EXPECT_LT(std::fabs(e.logZ - reference), 3.0 * e.standardError) << e.logZ << " against " << reference;
    // Shows that the case does what it was built for: some proposal draws really landed outside
    // the box.
    EXPECT_GT(details.numProposalDrawsOutside, 0);
}

TEST(BridgeSampling, AProposalEqualToThePosteriorGivesTheEvidenceToRounding) {
    // target / proposal is Z at every point, so every bridge term is the same: the estimate is
    // exact and its error vanishes. Every given draw enters the bridge.
    const Regression problem(observationsFor(10), 10, 110);
    RegressionTarget target(problem);
    // The proposal has the posterior's exact mean and covariance and, being normal, its exact
    // shape. It is passed in, so nothing is fitted from the draws.
    const FittedStudentTProposal posterior(problem.mean, problem.covariance);
    const std::vector<double> draws = problem.exactDraws(50, 4, 0.0, 8);
    SeededUniformSampler source(2);
    BridgeSamplingSettings settings;
    // Different from the 200 posterior draws, so the two counts checked below cannot be mistaken
    // for each other.
    settings.numProposalDraws = 300;
    BridgeSamplingDetails details;
    const LogEvidenceEstimate e =
        estimateLogEvidenceBridge(target, draws.data(), 50, 4, posterior, source, settings, &details);
    // An absolute tolerance for rounding in the log densities, not a Monte Carlo error.
    EXPECT_NEAR(e.logZ, problem.logEvidence, 1e-9);
    EXPECT_LT(e.standardError, 1e-9);
    EXPECT_EQ(details.numBridgeDraws, 200);
    EXPECT_EQ(details.numProposalDraws, 300);
}

//! exp(-|x|^2 / 2) on x0 in [-1, 2], x1 >= 0 (array forms); evaluating outside throws.
class TruncatedGaussian : public ZelDREAM::ProbabilityWeightFunction {
public:
    using ProbabilityWeightFunction::evaluate;
    using ProbabilityWeightFunction::getDomainBounds;
    int getNumDimensions() const override { return 2; }
    // Overrides the array forms, whereas RegressionTarget overrides the vector ones, so the
    // estimator is exercised through both interfaces.
    void evaluate(int numPoints, const double* x, double* y, bool useLogForm) override {
        for (int p = 0; p < numPoints; ++p) {
            const double a = x[2 * p], b = x[2 * p + 1];
            // Points exactly on an edge count as inside. The throw turns a single evaluation
            // outside the bounds into a failing test.
            if (a < -1.0 || a > 2.0 || b < 0.0)
                throw std::logic_error("evaluated outside the domain");
            const double value = -0.5 * (a * a + b * b);
            y[p] = useLogForm ? value : std::exp(value);
        }
    }
    void getDomainBounds(bool* lower, bool* upper) override {
        lower[0] = upper[0] = lower[1] = true;
        upper[1] = false;
    }
    void getDomainBounds(double* lower, double* upper) override {
        // The upper value for x1 is a placeholder, since its flag is false.
        lower[0] = -1.0, upper[0] = 2.0, lower[1] = 0.0, upper[1] = 0.0;
    }
    void getInitialSample(double* x) override { x[0] = x[1] = 0.5; }
};

//! Exact draws of TruncatedGaussian by rejection from the standard normal, 4 chains of 1000.
std::vector<double> truncatedDraws() {
    // A standard normal point passes with probability 0.8186 / 2, about 0.41, so some 9800
    // proposals yield the 4000 points. They are independent, so reading them as 4 chains of 1000
    // is legitimate.
    const FittedStudentTProposal standard({0.0, 0.0}, identity(2));
    SeededUniformSampler draws(4);
    std::vector<double> points;
    double x[2];
    // The vector holds two coordinates per point, hence 2 * 4000 entries.
    while (points.size() < 2 * 4000) {
        standard.draw(draws, x);
        if (x[0] >= -1.0 && x[0] <= 2.0 && x[1] >= 0.0)
            points.insert(points.end(), x, x + 2);
    }
    return points;
}

TEST(BridgeSampling, ProposalMassOutsideTheBoundsIsNeverEvaluatedAndCostsOnlyPrecision) {
    // Z = 2 pi (Phi(2) - Phi(-1)) / 2.
    const double z =
        3.141592653589793 * (0.5 * std::erfc(-2.0 / std::sqrt(2.0)) - 0.5 * std::erfc(1.0 / std::sqrt(2.0)));
    const std::vector<double> points = truncatedDraws();
    SeededUniformSampler source(5);
    TruncatedGaussian target;
    BridgeSamplingDetails details;
    const LogEvidenceEstimate e =
        estimateLogEvidenceBridge(target, points.data(), 1000, 4, source, BridgeSamplingSettings(), &details);
    EXPECT_LT(std::fabs(e.logZ - std::log(z)), 3.0 * e.standardError) << e.logZ << " against " << std::log(z);
    // A normal with the target's own moments has mean 0.80 and deviation 0.60 in x1, which puts
    // about 9% below zero. The two sides of x0 bring the total near 14%, above the tenth required
    // here.
    EXPECT_GT(details.numProposalDrawsOutside, details.numProposalDraws / 10);
}

// The domain is the one the sampler reads: flags from the vector form with values from the array
// form bound the target alike, and a NaN bound is refused as such.
TEST(BridgeSampling, ReadsTheDomainAsTheSamplerDoes) {
    // The flags come from the vector form alone, while the values are inherited in array form. A
    // reader that took both from one form would miss the bounds.
    class MixedForms : public TruncatedGaussian {
    public:
        using TruncatedGaussian::getDomainBounds;
        // Leaves the caller's flags as they were, so this form tells nothing about the domain.
        void getDomainBounds(bool*, bool*) override {}
        void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override {
            lower = {true, true};
            upper = {true, false};
        }
    } mixed;
    class NaNBound : public TruncatedGaussian {
    public:
        using TruncatedGaussian::getDomainBounds;
        // The inherited flags still enforce the upper side of x0, so the NaN is a bound that
        // counts.
        void getDomainBounds(double* lower, double* upper) override {
            TruncatedGaussian::getDomainBounds(lower, upper);
            upper[0] = std::nan("");
        }
    } nanBound;
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.setProbabilityWeightFunction(&mixed);
    std::vector<double> lower, upper;
    // The sampler's own reading is the reference: the closed sides take their values and the open
    // side of x1 becomes infinity instead of the placeholder 0.
    sampler.getDomainLimits(lower, upper);
    EXPECT_EQ(lower, (std::vector<double>{-1.0, 0.0}));
    EXPECT_EQ(upper, (std::vector<double>{2.0, kInfinity}));

    const std::vector<double> points = truncatedDraws();
    SeededUniformSampler source(5);
    BridgeSamplingDetails details;
    EXPECT_NO_THROW(
        estimateLogEvidenceBridge(mixed, points.data(), 1000, 4, source, BridgeSamplingSettings(), &details));
    // Draws are counted as outside only if the bounds were picked up. Had they been missed, the
    // base class would have thrown on evaluation.
    EXPECT_GT(details.numProposalDrawsOutside, 0);
    // Written out by hand because the message matters as well as the type: it names the side and
    // the dimension.
    try {
        estimateLogEvidenceBridge(nanBound, points.data(), 1000, 4, source);
        ADD_FAILURE() << "a NaN bound was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ERROR: estimateLogEvidenceBridge(): the target reports a NaN upper bound for dimension 0");
    }
}

TEST(BridgeSampling, RefusesInputsItCannotUse) {
    const Regression problem(22, 2, 102);
    RegressionTarget target(problem);
    const std::vector<double> draws = problem.exactDraws(100, 2, 0.0, 1);
    SeededUniformSampler source(1);
    // Three dimensions against a target of two.
    const FittedStudentTProposal wrongSize(std::vector<double>(3, 0.0), identity(3));
    const FittedStudentTProposal fine(problem.mean, problem.covariance);
    BridgeSamplingSettings negative;
    negative.numProposalDraws = -1;
    std::vector<double> withNaN = draws;
    // Entry 5 is the second coordinate of the third draw.
    withNaN[5] = std::nan("");
    // Returns the refusal's text. The fallback string cannot start with the expected prefix, so a
    // call that is accepted fails the check as well.
    auto message = [](auto call) -> std::string {
        try {
            call();
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "(no std::invalid_argument)";
    };
    const std::string prefix = "ERROR: estimateLogEvidenceBridge(): ";
    // In order: no draws at all, too few transitions (3 of 2 chains), a proposal of the wrong
    // dimension, a negative number of proposal draws and a NaN among the draws.
    const std::string messages[] = {
        message([&] { estimateLogEvidenceBridge(target, nullptr, 100, 2, source); }),
        message([&] { estimateLogEvidenceBridge(target, draws.data(), 3, 2, source); }),
        message([&] { estimateLogEvidenceBridge(target, draws.data(), 100, 2, wrongSize, source); }),
        message([&] { estimateLogEvidenceBridge(target, draws.data(), 100, 2, fine, source, negative); }),
        message([&] { estimateLogEvidenceBridge(target, withNaN.data(), 100, 2, fine, source); }),
    };
    // rfind(prefix, 0) can match at position 0 only, so this is a test for the beginning of the
    // message.
    for (const std::string& m : messages)
        EXPECT_EQ(m.rfind(prefix, 0), 0u) << m;
    EXPECT_EQ(target.numEvaluations, 0u) << "refused before the draws were evaluated";
    // Two points in two dimensions lie on a line, so their covariance has rank one and no Cholesky
    // factor with a positive diagonal.
    EXPECT_EQ(message([&] {
                  FittedStudentTProposal::fit(draws.data(), 2, 2);
              }).rfind("ERROR: FittedStudentTProposal::fit(): ", 0),
              0u);
    // ((1, 2), (2, 1)) is symmetric but has determinant -3, so it is not positive definite.
    EXPECT_EQ(message([&] {
                  FittedStudentTProposal({0.0, 0.0}, {1.0, 2.0, 2.0, 1.0});
              }).rfind("ERROR: FittedStudentTProposal::FittedStudentTProposal(): ", 0),
              0u);

    // A proposal that misses the posterior entirely (all its draws where the target is zero).
    class HalfLine : public RegressionTarget {
    public:
        using RegressionTarget::getDomainBounds;
        using RegressionTarget::RegressionTarget;
        void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override {
            // Both coordinates are bounded below at -50 and open above.
            lower.assign(2, true);
            upper.assign(2, false);
        }
        void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override {
            lower.assign(2, -50.0);
            upper.assign(2, 0.0);
        }
    } halfLine(problem);
    // With unit scale the proposal is centred 950 deviations below the bound, so its draws all
    // fall outside.
    const FittedStudentTProposal far({-1000.0, -1000.0}, identity(2));
    // The given draws all sit at (-1, -1), inside the domain, so the input itself is acceptable.
    // The failure arises in the estimation, hence runtime_error and not invalid_argument.
    const std::vector<double> shifted(draws.size(), -1.0);
    EXPECT_THROW(estimateLogEvidenceBridge(halfLine, shifted.data(), 100, 2, far, source),
                 std::runtime_error);
}

} // namespace
