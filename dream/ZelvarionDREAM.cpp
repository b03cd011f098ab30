/*
 * Samples a target density with a population of chains that move by Metropolis transitions, and
 * builds targets from a model or sparse grid together with a likelihood. A target has to be
 * installed first, then the chain count or chain state, because installing a target resets both. A
 * collection checks its arguments, brings the chains to a tested start with known target values,
 * and then repeats one transition: propose, evaluate the in-domain points as a batch, decide,
 * commit. The chain state, the target values and the per-transition scratch arrays are members
 * shared by these steps. A transition that throws puts positions and counters back, so the chains
 * stay at the last completed one. The posterior classes supply the likelihood part of a target,
 * converted to the log or plain form that the caller asks for.
 */
#include "ZelvarionDREAM.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ErrorMessage.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamDomainBounds.hpp"
#include "zeldreamSeededUniform.hpp"
#include "zeldreamSliceEvaluator.hpp"

namespace ZelDREAM {

// ---------------------------------------------------------------------------------------------
// The sampler
// ---------------------------------------------------------------------------------------------

namespace {

// A target whose evaluate() answers with the wrong number of values, at the start or in a transition.
const std::string kWrongValueCount = ZelError::message(
    "ZelvarionDREAM::collectSamples()",
    "the target's evaluate() returned a number of values different from the number of points");

// Stands in for what() when the caught object does not derive from std::exception and so has no
// text to report.
const char kForeignException[] = "an exception that is not a std::exception";

// Called while the transition's exception is handled: undoes the move. A move that cannot undo
// must neither hide the failure that made it try nor vanish itself, so then both are reported in
// one error that carries the first one nested (std::rethrow_if_nested()).
void undoAfterFailure(DREAMMove& move) {
    // Starts as the foreign text, so the catch (...) branch below has nothing to set; a
    // std::exception replaces it with its own message.
    std::string undoFailure = kForeignException;
    try {
        move.undoTransition();
        return;
    } catch (const std::exception& e) {
        undoFailure = e.what();
    } catch (...) {
    }
    std::string firstFailure = kForeignException;
    // By now the handler for the failed undo has ended, so the bare throw raises the transition's
    // exception again, just to read its text. This works only while that exception is being
    // handled, which is why this function must be called from inside a catch block. The same
    // exception is then what std::throw_with_nested() attaches.
    try {
        throw;
    } catch (const std::exception& e) {
        firstFailure = e.what();
    } catch (...) {
    }
    std::throw_with_nested(std::runtime_error(ZelError::message(
        "ZelvarionDREAM::collectSamples()",
        std::string("the move \"") + move.getName() + "\" could not undo a failed transition (" +
            ZelError::quoted(undoFailure.c_str()) +
            "); the transition failed first: " + ZelError::quoted(firstFailure.c_str()))));
}

const double kInfinity = std::numeric_limits<double>::infinity();
// A refused value's message names the point by this many coordinates at most.
constexpr std::size_t kNamedCoordinates = 8;
// The chain of a point that belongs to none (an extra batch of a move).
constexpr std::size_t kNoChain = static_cast<std::size_t>(-1);

// The Metropolis test of one in-domain proposal: a move's log proposal ratio, where it gives one,
// multiplies the ratio of the values; one acceptance draw unless the ratio is above 1. A NaN
// value fails every comparison and is rejected (after its draw, as it always was).
template <class Source>
inline bool isAccepted(double proposed, double current, double logRatio, bool useLogForm,
                       const Source& source) {
    // Symmetric proposals skip the exponential and compare the two values directly. Example in
    // plain form: proposed 0.2 against current 0.4 gives 0.5, so the move is accepted when the
    // draw is below 0.5. Leaving a point of value 0 for a positive one is accepted at once, while
    // 0 to 0 gives NaN and is rejected after its draw.
    if (logRatio == 0.0) {
        if (proposed > current)
            return true;
        const double u = source.getSample01();
        return useLogForm ? (proposed - current > std::log(u)) : (proposed / current > u);
    }
    // With proposed 0.2, current 0.4 and a log ratio of ln 3, the plain form gives 0.5 * 3 = 1.5,
    // which is above 1 and accepted without a draw. The log form adds the same three terms and
    // compares with 0 instead of 1.
    const double ratio = useLogForm ? proposed - current + logRatio : proposed / current * std::exp(logRatio);
    if (useLogForm ? ratio > 0.0 : ratio > 1.0)
        return true;
    const double u = source.getSample01();
    return useLogForm ? (ratio > std::log(u)) : (ratio > u);
}

// The library's seeded source drawn from directly, any other through its virtual call.
template <class Body> void withSource(const BaseUniform* source, Body body) {
    // The body is a generic lambda, compiled once for the seeded type and once for the base type.
    // The type test is made once per call here and not once per draw.
    if (const auto* seeded = asSeededSource(source))
        body(*seeded);
    else
        body(*source);
}

// The plain move's decisions (symmetric proposals): the flags become "accepted" and the values
// the chains' next values.
template <class Source>
void decidePlain(std::size_t n, char* flag, double* value, const double* current, bool useLogForm,
                 const Source& source) {
    // An out-of-domain proposal is rejected without a draw, and so is one with a higher value
    // accepted without a draw. The number of uniforms used thus depends on the flags and values,
    // and changing the order of these tests changes the random stream that later chains see.
    for (std::size_t i = 0; i < n; ++i) {
        const double proposed = value[i];
        bool accept = false;
        if (flag[i]) {
            accept = proposed > current[i];
            if (!accept) {
                // The draw is compared strictly, so a proposal of log value -inf is rejected
                // whatever the draw: -inf is not greater than log(u), even for u = 0.
                const double u = source.getSample01();
                accept = useLogForm ? (proposed - current[i] > std::log(u)) : (proposed / current[i] > u);
            }
        }
        flag[i] = accept ? 1 : 0;
        value[i] = accept ? proposed : current[i];
    }
}

// A hooked move's decisions: per chain its chosen candidate (entry i*k + chosen[i]) by the
// Metropolis rule or by the move's log acceptance ratio (set: not NaN); flags and values as in
// decidePlain(), the new positions into `state` (K = 1: only rejected chains are written, from
// the snapshot).
template <bool Single, class Source>
void decideHooked(std::size_t n, std::size_t d, std::size_t k, const std::size_t* chosen,
                  const double* candidateValues, const char* candidateInside, const double* candidateRatios,
                  const double* logAcceptance, const double* candidates, const double* snapshot,
                  const double* current, bool useLogForm, const Source& source, char* flag, double* value,
                  double* state) {
    // Candidates of one chain lie next to each other: with k = 3, chain 2 and chosen candidate 1,
    // the entry is 2 * 3 + 1 = 7. For a single candidate the entry is the chain index itself. The
    // caller has already checked that chosen[i] is below k.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t e = Single ? i : i * k + chosen[i];
        const double proposed = candidateValues[e];
        const double set = logAcceptance[i];
        bool accept = false;
        // Three cases end without a draw: a candidate outside the domain, a NaN value under a
        // ratio set by the move, and a set ratio above 0. A set ratio replaces the whole test, so
        // neither the chain's current value nor the candidate's proposal ratio enters the
        // decision.
        if (candidateInside[e]) {
            if (std::isnan(set)) {
                accept = isAccepted(proposed, current[i], candidateRatios[e], useLogForm, source);
            } else if (!std::isnan(proposed)) {
                accept = set > 0.0 || set > std::log(source.getSample01());
            }
        }
        flag[i] = accept ? 1 : 0;
        value[i] = accept ? proposed : current[i];
        // A single candidate already is the chain's position.
        if (Single && accept)
            continue;
        // Reached by rejected chains, and with several candidates also by accepted ones, whose
        // position still sits in the candidates array. For a single candidate a rejected chain's
        // proposal was written over its position, so the snapshot has to be copied back.
        const double* from = accept ? candidates + e * d : snapshot + i * d;
        std::copy(from, from + d, state + i * d);
    }
}

// Rejected chains return to the snapshot. Selecting per coordinate avoids a branch on the
// (unpredictable) verdict.
inline void keepAccepted(double* state, const double* snap, const char* flag, std::size_t n, std::size_t d) {
    // Must run after the decisions, when a flag means accepted and no longer inside the domain.
    // Called earlier, it would leave rejected in-domain proposals in the state.
    for (std::size_t i = 0; i < n; ++i) {
        const bool keep = flag[i] != 0;
        double* xi = state + i * d;
        const double* si = snap + i * d;
        for (std::size_t j = 0; j < d; ++j)
            xi[j] = keep ? xi[j] : si[j];
    }
}

// Copies of all chains' positions and values that a collection holds besides its samples and
// history, at most: the chain state, the transition's snapshot and packed proposals (with new
// values and evaluation output), and starting points drawn before they are adopted.
constexpr std::size_t kWorkingCopies = 4;

// a * b into `product`; false when it does not fit a size_t.
bool multiplyFits(std::size_t a, std::size_t b, std::size_t& product) {
    // The test divides instead of multiplying, because an overflowed product would wrap and look
    // small. A zero factor always fits and must be kept out of the division. On false the product
    // argument is left as it was.
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
        return false;
    product = a * b;
    return true;
}

// Full precision, so that a message names the value that was refused.
std::string formatNumber(double x) {
    std::ostringstream out;
    // With max_digits10 digits a double survives the trip to text and back, so a value just
    // outside a bound does not print as the bound itself.
    out.precision(std::numeric_limits<double>::max_digits10);
    out << x;
    return out.str();
}

// Every coordinate of every starting position inside the flat limits; NaN counts as outside.
void requireStartInDomain(const std::vector<double>& state, std::size_t d, const std::vector<double>& low,
                          const std::vector<double>& high, const char* origin) {
    // The flat index gives both names for the message: with d = 3, p = 7 is coordinate 1 of chain
    // 2. Limits are stored per coordinate and shared by all chains.
    for (std::size_t p = 0; p < state.size(); ++p) {
        const std::size_t j = p % d;
        const double x = state[p];
        // Written as a positive test so that NaN, which fails both comparisons, falls through to
        // the errors below. Points exactly on a bound are accepted.
        if (low[j] <= x && x <= high[j])
            continue;
        const std::string where = ZelError::prefix("ZelvarionDREAM::collectSamples()") + "chain " +
                                  std::to_string(p / d) + " cannot start: its coordinate " +
                                  std::to_string(j) + " (" + origin + ") ";
        if (std::isnan(x))
            throw std::runtime_error(where + "is NaN");
        throw std::runtime_error(where + "is " + formatNumber(x) + ", outside the target's bounds [" +
                                 formatNumber(low[j]) + ", " + formatNumber(high[j]) + "]");
    }
}

} // namespace

