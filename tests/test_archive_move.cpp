// The archive move: the archive's start, growth and cap, partners from the archive, the snooker
// update's proposal ratio, exact resumption with the archive, and samples of three chains
// against exact moments.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "mixing_bench.hpp"
#include "move_fixtures.hpp"
#include "zeldreamArchiveMove.hpp"
#include "zeldreamModeChoice.hpp"
#include "zeldreamRunState.hpp"
#include "zeldreamSeededUniform.hpp"

using zdtest::ScriptedUniform;
using ZelDREAM::ArchiveMove;
using ZelDREAM::DREAMMoveContext;
using ZelDREAM::ZelvarionDREAM;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// A flat, unbounded target whose starting points are the listed points in turn (then repeats).
class ListedStarts : public zdtest::UnboundedTarget {
public:
    ListedStarts(int d, std::vector<double> points) : UnboundedTarget(d), d(d), points(std::move(points)) {}
    using ZelDREAM::ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        y.assign(x.size() / static_cast<std::size_t>(d), useLogForm ? 0.0 : 1.0);
    }
    void getInitialSample(double* x) override {
        const std::size_t count = points.size() / static_cast<std::size_t>(d);
        for (int j = 0; j < d; ++j)
            x[j] = points[(calls % count) * static_cast<std::size_t>(d) + static_cast<std::size_t>(j)];
        ++calls;
    }
    int d;
    std::vector<double> points;
    std::size_t calls = 0;
};

ArchiveMove exactMove() {
    ArchiveMove move;
    move.setJumpNoise(0.0);
    move.setNoiseScale(0.0);
    return move;
}

TEST(ArchiveMoveArchive, StartsFromTheTargetGrowsEveryKTransitionsAndIsCapped) {
    // Archive points k = 0..4 at (k, 10 k); three chains in d = 2.
    const std::vector<double> starts = {0, 0, 1, 10, 2, 20, 3, 30, 4, 40};
    ListedStarts target(2, starts);
    ArchiveMove move = exactMove();
    move.setInitialArchiveSize(5);
    move.setAppendInterval(2);
    move.setArchiveCap(6);
    std::vector<double> population = {0.5, 0.5, 1.5, 1.5, 2.5, 2.5}, values(3, 0.0);
    std::vector<ZelDREAM::BasePDF*> corrections(2, nullptr);
    std::vector<double> lower(2, -kInf), upper(2, kInf);
    ScriptedUniform source({0.5, 0.0, 0.99, 0.99, 0.9, 0.5});
    const DREAMMoveContext context{3,      2,       population.data(),  values.data(), true,
                                   true,   &source, corrections.data(), lower.data(),  upper.data(),
                                   &target};
    move.beginTransition(context);
    EXPECT_EQ(move.getArchive(), starts);
    EXPECT_EQ(target.calls, 5u);

    // No snooker (0.5 >= 0.1), one pair, partners: archive points 4 and 3 (the second pick skips
    // the first), CR = 1, no mode jump.
    std::vector<double> proposal = {0.5, 0.5};
    double logRatio = 0.0;
    EXPECT_TRUE(move.propose(context, 0, proposal.data(), logRatio));
    EXPECT_EQ(source.numCalls(), 6u);
    const double gamma = 2.38 / std::sqrt(2.0 * 1.0 * 2.0);
    EXPECT_EQ(proposal, (std::vector<double>{0.5 + gamma * (4.0 - 3.0), 0.5 + gamma * (40.0 - 30.0)}));

    // Appends after every second transition: the second brings 5 + 3 = 8 points, over the cap of
    // 6, so the older half (points 0-3) keeps every second point.
    const char accepted[3] = {0, 0, 0};
    move.endTransition(context, accepted, population.data(), values.data());
    EXPECT_EQ(move.getArchiveSize(), 5u);
    move.endTransition(context, accepted, population.data(), values.data());
    EXPECT_EQ(move.getArchiveSize(), 6u) << "5 + 3 = 8 points, thinned to 6";
    EXPECT_EQ(move.getArchive(), (std::vector<double>{0, 0, 2, 20, 4, 40, 0.5, 0.5, 1.5, 1.5, 2.5, 2.5}));
}

