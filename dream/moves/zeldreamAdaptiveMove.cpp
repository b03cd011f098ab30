#include "zeldreamAdaptiveMove.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "ErrorMessage.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamMoveRegistry.hpp"
#include "zeldreamNumerics.hpp"
#include "zeldreamPlainMove.hpp"
#include "zeldreamSeededUniform.hpp"

namespace ZelDREAM {

namespace {

// Defaults of the standard adaptive DREAM.
constexpr int kDefaultMaxPairs = 3;
constexpr int kDefaultCrossoverValues = 3;
constexpr double kDefaultModeJumpProbability = 0.2;
constexpr double kDefaultJumpNoise = 0.1;
constexpr double kDefaultNoiseScale = 1e-6;
// The crossover floor by default: min(kLowDimensionFloor, kFloorTimesDimension / d). In few
// dimensions the partial updates must stay in play (the banana's ridge needs them although the
// jump-length criterion rates them low); in many, every floored share is a share of proposals
// wasted on a correlated target.
constexpr double kAutomaticFloor = -1.0;
constexpr double kDefaultCrossoverFloor = kAutomaticFloor;
constexpr double kLowDimensionFloor = 0.05;
constexpr double kFloorTimesDimension = 0.5;
// Smallest mode-jump probability the burn-in leaves: a unimodal target in many dimensions rejects
// almost every gamma = 1 jump, yet a target whose modes only these jumps connect needs a few.
constexpr double kDefaultModeJumpFloor = 0.01;
constexpr double kDefaultCrossoverPower = 16.0;
// Updates of more coordinates than this get the relative jump noise's half-width times
// sqrt(kTurnedCoordinates / d') (measured: on the 50-dimensional correlated Gaussian the full
// half-width cost the archive move 3-5 % of its ESS per evaluation; on the 2-D banana a smaller one
// or one factor per jump made the moments' errors grow).
constexpr std::size_t kTurnedCoordinates = 2;
// Burn-in transitions over which the jumps' unit, the population's spread, is averaged.
constexpr double kSpreadMemory = 100.0;
// The mode-jump and snooker shares follow ratio^kShareRatioPower of their jump length to the
// scaled proposals' (at most 1): a kind that moves the chains half as far per proposal keeps a
// sixteenth of its setting (measured: at d = 10 the gamma = 1 jumps reach 0.4 of the scaled ones
// and a share of 0.09 cost 5 % of the ESS; where they connect modes the ratio exceeds 1).
constexpr double kShareRatioPower = 4.0;
// Sparse on purpose: legitimate chains in a heavy tail (the banana's arms) keep low values for
// hundreds of transitions, and frequent tests keep sending them back to the best chain, which
// slows the burn-in (measured on the banana: errors of 5-7 standard errors at 100, none at 1000).
constexpr int kDefaultOutlierInterval = 1000;

// 2.38 / sqrt(2 delta d') is the optimal random-walk scale for a Gaussian target (Roberts,
// Gelman and Gilks), with 2 delta the variance factor of the summed partner differences.
constexpr double kOptimalJump = 2.38;
// An outlier's mean log value lies below Q1 - kOutlierRange * IQR.
constexpr double kOutlierRange = 2.0;
// A source that returns 0.0 this often in a row is broken.
// A uniform on (-sqrt(3) s, sqrt(3) s) has standard deviation s.
constexpr double kSqrtThree = 1.7320508075688772;

// getState() layout: tag, nCR, then the fields in declaration order, with the number of kept
// blocks before the value history and the number of coordinates before their jump totals.
constexpr double kStateTag = 4.0;

std::invalid_argument invalidSetting(const char* setter, const char* what) {
    return std::invalid_argument(ZelError::message(std::string("AdaptiveMove::") + setter, what));
}

} // namespace

AdaptiveMove::AdaptiveMove()
    : maxPairs(kDefaultMaxPairs), numCrossover(kDefaultCrossoverValues), jumpMultiplier(1.0),
      modeJumpProbability(kDefaultModeJumpProbability), modeJumpFloor(kDefaultModeJumpFloor),
      jumpNoise(kDefaultJumpNoise), noiseScale(kDefaultNoiseScale), crossoverFloor(kDefaultCrossoverFloor),
      crossoverPower(kDefaultCrossoverPower), outlierInterval(kDefaultOutlierInterval),
      boundHandling(bound_reject), pairLimit(0) {
    resetState();
}

void AdaptiveMove::resetState() {
    const std::size_t m = static_cast<std::size_t>(numCrossover);
    probabilities.assign(m, 1.0 / static_cast<double>(m));
    jumpTotals.assign(m, 0.0);
    useCounts.assign(m, 0.0);
    jumpProbability = modeJumpProbability;
    for (double& total : jumpKindTotals)
        total = 0.0;
    numTransitions = 0;
    numBurnIn = 0;
    numOutliersReset = 0;
    numTrackedChains = 0;
    blockSums.clear();
    pastBlocks.clear();
    numDroppedBlocks = 0;
    coordinateTotals.clear();
}

std::string AdaptiveMove::getSettings() const {
    return formatMoveSettings(*this);
}

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

void AdaptiveMove::setMaxPairs(int pairs) {
    if (pairs < 1)
        throw invalidSetting("setMaxPairs()", "needs at least one pair");
    maxPairs = pairs;
    resetState();
}

void AdaptiveMove::setNumCrossoverValues(int count) {
    if (count < 1)
        throw invalidSetting("setNumCrossoverValues()", "needs at least one crossover value");
    if (crossoverFloor * static_cast<double>(count) > 1.0)
        throw invalidSetting("setNumCrossoverValues()",
                             "needs count * crossover floor <= 1, lower the floor first");
    numCrossover = count;
    resetState();
}

void AdaptiveMove::setJumpMultiplier(double multiplier) {
    if (!(multiplier > 0.0) || !std::isfinite(multiplier))
        throw invalidSetting("setJumpMultiplier()", "needs a finite multiplier above 0");
    jumpMultiplier = multiplier;
    resetState();
}

void AdaptiveMove::setModeJumpProbability(double probability) {
    if (!(probability >= 0.0 && probability <= 1.0))
        throw invalidSetting("setModeJumpProbability()", "needs a probability in [0, 1]");
    modeJumpProbability = probability;
    resetState();
}

void AdaptiveMove::setModeJumpFloor(double floor) {
    if (!(floor >= 0.0 && floor <= 1.0))
        throw invalidSetting("setModeJumpFloor()", "needs a probability in [0, 1]");
    modeJumpFloor = floor;
    resetState();
}

void AdaptiveMove::setCrossoverPower(double power) {
    if (!(power >= 0.0) || !std::isfinite(power))
        throw invalidSetting("setCrossoverPower()", "needs a finite power >= 0");
    crossoverPower = power;
    resetState();
}

void AdaptiveMove::setJumpNoise(double halfWidth) {
    if (!(halfWidth >= 0.0 && halfWidth < 1.0))
        throw invalidSetting("setJumpNoise()", "needs a half-width in [0, 1)");
    jumpNoise = halfWidth;
    resetState();
}

void AdaptiveMove::setNoiseScale(double standardDeviation) {
    if (!(standardDeviation >= 0.0) || !std::isfinite(standardDeviation))
        throw invalidSetting("setNoiseScale()", "needs a finite standard deviation >= 0");
    noiseScale = standardDeviation;
    resetState();
}

void AdaptiveMove::setCrossoverFloor(double floor) {
    if (floor != kAutomaticFloor && !(floor >= 0.0 && floor * static_cast<double>(numCrossover) <= 1.0))
        throw invalidSetting("setCrossoverFloor()", "needs a floor in [0, 1 / number of crossover values], "
                                                    "or -1 for the dimension's default");
    crossoverFloor = floor;
    resetState();
}

void AdaptiveMove::setOutlierInterval(int transitions) {
    if (transitions < 0)
        throw invalidSetting("setOutlierInterval()", "needs a number of transitions >= 0");
    outlierInterval = transitions;
    resetState();
}

void AdaptiveMove::setBoundHandling(TypeBoundHandling handling) {
    if (handling != bound_reject && handling != bound_fold && handling != bound_reflect &&
        handling != bound_clip)
        throw invalidSetting("setBoundHandling()", "got an unknown bound handling");
    boundHandling = handling;
    resetState();
}

// ---------------------------------------------------------------------------------------------
// Resumable state
// ---------------------------------------------------------------------------------------------

void AdaptiveMove::getState(std::vector<double>& state) const {
    state.clear();
    state.push_back(kStateTag);
    state.push_back(static_cast<double>(numCrossover));
    state.insert(state.end(), probabilities.begin(), probabilities.end());
    state.insert(state.end(), jumpTotals.begin(), jumpTotals.end());
    state.insert(state.end(), useCounts.begin(), useCounts.end());
    state.push_back(jumpProbability);
    state.insert(state.end(), std::begin(jumpKindTotals), std::end(jumpKindTotals));
    state.push_back(static_cast<double>(numTransitions));
    state.push_back(static_cast<double>(numBurnIn));
    state.push_back(static_cast<double>(numOutliersReset));
    state.push_back(static_cast<double>(numTrackedChains));
    state.push_back(static_cast<double>(numDroppedBlocks));
    state.push_back(static_cast<double>(numTrackedChains == 0 ? 0 : pastBlocks.size() / numTrackedChains));
    state.insert(state.end(), blockSums.begin(), blockSums.end());
    state.insert(state.end(), pastBlocks.begin(), pastBlocks.end());
    state.push_back(static_cast<double>(coordinateTotals.size() / 3));
    state.insert(state.end(), coordinateTotals.begin(), coordinateTotals.end());
}

namespace {
// After the crossover fields: the mode-jump probability and the four jump-kind totals.
constexpr std::size_t kStateJumpFields = 5;
// Counts after those: transitions, burn-in, outliers, chains, dropped and stored blocks.
constexpr std::size_t kStateCounts = 6;
// The crossover probabilities a move writes sum to 1 up to rounding.
constexpr double kProbabilitySumTolerance = 1e-9;
// Doubles hold every whole number up to 2^53 exactly.
constexpr double kLargestCount = 9007199254740992.0;
} // namespace

bool AdaptiveMove::isStateCount(double x) {
    return x >= 0.0 && x <= kLargestCount && std::floor(x) == x;
}

void AdaptiveMove::refuseState() {
    throw std::invalid_argument(
        ZelError::message("AdaptiveMove::setState()",
                          "got a vector that is not a state of a move of this kind with these settings"));
}

std::size_t AdaptiveMove::getStateLength(const double* state, std::size_t available) const {
    const std::size_t m = static_cast<std::size_t>(numCrossover);
    const std::size_t fixed = 2 + 3 * m + kStateJumpFields + kStateCounts;
    if (available < fixed || state[0] != kStateTag || state[1] != static_cast<double>(numCrossover))
        refuseState();
    const double* counts = state + 2 + 3 * m + kStateJumpFields;
    for (std::size_t k = 0; k < kStateCounts; ++k)
        if (!isStateCount(counts[k]))
            refuseState();
    const std::size_t chains = static_cast<std::size_t>(counts[3]),
                      stored = static_cast<std::size_t>(counts[5]);
    // Sizes that cannot be in memory are refused before they are multiplied.
    if (chains > available || stored > available || (chains > 0 && stored > available / chains))
        refuseState();
    const std::size_t history = fixed + chains + stored * chains;
    if (history >= available || !isStateCount(state[history]) ||
        state[history] > static_cast<double>(available))
        refuseState();
    const std::size_t coordinates = static_cast<std::size_t>(state[history]);
    if (coordinates > available / 3)
        refuseState();
    const std::size_t length = history + 1 + (coordinates > 0 ? 3 * coordinates + 1 : 0);
    if (length > available)
        refuseState();
    return length;
}

void AdaptiveMove::restoreState(const double* state, std::size_t length) {
    if (getStateLength(state, length) != length)
        refuseState();
    const std::size_t m = static_cast<std::size_t>(numCrossover);
    const double* p = state + 2;
    double probabilitySum = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        if (!(p[k] >= 0.0 && p[k] <= 1.0) || !(p[m + k] >= 0.0) || !isStateCount(p[2 * m + k]))
            refuseState();
        probabilitySum += p[k];
    }
    // The crossover draw takes the last value for whatever the probabilities leave out.
    if (!(std::fabs(probabilitySum - 1.0) <= kProbabilitySumTolerance))
        refuseState();
    const double* jumps = p + 3 * m;
    // Totals of squared jumps (0 and 2) and their use counts (1 and 3).
    if (!(jumps[0] >= 0.0 && jumps[0] <= 1.0) || !(jumps[1] >= 0.0) || !isStateCount(jumps[2]) ||
        !(jumps[3] >= 0.0) || !isStateCount(jumps[4]))
        refuseState();
    const double* counts = jumps + kStateJumpFields;
    const std::size_t chains = static_cast<std::size_t>(counts[3]);
    const double* sums = counts + kStateCounts;
    const std::size_t stored = static_cast<std::size_t>(counts[5]);
    const double* coordinates = sums + chains + stored * chains + 1;
    // +inf as in the kinds' totals above: squared jumps of far-out chains may overflow.
    for (const double* c = coordinates; c != state + length; ++c)
        if (!(*c >= 0.0))
            refuseState();
    if (coordinates != state + length && !isStateCount(state[length - 1]))
        refuseState();
    probabilities.assign(p, p + m);
    jumpTotals.assign(p + m, p + 2 * m);
    useCounts.assign(p + 2 * m, p + 3 * m);
    jumpProbability = jumps[0];
    std::copy(jumps + 1, jumps + kStateJumpFields, std::begin(jumpKindTotals));
    numTransitions = static_cast<std::size_t>(counts[0]);
    numBurnIn = static_cast<std::size_t>(counts[1]);
    numOutliersReset = static_cast<std::size_t>(counts[2]);
    numTrackedChains = chains;
    numDroppedBlocks = static_cast<std::size_t>(counts[4]);
    blockSums.assign(sums, sums + chains);
    pastBlocks.assign(sums + chains, coordinates - 1);
    coordinateTotals.assign(coordinates, state + length);
}

