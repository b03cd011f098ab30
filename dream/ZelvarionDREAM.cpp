#include "ZelvarionDREAM.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZelvarionSparseGrid.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamModelBatch.hpp"
#include "zeldreamPriorSet.hpp"

namespace ZelDREAM {

// ---------------------------------------------------------------------------------------------
// The sampler
// ---------------------------------------------------------------------------------------------

namespace {

// A target whose evaluate() answers with the wrong number of values, at the start or in a transition.
const char* const kWrongValueCount =
    "ERROR: the target's evaluate() returned a number of values different from the number of points";

// Every move's proposals for one transition, written over the chains' positions in `state` (which
// hold the snapshot on entry). flag[c] becomes 1 for a proposal inside the domain; returns their
// number. Instantiated for PlainMove, a final class, so its loop makes direct, inlined calls.
template <class Move>
std::size_t proposeAll(Move& move, const DREAMMoveContext& context, double* state, char* flag,
                       double* logRatio) {
    const std::size_t n = context.numChains, d = context.numDimensions;
    std::size_t numInDomain = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double* xi = state + i * d;
        logRatio[i] = 0.0;
        bool inside = move.propose(context, i, xi, logRatio[i]);
        // The plain move tests each coordinate as it draws (it stops drawing at the first one
        // outside), so testing its proposals again would only cost time.
        if (!std::is_same<Move, PlainMove>::value) {
            for (std::size_t j = 0; inside && j < d; ++j)
                inside = isInsideLimits(xi[j], context.lowerLimits[j], context.upperLimits[j]);
        }
        flag[i] = inside ? 1 : 0;
        numInDomain += inside ? 1 : 0;
    }
    return numInDomain;
}

// Copies of all chains' positions and values that a collection holds besides its samples and
// history, at most: the chain state, the transition's snapshot and packed proposals (with new
// values and evaluation output), and starting points drawn before they are adopted.
constexpr std::size_t kWorkingCopies = 4;

// a * b into `product`; false when it does not fit a size_t.
bool multiplyFits(std::size_t a, std::size_t b, std::size_t& product) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
        return false;
    product = a * b;
    return true;
}

// Full precision, so that a message names the value that was refused.
std::string formatNumber(double x) {
    std::ostringstream out;
    out.precision(std::numeric_limits<double>::max_digits10);
    out << x;
    return out.str();
}

// Every coordinate of every starting position inside the flat limits; NaN counts as outside.
void requireStartInDomain(const std::vector<double>& state, std::size_t d, const std::vector<double>& low,
                          const std::vector<double>& high, const char* origin) {
    for (std::size_t p = 0; p < state.size(); ++p) {
        const std::size_t j = p % d;
        const double x = state[p];
        if (low[j] <= x && x <= high[j])
            continue;
        const std::string where = "ERROR: chain " + std::to_string(p / d) + " cannot start: its coordinate " +
                                  std::to_string(j) + " (" + origin + ") ";
        if (std::isnan(x))
            throw std::runtime_error(where + "is NaN");
        throw std::runtime_error(where + "is " + formatNumber(x) + ", outside the target's bounds [" +
                                 formatNumber(low[j]) + ", " + formatNumber(high[j]) + "]");
    }
}

} // namespace

const std::size_t ZelvarionDREAM::kMaxCollectionBytes = static_cast<std::size_t>(
    std::min<unsigned long long>(1ULL << 44, static_cast<unsigned long long>(PTRDIFF_MAX)));

ZelvarionDREAM::ZelvarionDREAM()
    : numDimensions(-1), numChains(-1), target(nullptr), jumpScale(1.0), stateReady(false),
      positionsChecked(false), valuesReady(false), valuesAreLog(false), uniformSource(&defaultUniform),
      move(&plainMove), progressEvery(1), countedTransitions(0) {}

ZelvarionDREAM::~ZelvarionDREAM() {
    clear();
}

const char* ZelvarionDREAM::getVersion() {
    return "6.0";
}
int ZelvarionDREAM::getVersionMajor() {
    return 6;
}
int ZelvarionDREAM::getVersionMinor() {
    return 0;
}

void ZelvarionDREAM::clear() {
    corrections.clear();
    numDimensions = -1;
    numChains = -1;
    stateReady = false;
    valuesReady = false;
    target = nullptr;
    jumpScale = 0.0;
}

void ZelvarionDREAM::setNumChains(int chains) {
    numChains = chains;
    stateReady = false;
    valuesReady = false;
}

