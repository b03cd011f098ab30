/*
 * Runs the adaptive move with partner points taken from a growing archive of past chain positions
 * rather than the current population, and gives a share of the proposals to a snooker update.
 * beginTransition() fills an empty archive or trims it once, the proposal methods read it, and
 * endTransition() adapts the snooker share in burn-in, then appends positions and thins to the
 * cap. saveUndoPoint() must come before a transition that undoTransition() is to take back. The
 * archive's stamp is renewed on changes other than growth at its end, which lets updateState()
 * extend a saved state instead of rewriting it.
 */
#include "zeldreamArchiveMove.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorMessage.hpp"
#include "ZelvarionDREAM.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamMoveRegistry.hpp"

namespace ZelDREAM {

namespace {

constexpr int kArchivePerDimension = 10; // M0 = 10 d unless set
constexpr int kDefaultAppendInterval = 10;
constexpr double kDefaultSnookerProbability = 0.1;
// Chains appended at most per append: with many chains the archive then grows by at most about
// one point per transition (at 1000 chains in 10 dimensions uncapped growth reached 118 MB in
// 20000 transitions and slowed every step by cache misses), while a few chains append all.
constexpr int kDefaultAppendChains = 10;
// Smallest snooker probability the burn-in leaves (see setSnookerFloor()).
constexpr double kDefaultSnookerFloor = 0.01;
// gamma_s is uniform on (kSnookerLow, kSnookerLow + 1).
constexpr double kSnookerLow = 1.2;
// The snooker update needs three distinct archive points; a cap must leave room for them after
// thinning.
constexpr int kMinArchive = 3;
// The thinning in applyCap() needs at least 4 points to drop one. With this minimum its loop is
// entered with 5 or more, so each pass shrinks the archive and the loop ends.
constexpr std::size_t kMinCap = 4;

} // namespace

std::uint64_t ArchiveMove::ArchiveStamp::next() noexcept {
    // Never 0 (a token's "nothing"); 2^64 renewals do not happen.
    static std::atomic<std::uint64_t> counter{0};
    // Moves on different threads share the counter, so the increment must be atomic to keep stamps
    // distinct. Relaxed order is enough because the number publishes no other data.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

ArchiveMove::ArchiveMove()
    : initialSize(0), appendInterval(kDefaultAppendInterval), snookerProbability(kDefaultSnookerProbability),
      snookerFloor(kDefaultSnookerFloor), archiveCap(0), appendChains(kDefaultAppendChains),
      trimAtCollection(true), archiveDimensions(0), undoLength(0), undoDimensions(0), undoHasCopy(false),
      undoSnooker(), undoNextAppendChain(0) {
    // While the constructor runs, this virtual call resolves to ArchiveMove::resetState(), which
    // also sets the snooker fields that the initialiser list leaves out.
    resetState();
}

// Copies the setting into the share in use, so a setter has to store its new value before it
// triggers the reset.
void ArchiveMove::resetSnooker() {
    snookerInUse = snookerProbability;
    snookerTotals[0] = snookerTotals[1] = 0.0;
    nextAppendChain = 0;
}

bool ArchiveMove::adaptsOtherProposals() const {
    // With the floor at or above the setting there is no room to adapt, and the share stays at the
    // setting.
    return snookerFloor < snookerProbability;
}

void ArchiveMove::recordOtherJump(std::size_t chain, double jump) {
    (void)chain;
    if (!adaptsOtherProposals())
        return;
    // A rejected proposal arrives with a jump of 0 and still counts, so the quotient of the two
    // totals is a mean per proposal, not per accepted move.
    snookerTotals[0] += jump;
    snookerTotals[1] += 1.0;
}

void ArchiveMove::adaptSnooker() {
    // As the mode jumps: the snooker updates keep their share where they move the chains as far
    // per proposal as the scaled jumps.
    const double rate = getScaledJumpRate();
    // Without data for both kinds of proposal there is nothing to compare, and the share keeps its
    // last value. The negated comparisons also catch NaN.
    if (!(snookerTotals[1] > 0.0) || !(rate > 0.0) || !std::isfinite(rate))
        return;
    const double ratio = snookerTotals[0] / snookerTotals[1] / rate;
    // The share is computed afresh from the setting, so it can rise again after a fall. With
    // setting 0.1 and floor 0.01, a ratio of 0.8 gives 0.1 * 0.4096 = 0.041, a ratio of 0.5 gives
    // 0.00625 and is lifted to 0.01, and a ratio of 1 or more keeps 0.1.
    if (!std::isnan(ratio))
        snookerInUse = adaptedShare(snookerProbability, snookerFloor, ratio);
}

std::string ArchiveMove::getSettings() const {
    return formatMoveSettings(*this);
}

// Leaves initialPoints alone, so the next beginTransition() refills the archive from them where
// they are set, else from the target.
void ArchiveMove::resetArchive() {
    archive.clear();
    archiveStamp.renew();
    archiveDimensions = 0;
    resetState();
}

// Leaves the archived points in place; resetArchive() clears them before it calls this.
void ArchiveMove::resetState() {
    AdaptiveMove::resetState();
    resetSnooker();
}

void ArchiveMove::setInitialArchiveSize(int points) {
    if (points != 0 && points < kMinArchive)
        throw std::invalid_argument(ZelError::message("ArchiveMove::setInitialArchiveSize()",
                                                      "needs 0 (10 per dimension) or at least 3 points"));
    initialSize = points;
    resetArchive();
}

void ArchiveMove::setInitialArchive(const std::vector<double>& points) {
    // The dimension is not known yet, so the length is checked in beginTransition(). An empty
    // vector goes back to starting points drawn from the target.
    initialPoints = points;
    resetArchive();
}

void ArchiveMove::setAppendInterval(int transitions) {
    if (transitions < 1)
        throw std::invalid_argument(
            ZelError::message("ArchiveMove::setAppendInterval()", "needs at least 1 transition"));
    appendInterval = transitions;
    resetArchive();
}

void ArchiveMove::setSnookerProbability(double probability) {
    // Written as a negated range test so that NaN is refused too.
    if (!(probability >= 0.0 && probability <= 1.0))
        throw std::invalid_argument(
            ZelError::message("ArchiveMove::setSnookerProbability()", "needs a probability in [0, 1]"));
    snookerProbability = probability;
    resetArchive();
}

void ArchiveMove::setSnookerFloor(double floor) {
    if (!(floor >= 0.0 && floor <= 1.0))
        throw std::invalid_argument(
            ZelError::message("ArchiveMove::setSnookerFloor()", "needs a probability in [0, 1]"));
    snookerFloor = floor;
    resetArchive();
}

void ArchiveMove::setAppendChains(int chains) {
    if (chains < 0)
        throw std::invalid_argument(
            ZelError::message("ArchiveMove::setAppendChains()", "needs 0 (all) or more chains"));
    appendChains = chains;
    resetArchive();
}

void ArchiveMove::setArchiveCap(std::size_t points) {
    if (points != 0 && points < kMinCap)
        throw std::invalid_argument(
            ZelError::message("ArchiveMove::setArchiveCap()", "needs 0 (no cap) or at least 4 points"));
    archiveCap = points;
    resetArchive();
}

void ArchiveMove::setBurnInTrim(int trim) {
    if (trim != 0 && trim != 1)
        throw std::invalid_argument(ZelError::message("ArchiveMove::setBurnInTrim()", "needs 0 or 1"));
    trimAtCollection = trim == 1;
    resetArchive();
}

std::size_t ArchiveMove::getArchiveSize() const {
    // Counts points, not doubles. The dimension is 0 until the archive is first filled, and the
    // test avoids dividing by it.
    return archiveDimensions == 0 ? 0 : archive.size() / archiveDimensions;
}

// ---------------------------------------------------------------------------------------------
// Resumable state: the adaptive move's, then d, M and the archive
// ---------------------------------------------------------------------------------------------

void ArchiveMove::getStateHead(std::vector<double>& state) const {
    AdaptiveMove::getState(state);
    // setState() reads these six numbers back by position, so their order here and there must
    // change together.
    state.push_back(snookerInUse);
    state.push_back(snookerTotals[0]);
    state.push_back(snookerTotals[1]);
    state.push_back(static_cast<double>(nextAppendChain));
    state.push_back(static_cast<double>(archiveDimensions));
    state.push_back(static_cast<double>(getArchiveSize()));
}

void ArchiveMove::getState(std::vector<double>& state) const {
    getStateHead(state);
    state.insert(state.end(), archive.begin(), archive.end());
}

void ArchiveMove::updateState(std::vector<double>& state, StateToken& token) const {
    // The buffer holds this move's state with the archive as it was at the stamp, which (the
    // stamp unchanged) is a prefix of the archive now: the token's mark is that state's head.
    const bool known = token.owner == this && token.stamp == archiveStamp.get() &&
                       token.data == state.data() && token.size == state.size() &&
                       token.mark <= state.size() && state.size() - token.mark <= archive.size();
    try {
        bool written = false;
        if (known) {
            getStateHead(headScratch);
            // The adaptive part can change length, for instance as the outlier history grows in
            // burn-in. The archive would then start at another offset, so the whole state is
            // written again.
            if (headScratch.size() == token.mark) {
                const std::size_t held = state.size() - token.mark;
                const std::size_t needed = token.mark + archive.size();
                // Reserving up to the caller's room spares a reallocation at each later append.
                if (state.capacity() < needed)
                    state.reserve(std::max(needed, token.room));
                std::copy(headScratch.begin(), headScratch.end(), state.begin());
                state.insert(state.end(), archive.begin() + static_cast<std::ptrdiff_t>(held), archive.end());
                written = true;
            }
        }
        if (!written) {
            if (state.capacity() < archive.size() && token.room > archive.size()) {
                state.clear(); // nothing to carry over into the larger buffer
                state.reserve(token.room);
            }
            getState(state);
        }
    } catch (...) {
        // The buffer may be half written at this point; a blank token makes the next call write it
        // in full.
        token = StateToken{};
        throw;
    }
    // Every field but room, which is the caller's.
    token.owner = this;
    token.stamp = archiveStamp.get();
    token.data = state.data();
    token.size = state.size();
    token.mark = state.size() - archive.size();
}

void ArchiveMove::setState(const std::vector<double>& state) {
    // All checks come before the first member is changed, so a refused state leaves the move as it
    // was.
    const std::size_t adaptiveLength = getStateLength(state.data(), state.size());
    // The snooker fields (the probability in use, the squared jumps' total, the proposals), then
    // the chain the next append starts at.
    if (state.size() - adaptiveLength < 4)
        refuseState();
    const double* snooker = state.data() + adaptiveLength;
    if (!(snooker[0] >= 0.0 && snooker[0] <= 1.0) || !(snooker[1] >= 0.0) || !isStateCount(snooker[2]) ||
        !isStateCount(snooker[3]))
        refuseState();
    const std::size_t length = adaptiveLength + 4;
    const std::size_t rest = state.size() - length;
    if (rest < 2 || !isStateCount(state[length]) || !isStateCount(state[length + 1]))
        refuseState();
    const std::size_t d = static_cast<std::size_t>(state[length]);
    const std::size_t points = static_cast<std::size_t>(state[length + 1]);
    const std::size_t values = rest - 2;
    const bool empty = d == 0 && points == 0 && values == 0;
    // Dividing the value count avoids the product points * d, which could overflow for a corrupt
    // header. For example, d = 2 with 3 points needs exactly 6 values.
    const bool whole =
        d > 0 && points >= static_cast<std::size_t>(kMinArchive) && values % d == 0 && values / d == points;
    if (!empty && !whole)
        refuseState();
    restoreState(state.data(), adaptiveLength);
    snookerInUse = snooker[0];
    snookerTotals[0] = snooker[1];
    snookerTotals[1] = snooker[2];
    nextAppendChain = static_cast<std::size_t>(snooker[3]);
    archive.assign(state.begin() + static_cast<std::ptrdiff_t>(length + 2), state.end());
    archiveDimensions = d;
    archiveStamp.renew();
}

// ---------------------------------------------------------------------------------------------
// Proposals
// ---------------------------------------------------------------------------------------------

void ArchiveMove::beginTransition(const DREAMMoveContext& context) {
    const std::size_t d = context.numDimensions;
    if (archive.empty() && !initialPoints.empty()) {
        if (initialPoints.size() % d != 0 || initialPoints.size() / d < static_cast<std::size_t>(kMinArchive))
            throw std::runtime_error(ZelError::message(
                "ArchiveMove::beginTransition()", "the initial archive set by setInitialArchive() holds " +
                                                      std::to_string(initialPoints.size()) +
                                                      " values, not at least 3 points of the target's " +
                                                      std::to_string(d) + " coordinates"));
        archive = initialPoints;
        archiveDimensions = d;
        archiveStamp.renew();
    } else if (archive.empty()) {
        const std::size_t m0 = initialSize > 0 ? static_cast<std::size_t>(initialSize)
                                               : static_cast<std::size_t>(kArchivePerDimension) * d;
        // Built aside, so a target that throws leaves the move as it was.
        std::vector<double> start(m0 * d);
        for (std::size_t p = 0; p < m0; ++p)
            context.target->getInitialSample(start.data() + p * d);
        archive.swap(start);
        archiveDimensions = d;
        archiveStamp.renew();
    } else if (archiveDimensions != d) {
        throw std::runtime_error(
            ZelError::message("ArchiveMove::beginTransition()",
                              "the archive holds points of another dimension; reset it with a setter or use "
                              "a new move for a new target"));
    }
    if (context.collected && dropsBurnInTransient())
        dropOlderHalf();
    // Must come last: the base reads the partner pool once here, and that pool points into the
    // archive's storage. The archive may not be changed again until the proposals are made.
    AdaptiveMove::beginTransition(context);
}

bool ArchiveMove::dropsBurnInTransient() const {
    // Only at the first collected transition after a burn-in, and only once the burn-in has at
    // least doubled the archive, so that the older half holds the starting points and the early
    // burn-in.
    const std::size_t m0 = initialSize > 0
                               ? static_cast<std::size_t>(initialSize)
                               : static_cast<std::size_t>(kArchivePerDimension) * archiveDimensions;
    // The two counts are equal only until the first collected transition is counted, so the trim
    // happens at most once between resets. With 50 starting points it needs an archive of at least
    // 100.
    return trimAtCollection && getNumBurnInTransitions() > 0 &&
           getNumTransitions() == getNumBurnInTransitions() && getArchiveSize() >= 2 * m0;
}

void ArchiveMove::dropOlderHalf() {
    // The first transition may throw after this: undo must find the archive untrimmed.
    if (!undoHasCopy) {
        undoArchive = archive;
        undoHasCopy = true;
    }
    const std::size_t d = archiveDimensions, points = getArchiveSize();
    // An odd count rounds up in favour of the newer points: 101 points keep the last 51.
    const std::size_t kept = std::max((points + 1) / 2, static_cast<std::size_t>(kMinArchive));
    archive.erase(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>((points - kept) * d));
    archiveStamp.renew();
}

AdaptiveMove::PartnerPool ArchiveMove::getPartnerPool(const DREAMMoveContext& context) const {
    (void)context;
    // Archive members belong to no particular chain, so there is no own entry to skip.
    return PartnerPool{archive.data(), getArchiveSize(), false};
}

bool ArchiveMove::propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                          double& logProposalRatio) {
    // This uniform is drawn before all others of the chain, as in proposeChainsWithOther(), so
    // both routes use the source in the same order.
    if (drawUniform(context) < snookerInUse) {
        // Keeps the crossover adaptation from crediting this jump to a CR value; it reaches
        // recordOtherJump() instead.
        setNoCrossover(chain);
        return proposeSnooker(context, chain, proposal, logProposalRatio);
    }
    return AdaptiveMove::propose(context, chain, proposal, logProposalRatio);
}

std::size_t ArchiveMove::proposeChains(const DREAMMoveContext& context, double* proposals, char* inside,
                                       double* logProposalRatios) {
    return proposeChainsWithOther(context, proposals, inside, logProposalRatios, snookerInUse);
}

bool ArchiveMove::proposeOther(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                               double& logProposalRatio) {
    return proposeSnooker(context, chain, proposal, logProposalRatio);
}

// Moves the chain along the line through its position x, which proposal holds on entry, and an
// archive point z. The step is gamma times the projection of z1 - z2 on that line. For x = (2, 0),
// z = (0, 0), z1 - z2 = (1, 3) and gamma = 1.7: lineSquared = 4, along = 2, step = 0.85, and x
// moves to (3.7, 0).
bool ArchiveMove::proposeSnooker(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                                 double& logProposalRatio) {
    const std::size_t d = context.numDimensions;
    const double* rows[3];
    drawPartners(context, chain, 3, rows);
    const double* z = rows[0];
    const double gamma = kSnookerLow + drawUniform(context);

    // Projection of z1 - z2 onto the line through x and z.
    double lineSquared = 0.0, along = 0.0;
    for (std::size_t j = 0; j < d; ++j) {
        const double e = proposal[j] - z[j];
        lineSquared += e * e;
        along += (rows[1][j] - rows[2][j]) * e;
    }
    // The archive holds copies of chain positions, so z can coincide with x. The line then has no
    // direction and the proposal is refused before the division.
    if (!(lineSquared > 0.0))
        return false;
    const double step = gamma * along / lineSquared;
    double newSquared = 0.0;
    for (std::size_t j = 0; j < d; ++j) {
        proposal[j] += step * (proposal[j] - z[j]);
        const double e = proposal[j] - z[j];
        newSquared += e * e;
    }
    // (|x* - z| / |x - z|)^(d - 1), from squared lengths.
    logProposalRatio = 0.5 * static_cast<double>(d - 1) * (std::log(newSquared) - std::log(lineSquared));
    return true;
}

void ArchiveMove::endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                                double* values) {
    // Runs first because it counts the transition, records the snooker jumps that adaptSnooker()
    // uses, and may move outlier chains, whose new positions are the ones to append.
    AdaptiveMove::endTransition(context, accepted, positions, values);
    if (!context.collected && adaptsOtherProposals())
        adaptSnooker();
    if (getNumTransitions() % static_cast<std::size_t>(appendInterval) != 0)
        return;
    const std::size_t n = context.numChains, d = context.numDimensions;
    const std::size_t limit = static_cast<std::size_t>(appendChains);
    const std::size_t added = (limit == 0 || n <= limit ? n : limit) * d;
    // Thinning removes points from the middle, which truncation cannot take back, so a copy is
    // kept when this append will exceed the cap. With a cap of 100, 98 points and 4 chains to add,
    // 102 > 100 triggers it.
    if (!undoHasCopy && archiveCap > 0 && (archive.size() + added) / archiveDimensions > archiveCap) {
        undoArchive = archive;
        undoHasCopy = true;
    }
    if (limit == 0 || n <= limit) {
        archive.insert(archive.end(), positions, positions + n * d);
    } else {
        // The chains in turn, `limit` per append, so every chain reaches the archive.
        std::size_t c = nextAppendChain % n;
        for (std::size_t k = 0; k < limit; ++k, c = (c + 1) % n)
            archive.insert(archive.end(), positions + c * d, positions + c * d + d);
        nextAppendChain = c;
    }
    applyCap();
}