void AdaptiveMove::setState(const std::vector<double>& state) {
    if (getStateLength(state.data(), state.size()) != state.size())
        refuseState();
    restoreState(state.data(), state.size());
}

// ---------------------------------------------------------------------------------------------
// The proposal
// ---------------------------------------------------------------------------------------------

void AdaptiveMove::saveUndoPoint() {
    // A derived move may keep state of its own that only its getState() knows of.
    if (typeid(*this) != typeid(AdaptiveMove)) {
        undoCopiesInBurnIn = false;
        DREAMMove::saveUndoPoint();
        return;
    }
    saveAdaptiveUndoPoint();
}

void AdaptiveMove::undoTransition() {
    if (!undoCopiesInBurnIn) {
        DREAMMove::undoTransition();
        return;
    }
    undoAdaptiveTransition();
}

void AdaptiveMove::saveAdaptiveUndoPoint() {
    undoCopiesInBurnIn = true;
    undoTransitions = numTransitions;
    undoHasState = false;
}

void AdaptiveMove::undoAdaptiveTransition() {
    if (undoHasState)
        AdaptiveMove::restoreState(undoState.data(), undoState.size());
    numTransitions = undoTransitions;
    undoHasState = false;
}

void AdaptiveMove::beginTransition(const DREAMMoveContext& context) {
    const std::size_t n = context.numChains;
    pool = getPartnerPool(context);
    if (pool.size < 2)
        throw std::runtime_error(ZelError::message(
            "AdaptiveMove::beginTransition()",
            "the adaptive move needs at least 3 chains, call setNumChains() with 3 or more"));
    pairLimit = std::min(static_cast<std::size_t>(maxPairs), pool.size / 2);
    seededSource = asSeededSource(context.source);
    plainNoise = boundHandling == bound_reject && jumpNoise > 0.0 && noiseScale > 0.0;
    for (std::size_t j = 0; j < context.numDimensions && plainNoise; ++j)
        plainNoise = context.corrections[j] == nullptr;
    // Uniform kicks drawn from a seeded source (Python's default corrections) are drawn inline:
    // two virtual calls per updated coordinate cost more than the kick's arithmetic.
    uniformKicks.clear();
    for (std::size_t j = 0; j < context.numDimensions && !plainNoise; ++j) {
        const BasePDF* correction = context.corrections[j];
        if (correction == nullptr || typeid(*correction) != typeid(UniformPDF))
            continue;
        const UniformPDF* kick = static_cast<const UniformPDF*>(correction);
        const SeededUniformSampler* kickSource = asSeededSource(kick->getBaseUniform());
        if (kickSource == nullptr)
            continue;
        uniformKicks.resize(context.numDimensions, UniformKick{nullptr, nullptr});
        uniformKicks[j] = UniformKick{kick, kickSource};
    }
    crossoverUsed.resize(n);
    modeJumped.resize(n);
    partnerRows.resize(2 * pairLimit);
    sortedPicks.resize(2 * pairLimit);
    updated.resize(context.numDimensions);
}