int ZelvarionDREAM::getNumChains() const {
    return numChains;
}
int ZelvarionDREAM::getNumDimensions() const {
    return numDimensions;
}
void ZelvarionDREAM::setJumpScale(double scale) {
    jumpScale = scale;
}
double ZelvarionDREAM::getJumpScale() {
    return jumpScale;
}

void ZelvarionDREAM::overwriteBaseUnifrom(const BaseUniform* source) {
    if (source == nullptr)
        throw std::invalid_argument(
            "ERROR: overwriteBaseUnifrom() needs a uniform source, not a null pointer");
    uniformSource = source;
}

void ZelvarionDREAM::setMove(DREAMMove* newMove) {
    move = newMove != nullptr ? newMove : &plainMove;
}

DREAMMove* ZelvarionDREAM::getMove() const {
    return move;
}

ProbabilityWeightFunction* ZelvarionDREAM::getProbabilityWeightFunction() const {
    return target;
}

void ZelvarionDREAM::getDomainLimits(std::vector<double>& lower, std::vector<double>& upper) const {
    lower = target != nullptr ? lowerLimit : std::vector<double>();
    upper = target != nullptr ? upperLimit : std::vector<double>();
}

void ZelvarionDREAM::setProbabilityWeightFunction(ProbabilityWeightFunction* newTarget) {
    if (newTarget == nullptr)
        throw std::invalid_argument(
            "ERROR: setProbabilityWeightFunction() needs a target, not a null pointer");
    clear();
    const int dims = newTarget->getNumDimensions();
    if (dims < 0)
        throw std::runtime_error(
            "ERROR: the target given to setProbabilityWeightFunction() reports a negative "
            "number of dimensions");
    const std::size_t d = static_cast<std::size_t>(dims);

    // The bounds are gathered in local copies and committed together, so a target that throws
    // from getDomainBounds() leaves the sampler cleared rather than half installed.
    std::vector<bool> below(boundedBelow), above(boundedAbove);
    std::vector<double> lower(lowerBounds), upper(upperBounds);
    auto resizeAll = [&]() {
        below.resize(d, false);
        above.resize(d, false);
        lower.resize(d, 0.0);
        upper.resize(d, 0.0);
    };
    resizeAll();
    newTarget->getDomainBounds(below, above);
    newTarget->getDomainBounds(lower, upper);
    if (lower.empty()) {
        resizeAll();
        // Seeded with the flags held so far (false where the vector form said nothing), so a
        // target that overrides no flag form at all gets unbounded dimensions.
        std::unique_ptr<bool[]> belowArray(new bool[d]), aboveArray(new bool[d]);
        for (std::size_t j = 0; j < d; ++j) {
            belowArray[j] = below[j];
            aboveArray[j] = above[j];
        }
        newTarget->getDomainBounds(belowArray.get(), aboveArray.get());
        for (std::size_t j = 0; j < d; ++j) {
            below[j] = belowArray[j];
            above[j] = aboveArray[j];
        }
        newTarget->getDomainBounds(lower.data(), upper.data());
    }
    // A target that breaks the vector-form contract must not leave short arrays for the
    // transition to read past.
    resizeAll();
    // A NaN limit would let every coordinate pass the domain test on that side.
    for (std::size_t j = 0; j < d; ++j) {
        const bool nanBelow = below[j] && std::isnan(lower[j]);
        if (nanBelow || (above[j] && std::isnan(upper[j])))
            throw std::invalid_argument(
                "ERROR: the target given to setProbabilityWeightFunction() reports a NaN " +
                std::string(nanBelow ? "lower" : "upper") + " bound for dimension " + std::to_string(j));
    }

    // Flat limits for the transition: an unenforced side becomes an infinite limit, which
    // gives the same verdict as testing the flag first (including for NaN coordinates).
    std::vector<double> lowLimit(d), highLimit(d);
    for (std::size_t j = 0; j < d; ++j) {
        lowLimit[j] = below[j] ? lower[j] : -std::numeric_limits<double>::infinity();
        highLimit[j] = above[j] ? upper[j] : std::numeric_limits<double>::infinity();
    }
    corrections.assign(d, nullptr);

    boundedBelow.swap(below);
    boundedAbove.swap(above);
    lowerBounds.swap(lower);
    upperBounds.swap(upper);
    lowerLimit.swap(lowLimit);
    upperLimit.swap(highLimit);
    target = newTarget;
    numDimensions = dims;
}