// Points given by the caller replace the target's draws (which may not be seeded); a count that is
// no whole number of at least 3 points is refused at the transition with the move unchanged, and
// an empty list returns to the target's draws.
TEST(ArchiveMoveArchive, StartsFromTheCallersPointsInPlaceOfTheTargetsDraws) {
    ListedStarts target(2, {7, 7});
    ArchiveMove move = exactMove();
    std::vector<double> population = {0.5, 0.5, 1.5, 1.5, 2.5, 2.5}, values(3, 0.0);
    std::vector<ZelDREAM::BasePDF*> corrections(2, nullptr);
    std::vector<double> lower(2, -kInf), upper(2, kInf);
    ScriptedUniform source({0.5});
    const DREAMMoveContext context{3,      2,       population.data(),  values.data(), true,
                                   true,   &source, corrections.data(), lower.data(),  upper.data(),
                                   &target};
    const std::vector<double> given = {0, 0, 1, 10, 2, 20};
    move.setInitialArchive(given);
    move.beginTransition(context);
    EXPECT_EQ(move.getArchive(), given);
    EXPECT_EQ(target.calls, 0u);

    for (const std::vector<double>& wrong :
         {std::vector<double>{0, 0, 1, 10, 2}, std::vector<double>{0, 0, 1, 10}}) {
        move.setInitialArchive(wrong);
        try {
            move.beginTransition(context);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(
                std::string(e.what()).rfind("ERROR: ArchiveMove::beginTransition(): the initial archive", 0),
                0u)
                << e.what();
        }
        EXPECT_EQ(move.getArchiveSize(), 0u);
    }
    move.setInitialArchive({});
    move.beginTransition(context);
    EXPECT_EQ(target.calls, 20u) << "M0 = 10 d draws of the target";
}

TEST(ArchiveMoveArchive, AppendsThePopulationAfterEveryKthCollectedOrBurnInTransition) {
    mixingbench::TargetDefinition definition = mixingbench::makeGaussian(2);
    mixingbench::BenchTarget target(definition, 4);
    ZelDREAM::SeededUniformSampler source(8);
    ArchiveMove move;
    ZelvarionDREAM sampler;
    zdtest::setUpSampler(sampler, &source, &target, &move, 3);
    std::vector<double> samples, burnIn;
    sampler.collectSamples(10, 0, burnIn, true);
    std::vector<double> state;
    sampler.getChainState(state);
    sampler.collectSamples(0, 15, samples, true);
    // 20 initial points (10 d), the population after transition 10 (the last burn-in one) and 20.
    ASSERT_EQ(move.getArchiveSize(), 26u);
    const std::vector<double>& archive = move.getArchive();
    EXPECT_EQ(std::vector<double>(archive.begin() + 40, archive.begin() + 46), state);
    EXPECT_EQ(std::vector<double>(archive.begin() + 46, archive.end()),
              std::vector<double>(samples.begin() + 9 * 6, samples.begin() + 10 * 6));
}

TEST(ArchiveMoveArchive, ManyChainsAppendAFewInTurn) {
    // Four chains, three per append: the first append takes chains 0-2, the next 3, 0, 1.
    ListedStarts target(1, {7.0});
    ArchiveMove move;
    move.setInitialArchiveSize(3);
    move.setAppendInterval(1);
    move.setAppendChains(3);
    std::vector<double> population = {0.0, 1.0, 2.0, 3.0}, values(4, 0.0);
    std::vector<ZelDREAM::BasePDF*> corrections(1, nullptr);
    std::vector<double> lower(1, -kInf), upper(1, kInf);
    ScriptedUniform source({});
    const DREAMMoveContext context{4,      1,       population.data(),  values.data(), true,
                                   true,   &source, corrections.data(), lower.data(),  upper.data(),
                                   &target};
    move.beginTransition(context);
    const char accepted[4] = {0, 0, 0, 0};
    move.endTransition(context, accepted, population.data(), values.data());
    move.endTransition(context, accepted, population.data(), values.data());
    EXPECT_EQ(move.getArchive(), (std::vector<double>{7, 7, 7, 0, 1, 2, 3, 0, 1}));
    // The turn is part of the state: a restored move continues with chain 2.
    std::vector<double> state;
    move.getState(state);
    ArchiveMove restored;
    restored.setInitialArchiveSize(3);
    restored.setAppendInterval(1);
    restored.setAppendChains(3);
    restored.setState(state);
    restored.endTransition(context, accepted, population.data(), values.data());
    EXPECT_EQ(restored.getArchive(), (std::vector<double>{7, 7, 7, 0, 1, 2, 3, 0, 1, 2, 3, 0}));
    EXPECT_THROW(move.setAppendChains(-1), std::invalid_argument);
}