void AdaptiveMove::drawPartners(const DREAMMoveContext& context, std::size_t chain, std::size_t count,
                                const double** rows) {
    if (seededSource != nullptr)
        drawPartnersFrom(*seededSource, context, chain, count, rows);
    else
        drawPartnersFrom(*context.source, context, chain, count, rows);
}

template <class Source>
inline void AdaptiveMove::drawPartnersFrom(const Source& source, const DREAMMoveContext& context,
                                           std::size_t chain, std::size_t count, const double** rows) {
    // Pick t is uniform among the pool's members not yet picked: a rank among the remaining ones,
    // raised past every earlier pick at or below it (taken in ascending order). One draw each.
    const std::size_t size = pool.size, d = context.numDimensions;
    const double* const points = pool.points;
    const bool skips = pool.skipsOwnChain;
    if (sortedPicks.size() < count)
        sortedPicks.resize(count);
    std::size_t* sorted = sortedPicks.data();
    for (std::size_t t = 0; t < count; ++t) {
        std::size_t rank = PlainMove::pickChain(source.getSample01(), static_cast<double>(size - t));
        std::size_t k = 0;
        for (; k < t && rank >= sorted[k]; ++k)
            ++rank;
        for (std::size_t m = t; m > k; --m)
            sorted[m] = sorted[m - 1];
        sorted[k] = rank;
        rows[t] = points + (rank + (skips && rank >= chain ? 1 : 0)) * d;
    }
}

