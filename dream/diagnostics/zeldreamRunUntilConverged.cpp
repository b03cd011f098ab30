#include "zeldreamRunUntilConverged.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorMessage.hpp"
#include "ZelvarionDREAM.hpp"
#include "zeldreamDiagnostics.hpp"

namespace ZelDREAM {

namespace {

// Most bytes of draws reserved up front (untouched reserved pages cost no memory).
constexpr std::size_t kReservedBytes = std::size_t{1} << 30;

// A thinned check sees at least this many draws per unit of the largest ESS target.
constexpr double kCheckedPerESS = 50.0;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
    if (!(settings.maxCheckShare >= 0.0) || !std::isfinite(settings.maxCheckShare))
        throw std::invalid_argument(
            ZelError::message("runUntilConverged()", "needs a finite check share of 0 or more"));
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
// of the target); true when every coordinate meets the limits. With `complete` false the check
// stops at the first figure that fails, and `result`'s figures are then left as they were
// (`complete` is set to whether they describe this check).
bool checkConvergence(RunUntilConvergedResult& result, int chains, int dims,
                      const std::vector<char>& recorded, const RunUntilConvergedSettings& settings, int step,
                      std::vector<double>& thinned, ConvergenceWorkspace& workspace, bool& complete) {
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
    ConvergenceDiagnostics all;
    bool met = false;
    if (complete) {
        all = computeConvergenceDiagnostics(*draws, count, kept, dims, workspace);
    } else {
        ConvergenceLimits limits;
        limits.maxRHat = settings.maxRHat;
        limits.minBulkESS = settings.minBulkESS;
        limits.minTailESS = settings.minTailESS;
        met = meetsConvergenceLimits(*draws, count, kept, dims, limits, &all, workspace);
        complete = met; // a check that passed computed every figure
        if (!met)
            return false;
    }
    const DiagnosticValues &split = all.splitRHat, &folded = all.foldedSplitRHat, &bulk = all.bulkESS,
                           &tail = all.tailESS;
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
    std::vector<double> batchHistory, rates, thinned;
    // The checks' buffers and normal scores, kept from one check to the next.
    ConvergenceWorkspace workspace;
    int burnIn = std::max(settings.numBurnIn, 0);
    // Stored transitions at the last check; the next waits until the run has grown by the factor.
    long long lastChecked = 0;
    bool checkedLast = false;
    // Wall-clock seconds of the collections and of the checks, for the checks' share.
    double samplingSeconds = 0.0, checkSeconds = 0.0, lastCheckSeconds = 0.0, lastCheckDraws = 0.0;
    const int chains = sampler.getNumChains(), dims = sampler.getNumDimensions();
    if (chains > 0 && dims > 0) {
        const long long storable = (settings.maxTransitions - burnIn) / thinning;
        const auto perStored = static_cast<std::size_t>(chains) * static_cast<std::size_t>(dims);
        const std::size_t rows =
            std::min(static_cast<std::size_t>(storable), kReservedBytes / sizeof(double) / perStored);
        // Only a head start: where the address space is limited (as batch schedulers limit it),
        // the run grows its storage as it goes instead.
        try {
            result.samples.reserve(rows * perStored);
            result.history.reserve(rows * static_cast<std::size_t>(chains));
        } catch (const std::bad_alloc&) {
            result.samples.shrink_to_fit();
            result.history.shrink_to_fit();
        }
    }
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
        // Collected straight into the result (no copy of the batch); room for the budget's
        // draws was reserved once (address space only, up to a bound), so it rarely moves.
        const std::size_t had = result.samples.size();
        result.samples.resize(had + static_cast<std::size_t>(stored) * static_cast<std::size_t>(chains) *
                                        static_cast<std::size_t>(dims));
        const auto sampling = std::chrono::steady_clock::now();
        sampler.collectSamples(burnIn, static_cast<int>(stored), settings.thinning,
                               result.samples.data() + had, settings.useLogForm);
        samplingSeconds += secondsSince(sampling);
        result.numNaNValues += static_cast<long long>(sampler.getNumNaNValues());
        sampler.getAcceptanceRates(rates);
        const long long transitions = stored * thinning;
        result.numTransitions += burnIn + transitions;
        burnIn = 0;
        // The first batch's values go straight into the result's reserved room, later ones through
        // one buffer.
        if (result.history.empty()) {
            sampler.getPDFHistory(result.history);
        } else {
            sampler.getPDFHistory(batchHistory);
            result.history.insert(result.history.end(), batchHistory.begin(), batchHistory.end());
        }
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
        const int step = checkStep(result.numSamples);
        const double draws = static_cast<double>((result.numSamples + step - 1) / step);
        // A check is put off, batch by batch, while it would lift the checks' time above their
        // share of the sampling time; its cost is the last one's, scaled by the draws it sees.
        if (settings.maxCheckShare > 0.0 && lastCheckDraws > 0.0 &&
            checkSeconds + lastCheckSeconds * draws / lastCheckDraws >
                settings.maxCheckShare * samplingSeconds)
            continue;
        lastChecked = result.numSamples;
        std::vector<char> recorded;
        sampler.getRecordedChains(recorded);
        const auto checking = std::chrono::steady_clock::now();
        // A check that fails stops at its first failing figure; the figures of the run come
        // from a passing check, or from a whole one after the last batch.
        bool complete = false;
        const bool converged =
            checkConvergence(result, chains, dims, recorded, settings, step, thinned, workspace, complete);
        checkedLast = complete;
        lastCheckSeconds = secondsSince(checking);
        lastCheckDraws = draws;
        checkSeconds += lastCheckSeconds;
        ++result.numChecks;
        if (converged) {
            result.stop = RunUntilConvergedResult::stop_converged;
            break;
        }
    }
    // The figures describe the whole run also when the budget ended between checks or after one
    // that stopped early.
    if (!checkedLast && result.numSamples > 0) {
        std::vector<char> recorded;
        sampler.getRecordedChains(recorded);
        const auto checking = std::chrono::steady_clock::now();
        bool complete = true;
        checkConvergence(result, chains, dims, recorded, settings, checkStep(result.numSamples), thinned,
                         workspace, complete);
        checkSeconds += secondsSince(checking);
        ++result.numChecks;
    }
    result.checkSeconds = checkSeconds;
    result.acceptance.clear();
    for (long long count : accepted)
        result.acceptance.push_back(static_cast<double>(count) / static_cast<double>(collected));
    return result;
}

} // namespace ZelDREAM