// The smaller of 2^44 bytes (16 TiB) and the largest ptrdiff_t. Where ptrdiff_t has 32 bits the
// second one applies and the limit is 2^31 - 1 bytes.
const std::size_t ZelvarionDREAM::kMaxCollectionBytes = static_cast<std::size_t>(
    std::min<unsigned long long>(1ULL << 44, static_cast<unsigned long long>(PTRDIFF_MAX)));

// The counts start at -1, which fails the "< 1" checks made before a collection or a chain state
// is accepted. The uniform source and the move start at defaults, so a collection can run with
// neither of them set.
ZelvarionDREAM::ZelvarionDREAM()
    : numDimensions(-1), numChains(-1), target(nullptr), jumpScale(1.0), stateReady(false),
      positionsChecked(false), valuesReady(false), valuesAreLog(false), uniformSource(&defaultUniform),
      move(&plainMove), plainInUse(&plainMove), progressEvery(1), countedTransitions(0), numNaNValues(0),
      raiseOnNaN(false) {}

// Releases no target, correction, move or uniform source: the sampler stores plain pointers to
// them, and whoever made them has to delete them, after the sampler's last use.
ZelvarionDREAM::~ZelvarionDREAM() {
    clear();
}

// The version is the project's (CMakeLists.txt), handed in by the build.
#if !defined(ZELDREAM_VERSION_MAJOR) || !defined(ZELDREAM_VERSION_MINOR)
#error "ZELDREAM_VERSION_MAJOR and ZELDREAM_VERSION_MINOR must be defined by the build"
#endif
// Two macros are needed because # turns its argument into text without expanding it. The outer one
// expands the version macro first, so a major number of 2 becomes "2" and not the macro's name.
#define ZELDREAM_STRINGIFY_VALUE(x) #x
#define ZELDREAM_STRINGIFY(x) ZELDREAM_STRINGIFY_VALUE(x)

const char* ZelvarionDREAM::getVersion() {
    // The three string literals join at compile time, so major 2 and minor 1 read "2.1". The
    // result has static storage and must not be freed.
    return ZELDREAM_STRINGIFY(ZELDREAM_VERSION_MAJOR) "." ZELDREAM_STRINGIFY(ZELDREAM_VERSION_MINOR);
}
int ZelvarionDREAM::getVersionMajor() {
    return ZELDREAM_VERSION_MAJOR;
}
int ZelvarionDREAM::getVersionMinor() {
    return ZELDREAM_VERSION_MINOR;
}

// Forgets the target, the corrections, the chain count and the jump scale, but keeps the move, the
// uniform source, the progress callback and the results of the last collection. The domain limits
// and chain arrays also keep their old contents, so readers must go by the target pointer and the
// ready flags. setProbabilityWeightFunction() calls this, so the chain count and jump scale have
// to be set after the target.
void ZelvarionDREAM::clear() {
    corrections.clear();
    numDimensions = -1;
    numChains = -1;
    stateReady = false;
    valuesReady = false;
    target = nullptr;
    jumpScale = 0.0;
}

// Drops the chain state even when the count stays the same, so the next collection draws new
// starting points. The count is not checked here; a value below 1 is refused when a collection
// starts.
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

