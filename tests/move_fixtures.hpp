#ifndef ZELDREAM_TESTS_MOVE_FIXTURES_HPP
#define ZELDREAM_TESTS_MOVE_FIXTURES_HPP

// Helpers shared by the tests of the sampler's moves: seeded runs on mixing_bench targets and
// their samples against the targets' exact moments.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "mixing_bench.hpp"
#include "zeldreamRunState.hpp"
#include "zeldreamSeededUniform.hpp"

namespace zdtest {

//! For collectWithMove(): leaves the move at its default settings.
struct DefaultSettings {
    template <class Move> void operator()(Move&) const {}
};

//! Samples of one run of `chains` chains on the definition's target with a fresh move of type
//! Move, set up by `configure(move)` before the sampler takes it (default settings unless given):
//! the target is seeded with seed, the sampler's source with seed + 1. Layout as collectSamples
//! with chains kept apart (transitions x chains x d).
template <class Move, class Configure = DefaultSettings>
std::vector<double> collectWithMove(const mixingbench::TargetDefinition& definition, int chains, int burnIn,
                                    int transitions, std::uint64_t seed, Configure configure = Configure()) {
    mixingbench::BenchTarget target(definition, seed);
    ZelDREAM::SeededUniformSampler source(seed + 1);
    Move move;
    configure(move);
    ZelDREAM::ZelvarionDREAM sampler;
    setUpSampler(sampler, &source, &target, &move, chains);
    std::vector<double> samples;
    sampler.collectSamples(burnIn, transitions, samples, true);
    return samples;
}

//! The moment test of the moves: the mean and variance of every coordinate within 4 Monte Carlo
//! errors of the exact values, the errors from the bulk ESS of the draws and of their squared
//! deviations (mixing_bench's score), with at least 100 effective draws so that those errors
//! mean something. `label` names the run in the failure messages.
inline void expectExactMoments(const std::vector<double>& samples, int transitions, int chains,
                               const mixingbench::TargetDefinition& definition,
                               const std::string& label = "") {
    const mixingbench::Score score = mixingbench::scoreRun(samples, transitions, chains, definition);
    EXPECT_LE(score.maxAbsZ, 4.0) << definition.name << label;
    EXPECT_GE(score.essBulkMin, 100.0) << definition.name << label;
}

//! One seeded run of a move on a mixing_bench target, for runs compared bit for bit: the
//! definition, the target built from it (and `targetArguments`), the sampler's source, the move
//! and the sampler, constructed in that order. A fixture derived from it sets the move up in its
//! constructor and then calls install(). Not copyable: the target refers to the definition.
template <class Move, class Target = mixingbench::BenchTarget> struct MoveRun {
    template <class... TargetArguments>
    MoveRun(std::uint64_t seed, mixingbench::TargetDefinition def, TargetArguments... targetArguments)
        : definition(std::move(def)), target(definition, targetArguments...), source(seed) {}
    MoveRun(const MoveRun&) = delete;
    MoveRun& operator=(const MoveRun&) = delete;

    //! The sampler on the source, the target and the move, with `chains` chains.
    void install(int chains) { setUpSampler(sampler, &source, &target, &move, chains); }
    //! Log-form samples of one collection that continues the run.
    std::vector<double> collect(int burnIn, int samples) {
        std::vector<double> out;
        sampler.collectSamples(burnIn, samples, out, true);
        return out;
    }

    mixingbench::TargetDefinition definition;
    Target target;
    ZelDREAM::SeededUniformSampler source;
    Move move;
    ZelDREAM::ZelvarionDREAM sampler;
};

//! Everything a resumed run needs (the library's run state: move, chains and values, source).
using SavedRun = ZelDREAM::RunState;

//! Saves a run whose members sampler and source (a SeededUniformSampler) it reads.
template <class Run> SavedRun saveRun(Run& run) {
    return ZelDREAM::RunState::capture(run.sampler, {&run.source});
}

//! Gives a run (as saveRun's) the saved state.
template <class Run> void restoreRun(Run& run, const SavedRun& saved) {
    saved.restore(run.sampler, {&run.source});
}

//! The resume check of a seeded run type (Run(seed), with collect() and members move, sampler
//! and source): a burn-in split into four collections of burnInPart transitions and a fresh run
//! given the state saved after them both continue exactly as one long run, and end with the same
//! move state. `check(split)` looks at the split run after its collection.
template <class Run, class Check>
void expectSplitAndRestoredRunsContinueBitForBit(int burnInPart, int samples, Check check) {
    Run whole(41), split(41);
    const std::vector<double> expected = whole.collect(4 * burnInPart, samples);
    for (int k = 0; k < 4; ++k)
        split.collect(burnInPart, 0);
    const SavedRun saved = saveRun(split);
    EXPECT_EQ(split.collect(0, samples), expected);
    check(split);
    Run resumed(7);
    restoreRun(resumed, saved);
    EXPECT_EQ(resumed.collect(0, samples), expected);
    EXPECT_EQ(moveState(whole.move), moveState(resumed.move));
}

} // namespace zdtest

#endif
