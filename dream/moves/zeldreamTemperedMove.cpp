/*
 * Runs parallel tempering over one population: the chains are split into equal consecutive rungs,
 * and rung r samples prior times likelihood to the power betas[r], with beta 1 for rung 0. In a
 * transition, beginTransition() brings the cached prior and likelihood parts up to date, propose()
 * hands each chain to its rung's own AdaptiveMove, afterEvaluation() writes the tempered
 * acceptance ratios, and endTransition() commits accepted candidates, swaps states between
 * neighbouring rungs and records log-likelihoods. These steps share the caches, the pending parts
 * and the rung contexts, so they must run in that order. During burn-in the swap rates also move
 * the inner temperatures.
 */
#include "zeldreamTemperedMove.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorMessage.hpp"
#include "ZelvarionDREAM.hpp"
#include "zeldreamMoveRegistry.hpp"
#include "zeldreamPlainMove.hpp"

namespace ZelDREAM {

namespace {

constexpr std::size_t kDefaultRungs = 4;
// The hottest default rung has beta 1 / 100 = 0.01, so it still feels the likelihood a little;
// only an infinite maximum reaches beta 0.
constexpr double kDefaultMaxTemperature = 100.0;
// Vousden, Farr and Mandel's schedule, shortened for burn-ins of a few thousand transitions.
constexpr double kDefaultAdaptationLag = 1000.0;
// With the default lag of 1000, the adaptation gain starts at 1 / 100 = 0.01 and has halved to
// 0.005 after 1000 burn-in swap steps.
constexpr double kDefaultAdaptationTime = 100.0;
// The power of the ladder that reaches beta = 0: dense near the prior, where E_beta[log L] bends.
constexpr double kLadderPower = 5.0;
// First entry of a state vector; setState() refuses a vector that starts with anything else.
constexpr double kStateTag = 1.0;
// Tag, K, transitions, burn-in swap steps.
constexpr std::size_t kStateHead = 4;
// 2^53: up to here a double holds every integer exactly, so counters survive the round trip
// through a state vector.
constexpr double kLargestCount = 9007199254740992.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Builds the exception without throwing it, so that the throw stays visible in the setter that
// checks its argument.
std::invalid_argument invalidSetting(const char* setter, const char* what) {
    return std::invalid_argument(ZelError::message(std::string("TemperedMove::") + setter, what));
}

// Shared exit for the checks of setState(), so a bad vector gives one message whichever check it
// fails.
[[noreturn]] void refuseState() {
    throw std::invalid_argument(
        ZelError::message("TemperedMove::setState()",
                          "got a vector that is not a state of a move of this kind with these settings"));
}

// True for a whole number from 0 to 2^53. NaN fails the first comparison and infinity the second,
// so a value that passes can be cast to an integer.
bool isCount(double x) {
    return x >= 0.0 && x <= kLargestCount && std::floor(x) == x;
}

// Acceptance rate per neighbouring pair of rungs. A pair that was never tried keeps NaN, which
// tells "no data" apart from a rate of 0.
std::vector<double> rates(const std::vector<double>& tried, const std::vector<double>& accepted) {
    std::vector<double> r(tried.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t k = 0; k < tried.size(); ++k)
        if (tried[k] > 0.0)
            r[k] = accepted[k] / tried[k];
    return r;
}

} // namespace

// The settings must have their values before resetState() runs, because it sizes the ladder, the
// counters and the rungs from them.
TemperedMove::TemperedMove()
    : numRungs(kDefaultRungs), swapInterval(1), maxTemperature(kDefaultMaxTemperature), adaptLadder(true),
      adaptationLag(kDefaultAdaptationLag), adaptationTime(kDefaultAdaptationTime), numTransitions(0),
      numBurnInSwaps(0), recordChainsPerRung(0), undoRecordSize(0), externalSplit(nullptr), split(nullptr),
      cachedTarget(nullptr), cachedLogForm(true), partsValid(false), chainsPerRung(0) {
    resetState();
}

std::string TemperedMove::getSettings() const {
    return formatMoveSettings(*this);
}

// Sets the starting betas, strictly falling from 1. With 4 rungs and a maximum of 100 they are 1,
// 0.215, 0.046 and 0.01, equal ratios between neighbours; with an infinite maximum they are (1 -
// r/3)^5, that is 1, 0.132, 0.004 and 0. The division by k - 1 relies on at least 2 rungs.
void TemperedMove::initialLadder() {
    const std::size_t k = numRungs;
    betas.assign(k, 1.0);
    for (std::size_t r = 1; r < k; ++r) {
        const double share = static_cast<double>(r) / static_cast<double>(k - 1);
        betas[r] = std::isinf(maxTemperature) ? std::pow(1.0 - share, kLadderPower)
                                              : std::pow(maxTemperature, -share);
    }
}

// Puts the move back to its start: counters, ladder, swap statistics, rung moves and record. Most
// setters end here, so changing a setting in mid-run discards what the ladder and the rungs have
// learned. Pair statistics have numRungs - 1 entries, entry r standing for rungs r and r + 1.
void TemperedMove::resetState() {
    numTransitions = 0;
    numBurnInSwaps = 0;
    initialLadder();
    swapTried.assign(numRungs - 1, 0.0);
    swapAccepted.assign(numRungs - 1, 0.0);
    burnInSwapTried.assign(numRungs - 1, 0.0);
    burnInSwapAccepted.assign(numRungs - 1, 0.0);
    // Replaces the rungs by copies of the prototype, so the rungs adapt separately from here on.
    rungs.assign(numRungs, prototype);
    // A copy carries the prototype's state; a setter puts each rung back at the start.
    for (AdaptiveMove& rung : rungs)
        rung.setJumpMultiplier(rung.getJumpMultiplier());
    record.clear();
    recordChainsPerRung = 0;
    partsValid = false;
}

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

void TemperedMove::setNumRungs(std::size_t count) {
    // One rung would leave no pair to swap and would make initialLadder() divide by zero.
    if (count < 2)
        throw invalidSetting("setNumRungs()", "needs at least 2 rungs");
    numRungs = count;
    resetState();
}

void TemperedMove::setSwapInterval(int transitions) {
    if (transitions < 1)
        throw invalidSetting("setSwapInterval()", "needs an interval of at least 1 transition");
    swapInterval = transitions;
    resetState();
}

void TemperedMove::setMaxTemperature(double temperature) {
    // Written as a negated comparison so that NaN is refused as well; infinity passes and selects
    // the ladder that ends at beta 0.
    if (!(temperature > 1.0))
        throw invalidSetting("setMaxTemperature()", "needs a temperature above 1 (infinity for beta = 0)");
    maxTemperature = temperature;
    resetState();
}

void TemperedMove::setLadderAdaptation(int on) {
    if (on != 0 && on != 1)
        throw invalidSetting("setLadderAdaptation()", "needs 0 (off) or 1 (on)");
    adaptLadder = on == 1;
    resetState();
}

void TemperedMove::setAdaptationLag(double steps) {
    // The negated comparison also catches NaN. A lag of 0 would give a gain of 0 / 0 at the first
    // adaptation step.
    if (!(steps > 0.0) || !std::isfinite(steps))
        throw invalidSetting("setAdaptationLag()", "needs a finite lag above 0");
    adaptationLag = steps;
    resetState();
}

void TemperedMove::setAdaptationTime(double steps) {
    // The gain is divided by this time, so 0 must be kept out.
    if (!(steps > 0.0) || !std::isfinite(steps))
        throw invalidSetting("setAdaptationTime()", "needs a finite time above 0");
    adaptationTime = steps;
    resetState();
}

// Keeps the pointer, so the object must outlive the transitions that use it. Null goes back to
// asking the target itself for the split. The ladder and its statistics stay, but the cached parts
// are dropped because another split divides the same value differently.
void TemperedMove::setSplitDensity(SplitDensity* parts) {
    externalSplit = parts;
    partsValid = false;
}

// The copy becomes the template for all rungs, and the reset puts it to use at once, dropping what
// the earlier rungs had adapted.
void TemperedMove::setRungProposal(const AdaptiveMove& proposal) {
    prototype = proposal;
    resetState();
}

// ---------------------------------------------------------------------------------------------
// Resumable state
// ---------------------------------------------------------------------------------------------

void TemperedMove::getState(std::vector<double>& state) const {
    state.clear();
    state.push_back(kStateTag);
    state.push_back(static_cast<double>(numRungs));
    state.push_back(static_cast<double>(numTransitions));
    state.push_back(static_cast<double>(numBurnInSwaps));
    state.insert(state.end(), betas.begin(), betas.end());
    for (const std::vector<double>* counts :
         {&swapTried, &swapAccepted, &burnInSwapTried, &burnInSwapAccepted})
        state.insert(state.end(), counts->begin(), counts->end());
    std::vector<double> part;
    for (const AdaptiveMove& rung : rungs) {
        rung.getState(part);
        state.push_back(static_cast<double>(part.size()));
        state.insert(state.end(), part.begin(), part.end());
    }
}

// Checks the whole vector before it changes a member, so a refused state leaves the move as it
// was. The number of rungs must equal the current setting; the layout is that of getState().
void TemperedMove::setState(const std::vector<double>& state) {
    const std::size_t k = numRungs;
    const std::size_t fixed = kStateHead + k + 4 * (k - 1);
    if (state.size() < fixed || state[0] != kStateTag || state[1] != static_cast<double>(k) ||
        !isCount(state[2]) || !isCount(state[3]))
        refuseState();
    const double* b = state.data() + kStateHead;
    if (b[0] != 1.0)
        refuseState();
    // Betas must fall strictly and stay at or above 0. Swaps rely on a positive gap between
    // neighbours, and the ladder adaptation on finite inner temperatures. The comparison is
    // negated to refuse NaN.
    for (std::size_t r = 1; r < k; ++r)
        if (!(b[r] >= 0.0 && b[r] < b[r - 1]))
            refuseState();
    const double* counts = b + k;
    for (std::size_t i = 0; i < 4 * (k - 1); ++i)
        if (!isCount(counts[i]))
            refuseState();
    // Every rung's part first into copies: a refused part changes nothing.
    std::vector<AdaptiveMove> restored(k, prototype);
    std::size_t at = fixed;
    std::vector<double> part;
    for (std::size_t r = 0; r < k; ++r) {
        // The first test must come first: it guarantees at < size, so the unsigned size - at - 1
        // cannot wrap round. The last one keeps the announced length within the entries that
        // remain.
        if (at >= state.size() || !isCount(state[at]) ||
            state[at] > static_cast<double>(state.size() - at - 1))
            refuseState();
        const std::size_t length = static_cast<std::size_t>(state[at]);
        part.assign(state.begin() + static_cast<std::ptrdiff_t>(at + 1),
                    state.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
        try {
            // The rung judges its own part; its refusal is turned into the message of this class.
            restored[r].setState(part);
        } catch (const std::invalid_argument&) {
            refuseState();
        }
        at += 1 + length;
    }
    // Entries left over after the last rung mean that the vector has another layout.
    if (at != state.size())
        refuseState();
    // From here on nothing is refused and the parsed values replace the members.
    numTransitions = static_cast<std::size_t>(state[2]);
    numBurnInSwaps = static_cast<std::size_t>(state[3]);
    betas.assign(b, b + k);
    const std::size_t pairs = k - 1;
    swapTried.assign(counts, counts + pairs);
    swapAccepted.assign(counts + pairs, counts + 2 * pairs);
    burnInSwapTried.assign(counts + 2 * pairs, counts + 3 * pairs);
    burnInSwapAccepted.assign(counts + 3 * pairs, counts + 4 * pairs);
    rungs.swap(restored);
    // The restored state says nothing about the chains' prior and likelihood parts, so the next
    // transition computes them afresh.
    partsValid = false;
}

// Remembers what one transition can change. Of the record only the length is kept, since a
// transition normally just appends to it; endTransition() sets the old record aside in the one
// case where it starts a new one. assign() reuses the buffers' memory from call to call.
void TemperedMove::saveUndoPoint() {
    undoTransitions = numTransitions;
    undoBurnInSwaps = numBurnInSwaps;
    undoBetas.assign(betas.begin(), betas.end());
    undoSwapTried.assign(swapTried.begin(), swapTried.end());
    undoSwapAccepted.assign(swapAccepted.begin(), swapAccepted.end());
    undoBurnInSwapTried.assign(burnInSwapTried.begin(), burnInSwapTried.end());
    undoBurnInSwapAccepted.assign(burnInSwapAccepted.begin(), burnInSwapAccepted.end());
    for (AdaptiveMove& rung : rungs)
        rung.saveUndoPoint();
    undoRecordSize = record.size();
    undoRecordChainsPerRung = recordChainsPerRung;
    undoRecordRestarted = false;
}

// Goes back to the last saveUndoPoint(). The swaps leave the undone values in the undo buffers, so
// each saved point serves for one undo.
void TemperedMove::undoTransition() {
    numTransitions = undoTransitions;
    numBurnInSwaps = undoBurnInSwaps;
    betas.swap(undoBetas);
    swapTried.swap(undoSwapTried);
    swapAccepted.swap(undoSwapAccepted);
    burnInSwapTried.swap(undoBurnInSwapTried);
    burnInSwapAccepted.swap(undoBurnInSwapAccepted);
    for (AdaptiveMove& rung : rungs)
        rung.undoTransition();
    // The cached parts may have followed the undone transition's chains.
    partsValid = false;
    // The old record must be back in place before the resize below cuts it to its saved length.
    if (undoRecordRestarted)
        record.swap(undoRecord);
    undoRecordRestarted = false;
    record.resize(undoRecordSize);
    recordChainsPerRung = undoRecordChainsPerRung;
}

// ---------------------------------------------------------------------------------------------
// Monitoring
// ---------------------------------------------------------------------------------------------

std::vector<double> TemperedMove::getSwapAcceptance() const {
    return rates(swapTried, swapAccepted);
}

std::vector<double> TemperedMove::getBurnInSwapAcceptance() const {
    return rates(burnInSwapTried, burnInSwapAccepted);
}

// A recorded transition is one row of chains per rung times rungs values. Before the first one the
// row length is 0, which is caught to avoid a division by zero.
std::size_t TemperedMove::getNumRecordedTransitions() const {
    const std::size_t n = recordChainsPerRung * numRungs;
    return n == 0 ? 0 : record.size() / n;
}

// Picks one rung's chains out of each recorded row, in transition order. With 2 rungs of 3 chains,
// row 2 of rung 1 starts at 2 * 6 + 3 = 15. The values are untempered log-likelihoods.
std::vector<double> TemperedMove::getRungLogLikelihoods(std::size_t rung) const {
    if (rung >= numRungs)
        throw std::out_of_range(ZelError::message("TemperedMove::getRungLogLikelihoods()",
                                                  "rung " + std::to_string(rung) + " is not below the " +
                                                      std::to_string(numRungs) + " rungs"));
    const std::size_t m = recordChainsPerRung, n = m * numRungs, count = getNumRecordedTransitions();
    std::vector<double> values(count * m);
    for (std::size_t s = 0; s < count; ++s)
        std::copy(record.begin() + static_cast<std::ptrdiff_t>(s * n + rung * m),
                  record.begin() + static_cast<std::ptrdiff_t>(s * n + rung * m + m), values.begin() + s * m);
    return values;
}

void TemperedMove::clearRecord() {
    record.clear();
    recordChainsPerRung = 0;
}

const AdaptiveMove& TemperedMove::getRungMove(std::size_t rung) const {
    if (rung >= rungs.size())
        throw std::out_of_range(ZelError::message("TemperedMove::getRungMove()",
                                                  "rung " + std::to_string(rung) + " is not below the " +
                                                      std::to_string(numRungs) + " rungs"));
    return rungs[rung];
}

// Clears the flags of the chains above rung 0, whose states follow a tempered density rather than
// the target. With 12 chains and 4 rungs, chains 3 to 11 are cleared and 0 to 2 keep the flag they
// came with. A chain count that does not divide leaves the array untouched.
void TemperedMove::getRecordedChains(std::size_t numChains, char* recorded) const {
    if (numChains % numRungs != 0)
        return;
    for (std::size_t c = numChains / numRungs; c < numChains; ++c)
        recorded[c] = 0;
}

// ---------------------------------------------------------------------------------------------
// The transition
// ---------------------------------------------------------------------------------------------

void TemperedMove::refreshParts(const DREAMMoveContext& context) {
    const std::size_t n = context.numChains, d = context.numDimensions;
    const bool sameShape = cachePositions.size() == n * d && cacheValues.size() == n;
    if (!sameShape) {
        cachePositions.assign(n * d, 0.0);
        cacheValues.assign(n, 0.0);
        cachePrior.assign(n, 0.0);
        cacheLikelihood.assign(n, 0.0);
        partsValid = false;
    }
    // A chain whose position or value changed outside the move gets its parts again.
    indices.clear();
    for (std::size_t c = 0; c < n; ++c) {
        // Compares bits, not numbers: a NaN value with the same bits counts as unchanged, and 0.0
        // against -0.0 merely costs one extra evaluation.
        const bool same =
            partsValid &&
            std::memcmp(&cachePositions[c * d], context.population + c * d, d * sizeof(double)) == 0 &&
            std::memcmp(&cacheValues[c], context.values + c, sizeof(double)) == 0;
        if (!same)
            indices.push_back(c);
    }
    if (indices.empty())
        return;
    points.clear();
    for (std::size_t c : indices)
        points.insert(points.end(), context.population + c * d, context.population + c * d + d);
    // Without a split the priors stay 0, so the whole log density counts as likelihood and is
    // tempered.
    priors.assign(indices.size(), 0.0);
    if (split != nullptr)
        split->evaluateLogPrior(points, priors);
    for (std::size_t t = 0; t < indices.size(); ++t) {
        const std::size_t c = indices[t];
        const double value = context.useLogForm ? context.values[c] : std::log(context.values[c]);
        std::copy(context.population + c * d, context.population + c * d + d, &cachePositions[c * d]);
        cacheValues[c] = context.values[c];
        cachePrior[c] = priors[t];
        // A value of -inf is kept as it is, because subtracting a prior of -inf from it would give
        // NaN.
        cacheLikelihood[c] = value == -std::numeric_limits<double>::infinity() ? value : value - priors[t];
    }
    partsValid = true;
}

// Prepares the transition: checks the chain count, settles which split is in use, refreshes the
// cache and opens a transition on each rung. The split must be set before refreshParts(), which
// evaluates it.
void TemperedMove::beginTransition(const DREAMMoveContext& context) {
    const std::size_t n = context.numChains, k = numRungs;
    if (n % k != 0 || n / k < 3)
        throw std::runtime_error(ZelError::message(
            "TemperedMove::beginTransition()",
            "the tempered move needs a number of chains that is a multiple of the " + std::to_string(k) +
                " rungs with at least 3 chains per rung, not " + std::to_string(n)));
    // A split set by hand goes before one that the target offers itself; with neither, the pointer
    // is null and the full density is tempered.
    SplitDensity* parts =
        externalSplit != nullptr ? externalSplit : dynamic_cast<SplitDensity*>(context.target);
    if (context.target != cachedTarget || parts != split || context.useLogForm != cachedLogForm)
        partsValid = false; // values of another target or form
    cachedTarget = context.target;
    cachedLogForm = context.useLogForm;
    split = parts;
    chainsPerRung = n / k;
    refreshParts(context);
    const std::size_t m = chainsPerRung, d = context.numDimensions;
    // Each rung gets a copy of the context narrowed to its own block of chains, so its move sees a
    // population of m chains and draws its proposals from those alone.
    rungContexts.assign(k, context);
    for (std::size_t r = 0; r < k; ++r) {
        DREAMMoveContext& sub = rungContexts[r];
        sub.numChains = m;
        sub.population = context.population + r * m * d;
        sub.values = context.values + r * m;
        rungs[r].beginTransition(sub);
    }
    pendingPrior.assign(n, 0.0);
    pendingLikelihood.assign(n, 0.0);
}

// Translates the global chain index into rung and position. With 3 chains per rung, chain 7 is
// chain 1 of rung 2. It uses the contexts that beginTransition() made, not the one passed in.
bool TemperedMove::propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                           double& logProposalRatio) {
    (void)context;
    const std::size_t r = chain / chainsPerRung;
    return rungs[r].propose(rungContexts[r], chain % chainsPerRung, proposal, logProposalRatio);
}

// Replaces the acceptance ratio of each chain's chosen candidate by the tempered one. The
// candidate's prior and likelihood parts go into the pending arrays, from which endTransition()
// takes them if the candidate is accepted.
bool TemperedMove::afterEvaluation(const DREAMMoveContext& context, DREAMEvaluation& evaluation) {
    const std::size_t n = context.numChains, d = context.numDimensions, kc = evaluation.numCandidates;
    const double minusInf = -std::numeric_limits<double>::infinity();
    // The prior parts of the candidates that have a density, in one call.
    indices.clear();
    points.clear();
    for (std::size_t c = 0; c < n; ++c) {
        // Candidates lie chain by chain, kc to a chain; this is the index of the chosen one.
        const std::size_t e = c * kc + evaluation.chosen[c];
        pendingPrior[c] = 0.0;
        if (!evaluation.inside[e])
            continue;
        const double v = evaluation.values[e];
        const double value = context.useLogForm ? v : std::log(v);
        pendingLikelihood[c] = value;
        // Candidates with zero density or a NaN value are left out of the prior call, as they are
        // rejected whatever their prior is.
        if (split != nullptr && value > minusInf && !std::isnan(value)) {
            indices.push_back(c);
            points.insert(points.end(), evaluation.candidates + e * d, evaluation.candidates + e * d + d);
        }
    }
    if (!indices.empty()) {
        priors.assign(indices.size(), 0.0);
        split->evaluateLogPrior(points, priors);
        for (std::size_t t = 0; t < indices.size(); ++t) {
            pendingPrior[indices[t]] = priors[t];
            pendingLikelihood[indices[t]] -= priors[t];
        }
    }
    for (std::size_t c = 0; c < n; ++c) {
        const std::size_t e = c * kc + evaluation.chosen[c];
        if (!evaluation.inside[e])
            continue;
        const double proposed = pendingLikelihood[c];
        if (std::isnan(proposed))
            continue; // the sampler rejects a NaN value
        // Zero density is rejected on every rung, including one at beta 0 where the likelihood
        // term would not show it.
        if (proposed == minusInf) {
            evaluation.logAcceptance[c] = minusInf;
            continue;
        }
        const double beta = betas[c / chainsPerRung];
        const double current = cacheLikelihood[c];
        // beta = 0 leaves the likelihood out (0 * inf would be NaN for a chain at zero density).
        const double likelihoodTerm = beta > 0.0 ? beta * (proposed - current) : 0.0;
        // For example, with beta 0.2, a log-likelihood going from -10 to -15, a log prior from -2
        // to -1 and a proposal ratio of 0, this gives -1 + 1 + 0 = 0: the hot rung accepts a step
        // that beta 1 would put at -4.
        evaluation.logAcceptance[c] =
            likelihoodTerm + (pendingPrior[c] - cachePrior[c]) + evaluation.logProposalRatios[e];
    }
    return false;
}

// Trades the complete states of two chains, in the population and in the cache alike. The stored
// values are untempered, so they stay right on the other rung and nothing is evaluated again. The
// cache must follow at once because later pairs of the same swap step read it.
void TemperedMove::exchange(std::size_t a, std::size_t b, std::size_t d, double* positions, double* values) {
    std::swap_ranges(positions + a * d, positions + a * d + d, positions + b * d);
    std::swap(values[a], values[b]);
    std::swap_ranges(&cachePositions[a * d], &cachePositions[a * d] + d, &cachePositions[b * d]);
    std::swap(cacheValues[a], cacheValues[b]);
    std::swap(cachePrior[a], cachePrior[b]);
    std::swap(cacheLikelihood[a], cacheLikelihood[b]);
}

// Closes the transition in a fixed order: accepted candidates enter the cache, the rungs do their
// own work, changes made by that work are traced, then come swaps and the record. The cache has to
// match the positions before the rungs run, or an accepted move would look like a reset
// afterwards.
void TemperedMove::endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                                 double* values) {
    const std::size_t n = context.numChains, d = context.numDimensions, m = chainsPerRung, k = numRungs;
    for (std::size_t c = 0; c < n; ++c) {
        if (!accepted[c])
            continue;
        std::copy(positions + c * d, positions + c * d + d, &cachePositions[c * d]);
        cacheValues[c] = values[c];
        cachePrior[c] = pendingPrior[c];
        cacheLikelihood[c] = pendingLikelihood[c];
    }
    // The rungs' own burn-in work (crossover adaptation, outlier resets) on their chains, each
    // rung ranking its chains by its tempered log density.
    const double minusInf = -std::numeric_limits<double>::infinity();
    temperedValues.resize(n);
    for (std::size_t c = 0; c < n; ++c) {
        const double beta = betas[c / m];
        // At beta 0 the likelihood is left out entirely, since 0 times -inf would be NaN.
        temperedValues[c] =
            beta > 0.0
                ? (cacheLikelihood[c] == minusInf ? minusInf : cachePrior[c] + beta * cacheLikelihood[c])
                : cachePrior[c];
    }
    for (std::size_t r = 0; r < k; ++r) {
        DREAMMoveContext& sub = rungContexts[r];
        // The rung now sees tempered log densities instead of the target's values, so the log form
        // is set whatever form the target uses.
        sub.values = temperedValues.data() + r * m;
        sub.useLogForm = true;
        rungs[r].endTransition(sub, accepted + r * m, positions + r * m * d, temperedValues.data() + r * m);
    }
    // An outlier reset copied a rung's best chain (which itself stays): its value and parts go
    // with it.
    for (std::size_t c = 0; c < n; ++c) {
        if (std::memcmp(&cachePositions[c * d], positions + c * d, d * sizeof(double)) == 0)
            continue;
        // Resets stay within a rung, so the chain that was copied is looked for among the rung's
        // own m chains; n stands for "not found".
        const std::size_t first = (c / m) * m;
        std::size_t source = n;
        for (std::size_t j = first; j < first + m && source == n; ++j)
            if (j != c && std::memcmp(&cachePositions[j * d], positions + c * d, d * sizeof(double)) == 0)
                source = j;
        if (source == n) {
            partsValid = false; // unknown change: the next transition recomputes
            continue;
        }
        std::copy(positions + c * d, positions + c * d + d, &cachePositions[c * d]);
        // The untempered value comes from the source chain; what the rung's move saw and may have
        // changed is only the tempered copy.
        values[c] = values[source];
        cacheValues[c] = values[source];
        cachePrior[c] = cachePrior[source];
        cacheLikelihood[c] = cacheLikelihood[source];
    }
    ++numTransitions;
    // The count runs through burn-in and collection together: with an interval of 5, swaps follow
    // transitions 5, 10, 15 and so on. They are skipped when a change could not be traced, as they
    // would rest on stale likelihoods.
    if (partsValid && numTransitions % static_cast<std::size_t>(swapInterval) == 0)
        swapStep(context, positions, values);
    if (context.collected) {
        if (recordChainsPerRung != m) {
            // A new chain count starts a new record; the old one stays for an undo.
            undoRecord.swap(record);
            record.clear();
            undoRecordRestarted = true;
            recordChainsPerRung = m;
        }
        // Appended after the swaps, so each value belongs to the state that the chain holds at the
        // end of the transition.
        record.insert(record.end(), cacheLikelihood.begin(), cacheLikelihood.end());
    }
}

