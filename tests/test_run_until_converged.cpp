// Running until converged: stops at the first batch whose diagnostics meet the limits, or when the
// budget is spent; the batches store exactly what one collection would; settings are checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "zeldreamDiagnostics.hpp"
#include "zeldreamRunUntilConverged.hpp"
#include "zeldreamSeededUniform.hpp"

using namespace ZelDREAM;

namespace {

//! Standard Gaussian in d unbounded dimensions; starting points spread over [-2, 2].
class StandardGaussian : public zdtest::UnboundedTarget {
public:
    // The fixed seed gives separately constructed targets the same starting points, so two
    // GaussianRun objects differ only through the seed passed to them.
    explicit StandardGaussian(int d) : UnboundedTarget(d), start(99) {}
    using ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        // Points lie one after another in x, so the point count is the length divided by the
        // dimension. An empty batch gives zero points and leaves y empty.
        const std::size_t dims = static_cast<std::size_t>(getNumDimensions()), points = x.size() / dims;
        y.resize(points);
        for (std::size_t p = 0; p < points; ++p) {
            double s = 0.0;
            for (std::size_t j = 0; j < dims; ++j)
                s -= 0.5 * x[p * dims + j] * x[p * dims + j];
            y[p] = useLogForm ? s : std::exp(s);
        }
    }
    // Maps a uniform u to 4u - 2: 0 gives -2, 0.5 gives 0 and 1 gives 2.
    void getInitialSample(double* x) override {
        for (int j = 0; j < getNumDimensions(); ++j)
            x[j] = 4.0 * start.getSample01() - 2.0;
    }

private:
    // Kept apart from the run's source, so drawing starting points does not shift the sequence
    // used for proposals and acceptance.
    SeededUniformSampler start;
};

//! A seeded sampler of 20 chains on a 2-D standard Gaussian; two of the same seed run alike.
struct GaussianRun {
    // Members are built in declaration order and destroyed in reverse, so the target, source and
    // correction whose addresses the sampler receives outlive it.
    explicit GaussianRun(std::uint64_t seed) : target(2), source(seed), correction(0.0, 1e-4) {
        correction.setThreadSave(true);
        // The correction and the sampler draw from one sequence, so the order in which they draw
        // is part of what a seed reproduces.
        correction.overwriteBaseUnifrom(&source);
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setNumChains(20);
        sampler.setCorrectionAll(&correction);
    }
    StandardGaussian target;
    SeededUniformSampler source;
    GaussianPDF correction;
    ZelvarionDREAM sampler;
};

// Recomputes the four diagnostics from the stored samples, independently of the result's own
// figures. A NaN extreme fails its comparison, so it counts as not converged.
bool meetsLimits(const std::vector<double>& samples, int transitions, const RunUntilConvergedSettings& s) {
    // Must match the chain count and dimension set up by GaussianRun, because the samples arrive
    // as a flat array without its shape.
    const int n = 20, d = 2;
    const DiagnosticValues split = computeSplitRHat(samples, transitions, n, d);
    const DiagnosticValues folded = computeFoldedSplitRHat(samples, transitions, n, d);
    const DiagnosticValues bulk = computeBulkESS(samples, transitions, n, d);
    const DiagnosticValues tail = computeTailESS(samples, transitions, n, d);
    return split.allReliable() && folded.allReliable() && bulk.allReliable() && tail.allReliable() &&
           split.maxValue() <= s.maxRHat && folded.maxValue() <= s.maxRHat &&
           bulk.minValue() >= s.minBulkESS && tail.minValue() >= s.minTailESS;
}

} // namespace

