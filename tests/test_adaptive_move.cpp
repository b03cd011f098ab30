// The adaptive move: its draws and proposals, adaptation and outlier resets confined to burn-in,
// bound handling, exact resumption, and its samples against exact moments.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamSeededUniform.hpp"

using zdtest::RecordingTarget;
using zdtest::ScriptedUniform;
using ZelDREAM::AdaptiveMove;
using ZelDREAM::DREAMMoveContext;
using ZelDREAM::ZelvarionDREAM;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

double flatWeight(const double*, int, bool useLogForm) {
    return useLogForm ? 0.0 : 1.0;
}

// A move whose only randomness is the partners, the crossover and the mode jump: no jump noise
// and no Gaussian noise, so a proposal shows exactly which partners and coordinates were used.
AdaptiveMove exactMove() {
    AdaptiveMove move;
    move.setJumpNoise(0.0);
    move.setNoiseScale(0.0);
    return move;
}

// ---------------------------------------------------------------------------------------------
// Draws and proposals
// ---------------------------------------------------------------------------------------------

TEST(AdaptiveMoveProposal, PartnersCrossoverAndJumpFollowTheDraws) {
    // N = 7 chains in d = 4; chain c sits at 2^c in every coordinate, so the sum of differences
    // tells exactly which partners were used.
    const std::size_t n = 7, d = 4;
    std::vector<double> population(n * d), values(n, 0.0);
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t j = 0; j < d; ++j)
            population[c * d + j] = std::ldexp(1.0, static_cast<int>(c));
    std::vector<ZelDREAM::BasePDF*> corrections(d, nullptr);
    std::vector<double> lower(d, -kInf), upper(d, kInf);

    struct Case {
        const char* name;
        std::size_t chain;
        std::vector<double> draws;
        std::vector<std::size_t> partners; // a1, b1, a2, b2, ...
        std::vector<std::size_t> updated;
        bool modeJump;
    };
    // With p_m uniform over CR = 1/3, 2/3, 1: a crossover draw of 0.9 picks CR = 1 (no coordinate
    // draws), 0.1 picks 1/3, 0.5 picks 2/3.
    const std::vector<Case> cases = {
        {"one pair, CR 1", 0, {0.0, 0.0, 0.0, 0.9, 0.5}, {1, 2}, {0, 1, 2, 3}, false},
        // Every partner draw at the top: the picks walk down and skip the chain itself.
        {"three pairs never repeat a partner",
         3,
         {0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.9, 0.5},
         {6, 5, 4, 2, 1, 0},
         {0, 1, 2, 3},
         false},
        // Equal draws still give distinct partners: each pick skips the earlier ones.
        {"equal partner draws", 6, {0.5, 0.0, 0.0, 0.0, 0.0, 0.9, 0.5}, {0, 1, 2, 3}, {0, 1, 2, 3}, false},
        {"CR 1/3 updates the coordinates drawn below it",
         2,
         {0.0, 0.4, 0.4, 0.1, 0.5, 0.2, 0.9, 0.1, 0.5},
         {3, 4},
         {1, 3},
         false},
        {"no coordinate chosen: one drawn",
         2,
         {0.0, 0.4, 0.4, 0.5, 0.9, 0.9, 0.9, 0.9, 0.6, 0.5},
         {3, 4},
         {2},
         false},
        {"mode jump", 1, {0.0, 0.0, 0.0, 0.9, 0.1}, {0, 2}, {0, 1, 2, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdaptiveMove move = exactMove();
        ScriptedUniform source(c.draws);
        const DREAMMoveContext context{n,      d,       population.data(),  values.data(), true,
                                       true,   &source, corrections.data(), lower.data(),  upper.data(),
                                       nullptr};
        move.beginTransition(context);
        std::vector<double> proposal(population.begin() + static_cast<std::ptrdiff_t>(c.chain * d),
                                     population.begin() + static_cast<std::ptrdiff_t>(c.chain * d + d));
        double logRatio = 0.0;
        EXPECT_TRUE(move.propose(context, c.chain, proposal.data(), logRatio));
        EXPECT_EQ(source.numCalls(), c.draws.size());
        EXPECT_EQ(logRatio, 0.0);

        double difference = 0.0;
        for (std::size_t k = 0; k < c.partners.size(); k += 2)
            difference += population[c.partners[k] * d] - population[c.partners[k + 1] * d];
        const double pairs = static_cast<double>(c.partners.size() / 2);
        const double gamma =
            c.modeJump ? 1.0 : 2.38 / std::sqrt(2.0 * pairs * static_cast<double>(c.updated.size()));
        std::vector<double> expected(d, population[c.chain * d]);
        for (std::size_t j : c.updated)
            expected[j] = population[c.chain * d] + gamma * difference;
        EXPECT_EQ(proposal, expected);
    }
}

// A derived move's propose() is the one the sampler calls, for every chain, even with the seeded
// source the adaptive move itself draws from without that call; here it moves every proposal.
class ShiftedAdaptiveMove : public AdaptiveMove {
public:
    bool propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                 double& logProposalRatio) override {
        ++calls;
        const bool inside = AdaptiveMove::propose(context, chain, proposal, logProposalRatio);
        proposal[0] += 100.0;
        return inside;
    }
    std::size_t calls = 0;
};

