#include "zeldreamArchiveMove.hpp"

#include <algorithm>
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
// gamma_s is uniform on (kSnookerLow, kSnookerLow + 1).
constexpr double kSnookerLow = 1.2;
// The snooker update needs three distinct archive points; a cap must leave room for them after
// thinning.
constexpr int kMinArchive = 3;
constexpr std::size_t kMinCap = 4;

} // namespace

ArchiveMove::ArchiveMove()
    : initialSize(0), appendInterval(kDefaultAppendInterval), snookerProbability(kDefaultSnookerProbability),
      archiveCap(0), archiveDimensions(0), undoLength(0), undoDimensions(0), undoHasCopy(false) {}

std::string ArchiveMove::getSettings() const {
    return formatMoveSettings(*this);
}

void ArchiveMove::resetArchive() {
    archive.clear();
    archiveDimensions = 0;
    resetState();
}

void ArchiveMove::setInitialArchiveSize(int points) {
    if (points != 0 && points < kMinArchive)
        throw std::invalid_argument(ZelError::message("ArchiveMove::setInitialArchiveSize()",
                                                      "needs 0 (10 per dimension) or at least 3 points"));
    initialSize = points;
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
    if (!(probability >= 0.0 && probability <= 1.0))
        throw std::invalid_argument(
            ZelError::message("ArchiveMove::setSnookerProbability()", "needs a probability in [0, 1]"));
    snookerProbability = probability;
    resetArchive();
}

void ArchiveMove::setArchiveCap(std::size_t points) {
    if (points != 0 && points < kMinCap)
        throw std::invalid_argument(
            ZelError::message("ArchiveMove::setArchiveCap()", "needs 0 (no cap) or at least 4 points"));
    archiveCap = points;
    resetArchive();
}

std::size_t ArchiveMove::getArchiveSize() const {
    return archiveDimensions == 0 ? 0 : archive.size() / archiveDimensions;
}

// ---------------------------------------------------------------------------------------------
// Resumable state: the adaptive move's, then d, M and the archive
// ---------------------------------------------------------------------------------------------

void ArchiveMove::getState(std::vector<double>& state) const {
    AdaptiveMove::getState(state);
    state.push_back(static_cast<double>(archiveDimensions));
    state.push_back(static_cast<double>(getArchiveSize()));
    state.insert(state.end(), archive.begin(), archive.end());
}

void ArchiveMove::setState(const std::vector<double>& state) {
    const std::size_t length = getStateLength(state.data(), state.size());
    const std::size_t rest = state.size() - length;
    if (rest < 2 || !isStateCount(state[length]) || !isStateCount(state[length + 1]))
        refuseState();
    const std::size_t d = static_cast<std::size_t>(state[length]);
    const std::size_t points = static_cast<std::size_t>(state[length + 1]);
    const std::size_t values = rest - 2;
    const bool empty = d == 0 && points == 0 && values == 0;
    const bool whole =
        d > 0 && points >= static_cast<std::size_t>(kMinArchive) && values % d == 0 && values / d == points;
    if (!empty && !whole)
        refuseState();
    restoreState(state.data(), length);
    archive.assign(state.begin() + static_cast<std::ptrdiff_t>(length + 2), state.end());
    archiveDimensions = d;
}

// ---------------------------------------------------------------------------------------------
// Proposals
// ---------------------------------------------------------------------------------------------

void ArchiveMove::beginTransition(const DREAMMoveContext& context) {
    const std::size_t d = context.numDimensions;
    if (archive.empty()) {
        const std::size_t m0 = initialSize > 0 ? static_cast<std::size_t>(initialSize)
                                               : static_cast<std::size_t>(kArchivePerDimension) * d;
        // Built aside, so a target that throws leaves the move as it was.
        std::vector<double> start(m0 * d);
        for (std::size_t p = 0; p < m0; ++p)
            context.target->getInitialSample(start.data() + p * d);
        archive.swap(start);
        archiveDimensions = d;
    } else if (archiveDimensions != d) {
        throw std::runtime_error(
            ZelError::message("ArchiveMove::beginTransition()",
                              "the archive holds points of another dimension; reset it with a setter or use "
                              "a new move for a new target"));
    }
    AdaptiveMove::beginTransition(context);
}

std::size_t ArchiveMove::getPartnerPoolSize(const DREAMMoveContext& context) const {
    (void)context;
    return getArchiveSize();
}

const double* ArchiveMove::getPartnerPosition(const DREAMMoveContext& context, std::size_t chain,
                                              std::size_t member) const {
    (void)context, (void)chain;
    return archive.data() + member * archiveDimensions;
}

bool ArchiveMove::propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                          double& logProposalRatio) {
    if (context.source->getSample01() < snookerProbability) {
        setNoCrossover(chain);
        return proposeSnooker(context, chain, proposal, logProposalRatio);
    }
    return AdaptiveMove::propose(context, chain, proposal, logProposalRatio);
}

bool ArchiveMove::proposeSnooker(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                                 double& logProposalRatio) {
    const std::size_t d = context.numDimensions;
    const double* rows[3];
    drawPartners(context, chain, 3, rows);
    const double* z = rows[0];
    const double gamma = kSnookerLow + context.source->getSample01();

    // Projection of z1 - z2 onto the line through x and z.
    double lineSquared = 0.0, along = 0.0;
    for (std::size_t j = 0; j < d; ++j) {
        const double e = proposal[j] - z[j];
        lineSquared += e * e;
        along += (rows[1][j] - rows[2][j]) * e;
    }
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
    AdaptiveMove::endTransition(context, accepted, positions, values);
    if (getNumTransitions() % static_cast<std::size_t>(appendInterval) != 0)
        return;
    const std::size_t added = context.numChains * context.numDimensions;
    if (archiveCap > 0 && (archive.size() + added) / archiveDimensions > archiveCap) {
        undoArchive = archive;
        undoHasCopy = true;
    }
    archive.insert(archive.end(), positions, positions + added);
    applyCap();
}

void ArchiveMove::saveUndoPoint() {
    AdaptiveMove::getState(undoAdaptive);
    undoLength = archive.size();
    undoDimensions = archiveDimensions;
    undoHasCopy = false;
}

void ArchiveMove::undoTransition() {
    AdaptiveMove::setState(undoAdaptive);
    if (undoHasCopy)
        archive.swap(undoArchive);
    else
        archive.resize(undoLength);
    archiveDimensions = undoDimensions;
    undoHasCopy = false;
}

void ArchiveMove::applyCap() {
    const std::size_t d = archiveDimensions;
    while (archiveCap > 0 && getArchiveSize() > archiveCap) {
        const std::size_t points = getArchiveSize(), older = points / 2;
        // Keep points 0, 2, 4, ... of the older half, then all of the newer half, in order.
        std::size_t kept = 0;
        for (std::size_t p = 0; p < points; ++p) {
            if (p < older && p % 2 != 0)
                continue;
            if (kept != p)
                std::copy(archive.begin() + static_cast<std::ptrdiff_t>(p * d),
                          archive.begin() + static_cast<std::ptrdiff_t>(p * d + d),
                          archive.begin() + static_cast<std::ptrdiff_t>(kept * d));
            ++kept;
        }
        archive.resize(kept * d);
    }
}

} // namespace ZelDREAM