// The source is kept by pointer and read during later transitions, so it must live as long as the
// sampler draws from it. A null pointer is refused and the previous source stays in place; it does
// not bring back the default one.
void ZelvarionDREAM::overwriteBaseUnifrom(const BaseUniform* source) {
    if (source == nullptr)
        throw std::invalid_argument(ZelError::message("ZelvarionDREAM::overwriteBaseUnifrom()",
                                                      "needs a uniform source, not a null pointer"));
    uniformSource = source;
}

// A null pointer restores the plain move. The move is kept by pointer and has to outlive its use.
void ZelvarionDREAM::setMove(DREAMMove* newMove) {
    move = newMove != nullptr ? newMove : &plainMove;
    // Null here means that the move works through its hooks, and transition() picks its path by
    // this pointer. The cast also recognises a PlainMove handed in by the caller, which then takes
    // the direct path too.
    plainInUse = dynamic_cast<PlainMove*>(move);
    recordedChains.clear(); // the next collection reads the new move's mask
}

DREAMMove* ZelvarionDREAM::getMove() const {
    return move;
}

ProbabilityWeightFunction* ZelvarionDREAM::getProbabilityWeightFunction() const {
    return target;
}

// Without a target both vectors come back empty. The stored limits cannot tell this by themselves,
// since clear() leaves those of the previous target in place.
void ZelvarionDREAM::getDomainLimits(std::vector<double>& lower, std::vector<double>& upper) const {
    lower = target != nullptr ? lowerLimit : std::vector<double>();
    upper = target != nullptr ? upperLimit : std::vector<double>();
}

// A null target is refused before anything changes, but after that the old target is gone even if
// the new one fails. The target is kept by pointer and has to outlive its use. Zero dimensions
// pass here, although setting a chain state needs at least one.
void ZelvarionDREAM::setProbabilityWeightFunction(ProbabilityWeightFunction* newTarget) {
    if (newTarget == nullptr)
        throw std::invalid_argument(ZelError::message("ZelvarionDREAM::setProbabilityWeightFunction()",
                                                      "needs a target, not a null pointer"));
    clear();
    const int dims = newTarget->getNumDimensions();
    if (dims < 0)
        throw std::runtime_error(ZelError::message("ZelvarionDREAM::setProbabilityWeightFunction()",
                                                   "the target reports a negative number of dimensions"));
    const std::size_t d = static_cast<std::size_t>(dims);

    // The bounds are gathered in local copies and committed together, so a target that throws
    // from getDomainBounds() leaves the sampler cleared rather than half installed.
    std::vector<bool> below(boundedBelow), above(boundedAbove);
    std::vector<double> lower(lowerBounds), upper(upperBounds);
    detail::readDomainBounds(*newTarget, d, below, above, lower, upper,
                             "ZelvarionDREAM::setProbabilityWeightFunction()");
    std::vector<double> lowLimit, highLimit;
    detail::flatDomainLimits(below, above, lower, upper, lowLimit, highLimit);
    // Resets every dimension to no correction and sizes the array to the new target, so
    // corrections have to be set after the target and again whenever it changes.
    corrections.assign(d, nullptr);

    // Swapping vectors does not throw, so from here on the bounds, the limits and the target
    // change as one step. The target pointer is set after them, which means a non-null target
    // always comes with its own limits.
    boundedBelow.swap(below);
    boundedAbove.swap(above);
    lowerBounds.swap(lower);
    upperBounds.swap(upper);
    lowerLimit.swap(lowLimit);
    upperLimit.swap(highLimit);
    target = newTarget;
    numDimensions = dims;
}

// Refuses both -1 (no target) and 0 dimensions. Besides the clearer message, this keeps
// wholeChainCount() from dividing by zero.
void ZelvarionDREAM::requireStateTarget() const {
    if (numDimensions < 1)
        throw std::runtime_error(ZelError::message("ZelvarionDREAM::setChainState()",
                                                   "needs a target with at least one dimension, call "
                                                   "setProbabilityWeightFunction() first"));
}

// With 3 dimensions a length of 12 gives 4 chains and a length of 10 is refused. An empty state
// gives 0 chains. The upper check is needed because the chain count is stored as an int.
std::size_t ZelvarionDREAM::wholeChainCount(std::size_t length) const {
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    if (length % d != 0)
        throw std::invalid_argument(ZelError::message("ZelvarionDREAM::setChainState()",
                                                      "needs whole chain positions, the length of the state "
                                                      "must be a multiple of the number of dimensions"));
    if (length / d > static_cast<std::size_t>(INT_MAX))
        throw std::invalid_argument(ZelError::message("ZelvarionDREAM::setChainState()",
                                                      "got more chain positions than an int can count"));
    return length / d;
}

// Takes over positions that the callers have already measured, and adapts the chain count when the
// length disagrees with it. With 3 dimensions and 5 chains set, a state of 12 numbers changes the
// count to 4. While the count is still -1 the expected length is negative and never matches, so
// the count always comes from the state.
void ZelvarionDREAM::adoptChainState(const std::vector<double>& state, std::size_t chains) {
    const long long expected = static_cast<long long>(numDimensions) * static_cast<long long>(numChains);
    chainState = state;
    if (static_cast<long long>(state.size()) != expected)
        numChains = static_cast<int>(chains);
    // Positions from outside are marked as not yet tested, so the domain check happens in
    // prepareChains() at the next collection and not here. The old target values belong to other
    // positions and are dropped as well.
    stateReady = true;
    positionsChecked = false;
    valuesReady = false;
}

void ZelvarionDREAM::setChainState(const std::vector<double>& state) {
    requireStateTarget();
    adoptChainState(state, wholeChainCount(state.size()));
}

// A bare array carries no length, so exactly dimensions times chains numbers are read from it and
// the chain count must be known beforehand. The vector form derives the count instead.
void ZelvarionDREAM::setChainState(const double* state) {
    requireStateTarget();
    if (numChains < 1)
        throw std::runtime_error(
            ZelError::message("ZelvarionDREAM::setChainState()",
                              "an array needs the number of chains, call setNumChains() first"));
    if (state == nullptr)
        throw std::invalid_argument(ZelError::message("ZelvarionDREAM::setChainState()",
                                                      "needs an array of positions, not a null pointer"));
    const std::size_t total = static_cast<std::size_t>(numDimensions) * static_cast<std::size_t>(numChains);
    chainState.assign(state, state + total);
    stateReady = true;
    positionsChecked = false;
    valuesReady = false;
}

