#include "zeldreamFittedMove.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorMessage.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamMoveRegistry.hpp"

namespace ZelDREAM {

namespace {

constexpr double kDefaultProbability = 0.5;
constexpr int kDefaultComponents = 3;
constexpr int kLargestComponents = 8;
constexpr int kDefaultRefitInterval = 50;
constexpr double kDefaultFloor = 1e-6;
// The adapted p keeps both kernels in use: DREAM covers what the fit misses.
constexpr double kLowestAdapted = 0.05;
constexpr double kHighestAdapted = 0.9;
constexpr double kTrustedAcceptance = 0.5;
constexpr double kTrustedDimensions = 20.0;
constexpr double kWalkShare = 0.5;
// Effective fractions above this leave the points at face value without a hold-out test.
constexpr double kSameFraction = 0.9;
constexpr double kOptimalWalk = 2.38;
constexpr std::size_t kLeastFitPoints = 1000;
constexpr std::size_t kFitPointsPerDimension = 50;
constexpr int kFitIterations = 50;
// Refits come at r, 2r, 4r, 8r, then every 8r: later fits follow chains that still improve.
constexpr std::size_t kLongestWindow = 8;
// getState() layout tag.
constexpr double kStateTag = 2.0;
constexpr std::size_t kStateScalars = 15;
constexpr double kLargestCount = 9007199254740992.0;

bool isCount(double x) {
    return x >= 0.0 && x <= kLargestCount && std::floor(x) == x;
}

std::invalid_argument invalidSetting(const char* setter, const char* what) {
    return std::invalid_argument(ZelError::message(std::string("FittedMove::") + setter, what));
}

[[noreturn]] void refuseState() {
    throw std::invalid_argument(
        ZelError::message("FittedMove::setState()",
                          "got a vector that is not a state of a move of this kind with these settings"));
}

// n_eff / n of buffered states: the window holds snapshots of the n chains in turn, so a chain's
// consecutive snapshots are `n` rows apart; with their lag-one autocorrelation rho, averaged over
// the coordinates, n_eff / n = (1 - rho) / (1 + rho) (an AR(1) chain's).
double effectiveFraction(const std::vector<double>& points, std::size_t count, std::size_t n, std::size_t d) {
    if (count < 2 * n)
        return 1.0;
    double rhoSum = 0.0;
    std::size_t used = 0;
    for (std::size_t j = 0; j < d; ++j) {
        double mean = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            mean += points[i * d + j];
        mean /= static_cast<double>(count);
        double lagged = 0.0, total = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double e = points[i * d + j] - mean;
            total += e * e;
            if (i + n < count)
                lagged += e * (points[(i + n) * d + j] - mean);
        }
        if (total > 0.0) {
            rhoSum += lagged / total;
            ++used;
        }
    }
    if (used == 0)
        return 1.0;
    const double rho = std::min(0.99, std::max(0.0, rhoSum / static_cast<double>(used)));
    return (1.0 - rho) / (1.0 + rho);
}

} // namespace

// The adaptive move with the hook that keeps chains proposed from the fit out of its crossover
// adaptation.
class FittedMove::Dream : public AdaptiveMove {
public:
    using AdaptiveMove::resetState;
    using AdaptiveMove::setNoCrossover;
    // No state besides the adaptive move's: its cheap undo point is the whole one.
    void saveUndoPoint() override { saveAdaptiveUndoPoint(); }
    void undoTransition() override { undoAdaptiveTransition(); }
};

FittedMove::FittedMove()
    : initialProbability(kDefaultProbability), adaptProbability(true), maxComponents(kDefaultComponents),
      refitInterval(kDefaultRefitInterval), fitPoints(0), covarianceFloor(kDefaultFloor), dream(new Dream()) {
    resetState();
}

FittedMove::~FittedMove() = default;

AdaptiveMove& FittedMove::getDreamMove() {
    return *dream;
}
const AdaptiveMove& FittedMove::getDreamMove() const {
    return *dream;
}

void FittedMove::resetState() {
    numTransitions = 0;
    numBurnIn = 0;
    probability = 0.0;
    status = fit_pending;
    fitJumps = dreamJumps = fitProposals = dreamProposals = windowFitAccepted = 0.0;
    numFits = 0;
    numFitProposals = numFitAccepted = 0;
    bufferDimensions = bufferCount = 0;
    buffer.clear();
    fit = PopulationFit();
    clearCache();
    dream->resetState();
}

