// Resuming a run: positions, target values and the seeded sources' states saved after one
// collection and restored into a new sampler continue the run bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fixtures.hpp"
#include "zeldreamRunState.hpp"
#include "zeldreamSeededUniform.hpp"

using namespace ZelDREAM;

namespace {

// Gaussian with standard deviations 1, 0.5, 2, ... inside the fixture's box.
double gaussianWeight(const double* x, int d, bool useLogForm) {
    double logWeight = 0.0;
    for (int j = 0; j < d; ++j) {
        const double sd = j % 3 == 0 ? 1.0 : (j % 3 == 1 ? 0.5 : 2.0);
        logWeight -= 0.5 * x[j] * x[j] / (sd * sd);
    }
    return useLogForm ? logWeight : std::exp(logWeight);
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A sampler and its corrections, drawing from one seeded source or from two streams of it.
struct SeededRun {
    // pairedDraws: the correction in its default mode, keeping the second draw of each pair.
    SeededRun(zdtest::RecordingTarget& target, int numChains, bool sharedSource, std::uint64_t seed,
              bool pairedDraws = false)
        : samplerSource(SeededUniformSampler(seed).makeStream(0)),
          correctionSource(SeededUniformSampler(seed).makeStream(1)), correction(0.0, 0.01) {
        correction.setThreadSave(!pairedDraws);
        correction.overwriteBaseUnifrom(sharedSource ? &samplerSource : &correctionSource);
        sampler.overwriteBaseUnifrom(&samplerSource);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setNumChains(numChains);
        sampler.setCorrectionAll(&correction);
    }
    SeededUniformSampler samplerSource, correctionSource;
    GaussianPDF correction;
    ZelvarionDREAM sampler;
};

} // namespace

TEST(Resume, SavedAndRestoredRunContinuesBitForBit) {
    struct Case {
        const char* name;
        bool useLogForm, sharedSource;
    };
    const Case cases[] = {
        {"log form, one shared source", true, true},
        {"plain form, separate streams", false, false},
    };
    const int d = 3, N = 12, burnIn = 50, S = 40;
    for (const Case& c : cases) {
        zdtest::RecordingTarget target(d, gaussianWeight);
        target.lower.assign(d, -2.5); // some proposals leave the box, so rejections of both kinds occur
        target.upper.assign(d, 2.5);
        target.start = {0.3, -0.2, 0.1, 0.4};

        // Reference: one collection of 2S transitions.
        SeededRun reference(target, N, c.sharedSource, 77);
        std::vector<double> whole, wholeHistory;
        reference.sampler.collectSamples(burnIn, 2 * S, whole, c.useLogForm);
        reference.sampler.getPDFHistory(wholeHistory);

        // S transitions, then everything a resume needs is saved.
        std::vector<double> first, firstHistory, state, values;
        SeededUniformSampler::State samplerState, correctionState;
        bool valuesLog;
        {
            SeededRun original(target, N, c.sharedSource, 77);
            original.sampler.collectSamples(burnIn, S, first, c.useLogForm);
            original.sampler.getPDFHistory(firstHistory);
            original.sampler.getChainState(state);
            original.sampler.getChainValues(values);
            valuesLog = original.sampler.areChainValuesLog();
            samplerState = original.samplerSource.getState();
            correctionState = original.correctionSource.getState();
        }
        ASSERT_EQ(state.size(), static_cast<std::size_t>(N * d)) << c.name;
        ASSERT_EQ(values.size(), static_cast<std::size_t>(N)) << c.name;
        EXPECT_EQ(valuesLog, c.useLogForm) << c.name;

        // A new sampler with other seeds, restored, runs S more transitions without burn-in.
        SeededRun resumed(target, 1, c.sharedSource, 12345);
        resumed.samplerSource.setState(samplerState);
        resumed.correctionSource.setState(correctionState);
        resumed.sampler.setChainState(state, values, valuesLog);
        const std::size_t evaluationsBefore = target.batches.size();
        std::vector<double> second, secondHistory;
        resumed.sampler.collectSamples(0, S, second, c.useLogForm);
        resumed.sampler.getPDFHistory(secondHistory);
        EXPECT_EQ(resumed.sampler.getNumChains(), N) << c.name;
        EXPECT_EQ(target.batches.size() - evaluationsBefore, static_cast<std::size_t>(S))
            << c.name << ": the restored values must not be evaluated again";

        first.insert(first.end(), second.begin(), second.end());
        firstHistory.insert(firstHistory.end(), secondHistory.begin(), secondHistory.end());
        EXPECT_TRUE(sameBits(first, whole)) << c.name << ": samples differ";
        EXPECT_TRUE(sameBits(firstHistory, wholeHistory)) << c.name << ": target values differ";
    }
}

// The run state carries the Gaussian correction's pending draw, so a run whose correction keeps
// the second half of each pair resumes bit for bit; a state that does not fit changes nothing.
TEST(Resume, RunStateCarriesThePendingDrawAndRestoresAllOrNothing) {
    const int d = 3, N = 5, burnIn = 20;
    zdtest::RecordingTarget target(d, gaussianWeight);
    target.lower.assign(d, -2.5);
    target.upper.assign(d, 2.5);
    target.start = {0.3, -0.2, 0.1, 0.4};
    SeededRun reference(target, N, false, 77, true);
    std::vector<double> whole;
    reference.sampler.collectSamples(burnIn, 42, whole, true);

    bool sawPending = false;
    std::vector<double> joined;
    SeededRun original(target, N, false, 77, true);
    original.sampler.collectSamples(burnIn, 0, joined, true);
    RunState state;
    for (int part = 0; part < 6; ++part) { // seven transitions a part (an odd count of draws)
        std::vector<double> draws;
        if (part > 0) {
            SeededRun resumed(target, 1, false, 12345, true);
            state.restore(resumed.sampler, {&resumed.samplerSource, &resumed.correctionSource});
            resumed.sampler.collectSamples(0, 7, draws, true);
            state = RunState::capture(resumed.sampler, {&resumed.samplerSource, &resumed.correctionSource});
        } else {
            original.sampler.collectSamples(0, 7, draws, true);
            state =
                RunState::capture(original.sampler, {&original.samplerSource, &original.correctionSource});
        }
        ASSERT_EQ(state.correctionStates.size(), 2u);
        sawPending = sawPending || state.correctionStates[0] == 1.0;
        joined.insert(joined.end(), draws.begin(), draws.end());
    }
    EXPECT_TRUE(sawPending) << "no part ended on a pending draw: the case shows nothing";
    EXPECT_TRUE(sameBits(joined, whole));

    // Refused: the source count, the correction count, a pending draw that is not one, a chain
    // state of another size. Sampler, sources and correction keep what they had.
    RunState withPending = state;
    withPending.correctionStates = {1.0, 0.25};
    struct Case {
        const char* what;
        RunState given;
        int sources;
    };
    RunState badCorrections = withPending, badPending = withPending, badChains = withPending;
    badCorrections.correctionStates.push_back(0.0);
    badCorrections.correctionStates.push_back(0.0);
    badPending.correctionStates = {2.0, 0.25};
    badChains.chainState.pop_back();
    const Case cases[] = {{"source count", withPending, 1},
                          {"correction count", badCorrections, 2},
                          {"pending draw", badPending, 2},
                          {"chain state", badChains, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SeededRun other(target, N, false, 99, true);
        std::vector<double> warm;
        other.sampler.collectSamples(3, 0, warm, true);
        std::vector<SeededUniformSampler*> sources = {&other.samplerSource, &other.correctionSource};
        sources.resize(static_cast<std::size_t>(c.sources));
        const RunState before = RunState::capture(other.sampler, sources);
        EXPECT_THROW(c.given.restore(other.sampler, sources), std::invalid_argument);
        const RunState after = RunState::capture(other.sampler, sources);
        EXPECT_TRUE(sameBits(after.chainState, before.chainState));
        EXPECT_TRUE(sameBits(after.chainValues, before.chainValues));
        EXPECT_EQ(after.uniformStates, before.uniformStates);
        EXPECT_EQ(after.correctionStates, before.correctionStates);
        EXPECT_EQ(after.moveState, before.moveState);
    }
}