// Lets a run continue without evaluating the target again at the start. The values are taken on
// trust as belonging to these positions and to the stated form. All checks come before the first
// change, so a refused call leaves the current chains as they were.
void ZelvarionDREAM::setChainState(const std::vector<double>& state, const std::vector<double>& values,
                                   bool valuesAreLogForm) {
    requireStateTarget();
    const std::size_t chains = wholeChainCount(state.size());
    if (values.size() != chains)
        throw std::invalid_argument(ZelError::message("ZelvarionDREAM::setChainState()",
                                                      "needs one target value per chain position"));
    // A chain at a NaN value never accepts a proposal (every comparison with NaN is false).
    for (std::size_t c = 0; c < chains; ++c) {
        if (std::isnan(values[c]))
            throw std::invalid_argument(ZelError::message(
                "ZelvarionDREAM::setChainState()", "got a NaN target value for chain " + std::to_string(c)));
        // A chain at +inf would accept no proposal ever after.
        if (values[c] == kInfinity)
            throw std::invalid_argument(ZelError::message(
                "ZelvarionDREAM::setChainState()", "got a +inf target value for chain " + std::to_string(c)));
    }
    // As for a start the sampler evaluates: with every log density at -inf no proposal has a
    // ratio to be tested against.
    if (valuesAreLogForm &&
        std::all_of(values.begin(), values.end(), [](double v) { return v == -kInfinity; }))
        throw std::invalid_argument(ZelError::message(
            "ZelvarionDREAM::setChainState()",
            "every chain starts at zero density (all " + std::to_string(chains) +
                " log values are -inf); start at least one chain where the target is positive"));
    // Has to come before the values are stored, because adopting a state marks the values as
    // missing; in the reverse order the ready flag would be cleared again and the given values
    // ignored.
    adoptChainState(state, chains);
    pdfValues = values;
    valuesAreLog = valuesAreLogForm;
    valuesReady = true;
}

void ZelvarionDREAM::requireChainsAndTarget() const {
    if (numChains < 1)
        throw std::runtime_error("ERROR: must call setNumChains() before collectSamples()");
    if (target == nullptr)
        throw std::runtime_error(ZelError::message("ZelvarionDREAM::collectSamples()",
                                                   "must call setProbabilityWeightFunction() first"));
}

// Brings the chains to a usable start in three steps: draw positions if there are none, test
// positions that came from outside, and evaluate the target where values are missing. A second
// collection in the same form finds everything ready and continues from where the last one ended,
// without drawing or evaluating.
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
    // A change between log and plain form leads to a new evaluation of all chains, not to a
    // conversion of the stored values. The flag is lowered first because the evaluation writes
    // into pdfValues: if it throws or returns a bad value, the half-valid contents must not pass
    // as ready next time.
    if (!valuesReady || valuesAreLog != useLogForm) {
        valuesReady = false;
        evaluateBothForms(*target, chainState, n, pdfValues, useLogForm);
        if (pdfValues.size() != n)
            throw std::runtime_error(kWrongValueCount);
        // A chain at a NaN value would never accept a proposal; one at +inf would never leave.
        bool anyPositive = false;
        for (std::size_t c = 0; c < n; ++c) {
            const double v = pdfValues[c];
            if (std::isnan(v) || v == kInfinity)
                throw std::runtime_error(
                    ZelError::message("ZelvarionDREAM::collectSamples()",
                                      "chain " + std::to_string(c) +
                                          " cannot start: the target's value at its starting "
                                          "position is " +
                                          (std::isnan(v) ? "NaN" : "+inf")));
            // In plain form any weight of 0 or more sets this, so it can stay false only through
            // -inf values, which is the log-form case tested below.
            anyPositive = anyPositive || v > -kInfinity;
        }
        // With every log density at -inf no proposal has a ratio to be tested against. (Plain
        // weights of 0 everywhere stay accepted: a weight-free target drives the mechanics.)
        if (useLogForm && !anyPositive)
            throw std::runtime_error(ZelError::message(
                "ZelvarionDREAM::collectSamples()",
                "every chain starts at zero density (the target's log value is -inf at all " +
                    std::to_string(n) +
                    " starting positions); start at least one chain where the target is positive"));
        valuesReady = true;
        valuesAreLog = useLogForm;
    }
}

// Advances all chains by one transition without storing a sample or a history entry. It does count
// towards the acceptance rates, and it continues the counts of an earlier collection as long as
// the number of chains is the same.
void ZelvarionDREAM::advanceMCMCDREAM(bool useLogForm) {
    requireCollection(0, 1);
    prepareChains(useLogForm);
    transition(useLogForm, true);
}

// One step of all chains, with two paths that share the snapshot, the commit and the rollback.
// Both need pdfValues to hold the value of every chain's current position in the requested form,
// which prepareChains() sets up and each commit maintains. "collected" is false during burn-in and
// keeps those steps out of the acceptance counts.
void ZelvarionDREAM::transition(bool useLogForm, bool collected) {
    const std::size_t n = static_cast<std::size_t>(numChains);
    const std::size_t d = static_cast<std::size_t>(numDimensions);

    // The snapshot serves twice: proposals are built from it while the state is being overwritten,
    // and it is the copy that rejected chains and failed transitions return to.
    snapshot.assign(chainState.begin(), chainState.end());
    inDomain.resize(n);
    newValues.resize(n);
    // Needed for single transitions made without a collection, where the counters may be empty or
    // sized for another number of chains. Counts and transitions are reset together because the
    // rates are one divided by the other.
    if (collected && acceptedCount.size() != n) {
        acceptedCount.assign(n, 0);
        countedTransitions = 0;
    }

    double* state = chainState.data();
    char* flag = inDomain.data();
    double* value = newValues.data();
    // The context points into the sampler's own arrays, so a move may use it during the transition
    // but must not keep it. Its positions are the snapshot, not the state that is being changed.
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
    // The plain move has no hooks; calling it directly keeps the default transition free of
    // virtual calls.
    PlainMove* const plain = plainInUse;
    // Saved because screening adds to the counter during the transition; without it, a transition
    // that fails and is then repeated would count its NaN values twice.
    const std::size_t nanBefore = numNaNValues;
    // Stands before the try block on purpose: if saving fails there is no undo point to return to,
    // and the chains have not been touched yet.
    if (plain == nullptr)
        move->saveUndoPoint();
    try {
        if (plain != nullptr) {
            // Every difference reads the snapshot, and chain i's own coordinates are untouched
            // before its turn, so all proposals come from the population at the start.
            const std::size_t numInDomain = PlainMove::proposeAll(context, state, flag);
            // From here on "value" holds the proposals' target values. The decisions then turn
            // them into the chains' next values and turn the in-domain flags into accepted flags,
            // so these three steps cannot change places.
            evaluateBatch(chainState, n, numInDomain, flag, value, 1, useLogForm);
            withSource(uniformSource, [&](const auto& source) {
                decidePlain(n, flag, value, pdfValues.data(), useLogForm, source);
            });
            keepAccepted(state, snapshot.data(), flag, n, d);
        } else {
            // The move learns of the transition before it is asked for its number of candidates.
            // An answer of 0 is treated as 1, which keeps the index and division by k valid.
            move->beginTransition(context);
            const std::size_t k = std::max<std::size_t>(1, move->getNumCandidates(context));
            const std::size_t numInDomain = proposeCandidates(context, k);
            // One candidate per chain is proposed over the chain's position, as in the plain move.
            const std::vector<double>& proposed = k == 1 ? chainState : candidates;
            evaluateBatch(proposed, n * k, numInDomain, candidateInside.data(), candidateValues.data(), k,
                          useLogForm);
            // Filled in place (assign() is an out-of-line call per vector and transition).
            chosenCandidate.resize(n);
            std::fill(chosenCandidate.begin(), chosenCandidate.end(), 0);
            logAcceptance.resize(n);
            std::fill(logAcceptance.begin(), logAcceptance.end(), std::numeric_limits<double>::quiet_NaN());
            extraPoints.clear();
            extraValues.clear();
            // The chosen candidate starts at 0 and the log acceptance ratio at NaN, meaning not
            // set. A move that leaves both alone gets the ordinary Metropolis test on its first
            // candidate.
            DREAMEvaluation evaluation{k,
                                       proposed.data(),
                                       candidateInside.data(),
                                       candidateValues.data(),
                                       candidateRatios.data(),
                                       chosenCandidate.data(),
                                       logAcceptance.data(),
                                       &extraPoints,
                                       &extraValues,
                                       0};
            // Runs until the move returns false, so a move that needs no extra points passes
            // through once. When it returns true, its extra points are evaluated and their values
            // wait in extraValues for the next call, while the point list is emptied so that the
            // same points are not evaluated again.
            while (move->afterEvaluation(context, evaluation)) {
                evaluateAll(extraPoints, extraValues, useLogForm);
                extraPoints.clear();
                ++evaluation.round;
            }
            decideCandidates(useLogForm, k);
            // The move now sees the chains' next values in the context, while the context's
            // positions still show the snapshot; the new positions come through the state
            // argument. The commit below reads the flags and values after this call.
            DREAMMoveContext after = context;
            after.values = value;
            move->endTransition(after, flag, state, value);
        }
    } catch (...) {
        // The stored target values and the acceptance counts are changed only in the commit, so
        // positions and the NaN count are all that has to be put back here. A hooked move also
        // restores its own state, and if that fails the error raised there replaces the plain
        // rethrow.
        std::copy(snapshot.begin(), snapshot.end(), chainState.begin());
        numNaNValues = nanBefore;
        if (plain == nullptr)
            undoAfterFailure(*move);
        throw;
    }

    // Commit.
    std::copy(value, value + n, pdfValues.begin());
    // Adds each chain's 0 or 1 to its counter, so that count divided by transitions is the chain's
    // acceptance rate.
    if (collected) {
        for (std::size_t i = 0; i < n; ++i)
            acceptedCount[i] += static_cast<std::size_t>(flag[i]);
        ++countedTransitions;
    }
}

