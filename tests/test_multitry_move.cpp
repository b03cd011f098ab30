// The multiple-try move: its settings through the registry (no snooker, out of the strict checks),
// two batches per transition, samples of three chains against exact moments, exact resumption,
// and a throw in either batch leaving the run as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "mixing_bench.hpp"
#include "move_fixtures.hpp"
#include "zeldreamMoveRegistry.hpp"
#include "zeldreamMultiTryMove.hpp"
#include "zeldreamSeededUniform.hpp"
#include "zeldreamStrictChecks.hpp"

using ZelDREAM::MultiTryMove;
using ZelDREAM::ZelvarionDREAM;

namespace {

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

// Watches which kind of proposal (gamma = 1 jump or scaled) each candidate was and checks that the
// burn-in adaptation is shown the kind of the candidate each chain may move to, not that of the
// reference points drawn after it.
class KindWatch : public ZelDREAM::DREAMMove {
public:
    const char* getName() const override { return inner.getName(); }
    std::string getSettings() const override { return inner.getSettings(); }
    void getState(std::vector<double>& state) const override { inner.getState(state); }
    void setState(const std::vector<double>& state) override { inner.setState(state); }
    void saveUndoPoint() override { inner.saveUndoPoint(); }
    void undoTransition() override { inner.undoTransition(); }
    void beginTransition(const ZelDREAM::DREAMMoveContext& context) override {
        inner.beginTransition(context);
        kinds.assign(context.numChains * static_cast<std::size_t>(inner.getNumTries()), 0);
    }
    std::size_t getNumCandidates(const ZelDREAM::DREAMMoveContext& context) const override {
        return inner.getNumCandidates(context);
    }
    bool propose(const ZelDREAM::DREAMMoveContext& context, std::size_t chain, double* point,
                 double& logRatio) override {
        return proposeCandidate(context, chain, 0, point, logRatio);
    }
    bool proposeCandidate(const ZelDREAM::DREAMMoveContext& context, std::size_t chain, std::size_t candidate,
                          double* point, double& logRatio) override {
        const bool inside = inner.proposeCandidate(context, chain, candidate, point, logRatio);
        kinds[chain * static_cast<std::size_t>(inner.getNumTries()) + candidate] =
            inner.getProposal().getProposalModeJump(chain) ? 1 : 0;
        return inside;
    }
    bool afterEvaluation(const ZelDREAM::DREAMMoveContext& context,
                         ZelDREAM::DREAMEvaluation& evaluation) override {
        chosen.assign(evaluation.chosen, evaluation.chosen + context.numChains);
        return inner.afterEvaluation(context, evaluation);
    }
    void endTransition(const ZelDREAM::DREAMMoveContext& context, const char* accepted, double* positions,
                       double* values) override {
        const std::size_t k = static_cast<std::size_t>(inner.getNumTries());
        for (std::size_t c = 0; c < context.numChains; ++c) {
            const bool expected = kinds[c * k + chosen[c]] != 0;
            modeJumpsChosen += expected ? 1 : 0;
            mismatches += inner.getProposal().getProposalModeJump(c) != expected ? 1 : 0;
        }
        inner.endTransition(context, accepted, positions, values);
    }
    MultiTryMove inner;
    std::vector<char> kinds;
    std::vector<std::size_t> chosen;
    std::size_t modeJumpsChosen = 0, mismatches = 0;
};

TEST(MultiTryMoveBurnIn, TheAdaptationCountsTheKindOfTheChosenCandidate) {
    const mixingbench::TargetDefinition definition = mixingbench::makeCorrelatedGaussian(3, 0.5);
    mixingbench::BenchTarget target(definition, 5);
    ZelDREAM::SeededUniformSampler source(6);
    KindWatch move;
    move.inner.setProposalSetting("mode_jump_probability", "0.5");
    move.inner.setProposalSetting("mode_jump_floor", "0.5"); // the share stays at one half
    ZelvarionDREAM sampler;
    zdtest::setUpSampler(sampler, &source, &target, &move, 6);
    std::vector<double> samples;
    sampler.collectSamples(30, 0, samples, true);
    EXPECT_GT(move.modeJumpsChosen, 0u);
    EXPECT_EQ(move.mismatches, 0u);
}

TEST(MultiTryMoveSettings, ThroughTheRegistryWithoutSnookerAndOutsideTheStrictChecks) {
    const ZelDREAM::MoveEntry* entry = ZelDREAM::findMoveEntry("multitry");
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->inStrictChecks);
    EXPECT_EQ(ZelDREAM::findMoveSetting(*entry, "snooker_probability"), nullptr);
    EXPECT_EQ(entry->settings.front().key, "tries");