void ZelvarionDREAM::requireStateTarget() const {
    if (numDimensions < 1)
        throw std::runtime_error("ERROR: setChainState() needs a target with at least one dimension, call "
                                 "setProbabilityWeightFunction() first");
}

std::size_t ZelvarionDREAM::wholeChainCount(std::size_t length) const {
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    if (length % d != 0)
        throw std::invalid_argument("ERROR: setChainState() needs whole chain positions, the length of the "
                                    "state must be a multiple of the number of dimensions");
    if (length / d > static_cast<std::size_t>(INT_MAX))
        throw std::invalid_argument("ERROR: setChainState() got more chain positions than an int can count");
    return length / d;
}

void ZelvarionDREAM::adoptChainState(const std::vector<double>& state, std::size_t chains) {
    const long long expected = static_cast<long long>(numDimensions) * static_cast<long long>(numChains);
    chainState = state;
    if (static_cast<long long>(state.size()) != expected)
        numChains = static_cast<int>(chains);
    stateReady = true;
    positionsChecked = false;
    valuesReady = false;
}

void ZelvarionDREAM::setChainState(const std::vector<double>& state) {
    requireStateTarget();
    adoptChainState(state, wholeChainCount(state.size()));
}

void ZelvarionDREAM::setChainState(const double* state) {
    requireStateTarget();
    if (numChains < 1)
        throw std::runtime_error("ERROR: setChainState() with an array needs the number of chains, call "
                                 "setNumChains() first");
    if (state == nullptr)
        throw std::invalid_argument("ERROR: setChainState() needs an array of positions, not a null pointer");
    const std::size_t total = static_cast<std::size_t>(numDimensions) * static_cast<std::size_t>(numChains);
    chainState.assign(state, state + total);
    stateReady = true;
    positionsChecked = false;
    valuesReady = false;
}

void ZelvarionDREAM::setChainState(const std::vector<double>& state, const std::vector<double>& values,
                                   bool valuesAreLogForm) {
    requireStateTarget();
    const std::size_t chains = wholeChainCount(state.size());
    if (values.size() != chains)
        throw std::invalid_argument("ERROR: setChainState() needs one target value per chain position");
    // A chain at a NaN value never accepts a proposal (every comparison with NaN is false).
    for (std::size_t c = 0; c < chains; ++c)
        if (std::isnan(values[c]))
            throw std::invalid_argument("ERROR: setChainState() got a NaN target value for chain " +
                                        std::to_string(c));
    adoptChainState(state, chains);
    pdfValues = values;
    valuesAreLog = valuesAreLogForm;
    valuesReady = true;
}

void ZelvarionDREAM::requireChainsAndTarget() const {
    if (numChains < 1)
        throw std::runtime_error("ERROR: must call setNumChains() before collectSamples()");
    if (target == nullptr)
        throw std::runtime_error("ERROR: must call setProbabilityWeightFunction() before collectSamples()");
}

void ZelvarionDREAM::prepareChains(bool useLogForm) {
    const std::size_t n = static_cast<std::size_t>(numChains);
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    if (!stateReady) {
        // Drawn aside and adopted only when all lie in the domain, so a refusal changes nothing.
        std::vector<double> drawn(n * d);
        for (std::size_t c = 0; c < n; ++c)
            target->getInitialSample(drawn.data() + c * d);
        requireStartInDomain(drawn, d, lowerLimit, upperLimit, "from getInitialSample()");
        chainState.swap(drawn);
        stateReady = true;
    } else if (!positionsChecked) {
        // Only positions set from outside need the test: transitions keep chains in the domain.
        requireStartInDomain(chainState, d, lowerLimit, upperLimit, "set by setChainState()");
    }
    positionsChecked = true;
    if (!valuesReady || valuesAreLog != useLogForm) {
        valuesReady = false;
        pdfValues.clear();
        target->evaluate(chainState, pdfValues, useLogForm);
        if (pdfValues.empty()) {
            pdfValues.assign(n, 0.0);
            target->evaluate(numChains, chainState.data(), pdfValues.data(), useLogForm);
        } else if (pdfValues.size() != n) {
            throw std::runtime_error(kWrongValueCount);
        }
        // A chain at a NaN value would never accept a proposal.
        for (std::size_t c = 0; c < n; ++c)
            if (std::isnan(pdfValues[c]))
                throw std::runtime_error("ERROR: chain " + std::to_string(c) +
                                         " cannot start: the target's value at its starting position is NaN");
        valuesReady = true;
        valuesAreLog = useLogForm;
    }
}