std::string FittedMove::getSettings() const {
    return formatMoveSettings(*this);
}

std::string FittedMove::getFitStatusText() const {
    switch (status) {
        case fit_ready:
            return "fitted";
        case fit_degenerate:
            return "degenerate population: DREAM proposals only (p = 0)";
        default:
            return "pending";
    }
}

void FittedMove::setFitProbability(double value) {
    if (!(value >= 0.0 && value <= 1.0))
        throw invalidSetting("setFitProbability()", "needs a probability in [0, 1]");
    initialProbability = value;
    resetState();
}

void FittedMove::setAdaptProbability(int adapt) {
    if (adapt != 0 && adapt != 1)
        throw invalidSetting("setAdaptProbability()", "needs 0 or 1");
    adaptProbability = adapt == 1;
    resetState();
}

void FittedMove::setMaxComponents(int components) {
    if (components < 1 || components > kLargestComponents)
        throw invalidSetting("setMaxComponents()", "needs 1 to 8 components");
    maxComponents = components;
    resetState();
}

void FittedMove::setRefitInterval(int transitions) {
    if (transitions < 1)
        throw invalidSetting("setRefitInterval()", "needs an interval >= 1");
    refitInterval = transitions;
    resetState();
}

void FittedMove::setFitPoints(std::size_t points) {
    if (points > static_cast<std::size_t>(kLargestCount))
        throw invalidSetting("setFitPoints()", "needs a count below 2^53");
    fitPoints = points;
    resetState();
}

void FittedMove::setCovarianceFloor(double floor) {
    if (!(floor >= 0.0) || !std::isfinite(floor))
        throw invalidSetting("setCovarianceFloor()", "needs a finite floor >= 0");
    covarianceFloor = floor;
    resetState();
}

// The shrinkage of the correlations is chosen by a hold-out test: candidates fitted to the states
// of the even chains are scored on the odd chains' states by their log-likelihood (KL(pi || q) up
// to a constant, as the states are draws of pi); the winner is refitted to all states.
// Candidates: the effective sample fraction f of the states (heavy shrinkage, right when the
// chains mix slowly), f^(1/2), f^(1/4) and 1 (the points at face value).
bool FittedMove::refitFrom(const std::vector<double>& points, std::size_t n, std::size_t d,
                           PopulationFit& result) const {
    const std::size_t count = points.size() / d;
    PopulationFit::Options options;
    options.maxComponents = maxComponents;
    options.covarianceFloor = covarianceFloor;
    options.maxIterations = kFitIterations;
    const double fraction = effectiveFraction(points, count, n, d);
    double chosen = fraction;
    if (fraction < kSameFraction && n >= 2) {
        std::vector<double> train, test;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<double>& into = (i % n) % 2 == 0 ? train : test;
            into.insert(into.end(), points.begin() + static_cast<std::ptrdiff_t>(i * d),
                        points.begin() + static_cast<std::ptrdiff_t>((i + 1) * d));
        }
        double best = std::numeric_limits<double>::infinity();
        for (double candidate : {fraction, std::sqrt(fraction), std::sqrt(std::sqrt(fraction)), 1.0}) {
            PopulationFit trial;
            options.effectiveSampleFraction = candidate;
            if (!trial.fit(train.data(), train.size() / d, d, options))
                continue;
            // Minus the held-out log-likelihood: KL(pi || q) up to a constant.
            double sum = 0.0;
            for (std::size_t i = 0; i < test.size() / d; ++i)
                sum -= trial.logDensity(&test[i * d]);
            if (sum < best) {
                best = sum;
                chosen = candidate;
            }
        }
    }
    options.effectiveSampleFraction = chosen;
    return result.fit(points.data(), count, d, options);
}

std::size_t FittedMove::bufferCapacity(std::size_t d) const {
    return fitPoints > 0 ? fitPoints : std::max(kLeastFitPoints, kFitPointsPerDimension * d);
}

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

void FittedMove::getState(std::vector<double>& state) const {
    state.clear();
    const double scalars[kStateScalars] = {kStateTag,
                                           static_cast<double>(numTransitions),
                                           static_cast<double>(numBurnIn),
                                           probability,
                                           static_cast<double>(status),
                                           fitJumps,
                                           dreamJumps,
                                           fitProposals,
                                           dreamProposals,
                                           static_cast<double>(numFits),
                                           static_cast<double>(numFitProposals),
                                           static_cast<double>(numFitAccepted),
                                           static_cast<double>(bufferDimensions),
                                           static_cast<double>(bufferCount),
                                           windowFitAccepted};
    state.assign(scalars, scalars + kStateScalars);
    state.insert(state.end(), buffer.begin(), buffer.end());
    std::vector<double> part;
    fit.getParameters(part);
    state.insert(state.end(), part.begin(), part.end());
    dream->getState(part);
    state.insert(state.end(), part.begin(), part.end());
}

