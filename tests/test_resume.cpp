// Resuming a run: positions, target values and the seeded sources' states saved after one
// collection and restored into a new sampler continue the run bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fixtures.hpp"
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
    SeededRun(zdtest::RecordingTarget& target, int numChains, bool sharedSource, std::uint64_t seed)
        : samplerSource(SeededUniformSampler(seed).makeStream(0)),
          correctionSource(SeededUniformSampler(seed).makeStream(1)), correction(0.0, 0.01) {
        correction.setThreadSave(true);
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