void ZelvarionDREAM::advanceMCMCDREAM(bool useLogForm) {
    requireCollection(0, 1);
    prepareChains(useLogForm);
    transition(useLogForm, true);
}

void ZelvarionDREAM::transition(bool useLogForm, bool collected) {
    const std::size_t n = static_cast<std::size_t>(numChains);
    const std::size_t d = static_cast<std::size_t>(numDimensions);

    snapshot.assign(chainState.begin(), chainState.end());
    inDomain.resize(n);
    newValues.resize(n);
    logRatios.resize(n);
    if (collected && acceptedCount.size() != n) {
        acceptedCount.assign(n, 0);
        countedTransitions = 0;
    }

    double* state = chainState.data();
    char* flag = inDomain.data();
    double* value = newValues.data();
    const double* logRatio = logRatios.data();
    const DREAMMoveContext context{n,
                                   d,
                                   snapshot.data(),
                                   pdfValues.data(),
                                   useLogForm,
                                   collected,
                                   uniformSource,
                                   corrections.data(),
                                   lowerLimit.data(),
                                   upperLimit.data(),
                                   target};
    // The plain move has no hooks; calling it directly keeps the default transition as fast as
    // it was before moves became replaceable.
    PlainMove* const plain = dynamic_cast<PlainMove*>(move);
    try {
        // Proposals. Every difference reads the snapshot, and chain i's own coordinates are
        // untouched before its turn, so all proposals come from the population at the start.
        std::size_t numInDomain;
        if (plain != nullptr) {
            numInDomain = proposeAll(*plain, context, state, flag, logRatios.data());
        } else {
            move->beginTransition(context);
            numInDomain = proposeAll(*move, context, state, flag, logRatios.data());
        }

        // One batch evaluation, also when no proposal is left.
        const bool allInDomain = (numInDomain == n);
        if (!allInDomain) {
            packedProposals.resize(numInDomain * d);
            double* packed = packedProposals.data();
            for (std::size_t i = 0; i < n; ++i) {
                if (flag[i]) {
                    std::copy(state + i * d, state + i * d + d, packed);
                    packed += d;
                }
            }
        }
        const std::vector<double>& points = allInDomain ? chainState : packedProposals;
        evaluated.clear();
        target->evaluate(points, evaluated, useLogForm);
        if (evaluated.empty()) {
            std::fill(newValues.begin(), newValues.end(), 0.0);
            target->evaluate(static_cast<int>(numInDomain), points.data(), value, useLogForm);
        } else if (evaluated.size() == numInDomain) {
            std::copy(evaluated.begin(), evaluated.end(), value);
        } else {
            throw std::runtime_error(kWrongValueCount);
        }
        if (!allInDomain) {
            // Spread the packed values back to their chains; walking down keeps the source
            // index m at or below i, so the move can be done in place.
            std::size_t m = numInDomain;
            for (std::size_t i = n; i-- > 0;)
                value[i] = flag[i] ? value[--m] : 0.0;
        }

        // Metropolis decisions: the flags become "accepted" and the values the chains' next
        // values. pdfValues is written only after the last draw, so a throwing source leaves the
        // values as they were. A move's log proposal ratio, where it gives one, multiplies the
        // ratio of the values.
        const double* current = pdfValues.data();
        for (std::size_t i = 0; i < n; ++i) {
            const double proposed = value[i];
            bool accept = false;
            if (flag[i]) {
                if (logRatio[i] == 0.0) {
                    accept = proposed > current[i];
                    if (!accept) {
                        const double u = uniformSource->getSample01();
                        accept =
                            useLogForm ? (proposed - current[i] > std::log(u)) : (proposed / current[i] > u);
                    }
                } else {
                    const double ratio = useLogForm ? proposed - current[i] + logRatio[i]
                                                    : proposed / current[i] * std::exp(logRatio[i]);
                    accept = useLogForm ? ratio > 0.0 : ratio > 1.0;
                    if (!accept) {
                        const double u = uniformSource->getSample01();
                        accept = useLogForm ? (ratio > std::log(u)) : (ratio > u);
                    }
                }
            }
            flag[i] = accept ? 1 : 0;
            value[i] = accept ? proposed : current[i];
        }
    } catch (...) {
        std::copy(snapshot.begin(), snapshot.end(), chainState.begin());
        throw;
    }

    // Rejected chains return to the snapshot. Selecting per coordinate avoids a branch on the
    // (unpredictable) verdict.
    const double* snap = snapshot.data();
    for (std::size_t i = 0; i < n; ++i) {
        const bool keep = flag[i] != 0;
        double* xi = state + i * d;
        const double* si = snap + i * d;
        for (std::size_t j = 0; j < d; ++j)
            xi[j] = keep ? xi[j] : si[j];
    }
    std::copy(value, value + n, pdfValues.begin());
    if (collected) {
        for (std::size_t i = 0; i < n; ++i)
            acceptedCount[i] += static_cast<std::size_t>(flag[i]);
        ++countedTransitions;
    }
    if (plain == nullptr)
        move->endTransition(context, flag, state, pdfValues.data());
}