void FittedMove::setState(const std::vector<double>& state) {
    const double* s = state.data();
    const std::size_t available = state.size();
    if (available < kStateScalars || s[0] != kStateTag)
        refuseState();
    for (std::size_t k : {1, 2, 4, 9, 10, 11, 12, 13})
        if (!isCount(s[k]))
            refuseState();
    for (std::size_t k : {5, 6, 7, 8, 14})
        if (!(s[k] >= 0.0) || !std::isfinite(s[k]))
            refuseState();
    if (!(s[3] >= 0.0 && s[3] <= 1.0) || s[4] > 2.0)
        refuseState();
    const std::size_t d = static_cast<std::size_t>(s[12]), count = static_cast<std::size_t>(s[13]);
    if (d > available || count > available || (d > 0 && count > (available - kStateScalars) / d) ||
        (d == 0 && count > 0))
        refuseState();
    const std::size_t bufferLength = count * d;
    const double* p = s + kStateScalars + bufferLength;
    std::size_t rest = available - kStateScalars - bufferLength;
    PopulationFit restored;
    std::size_t fitLength = 0;
    try {
        fitLength = PopulationFit::getParametersLength(p, rest);
        restored.setParameters(p, fitLength);
    } catch (const std::invalid_argument&) {
        refuseState();
    }
    if ((static_cast<FitStatus>(static_cast<int>(s[4])) == fit_ready) != restored.isFitted() ||
        (restored.isFitted() && restored.getNumDimensions() != d))
        refuseState();
    std::vector<double> dreamState(p + fitLength, s + available);
    dream->setState(dreamState); // throws, changing nothing, for a wrong layout
    numTransitions = static_cast<std::size_t>(s[1]);
    numBurnIn = static_cast<std::size_t>(s[2]);
    probability = s[3];
    status = static_cast<FitStatus>(static_cast<int>(s[4]));
    fitJumps = s[5];
    dreamJumps = s[6];
    fitProposals = s[7];
    dreamProposals = s[8];
    windowFitAccepted = s[14];
    numFits = static_cast<std::size_t>(s[9]);
    numFitProposals = static_cast<std::size_t>(s[10]);
    numFitAccepted = static_cast<std::size_t>(s[11]);
    bufferDimensions = d;
    bufferCount = count;
    buffer.assign(s + kStateScalars, s + kStateScalars + bufferLength);
    fit = std::move(restored);
    clearCache();
}

// This move's own state changes only in the last, non-throwing part of endTransition(), yet a
// caller may still fail the transition after it (a move that wraps this one): the scalars and the
// buffer's length are kept here, the buffer and the fit a refit replaces in endTransition().
void FittedMove::saveUndoPoint() {
    dream->saveUndoPoint();
    undo.numTransitions = numTransitions;
    undo.numBurnIn = numBurnIn;
    undo.probability = probability;
    undo.status = status;
    undo.jumps[0] = fitJumps;
    undo.jumps[1] = dreamJumps;
    undo.jumps[2] = fitProposals;
    undo.jumps[3] = dreamProposals;
    undo.jumps[4] = windowFitAccepted;
    undo.numFits = numFits;
    undo.numFitProposals = numFitProposals;
    undo.numFitAccepted = numFitAccepted;
    undo.bufferDimensions = bufferDimensions;
    undo.bufferCount = bufferCount;
    undo.bufferLength = buffer.size();
    undo.hasFit = false;
}

void FittedMove::undoTransition() {
    dream->undoTransition();
    numTransitions = undo.numTransitions;
    numBurnIn = undo.numBurnIn;
    probability = undo.probability;
    status = undo.status;
    fitJumps = undo.jumps[0];
    dreamJumps = undo.jumps[1];
    fitProposals = undo.jumps[2];
    dreamProposals = undo.jumps[3];
    windowFitAccepted = undo.jumps[4];
    numFits = undo.numFits;
    numFitProposals = undo.numFitProposals;
    numFitAccepted = undo.numFitAccepted;
    bufferDimensions = undo.bufferDimensions;
    bufferCount = undo.bufferCount;
    if (undo.hasFit) {
        buffer.swap(undo.buffer);
        fit = std::move(undo.fit);
        undo.hasFit = false;
    }
    buffer.resize(undo.bufferLength);
    clearCache();
}