double flatBoxWeight(const double*, int, bool useLogForm) {
    return useLogForm ? 0.0 : 1.0;
}

TEST(ArchiveMoveArchive, CollectionDropsTheOlderHalfOnceAfterABurnInThatDoubledIt) {
    // Three chains in d = 2 (M0 = 20): 200 burn-in transitions append 60 points, so the first
    // collected transition keeps the newest 40 (the second half of the burn-in's) and drops the
    // starting points; burn-in transitions after collection, or a setting of 0, drop nothing.
    struct Case {
        const char* name;
        int trim, burnIn;
        std::size_t afterFirstCollected;
    };
    const Case cases[] = {{"doubled", 1, 200, 40}, {"turned off", 0, 200, 80}, {"not doubled", 1, 50, 35}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zdtest::ThrowingTarget target(2, flatBoxWeight);
        ZelDREAM::SeededUniformSampler source(3);
        ArchiveMove move;
        move.setBurnInTrim(c.trim);
        ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        sampler.setNumChains(3);
        std::vector<double> samples;
        sampler.collectSamples(c.burnIn, 0, samples, true);
        const std::vector<double> burnedIn = move.getArchive();
        const std::vector<double> state = zdtest::moveState(move);

        // A transition that throws leaves the archive whole, and the next one trims it.
        target.throwOn = target.evaluations + 1;
        EXPECT_THROW(sampler.collectSamples(0, 1, samples, true), std::runtime_error);
        EXPECT_EQ(zdtest::moveState(move), state);
        sampler.collectSamples(0, 1, samples, true);
        ASSERT_EQ(move.getArchiveSize(), c.afterFirstCollected);
        EXPECT_EQ(move.getArchive(),
                  std::vector<double>(burnedIn.end() - 2 * static_cast<std::ptrdiff_t>(c.afterFirstCollected),
                                      burnedIn.end()));
        // Later burn-in and collection only append.
        sampler.collectSamples(10, 10, samples, true);
        EXPECT_EQ(move.getArchiveSize(), c.afterFirstCollected + 6);
    }
    ArchiveMove move;
    EXPECT_EQ(move.getBurnInTrim(), 1);
    EXPECT_THROW(move.setBurnInTrim(2), std::invalid_argument);
}

TEST(ArchiveMoveSnooker, SnookerShareAdaptsInBurnInOnlyWithinItsFloor) {
    mixingbench::TargetDefinition definition = mixingbench::makeGaussian(20);
    mixingbench::BenchTarget target(definition, 3);
    ZelDREAM::SeededUniformSampler source(4);
    ArchiveMove move;
    ZelvarionDREAM sampler;
    zdtest::setUpSampler(sampler, &source, &target, &move, 3);
    std::vector<double> samples;
    sampler.collectSamples(2000, 0, samples, true);
    const double adapted = move.getCurrentSnookerProbability();
    EXPECT_NE(adapted, move.getSnookerProbability());
    EXPECT_GE(adapted, move.getSnookerFloor());
    EXPECT_LE(adapted, move.getSnookerProbability());
    sampler.collectSamples(0, 300, samples, true);
    EXPECT_EQ(move.getCurrentSnookerProbability(), adapted) << "frozen while collecting";
}

// ---------------------------------------------------------------------------------------------
// Snooker update
// ---------------------------------------------------------------------------------------------