void ZelvarionDREAM::runCollection(int numBurnIn, int numSamples, int thinning, double* samples,
                                   bool useLogForm) {
    const std::size_t n = static_cast<std::size_t>(numChains);
    const std::size_t perTransition = n * static_cast<std::size_t>(numDimensions);
    const std::size_t count = static_cast<std::size_t>(numSamples);
    const std::size_t thin = static_cast<std::size_t>(thinning);
    const std::size_t burnIn = numBurnIn > 0 ? static_cast<std::size_t>(numBurnIn) : 0;
    const std::size_t collected = count * thin; // below 2^62: both factors are ints
    const std::size_t total = burnIn + collected;
    acceptedCount.assign(n, 0);
    countedTransitions = 0;
    pdfHistory.resize(count * n);
    std::size_t stored = 0;
    try {
        for (std::size_t t = 0; t < burnIn; ++t) {
            transition(useLogForm, false);
            reportProgress(t + 1, total, burnIn);
        }
        std::size_t untilStored = thin;
        for (std::size_t t = 0; t < collected; ++t) {
            transition(useLogForm, true);
            if (--untilStored == 0) {
                std::copy(chainState.begin(), chainState.end(), samples + stored * perTransition);
                std::copy(pdfValues.begin(), pdfValues.end(),
                          pdfHistory.begin() + static_cast<std::ptrdiff_t>(stored * n));
                ++stored;
                untilStored = thin;
            }
            reportProgress(burnIn + t + 1, total, burnIn);
        }
    } catch (...) {
        // The history keeps what the completed transitions recorded, nothing stale.
        pdfHistory.resize(stored * n);
        throw;
    }
}

void ZelvarionDREAM::reportProgress(std::size_t done, std::size_t total, std::size_t burnIn) const {
    if (!progressCallback || (done % progressEvery != 0 && done != total))
        return;
    double acceptance = std::numeric_limits<double>::quiet_NaN();
    if (countedTransitions > 0) {
        std::size_t accepted = 0;
        for (std::size_t count : acceptedCount)
            accepted += count;
        acceptance = static_cast<double>(accepted) /
                     (static_cast<double>(countedTransitions) * static_cast<double>(acceptedCount.size()));
    }
    progressCallback(SamplingProgress{done, total, burnIn, acceptance});
}

void ZelvarionDREAM::setProgressCallback(ProgressCallback callback, int every) {
    if (every < 1)
        throw std::invalid_argument(
            "ERROR: setProgressCallback() needs a report interval of at least 1 transition");
    progressCallback = std::move(callback);
    progressEvery = static_cast<std::size_t>(every);
}

void ZelvarionDREAM::requireStorableSizes(std::size_t numSamples) const {
    // (S + copies) * N * (d + 1) doubles: the samples and the history, the chain state and the
    // transition's scratch.
    const std::size_t n = static_cast<std::size_t>(numChains);
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    std::size_t slots = 0, doubles = 0, bytes = 0;
    const bool fits = multiplyFits(numSamples + kWorkingCopies, n, slots) &&
                      multiplyFits(slots, d + 1, doubles) && multiplyFits(doubles, sizeof(double), bytes) &&
                      bytes <= kMaxCollectionBytes;
    if (!fits)
        throw std::length_error("ERROR: a collection of " + std::to_string(numSamples) + " samples of " +
                                std::to_string(n) + " chains in " + std::to_string(d) +
                                " dimensions needs more than the " + std::to_string(kMaxCollectionBytes) +
                                " bytes a collection may hold");
}

namespace {
void requireSampleCount(int numSamples) {
    if (numSamples < 0)
        throw std::invalid_argument("ERROR: collectSamples() needs a number of samples that is not negative");
}
void requireSamplesArray(const double* samples, int numSamples) {
    if (samples == nullptr && numSamples > 0)
        throw std::invalid_argument(
            "ERROR: collectSamples() needs an array for the samples, not a null pointer");
}
} // namespace