AdaptiveMove::PartnerPool AdaptiveMove::getPartnerPool(const DREAMMoveContext& context) const {
    return PartnerPool{context.population, context.numChains - 1, true};
}

double AdaptiveMove::handleBounds(double x, double lower, double upper) const {
    if (boundHandling == bound_reject || isInsideLimits(x, lower, upper))
        return x;
    const bool bothFinite = std::isfinite(lower) && std::isfinite(upper);
    switch (boundHandling) {
        case bound_fold: {
            if (!bothFinite)
                return x;
            const double width = upper - lower;
            double t = std::fmod(x - lower, width);
            if (t < 0.0)
                t += width;
            return std::min(std::max(lower + t, lower), upper);
        }
        case bound_reflect: {
            if (bothFinite) {
                // A triangle wave of period 2 * width: every mirror image at once.
                const double width = upper - lower;
                double t = std::fmod(x - lower, 2.0 * width);
                if (t < 0.0)
                    t += 2.0 * width;
                const double y = t <= width ? lower + t : upper - (t - width);
                return std::min(std::max(y, lower), upper);
            }
            if (x < lower)
                return lower + (lower - x);
            if (x > upper)
                return upper - (x - upper);
            return x;
        }
        case bound_clip:
            return x < lower ? lower : (x > upper ? upper : x);
        default:
            return x;
    }
}