// ---------------------------------------------------------------------------------------------
// The transition
// ---------------------------------------------------------------------------------------------

void FittedMove::beginTransition(const DREAMMoveContext& context) {
    if (bufferDimensions != 0 && bufferDimensions != context.numDimensions)
        throw std::runtime_error(ZelError::message(
            "FittedMove::beginTransition()",
            "the target's dimension changed since the fit began; use a fresh move for a new problem"));
    dream->beginTransition(context);
    const std::size_t n = context.numChains, d = context.numDimensions;
    usedFit.assign(n, 0);
    if (cachedValid.size() != n || cachedPositions.size() != n * d) {
        cachedValid.assign(n, 0);
        cachedPositions.assign(n * d, 0.0);
        cachedLogQ.assign(n, 0.0);
    }
    proposedPositions.resize(n * d);
    proposedLogQ.resize(n);
}

bool FittedMove::propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                         double& logProposalRatio) {
    if (status == fit_ready && probability > 0.0 && context.source->getSample01() < probability) {
        usedFit[chain] = 1;
        dream->setNoCrossover(chain);
        const std::size_t d = context.numDimensions;
        double* cached = &cachedPositions[chain * d];
        const double logCurrent = cachedValid[chain] && std::equal(proposal, proposal + d, cached)
                                      ? cachedLogQ[chain]
                                      : fit.logDensity(proposal);
        std::copy(proposal, proposal + d, cached);
        cachedLogQ[chain] = logCurrent;
        cachedValid[chain] = 1;
        fit.draw(*context.source, proposal);
        proposedLogQ[chain] = fit.logDensity(proposal);
        std::copy(proposal, proposal + d, &proposedPositions[chain * d]);
        logProposalRatio = logCurrent - proposedLogQ[chain];
        return true;
    }
    // Burn-in only: half of the other proposals are a random walk with the fit's covariance,
    // scaled by 2.38 / sqrt(d). It brings the chains to the target faster than DREAM where the
    // population is too small to span the space, and so makes the next fit better.
    if (status == fit_ready && !context.collected && context.source->getSample01() < kWalkShare) {
        usedFit[chain] = 2;
        dream->setNoCrossover(chain);
        const std::size_t d = context.numDimensions;
        double* step = &proposedPositions[chain * d];
        fit.drawStep(*context.source, step);
        const double scale = kOptimalWalk / std::sqrt(static_cast<double>(d));
        for (std::size_t j = 0; j < d; ++j)
            proposal[j] += scale * step[j];
        return true;
    }
    return dream->propose(context, chain, proposal, logProposalRatio);
}