void ZelvarionDREAM::requireCollection(int numSamples, int thinning) const {
    requireChainsAndTarget();
    requireSampleCount(numSamples);
    if (thinning < 1)
        throw std::invalid_argument("ERROR: collectSamples() needs a thinning of at least 1");
    requireStorableSizes(static_cast<std::size_t>(numSamples));
}

void ZelvarionDREAM::collectSamples(int numBurnIn, int numSamples, double* samples, bool useLogForm) {
    collectSamples(numBurnIn, numSamples, 1, samples, useLogForm);
}

double* ZelvarionDREAM::collectSamples(int numBurnIn, int numSamples, bool useLogForm) {
    requireCollection(numSamples, 1);
    prepareChains(useLogForm);
    const std::size_t total = static_cast<std::size_t>(numDimensions) * static_cast<std::size_t>(numSamples) *
                              static_cast<std::size_t>(numChains);
    std::unique_ptr<double[]> result(new double[total]);
    runCollection(numBurnIn, numSamples, 1, result.get(), useLogForm);
    return result.release();
}

void ZelvarionDREAM::collectSamples(int numBurnIn, int numSamples, std::vector<double>& samples,
                                    bool useLogForm) {
    collectSamples(numBurnIn, numSamples, 1, samples, useLogForm);
}

void ZelvarionDREAM::collectSamples(int numBurnIn, int numSamples, int thinning, double* samples,
                                    bool useLogForm) {
    requireCollection(numSamples, thinning);
    requireSamplesArray(samples, numSamples);
    prepareChains(useLogForm);
    runCollection(numBurnIn, numSamples, thinning, samples, useLogForm);
}

void ZelvarionDREAM::collectSamples(int numBurnIn, int numSamples, int thinning, std::vector<double>& samples,
                                    bool useLogForm) {
    requireCollection(numSamples, thinning);
    prepareChains(useLogForm);
    samples.resize(static_cast<std::size_t>(numSamples) * static_cast<std::size_t>(numDimensions) *
                   static_cast<std::size_t>(numChains));
    runCollection(numBurnIn, numSamples, thinning, samples.data(), useLogForm);
}

void ZelvarionDREAM::setCorrectionAll(BasePDF* correction) {
    if (numDimensions < 1)
        throw std::runtime_error("ERROR: cannot setCorrectionAll() before setProbabilityWeightFunction()");
    std::fill(corrections.begin(), corrections.end(), correction);
}

void ZelvarionDREAM::setCorrection(int dimension, BasePDF* correction) {
    if (numDimensions < 1)
        throw std::runtime_error("ERROR: cannot setCorrection() before the setProbabilityWeightFunction()");
    if (dimension < 0 || dimension >= numDimensions)
        throw std::invalid_argument("ERROR: setCorrection() called with incorrect dimension");
    corrections[static_cast<std::size_t>(dimension)] = correction;
}

BasePDF* ZelvarionDREAM::getCorrection(int dimension) {
    if (dimension < 0 || dimension >= numDimensions)
        throw std::invalid_argument("ERROR: getCorrection() called with incorrect dimension");
    return corrections[static_cast<std::size_t>(dimension)];
}

double* ZelvarionDREAM::getPDFHistory() const {
    double* copy = new double[pdfHistory.size()];
    std::copy(pdfHistory.begin(), pdfHistory.end(), copy);
    return copy;
}

void ZelvarionDREAM::getPDFHistory(std::vector<double>& history) const {
    history = pdfHistory;
}

void ZelvarionDREAM::getAcceptanceRates(std::vector<double>& rates) const {
    rates.clear();
    if (countedTransitions == 0)
        return;
    rates.reserve(acceptedCount.size());
    for (std::size_t count : acceptedCount)
        rates.push_back(static_cast<double>(count) / static_cast<double>(countedTransitions));
}

void ZelvarionDREAM::getChainState(std::vector<double>& state) const {
    if (stateReady)
        state = chainState;
    else
        state.clear();
}

void ZelvarionDREAM::getChainValues(std::vector<double>& values) const {
    if (valuesReady)
        values = pdfValues;
    else
        values.clear();
}

bool ZelvarionDREAM::areChainValuesLog() const {
    return valuesAreLog;
}

// ---------------------------------------------------------------------------------------------
// Helpers of the posterior and the grid likelihood
// ---------------------------------------------------------------------------------------------