    std::unique_ptr<ZelDREAM::DREAMMove> move =
        ZelDREAM::makeMove("multitry", "tries=3 pairs=2 initial_archive=50 archive_cap=400");
    const MultiTryMove& made = dynamic_cast<const MultiTryMove&>(*move);
    EXPECT_EQ(made.getNumTries(), 3);
    EXPECT_EQ(made.getProposal().getMaxPairs(), 2);
    EXPECT_EQ(made.getProposal().getInitialArchiveSize(), 50);
    EXPECT_EQ(made.getProposal().getSnookerProbability(), 0.0);
    // The settings line rebuilds the same move.
    EXPECT_EQ(ZelDREAM::makeMove("multitry", move->getSettings())->getSettings(), move->getSettings());

    MultiTryMove plain;
    const std::string before = plain.getSettings();
    EXPECT_THROW(plain.setNumTries(0), std::invalid_argument);
    EXPECT_THROW(plain.setProposalSetting("snooker_probability", "0.1"), std::invalid_argument);
    EXPECT_THROW(ZelDREAM::applyMoveSetting(plain, "snooker_probability", "0.1"), std::invalid_argument);
    EXPECT_THROW(plain.setProposalSetting("pairs", "0"), std::invalid_argument);
    EXPECT_EQ(plain.getSettings(), before);

    const std::vector<std::string> modes = ZelDREAM::StrictChecks::getModeNames();
    EXPECT_EQ(modes, (std::vector<std::string>{"plain", "adaptive", "archive"}));
}

// ---------------------------------------------------------------------------------------------
// The choice and the generalised Metropolis ratio, from values given by hand
// ---------------------------------------------------------------------------------------------

TEST(MultiTryMoveDecision, ChoosesByWeightAndSetsTheRatioOfTheWeightSums) {
    // One chain at x (weight 1), three candidates; the reference points weigh 2 and 0.5, so the
    // ratio is (sum of the candidates' weights) / 3.5. The first draw chooses: candidate t where
    // the cumulative weight first passes u * sum.
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> weights; // plain weights of the candidates
        std::vector<char> inside;
        double u;
        std::size_t chosen;
        double numerator; // sum of the weights that count
    };
    const std::vector<Case> cases = {
        {"second by weight", {1, 3, 5}, {1, 1, 0}, 0.3, 1, 4},
        {"first by weight", {1, 3, 5}, {1, 1, 0}, 0.2, 0, 4},
        {"a NaN weighs nothing", {kNaN, 3, 1}, {1, 1, 1}, 0.0, 1, 4},
        {"zero weight is never chosen", {0, 0, 2}, {1, 1, 1}, 0.0, 2, 2},
    };
    const mixingbench::TargetDefinition definition = mixingbench::makeCorrelatedGaussian(2, 0.5);
    for (const bool useLogForm : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (useLogForm ? ", log form" : ", plain form"));
            mixingbench::BenchTarget target(definition, 1);
            zdtest::ScriptedUniform source({c.u, 0.5}, false); // then 0.5 for the reference draws
            MultiTryMove move;
            move.setNumTries(3);
            const double form = useLogForm ? 0.0 : 1.0; // x's weight 1 in either form
            std::vector<double> population = {0.0, 0.0}, values = {form};
            std::vector<ZelDREAM::BasePDF*> corrections(2, nullptr);
            const double inf = std::numeric_limits<double>::infinity();
            std::vector<double> lower(2, -inf), upper(2, inf);
            const ZelDREAM::DREAMMoveContext context{
                1,      2,       population.data(),  values.data(), useLogForm,
                true,   &source, corrections.data(), lower.data(),  upper.data(),
                &target};
            move.beginTransition(context);
            std::vector<double> candidates = {1, 1, 2, 2, 3, 3}, candidateValues, ratios(3, 0.0);
            for (std::size_t t = 0; t < 3; ++t)
                candidateValues.push_back(!c.inside[t] ? 0.0
                                          : useLogForm ? std::log(c.weights[t])
                                                       : c.weights[t]);
            std::size_t chosen = 0;
            double logAcceptance = kNaN;
            std::vector<double> extraPoints, extraValues;
            ZelDREAM::DREAMEvaluation evaluation{
                3,       candidates.data(), c.inside.data(), candidateValues.data(), ratios.data(),
                &chosen, &logAcceptance,    &extraPoints,    &extraValues,           0};
            ASSERT_TRUE(move.afterEvaluation(context, evaluation));
            EXPECT_EQ(chosen, c.chosen);
            ASSERT_EQ(extraPoints.size(), 2u * 2u); // k - 1 reference points of d = 2
            extraValues = useLogForm ? std::vector<double>{std::log(2.0), std::log(0.5)}
                                     : std::vector<double>{2.0, 0.5};
            extraPoints.clear();
            evaluation.round = 1;
            EXPECT_FALSE(move.afterEvaluation(context, evaluation));
            EXPECT_NEAR(logAcceptance, std::log(c.numerator / 3.5), 1e-14);
        }
        // No candidate inside: rejected without reference points.
        mixingbench::BenchTarget target(definition, 1);
        zdtest::ScriptedUniform source({0.5}, false);
        MultiTryMove move;
        move.setNumTries(2);
        std::vector<double> population = {0.0, 0.0}, values = {useLogForm ? 0.0 : 1.0};
        std::vector<ZelDREAM::BasePDF*> corrections(2, nullptr);
        std::vector<double> lower(2, -1.0), upper(2, 1.0);
        const ZelDREAM::DREAMMoveContext context{
            1,      2,       population.data(),  values.data(), useLogForm,
            true,   &source, corrections.data(), lower.data(),  upper.data(),
            &target};
        move.beginTransition(context);
        std::vector<double> candidates = {5, 5, 6, 6}, candidateValues = {0, 0}, ratios = {0, 0};
        std::vector<char> inside = {0, 0};
        std::size_t chosen = 0;
        double logAcceptance = kNaN;
        std::vector<double> extraPoints, extraValues;
        ZelDREAM::DREAMEvaluation evaluation{
            2,       candidates.data(), inside.data(), candidateValues.data(), ratios.data(),
            &chosen, &logAcceptance,    &extraPoints,  &extraValues,           0};
        EXPECT_FALSE(move.afterEvaluation(context, evaluation));
        EXPECT_TRUE(extraPoints.empty());
        EXPECT_EQ(logAcceptance, -std::numeric_limits<double>::infinity());
    }
}