TEST(RunUntilConverged, StopsAtTheFirstBatchThatMeetsTheLimits) {
    for (int thinning : {1, 3}) {
        SCOPED_TRACE("thinning " + std::to_string(thinning));
        RunUntilConvergedSettings settings;
        settings.numBurnIn = 200;
        settings.batchTransitions = 150;
        settings.thinning = thinning;
        settings.maxTransitions = 50000;
        settings.checkGrowth = 1.0; // a check after every batch
        settings.maxCheckedDraws = 0;
        settings.maxCheckShare = 0.0; // none put off
        GaussianRun run(7), twin(7);
        const RunUntilConvergedResult result = runUntilConverged(run.sampler, settings);
        ASSERT_EQ(result.stop, RunUntilConvergedResult::stop_converged);
        ASSERT_GE(result.numSamples, 2 * (150 / thinning)) << "the check needs a batch before the last";
        const int perBatch = 150 / thinning, n = 20, d = 2;
        ASSERT_EQ(result.numSamples % perBatch, 0);
        EXPECT_EQ(result.numTransitions, 200 + static_cast<long long>(result.numSamples) * thinning);
        ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(result.numSamples * n * d));
        ASSERT_EQ(result.history.size(), static_cast<std::size_t>(result.numSamples * n));

        // The limits hold now and did not after the batch before.
        EXPECT_TRUE(meetsLimits(result.samples, result.numSamples, settings));
        const int before = result.numSamples - perBatch;
        EXPECT_FALSE(
            meetsLimits(std::vector<double>(result.samples.begin(), result.samples.begin() + before * n * d),
                        before, settings));
        EXPECT_LE(result.rHat, 1.01);
        EXPECT_GE(result.bulkESS, 400.0);
        EXPECT_GE(result.tailESS, 400.0);

        // Batches store exactly what one collection of the same length stores, and the run's
        // acceptance rates count all its collected transitions.
        std::vector<double> samples, history, rates;
        twin.sampler.collectSamples(200, result.numSamples, thinning, samples, true);
        twin.sampler.getPDFHistory(history);
        twin.sampler.getAcceptanceRates(rates);
        EXPECT_EQ(result.samples, samples);
        EXPECT_EQ(result.history, history);
        EXPECT_EQ(result.acceptance, rates);
    }
}

TEST(RunUntilConverged, ChecksOnAGeometricScheduleAndReportsAllStoredDraws) {
    // Checks after 100 stored transitions, then at 200, 400, ...; checks of more than 150 per
    // chain (3000 draws of 20 chains) see every t-th stored transition, and say which.
    RunUntilConvergedSettings settings;
    settings.numBurnIn = 200;
    settings.batchTransitions = 100;
    settings.maxTransitions = 100000;
    settings.checkGrowth = 2.0;
    settings.maxCheckedDraws = 3000;
    settings.maxCheckShare = 0.0;                     // exactly on the schedule
    settings.minBulkESS = settings.minTailESS = 50.0; // 50 times them is below the 3000
    GaussianRun run(7);
    const RunUntilConvergedResult result = runUntilConverged(run.sampler, settings);
    ASSERT_EQ(result.stop, RunUntilConvergedResult::stop_converged);
    int checkpoint = 100;
    while (checkpoint < result.numSamples)
        checkpoint *= 2;
    EXPECT_EQ(result.numSamples, checkpoint) << "stops only where a check ran";
    EXPECT_GE(result.numSamples, 200);
    const int n = 20, d = 2, half = result.numSamples / 2;
    EXPECT_TRUE(meetsLimits(result.samples, result.numSamples, settings));
    EXPECT_FALSE(meetsLimits(
        std::vector<double>(result.samples.begin(), result.samples.begin() + half * n * d), half, settings))
        << "the check before did not pass";
    const int step = (result.numSamples + 149) / 150;
    EXPECT_EQ(result.checkStep, result.numSamples > 150 ? step : 1);
    std::vector<double> seen;
    for (int k = 0; k * result.checkStep < result.numSamples; ++k)
        seen.insert(seen.end(), result.samples.begin() + k * result.checkStep * n * d,
                    result.samples.begin() + (k * result.checkStep + 1) * n * d);
    const int seenCount = static_cast<int>(seen.size() / (n * d));
    EXPECT_TRUE(meetsLimits(seen, seenCount, settings)) << "the thinned check decided";
    EXPECT_EQ(result.bulkESS, computeBulkESS(seen, seenCount, n, d).minValue());
    EXPECT_EQ(result.tailESS, computeTailESS(seen, seenCount, n, d).minValue());

    // When the budget ends between checks, the figures still describe every stored draw.
    settings.minBulkESS = 1e9;
    settings.maxTransitions = 200 + 700;
    GaussianRun spent(7);
    const RunUntilConvergedResult partial = runUntilConverged(spent.sampler, settings);
    EXPECT_EQ(partial.stop, RunUntilConvergedResult::stop_budget_spent);
    EXPECT_EQ(partial.numSamples, 700);
    EXPECT_EQ(partial.checkStep, 1) << "an ESS target beyond the draws a check sees keeps them all";
    EXPECT_LT(partial.bulkESS, 1e9);
}