bool AdaptiveMove::propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                           double& logProposalRatio) {
    (void)logProposalRatio;
    // The library's seeded source is drawn from directly: half of a proposal's work is its draws,
    // and a virtual call for each costs a third more.
    if (seededSource != nullptr)
        proposeFrom(*seededSource, context, chain, proposal);
    else
        proposeFrom(*context.source, context, chain, proposal);
    return true;
}

std::size_t AdaptiveMove::proposeChains(const DREAMMoveContext& context, double* proposals, char* inside,
                                        double* logProposalRatios) {
    if (seededSource == nullptr || typeid(*this) != typeid(AdaptiveMove))
        return DREAMMove::proposeChains(context, proposals, inside, logProposalRatios);
    return proposeEachChain(context, proposals, inside, logProposalRatios,
                            [this](const DREAMMoveContext& ctx, std::size_t chain, double* x, double&) {
                                proposeFrom(*seededSource, ctx, chain, x);
                                return true;
                            });
}

std::size_t AdaptiveMove::proposeChainsWithOther(const DREAMMoveContext& context, double* proposals,
                                                 char* inside, double* logProposalRatios, double otherShare) {
    // Any other source is drawn from through its virtual call, in the same loop: a derived move
    // need not repeat the choice in a propose() of its own.
    const auto loop = [&](const auto& source) {
        return proposeEachChain(context, proposals, inside, logProposalRatios,
                                [this, &source, otherShare](const DREAMMoveContext& ctx, std::size_t chain,
                                                            double* x, double& ratio) {
                                    if (source.getSample01() < otherShare) {
                                        setNoCrossover(chain);
                                        return proposeOther(ctx, chain, x, ratio);
                                    }
                                    proposeFrom(source, ctx, chain, x);
                                    return true;
                                });
    };
    if (seededSource != nullptr)
        return loop(*seededSource);
    return loop(*context.source);
}

