#include "zeldreamRunUntilConverged.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorMessage.hpp"
#include "ZelvarionDREAM.hpp"
#include "zeldreamDiagnostics.hpp"

namespace ZelDREAM {

namespace {

// A thinned check sees at least this many draws per unit of the largest ESS target.
constexpr double kCheckedPerESS = 50.0;

void requireValidSettings(const RunUntilConvergedSettings& settings) {
    if (settings.batchTransitions < 1)
        throw std::invalid_argument(
            ZelError::message("runUntilConverged()", "needs batches of at least 1 transition"));
    if (settings.thinning < 1)
        throw std::invalid_argument(
            ZelError::message("runUntilConverged()", "needs a thinning of at least 1"));
    const long long burnIn = std::max(settings.numBurnIn, 0);
    if (settings.maxTransitions < burnIn + settings.thinning)
        throw std::invalid_argument(
            ZelError::prefix("runUntilConverged()") +
            "needs a budget of at least the burn-in plus one stored transition, got " +
            std::to_string(settings.maxTransitions) + " transitions");
    if (std::isnan(settings.maxRHat) || std::isnan(settings.minBulkESS) || std::isnan(settings.minTailESS))
        throw std::invalid_argument(
            ZelError::message("runUntilConverged()", "needs limits that are not NaN"));
    if (!(settings.checkGrowth >= 1.0) || !std::isfinite(settings.checkGrowth))
        throw std::invalid_argument(
            ZelError::message("runUntilConverged()", "needs a finite check growth of at least 1"));
    if (settings.maxCheckedDraws < 0)
        throw std::invalid_argument(
            ZelError::message("runUntilConverged()", "needs a checked draw count of 0 or more"));
}

// The most transitions the budget could store must fit the result and the diagnostics' int count.
void requireStorableBudget(const ZelvarionDREAM& sampler, const RunUntilConvergedSettings& settings) {
    const int chains = sampler.getNumChains(), dims = sampler.getNumDimensions();
    if (chains < 1 || dims < 1)
        return; // the first collection names what is missing
    const long long collected = settings.maxTransitions - std::max(settings.numBurnIn, 0);
    const unsigned long long stored = static_cast<unsigned long long>(collected / settings.thinning);
    const unsigned long long bytesPerStored = static_cast<unsigned long long>(chains) *
                                              (static_cast<unsigned long long>(dims) + 1ULL) * sizeof(double);
    if (stored > static_cast<unsigned long long>(INT_MAX) ||
        stored > ZelvarionDREAM::kMaxCollectionBytes / bytesPerStored)
        throw std::length_error(ZelError::prefix("runUntilConverged()") + "a budget of " +
                                std::to_string(settings.maxTransitions) + " transitions could store " +
                                std::to_string(stored) + " transitions of " + std::to_string(chains) +
                                " chains in " + std::to_string(dims) +
                                " dimensions, more than a run may hold; lower the budget or thin more");
}

// Records in `result` the diagnostics of every step-th stored transition (step 1: all of them),
// over the recorded chains only (a move's auxiliary chains, e.g. tempered copies, are not draws
// of the target); true when every coordinate meets the limits.
bool checkConvergence(RunUntilConvergedResult& result, int chains, int dims, const std::vector<char>& recorded,
                      const RunUntilConvergedSettings& settings, int step, std::vector<double>& thinned) {
    const std::size_t n = static_cast<std::size_t>(chains), d = static_cast<std::size_t>(dims);
    const bool allRecorded = std::find(recorded.begin(), recorded.end(), 0) == recorded.end();
    const int kept = allRecorded ? chains : static_cast<int>(std::count(recorded.begin(), recorded.end(), 1));
    const std::vector<double>* draws = &result.samples;
    int count = result.numSamples;
    if (step > 1 || !allRecorded) {
        // Thinned draws have at most the ESS of all of them, so the check errs on the safe side.
        count = (result.numSamples + step - 1) / step;
        thinned.clear();
        thinned.reserve(static_cast<std::size_t>(count) * static_cast<std::size_t>(kept) * d);
        for (int k = 0; k < count; ++k) {
            const std::size_t s = static_cast<std::size_t>(k) * static_cast<std::size_t>(step);
            for (std::size_t c = 0; c < n; ++c)
                if (allRecorded || c >= recorded.size() || recorded[c] != 0)
                    thinned.insert(thinned.end(),
                                   result.samples.begin() + static_cast<std::ptrdiff_t>((s * n + c) * d),
                                   result.samples.begin() + static_cast<std::ptrdiff_t>((s * n + c + 1) * d));
        }
        draws = &thinned;
    }
    const DiagnosticValues split = computeSplitRHat(*draws, count, kept, dims);
    const DiagnosticValues folded = computeFoldedSplitRHat(*draws, count, kept, dims);
    const DiagnosticValues bulk = computeBulkESS(*draws, count, kept, dims);
    const DiagnosticValues tail = computeTailESS(*draws, count, kept, dims);
    result.checkStep = step;
    const double splitMax = split.maxValue(), foldedMax = folded.maxValue();
    result.rHat = std::isnan(splitMax) || std::isnan(foldedMax) ? std::numeric_limits<double>::quiet_NaN()
                                                                : std::max(splitMax, foldedMax);
    result.bulkESS = bulk.minValue();
    result.tailESS = tail.minValue();
    const bool reliable =
        split.allReliable() && folded.allReliable() && bulk.allReliable() && tail.allReliable();
    // Written so that a NaN figure never counts as met.
    return reliable && result.rHat <= settings.maxRHat && result.bulkESS >= settings.minBulkESS &&
           result.tailESS >= settings.minTailESS;
}

} // namespace

RunUntilConvergedResult runUntilConverged(ZelvarionDREAM& sampler,
                                          const RunUntilConvergedSettings& settings) {
    requireValidSettings(settings);
    requireStorableBudget(sampler, settings);

    RunUntilConvergedResult result;
    const long long thinning = settings.thinning;
    const long long storedPerBatch = std::max(1LL, settings.batchTransitions / thinning);
    std::vector<long long> accepted;
    long long collected = 0;
    std::vector<double> batch, batchHistory, rates, thinned;
    int burnIn = std::max(settings.numBurnIn, 0);
    // Stored transitions at the last check; the next waits until the run has grown by the factor.
    long long lastChecked = 0;
    bool checkedLast = false;
    const int chains = sampler.getNumChains(), dims = sampler.getNumDimensions();
    // Every step-th stored transition, so that a check sees at most maxCheckedDraws draws per
    // coordinate (and at least 8 per chain, for the split halves).
    const auto checkStep = [&](int stored) {
        if (settings.maxCheckedDraws <= 0 || chains < 1)
            return 1;
        // Never fewer draws than an ESS target needs to be reachable with room to spare.
        const double needed = kCheckedPerESS * std::max(settings.minBulkESS, settings.minTailESS);
        const long long limit = needed < 9e18
                                    ? std::max(settings.maxCheckedDraws, static_cast<long long>(needed))
                                    : std::numeric_limits<long long>::max();
        const long long perChain = std::max(8LL, limit / chains);
        return stored > perChain ? static_cast<int>((stored + perChain - 1) / perChain) : 1;
    };
    for (;;) {
        const long long left = settings.maxTransitions - result.numTransitions - burnIn;
        const long long stored = std::min(storedPerBatch, left / thinning);
        if (stored < 1) {
            result.stop = RunUntilConvergedResult::stop_budget_spent;
            break;
        }
        sampler.collectSamples(burnIn, static_cast<int>(stored), settings.thinning, batch,
                               settings.useLogForm);
        result.numNaNValues += static_cast<long long>(sampler.getNumNaNValues());
        sampler.getPDFHistory(batchHistory);
        sampler.getAcceptanceRates(rates);
        const long long transitions = stored * thinning;
        result.numTransitions += burnIn + transitions;
        burnIn = 0;
        result.samples.insert(result.samples.end(), batch.begin(), batch.end());
        result.history.insert(result.history.end(), batchHistory.begin(), batchHistory.end());
        result.numSamples += static_cast<int>(stored);
        // The sampler's rates are exact fractions of this batch's transitions: turn them back
        // into counts so the run's rates are exact too.
        accepted.resize(rates.size(), 0);
        for (std::size_t c = 0; c < rates.size(); ++c)
            accepted[c] += std::llround(rates[c] * static_cast<double>(transitions));
        collected += transitions;
        checkedLast = false;
        if (lastChecked > 0 &&
            static_cast<double>(result.numSamples) < settings.checkGrowth * static_cast<double>(lastChecked))
            continue;
        lastChecked = result.numSamples;
        checkedLast = true;
        std::vector<char> recorded;
        sampler.getRecordedChains(recorded);
        if (checkConvergence(result, chains, dims, recorded, settings, checkStep(result.numSamples), thinned)) {
            result.stop = RunUntilConvergedResult::stop_converged;
            break;
        }
    }
    // The figures describe the whole run also when the budget ended between checks.
    if (!checkedLast && result.numSamples > 0) {
        std::vector<char> recorded;
        sampler.getRecordedChains(recorded);
        checkConvergence(result, chains, dims, recorded, settings, checkStep(result.numSamples), thinned);
    }
    result.acceptance.clear();
    for (long long count : accepted)
        result.acceptance.push_back(static_cast<double>(count) / static_cast<double>(collected));
    return result;
}

} // namespace ZelDREAM