TEST(AdaptiveMoveProposal, ADerivedMovesProposeIsCalledForEveryChain) {
    RecordingTarget target(2, flatWeight);
    ZelDREAM::SeededUniformSampler source(3);
    ShiftedAdaptiveMove move;
    ZelvarionDREAM sampler;
    zdtest::setUpSampler(sampler, &source, &target, &move, 5);
    std::vector<double> samples;
    sampler.collectSamples(2, 3, samples, true);
    EXPECT_EQ(move.calls, 25u);
    // Every shifted proposal leaves the box [-1, 1]^2, so no chain ever moves.
    EXPECT_EQ(zdtest::acceptanceRates(sampler), std::vector<double>(5, 0.0));
}

// A derived move that gives a share of its proposals to a kind of its own, through the shared
// loop: a small step of the first coordinate.
class SideStepMove : public AdaptiveMove {
public:
    std::size_t proposeChains(const DREAMMoveContext& context, double* proposals, char* inside,
                              double* logProposalRatios) override {
        return proposeChainsWithOther(context, proposals, inside, logProposalRatios, 0.5);
    }
    std::size_t calls = 0;

protected:
    bool proposeOther(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                      double& logProposalRatio) override {
        (void)context, (void)chain, (void)logProposalRatio;
        ++calls;
        proposal[0] += 0.01;
        return true;
    }
};

// The seeded source forwarded through a plain BaseUniform: the same draws through the virtual call.
class ForwardedUniform : public ZelDREAM::BaseUniform {
public:
    explicit ForwardedUniform(const ZelDREAM::SeededUniformSampler& inner) : inner(inner) {}
    double getSample01() const override { return inner.getSample01(); }

private:
    const ZelDREAM::SeededUniformSampler& inner;
};

TEST(AdaptiveMoveProposal, ADerivedMovesOtherKindIsProposedWithAnyUniformSource) {
    std::vector<double> samples[2];
    std::size_t calls[2];
    for (int forwarded = 0; forwarded < 2; ++forwarded) {
        RecordingTarget target(2, flatWeight);
        ZelDREAM::SeededUniformSampler seeded(5);
        ForwardedUniform forwarding(seeded);
        SideStepMove move;
        ZelvarionDREAM sampler;
        zdtest::setUpSampler(sampler,
                             forwarded ? static_cast<const ZelDREAM::BaseUniform*>(&forwarding) : &seeded,
                             &target, &move, 6);
        sampler.collectSamples(10, 10, samples[forwarded], true);
        calls[forwarded] = move.calls;
    }
    EXPECT_GT(calls[0], 0u);
    EXPECT_EQ(calls[1], calls[0]);
    EXPECT_EQ(samples[1], samples[0]);
}

TEST(AdaptiveMoveProposal, FewerThanThreeChainsAreRefusedBeforeAnyDraw) {
    RecordingTarget target(1, flatWeight);
    ScriptedUniform source({0.5}, false);
    ZelvarionDREAM sampler;
    AdaptiveMove move;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setMove(&move);
    sampler.setChainState(std::vector<double>{0.1, 0.2});
    std::vector<double> samples;
    EXPECT_THROW(sampler.collectSamples(0, 1, samples, true), std::runtime_error);
    EXPECT_EQ(source.numCalls(), 0u);
    std::vector<double> state;
    sampler.getChainState(state);
    EXPECT_EQ(state, (std::vector<double>{0.1, 0.2}));
}

// ---------------------------------------------------------------------------------------------
// The sampler's shared part, seen through moves
// ---------------------------------------------------------------------------------------------

// A correction that returns the scripted values in order (the last one repeated) and counts.
class ScriptedCorrection : public ZelDREAM::BasePDF {
public:
    explicit ScriptedCorrection(std::vector<double> draws) : draws(std::move(draws)) {}
    void overwriteBaseUnifrom(const ZelDREAM::BaseUniform*) override {}
    bool isBoundedBelow() const override { return false; }
    bool isBoundedAbove() const override { return false; }
    double getBoundBelow() const override { return 0.0; }
    double getBoundAbove() const override { return 0.0; }
    double getSample() const override { return draws[std::min(calls++, draws.size() - 1)]; }
    double getDensity(double) const override { return 1.0; }
    double getDensityLog(double) const override { return 0.0; }
    ZelDREAM::TypeDensity getType() const override { return ZelDREAM::density_gaussian; }
    std::vector<double> draws;
    mutable std::size_t calls = 0;
};