template <class Source>
inline void AdaptiveMove::proposeFrom(const Source& source, const DREAMMoveContext& context,
                                      std::size_t chain, double* proposal) {
    const std::size_t d = context.numDimensions;
    const double noiseHalfWidth = kSqrtThree * noiseScale;

    const std::size_t pairs = 1 + PlainMove::pickChain(source.getSample01(), static_cast<double>(pairLimit));
    drawPartnersFrom(source, context, chain, 2 * pairs, partnerRows.data());

    // The crossover value: the first m whose cumulative probability exceeds the draw.
    const double u = source.getSample01();
    std::size_t m = 0;
    double cumulative = probabilities[0];
    while (m + 1 < probabilities.size() && u >= cumulative)
        cumulative += probabilities[++m];
    crossoverUsed[chain] = m;
    const bool updateAll = m + 1 == static_cast<std::size_t>(numCrossover);
    const double crossover = static_cast<double>(m + 1) / static_cast<double>(numCrossover);

    std::size_t* chosen = updated.data();
    std::size_t numUpdated = 0;
    if (updateAll) {
        numUpdated = d;
    } else {
        for (std::size_t j = 0; j < d; ++j)
            if (source.getSample01() < crossover)
                chosen[numUpdated++] = j;
        if (numUpdated == 0)
            chosen[numUpdated++] = PlainMove::pickChain(source.getSample01(), static_cast<double>(d));
    }

    const bool modeJump = source.getSample01() < jumpProbability;
    modeJumped[chain] = modeJump ? 1 : 0;
    const double gamma =
        modeJump ? 1.0
                 : jumpMultiplier * kOptimalJump /
                       std::sqrt(2.0 * static_cast<double>(pairs) * static_cast<double>(numUpdated));

    const double* const* rows = partnerRows.data();
    // The common case in tight loops: the move's own noise, bounds rejected (a local copy of the
    // half-width, which stores to the proposal could otherwise alias). The factors turn the jump
    // by about halfWidth / sqrt(3) whatever d'; beyond two coordinates the partners' differences
    // give directions enough, and the turn reaches a correlated target's narrow directions.
    const double halfWidth =
        numUpdated > kTurnedCoordinates
            ? jumpNoise * std::sqrt(static_cast<double>(kTurnedCoordinates) / static_cast<double>(numUpdated))
            : jumpNoise;
    if (plainNoise && pairs == 1) {
        const double* a = rows[0];
        const double* b = rows[1];
        for (std::size_t t = 0; t < numUpdated; ++t) {
            const std::size_t j = updateAll ? t : chosen[t];
            const double e = halfWidth * (2.0 * source.getSample01() - 1.0);
            const double epsilon = noiseHalfWidth * (2.0 * source.getSample01() - 1.0);
            proposal[j] = proposal[j] + (1.0 + e) * gamma * (a[j] - b[j]) + epsilon;
        }
        return;
    }
    if (plainNoise) {
        for (std::size_t t = 0; t < numUpdated; ++t) {
            const std::size_t j = updateAll ? t : chosen[t];
            double difference = 0.0;
            for (std::size_t k = 0; k < pairs; ++k)
                difference += rows[2 * k][j] - rows[2 * k + 1][j];
            const double e = halfWidth * (2.0 * source.getSample01() - 1.0);
            const double epsilon = noiseHalfWidth * (2.0 * source.getSample01() - 1.0);
            proposal[j] = proposal[j] + (1.0 + e) * gamma * difference + epsilon;
        }
        return;
    }
    for (std::size_t t = 0; t < numUpdated; ++t) {
        const std::size_t j = updateAll ? t : chosen[t];
        double difference = 0.0;
        for (std::size_t k = 0; k < pairs; ++k)
            difference += rows[2 * k][j] - rows[2 * k + 1][j];
        // A factor per coordinate, not per jump: turning the jumps off the partners' differences
        // costs a little on correlated targets but keeps curved ones (the banana) exact.
        const double e = jumpNoise > 0.0 ? halfWidth * (2.0 * source.getSample01() - 1.0) : 0.0;
        double epsilon = 0.0;
        if (!uniformKicks.empty() && uniformKicks[j].pdf != nullptr)
            epsilon = uniformKicks[j].pdf->getSampleFrom(*uniformKicks[j].source);
        else if (context.corrections[j] != nullptr)
            epsilon = context.corrections[j]->getSample();
        else if (noiseScale > 0.0)
            epsilon = noiseHalfWidth * (2.0 * source.getSample01() - 1.0);
        const double x = proposal[j] + (1.0 + e) * gamma * difference + epsilon;
        proposal[j] = boundHandling == bound_reject
                          ? x
                          : handleBounds(x, context.lowerLimits[j], context.upperLimits[j]);
    }
}

// ---------------------------------------------------------------------------------------------
// Burn-in adaptation
// ---------------------------------------------------------------------------------------------