// Fills the proposals, their in-domain flags and their log ratios, and returns how many are in the
// domain. That number must equal the number of set flags, since evaluateBatch() sizes its packed
// batch by it. With one candidate the move writes over the chain positions and supplies flags and
// count itself; with several, both are worked out here.
std::size_t ZelvarionDREAM::proposeCandidates(const DREAMMoveContext& context, std::size_t k) {
    const std::size_t n = context.numChains, d = context.numDimensions;
    candidateInside.resize(n * k);
    candidateValues.resize(n * k);
    candidateRatios.resize(n * k);
    // The chains' positions equal the snapshot here.
    if (k == 1)
        return move->proposeChains(context, chainState.data(), candidateInside.data(),
                                   candidateRatios.data());
    candidates.resize(n * k * d);
    std::size_t numInDomain = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double* xi = snapshot.data() + i * d;
        for (std::size_t c = 0; c < k; ++c) {
            // Candidate c of chain i sits at i * k + c, the order that decideHooked() reads. With
            // k = 3, the candidates of chain 2 are entries 6, 7 and 8.
            const std::size_t e = i * k + c;
            double* proposal = candidates.data() + e * d;
            std::copy(xi, xi + d, proposal);
            // Each candidate starts as a copy of its chain's position with a ratio of 0, which
            // stands for a symmetric proposal. A move that leaves the ratio alone therefore gets
            // the plain test. A candidate the move itself turns down stays outside, because the
            // limits can only turn "inside" into "outside".
            candidateRatios[e] = 0.0;
            bool inside = move->proposeCandidate(context, i, c, proposal, candidateRatios[e]);
            for (std::size_t j = 0; inside && j < d; ++j)
                inside = isInsideLimits(proposal[j], context.lowerLimits[j], context.upperLimits[j]);
            candidateInside[e] = inside ? 1 : 0;
            numInDomain += inside ? 1 : 0;
        }
    }
    return numInDomain;
}

// Evaluates the in-domain points in one batch and leaves one value per point in "value", with 0
// for those outside. The target never sees an out-of-domain proposal. The number of points per
// chain serves to name the chain in an error: with 3 per chain, entry 7 belongs to chain 2.
void ZelvarionDREAM::evaluateBatch(const std::vector<double>& points, std::size_t count,
                                   std::size_t numInDomain, const char* flag, double* value,
                                   std::size_t pointsPerChain, bool useLogForm) {
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    // One batch evaluation, also when no proposal is left.
    const bool allInDomain = (numInDomain == count);
    if (!allInDomain) {
        packedProposals.resize(numInDomain * d);
        double* packed = packedProposals.data();
        for (std::size_t i = 0; i < count; ++i) {
            if (flag[i]) {
                std::copy(points.data() + i * d, points.data() + i * d + d, packed);
                packed += d;
            }
        }
    }
    // If all points are inside, the input is passed on without a copy. Otherwise the packed batch
    // holds the flagged points in their original order, which the spreading below relies on.
    evaluateBothForms(*target, allInDomain ? points : packedProposals, numInDomain, evaluated, useLogForm);
    if (evaluated.size() != numInDomain)
        throw std::runtime_error(kWrongValueCount);
    std::copy(evaluated.begin(), evaluated.end(), value);
    if (!allInDomain) {
        // Spread the packed values back to their chains; walking down keeps the source
        // index m at or below i, so the move can be done in place.
        std::size_t m = numInDomain;
        // Example with flags 1 0 1 1 and packed values a b c: entry 3 takes c, entry 2 takes b,
        // entry 1 becomes 0 and entry 0 takes a, giving a 0 b c. Walking upwards would overwrite
        // values that are still to be moved. The loop condition decrements after comparing, so the
        // unsigned index can reach 0 and stop.
        for (std::size_t i = count; i-- > 0;)
            value[i] = flag[i] ? value[--m] : 0.0;
    }
    // +inf and NaN fail this one comparison, so finite targets pay a compare per point.
    for (std::size_t i = 0; i < count; ++i)
        if (!(value[i] < kInfinity))
            screenValue(value[i], points.data() + i * d, i / pointsPerChain);
}