TEST(ArchiveMoveSnooker, ProposalAndItsFactorOnALineWithAKnownAnswer) {
    // One chain in d = 3 at x, archive {z, z1, z2}. The line through x and z is the first axis,
    // z1 - z2 projects onto it as +1 or -1 (first case, second case), gamma_s = 1.2 + 0.3 = 1.5.
    // From x = (1, 0, 0) the proposal is (2.5, 0, 0) and the factor (2.5 / 1)^2 > 1: accepted
    // without an acceptance draw. Back from (2.5, 0, 0) to (1, 0, 0) the factor is (1 / 2.5)^2 =
    // 0.16: an acceptance draw of 0.1 accepts, 0.2 rejects.
    struct Case {
        const char* name;
        std::vector<double> x, z1, z2;
        std::vector<double> script;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"outwards", {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.0, 0.0, 0.0, 0.0, 0.3}, {2.5, 0, 0}},
        {"inwards, accepted", {2.5, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.0, 0.0, 0.0, 0.0, 0.3, 0.1}, {1, 0, 0}},
        {"inwards, rejected", {2.5, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.0, 0.0, 0.0, 0.0, 0.3, 0.2}, {2.5, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> archive = {0, 0, 0};
        archive.insert(archive.end(), c.z1.begin(), c.z1.end());
        archive.insert(archive.end(), c.z2.begin(), c.z2.end());
        ListedStarts target(3, archive);
        ScriptedUniform source(c.script); // strict: any extra draw throws
        ArchiveMove move;
        move.setInitialArchiveSize(3);
        ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        sampler.setChainState(c.x, {0.0}, true);
        sampler.advanceMCMCDREAM(true);
        EXPECT_EQ(source.numCalls(), c.script.size());
        std::vector<double> state;
        sampler.getChainState(state);
        ASSERT_EQ(state.size(), 3u);
        for (std::size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(state[j], c.expected[j], 1e-12);
    }

    // The factor itself, read from the move.
    const std::vector<double> archive = {0, 0, 0, 1, 1, 0, 0, 1, 0};
    std::vector<double> population = {1, 0, 0}, values = {0.0};
    std::vector<ZelDREAM::BasePDF*> corrections(3, nullptr);
    std::vector<double> lower(3, -kInf), upper(3, kInf);
    ListedStarts target(3, archive);
    ScriptedUniform source({0.0, 0.0, 0.0, 0.0, 0.3});
    ArchiveMove move;
    move.setInitialArchiveSize(3);
    const DREAMMoveContext context{1,      3,       population.data(),  values.data(), true,
                                   true,   &source, corrections.data(), lower.data(),  upper.data(),
                                   &target};
    move.beginTransition(context);
    std::vector<double> proposal = population;
    double logRatio = 0.0;
    EXPECT_TRUE(move.propose(context, 0, proposal.data(), logRatio));
    EXPECT_DOUBLE_EQ(logRatio, 2.0 * std::log(2.5));
}

// The seeded source forwarded through a plain BaseUniform, so the move draws through the
// virtual call and proposes chain by chain through propose().
class ForwardingUniform : public ZelDREAM::BaseUniform {
public:
    explicit ForwardingUniform(const ZelDREAM::SeededUniformSampler& inner) : inner(inner) {}
    double getSample01() const override { return inner.getSample01(); }

private:
    const ZelDREAM::SeededUniformSampler& inner;
};

// With the library's seeded source the move makes every chain's snooker decision and proposal in
// one loop, drawing directly; both ways take the same draws in the same order, so the runs agree
// bit for bit, burn-in (its adaptation and appends) included.
TEST(ArchiveMoveSnooker, DirectDrawsFromTheSeededSourceEqualThoseThroughItsVirtualCall) {
    struct Case {
        int chains, d;
        double snooker;
        bool noise;
    };
    for (const Case c : {Case{3, 1, 0.5, true}, Case{20, 2, 0.1, true}, Case{5, 6, 0.9, true},
                         Case{4, 3, 0.0, true}, Case{6, 4, 0.3, false}}) {
        SCOPED_TRACE(std::to_string(c.chains) + " chains, d = " + std::to_string(c.d));
        const mixingbench::TargetDefinition definition = mixingbench::makeCorrelatedGaussian(c.d, 0.5);
        std::vector<double> samples[2], states[2];
        for (int forwarded = 0; forwarded < 2; ++forwarded) {
            mixingbench::BenchTarget target(definition, 5);
            ZelDREAM::SeededUniformSampler seeded(9);
            ForwardingUniform forwarding(seeded);
            ArchiveMove move;
            move.setSnookerProbability(c.snooker);
            if (!c.noise)
                move.setJumpNoise(0.0);
            ZelvarionDREAM sampler;
            zdtest::setUpSampler(sampler,
                                 forwarded ? static_cast<const ZelDREAM::BaseUniform*>(&forwarding) : &seeded,
                                 &target, &move, c.chains);
            sampler.collectSamples(60, 40, samples[forwarded], true);
            states[forwarded] = zdtest::moveState(move);
        }
        EXPECT_EQ(samples[0], samples[1]);
        EXPECT_EQ(states[0], states[1]);
    }
}

// ---------------------------------------------------------------------------------------------
// Resuming
// ---------------------------------------------------------------------------------------------

struct ArchiveRun : zdtest::MoveRun<ArchiveMove> {
    explicit ArchiveRun(std::uint64_t seed) : MoveRun(seed, mixingbench::makeCorrelatedGaussian(4, 0.7), 2) {
        move.setArchiveCap(60);
        move.setOutlierInterval(9);
        install(3);
    }
};

TEST(ArchiveMoveResume, SplitRunAndRestoredStateContinueBitForBit) {
    // The archive (capped at 60 points, so thinned on the way) is part of the state.
    zdtest::expectSplitAndRestoredRunsContinueBitForBit<ArchiveRun>(
        30, 80, [](ArchiveRun& split) { EXPECT_LE(split.move.getArchiveSize(), 60u); });
}

TEST(ArchiveMoveResume, StateSavedAtTheEndOfBurnInTrimsTheArchiveAsTheWholeRunDoes) {
    // Uncapped: 300 burn-in transitions double the 40 starting points, so the first collected
    // transition drops the older half, in the whole run and in the resumed one alike.
    ArchiveRun whole(17), split(17), resumed(3);
    for (ArchiveRun* run : {&whole, &split, &resumed})
        run->move.setArchiveCap(0);
    const std::vector<double> expected = whole.collect(300, 40);
    split.collect(300, 0);
    const std::size_t burnedIn = split.move.getArchiveSize();
    zdtest::restoreRun(resumed, zdtest::saveRun(split));
    EXPECT_EQ(resumed.collect(0, 40), expected);
    EXPECT_EQ(resumed.move.getArchiveSize(), (burnedIn + 1) / 2 + 4 * 3);
    EXPECT_EQ(zdtest::moveState(whole.move), zdtest::moveState(resumed.move));
}

TEST(ArchiveMoveResume, WrongStateIsRefusedAndChangesNothing) {
    ArchiveRun run(5);
    run.collect(15, 0);
    std::vector<double> state, after;
    run.move.getState(state);
    std::vector<std::vector<double>> wrong = {state, state, state};
    wrong[0].pop_back();                                                  // an archive point cut short
    wrong[1][wrong[1].size() - 4 * run.move.getArchiveSize() - 1] += 1.0; // one more point than stored
    wrong[2].push_back(0.0);
    for (const std::vector<double>& w : wrong) {
        EXPECT_THROW(run.move.setState(w), std::invalid_argument);
        run.move.getState(after);
        EXPECT_EQ(after, state);
    }
}

double gaussianWeight(const double* x, int d, bool useLogForm) {
    double s = 0.0;
    for (int j = 0; j < d; ++j)
        s += x[j] * x[j];
    return useLogForm ? -0.5 * s : std::exp(-0.5 * s);
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// A buffer updated again and again (two of them, one every step and one every other step, as a
// checkpoint's ring of buffers; and a RunStateBuffer) always holds getState()'s vector, through
// burn-in appends, the trim at collection, a failed transition, setState() of another archive of
// the same length, a resume, the cap's thinning, a setter, a copy, another move and a foreign
// buffer.
TEST(ArchiveMoveResume, UpdatedStatesEqualFreshStatesThroughEveryChangeOfTheArchive) {
    zdtest::ThrowingTarget target(2, gaussianWeight);
    ZelDREAM::SeededUniformSampler source(11);
    ArchiveMove move, other;
    ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setMove(&move);
    sampler.setNumChains(3);
    std::vector<double> every, everyOther, samples;
    ZelDREAM::DREAMMove::StateToken everyToken, everyOtherToken;
    ZelDREAM::RunStateBuffer captured;
    int step = 0;
    const auto check = [&](const std::string& when) {
        SCOPED_TRACE(when + ", step " + std::to_string(step));
        const ZelDREAM::DREAMMove& current = *sampler.getMove();
        const std::vector<double> fresh = zdtest::moveState(current);
        current.updateState(every, everyToken);
        EXPECT_TRUE(sameBits(every, fresh));
        if (step++ % 2 == 0) {
            current.updateState(everyOther, everyOtherToken);
            EXPECT_TRUE(sameBits(everyOther, fresh));
        }
        // With room asked for on every other capture (a hint: the state is the same).
        captured.capture(sampler, {&source}, 0, 0, step % 2 == 0 ? 0 : fresh.size() * 3);
        EXPECT_TRUE(sameBits(captured.get().moveState, fresh));
    };
    const auto collect = [&](int burnIn, int collected, const std::string& when) {
        sampler.collectSamples(burnIn, collected, samples, true);
        check(when);
    };
    // M0 = 20: 100 burn-in transitions append 30 points, so the first collected one trims.
    for (int k = 0; k < 10; ++k)
        collect(10, 0, "burn-in");
    const ZelDREAM::RunState saved = ZelDREAM::RunState::capture(sampler, {&source});
    const std::size_t burnedIn = move.getArchiveSize();
    // Trimmed, then grown past the length the buffers hold before they are updated again.
    collect(0, 100, "trimmed");
    ASSERT_LT(move.getArchiveSize(), burnedIn + 30);
    ASSERT_GT(move.getArchiveSize(), burnedIn);
    for (int k = 0; k < 3; ++k)
        collect(0, 10, "collected");

    target.throwOn = target.evaluations + 1;
    EXPECT_THROW(sampler.collectSamples(0, 1, samples, true), std::runtime_error);
    check("failed transition");

    std::vector<double> changed = zdtest::moveState(move);
    changed.back() += 0.25; // an archive coordinate: same length, other content
    move.setState(changed);
    check("setState");

    saved.restore(sampler, {&source});
    check("resumed");
    collect(0, 10, "collected after the resume");

    move.setArchiveCap(40);
    check("setter");
    for (int k = 0; k < 12; ++k)
        collect(0, 10, "capped");
    // Thinned, then grown past the length held, between two updates.
    for (int k = 0; k < 3; ++k)
        collect(0, 50, "thinned and grown");
    EXPECT_LE(move.getArchiveSize(), 40u);

    other = move;
    sampler.setMove(&other);
    check("a copy");
    collect(0, 20, "the copy ran on");
    sampler.setMove(&move);
    collect(0, 10, "the original ran on");

    // A buffer the token does not describe (a copy of the one it does, with other content).
    std::vector<double> foreign = every;
    foreign.back() += 1.0;
    ZelDREAM::DREAMMove::StateToken token = everyToken;
    move.updateState(foreign, token);
    EXPECT_TRUE(sameBits(foreign, zdtest::moveState(move)));

    // The update trusts its own buffer: after appends alone, a value changed behind the token's
    // back stays, which is why only a checkpoint's private buffer may be updated.
    every.back() += 1.0;
    const double kept = every.back();
    const std::size_t at = every.size() - 1;
    sampler.collectSamples(0, 10, samples, true);
    move.updateState(every, everyToken);
    EXPECT_EQ(every[at], kept);
}

// ---------------------------------------------------------------------------------------------
// Samples of three chains against exact moments
// ---------------------------------------------------------------------------------------------

void expectExactMoments(const mixingbench::TargetDefinition& definition, int burnIn, int transitions,
                        std::uint64_t seed) {
    const int chains = 3;
    zdtest::expectExactMoments(
        zdtest::collectWithMove<ArchiveMove>(definition, chains, burnIn, transitions, seed), transitions,
        chains, definition);
}

TEST(ArchiveMoveMoments, CorrelatedGaussianIn20Dimensions) {
    expectExactMoments(mixingbench::makeCorrelatedGaussian(20, 0.9), 10000, 30000, 111);
}

TEST(ArchiveMoveMoments, Banana) {
    // The variance of y = x^2 + noise rests on the 4th moment of x, i.e. on rare visits to the
    // arms' far ends; with three chains at this length they are too rare for the squared
    // deviations' ESS to measure the error (over ten seeds it then lands 5 to 9 errors low three
    // times). It is left to bench_mixing's long runs; both means and the variance of x are tested.
    mixingbench::TargetDefinition definition = mixingbench::makeT(6);
    definition.variance[1] = std::numeric_limits<double>::quiet_NaN();
    expectExactMoments(definition, 10000, 60000, 222);
}

TEST(ArchiveMoveMoments, TwoModeMixture) {
    expectExactMoments(mixingbench::makeT(7), 5000, 30000, 333);
}

} // namespace

namespace {

TEST(ModeChoice, ArchiveMoveWithTenChainsUpTo100DimensionsAndThreeAbove) {
    const struct {
        int d;
        int chains;
    } cases[] = {{1, 10}, {2, 10}, {50, 10}, {100, 10}, {101, 3}, {200, 3}};
    for (const auto& c : cases) {
        const ZelDREAM::ModeChoice choice = ZelDREAM::chooseMode(c.d);
        EXPECT_EQ(choice.mode, ArchiveMove().getName()) << c.d;
        EXPECT_EQ(choice.numChains, c.chains) << c.d;
    }
    EXPECT_THROW(ZelDREAM::chooseMode(0), std::invalid_argument);
}

} // namespace