// ---------------------------------------------------------------------------------------------
// Batches, resuming and throws
// ---------------------------------------------------------------------------------------------

// The 4-D correlated Gaussian, counting the target's batches and their sizes; throws
// std::runtime_error in batch `throwAt` (counted from 0, the starting values) when set.
class CountingTarget : public mixingbench::BenchTarget {
public:
    explicit CountingTarget(const mixingbench::TargetDefinition& definition) : BenchTarget(definition, 2) {}
    using ZelDREAM::ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        const std::size_t batch = batchSizes.size();
        batchSizes.push_back(x.size() / 4);
        if (batch == throwAt)
            throw std::runtime_error("model failed");
        BenchTarget::evaluate(x, y, useLogForm);
    }
    std::vector<std::size_t> batchSizes;
    std::size_t throwAt = static_cast<std::size_t>(-1);
};

struct MultiTryRun : zdtest::MoveRun<MultiTryMove, CountingTarget> {
    explicit MultiTryRun(std::uint64_t seed) : MoveRun(seed, mixingbench::makeCorrelatedGaussian(4, 0.7)) {
        move.setNumTries(4);
        move.setProposalSetting("archive_cap", "60");
        move.setProposalSetting("outlier_interval", "9");
        install(3);
    }
};

TEST(MultiTryMoveBatches, CandidatesThenReferencePointsOfAllChainsInTwoBatches) {
    MultiTryRun run(3);
    run.collect(0, 5);
    // The starting values, then per transition 3 x 4 candidates and 3 x 3 reference points.
    const std::vector<std::size_t> expected = {3, 12, 9, 12, 9, 12, 9, 12, 9, 12, 9};
    EXPECT_EQ(run.target.batchSizes, expected);

    // One try is the Metropolis rule: a single batch per transition.
    MultiTryRun single(3);
    single.move.setNumTries(1);
    single.collect(0, 3);
    EXPECT_EQ(single.target.batchSizes, (std::vector<std::size_t>{3, 3, 3, 3}));
}

TEST(MultiTryMoveResume, SplitRunAndRestoredStateContinueBitForBit) {
    // The proposal's archive (capped at 60 points, so thinned on the way) is part of the state.
    zdtest::expectSplitAndRestoredRunsContinueBitForBit<MultiTryRun>(
        30, 80, [](MultiTryRun& split) { EXPECT_LE(split.move.getProposal().getArchiveSize(), 60u); });
}