// Evaluates the extra points a move asks for between its afterEvaluation() calls. Unlike proposals
// they are not tested against the domain limits here, so the move decides where the target is
// evaluated. An empty list counts as 0 points and must produce 0 values.
void ZelvarionDREAM::evaluateAll(const std::vector<double>& points, std::vector<double>& values,
                                 bool useLogForm) {
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    if (points.size() % d != 0)
        throw std::runtime_error(ZelError::message(
            "ZelvarionDREAM::collectSamples()",
            "the move asked for an extra batch whose length is not a multiple of the number of dimensions"));
    const std::size_t count = points.size() / d;
    evaluateBothForms(*target, points, count, values, useLogForm);
    if (values.size() != count)
        throw std::runtime_error(kWrongValueCount);
    for (std::size_t i = 0; i < count; ++i)
        if (!(values[i] < kInfinity))
            screenValue(values[i], points.data() + i * d, kNoChain);
}

// Decides what happens to a value that is not below +inf. NaN is counted and let through, since
// the acceptance test then rejects it, unless NaN is set to raise. +inf is always refused, because
// a chain that accepted it could hardly leave again. An exception from here makes transition()
// roll back.
void ZelvarionDREAM::screenValue(double value, const double* point, std::size_t chain) {
    const bool isNaN = std::isnan(value);
    if (isNaN && !raiseOnNaN) {
        ++numNaNValues;
        return;
    }
    if (!isNaN && value < kInfinity)
        return;
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    std::string where =
        chain == kNoChain ? "an extra point of the move" : "chain " + std::to_string(chain) + "'s proposal";
    where += " (";
    // Names at most the first 8 coordinates, with dots when there are more, so the message stays
    // readable for targets of many dimensions.
    for (std::size_t j = 0; j < d && j < kNamedCoordinates; ++j)
        where += (j > 0 ? ", " : "") + formatNumber(point[j]);
    where += d > kNamedCoordinates ? ", ...)" : ")";
    if (isNaN)
        throw std::runtime_error(ZelError::message("ZelvarionDREAM::collectSamples()",
                                                   "the target's value is NaN at " + where +
                                                       "; NaN values are refused (setRaiseOnNaN(true))"));
    throw std::runtime_error(
        ZelError::message("ZelvarionDREAM::collectSamples()",
                          "the target's value is +inf at " + where +
                              "; a target's value must be finite, or -inf (log form) or 0 where it is zero"));
}

// Checks all the choices before the first draw, since the decisions use them as array indices
// without a test of their own and a bad one would read another chain's candidate.
void ZelvarionDREAM::decideCandidates(bool useLogForm, std::size_t k) {
    const std::size_t n = static_cast<std::size_t>(numChains);
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    for (std::size_t i = 0; i < n; ++i)
        if (chosenCandidate[i] >= k)
            throw std::runtime_error(
                ZelError::message("ZelvarionDREAM::collectSamples()",
                                  "the move chose candidate " + std::to_string(chosenCandidate[i]) +
                                      " of chain " + std::to_string(i) + " among " + std::to_string(k)));
    // As decidePlain(); values and flags are written after the last draw of each chain.
    withSource(uniformSource, [&](const auto& source) {
        // One candidate per chain: no index to read, and accepted chains already in place.
        auto decide = k == 1 ? decideHooked<true, std::decay_t<decltype(source)>>
                             : decideHooked<false, std::decay_t<decltype(source)>>;
        // For one candidate per chain the candidates array is passed but not read: accepted
        // proposals already stand in the chain state and rejected chains are copied from the
        // snapshot. The array may then be empty or left from an earlier transition.
        decide(n, d, k, chosenCandidate.data(), candidateValues.data(), candidateInside.data(),
               candidateRatios.data(), logAcceptance.data(), candidates.data(), snapshot.data(),
               pdfValues.data(), useLogForm, source, inDomain.data(), newValues.data(), chainState.data());
    });
}