TEST(MoveSeam, NaNCoordinateIsOutsideTheDomainAndNotEvaluated) {
    // Unbounded 3-D target: only the NaN can make a proposal "outside". The plain move stops
    // drawing corrections at the NaN coordinate; the adaptive move draws them all. Neither
    // proposal is evaluated, and the chain keeps its position and value.
    for (bool adaptive : {false, true}) {
        SCOPED_TRACE(adaptive ? "adaptive" : "plain");
        RecordingTarget target(3, flatWeight);
        target.boundedLower.assign(3, false);
        target.boundedUpper.assign(3, false);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        ScriptedCorrection correction({0.0, nan, 0.0});
        ScriptedUniform source({0.5}, false);
        ZelvarionDREAM sampler;
        AdaptiveMove move = exactMove();
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        if (adaptive)
            sampler.setMove(&move);
        sampler.setCorrectionAll(&correction);
        const std::vector<double> start = {0.1, 0.2, 0.3, 1.1, 1.2, 1.3, 2.1, 2.2, 2.3};
        sampler.setChainState(start);
        std::vector<double> samples;
        // Only the first chain's proposal meets the NaN; the others get zero corrections.
        sampler.collectSamples(0, 1, samples, true);
        ASSERT_EQ(target.batches.size(), 2u);
        EXPECT_EQ(target.batches[1].size(), 2u * 3u) << "only the two clean proposals are evaluated";
        EXPECT_EQ(std::vector<double>(samples.begin(), samples.begin() + 3),
                  (std::vector<double>{0.1, 0.2, 0.3}));
        // The plain move draws chain 0's first two corrections only, then 3 per other chain.
        EXPECT_EQ(correction.calls, adaptive ? 9u : 2u + 6u);
    }
}

bool throwFromTarget = false;

double throwingWeight(const double* x, int, bool useLogForm) {
    if (throwFromTarget)
        throw std::runtime_error("target failed");
    return useLogForm ? -0.5 * x[0] * x[0] : std::exp(-0.5 * x[0] * x[0]);
}

TEST(MoveSeam, ThrowingTargetLeavesChainsAndAdaptiveStateUntouched) {
    RecordingTarget target(1, throwingWeight);
    target.boundedLower = {false};
    target.boundedUpper = {false};
    ZelDREAM::SeededUniformSampler source(2);
    AdaptiveMove move;
    ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setMove(&move);
    sampler.setChainState(std::vector<double>{-1.0, -0.5, 0.0, 0.5, 1.0});
    std::vector<double> samples, state, values, moveState;
    throwFromTarget = false;
    sampler.collectSamples(20, 0, samples, true);
    sampler.getChainState(state);
    sampler.getChainValues(values);
    move.getState(moveState);

    throwFromTarget = true;
    EXPECT_THROW(sampler.collectSamples(5, 0, samples, true), std::runtime_error);
    throwFromTarget = false;
    std::vector<double> stateAfter, valuesAfter, moveStateAfter;
    sampler.getChainState(stateAfter);
    sampler.getChainValues(valuesAfter);
    move.getState(moveStateAfter);
    EXPECT_EQ(stateAfter, state);
    EXPECT_EQ(valuesAfter, values);
    EXPECT_EQ(moveStateAfter, moveState) << "no adaptation from a transition that did not complete";
    EXPECT_NO_THROW(sampler.collectSamples(5, 5, samples, true));
}

// ---------------------------------------------------------------------------------------------
// Burn-in only: crossover adaptation and outlier resets
// ---------------------------------------------------------------------------------------------

double gaussianWeight(const double* x, int d, bool useLogForm) {
    double sum = 0.0;
    for (int j = 0; j < d; ++j)
        sum += x[j] * x[j];
    return useLogForm ? -0.5 * sum : std::exp(-0.5 * sum);
}