void AdaptiveMove::endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                                 double* values) {
    ++numTransitions;
    if (context.collected)
        return;
    if (undoCopiesInBurnIn && !undoHasState) {
        // Before the first change of the adaptation (the count is set back on its own).
        AdaptiveMove::getState(undoState);
        undoHasState = true;
    }
    ++numBurnIn;
    if (numCrossover > 1 || modeJumpFloor < modeJumpProbability || adaptsOtherProposals())
        adaptBurnIn(context, accepted, positions);
    if (outlierInterval > 0)
        testOutliers(context, positions, values);
}

void AdaptiveMove::adaptBurnIn(const DREAMMoveContext& context, const char* accepted,
                               const double* positions) {
    const std::size_t n = context.numChains, d = context.numDimensions;
    const double* before = context.population;
    // Jumps are measured in each coordinate's population spread, its variance averaged over the
    // last kSpreadMemory burn-in transitions or so: a few chains (the archive move's) give a noisy
    // spread in any one transition, and jumps divided by a spread near zero would decide the
    // crossover values by themselves; a longer memory would measure late jumps in early spreads.
    if (coordinateTotals.size() != 3 * d + 1)
        coordinateTotals.assign(3 * d + 1, 0.0);
    double* const variances = coordinateTotals.data() + 2 * d;
    double& spreadCount = coordinateTotals[3 * d];
    spreadCount += 1.0;
    const double weight = std::max(1.0 / spreadCount, 1.0 / kSpreadMemory);
    scale.assign(d, 0.0);
    std::vector<double>& sd = scale;
    for (std::size_t j = 0; j < d; ++j) {
        double mean = 0.0;
        for (std::size_t c = 0; c < n; ++c)
            mean += positions[c * d + j];
        mean /= static_cast<double>(n);
        double sum = 0.0;
        for (std::size_t c = 0; c < n; ++c) {
            const double deviation = positions[c * d + j] - mean;
            sum += deviation * deviation;
        }
        // A spread that overflowed (chains some 1e154 apart) is kept as +inf until a finite one
        // starts the average again, since inf - inf would leave NaN for good; NaN (a chain at
        // infinity) is left out.
        const double spread = sum / static_cast<double>(n);
        if (std::isinf(spread) || std::isinf(variances[j]))
            variances[j] = std::isnan(spread) ? variances[j] : spread;
        else if (!std::isnan(spread))
            variances[j] += weight * (spread - variances[j]);
        sd[j] = std::sqrt(variances[j]);
    }
    const bool adaptsModeJumps = modeJumpFloor < modeJumpProbability;
    for (std::size_t c = 0; c < n; ++c) {
        const std::size_t m = crossoverUsed[c];
        // Per coordinate too, by kind: mode jumps first, then scaled proposals.
        double* byCoordinate = adaptsModeJumps && m != kNoCrossover
                                   ? coordinateTotals.data() + (modeJumped[c] ? 0 : d)
                                   : nullptr;
        double jump = 0.0;
        if (accepted[c]) {
            for (std::size_t j = 0; j < d; ++j) {
                if (sd[j] > 0.0) {
                    const double step = (positions[c * d + j] - before[c * d + j]) / sd[j];
                    jump += step * step;
                    if (byCoordinate != nullptr)
                        byCoordinate[j] += step * step;
                }
            }
        }
        if (m == kNoCrossover) {
            recordOtherJump(c, jump);
            continue;
        }
        // A gamma = 1 jump says nothing about the crossover value it happened to draw.
        const std::size_t kind = modeJumped[c] ? 0 : 2;
        jumpKindTotals[kind] += jump;
        jumpKindTotals[kind + 1] += 1.0;
        if (modeJumped[c])
            continue;
        useCounts[m] += 1.0;
        jumpTotals[m] += jump;
    }
    if (adaptsModeJumps)
        adaptModeJumps();
    if (numCrossover < 2)
        return;
    const std::size_t count = probabilities.size();
    std::vector<double>& rates = scale; // the deviations are no longer needed
    rates.assign(count, 0.0);
    double total = 0.0;
    for (std::size_t m = 0; m < count; ++m) {
        rates[m] = useCounts[m] > 0.0 ? std::pow(jumpTotals[m] / useCounts[m], crossoverPower) : 0.0;
        total += rates[m];
    }
    if (!(total > 0.0) || !std::isfinite(total))
        return;
    const double floor =
        crossoverFloor >= 0.0
            ? crossoverFloor
            : std::min(std::min(kLowDimensionFloor, kFloorTimesDimension / static_cast<double>(d)),
                       1.0 / static_cast<double>(count));
    const double share = 1.0 - static_cast<double>(count) * floor;
    for (std::size_t m = 0; m < count; ++m)
        probabilities[m] = share * rates[m] / total + floor;
}