// Runs burn-in and then numSamples * thinning transitions, keeping each thinning-th state. With
// 100 samples and a thinning of 5 that is 500 transitions after burn-in. The callers must have
// checked the sizes and prepared the chains, and "samples" needs room for samples * chains *
// dimensions numbers. A negative burn-in counts as none.
void ZelvarionDREAM::runCollection(int numBurnIn, int numSamples, int thinning, double* samples,
                                   bool useLogForm) {
    const std::size_t n = static_cast<std::size_t>(numChains);
    const std::size_t perTransition = n * static_cast<std::size_t>(numDimensions);
    const std::size_t count = static_cast<std::size_t>(numSamples);
    const std::size_t thin = static_cast<std::size_t>(thinning);
    const std::size_t burnIn = numBurnIn > 0 ? static_cast<std::size_t>(numBurnIn) : 0;
    const std::size_t collected = count * thin; // below 2^62: both factors are ints
    const std::size_t total = burnIn + collected;
    // All chains count as recorded unless the move clears their entry. The mask is filled aside
    // and swapped in afterwards, so a move that throws leaves the previous one. It affects the
    // reported acceptance only; the samples contain every chain.
    std::vector<char> recorded(n, 1);
    move->getRecordedChains(n, recorded.data());
    recordedChains.swap(recorded);
    acceptedCount.assign(n, 0);
    countedTransitions = 0;
    numNaNValues = 0;
    pdfHistory.resize(count * n);
    std::size_t stored = 0;
    try {
        for (std::size_t t = 0; t < burnIn; ++t) {
            transition(useLogForm, false);
            reportProgress(t + 1, total, burnIn);
        }
        // Counts down to the next stored state: with a thinning of 3, transitions 3, 6 and 9 are
        // stored, so the collection ends exactly on a stored one.
        std::size_t untilStored = thin;
        for (std::size_t t = 0; t < collected; ++t) {
            transition(useLogForm, true);
            if (--untilStored == 0) {
                // Coordinate j of chain c in sample s lands at (s * chains + c) * dimensions + j.
                // With 4 chains in 3 dimensions, sample 2 of chain 1 starts at (8 + 1) * 3 = 27,
                // and its target value is entry 9 of the history.
                std::copy(chainState.begin(), chainState.end(), samples + stored * perTransition);
                std::copy(pdfValues.begin(), pdfValues.end(),
                          pdfHistory.begin() + static_cast<std::ptrdiff_t>(stored * n));
                // Counted before progress is reported, so that if the callback throws, the history
                // still includes the sample just written.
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

// Reports at each multiple of the interval and at the end: with an interval of 100 and 250
// transitions, at 100, 200 and 250. The callback runs inside the collection, so an exception from
// it ends the run, with the chains left after the last completed transition.
void ZelvarionDREAM::reportProgress(std::size_t done, std::size_t total, std::size_t burnIn) const {
    if (!progressCallback || (done % progressEvery != 0 && done != total))
        return;
    // Stays NaN throughout burn-in, when no transition has been counted yet and a rate would be 0
    // divided by 0.
    double acceptance = std::numeric_limits<double>::quiet_NaN();
    if (countedTransitions > 0) {
        std::size_t accepted = 0, chains = 0;
        for (std::size_t c = 0; c < acceptedCount.size(); ++c) {
            // Chains beyond the end of the mask count as recorded, which covers a mask that
            // setMove() has emptied. Example: 30 acceptances in 20 transitions of 2 recorded
            // chains give 30 / (20 * 2) = 0.75.
            const bool recorded = c >= recordedChains.size() || recordedChains[c] != 0;
            accepted += recorded ? acceptedCount[c] : 0;
            chains += recorded ? 1 : 0;
        }
        acceptance = static_cast<double>(accepted) /
                     (static_cast<double>(countedTransitions) * static_cast<double>(chains));
    }
    progressCallback(SamplingProgress{done, total, burnIn, acceptance});
}

// The interval is checked before anything is stored, and it also keeps the remainder in
// reportProgress() from dividing by zero. An empty callback switches reporting off.
void ZelvarionDREAM::setProgressCallback(ProgressCallback callback, int every) {
    if (every < 1)
        throw std::invalid_argument(ZelError::message("ZelvarionDREAM::setProgressCallback()",
                                                      "needs a report interval of at least 1 transition"));
    progressCallback = std::move(callback);
    progressEvery = static_cast<std::size_t>(every);
}

void ZelvarionDREAM::requireStorableSizes(std::size_t numSamples) const {
    // (S + copies) * N * (d + 1) doubles: the samples and the history, the chain state and the
    // transition's scratch.
    const std::size_t n = static_cast<std::size_t>(numChains);
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    // Example: 1000 samples of 10 chains in 3 dimensions need 1004 * 10 * 4 * 8 = 321280 bytes.
    // The products are chained with &&, so each one uses a result that is known to fit. Passing
    // this test also means that the smaller sizes computed later, such as the length of the sample
    // array, cannot overflow.
    std::size_t slots = 0, doubles = 0, bytes = 0;
    const bool fits = multiplyFits(numSamples + kWorkingCopies, n, slots) &&
                      multiplyFits(slots, d + 1, doubles) && multiplyFits(doubles, sizeof(double), bytes) &&
                      bytes <= kMaxCollectionBytes;
    if (!fits)
        throw std::length_error(ZelError::prefix("ZelvarionDREAM::collectSamples()") + "a collection of " +
                                std::to_string(numSamples) + " samples of " + std::to_string(n) +
                                " chains in " + std::to_string(d) + " dimensions needs more than the " +
                                std::to_string(kMaxCollectionBytes) + " bytes a collection may hold");
}

namespace {
// Zero is allowed: the collection then runs its burn-in, stores nothing and leaves the history
// empty.
void requireSampleCount(int numSamples) {
    if (numSamples < 0)
        throw std::invalid_argument(ZelError::message("ZelvarionDREAM::collectSamples()",
                                                      "needs a number of samples that is not negative"));
}
// A null array is accepted when no samples are asked for, because nothing is written to it then.
void requireSamplesArray(const double* samples, int numSamples) {
    if (samples == nullptr && numSamples > 0)
        throw std::invalid_argument(ZelError::message("ZelvarionDREAM::collectSamples()",
                                                      "needs an array for the samples, not a null pointer"));
}
} // namespace

// Holds all argument checks that need no target evaluation, and changes nothing. The chain count
// and target must be checked before the sizes, whose conversion to an unsigned type would turn -1
// into a huge number.
void ZelvarionDREAM::requireCollection(int numSamples, int thinning) const {
    requireChainsAndTarget();
    requireSampleCount(numSamples);
    if (thinning < 1)
        throw std::invalid_argument(
            ZelError::message("ZelvarionDREAM::collectSamples()", "needs a thinning of at least 1"));
    requireStorableSizes(static_cast<std::size_t>(numSamples));
}

void ZelvarionDREAM::collectSamples(int numBurnIn, int numSamples, double* samples, bool useLogForm) {
    collectSamples(numBurnIn, numSamples, 1, samples, useLogForm);
}

// The caller owns the returned array and must free it with delete[]. Until the collection is
// complete a unique_ptr holds it, so an exception from the target, the move or the callback does
// not leak it.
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
    // All argument checks come before prepareChains(), which may draw random starting points and
    // evaluate the target; a call refused here uses up no random numbers.
    requireCollection(numSamples, thinning);
    requireSamplesArray(samples, numSamples);
    prepareChains(useLogForm);
    runCollection(numBurnIn, numSamples, thinning, samples, useLogForm);
}

void ZelvarionDREAM::collectSamples(int numBurnIn, int numSamples, int thinning, std::vector<double>& samples,
                                    bool useLogForm) {
    requireCollection(numSamples, thinning);
    prepareChains(useLogForm);
    // Resized only after the start was accepted, so a refused start leaves the caller's vector
    // alone. If a later transition throws, the vector keeps its full length, and the length of the
    // history divided by the number of chains tells how many samples were filled.
    samples.resize(static_cast<std::size_t>(numSamples) * static_cast<std::size_t>(numDimensions) *
                   static_cast<std::size_t>(numChains));
    runCollection(numBurnIn, numSamples, thinning, samples.data(), useLogForm);
}

// One correction object is shared by all dimensions. Pointers are stored, so it has to outlive the
// sampling; a null pointer removes the corrections.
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

// Without a target the dimension count is -1, so the range test refuses every index and no
// separate check for a target is needed.
BasePDF* ZelvarionDREAM::getCorrection(int dimension) {
    if (dimension < 0 || dimension >= numDimensions)
        throw std::invalid_argument("ERROR: getCorrection() called with incorrect dimension");
    return corrections[static_cast<std::size_t>(dimension)];
}

// Returns a new array that the caller must free with delete[], also when the history is empty. It
// carries no length: it holds stored samples times chains values, in the form (log or plain) used
// by that collection.
double* ZelvarionDREAM::getPDFHistory() const {
    double* copy = new double[pdfHistory.size()];
    std::copy(pdfHistory.begin(), pdfHistory.end(), copy);
    return copy;
}

void ZelvarionDREAM::getPDFHistory(std::vector<double>& history) const {
    history = pdfHistory;
}

// Gives one rate per chain, including chains that the move marks as not recorded, unlike the
// single rate in the progress report. Burn-in is left out. The result is empty until a transition
// has been counted, which also avoids dividing by zero.
void ZelvarionDREAM::getAcceptanceRates(std::vector<double>& rates) const {
    rates.clear();
    if (countedTransitions == 0)
        return;
    rates.reserve(acceptedCount.size());
    for (std::size_t count : acceptedCount)
        rates.push_back(static_cast<double>(count) / static_cast<double>(countedTransitions));
}

// Goes by the flag and not by the array, because setNumChains() and clear() leave the old
// positions in place. Before the first start, or after such a call, the result is empty.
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

// Tells something only while getChainValues() is not empty; when the values are dropped, the last
// form stays stored here.
bool ZelvarionDREAM::areChainValuesLog() const {
    return valuesAreLog;
}

// Starts again at 0 with each collection, burn-in included, while single transitions add to it.
// NaN values of a transition that failed and was rolled back are not in it.
std::size_t ZelvarionDREAM::getNumNaNValues() const {
    return numNaNValues;
}

// Applies to proposals and to a move's extra points. A NaN at a starting position is an error with
// either setting.
void ZelvarionDREAM::setRaiseOnNaN(bool raise) {
    raiseOnNaN = raise;
}

bool ZelvarionDREAM::getRaiseOnNaN() const {
    return raiseOnNaN;
}

void ZelvarionDREAM::getRecordedChains(std::vector<char>& recorded) const {
    recorded = recordedChains;
}

// ---------------------------------------------------------------------------------------------
// PosteriorFromModel
// ---------------------------------------------------------------------------------------------

namespace {

const PosteriorBase::Naming kPosteriorOnGrid = {
    "PosteriorFromModel", "overwritePDF()",
    "ERROR: PosteriorFromModel() cannot load a grid with no dimension",
    "ERROR:PosteriorFromModel() cannot work with a grid with no outputs"};
const PosteriorBase::Naming kPosteriorOnModel = {
    "PosteriorFromModel", "overwritePDF()",
    "ERROR: PosteriorFromModel() cannot load a model with dimension < 1",
    "ERROR:PosteriorFromModel() cannot work with a model with no outputs"};
// The output count is checked by LikelihoodZSG itself: it needs exactly one.
const PosteriorBase::Naming kLikelihoodOnGrid = {
    "LikelihoodZSG", "setPDF()",
    "ERROR: in LikelihoodZSG() the likelihood specified has dimension less than 1", nullptr};

} // namespace

PosteriorFromModel::PosteriorFromModel(const ZelGrid::ZelvarionSparseGrid* sparseGrid)
    : PosteriorBase(kPosteriorOnGrid, sparseGrid), numData(0), data(nullptr), likelihood(nullptr) {}

PosteriorFromModel::PosteriorFromModel(const CustomModelWrapper* customModel)
    : PosteriorBase(kPosteriorOnModel, customModel), numData(0), data(nullptr), likelihood(nullptr) {}

PosteriorFromModel::~PosteriorFromModel() = default;

// The counts must match exactly: a likelihood of 3 outputs is refused for a model of 2. One that
// reports unknownOutputs is taken without a test. A null pointer is accepted and detaches the
// likelihood, while a refused one leaves the previous likelihood in place.
void PosteriorFromModel::setLikelihood(BaseLikelihood* newLikelihood) {
    // A likelihood reading more outputs per evaluation than the model writes would read past the
    // end of the batch (fewer: the wrong outputs).
    const int expected =
        newLikelihood != nullptr ? newLikelihood->getNumOutputs() : BaseLikelihood::unknownOutputs;
    if (expected != BaseLikelihood::unknownOutputs && expected != getNumModelOutputs())
        throw std::invalid_argument(ZelError::message("PosteriorFromModel::setLikelihood()",
                                                      "got a likelihood of " + std::to_string(expected) +
                                                          " outputs for a " +
                                                          (isBuiltOnGrid() ? "grid" : "model") + " of " +
                                                          std::to_string(getNumModelOutputs()) + " outputs"));
    likelihood = newLikelihood;
}

// Keeps the pointer without copying, so the array must stay alive and hold at least "count" values
// for as long as the posterior is evaluated. Nothing is checked here.
void PosteriorFromModel::setData(int count, const double* values) {
    numData = count;
    data = values;
}

void PosteriorFromModel::overwritePDF(int dimension, BasePDF* prior) {
    if (dimension < 0 || dimension >= getNumDimensions())
        throw std::invalid_argument("ERROR: overwritePDF() called with incorrect dimension");
    setPrior(static_cast<std::size_t>(dimension), prior);
}

// Has to pass before evaluateLikelihood(), which uses the pointer without testing it. The method
// name is added so that the message shows the call the user made.
void PosteriorFromModel::requireLikelihood(const char* method) const {
    if (likelihood == nullptr)
        throw std::runtime_error(
            ZelError::message(std::string("PosteriorFromModel::") + method, "called before setLikelihood()"));
}

// Works in two stages: the model turns all points into one block of outputs, and the likelihood
// turns that block and the data into one value per point. The likelihood produces the requested
// form itself, so no conversion follows.
void PosteriorFromModel::evaluateLikelihood(const std::vector<double>& x, std::size_t numPoints,
                                            std::vector<double>& y, bool useLogForm, const char* method) {
    std::vector<double> outputs;
    evaluateModel(x, numPoints, outputs, method);
    likelihood->getLikelihood(static_cast<int>(numPoints), outputs.data(), y, numData, data, useLogForm);
    // The likelihood fills y itself and could resize it; fewer values than points would make later
    // reads run past the end.
    if (y.size() != numPoints)
        throw std::runtime_error(ZelError::message(
            std::string("PosteriorFromModel::") + method,
            "expected " + std::to_string(numPoints) + " likelihood values, got " + std::to_string(y.size())));
}

// ---------------------------------------------------------------------------------------------
// LikelihoodZSG
// ---------------------------------------------------------------------------------------------

LikelihoodZSG::LikelihoodZSG(const ZelGrid::ZelvarionSparseGrid* sparseGrid, bool logForm)
    : PosteriorBase(kLikelihoodOnGrid, sparseGrid), gridLogForm(logForm) {
    // The grid's output is used directly as the likelihood, so there has to be one value per
    // point; with more outputs the values could not be matched to the points.
    if (getNumModelOutputs() != 1)
        throw std::runtime_error(ZelError::message("LikelihoodZSG::LikelihoodZSG()",
                                                   "the grid must have exactly one output, it has " +
                                                       std::to_string(getNumModelOutputs())));
}

LikelihoodZSG::~LikelihoodZSG() = default;

// An index outside the range is ignored without an error, whereas
// PosteriorFromModel::overwritePDF() throws for it.
void LikelihoodZSG::setPDF(int dimension, BasePDF* prior) {
    if (dimension >= 0 && dimension < getNumDimensions())
        setPrior(static_cast<std::size_t>(dimension), prior);
}

void LikelihoodZSG::evaluateLikelihood(const std::vector<double>& x, std::size_t numPoints,
                                       std::vector<double>& y, bool useLogForm, const char* method) {
    getModel().evaluate(x, y);
    if (numPoints == 0)
        return;
    // Only a grid remade behind this object's back could answer otherwise.
    if (y.size() != numPoints)
        throw std::runtime_error(ZelError::message(std::string("LikelihoodZSG::") + method,
                                                   "expected " + std::to_string(numPoints) +
                                                       " grid values, got " + std::to_string(y.size())));
    // Converts only when the grid's form differs from the requested one. A grid holding log values
    // turns -2 into exp(-2), about 0.135, for the plain form. In the other direction a grid value
    // of 0 becomes -inf, which the sampler takes as zero density, and a negative value, which an
    // interpolant can produce, becomes NaN.
    if (gridLogForm && !useLogForm) {
        for (std::size_t i = 0; i < numPoints; ++i)
            y[i] = std::exp(y[i]);
    } else if (!gridLogForm && useLogForm) {
        for (std::size_t i = 0; i < numPoints; ++i)
            y[i] = std::log(y[i]);
    }
}

} // namespace ZelDREAM