TEST(RunUntilConverged, ChecksBeyondTheirShareArePutOffButTheFiguresCoverTheWholeRun) {
    // A share no check fits in: after the first check every later one is put off, so a run that
    // converges early on the schedule runs to its budget, and its figures are still those of
    // every stored draw.
    RunUntilConvergedSettings settings;
    settings.numBurnIn = 200;
    settings.batchTransitions = 100;
    settings.maxTransitions = 200 + 3000;
    settings.maxCheckedDraws = 0;
    GaussianRun onSchedule(7), starved(7);
    settings.maxCheckShare = 0.0;
    const RunUntilConvergedResult early = runUntilConverged(onSchedule.sampler, settings);
    ASSERT_EQ(early.stop, RunUntilConvergedResult::stop_converged);
    ASSERT_LT(early.numSamples, 3000);
    settings.maxCheckShare = 1e-300;
    const RunUntilConvergedResult late = runUntilConverged(starved.sampler, settings);
    EXPECT_EQ(late.stop, RunUntilConvergedResult::stop_budget_spent);
    EXPECT_EQ(late.numSamples, 3000);
    EXPECT_TRUE(std::equal(early.samples.begin(), early.samples.end(), late.samples.begin()))
        << "the same stream";
    EXPECT_EQ(late.bulkESS, computeBulkESS(late.samples, late.numSamples, 20, 2).minValue());
    EXPECT_EQ(late.tailESS, computeTailESS(late.samples, late.numSamples, 20, 2).minValue());
}

// Address space the process holds now (VmSize), in bytes; 0 where /proc does not say.
std::size_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::size_t kilobytes = 0;
    while (status >> key)
        if (key == "VmSize:" && (status >> kilobytes))
            return kilobytes * 1024;
    return 0;
}

// Exit status of a run of GaussianRun(7) whose process may map at most `limit` bytes: 0 when
// it converged within 100000 stored transitions, 2 when it did not, 3 when no limit could be set.
int convergesUnderAddressLimit(std::size_t limit, const RunUntilConvergedSettings& settings) {
    const rlimit space{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_AS, &space) != 0)
        return 3;
    GaussianRun run(7);
    const RunUntilConvergedResult result = runUntilConverged(run.sampler, settings);
    return result.stop == RunUntilConvergedResult::stop_converged && result.numSamples < 100000 ? 0 : 2;
}

TEST(RunUntilConverged, ALargeBudgetNeedsNoMoreMemoryThanTheRunStores) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers map address space of their own";
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    GTEST_SKIP() << "the sanitizers map address space of their own";
#endif
#endif
    const std::size_t inUse = addressSpaceInUse();
    if (inUse == 0)
        GTEST_SKIP() << "no /proc/self/status";
    // A budget that could store gigabytes, under an address-space limit (as batch schedulers set
    // them) 256 MiB above what the process holds: the run converges after some thousand
    // transitions, a few megabytes, and must not fail on memory it never uses.
    RunUntilConvergedSettings settings;
    settings.numBurnIn = 200;
    settings.batchTransitions = 200;
    settings.maxTransitions = 10000000;
    EXPECT_EXIT(std::_Exit(convergesUnderAddressLimit(inUse + (std::size_t{256} << 20), settings)),
                testing::ExitedWithCode(0), "");
}

