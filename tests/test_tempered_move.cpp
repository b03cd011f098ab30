// The tempered move: mode hopping where the adaptive move stays put, the likelihood-only tempering
// of split targets, exact resumption and undo, the registry entry, and the log evidence of a
// tempered run against a closed form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamCallbackTarget.hpp"
#include "zeldreamDiagnostics.hpp"
#include "zeldreamMoveRegistry.hpp"
#include "zeldreamRunUntilConverged.hpp"
#include "zeldreamSeededUniform.hpp"
#include "zeldreamStrictChecks.hpp"
#include "zeldreamTemperedEvidence.hpp"
#include "zeldreamTemperedMove.hpp"

using ZelDREAM::AdaptiveMove;
using ZelDREAM::CallbackTarget;
using ZelDREAM::LogEvidenceEstimate;
using ZelDREAM::SeededUniformSampler;
using ZelDREAM::TemperedMove;
using ZelDREAM::ZelvarionDREAM;

namespace {

constexpr double kLogTwoPi = 1.8378770664093453;

// The larger exponent is factored out, so one exponential is exactly 1 and the other at most 1,
// and the final log lies between 0 and log 2. Taken directly, two very negative arguments would
// both underflow to 0 and give log(0). At least one argument must be finite: with both at minus
// infinity, a - m is NaN.
double logSumExp(double a, double b) {
    const double m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

// Two unit Gaussians in 10-D at x0 = -10 and x0 = +10 (20 standard deviations apart), weights
// 0.3 and 0.7.
double mixtureLogDensity(const double* x) {
    // The nine other coordinates add the same term to both modes, so only x0 tells the modes
    // apart.
    double rest = 0.0;
    for (int j = 1; j < 10; ++j)
        rest += x[j] * x[j];
    // At x = 0 both squares are 100, so the result is log(0.3 + 0.7) - 50 = -50, while the top of
    // the heavier mode is near log(0.7) = -0.36. That gap of about 50 is the barrier at beta = 1.
    // The Gaussian normalising constant is left out, which shifts every value alike and leaves the
    // ratios between points unchanged.
    const double a = (x[0] + 10.0) * (x[0] + 10.0), b = (x[0] - 10.0) * (x[0] - 10.0);
    return logSumExp(std::log(0.3) - 0.5 * (a + rest), std::log(0.7) - 0.5 * (b + rest));
}

// Starting points: every chain near the lighter mode.
std::vector<double> startsInLighterMode(std::size_t chains, std::uint64_t seed) {
    // Each chain gets one row of 10 values, jittered by up to 1 about the mode, so x0 starts
    // between -11 and -9. No chain begins with x0 > 0, and every later draw there has to come from
    // a crossing. The same seed gives the same starts, which lets two samplers be compared from
    // equal positions.
    SeededUniformSampler u(seed);
    std::vector<double> x(chains * 10);
    for (std::size_t c = 0; c < chains; ++c)
        for (int j = 0; j < 10; ++j)
            x[c * 10 + j] = (j == 0 ? -10.0 : 0.0) + (2.0 * u.getSample01() - 1.0);
    return x;
}

struct ModeShare {
    double share, standardError;
};

// The share of the recorded chains' draws with x0 > 0 and its Monte Carlo error. Swaps correlate
// the chains, so the error comes from the bulk ESS of the share per transition, one series.
ModeShare heavierModeShare(const std::vector<double>& samples, int transitions, std::size_t chains,
                           std::size_t recorded) {
    // Samples are laid out by transition, then chain, then coordinate. Each transition is reduced
    // to one number, the fraction of recorded chains in the heavier mode, and the mean and error
    // are computed on that series. At least two transitions are needed, as the variance divides by
    // n - 1.
    std::vector<double> perTransition;
    double sum = 0.0;
    for (int s = 0; s < transitions; ++s) {
        double inMode = 0.0;
        // The row stride is the count of all chains, although only the first recorded ones are
        // read. With 96 chains, transition 1 and chain 2 start at (96 + 2) * 10 = 980; a stride of
        // 12 would mix hotter chains into the share.
        for (std::size_t c = 0; c < recorded; ++c)
            inMode += samples[(static_cast<std::size_t>(s) * chains + c) * 10] > 0.0 ? 1.0 : 0.0;
        perTransition.push_back(inMode / static_cast<double>(recorded));
        sum += perTransition.back();
    }
    const double n = static_cast<double>(transitions), p = sum / n;
    double squares = 0.0;
    for (double q : perTransition)
        squares += (q - p) * (q - p);
    const ZelDREAM::DiagnosticValues ess = ZelDREAM::computeBulkESS(perTransition, transitions, 1, 1);
    // An effective size that is not finite or not positive falls back to 1, the most cautious
    // choice, which makes the error the plain standard deviation of the series. The cap at n keeps
    // an estimate above the number of transitions from shrinking the error below that of
    // independent draws.
    const double e = std::isfinite(ess.values[0]) && ess.values[0] > 0.0 ? std::min(ess.values[0], n) : 1.0;
    // This is the sample variance divided by the effective size: a variance of 0.04 with e = 400
    // gives an error of 0.01.
    return {p, std::sqrt(squares / (n - 1.0) / e)};
}

TEST(TemperedMoveMixing, FindsBothModesWhereTheAdaptiveMoveStaysInItsOwn) {
    const int burnIn = 2000, transitions = 6000;
    // The product gives 96 chains, and the adaptive run below uses the same 96 starts and the same
    // source seed, so the two blocks differ in the move and in which chains are counted.
    const std::size_t rungs = 8, perRung = 12, chains = rungs * perRung;
    CallbackTarget target(10, mixtureLogDensity);

    // Tempered: 8 rungs of 12 chains up to T = 100, where the barrier between the modes is 0.5.
    {
        SeededUniformSampler source(71);
        TemperedMove move;
        move.setNumRungs(rungs);
        move.setMaxTemperature(100.0);
        ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        sampler.setChainState(startsInLighterMode(chains, 5));
        std::vector<double> samples;
        sampler.collectSamples(burnIn, transitions, samples, true);
        std::vector<char> recorded;
        sampler.getRecordedChains(recorded);
        // The first rung occupies chains 0 to 11, and these alone should be flagged as recorded.
        // The share below relies on that order, as it reads the first perRung rows of each
        // transition.
        for (std::size_t c = 0; c < chains; ++c)
            EXPECT_EQ(recorded[c] != 0, c < perRung) << c;
        const ModeShare share = heavierModeShare(samples, transitions, chains, perRung);
        EXPECT_LT(std::fabs(share.share - 0.7), 4.0 * share.standardError)
            << "share " << share.share << " +- " << share.standardError;
        // A pair of rungs that hardly swaps would cut the ladder in two and keep the hot chains'
        // crossings from reaching beta = 1, so a low floor is required of every reported rate.
        for (double rate : move.getSwapAcceptance())
            EXPECT_GT(rate, 0.05);
        // The record counts the kept transitions only; the 2000 of burn-in must not appear in it.
        EXPECT_EQ(move.getNumRecordedTransitions(), static_cast<std::size_t>(transitions));
    }
    // Adaptive, as many chains at beta = 1 as the tempered run has in all: stays near x0 = -10.
    {
        SeededUniformSampler source(71);
        AdaptiveMove move;
        ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        sampler.setChainState(startsInLighterMode(chains, 5));
        std::vector<double> samples;
        sampler.collectSamples(burnIn, transitions, samples, true);
        const ModeShare share = heavierModeShare(samples, transitions, chains, chains);
        // Exact equality is meant: not one of the 6000 * 96 = 576000 draws may have x0 > 0.
        EXPECT_EQ(share.share, 0.0);
    }
}

TEST(TemperedMoveLadder, AdaptsInBurnInToEvenSwapRatesAndStaysInCollection) {
    // On the mixture in the box [-40, 40]^10, a geometric ladder up to T = 1000 swaps easily at
    // the hot end, where the box bounds the rungs' spread, and less at the cold end. Each rate below rests on
    // 12 x 2000 tries, so its Monte Carlo error is about 0.01 (a few hundredths with the swaps'
    // autocorrelation): the halved spread is far beyond it.
    CallbackTarget target(10, -40.0, 40.0, mixtureLogDensity);
    // Index 0 holds the run with the fixed ladder and index 1 the run with adaptation; all other
    // settings and seeds are equal.
    double spread[2] = {0.0, 0.0};
    for (int adapt = 0; adapt < 2; ++adapt) {
        SeededUniformSampler source(5);
        TemperedMove move;
        move.setNumRungs(8);
        move.setMaxTemperature(1000.0);
        move.setLadderAdaptation(adapt);
        ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        sampler.setChainState(startsInLighterMode(96, 6));
        std::vector<double> samples;
        // Burn-in and collection are separate calls so that the ladder can be read between them.
        // The 96 chains make 12 for each of the 8 rungs.
        sampler.collectSamples(2000, 0, samples, true);
        const std::vector<double> ladder = move.getBetas();
        sampler.collectSamples(0, 2000, samples, true);
        EXPECT_EQ(move.getBetas(), ladder); // frozen in collection
        // A move that has never run, given the same size and top temperature, supplies the
        // starting ladder. The run's ladder must equal it exactly when adaptation is off and
        // differ from it when adaptation is on, which shows that the setting takes effect.
        TemperedMove initial;
        initial.setNumRungs(8);
        initial.setMaxTemperature(1000.0);
        EXPECT_EQ(ladder == initial.getBetas(), adapt == 0);
        const std::vector<double> rates = move.getSwapAcceptance();
        spread[adapt] =
            *std::max_element(rates.begin(), rates.end()) - *std::min_element(rates.begin(), rates.end());
    }
    // The first check gives the second its meaning: were the fixed ladder's rates already even,
    // halving their spread would show little. With more than 0.2 here, the adapted run's limit is
    // above 0.1.
    EXPECT_GT(spread[0], 0.2);
    EXPECT_LT(spread[1], 0.5 * spread[0]) << "fixed " << spread[0] << ", adapted " << spread[1];
}

// A conjugate Gaussian model: prior x_j ~ N(0, s0^2), one observation y_j ~ N(x_j, 1) per
// coordinate. Z = prod_j N(y_j | 0, s0^2 + 1).
constexpr double kPriorVariance = 9.0;
// The length of this vector sets the dimension of the split model everywhere below; another
// observation changes the targets, starts and closed form together.
const std::vector<double> kData = {1.0, -0.5};

// The normalising constants are kept here and in the likelihood, because the evidence is an
// absolute value: dropping one would shift log Z by that constant, unlike in the mixture above,
// where only ratios matter.
double logPrior(const double* x) {
    double s = 0.0;
    for (std::size_t j = 0; j < kData.size(); ++j)
        s += -0.5 * kLogTwoPi - 0.5 * std::log(kPriorVariance) - 0.5 * x[j] * x[j] / kPriorVariance;
    return s;
}

double logLikelihood(const double* x) {
    double s = 0.0;
    for (std::size_t j = 0; j < kData.size(); ++j)
        s += -0.5 * kLogTwoPi - 0.5 * (kData[j] - x[j]) * (kData[j] - x[j]);
    return s;
}

// With x integrated out, each observation has variance 9 + 1 = 10. For y = 1 the term is -0.919 -
// 1.151 - 0.05 = -2.120 and for y = -0.5 it is -2.083, so the sum is about -4.203.
double exactLogEvidence() {
    double s = 0.0;
    for (double y : kData)
        s += -0.5 * kLogTwoPi - 0.5 * std::log(kPriorVariance + 1.0) - 0.5 * y * y / (kPriorVariance + 1.0);
    return s;
}

// The model as a split target: tempered on the likelihood only.
class SplitGaussian : public CallbackTarget, public ZelDREAM::SplitDensity {
public:
    // The target's own value is the sum of the two parts reported below. Both views have to agree
    // at every point, since a tempered swap uses the parts while the chain carries the sum.
    SplitGaussian()
        : CallbackTarget(static_cast<int>(kData.size()),
                         [](const double* x) { return logPrior(x) + logLikelihood(x); }) {}
    void evaluateLogPrior(const std::vector<double>& x, std::vector<double>& y) override {
        // The counter counts calls, not points, and rises before the comparison. After 7 calls, a
        // trigger of 8 throws on the next one, and a trigger of 0 can never match a first count of
        // 1. The throw comes before y is touched.
        if (++priorCalls == throwOnPriorCall)
            throw std::runtime_error("prior failed");
        apply(x, y, logPrior);
        // The overwrite comes after apply() has sized y, so the caller still gets one entry per
        // point, and the likelihood and the full target stay finite.
        if (nanPrior)
            y.assign(y.size(), std::numeric_limits<double>::quiet_NaN());
    }
    void evaluateLogLikelihood(const std::vector<double>& x, std::vector<double>& y) override {
        apply(x, y, logLikelihood);
    }
    std::size_t priorCalls = 0;
    std::size_t throwOnPriorCall = 0; // 0: never
    bool nanPrior = false;            // a split that no longer adds up to the target's values

private:
    // Points are stored back to back, so 24 coordinates in 2-D give 12 values. The length of x has
    // to be a multiple of d, as a remainder would be dropped by the integer division.
    void apply(const std::vector<double>& x, std::vector<double>& y, double (*f)(const double*)) {
        const std::size_t d = kData.size();
        y.resize(x.size() / d);
        for (std::size_t k = 0; k < y.size(); ++k)
            y[k] = f(&x[k * d]);
    }
};

std::vector<double> priorDraws(std::size_t chains, std::uint64_t seed) {
    SeededUniformSampler u(seed);
    std::vector<double> x(chains * kData.size());
    for (double& v : x) {
        // Box-Muller: two uniforms make one standard normal, which is scaled by the prior's
        // standard deviation of 3. Using 1 - u1 keeps the logarithm finite when u1 is 0. The two
        // draws are separate initialisers and so happen in a fixed order, which keeps the starts
        // reproducible.
        const double u1 = u.getSample01(), u2 = u.getSample01();
        v = std::sqrt(kPriorVariance) * std::sqrt(-2.0 * std::log(1.0 - u1)) *
            std::cos(6.283185307179586 * u2);
    }
    return x;
}

TEST(TemperedEvidence, BothEstimatorsMatchTheClosedFormWithinThreeStandardErrors) {
    // The same posterior tempered two ways: split (prior x likelihood^beta, base = the prior) and
    // as a whole on the box [-15, 15]^2 (f^beta, base = the uniform density on the box).
    const std::size_t rungs = 8, perRung = 8, chains = rungs * perRung, d = kData.size();
    const double exact = exactLogEvidence();
    for (const bool splitTarget : {true, false}) {
        SCOPED_TRACE(splitTarget ? "split target" : "whole target on a box");
        SplitGaussian split;
        // The closed form integrates over the whole plane, while this target ends at the box. The
        // posterior has means 0.9 and -0.45 and standard deviation 0.95, so the nearest edge is
        // almost 15 deviations away and the mass cut off is negligible.
        CallbackTarget box(static_cast<int>(d), -15.0, 15.0,
                           [](const double* x) { return logPrior(x) + logLikelihood(x); });
        SeededUniformSampler source(splitTarget ? 11 : 12);
        TemperedMove move;
        move.setNumRungs(rungs);
        // An infinite top temperature puts the last beta at 0, where the chains sample the base
        // density. Both estimators need that end of the ladder and refuse one without it.
        move.setMaxTemperature(std::numeric_limits<double>::infinity());
        ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(
            splitTarget ? static_cast<ZelDREAM::ProbabilityWeightFunction*>(&split) : &box);
        sampler.setMove(&move);
        sampler.setChainState(priorDraws(chains, 3));
        const int transitions = 4000;
        std::vector<double> samples;
        sampler.collectSamples(2000, transitions, samples, true);
        // This confirms which way of tempering was used, and the base constant below depends on
        // it.
        EXPECT_EQ(move.isLikelihoodTempered(), splitTarget);
        EXPECT_EQ(move.getBetas().back(), 0.0);

        // log Z is built up from the integral at beta = 0. For the split target that is the
        // integral of a normalised prior, 1, so its log is 0. For the box it is the area 30 * 30 =
        // 900, whose log is about 6.80; without it the estimate would be off by that amount.
        const double logBase = splitTarget ? 0.0 : static_cast<double>(d) * std::log(30.0);
        for (const LogEvidenceEstimate& e : {ZelDREAM::estimateLogEvidenceThermodynamic(move, logBase),
                                             ZelDREAM::estimateLogEvidenceSteppingStone(move, logBase)}) {
            EXPECT_GT(e.standardError, 0.0) << e.method;
            EXPECT_LT(std::fabs(e.logZ - exact), 3.0 * e.standardError)
                << e.method << ": " << e.logZ << " +- " << e.standardError << ", exact " << exact;
        }

        // The beta = 1 rung holds the posterior: mean s0^2 y / (s0^2 + 1) per coordinate.
        for (std::size_t j = 0; j < d; ++j) {
            // Only the first 8 of the 64 chains in each transition belong to the beta = 1 rung.
            // Their draws are appended transition by transition, then chain by chain, the order of
            // the samples themselves, and the ESS call is given the matching counts.
            std::vector<double> draws;
            for (int s = 0; s < transitions; ++s)
                for (std::size_t c = 0; c < perRung; ++c)
                    draws.push_back(samples[(static_cast<std::size_t>(s) * chains + c) * d + j]);
            double mean = 0.0;
            for (double v : draws)
                mean += v;
            mean /= static_cast<double>(draws.size());
            const double ess =
                ZelDREAM::computeBulkESS(draws, transitions, static_cast<int>(perRung), 1).values[0];
            // The posterior variance is 9 / 10, so sd is about 0.949, and the expected means are
            // 0.9 * 1 = 0.9 and 0.9 * -0.5 = -0.45. Dividing by the root of the ESS rather than of
            // the 32000 draws allows for their autocorrelation.
            const double sd = std::sqrt(kPriorVariance / (kPriorVariance + 1.0));
            const double expected = kPriorVariance * kData[j] / (kPriorVariance + 1.0);
            EXPECT_LT(std::fabs(mean - expected), 4.0 * sd / std::sqrt(ess)) << "coordinate " << j;
        }
    }
}

TEST(TemperedEvidence, RefusesLaddersAndDrawsItCannotUse) {
    const std::vector<double> draws = {-1.0, -2.0, -1.5, -1.2, -1.1, -1.3, -1.7, -1.4};
    struct Case {
        const char* name;
        std::vector<double> betas;
        std::vector<std::vector<double>> values;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each entry breaks the one rule in its name and reuses the finite draws elsewhere, so a
    // refusal can be traced to that rule.
    const std::vector<Case> cases = {
        {"no beta = 0", {1.0, 0.5}, {draws, draws}},
        {"no beta = 1", {0.5, 0.0}, {draws, draws}},
        {"repeated beta", {1.0, 0.0, 0.0}, {draws, draws, draws}},
        {"fewer series than betas", {1.0, 0.0}, {draws}},
        {"a NaN value", {1.0, 0.0}, {draws, {-1.0, nan, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0}}},
        {"rungs of different lengths", {1.0, 0.0}, {draws, {-1.0, -2.0}}},
    };
    for (const Case& c : cases) {
        for (int method = 0; method < 2; ++method) {
            const std::string message = zdtest::messageOf<std::invalid_argument>([&] {
                if (method == 0)
                    ZelDREAM::estimateLogEvidenceThermodynamic(c.betas, c.values, 2);
                else
                    ZelDREAM::estimateLogEvidenceSteppingStone(c.betas, c.values, 2);
            });
            // The prefix stops where the two function names part, so one check serves both
            // estimators.
            EXPECT_EQ(message.rfind("ERROR: estimateLogEvidence", 0), 0u) << c.name << ": " << message;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Resumption, undo, settings
// ---------------------------------------------------------------------------------------------

struct TemperedRun {
    // Twelve chains on three rungs make four per rung, and the infinite temperature sets the last
    // beta to 0. The seed fixes both the source and the starting points, so two objects built with
    // the same seed and driven by the same calls are twins.
    explicit TemperedRun(std::uint64_t seed) : source(seed) {
        move.setNumRungs(3);
        move.setMaxTemperature(std::numeric_limits<double>::infinity());
        move.setSwapInterval(2);
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        sampler.setChainState(priorDraws(12, seed));
    }
    std::vector<double> collect(int burnIn, int kept) {
        std::vector<double> samples;
        sampler.collectSamples(burnIn, kept, samples, true);
        return samples;
    }
    // The sampler is given the addresses of the three members before it. Declared last, it is
    // destroyed first, while they still exist.
    SplitGaussian target;
    SeededUniformSampler source;
    TemperedMove move;
    ZelvarionDREAM sampler;
};

TEST(TemperedMoveResume, RestoredStateContinuesBitForBit) {
    TemperedRun first(41);
    first.collect(60, 0);
    std::vector<double> state, chains, values;
    // The whole state of a run is four pieces: the move's state, the chain positions, their values
    // and the random source. All are taken before the first run goes on, since the next collect()
    // changes each of them.
    first.move.getState(state);
    first.sampler.getChainState(chains);
    first.sampler.getChainValues(values);
    const SeededUniformSampler::State sourceState = first.source.getState();
    std::vector<double> expected = first.collect(60, 0);
    const std::vector<double> collected = first.collect(0, 50);
    expected.insert(expected.end(), collected.begin(), collected.end());

    // The different seed gives this run other starts and another stream, so agreement with the
    // first can come only from the restored pieces.
    TemperedRun resumed(99);
    resumed.source.setState(sourceState);
    resumed.move.setState(state);
    resumed.sampler.setChainState(chains, values, true);
    // The continuation is split as in the first run, 60 burn-in transitions and then 50 kept. The
    // burn-in part matters because the ladder still adapts there, so adaptation progress missing
    // from the state would lead to different draws.
    std::vector<double> got = resumed.collect(60, 0);
    const std::vector<double> again = resumed.collect(0, 50);
    got.insert(got.end(), again.begin(), again.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(resumed.move.getBetas(), first.move.getBetas());
    EXPECT_EQ(resumed.move.getRungLogLikelihoods(2), first.move.getRungLogLikelihoods(2));
    std::vector<double> a, b;
    first.move.getState(a);
    resumed.move.getState(b);
    EXPECT_EQ(a, b);
    // The ladder adapted in burn-in and stayed in collection.
    TemperedMove fresh;
    fresh.setNumRungs(3);
    fresh.setMaxTemperature(std::numeric_limits<double>::infinity());
    EXPECT_NE(first.move.getBetas(), fresh.getBetas());
}

TEST(TemperedMoveResume, WrongStateIsRefusedAndChangesNothing) {
    TemperedRun run(3);
    run.collect(20, 0);
    std::vector<double> state, after;
    run.move.getState(state);
    TemperedMove other;
    EXPECT_THROW(other.setState(state), std::invalid_argument); // 4 rungs, not 3
    // The first candidate is empty and the other four are copies of a valid state, each damaged in
    // one place below.
    std::vector<std::vector<double>> wrong = {{}, state, state, state, state};
    wrong[1][0] = 2.0;   // layout tag
    wrong[2].pop_back(); // a rung's part cut short
    wrong[3][4] = 0.5;   // beta_0 is not 1
    wrong[4][6] = 0.9;   // betas not descending
    // The state is read back after each refusal, so a setState() that wrote some fields before
    // finding the fault would be noticed.
    for (const std::vector<double>& w : wrong) {
        EXPECT_THROW(run.move.setState(w), std::invalid_argument);
        run.move.getState(after);
        EXPECT_EQ(after, state);
    }
}

TEST(TemperedMoveUndo, AThrowingTargetLeavesTheMoveAsBeforeTheTransition) {
    // Twin runs; in the second, the prior throws in the next transition's evaluation, after the
    // proposals were drawn (its first call refreshes the parts at the start of the collection).
    TemperedRun good(8), failing(8);
    good.collect(30, 10);
    failing.collect(30, 10);
    std::vector<double> before, after;
    // The state is read from the undisturbed twin; having the same seed and calls, it stands for
    // the failing run's state before the throw.
    good.move.getState(before);
    const std::size_t recorded = good.move.getNumRecordedTransitions();
    failing.target.throwOnPriorCall = failing.target.priorCalls + 1;
    std::vector<double> samples;
    EXPECT_THROW(failing.sampler.collectSamples(0, 5, samples, true), std::runtime_error);
    failing.move.getState(after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(failing.move.getNumRecordedTransitions(), recorded);
    // Both continue alike from equal chains and sources.
    failing.target.throwOnPriorCall = 0;
    // The aborted collection may have used up random numbers, which undoing the move does not give
    // back, so the source is set to the twin's position before the two are compared.
    failing.source.setState(good.source.getState());
    EXPECT_EQ(failing.collect(0, 20), good.collect(0, 20));
}

// A swap whose log ratio is NaN (here from a split whose prior turned NaN under finite target
// values) is refused, not taken for a rejection; once the split agrees again the run goes on.
TEST(TemperedMoveUndo, ANaNSwapRatioIsRefused) {
    TemperedRun run(8);
    run.collect(30, 10);
    run.target.nanPrior = true;
    std::vector<double> samples;
    // With swaps every second transition, 20 transitions leave room for several attempts while the
    // prior is NaN.
    const std::string message =
        zdtest::messageOf<std::runtime_error>([&] { run.sampler.collectSamples(0, 20, samples, true); });
    EXPECT_EQ(message.rfind("ERROR: TemperedMove::endTransition(): the swap of chains ", 0), 0u) << message;
    EXPECT_NE(message.find("NaN log ratio"), std::string::npos) << message;
    run.target.nanPrior = false;
    EXPECT_NO_THROW(run.collect(0, 10));
}

TEST(TemperedMoveResume, RunningUntilConvergedJudgesTheRecordedChainsOnly) {
    // The hotter rungs spread far wider than the posterior: judged with them, R-hat stays large.
    TemperedRun run(17);
    ZelDREAM::RunUntilConvergedSettings settings;
    settings.numBurnIn = 500;
    settings.batchTransitions = 500;
    settings.maxTransitions = 20000;
    settings.minBulkESS = 100.0;
    settings.minTailESS = 100.0;
    settings.maxRHat = 1.05;
    const ZelDREAM::RunUntilConvergedResult result = ZelDREAM::runUntilConverged(run.sampler, settings);
    EXPECT_EQ(result.stop, ZelDREAM::RunUntilConvergedResult::stop_converged);
    std::vector<double> cold;
    // Each transition holds 12 chains, of which the first 4 are at beta = 1.
    const std::size_t n = 12, d = kData.size();
    // Whole points of the cold chains are copied in their original order. For s = 1 and c = 3 the
    // range is from (12 + 3) * 2 = 30 up to 32.
    for (std::size_t s = 0; s < static_cast<std::size_t>(result.numSamples); ++s)
        for (std::size_t c = 0; c < 4; ++c)
            cold.insert(cold.end(), result.samples.begin() + static_cast<std::ptrdiff_t>((s * n + c) * d),
                        result.samples.begin() + static_cast<std::ptrdiff_t>((s * n + c + 1) * d));
    // The comparison is exact because the same function gets the same numbers in the same order;
    // including a single hotter chain would change the result.
    EXPECT_EQ(result.bulkESS,
              ZelDREAM::computeBulkESS(cold, result.numSamples, 4, static_cast<int>(d)).minValue());
}

TEST(TemperedMoveUndo, OutlierResetsKeepEachChainsValueAndPartsWithItsPosition) {
    // Outlier tests every 5 burn-in transitions, the last one in the last burn-in transition.
    TemperedRun run(23);
    AdaptiveMove proposal;
    proposal.setOutlierInterval(5);
    run.move.setRungProposal(proposal);
    const std::size_t d = kData.size(), n = 12;
    std::vector<double> chains, values;
    std::size_t resets = 0;
    // Each block is as long as the outlier interval, so the positions and values are read right
    // after a test. Recomputing the density from the position reveals a reset that moved a chain
    // but kept its old value.
    for (int block = 0; block < 60; ++block) {
        run.collect(5, 0);
        run.sampler.getChainState(chains);
        run.sampler.getChainValues(values);
        for (std::size_t c = 0; c < n; ++c)
            EXPECT_NEAR(values[c], logPrior(&chains[c * d]) + logLikelihood(&chains[c * d]), 1e-12)
                << "after block " << block << ", chain " << c;
    }
    for (std::size_t r = 0; r < run.move.getNumRungs(); ++r)
        resets += run.move.getRungMove(r).getNumOutliersReset();
    // Without at least one reset the comparisons above would pass without having tried the case.
    EXPECT_GT(resets, 0u);
    // The record's log L is that of each chain's position.
    run.collect(0, 1);
    run.sampler.getChainState(chains);
    const std::size_t m = run.move.getNumChainsPerRung();
    // A single kept transition leaves one log likelihood per chain. Chain i of rung r is chain r *
    // m + i of the sampler, so with m = 4, rung 2 and i = 1 it is chain 9, whose coordinates start
    // at 18.
    for (std::size_t r = 0; r < run.move.getNumRungs(); ++r) {
        const std::vector<double> record = run.move.getRungLogLikelihoods(r);
        for (std::size_t i = 0; i < m; ++i)
            EXPECT_NEAR(record[i], logLikelihood(&chains[(r * m + i) * d]), 1e-12);
    }
}

TEST(TemperedMoveSettings, ChainCountsThatDoNotFitTheLadderAreRefused) {
    for (int chains : {10, 8}) { // not a multiple of 4; 2 chains per rung
        SplitGaussian target;
        SeededUniformSampler source(1);
        TemperedMove move;
        ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        sampler.setChainState(priorDraws(static_cast<std::size_t>(chains), 2));
        std::vector<double> samples;
        // The chain count and the ladder size come from separate calls, so their fit is judged
        // only when a transition begins. That is why this is a runtime_error from the run, while
        // the bad settings below are refused at once as invalid arguments.
        const std::string message =
            zdtest::messageOf<std::runtime_error>([&] { sampler.collectSamples(1, 1, samples, true); });
        EXPECT_EQ(message.rfind("ERROR: TemperedMove::beginTransition()", 0), 0u) << message;
    }
    TemperedMove move;
    EXPECT_THROW(move.setNumRungs(1), std::invalid_argument);
    EXPECT_THROW(move.setMaxTemperature(1.0), std::invalid_argument);
    EXPECT_THROW(move.setSwapInterval(0), std::invalid_argument);
    EXPECT_THROW(move.setLadderAdaptation(2), std::invalid_argument);
    EXPECT_THROW(move.setAdaptationLag(0.0), std::invalid_argument);
}

TEST(TemperedMoveSettings, TheRegistryRebuildsItAndTheStrictChecksLeaveItOut) {
    const ZelDREAM::MoveEntry* entry = ZelDREAM::findMoveEntry("tempered");
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->inStrictChecks);
    const std::vector<std::string> modes = ZelDREAM::StrictChecks::getModeNames();
    EXPECT_EQ(std::count(modes.begin(), modes.end(), "tempered"), 0);
    EXPECT_EQ(std::count(modes.begin(), modes.end(), "adaptive"), 1);

    TemperedMove move;
    move.setNumRungs(5);
    move.setMaxTemperature(std::numeric_limits<double>::infinity());
    // These two settings belong to the proposal used within the rungs, not to the ladder. They are
    // set by name through the tempered move and read back from its rung proposal.
    ZelDREAM::applyMoveSetting(move, "mode_jump_probability", "0.5");
    ZelDREAM::applyMoveSetting(move, "bound_handling", "reflect");
    EXPECT_EQ(move.getRungProposal().getModeJumpProbability(), 0.5);
    EXPECT_EQ(move.getRungProposal().getBoundHandling(), ZelDREAM::bound_reflect);
    // The settings text has to carry everything needed to build an equal move, the infinite
    // temperature included, which is written as "inf". Comparing the two texts covers the ladder
    // and the nested proposal's settings together.
    const std::unique_ptr<ZelDREAM::DREAMMove> rebuilt = ZelDREAM::makeMove("tempered", move.getSettings());
    EXPECT_EQ(rebuilt->getSettings(), move.getSettings());
    EXPECT_NE(move.getSettings().find("rungs=5 swap_interval=1 max_temperature=inf"), std::string::npos)
        << move.getSettings();
}

} // namespace