namespace {

// A missing prior is a caller's mistake; name it instead of dereferencing null. d pointer tests
// per call, negligible beside the densities that follow.
void posteriorRequirePriors(const std::vector<BasePDF*>& priors, const char* operation, const char* setter) {
    const std::size_t j = PriorSet::findMissing(priors);
    if (j < priors.size())
        throw std::runtime_error(std::string("ERROR: ") + operation + " has no prior for dimension " +
                                 std::to_string(j) + ", set one with " + setter);
}

// y[i] += sum_j log p_j(x_ij) or y[i] *= prod_j p_j(x_ij), i then j ascending.
void posteriorFoldPriors(const std::vector<BasePDF*>& priors, const double* x, std::size_t numPoints,
                         std::vector<double>& y, bool useLogForm) {
    const std::size_t d = priors.size();
    for (std::size_t i = 0; i < numPoints; ++i)
        y[i] = PriorSet::foldPoint(priors, x + i * d, y[i], useLogForm);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// PosteriorFromModel
// ---------------------------------------------------------------------------------------------

PosteriorFromModel::PosteriorFromModel(const ZelGrid::ZelvarionSparseGrid* sparseGrid)
    : grid(sparseGrid), model(nullptr), numDimensions(0), numOutputs(0), numData(0), data(nullptr),
      likelihood(nullptr) {
    if (grid == nullptr)
        throw std::invalid_argument("ERROR: PosteriorFromModel() needs a grid, not a null pointer");
    numDimensions = grid->getNumDimensions();
    if (numDimensions < 1)
        throw std::runtime_error("ERROR: PosteriorFromModel() cannot load a grid with no dimension");
    numOutputs = grid->getNumOutputs();
    if (numOutputs < 1)
        throw std::runtime_error("ERROR:PosteriorFromModel() cannot work with a grid with no outputs");
    PriorSet::adoptDefaults(grid, defaultPriors, priors);
}

PosteriorFromModel::PosteriorFromModel(const CustomModelWrapper* customModel)
    : grid(nullptr), model(customModel), numDimensions(0), numOutputs(0), numData(0), data(nullptr),
      likelihood(nullptr) {
    if (model == nullptr)
        throw std::invalid_argument("ERROR: PosteriorFromModel() needs a model, not a null pointer");
    numDimensions = model->getNumDimensions();
    if (numDimensions < 1)
        throw std::runtime_error("ERROR: PosteriorFromModel() cannot load a model with dimension < 1");
    numOutputs = model->getNumOutputs();
    if (numOutputs < 1)
        throw std::runtime_error("ERROR:PosteriorFromModel() cannot work with a model with no outputs");
    defaultPriors.assign(static_cast<std::size_t>(numDimensions), nullptr);
    priors.assign(static_cast<std::size_t>(numDimensions), nullptr);
}

PosteriorFromModel::~PosteriorFromModel() {
    PriorSet::deleteAll(defaultPriors);
}

int PosteriorFromModel::getNumDimensions() const {
    return numDimensions;
}

void PosteriorFromModel::setLikelihood(BaseLikelihood* newLikelihood) {
    // A likelihood reading more outputs per evaluation than the model writes would read past the
    // end of the batch (fewer: the wrong outputs).
    const int expected =
        newLikelihood != nullptr ? newLikelihood->getNumOutputs() : BaseLikelihood::unknownOutputs;
    if (expected != BaseLikelihood::unknownOutputs && expected != numOutputs)
        throw std::invalid_argument("ERROR: PosteriorFromModel::setLikelihood() got a likelihood of " +
                                    std::to_string(expected) + " outputs for a " +
                                    (grid != nullptr ? "grid" : "model") + " of " +
                                    std::to_string(numOutputs) + " outputs");
    likelihood = newLikelihood;
}

void PosteriorFromModel::setData(int count, const double* values) {
    numData = count;
    data = values;
}

void PosteriorFromModel::overwritePDF(int dimension, BasePDF* prior) {
    if (dimension < 0 || dimension >= numDimensions)
        throw std::invalid_argument("ERROR: overwritePDF() called with incorrect dimension");
    priors[static_cast<std::size_t>(dimension)] = prior;
}

void PosteriorFromModel::evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
    if (likelihood == nullptr)
        throw std::runtime_error("ERROR: PosteriorFromModel::evaluate() called before setLikelihood()");
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    const std::size_t numPoints = x.size() / d;
    if (numPoints > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error(
            "ERROR: PosteriorFromModel::evaluate() received more points than an int counts");
    if (numPoints > 0)
        posteriorRequirePriors(priors, "PosteriorFromModel::evaluate()", "overwritePDF()");

    std::vector<double> outputs;
    ModelBatch::evaluate(grid, model, x, numPoints, d, numOutputs, outputs, "PosteriorFromModel::evaluate()");

    likelihood->getLikelihood(static_cast<int>(numPoints), outputs.data(), y, numData, data, useLogForm);
    if (y.size() != numPoints)
        throw std::runtime_error("ERROR: PosteriorFromModel::evaluate() expected " +
                                 std::to_string(numPoints) + " likelihood values, got " +
                                 std::to_string(y.size()));
    posteriorFoldPriors(priors, x.data(), numPoints, y, useLogForm);
}

void PosteriorFromModel::getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
    posteriorRequirePriors(priors, "PosteriorFromModel::getDomainBounds()", "overwritePDF()");
    PriorSet::getBoundFlags(priors, lower, upper);
}

void PosteriorFromModel::getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
    posteriorRequirePriors(priors, "PosteriorFromModel::getDomainBounds()", "overwritePDF()");
    PriorSet::getBoundValues(priors, lower, upper);
}

