// The mode for a caller's chain count, and useChosenMode(): the chosen move and chain count
// installed on a sampler in one call.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "mixing_bench.hpp"
#include "zeldreamModeChoice.hpp"
#include "zeldreamMove.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

// For one, two and 101 dimensions, useChosenMode() must install what chooseMode(d) names for the
// target's own dimension, which it reads from the sampler, so the target is set first. The caller
// owns the returned move while the sampler points at the same object, so the move has to stay
// alive for as long as the sampler samples with it.
TEST(UseChosenMode, InstallsTheChosenMoveAndChainCountAndTheRunSamples) {
    for (const int d : {1, 2, 101}) {
        const mixingbench::TargetDefinition definition = mixingbench::makeGaussian(d);
        mixingbench::BenchTarget target(definition, 7);
        ZelDREAM::SeededUniformSampler source(8);
        ZelDREAM::ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        const std::unique_ptr<ZelDREAM::DREAMMove> move = ZelDREAM::useChosenMode(sampler);
        const ZelDREAM::ModeChoice choice = ZelDREAM::chooseMode(d);
        ASSERT_NE(move, nullptr);
        EXPECT_EQ(std::string(move->getName()), choice.mode) << d;
        EXPECT_EQ(sampler.getMove(), move.get()) << d;
        EXPECT_EQ(sampler.getNumChains(), choice.numChains) << d;
        // The chosen chain count is one the chosen move runs with, from the first transition.
        std::vector<double> samples;
        sampler.collectSamples(20, 30, samples, true);
        // The 20 burn-in transitions leave nothing in samples: each of the 30 collected ones adds
        // d coordinates per chain. The assertion is fatal so that the loop below never checks a
        // run of the wrong size.
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(30 * choice.numChains * d)) << d;
        for (const double x : samples)
            ASSERT_TRUE(std::isfinite(x)) << d;
    }
}

// The archive move is kept up to the larger of ten and d chains. With d = 2 the limit is 10, so 11
// chains give the adaptive move; with d = 30 it is 30, so 31 chains do. The caller's chain count
// comes back unchanged in either case.
TEST(ChooseModeForChains, ArchiveUpToTenChainsOrDAndThePopulationMoveAbove) {
    const struct {
        int d;
        int chains;
        const char* mode;
    } cases[] = {{2, 3, "archive"},    {2, 10, "archive"},   {2, 11, "adaptive"},   {30, 30, "archive"},
                 {30, 31, "adaptive"}, {30, 60, "adaptive"}, {200, 200, "archive"}, {200, 201, "adaptive"}};
    for (const auto& c : cases) {
        const ZelDREAM::ModeChoice choice = ZelDREAM::chooseMode(c.d, c.chains);
        EXPECT_EQ(choice.mode, c.mode) << c.d << " " << c.chains;
        EXPECT_EQ(choice.numChains, c.chains) << c.d << " " << c.chains;
    }
    // The count chooseMode(d) picks is one it keeps the mode for.
    for (const int d : {1, 100, 101, 1000})
        EXPECT_EQ(ZelDREAM::chooseMode(d, ZelDREAM::chooseMode(d).numChains).mode,
                  ZelDREAM::chooseMode(d).mode);
    EXPECT_THROW(ZelDREAM::chooseMode(0, 10), std::invalid_argument);
    // Two chains are refused, while the table above has three accepted for d = 2.
    EXPECT_THROW(ZelDREAM::chooseMode(5, 2), std::invalid_argument);
}

TEST(UseChosenMode, RefusesASamplerWithoutATargetAndChangesNothing) {
    ZelDREAM::ZelvarionDREAM sampler;
    // A count set by hand, so that the check at the end can tell an untouched sampler from one
    // that was partly set up before the throw.
    sampler.setNumChains(5);
    ZelDREAM::DREAMMove* before = sampler.getMove();
    try {
        ZelDREAM::useChosenMode(sampler);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "ERROR: useChosenMode(): needs the sampler's target installed first");
    }
    EXPECT_EQ(sampler.getMove(), before);
    EXPECT_EQ(sampler.getNumChains(), 5);
}

} // namespace