void AdaptiveMove::adaptModeJumps() {
    // The mode jumps keep their share where they move the chains as far per proposal as the
    // scaled jumps do (modes connected by the population's differences); where they hardly ever
    // succeed, their share falls towards the floor. The coordinate where they do best decides:
    // mode switches may carry a single coordinate (the slowest one to mix) while the jumps fail
    // in all the others.
    const double jumpUses = jumpKindTotals[1], ordinaryUses = jumpKindTotals[3];
    if (!(jumpUses > 0.0) || !(ordinaryUses > 0.0))
        return;
    const std::size_t d = coordinateTotals.size() / 3;
    double ratio = -1.0;
    for (std::size_t j = 0; j < d; ++j) {
        const double ordinaryRate = coordinateTotals[d + j] / ordinaryUses;
        if (ordinaryRate > 0.0 && std::isfinite(ordinaryRate))
            ratio = std::max(ratio, (coordinateTotals[j] / jumpUses) / ordinaryRate);
    }
    if (!(ratio >= 0.0))
        return;
    jumpProbability = adaptedShare(modeJumpProbability, modeJumpFloor, ratio);
}

double AdaptiveMove::adaptedShare(double setting, double floor, double ratio) {
    // Each proposal of this kind replaces a scaled one: below ratio 1 it loses jump length, so the
    // share falls with a power of the ratio (a ratio of 0.5 leaves a sixteenth of the setting).
    const double below = std::min(ratio, 1.0);
    return std::max(setting * std::pow(below, kShareRatioPower), floor);
}

double AdaptiveMove::getScaledJumpRate() const {
    return jumpKindTotals[3] > 0.0 ? jumpKindTotals[2] / jumpKindTotals[3] : 0.0;
}

void AdaptiveMove::testOutliers(const DREAMMoveContext& context, double* positions, double* values) {
    const std::size_t n = context.numChains, d = context.numDimensions;
    if (numTrackedChains != n) {
        numTrackedChains = n;
        blockSums.assign(n, 0.0);
        pastBlocks.clear();
        numDroppedBlocks = 0;
    }
    for (std::size_t c = 0; c < n; ++c)
        blockSums[c] += context.useLogForm ? values[c] : std::log(values[c]);
    if (numBurnIn % static_cast<std::size_t>(outlierInterval) != 0)
        return;

    pastBlocks.insert(pastBlocks.end(), blockSums.begin(), blockSums.end());
    std::fill(blockSums.begin(), blockSums.end(), 0.0);
    // The last half of the burn-in: the newest ceil(B / 2) of all B blocks; older ones are never
    // needed again.
    const std::size_t allBlocks = numDroppedBlocks + pastBlocks.size() / n;
    const std::size_t stored = pastBlocks.size() / n;
    const std::size_t keep = std::min((allBlocks + 1) / 2, stored);
    const std::size_t drop = stored - keep;
    pastBlocks.erase(pastBlocks.begin(), pastBlocks.begin() + static_cast<std::ptrdiff_t>(drop * n));
    numDroppedBlocks += drop;

    // Sums over the same number of values rank the chains as their means do.
    std::vector<double> means(n, 0.0);
    for (std::size_t b = 0; b < keep; ++b)
        for (std::size_t c = 0; c < n; ++c)
            means[c] += pastBlocks[b * n + c];
    // A NaN (the log of a negative plain value) has no rank: no test this time.
    for (double mean : means)
        if (std::isnan(mean))
            return;
    std::vector<double> sorted(means);
    std::sort(sorted.begin(), sorted.end());
    const double q1 = numerics::sortedQuantile(sorted, 0.25), q3 = numerics::sortedQuantile(sorted, 0.75);
    const double threshold = q1 - kOutlierRange * (q3 - q1);
    if (!std::isfinite(threshold))
        return;
    std::size_t best = 0;
    for (std::size_t c = 1; c < n; ++c)
        if (values[c] > values[best])
            best = c;
    for (std::size_t c = 0; c < n; ++c) {
        if (!(means[c] < threshold))
            continue;
        std::copy(positions + best * d, positions + best * d + d, positions + c * d);
        values[c] = values[best];
        for (std::size_t b = 0; b < keep; ++b)
            pastBlocks[b * n + c] = pastBlocks[b * n + best];
        ++numOutliersReset;
    }
}

} // namespace ZelDREAM