void FittedMove::endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                               double* values) {
    const std::size_t n = context.numChains, d = context.numDimensions;
    // The jumps are measured before the DREAM move may reset outlier chains.
    double newFitJumps = fitJumps, newDreamJumps = dreamJumps;
    double newFitProposals = fitProposals, newDreamProposals = dreamProposals;
    double newFitAccepted = windowFitAccepted;
    std::size_t proposedFromFit = 0, acceptedFromFit = 0;
    for (std::size_t c = 0; c < n; ++c)
        if (usedFit[c] == 1) {
            ++proposedFromFit;
            acceptedFromFit += accepted[c] ? 1 : 0;
        }
    if (!context.collected) {
        scale.assign(d, 0.0);
        for (std::size_t j = 0; j < d; ++j) {
            double mean = 0.0, sum = 0.0;
            for (std::size_t c = 0; c < n; ++c)
                mean += positions[c * d + j];
            mean /= static_cast<double>(n);
            for (std::size_t c = 0; c < n; ++c)
                sum += (positions[c * d + j] - mean) * (positions[c * d + j] - mean);
            scale[j] = std::sqrt(sum / static_cast<double>(n));
        }
        for (std::size_t c = 0; c < n; ++c) {
            double jump = 0.0;
            if (accepted[c])
                for (std::size_t j = 0; j < d; ++j)
                    if (scale[j] > 0.0) {
                        const double step = (positions[c * d + j] - context.population[c * d + j]) / scale[j];
                        jump += step * step;
                    }
            if (!std::isfinite(jump))
                jump = 0.0;
            if (usedFit[c] == 2)
                continue; // the burn-in walk counts for neither kind
            if (usedFit[c] == 1) {
                newFitJumps += jump;
                newFitProposals += 1.0;
                newFitAccepted += accepted[c] ? 1.0 : 0.0;
            } else {
                newDreamJumps += jump;
                newDreamProposals += 1.0;
            }
        }
    }
    dream->endTransition(context, accepted, positions, values);
    for (std::size_t c = 0; c < n; ++c)
        if (usedFit[c] == 1 && accepted[c]) {
            std::copy(&proposedPositions[c * d], &proposedPositions[c * d] + d, &cachedPositions[c * d]);
            cachedLogQ[c] = proposedLogQ[c];
        }
    if (context.collected) {
        ++numTransitions;
        numFitProposals += proposedFromFit;
        numFitAccepted += acceptedFromFit;
        return;
    }

    // The window of burn-in transitions (a, b] between two refits (a = 0 for the first): states join the
    // buffer every s-th transition, s chosen so that the window's states fit its capacity, and the refit at b
    // uses that window alone. Spreading the states over the window keeps a chain's repeated (rejected) states
    // from forming clusters of their own.
    const std::size_t capacity = bufferCapacity(d);
    const std::size_t r = static_cast<std::size_t>(refitInterval);
    const std::size_t burnIn = numBurnIn + 1;
    std::size_t windowStart = 0, windowEnd = r;
    while (windowEnd < burnIn) {
        windowStart = windowEnd;
        windowEnd += std::min(windowEnd, kLongestWindow * r);
    }
    const std::size_t length = windowEnd - windowStart;
    const std::size_t stride = std::max<std::size_t>(1, (length * n + capacity - 1) / capacity);
    const bool refit = burnIn == windowEnd;
    const bool append = (burnIn - windowStart) % stride == 0 && bufferCount < capacity;
    const std::size_t appended = append ? std::min(n, capacity - bufferCount) : 0;
    buffer.reserve((bufferCount + appended) * d); // the only allocation of the buffer; may throw
    PopulationFit newFit;
    bool fitted = false;
    if (refit) {
        std::vector<double> points(buffer);
        points.insert(points.end(), positions, positions + appended * d);
        fitted = refitFrom(points, n, d, newFit);
    }

    // Commit: nothing below throws.
    ++numTransitions;
    numBurnIn = burnIn;
    numFitProposals += proposedFromFit;
    numFitAccepted += acceptedFromFit;
    fitJumps = newFitJumps;
    dreamJumps = newDreamJumps;
    fitProposals = newFitProposals;
    dreamProposals = newDreamProposals;
    windowFitAccepted = newFitAccepted;
    bufferDimensions = d;
    buffer.insert(buffer.end(), positions, positions + appended * d);
    bufferCount += appended;
    if (refit) {
        // The replaced buffer and fit become the undo point's (swaps and moves: no allocation).
        undo.buffer.swap(buffer);
        buffer.clear();
        bufferCount = 0;
        undo.fit = std::move(fit);
        undo.hasFit = true;
    }
    if (refit) {
        ++numFits;
        clearCache();
        if (fitted) {
            fit = std::move(newFit);
            if (status != fit_ready || !adaptProbability) {
                probability = initialProbability;
            } else if (fitProposals > 0.0 && dreamProposals > 0.0) {
                const double jf = fitJumps / fitProposals, jd = dreamJumps / dreamProposals;
                // A fit that is seldom accepted misses part of the target (a banana's arms, heavy
                // tails): its rare long jumps would still win on jumps alone, so its share falls
                // with the square of its acceptance below one half.
                // In many dimensions a random walk gains only about 0.3 / d per evaluation, so a
                // lower acceptance is still worth its share there.
                const double trusted =
                    kTrustedAcceptance * std::min(1.0, kTrustedDimensions / static_cast<double>(d));
                const double acceptance = windowFitAccepted / fitProposals;
                const double trust = std::min(1.0, (acceptance / trusted) * (acceptance / trusted));
                if (jf + jd > 0.0)
                    probability = std::min(kHighestAdapted, std::max(kLowestAdapted, trust * jf / (jf + jd)));
            }
            status = fit_ready;
        } else {
            fit = PopulationFit();
            status = fit_degenerate;
            probability = 0.0;
        }
        fitJumps = dreamJumps = fitProposals = dreamProposals = windowFitAccepted = 0.0;
    }
}

} // namespace ZelDREAM