void PosteriorFromModel::getInitialSample(double* x) {
    posteriorRequirePriors(priors, "PosteriorFromModel::getInitialSample()", "overwritePDF()");
    PriorSet::drawInitial(priors, x);
}

// ---------------------------------------------------------------------------------------------
// LikelihoodZSG
// ---------------------------------------------------------------------------------------------

LikelihoodZSG::LikelihoodZSG(const ZelGrid::ZelvarionSparseGrid* sparseGrid, bool logForm)
    : grid(sparseGrid), gridLogForm(logForm), numDimensions(0) {
    if (grid == nullptr)
        throw std::invalid_argument("ERROR: LikelihoodZSG() needs a grid, not a null pointer");
    numDimensions = grid->getNumDimensions();
    if (numDimensions < 1)
        throw std::runtime_error(
            "ERROR: in LikelihoodZSG() the likelihood specified has dimension less than 1");
    const int outputs = grid->getNumOutputs();
    if (outputs != 1)
        throw std::runtime_error("ERROR: in LikelihoodZSG() the likelihood specified must have exactly one "
                                 "output, the grid has " +
                                 std::to_string(outputs));
    PriorSet::adoptDefaults(grid, defaultPriors, priors);
}

LikelihoodZSG::~LikelihoodZSG() {
    PriorSet::deleteAll(defaultPriors);
}

int LikelihoodZSG::getNumDimensions() const {
    return numDimensions;
}

void LikelihoodZSG::setPDF(int dimension, BasePDF* prior) {
    if (dimension >= 0 && dimension < numDimensions)
        priors[static_cast<std::size_t>(dimension)] = prior;
}

void LikelihoodZSG::evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    const std::size_t numPoints = x.size() / d;
    if (numPoints > 0)
        posteriorRequirePriors(priors, "LikelihoodZSG::evaluate()", "setPDF()");
    ModelBatch::evaluateGrid(grid, x, numPoints * d, y);
    if (numPoints == 0)
        return;
    // Only a grid remade behind this object's back could answer otherwise.
    if (y.size() != numPoints)
        throw std::runtime_error("ERROR: LikelihoodZSG::evaluate() expected " + std::to_string(numPoints) +
                                 " grid values, got " + std::to_string(y.size()));
    if (gridLogForm && !useLogForm) {
        for (std::size_t i = 0; i < numPoints; ++i)
            y[i] = std::exp(y[i]);
    } else if (!gridLogForm && useLogForm) {
        for (std::size_t i = 0; i < numPoints; ++i)
            y[i] = std::log(y[i]);
    }
    posteriorFoldPriors(priors, x.data(), numPoints, y, useLogForm);
}

void LikelihoodZSG::getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
    posteriorRequirePriors(priors, "LikelihoodZSG::getDomainBounds()", "setPDF()");
    PriorSet::getBoundFlags(priors, lower, upper);
}

void LikelihoodZSG::getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
    posteriorRequirePriors(priors, "LikelihoodZSG::getDomainBounds()", "setPDF()");
    PriorSet::getBoundValues(priors, lower, upper);
}

void LikelihoodZSG::getInitialSample(double* x) {
    posteriorRequirePriors(priors, "LikelihoodZSG::getInitialSample()", "setPDF()");
    PriorSet::drawInitial(priors, x);
}

} // namespace ZelDREAM