// A sampler on an unbounded d-D standard Gaussian with the move installed, drawing from `source`.
struct GaussianRun {
    GaussianRun(int d, int chains, ZelDREAM::DREAMMove* move, const ZelDREAM::BaseUniform* source)
        : target(d, gaussianWeight) {
        target.boundedLower.assign(static_cast<std::size_t>(d), false);
        target.boundedUpper.assign(static_cast<std::size_t>(d), false);
        std::vector<double> start;
        for (int k = 0; k < d * chains; ++k)
            start.push_back(std::sin(1.0 + k) * 2.0);
        sampler.overwriteBaseUnifrom(source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(move);
        sampler.setChainState(start);
    }
    RecordingTarget target;
    ZelvarionDREAM sampler;
};

TEST(AdaptiveMoveProposal, JumpNoiseShrinksWithTheSquareRootOfTheUpdatedCoordinatesBeyondTwo) {
    // Chains at 0, 1, 2 in every coordinate; chain 0 proposes with partners 1 and 2 (difference -1),
    // CR = 1, no mode jump, no noise, and every e_j drawn at the top of its interval.
    const std::vector<std::pair<std::size_t, double>> cases = {{1, 0.1}, {2, 0.1}, {8, 0.05}, {50, 0.02}};
    for (const auto& [d, halfWidth] : cases) {
        SCOPED_TRACE(d);
        const std::size_t n = 3;
        std::vector<double> population(n * d), values(n, 0.0);
        for (std::size_t c = 0; c < n; ++c)
            std::fill(&population[c * d], &population[c * d] + d, static_cast<double>(c));
        std::vector<ZelDREAM::BasePDF*> corrections(d, nullptr);
        std::vector<double> lower(d, -kInf), upper(d, kInf);
        AdaptiveMove move;
        move.setNoiseScale(0.0);
        std::vector<double> script = {0.0, 0.0, 0.0, 0.999999, 0.9};
        script.insert(script.end(), d, 1.0);
        ScriptedUniform source(script);
        const DREAMMoveContext context{n,      d,       population.data(),  values.data(), true,
                                       true,   &source, corrections.data(), lower.data(),  upper.data(),
                                       nullptr};
        move.beginTransition(context);
        std::vector<double> proposal(d, 0.0);
        double logRatio = 0.0;
        ASSERT_TRUE(move.propose(context, 0, proposal.data(), logRatio));
        EXPECT_EQ(source.numCalls(), script.size());
        const double gamma = 2.38 / std::sqrt(2.0 * static_cast<double>(d));
        for (std::size_t j = 0; j < d; ++j)
            EXPECT_NEAR(proposal[j], -(1.0 + halfWidth) * gamma, 1e-15) << j;
    }
}

TEST(AdaptiveMoveBurnIn, CrossoverAdaptsInBurnInAndIsFrozenWhileCollecting) {
    ZelDREAM::SeededUniformSampler source(11);
    AdaptiveMove move;
    GaussianRun run(6, 12, &move, &source);
    std::vector<double> samples;
    const std::vector<double> uniform(3, 1.0 / 3.0);
    EXPECT_EQ(move.getCrossoverProbabilities(), uniform);

    run.sampler.collectSamples(200, 0, samples, true);
    const std::vector<double> adapted = move.getCrossoverProbabilities();
    EXPECT_NE(adapted, uniform);
    double sum = 0.0;
    const double floor = 0.05; // the default floor in 6 dimensions
    for (double p : adapted) {
        EXPECT_GE(p, floor - 1e-15);
        sum += p;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);

    std::vector<double> stateBefore, stateAfter;
    move.getState(stateBefore);
    run.sampler.collectSamples(0, 100, samples, true);
    run.sampler.advanceMCMCDREAM(true);
    EXPECT_EQ(move.getCrossoverProbabilities(), adapted);
    EXPECT_EQ(move.getNumBurnInTransitions(), 200u);
    EXPECT_EQ(move.getNumTransitions(), 301u);
    // Only the transition count moved.
    move.getState(stateAfter);
    ASSERT_EQ(stateAfter.size(), stateBefore.size());
    std::size_t differing = 0;
    for (std::size_t k = 0; k < stateAfter.size(); ++k)
        differing += stateAfter[k] != stateBefore[k] ? 1 : 0;
    EXPECT_EQ(differing, 1u);

    // A later burn-in adapts again.
    run.sampler.collectSamples(50, 0, samples, true);
    EXPECT_NE(move.getCrossoverProbabilities(), adapted);
}

TEST(AdaptiveMoveProposal, NoiseIsOneUniformPerCoordinateWithTheScaleAsStandardDeviation) {
    // Chains at 0, 1, 2 in d = 2; chain 0 proposes with partners 1 and 2, CR = 1, no mode jump,
    // then per coordinate one draw for e_j and one for the noise.
    const std::size_t n = 3, d = 2;
    std::vector<double> population = {0.0, 0.0, 1.0, 1.0, 2.0, 2.0}, values(n, 0.0);
    std::vector<ZelDREAM::BasePDF*> corrections(d, nullptr);
    std::vector<double> lower(d, -kInf), upper(d, kInf);
    AdaptiveMove move;
    move.setNoiseScale(0.5);
    ScriptedUniform source({0.0, 0.0, 0.0, 0.9, 0.5, 0.75, 1.0, 0.5, 0.0});
    const DREAMMoveContext context{n,      d,       population.data(),  values.data(), true,
                                   true,   &source, corrections.data(), lower.data(),  upper.data(),
                                   nullptr};
    move.beginTransition(context);
    std::vector<double> proposal(2, 0.0);
    double logRatio = 0.0;
    ASSERT_TRUE(move.propose(context, 0, proposal.data(), logRatio));
    EXPECT_EQ(source.numCalls(), 9u);
    const double gamma = 2.38 / std::sqrt(2.0 * 2.0), halfWidth = std::sqrt(3.0) * 0.5;
    // Partners 1 and 2: difference -1; e = 0.1 (2 * 0.75 - 1) then 0.1 (2 * 0.5 - 1).
    EXPECT_DOUBLE_EQ(proposal[0], (1.0 + 0.05) * gamma * -1.0 + halfWidth);
    EXPECT_DOUBLE_EQ(proposal[1], gamma * -1.0 - halfWidth);
}

TEST(AdaptiveMoveBurnIn, ChainsThatMeetInOneCoordinateDoNotDecideTheCrossoverValues) {
    // Three chains (as the archive move runs them) in d = 2. For 20 burn-in transitions full
    // updates (CR = 1) move twice as far as one-coordinate ones (CR = 1/3). Then the chains meet
    // in coordinate 1 and a CR = 1/3 update moves one of them by 1e-3 there: measured in that one
    // transition's spread (5e-10) the step would outweigh all the others and hand CR = 1/3 the
    // whole share.
    const std::size_t n = 3, d = 2;
    std::vector<ZelDREAM::BasePDF*> corrections(d, nullptr);
    std::vector<double> lower(d, -kInf), upper(d, kInf), values(n, 0.0);
    AdaptiveMove move;
    move.setJumpNoise(0.0);
    move.setNoiseScale(0.0);
    move.setOutlierInterval(0);
    move.setModeJumpFloor(move.getModeJumpProbability()); // no mode-jump adaptation
    // Per chain: delta, two partners, m (0: CR = 1/3, 0.999999: CR = 1), for CR = 1/3 one draw per
    // coordinate (coordinate 0 updated), the mode-jump draw.
    const std::vector<double> full = {0.0, 0.0, 0.0, 0.999999, 0.99};
    const std::vector<double> partial = {0.0, 0.0, 0.0, 0.0, 0.0, 0.9, 0.99};
    auto transition = [&](std::vector<double> before, const std::vector<double>& after,
                          const std::vector<double>& chain1Draws, const std::vector<char>& accepted) {
        std::vector<double> script = full;
        script.insert(script.end(), chain1Draws.begin(), chain1Draws.end());
        script.insert(script.end(), partial.begin(), partial.end());
        ScriptedUniform source(script);
        const DREAMMoveContext context{n,      d,       before.data(),      values.data(), true,
                                       false,  &source, corrections.data(), lower.data(),  upper.data(),
                                       nullptr}; // burn-in
        move.beginTransition(context);
        std::vector<double> proposal(d);
        for (std::size_t c = 0; c < n; ++c) {
            std::copy(&before[c * d], &before[c * d] + d, proposal.begin());
            double logRatio = 0.0;
            ASSERT_TRUE(move.propose(context, c, proposal.data(), logRatio));
        }
        ASSERT_EQ(source.numCalls(), script.size());
        std::vector<double> positions = after;
        move.endTransition(context, accepted.data(), positions.data(), values.data());
    };
    // Chain 0 (CR = 1) moves by (1, 1), chain 1 (CR = 1/3) by (1, 0), chain 2 (CR = 1/3) is rejected.
    for (int t = 0; t < 20; ++t)
        transition({0.0, 0.0, 2.0, 2.0, 4.0, 4.0}, {1.0, 1.0, 3.0, 2.0, 4.0, 4.0}, partial, {1, 1, 0});
    const std::vector<double> before = move.getCrossoverProbabilities();
    ASSERT_GT(before[2], 0.5);
    // Only chain 1 moves, by 1e-3 in coordinate 1, where the chains end within 1e-9 of each other.
    transition({0.0, 5.0, 2.0, 5.0 - 1e-3, 4.0, 5.0 + 1e-9}, {0.0, 5.0, 2.0, 5.0, 4.0, 5.0 + 1e-9}, partial,
               {0, 1, 0});
    const std::vector<double> after = move.getCrossoverProbabilities();
    EXPECT_GT(after[2], 0.5) << "CR = 1/3 took the share: " << after[0];
    EXPECT_LT(after[0], 0.25);
}

TEST(AdaptiveMoveBurnIn, ModeJumpsFallToTheFloorWhereTheyFailAndKeepTheirShareBetweenModes) {
    struct Case {
        const char* name;
        mixingbench::TargetDefinition definition;
        bool keepsShare;
    };
    mixingbench::TargetDefinition twoModes = mixingbench::makeT(7);
    // Two unit Gaussians 20 apart along x0 in 10-D (weights 0.3, 0.7): the jumps fail in every
    // coordinate but x0, and along x0 they carry the mode switches.
    const mixingbench::TargetDefinition farModes = mixingbench::makeSeparatedMixture();
    // At d = 10 the gamma = 1 jumps still reach some 0.4 of the scaled jumps' length: a share
    // that still costs ESS, so it falls to the floor too.
    const std::vector<Case> cases = {{"10-D Gaussian", mixingbench::makeGaussian(10), false},
                                     {"20-D Gaussian", mixingbench::makeGaussian(20), false},
                                     {"two modes the jumps connect", twoModes, true},
                                     {"two modes 20 apart in 10-D", farModes, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mixingbench::BenchTarget target(c.definition, 5);
        ZelDREAM::SeededUniformSampler source(6);
        AdaptiveMove move;
        ZelvarionDREAM sampler;
        zdtest::setUpSampler(sampler, &source, &target, &move, 40);
        std::vector<double> samples;
        EXPECT_EQ(move.getCurrentModeJumpProbability(), move.getModeJumpProbability());
        sampler.collectSamples(1000, 0, samples, true);
        const double adapted = move.getCurrentModeJumpProbability();
        if (c.keepsShare)
            EXPECT_GT(adapted, 0.5 * move.getModeJumpProbability());
        else
            EXPECT_LT(adapted, 2.0 * move.getModeJumpFloor());
        EXPECT_GE(adapted, move.getModeJumpFloor());
        sampler.collectSamples(0, 200, samples, true);
        EXPECT_EQ(move.getCurrentModeJumpProbability(), adapted) << "frozen while collecting";
    }
    // At or above the mode-jump probability, the floor turns the adaptation off.
    AdaptiveMove fixed;
    fixed.setModeJumpFloor(1.0);
    mixingbench::TargetDefinition gaussian = mixingbench::makeGaussian(20);
    mixingbench::BenchTarget target(gaussian, 5);
    ZelDREAM::SeededUniformSampler source(6);
    ZelvarionDREAM sampler;
    zdtest::setUpSampler(sampler, &source, &target, &fixed, 40);
    std::vector<double> samples;
    sampler.collectSamples(300, 0, samples, true);
    EXPECT_EQ(fixed.getCurrentModeJumpProbability(), fixed.getModeJumpProbability());
}

TEST(AdaptiveMoveSettings, NewSettingsRefuseValuesOutsideTheirRange) {
    AdaptiveMove move;
    EXPECT_THROW(move.setModeJumpFloor(-0.1), std::invalid_argument);
    EXPECT_THROW(move.setModeJumpFloor(1.5), std::invalid_argument);
    EXPECT_THROW(move.setCrossoverPower(-1.0), std::invalid_argument);
    EXPECT_THROW(move.setCrossoverPower(std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(move.setCrossoverFloor(-0.5), std::invalid_argument);
    EXPECT_NO_THROW(move.setCrossoverFloor(-1.0));
    EXPECT_EQ(move.getModeJumpFloor(), 0.01);
    EXPECT_EQ(move.getCrossoverPower(), 16.0);
}

// Log density max(-x^2/2, -(x - 50)^2/2 - 100): a chain at the far mode is stuck there (the
// partner differences are far too short to cross), and its values are far below the others'.
double twoModeWeight(const double* x, int, bool useLogForm) {
    const double near = -0.5 * x[0] * x[0];
    const double far = -0.5 * (x[0] - 50.0) * (x[0] - 50.0) - 100.0;
    const double value = near > far ? near : far;
    return useLogForm ? value : std::exp(value);
}

TEST(AdaptiveMoveBurnIn, OutlierChainIsResetInBurnInOnly) {
    for (bool burnIn : {true, false}) {
        SCOPED_TRACE(burnIn ? "burn-in" : "collection");
        RecordingTarget target(1, twoModeWeight);
        target.boundedLower = {false};
        target.boundedUpper = {false};
        ZelDREAM::SeededUniformSampler source(5);
        AdaptiveMove move;
        move.setModeJumpProbability(0.0);
        move.setOutlierInterval(10);
        ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        std::vector<double> start = {-0.9, -0.5, -0.2, 0.0, 0.3, 0.6, 0.8, 1.1, -1.3, 50.0};
        sampler.setChainState(start);
        std::vector<double> samples, state;
        sampler.collectSamples(burnIn ? 40 : 0, burnIn ? 0 : 40, samples, true);
        sampler.getChainState(state);
        if (burnIn) {
            EXPECT_GE(move.getNumOutliersReset(), 1u);
            EXPECT_LT(std::fabs(state[9]), 10.0);
        } else {
            EXPECT_EQ(move.getNumOutliersReset(), 0u);
            EXPECT_GT(state[9], 40.0);
        }
        // The reset chain's value is the target's value of its new position.
        std::vector<double> values;
        sampler.getChainValues(values);
        EXPECT_EQ(values[9], twoModeWeight(&state[9], 1, true));
    }
}

// ---------------------------------------------------------------------------------------------
// Bound handling
// ---------------------------------------------------------------------------------------------

TEST(AdaptiveMoveBounds, FoldAndReflectKeepAUniformTargetUniform) {
    // A flat target on [-1, 1]^2; every proposal that leaves the box is folded or reflected back.
    struct Case {
        const char* name;
        ZelDREAM::TypeBoundHandling handling;
    };
    for (const Case& c : {Case{"fold", ZelDREAM::bound_fold}, Case{"reflect", ZelDREAM::bound_reflect}}) {
        SCOPED_TRACE(c.name);
        mixingbench::TargetDefinition definition = mixingbench::makeT(1);
        definition.d = 2;
        mixingbench::setBox(definition, -1.0, 1.0, true, true);
        definition.initLower.assign(2, -1.0);
        definition.initWidth.assign(2, 2.0);
        mixingbench::setMoments(definition, {0.0, 0.0}, {1.0 / 3.0, 1.0 / 3.0});
        mixingbench::BenchTarget target(definition, 3);
        ZelDREAM::SeededUniformSampler source(17);
        AdaptiveMove move;
        move.setBoundHandling(c.handling);
        ZelvarionDREAM sampler;
        zdtest::setUpSampler(sampler, &source, &target, &move, 20);
        const int transitions = 2000;
        std::vector<double> samples;
        sampler.collectSamples(200, transitions, samples, true);
        // Every proposal is evaluated: none is left outside.
        EXPECT_EQ(target.getNumEvaluations(), 20u * 2201u);
        zdtest::expectExactMoments(samples, transitions, 20, definition);
    }
}

TEST(AdaptiveMoveBounds, EachHandlingPutsTheCoordinateWhereItSays) {
    // One coordinate in [0, 1] or a one-sided box, jumping from 0.5 by a known difference.
    struct Case {
        const char* name;
        ZelDREAM::TypeBoundHandling handling;
        double lower, upper, proposed, expected; // NaN expected: left outside, rejected
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"reject leaves it", ZelDREAM::bound_reject, 0.0, 1.0, 1.25, 1.25},
        {"fold wraps above", ZelDREAM::bound_fold, 0.0, 1.0, 1.25, 0.25},
        {"fold wraps far below", ZelDREAM::bound_fold, 0.0, 1.0, -2.25, 0.75},
        {"fold needs both bounds", ZelDREAM::bound_fold, 0.0, kInf, -0.25, -0.25},
        {"reflect above", ZelDREAM::bound_reflect, 0.0, 1.0, 1.25, 0.75},
        {"reflect twice", ZelDREAM::bound_reflect, 0.0, 1.0, 2.25, 0.25},
        {"reflect at a single bound", ZelDREAM::bound_reflect, 0.0, kInf, -0.75, 0.75},
        {"clip", ZelDREAM::bound_clip, 0.0, 1.0, -0.75, 0.0},
        {"NaN stays NaN", ZelDREAM::bound_fold, 0.0, 1.0, nan, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chains 1 and 2 at 0.5 +- h/2 make the difference h = proposed - 0.5 with mode jumps.
        const double h = c.proposed - 0.5;
        std::vector<double> population = {0.5, 0.5 + 0.5 * h, 0.5 - 0.5 * h}, values(3, 0.0);
        std::vector<ZelDREAM::BasePDF*> corrections(1, nullptr);
        AdaptiveMove move = exactMove();
        move.setBoundHandling(c.handling);
        move.setModeJumpProbability(1.0);
        ScriptedUniform source({0.0, 0.0, 0.0, 0.9, 0.5});
        const DREAMMoveContext context{3,      1,       population.data(),  values.data(), true,
                                       true,   &source, corrections.data(), &c.lower,      &c.upper,
                                       nullptr};
        move.beginTransition(context);
        double x = 0.5, logRatio = 0.0;
        move.propose(context, 0, &x, logRatio);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(x));
        else
            EXPECT_DOUBLE_EQ(x, c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Resuming
// ---------------------------------------------------------------------------------------------

// A run on a bounded, correlated 3-D Gaussian with every source and setting fixed, so that two
// runs made of different collection calls can be compared bit for bit.
mixingbench::TargetDefinition boxedGaussian() {
    mixingbench::TargetDefinition definition = mixingbench::makeCorrelatedGaussian(3, 0.6);
    mixingbench::setBox(definition, -4.0, 8.0, true, true);
    return definition;
}

struct ResumableRun : zdtest::MoveRun<AdaptiveMove> {
    explicit ResumableRun(std::uint64_t seed) : MoveRun(seed, boxedGaussian(), 9), correction(0.0, 1e-6) {
        correction.setThreadSave(true);
        correction.overwriteBaseUnifrom(&source);
        move.setBoundHandling(ZelDREAM::bound_fold);
        move.setOutlierInterval(7);
        install(8);
        sampler.setCorrection(1, &correction); // the others get the move's own noise
    }
    ZelDREAM::GaussianPDF correction;
};

void append(std::vector<double>& all, const std::vector<double>& part) {
    all.insert(all.end(), part.begin(), part.end());
}

// A uniform kick the move cannot recognise by its type: drawn through the virtual call.
class OpaqueKick : public ZelDREAM::UniformPDF {
public:
    using UniformPDF::UniformPDF;
};

TEST(AdaptiveMoveProposal, UniformKicksOnASeededSourceDrawAsThroughTheirVirtualCall) {
    // The kicks' own seeded source (as Python's automatic corrections have), one coordinate left
    // to the move's noise; every chain, burn-in and collection alike.
    struct KickedRun : zdtest::MoveRun<AdaptiveMove> {
        KickedRun(bool opaque) : MoveRun(31, boxedGaussian(), 9), kickSource(77) {
            for (int j = 0; j < 2; ++j) {
                kicks.push_back(opaque ? std::make_unique<OpaqueKick>(-1e-3, 1e-3)
                                       : std::make_unique<ZelDREAM::UniformPDF>(-1e-3, 1e-3));
                kicks.back()->overwriteBaseUnifrom(&kickSource);
            }
            install(8);
            sampler.setCorrection(0, kicks[0].get());
            sampler.setCorrection(2, kicks[1].get());
        }
        ZelDREAM::SeededUniformSampler kickSource;
        std::vector<std::unique_ptr<ZelDREAM::UniformPDF>> kicks;
    };
    KickedRun inlined(false), virtualCalls(true);
    EXPECT_EQ(inlined.collect(60, 40), virtualCalls.collect(60, 40));
    EXPECT_EQ(inlined.kickSource.getState(), virtualCalls.kickSource.getState());
}

TEST(AdaptiveMoveResume, SplitBurnInAndCollectionEqualOneLongRun) {
    ResumableRun whole(23), split(23);
    const std::vector<double> expected = whole.collect(90, 60);
    std::vector<double> got;
    for (int k = 0; k < 3; ++k)
        split.collect(30, 0);
    for (int k = 0; k < 3; ++k)
        append(got, split.collect(0, 20));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(zdtest::moveState(whole.move), zdtest::moveState(split.move));
}

TEST(AdaptiveMoveResume, RestoredStateContinuesBitForBit) {
    ResumableRun first(31);
    first.collect(45, 0);
    // Save everything a resumed run needs, in the middle of the burn-in.
    const zdtest::SavedRun saved = zdtest::saveRun(first);
    std::vector<double> expected = first.collect(45, 0);
    append(expected, first.collect(0, 40));

    ResumableRun resumed(99);
    zdtest::restoreRun(resumed, saved);
    std::vector<double> got = resumed.collect(45, 0);
    append(got, resumed.collect(0, 40));
    EXPECT_EQ(got, expected);
}

TEST(AdaptiveMoveResume, AStateWithAnOverflowedJumpTotalIsRestored) {
    // Two chains far out jump to the third one's side, where the population's spread is small:
    // their squared jumps over it overflow to +inf, in the kinds' totals and the coordinate's.
    std::vector<double> population = {1e200, 1e200, 0.0}, values(3, 0.0), positions = {0.0, 1.0, 2.0};
    std::vector<ZelDREAM::BasePDF*> corrections(1, nullptr);
    const double lower = -kInf, upper = kInf;
    ScriptedUniform source({0.5}, false);
    const DREAMMoveContext context{3,      1,       population.data(),  values.data(), true,
                                   false,  &source, corrections.data(), &lower,        &upper,
                                   nullptr};
    AdaptiveMove move;
    move.beginTransition(context);
    for (std::size_t c = 0; c < 3; ++c)
        move.setProposalCrossover(c, 0);
    const char accepted[3] = {1, 1, 1};
    move.endTransition(context, accepted, positions.data(), values.data());
    std::vector<double> state, restored;
    move.getState(state);
    ASSERT_NE(std::find(state.begin(), state.end(), kInf), state.end());
    AdaptiveMove other;
    ASSERT_NO_THROW(other.setState(state));
    other.getState(restored);
    EXPECT_EQ(restored, state);
}

TEST(AdaptiveMoveResume, AnOverflowedPopulationSpreadLeavesARestorableState) {
    // Chains 1e200 apart: the population's variance overflows to +inf in every transition, and
    // its average over transitions must stay a value a state may hold, for setState() and undo.
    std::vector<double> population = {1e200, -1e200, 0.0}, values(3, 0.0), positions = population;
    std::vector<ZelDREAM::BasePDF*> corrections(1, nullptr);
    const double lower = -kInf, upper = kInf;
    ScriptedUniform source({0.5}, false);
    const DREAMMoveContext context{3,      1,       population.data(),  values.data(), true,
                                   false,  &source, corrections.data(), &lower,        &upper,
                                   nullptr};
    AdaptiveMove move;
    const char accepted[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        move.saveUndoPoint();
        move.beginTransition(context);
        for (std::size_t c = 0; c < 3; ++c)
            move.setProposalCrossover(c, 0);
        move.endTransition(context, accepted, positions.data(), values.data());
    }
    std::vector<double> state, restored;
    move.getState(state);
    AdaptiveMove other;
    ASSERT_NO_THROW(other.setState(state));
    other.getState(restored);
    EXPECT_EQ(restored, state);
    // A failed transition after them is undone.
    move.saveUndoPoint();
    move.beginTransition(context);
    for (std::size_t c = 0; c < 3; ++c)
        move.setProposalCrossover(c, 0);
    move.endTransition(context, accepted, positions.data(), values.data());
    ASSERT_NO_THROW(move.undoTransition());
    move.getState(restored);
    EXPECT_EQ(restored, state);
}

TEST(AdaptiveMoveResume, WrongStateIsRefusedAndChangesNothing) {
    ResumableRun run(3);
    run.collect(20, 0);
    std::vector<double> state, after;
    run.move.getState(state);
    AdaptiveMove other;
    other.setNumCrossoverValues(2);
    EXPECT_THROW(other.setState(state), std::invalid_argument); // other settings
    std::vector<std::vector<double>> wrong = {{}, state, state, state, state, state, state};
    wrong[1][0] += 1.0;                                         // layout tag
    wrong[2].pop_back();                                        // per-coordinate totals cut short
    wrong[3][2] = -0.5;                                         // a probability below 0
    wrong[4].back() = -1.0;                                     // a negative squared jump
    wrong[5].back() = std::numeric_limits<double>::quiet_NaN(); // and a NaN one
    wrong[6][2] *= 0.5; // probabilities in [0, 1] that no longer sum to 1
    for (const std::vector<double>& w : wrong) {
        EXPECT_THROW(run.move.setState(w), std::invalid_argument);
        run.move.getState(after);
        EXPECT_EQ(after, state);
    }
    ZelDREAM::PlainMove plain;
    EXPECT_THROW(plain.setState(state), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Samples against exact moments
// ---------------------------------------------------------------------------------------------

void expectExactMoments(const mixingbench::TargetDefinition& definition, int chains, int burnIn,
                        int transitions, std::uint64_t seed) {
    zdtest::expectExactMoments(
        zdtest::collectWithMove<AdaptiveMove>(definition, chains, burnIn, transitions, seed), transitions,
        chains, definition);
}

TEST(AdaptiveMoveMoments, CorrelatedGaussianIn20Dimensions) {
    expectExactMoments(mixingbench::makeCorrelatedGaussian(20, 0.9), 40, 1500, 3000, 101);
}

TEST(AdaptiveMoveMoments, Banana) {
    expectExactMoments(mixingbench::makeT(6), 50, 2000, 8000, 203);
}

TEST(AdaptiveMoveMoments, TwoModeMixture) {
    expectExactMoments(mixingbench::makeT(7), 40, 500, 3000, 303);
}

} // namespace