TEST(RunUntilConverged, StopsWhenTheBudgetIsSpent) {
    // An ESS target no run of this length reaches; the budget is not a whole number of batches.
    RunUntilConvergedSettings settings;
    settings.numBurnIn = 50;
    settings.batchTransitions = 100;
    settings.thinning = 4;
    // After the burn-in 1030 transitions remain. Full batches store 100 / 4 = 25 samples, so ten
    // of them use 1000; the remaining 30 allow 7 more samples, or 28 transitions. That gives 257
    // samples and leaves 2 transitions unused.
    settings.maxTransitions = 50 + 1030;
    settings.minBulkESS = 1e9;
    GaussianRun run(3);
    const RunUntilConvergedResult result = runUntilConverged(run.sampler, settings);
    EXPECT_EQ(result.stop, RunUntilConvergedResult::stop_budget_spent);
    EXPECT_EQ(result.numSamples, 1030 / 4);
    EXPECT_EQ(result.numTransitions, 50 + 1028);
    // The diagnostics are filled in even when the run stops without converging.
    EXPECT_LT(result.bulkESS, 1e9);
    EXPECT_EQ(result.acceptance.size(), 20u);
}

TEST(RunUntilConverged, RefusesBadSettings) {
    struct Case {
        const char* name;
        void (*change)(RunUntilConvergedSettings&);
        bool lengthError;
    };
    const Case cases[] = {
        {"empty batches", [](RunUntilConvergedSettings& s) { s.batchTransitions = 0; }, false},
        {"thinning 0", [](RunUntilConvergedSettings& s) { s.thinning = 0; }, false},
        {"budget below the burn-in",
         [](RunUntilConvergedSettings& s) { s.numBurnIn = 10, s.maxTransitions = 10; }, false},
        {"budget below one thinned transition",
         [](RunUntilConvergedSettings& s) { s.thinning = 5, s.maxTransitions = 4; }, false},
        {"NaN R-hat limit",
         [](RunUntilConvergedSettings& s) { s.maxRHat = std::numeric_limits<double>::quiet_NaN(); }, false},
        {"check growth below 1", [](RunUntilConvergedSettings& s) { s.checkGrowth = 0.5; }, false},
        {"negative checked draw count", [](RunUntilConvergedSettings& s) { s.maxCheckedDraws = -1; }, false},
        {"negative check share", [](RunUntilConvergedSettings& s) { s.maxCheckShare = -0.01; }, false},
        {"NaN check share",
         [](RunUntilConvergedSettings& s) { s.maxCheckShare = std::numeric_limits<double>::quiet_NaN(); },
         false},
        {"infinite check share",
         [](RunUntilConvergedSettings& s) { s.maxCheckShare = std::numeric_limits<double>::infinity(); },
         false},
        {"NaN tail ESS target",
         [](RunUntilConvergedSettings& s) { s.minTailESS = std::numeric_limits<double>::quiet_NaN(); },
         false},
        {"budget beyond an int of stored transitions",
         [](RunUntilConvergedSettings& s) { s.maxTransitions = 1LL << 40; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunUntilConvergedSettings settings;
        c.change(settings);
        GaussianRun run(1);
        std::string message;
        try {
            runUntilConverged(run.sampler, settings);
        } catch (const std::length_error& e) {
            EXPECT_TRUE(c.lengthError);
            message = e.what();
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.lengthError);
            message = e.what();
        }
        EXPECT_EQ(message.rfind("ERROR: runUntilConverged()", 0), 0u) << message;
        std::vector<double> state;
        run.sampler.getChainState(state);
        EXPECT_TRUE(state.empty()); // nothing ran
    }
}
