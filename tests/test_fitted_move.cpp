// The fitted move and its Student-t mixture: the density against an independent computation, its
// draws, the fit's choices, samples against exact moments, adaptation frozen in collection,
// exact resumption, undo on a throwing target, and the fallback on a degenerate population.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "mixing_bench.hpp"
#include "move_fixtures.hpp"
#include "zeldreamFittedMove.hpp"
#include "zeldreamMoveRegistry.hpp"
#include "zeldreamPopulationFit.hpp"
#include "zeldreamSeededUniform.hpp"

using ZelDREAM::FittedMove;
using ZelDREAM::PopulationFit;
using ZelDREAM::ZelvarionDREAM;

namespace {

const double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// The density
// ---------------------------------------------------------------------------------------------

// The t density in 3-D written out: the inverse by cofactors, the determinant by the rule of
// Sarrus, the normaliser with tgamma, the mixture summed in the plain scale.
double independentLogDensity(const std::vector<double>& w, const std::vector<double>& mu,
                             const std::vector<double>& cov, double nu, const double* x) {
    // Weights need not sum to one: {2, 1} act as 2/3 and 1/3, so the sum is taken first and each
    // component is scaled by it below.
    double total = 0.0, wsum = 0.0;
    for (double v : w)
        wsum += v;
    for (std::size_t k = 0; k < w.size(); ++k) {
        // Component k's matrix starts at 9k, stored as three rows of three; the covariances are
        // symmetric, so reading by rows or columns gives the same result.
        const double* a = &cov[9 * k];
        // For the test's second covariance this is 1 * (4 * 1 - 1.9 * 1.9) = 0.39. It must be
        // positive, since the normaliser takes its square root and the inverse divides by it.
        const double det = a[0] * a[4] * a[8] + a[1] * a[5] * a[6] + a[2] * a[3] * a[7] - a[2] * a[4] * a[6] -
                           a[1] * a[3] * a[8] - a[0] * a[5] * a[7];
        const double inv[9] = {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det,
                               (a[1] * a[5] - a[2] * a[4]) / det, (a[5] * a[6] - a[3] * a[8]) / det,
                               (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                               (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det,
                               (a[0] * a[4] - a[1] * a[3]) / det};
        // The squared distance from the component's mean in units of its covariance, (x - mu)' inv
        // (x - mu); it is 0 at the mean, where the density reduces to c.
        double q = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                q += (x[i] - mu[3 * k + i]) * inv[3 * i + j] * (x[j] - mu[3 * k + j]);
        // The exponent 1.5 is d / 2 and nu + 3 is nu + d for d = 3, so this function serves three
        // dimensions only.
        const double c =
            std::tgamma(0.5 * (nu + 3)) / (std::tgamma(0.5 * nu) * std::pow(nu * kPi, 1.5) * std::sqrt(det));
        total += w[k] / wsum * c * std::pow(1.0 + q / nu, -0.5 * (nu + 3));
    }
    // The log comes last because the components add as densities, not as logs; a log of each term
    // would score a product instead of a mixture.
    return std::log(total);
}

TEST(PopulationFitDensity, MatchesAnIndependentComputationAndItsDrawsHaveItsMoments) {
    // Weights, means and covariances lie component after component. The second covariance
    // correlates its last two coordinates at 1.9 / (2 * 1) = 0.95, so a mistake in the
    // off-diagonal terms shows up clearly.
    const std::vector<double> w = {2.0, 1.0};
    const std::vector<double> mu = {0.0, 1.0, -2.0, 3.0, 3.0, 3.0};
    const std::vector<double> cov = {2.0, 0.6, -0.3, 0.6, 1.0, 0.2, -0.3, 0.2, 0.5,
                                     1.0, 0.0, 0.0,  0.0, 4.0, 1.9, 0.0,  1.9, 1.0};
    // From very heavy tails, with nu barely above the 2 at which the variance becomes infinite, to
    // nearly Gaussian ones.
    for (double nu : {2.5, 7.0, 100.0}) {
        PopulationFit fit;
        fit.setComponents(w, mu, cov, nu);
        // The centre of neither component, the exact mean of the first, a point beside the second
        // and one out in the tails.
        const double points[][3] = {{0.0, 0.0, 0.0}, {0.0, 1.0, -2.0}, {3.0, 2.0, 4.0}, {-5.0, 8.0, 1.0}};
        for (const auto& x : points)
            EXPECT_NEAR(fit.logDensity(x), independentLogDensity(w, mu, cov, nu, x), 1e-12) << nu;
    }
    // Draws: the mixture's mean and the covariance nu / (nu - 2) Sigma of a one-component fit.
    PopulationFit fit;
    // The covariance exceeds Sigma by 10 / 8 = 1.25, so draws made with the plain Gaussian scale
    // would have a different spread.
    const double nu = 10.0;
    fit.setComponents(w, mu, cov, nu);
    ZelDREAM::SeededUniformSampler source(3);
    const int n = 40000;
    std::vector<double> sum(3, 0.0), sumsq(3, 0.0);
    double x[3];
    for (int i = 0; i < n; ++i) {
        fit.draw(source, x);
        for (int j = 0; j < 3; ++j) {
            sum[j] += x[j];
            sumsq[j] += x[j] * x[j];
        }
    }
    for (int j = 0; j < 3; ++j) {
        // The weights 2 and 1 give (2 * 0 + 3) / 3 = 1 for the first coordinate.
        const double mean = (2.0 * mu[j] + mu[3 + j]) / 3.0;
        // Index 4j picks the diagonal of a 3 x 3 matrix. Each component adds its variance plus its
        // squared mean: for j = 0, (2 * (1.25 * 2 + 0) + (1.25 * 1 + 9)) / 3 = 5.083, and less the
        // squared mean 1 this leaves a variance of 4.083.
        const double second = (2.0 * (nu / (nu - 2) * cov[4 * j] + mu[j] * mu[j]) +
                               (nu / (nu - 2) * cov[9 + 4 * j] + mu[3 + j] * mu[3 + j])) /
                              3.0;
        const double sd = std::sqrt(second - mean * mean);
        // Four standard errors of a mean of n independent draws, for j = 0 about 4 * 2.02 / 200 =
        // 0.04. The seed is fixed, so the outcome repeats from run to run.
        EXPECT_NEAR(sum[j] / n, mean, 4.0 * sd / std::sqrt(n)) << j;
    }
}

TEST(PopulationFitDensity, FitChoosesTwoComponentsForTwoModesAndRoundTripsItsParameters) {
    // Two well separated clouds, drawn from a known mixture.
    PopulationFit truth;
    // Equal weights, means (-4, 0) and (4, 1), and different covariances, so the two clouds differ
    // in shape as well as in place.
    truth.setComponents({1.0, 1.0}, {-4.0, 0.0, 4.0, 1.0}, {1.0, 0.3, 0.3, 1.0, 0.5, 0.0, 0.0, 2.0}, 8.0);
    ZelDREAM::SeededUniformSampler source(11);
    std::vector<double> points(2 * 3000);
    for (std::size_t i = 0; i < 3000; ++i)
        truth.draw(source, &points[2 * i]);
    PopulationFit fit;
    ASSERT_TRUE(fit.fit(points.data(), 3000, 2, PopulationFit::Options()));
    ASSERT_EQ(fit.getNumComponents(), 2u);
    const double* a = fit.getMean(0);
    const double* b = fit.getMean(1);
    // The fit may number its components in either order, so the left one is found by its first
    // coordinate.
    const double* left = a[0] < b[0] ? a : b;
    EXPECT_NEAR(left[0], -4.0, 0.1);
    EXPECT_NEAR(left[1], 0.0, 0.1);

    std::vector<double> parameters, again;
    fit.getParameters(parameters);
    PopulationFit copy;
    copy.setParameters(parameters.data(), parameters.size());
    copy.getParameters(again);
    // Exact equality on purpose: writing the parameters out and reading them back must not round
    // or rescale anything, or a restored fit would drift from the saved one.
    EXPECT_EQ(parameters, again);
    const double x[2] = {0.3, -0.7};
    EXPECT_EQ(copy.logDensity(x), fit.logDensity(x));
    // One value short, the list no longer matches the sizes it describes. The refusal must come
    // before anything is overwritten, which the density check after it confirms.
    parameters.pop_back();
    EXPECT_THROW(copy.setParameters(parameters.data(), parameters.size()), std::invalid_argument);
    EXPECT_EQ(copy.logDensity(x), fit.logDensity(x));
}

TEST(PopulationFitDensity, PointsWithoutSpreadOrTooFewLeaveTheFitUnchanged) {
    PopulationFit fit;
    fit.setComponents({1.0}, {0.0, 0.0}, {1.0, 0.0, 0.0, 1.0}, 5.0);
    // Five points (1, 2), (3, 2), (5, 2), (4, 2), (0, 2): the second coordinate never varies, so
    // their covariance is singular.
    std::vector<double> flat = {1.0, 2.0, 3.0, 2.0, 5.0, 2.0, 4.0, 2.0, 0.0, 2.0};
    EXPECT_FALSE(fit.fit(flat.data(), 5, 2, PopulationFit::Options()));
    EXPECT_FALSE(fit.fit(flat.data(), 3, 2, PopulationFit::Options()));
    // Index 3 is the second point's second coordinate; a non-finite point makes the fit return
    // false rather than throw.
    flat[3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(fit.fit(flat.data(), 5, 2, PopulationFit::Options()));
    const double x[2] = {0.0, 0.0};
    // The two-dimensional t density at its own centre with unit scale, Gamma(3.5) / (Gamma(2.5) *
    // 5 pi) = 2.5 / (5 pi) = 1 / (2 pi), or -1.838 in logs. It still being there shows that the
    // three failed fits left the old components alone.
    EXPECT_DOUBLE_EQ(fit.logDensity(x), std::lgamma(3.5) - std::lgamma(2.5) - std::log(5.0 * kPi));
    PopulationFit::Options bad;
    // The points still contain the NaN, which alone gives only false; a bad option is the caller's
    // error and throws whatever the data.
    bad.maxComponents = 0;
    EXPECT_THROW(fit.fit(flat.data(), 5, 2, bad), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Samples against exact moments
// ---------------------------------------------------------------------------------------------

struct MomentCase {
    mixingbench::TargetDefinition definition;
    // Counted per chain: 1500 transitions of 40 chains give 60000 states to score.
    int burnIn, transitions;
};

TEST(FittedMoveMoments, KeepTheTargetOnCorrelatedGaussianMixtureAndHeavyTails) {
    const MomentCase cases[] = {
        {mixingbench::makeCorrelatedGaussian(20, 0.9), 1000, 1500},
        {mixingbench::makeT(7), 500, 1500},
        {mixingbench::makeStudentT(10, 3.0), 1000, 2000},
    };
    // Three fixed seeds for each target, so a bias has to hide in three separate runs to go
    // unnoticed.
    for (const MomentCase& c : cases)
        for (std::uint64_t seed : {101u, 202u, 303u}) {
            const int chains = 40;
            zdtest::expectExactMoments(
                zdtest::collectWithMove<FittedMove>(c.definition, chains, c.burnIn, c.transitions, seed),
                c.transitions, chains, c.definition, " seed " + std::to_string(seed));
        }
}

// The banana's arms are visited too rarely for a short run's moments to settle, so invariance is
// tested directly: chains started at exact draws stay distributed as the target under the frozen
// kernel, whatever their mixing. The chains' final positions are (nearly) independent draws.
TEST(FittedMoveMoments, ChainsStartedAtExactBananaDrawsStayDistributedAsTheBanana) {
    const mixingbench::TargetDefinition banana = mixingbench::makeT(6);
    // Three seeds of 200 chains leave 600 final positions, the sample size n below.
    const int chains = 200, transitions = 100;
    std::vector<double> finals;
    for (std::uint64_t seed : {11u, 22u, 33u}) {
        mixingbench::BenchTarget target(banana, seed);
        // The exact starts come from a stream of their own, so they share no seed with the
        // proposals that later move them.
        ZelDREAM::SeededUniformSampler source(seed + 1), exact(seed + 2);
        FittedMove move;
        ZelvarionDREAM sampler;
        zdtest::setUpSampler(sampler, &source, &target, &move, chains);
        std::vector<double> samples;
        // Burn-in only: it trains the fit and the DREAM adaptation, and nothing is collected.
        sampler.collectSamples(800, 0, samples, true);
        // Without a ready fit the run would exercise DREAM proposals alone and say nothing about
        // the fitted ones.
        ASSERT_EQ(move.getFitStatus(), FittedMove::fit_ready);
        // x ~ N(1, 10), y | x ~ N(x^2, 0.1), by Box-Muller.
        std::vector<double> start(2 * chains);
        for (int c = 0; c < chains; ++c) {
            // One radius and one angle give two independent normals, r cos t for x and r sin t for
            // y. Using 1 - u moves the log of zero from u = 0 to u = 1.
            const double r = std::sqrt(-2.0 * std::log(1.0 - exact.getSample01())),
                         t = 2.0 * kPi * exact.getSample01();
            const double x = 1.0 + std::sqrt(10.0) * r * std::cos(t);
            start[2 * c] = x;
            start[2 * c + 1] = x * x + std::sqrt(0.1) * r * std::sin(t);
        }
        // The starts replace the burnt-in states only after adaptation has ended, and the next
        // call has no burn-in. Adapting from here on would change the kernel under test.
        sampler.setChainState(start);
        sampler.collectSamples(0, transitions, samples, true);
        // The last 2 * chains values are every chain's state after the last transition. Earlier
        // states of the same chain are correlated with it and would make the standard errors below
        // too small.
        finals.insert(finals.end(), samples.end() - 2 * chains, samples.end());
    }
    const double n = static_cast<double>(finals.size() / 2);
    for (int j = 0; j < 2; ++j) {
        double mean = 0.0;
        for (std::size_t i = static_cast<std::size_t>(j); i < finals.size(); i += 2)
            mean += finals[i];
        mean /= n;
        const double exactMean = banana.mean[static_cast<std::size_t>(j)];
        const double exactVariance = banana.variance[static_cast<std::size_t>(j)];
        // Deviations are taken from the exact mean, not the sample's, so dividing by n needs no
        // correction for an estimated mean.
        double second = 0.0, fourth = 0.0;
        for (std::size_t i = static_cast<std::size_t>(j); i < finals.size(); i += 2) {
            const double e = finals[i] - exactMean;
            second += e * e;
            fourth += e * e * e * e;
        }
        second /= n;
        fourth /= n;
        // For x, with variance 10, the bound is 4 * sqrt(10 / 600) = 0.52.
        EXPECT_NEAR(mean, exactMean, 4.0 * std::sqrt(exactVariance / n)) << j;
        // The squared deviations have variance fourth - second^2, estimated from the sample itself
        // because y is far from Gaussian.
        EXPECT_NEAR(second, exactVariance, 4.0 * std::sqrt((fourth - second * second) / n)) << j;
    }
}

// The banana scored as (x, y - x^2): x ~ N(1, 10) and y - x^2 ~ N(0, 0.1), independent of x.
// y's own moments rest on rare visits to the arms' far ends, whose variance estimate is too
// skewed at a test's length for a z-score; y - x^2 still sees every step across the ridge. The
// DREAM part's outlier resets are off: they move chains lingering in the arms to the best chain
// at the end of burn-in, and this is a test of the collected chains.
TEST(FittedMoveMoments, KeepTheBananaOverSeedsScoredWithTheErrorsOfTheirMeans) {
    const mixingbench::TargetDefinition banana = mixingbench::makeT(6);
    // Only the scoring uses this copy; the target below is built from the unchanged banana.
    mixingbench::TargetDefinition scored = banana;
    scored.mean = {1.0, 0.0};
    scored.variance = {10.0, 0.1};
    const int chains = 100, burnIn = 3000, transitions = 3000;
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        mixingbench::BenchTarget target(banana, seed);
        ZelDREAM::SeededUniformSampler source(seed + 1);
        FittedMove move;
        move.getDreamMove().setOutlierInterval(0);
        ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        sampler.setNumChains(chains);
        std::vector<double> samples;
        sampler.collectSamples(burnIn, transitions, samples, true);
        // Rewrites each (x, y) pair in place as (x, y - x^2), for example (2, 4.1) as (2, 0.1).
        // Only the second value changes, so x is still intact when it is squared.
        for (std::size_t i = 0; i < samples.size(); i += 2)
            samples[i + 1] -= samples[i] * samples[i];
        const mixingbench::Score score = mixingbench::scoreRun(samples, transitions, chains, scored);
        EXPECT_LE(score.maxAbsZ, 4.0) << "seed " << seed;
        // A floor on the effective sample size, since a z-score built on a handful of effective
        // draws would prove little.
        EXPECT_GE(score.essBulkMin, 100.0) << "seed " << seed;
    }
}

// ---------------------------------------------------------------------------------------------
// Adaptation, resumption, undo, fallback
// ---------------------------------------------------------------------------------------------

struct FittedRun : zdtest::MoveRun<FittedMove> {
    // The move is configured before install() puts it to work, so the first transition already
    // runs under these settings. The short refit interval brings several fits into a brief
    // burn-in.
    explicit FittedRun(std::uint64_t seed,
                       mixingbench::TargetDefinition def = mixingbench::makeCorrelatedGaussian(4, 0.7))
        : MoveRun(seed, std::move(def), 2) {
        move.setRefitInterval(10);
        move.setFitPoints(300);
        install(12);
    }
};

TEST(FittedMoveAdaptation, FitProbabilityAndDreamAdaptationAreFrozenInCollection) {
    FittedRun run(9);
    run.collect(200, 0);
    ASSERT_EQ(run.move.getFitStatus(), FittedMove::fit_ready);
    // The gap doubles after each fit, so the next would be due at 320, past the end of this
    // burn-in.
    EXPECT_EQ(run.move.getNumFits(), 5u); // at 10, 20, 40, 80, 160
    std::vector<double> fitBefore, fitAfter;
    run.move.getFit().getParameters(fitBefore);
    const double p = run.move.getProbability();
    const std::vector<double> crossover = run.move.getDreamMove().getCrossoverProbabilities();
    // The counter runs on from burn-in, so its value here is subtracted later to count the
    // collection's proposals alone.
    const std::size_t proposals = run.move.getNumFitProposals();
    // With p = 0 the count check at the end would hold trivially, 0 against 0 with a tolerance of
    // 0.
    EXPECT_GT(p, 0.0);
    run.collect(0, 300);
    run.move.getFit().getParameters(fitAfter);
    EXPECT_EQ(fitAfter, fitBefore);
    EXPECT_EQ(run.move.getProbability(), p);
    EXPECT_EQ(run.move.getDreamMove().getCrossoverProbabilities(), crossover);
    EXPECT_EQ(run.move.getNumFits(), 5u);
    EXPECT_EQ(run.move.getNumBurnInTransitions(), 200u);
    // About p of the 12 * 300 proposals came from the fit.
    const double made = static_cast<double>(run.move.getNumFitProposals() - proposals);
    // Five binomial standard deviations: at p = 0.5 that would be 1800 give or take 150.
    EXPECT_NEAR(made, p * 3600.0, 5.0 * std::sqrt(3600.0 * p * (1 - p)));
    EXPECT_GT(run.move.getNumFitAccepted(), 0u);
}

TEST(FittedMoveResume, SplitRunRestoredStateAndRebuiltMoveContinueBitForBit) {
    FittedRun whole(41), split(41);
    // The reference run: 100 transitions of burn-in and 80 collected in one go.
    const std::vector<double> expected = whole.collect(100, 80);
    // The refits at 10, 20, 40 and 80 fall into different pieces, so the burn-in count and refit
    // schedule have to carry over from call to call.
    for (int k = 0; k < 4; ++k)
        split.collect(25, 0);
    const zdtest::SavedRun saved = zdtest::saveRun(split);
    EXPECT_EQ(split.collect(0, 80), expected);

    // A move rebuilt from the settings line, given the saved state, repeats the collection.
    FittedRun resumed(7);
    // The settings line holds the configuration and the state vector what was learnt; the rebuilt
    // move needs both to repeat the run.
    std::unique_ptr<ZelDREAM::DREAMMove> rebuilt = ZelDREAM::makeMove("fitted", split.move.getSettings());
    EXPECT_EQ(rebuilt->getSettings(), split.move.getSettings());
    rebuilt->setState(saved.moveState);
    resumed.sampler.setMove(rebuilt.get());
    // The run was created with seed 7, so it can match only if the generator's state is truly
    // replaced.
    resumed.source.setState(saved.uniformStates.at(0));
    resumed.sampler.setChainState(saved.chainState, saved.chainValues, true);
    EXPECT_EQ(resumed.collect(0, 80), expected);
    EXPECT_EQ(zdtest::moveState(whole.move), zdtest::moveState(*rebuilt));
}

TEST(FittedMoveResume, WrongStateIsRefusedAndChangesNothing) {
    FittedRun run(5);
    run.collect(25, 0);
    std::vector<double> state, after;
    run.move.getState(state);
    // Four copies of a valid state, each spoilt in one way: too short, a count that disagrees with
    // the contents, too long, and a value out of range.
    std::vector<std::vector<double>> wrong = {state, state, state, state};
    wrong[0].pop_back();
    wrong[1][13] += 1.0; // one more buffered state than stored
    wrong[2].push_back(0.0);
    wrong[3][3] = 1.5; // p outside [0, 1]
    for (const std::vector<double>& w : wrong) {
        EXPECT_THROW(run.move.setState(w), std::invalid_argument);
        // Read back after every refusal, so a partly applied state is caught at the attempt that
        // caused it.
        run.move.getState(after);
        EXPECT_EQ(after, state);
    }
}

// Throws from the given evaluation call on.
class ThrowingTarget : public mixingbench::BenchTarget {
public:
    using BenchTarget::BenchTarget;
    using ZelDREAM::ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        // The call is counted before the check, so throwAt = calls + 1 fails the very next
        // evaluation. Every later one fails too until throwAt is raised again.
        if (++calls >= throwAt)
            throw std::runtime_error("model failed");
        BenchTarget::evaluate(x, y, useLogForm);
    }
    // 2^30, about 1.07 billion, is far beyond the evaluations made here, so by default the target
    // does not throw.
    int calls = 0, throwAt = 1 << 30;
};

TEST(FittedMoveUndo, AThrowingTargetAtARefitLeavesTheMoveAsBefore) {
    const mixingbench::TargetDefinition definition = mixingbench::makeCorrelatedGaussian(3, 0.5);
    ThrowingTarget target(definition, 4);
    ZelDREAM::SeededUniformSampler source(8);
    FittedMove move;
    move.setRefitInterval(10);
    ZelvarionDREAM sampler;
    zdtest::setUpSampler(sampler, &source, &target, &move, 10);
    std::vector<double> out;
    sampler.collectSamples(19, 0, out, true); // the next transition refits
    // Taken after the fit at transition 10, so it holds a real fit that the interrupted transition
    // could damage.
    const std::vector<double> before = zdtest::moveState(move);
    target.throwAt = target.calls + 1;
    EXPECT_THROW(sampler.collectSamples(1, 0, out, true), std::runtime_error);
    EXPECT_EQ(zdtest::moveState(move), before);
    target.throwAt = 1 << 30;
    // The same transition is tried again with a working target and must now complete its refit.
    sampler.collectSamples(1, 0, out, true);
    // The fits at 10 and 20. Had the failed attempt been counted, this would be 3; had its
    // transition been lost from the schedule, the second fit would be missing.
    EXPECT_EQ(move.getNumFits(), 2u);
}

TEST(FittedMoveFallback, ADegeneratePopulationFallsBackToDreamWithProbabilityZero) {
    // Every chain starts with x2 = 0 and the DREAM move has no noise: x2 never spreads.
    mixingbench::TargetDefinition definition = mixingbench::makeGaussian(2);
    // Zero width at a lower bound of 0 puts every chain at x2 = 0 exactly. DREAM proposes along
    // differences between chains, which are 0 in that coordinate.
    definition.initLower[1] = 0.0;
    definition.initWidth[1] = 0.0;
    mixingbench::BenchTarget target(definition, 3);
    ZelDREAM::SeededUniformSampler source(4);
    FittedMove move;
    move.setRefitInterval(10);
    move.getDreamMove().setNoiseScale(0.0);
    ZelvarionDREAM sampler;
    zdtest::setUpSampler(sampler, &source, &target, &move, 8);
    std::vector<double> out;
    EXPECT_EQ(move.getFitStatus(), FittedMove::fit_pending);
    // Refits fall due at 10, 20 and 40, and each finds a singular population; the 20 collected
    // transitions then run on DREAM proposals alone.
    sampler.collectSamples(50, 20, out, true);
    EXPECT_EQ(move.getFitStatus(), FittedMove::fit_degenerate);
    EXPECT_EQ(move.getFitStatusText(), "degenerate population: DREAM proposals only (p = 0)");
    EXPECT_EQ(move.getProbability(), 0.0);
    // The probability being zero is not enough by itself: no proposal may have come from the fit
    // at any time, burn-in included.
    EXPECT_EQ(move.getNumFitProposals(), 0u);
    EXPECT_FALSE(move.getFit().isFitted());
}

TEST(FittedMoveRegistry, SettingsRoundTripAndTheMoveStaysOutOfTheStrictChecks) {
    const ZelDREAM::MoveEntry* entry = ZelDREAM::findMoveEntry("fitted");
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->inStrictChecks);
    for (const char* name : {"plain", "adaptive", "archive"})
        EXPECT_TRUE(ZelDREAM::findMoveEntry(name)->inStrictChecks) << name;
    // The first two settings belong to the fitted move and the last two to the DREAM move inside
    // it, so one line configures both.
    std::unique_ptr<ZelDREAM::DREAMMove> move =
        ZelDREAM::makeMove("fitted", "fit_probability=0.25 max_components=2 pairs=2 bounds=reflect");
    // A cast to a reference throws when the type is wrong, so a wrongly registered entry ends the
    // test here.
    const FittedMove& fitted = dynamic_cast<const FittedMove&>(*move);
    EXPECT_EQ(fitted.getFitProbability(), 0.25);
    EXPECT_EQ(fitted.getMaxComponents(), 2);
    EXPECT_EQ(fitted.getDreamMove().getMaxPairs(), 2);
    EXPECT_EQ(fitted.getDreamMove().getBoundHandling(), ZelDREAM::bound_reflect);
    // A move made from a settings line must print that same line again, or saved settings would
    // change with each rebuild.
    EXPECT_EQ(ZelDREAM::makeMove("fitted", move->getSettings())->getSettings(), move->getSettings());
    // Values outside a setting's range are refused, not clamped: 9 components here, and a
    // probability of 1.5 next.
    EXPECT_THROW(ZelDREAM::makeMove("fitted", "max_components=9"), std::invalid_argument);
    EXPECT_THROW(ZelDREAM::makeMove("fitted", "fit_probability=1.5"), std::invalid_argument);
}

} // namespace