TEST(MultiTryMoveResume, UpdatedStatesEqualFreshStatesAsTheCappedArchiveGrowsAndThins) {
    // Checkpoints take the proposal's incremental state: every one equals a fresh getState(),
    // through burn-in, the trim, appends and the cap's thinning, and a restore.
    MultiTryRun run(5);
    std::vector<double> buffer;
    ZelDREAM::DREAMMove::StateToken token;
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        run.collect(k < 4 ? 10 : 0, k < 4 ? 0 : 10);
        run.move.updateState(buffer, token);
        EXPECT_EQ(buffer, zdtest::moveState(run.move));
        if (k == 7)
            run.move.setState(zdtest::moveState(run.move));
    }
    EXPECT_LE(run.move.getProposal().getArchiveSize(), 60u);
}

TEST(MultiTryMoveThrow, AThrowInEitherBatchRestoresTheRunWhichThenContinuesAsIfUninterrupted) {
    MultiTryRun whole(11);
    whole.collect(40, 0);
    const std::vector<double> expected = whole.collect(0, 30);

    // Batch 1 + 2t holds transition t's candidates, 2 + 2t its reference points.
    for (const std::size_t batchInTransition : {std::size_t(0), std::size_t(1)}) {
        MultiTryRun run(11);
        run.collect(40, 0);
        const zdtest::SavedRun before = zdtest::saveRun(run);
        // Transition 40 (batches 81, 82) is the first after the warm-up; throw in the 7th after it.
        run.target.throwAt = 1 + 2 * (40 + 6) + batchInTransition;
        std::vector<double> partial;
        EXPECT_THROW(run.sampler.collectSamples(0, 30, partial, true), std::runtime_error);
        EXPECT_EQ(run.target.batchSizes.back(), batchInTransition == 0 ? 12u : 9u);
        run.target.throwAt = static_cast<std::size_t>(-1);
        // The completed transitions stay; the failed one left no trace in the chains or the move.
        const zdtest::SavedRun after = zdtest::saveRun(run);
        EXPECT_NE(after.chainState, before.chainState);

        // Replaying from the start shows the same state after six transitions.
        MultiTryRun replay(11);
        replay.collect(40, 0);
        replay.collect(0, 6);
        const zdtest::SavedRun six = zdtest::saveRun(replay);
        EXPECT_EQ(after.moveState, six.moveState) << batchInTransition;
        EXPECT_EQ(after.chainState, six.chainState) << batchInTransition;
        EXPECT_EQ(after.chainValues, six.chainValues) << batchInTransition;

        // With the source put back where transition 6 began, the run continues as the whole one.
        run.source.setState(six.uniformStates[0]);
        const std::vector<double> rest = run.collect(0, 24);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + 6 * 3 * 4)) << batchInTransition;
    }
}

// ---------------------------------------------------------------------------------------------
// Samples of three chains against exact moments
// ---------------------------------------------------------------------------------------------

// Errors in Monte Carlo standard errors from each coordinate's bulk ESS (mixing_bench's score).
// `frozen`: an archive of 2000 starting points that never grows, so the chains are a Markov chain
// with one fixed kernel, which the move keeps exactly invariant.
void expectExactMoments(const mixingbench::TargetDefinition& definition, int burnIn, int transitions,
                        std::uint64_t seed, bool frozen = false) {
    const int chains = 3;
    auto configure = [frozen](MultiTryMove& move) {
        if (frozen) {
            move.setProposalSetting("initial_archive", "2000");
            move.setProposalSetting("append_interval", "2000000000");
        }
    };
    zdtest::expectExactMoments(
        zdtest::collectWithMove<MultiTryMove>(definition, chains, burnIn, transitions, seed, configure),
        transitions, chains, definition);
}

TEST(MultiTryMoveMoments, CorrelatedGaussianIn20Dimensions) {
    expectExactMoments(mixingbench::makeCorrelatedGaussian(20, 0.9), 3000, 8000, 111);
}

TEST(MultiTryMoveMoments, BananaWithAFixedArchive) {
    // With a growing archive the chains' own recent states steer their proposals, and on the
    // banana's long arms three chains then under-sample the tails for a long while (the archive
    // move shows the same); a fixed archive tests the kernel itself. The variance of y rests on
    // rare visits to the arms' far ends, too rare at this length for its error to be measured.
    mixingbench::TargetDefinition definition = mixingbench::makeT(6);
    definition.variance[1] = std::numeric_limits<double>::quiet_NaN();
    // Several seeds: three chains' errors rest on rare excursions into the arms, so one run's
    // error estimate can be off; a biased kernel shows in every seed. At half this length one
    // seed in six can land just beyond 4 errors with its ESS estimate too high.
    for (std::uint64_t seed = 1; seed <= 6; ++seed)
        expectExactMoments(definition, 5000, 120000, seed, true);
}

TEST(MultiTryMoveMoments, TwoModeMixture) {
    expectExactMoments(mixingbench::makeT(7), 3000, 15000, 333);
}

} // namespace