// Tries m swaps for each pair of neighbouring rungs, going from the cold end to the hot one. A
// state that leaves rung 0 can therefore travel on to rung 2 in the same step, while one coming
// from the hot end moves up a single rung.
void TemperedMove::swapStep(const DREAMMoveContext& context, double* positions, double* values) {
    const std::size_t m = chainsPerRung, d = context.numDimensions, k = numRungs;
    const BaseUniform* source = context.source;
    stepRates.assign(k - 1, 0.0);
    std::vector<double>& tried = context.collected ? swapTried : burnInSwapTried;
    std::vector<double>& taken = context.collected ? swapAccepted : burnInSwapAccepted;
    for (std::size_t r = 0; r + 1 < k; ++r) {
        // One random shift per pair of rungs matches chain i with chain (i + shift) mod m. With m
        // = 3 and shift 1 the partners are 1, 2 and 0, so each chain takes part once per pair of
        // rungs.
        const std::size_t shift = PlainMove::pickChain(source->getSample01(), static_cast<double>(m));
        const double gap = betas[r] - betas[r + 1];
        std::size_t accepts = 0;
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t a = r * m + i, b = (r + 1) * m + (i + shift) % m;
            const double likelihoodA = cacheLikelihood[a], likelihoodB = cacheLikelihood[b];
            bool accept = false;
            // Two chains at zero likelihood trade one state of zero density for another: no
            // exchange and no draw. Any other NaN ratio comes from a split that disagrees with its
            // target's values, which no swap decision can repair.
            if (likelihoodA != -kInfinity || likelihoodB != -kInfinity) {
                // The priors cancel in a swap, which leaves the beta gap times the likelihood
                // difference. With a gap of 0.5 and log-likelihoods -10 (a) and -14 (b) this is
                // -2, accepted with probability 0.135. If only the colder chain has zero
                // likelihood the ratio is +inf and the swap is certain; if only the hotter one
                // has, it is refused.
                const double logRatio = gap * (likelihoodB - likelihoodA);
                if (std::isnan(logRatio))
                    throw std::runtime_error(ZelError::message(
                        "TemperedMove::endTransition()",
                        "the swap of chains " + std::to_string(a) + " and " + std::to_string(b) +
                            " has a NaN log ratio (log-likelihoods " + std::to_string(likelihoodA) + " and " +
                            std::to_string(likelihoodB) +
                            "; the split's prior and likelihood must add up to "
                            "the target's value)"));
                // The uniform is drawn only for a negative ratio, so the number of draws in a step
                // depends on the states; changing this alters seeded runs.
                accept = logRatio >= 0.0 || std::log(source->getSample01()) < logRatio;
            }
            if (accept) {
                exchange(a, b, d, positions, values);
                ++accepts;
            }
        }
        // Pairs with zero likelihood on both sides count as tried and not accepted.
        tried[r] += static_cast<double>(m);
        taken[r] += static_cast<double>(accepts);
        stepRates[r] = static_cast<double>(accepts) / static_cast<double>(m);
    }
    if (!context.collected) {
        // The ladder moves during burn-in only and stays fixed while draws are collected. With 2
        // rungs both temperatures are end points and nothing is left to adapt.
        if (adaptLadder && k > 2)
            adaptLadderStep(stepRates);
        // Raised after the adaptation, so the first step uses the full starting gain.
        ++numBurnInSwaps;
    }
}

