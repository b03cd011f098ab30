#ifndef ZELDREAM_TESTS_MOVE_FIXTURES_HPP
#define ZELDREAM_TESTS_MOVE_FIXTURES_HPP

// Helpers shared by the tests of the sampler's moves (adaptive, archive).

#include <cstdint>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "mixing_bench.hpp"
#include "zeldreamRunState.hpp"
#include "zeldreamSeededUniform.hpp"

namespace zdtest {

//! Samples of one run of `chains` chains on the definition's target with a fresh move of type
//! Move at its default settings: the target is seeded with seed, the sampler's source with
//! seed + 1. Layout as collectSamples with chains kept apart (transitions x chains x d).
template <class Move>
std::vector<double> collectWithMove(const mixingbench::TargetDefinition& definition, int chains, int burnIn,
                                    int transitions, std::uint64_t seed) {
    mixingbench::BenchTarget target(definition, seed);
    ZelDREAM::SeededUniformSampler source(seed + 1);
    Move move;
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setMove(&move);
    sampler.setNumChains(chains);
    std::vector<double> samples;
    sampler.collectSamples(burnIn, transitions, samples, true);
    return samples;
}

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

} // namespace zdtest

#endif
