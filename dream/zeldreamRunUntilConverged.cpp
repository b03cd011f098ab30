/*
 * Runs a DREAM sampler in batches until its convergence diagnostics meet the given limits or the
 * transition budget can hold no further stored transition. The settings and the largest possible
 * result are checked before any sampling starts. Each pass of the loop collects one batch, appends
 * its samples and history to the result, and recomputes the diagnostics over everything stored so
 * far, not over the new batch alone. Burn-in belongs to the first batch only but counts towards
 * the budget. Acceptance is summed as counts across batches and becomes rates at the end.
 */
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

// Passing the budget check means the first pass of the loop can store at least one transition, so
// the acceptance rates at the end are not divided by zero.
void requireValidSettings(const RunUntilConvergedSettings& settings) {
    if (settings.batchTransitions < 1)
        throw std::invalid_argument(
            ZelError::message("runUntilConverged()", "needs batches of at least 1 transition"));
    if (settings.thinning < 1)
        throw std::invalid_argument(
            ZelError::message("runUntilConverged()", "needs a thinning of at least 1"));
    // A negative burn-in counts as zero. With a burn-in of 100 and a thinning of 10, a budget of
    // 109 is refused and 110 is accepted.
    const long long burnIn = std::max(settings.numBurnIn, 0);
    if (settings.maxTransitions < burnIn + settings.thinning)
        throw std::invalid_argument(
            ZelError::prefix("runUntilConverged()") +
            "needs a budget of at least the burn-in plus one stored transition, got " +
            std::to_string(settings.maxTransitions) + " transitions");
    // Comparisons with NaN are false, so a NaN limit could not be met and the run would spend its
    // whole budget.
    if (std::isnan(settings.maxRHat) || std::isnan(settings.minBulkESS) || std::isnan(settings.minTailESS))
        throw std::invalid_argument(
            ZelError::message("runUntilConverged()", "needs limits that are not NaN"));
}

// The most transitions the budget could store must fit the result and the diagnostics' int count.
void requireStorableBudget(const ZelvarionDREAM& sampler, const RunUntilConvergedSettings& settings) {
    const int chains = sampler.getNumChains(), dims = sampler.getNumDimensions();
    if (chains < 1 || dims < 1)
        return; // the first collection names what is missing
    const long long collected = settings.maxTransitions - std::max(settings.numBurnIn, 0);
    const unsigned long long stored = static_cast<unsigned long long>(collected / settings.thinning);
    // Each chain adds its coordinates plus one history value: 3 chains in 2 dimensions take 3 * 3
    // * 8 = 72 bytes with 8-byte doubles. Dividing the byte limit by this figure, instead of
    // multiplying it by the stored count, keeps the comparison from overflowing.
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

// Records the diagnostics of everything stored so far, over the recorded chains only (a move's
// auxiliary chains, e.g. tempered copies, are not draws of the target); true when every
// coordinate meets the limits.
bool checkConvergence(RunUntilConvergedResult& result, int chains, int dims,
                      const std::vector<char>& recorded, const RunUntilConvergedSettings& settings) {
    std::vector<double> subset;
    const std::vector<double>* samples = &result.samples;
    // Samples are copied only when some chain is excluded; otherwise, also for an empty list, the
    // diagnostics read the result in place.
    if (std::find(recorded.begin(), recorded.end(), 0) != recorded.end()) {
        const std::size_t n = static_cast<std::size_t>(chains), d = static_cast<std::size_t>(dims);
        // Values are ordered by transition, then chain, then coordinate. With 3 chains in 2
        // dimensions, chain 2 of transition 1 starts at (1 * 3 + 2) * 2 = 10 and ends before 12.
        for (std::size_t s = 0; s < static_cast<std::size_t>(result.numSamples); ++s)
            for (std::size_t c = 0; c < n; ++c)
                if (c >= recorded.size() || recorded[c] != 0)
                    subset.insert(subset.end(),
                                  result.samples.begin() + static_cast<std::ptrdiff_t>((s * n + c) * d),
                                  result.samples.begin() + static_cast<std::ptrdiff_t>((s * n + c + 1) * d));
        chains = static_cast<int>(std::count(recorded.begin(), recorded.end(), 1));
        samples = &subset;
    }
    const DiagnosticValues split = computeSplitRHat(*samples, result.numSamples, chains, dims);
    const DiagnosticValues folded = computeFoldedSplitRHat(*samples, result.numSamples, chains, dims);
    const DiagnosticValues bulk = computeBulkESS(*samples, result.numSamples, chains, dims);
    const DiagnosticValues tail = computeTailESS(*samples, result.numSamples, chains, dims);
    const double splitMax = split.maxValue(), foldedMax = folded.maxValue();
    // std::max(a, b) returns a when b is NaN, which would hide an undefined folded figure behind a
    // good split one, so NaN is tested for first.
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
    // Batch length in stored transitions, rounded down but at least 1: 1000 transitions at a
    // thinning of 300 store 3, and 50 at a thinning of 100 still store 1.
    const long long storedPerBatch = std::max(1LL, settings.batchTransitions / thinning);
    std::vector<long long> accepted;
    long long collected = 0;
    std::vector<double> batch, batchHistory, rates;
    int burnIn = std::max(settings.numBurnIn, 0);
    for (;;) {
        // With a budget of 1000, burn-in 100, thinning 10 and batches of 400, the passes store 40,
        // 40 and 10 transitions and bring the total to 500, 900 and 1000; the fourth finds nothing
        // left and stops.
        const long long left = settings.maxTransitions - result.numTransitions - burnIn;
        const long long stored = std::min(storedPerBatch, left / thinning);
        if (stored < 1) {
            result.stop = RunUntilConvergedResult::stop_budget_spent;
            break;
        }
        sampler.collectSamples(burnIn, static_cast<int>(stored), settings.thinning, batch,
                               settings.useLogForm);
        sampler.getPDFHistory(batchHistory);
        sampler.getAcceptanceRates(rates);
        const long long transitions = stored * thinning;
        result.numTransitions += burnIn + transitions;
        // numTransitions now includes the burn-in, so keeping it here would subtract it from the
        // budget twice and discard transitions again in the next batch.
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
        std::vector<char> recorded;
        sampler.getRecordedChains(recorded);
        // Tested before the budget is looked at again, so a last batch that meets the limits
        // reports convergence even if it used up the budget.
        if (checkConvergence(result, sampler.getNumChains(), sampler.getNumDimensions(), recorded,
                             settings)) {
            result.stop = RunUntilConvergedResult::stop_converged;
            break;
        }
    }
    result.acceptance.clear();
    // Dividing summed counts weights batches by length: 40 of 400 and 30 of 100 give 70 / 500 =
    // 0.14, where averaging the two rates would give 0.2. Burn-in is in neither number.
    for (long long count : accepted)
        result.acceptance.push_back(static_cast<double>(count) / static_cast<double>(collected));
    return result;
}

} // namespace ZelDREAM