// Evens out the swap rates by stretching or shrinking the temperature gaps. A pair that swaps more
// often than the next hotter pair gets a wider gap, one that swaps less often a narrower one, and
// the gain kappa fades as burn-in swap steps add up.
void TemperedMove::adaptLadderStep(const std::vector<double>& rates) {
    const std::size_t k = numRungs;
    const double kappa =
        adaptationLag / (static_cast<double>(numBurnInSwaps) + adaptationLag) / adaptationTime;
    // Temperatures 1 .. k-2 move; T_0 = 1 and the hottest stay.
    temperature.resize(k);
    // A hottest beta of 0 becomes an infinite temperature here; the loop below uses temperatures
    // up to k - 2 only, which are finite.
    for (std::size_t r = 0; r < k; ++r)
        temperature[r] = 1.0 / betas[r];
    std::vector<double>& next = nextTemperature;
    next.assign(temperature.begin(), temperature.end());
    for (std::size_t r = 0; r + 2 < k; ++r) {
        const double spacing =
            (temperature[r + 1] - temperature[r]) * std::exp(kappa * (rates[r] - rates[r + 1]));
        // Gaps are measured on the old ladder and stacked on the new one. With temperatures 1 and
        // 5, kappa 0.01 and rates 0.5 and 0.3, the gap 4 becomes 4 * exp(0.002) = 4.008 and the
        // temperature 5.008. The factor is positive, so the order of the rungs is kept.
        next[r + 1] = next[r] + spacing;
    }
    // An update that would pass the hottest rung is left out.
    if (!(next[k - 2] < temperature[k - 1]) || !std::isfinite(next[k - 2]))
        return;
    for (std::size_t r = 1; r + 1 < k; ++r)
        betas[r] = 1.0 / next[r];
}

} // namespace ZelDREAM