void ArchiveMove::saveUndoPoint() {
    saveAdaptiveUndoPoint();
    // Plain appends are undone by cutting back to this length, so the archive is copied only by
    // the steps that remove points.
    undoLength = archive.size();
    undoDimensions = archiveDimensions;
    undoHasCopy = false;
    undoSnooker[0] = snookerInUse;
    undoSnooker[1] = snookerTotals[0];
    undoSnooker[2] = snookerTotals[1];
    undoNextAppendChain = nextAppendChain;
}

void ArchiveMove::undoTransition() {
    undoAdaptiveTransition();
    // The copy, where one was made, is the archive before the trim or thinning. Otherwise the old
    // points are still an untouched prefix; a length of 0 undoes the first filling.
    if (undoHasCopy)
        archive.swap(undoArchive);
    else
        archive.resize(undoLength);
    archiveDimensions = undoDimensions;
    // A state saved after the undone append holds points that are now gone, and a repeated
    // transition may append others, so the old stamp must not match.
    archiveStamp.renew();
    undoHasCopy = false;
    snookerInUse = undoSnooker[0];
    snookerTotals[0] = undoSnooker[1];
    snookerTotals[1] = undoSnooker[2];
    nextAppendChain = undoNextAppendChain;
}

// Thins older history while recent points stay dense. With 10 points the older half is 0-4, of
// which 1 and 3 go, leaving 8; passes repeat until the cap is met.
void ArchiveMove::applyCap() {
    const std::size_t d = archiveDimensions;
    while (archiveCap > 0 && getArchiveSize() > archiveCap) {
        const std::size_t points = getArchiveSize(), older = points / 2;
        // Keep points 0, 2, 4, ... of the older half, then all of the newer half, in order.
        std::size_t kept = 0;
        for (std::size_t p = 0; p < points; ++p) {
            if (p < older && p % 2 != 0)
                continue;
            // kept never exceeds p, so compacting in place overwrites only points already handled.
            if (kept != p)
                std::copy(archive.begin() + static_cast<std::ptrdiff_t>(p * d),
                          archive.begin() + static_cast<std::ptrdiff_t>(p * d + d),
                          archive.begin() + static_cast<std::ptrdiff_t>(kept * d));
            ++kept;
        }
        archive.resize(kept * d);
        archiveStamp.renew();
    }
}

} // namespace ZelDREAM
