/*
 * Runs one multiple-try Metropolis transition per chain on top of an archive proposal that the
 * move owns. beginTransition() sizes the per-candidate records and proposeCandidate() fills them
 * as the candidates are drawn. In round 0 afterEvaluation() picks one candidate per chain by
 * weight and queues reference points drawn from it; once those have values, a second call goes to
 * decide(), which turns the summed log weights into acceptance ratios. State, undo and the end of
 * a transition are forwarded to the archive proposal.
 */
#include "zeldreamMultiTryMove.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorMessage.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamMoveRegistry.hpp"
#include "zeldreamNumerics.hpp"

namespace ZelDREAM {

namespace {

constexpr int kDefaultTries = 5;
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// A target value as a log weight: 0 (or -inf), NaN and points not evaluated weigh nothing.
double logWeight(double value, bool useLogForm) {
    // Tested first because a NaN in log form would be returned as it is and spoil the sum over the
    // chain's candidates.
    if (std::isnan(value))
        return kMinusInfinity;
    if (useLogForm)
        return value;
    // A negative value fails this test too, so std::log sees positive values only; a value of 1
    // gives log weight 0.
    return value > 0.0 ? std::log(value) : kMinusInfinity;
}

} // namespace

MultiTryMove::MultiTryMove() : numTries(kDefaultTries), numChains(0) {
    // Snooker updates are held off because afterEvaluation() drops the proposal ratio of the
    // reference points and so relies on a symmetric proposal.
    proposal.setSnookerProbability(0.0);
}

std::string MultiTryMove::getSettings() const {
    return formatMoveSettings(*this);
}

void MultiTryMove::getState(std::vector<double>& state) const {
    proposal.getState(state);
}

void MultiTryMove::setState(const std::vector<double>& state) {
    proposal.setState(state);
}

void MultiTryMove::updateState(std::vector<double>& state, StateToken& token) const {
    proposal.updateState(state, token);
}

void MultiTryMove::saveUndoPoint() {
    proposal.saveUndoPoint();
}

void MultiTryMove::undoTransition() {
    proposal.undoTransition();
}

void MultiTryMove::setNumTries(int tries) {
    // Checked before anything changes, so a refused count leaves both the archive and the old
    // count in place.
    if (tries < 1)
        throw std::invalid_argument(
            ZelError::message("MultiTryMove::setNumTries()", "needs at least 1 candidate per chain"));
    // Resets the archive as every other setting does.
    proposal.setSnookerProbability(0.0);
    numTries = tries;
}

void MultiTryMove::setProposalSetting(const std::string& key, const std::string& value) {
    const MoveEntry* entry = findMoveEntry(proposal.getName());
    const MoveSetting* setting = entry == nullptr ? nullptr : findMoveSetting(*entry, key);
    // Compares the key of the setting that was found, not the text passed in, so another spelling
    // that leads to the same setting is refused as well.
    if (setting != nullptr && setting->key == "snooker_probability")
        throw std::invalid_argument(ZelError::message(
            "MultiTryMove::setProposalSetting()",
            "the multiple-try move makes no snooker updates, so it has no snooker probability"));
    applyMoveSetting(proposal, key, value);
}

void MultiTryMove::setInitialArchive(const std::vector<double>& points) {
    proposal.setInitialArchive(points);
}

void MultiTryMove::beginTransition(const DREAMMoveContext& context) {
    proposal.beginTransition(context);
    numChains = context.numChains;
    // One slot per candidate, chain after chain: candidate t of chain c sits at c * numTries + t,
    // so with 5 tries candidate 2 of chain 3 is slot 17.
    candidateCrossover.resize(numChains * static_cast<std::size_t>(numTries));
    candidateModeJump.resize(numChains * static_cast<std::size_t>(numTries));
    logNumerator.assign(numChains, kMinusInfinity);
    // Has to be emptied for each transition, since afterEvaluation() appends to it and decide()
    // takes its length as the number of reference values.
    referenceChain.clear();
}

std::size_t MultiTryMove::getNumCandidates(const DREAMMoveContext& context) const {
    (void)context;
    return static_cast<std::size_t>(numTries);
}

bool MultiTryMove::propose(const DREAMMoveContext& context, std::size_t chain, double* point,
                           double& logProposalRatio) {
    return proposeCandidate(context, chain, 0, point, logProposalRatio);
}

bool MultiTryMove::proposeCandidate(const DREAMMoveContext& context, std::size_t chain, std::size_t candidate,
                                    double* point, double& logProposalRatio) {
    const bool made = proposal.propose(context, chain, point, logProposalRatio);
    // The proposal reports its crossover and jump kind per chain, not per candidate, so both are
    // copied here before the same chain proposes again.
    candidateCrossover[chain * static_cast<std::size_t>(numTries) + candidate] =
        proposal.getProposalCrossover(chain);
    candidateModeJump[chain * static_cast<std::size_t>(numTries) + candidate] =
        proposal.getProposalModeJump(chain) ? 1 : 0;
    return made;
}

bool MultiTryMove::afterEvaluation(const DREAMMoveContext& context, DREAMEvaluation& evaluation) {
    // Past round 0 the reference points have their values, so only the ratios remain and no
    // further batch is requested.
    if (evaluation.round > 0) {
        decide(context, evaluation);
        return false;
    }
    const std::size_t n = context.numChains, d = context.numDimensions, k = evaluation.numCandidates;
    logWeights.resize(k);
    reference.resize(d);
    for (std::size_t c = 0; c < n; ++c) {
        double total = kMinusInfinity, largest = kMinusInfinity;
        for (std::size_t t = 0; t < k; ++t) {
            const std::size_t e = c * k + t;
            // The value of a candidate outside the domain is not read; it weighs nothing whatever
            // it holds.
            logWeights[t] =
                evaluation.inside[e] ? logWeight(evaluation.values[e], context.useLogForm) : kMinusInfinity;
            total = numerics::logAddExp(total, logWeights[t]);
            largest = std::max(largest, logWeights[t]);
        }
        logNumerator[c] = total;
        // Drawn before the skip below, so a chain uses up one uniform here whether or not it has a
        // candidate to choose.
        const double u = context.source->getSample01();
        if (total == kMinusInfinity)
            continue; // nothing to move to: rejected in decide()
        // Candidate t with probability w_t / sum(w): the first whose cumulative weight passes u.
        double sum = 0.0;
        // Taking out the largest log weight keeps the sum between 1 and k, even for log weights
        // near -1000 whose exponentials would all underflow to 0.
        for (std::size_t t = 0; t < k; ++t)
            sum += std::exp(logWeights[t] - largest);
        const double threshold = u * sum;
        std::size_t chosen = 0;
        double cumulative = std::exp(logWeights[0] - largest);
        // With relative weights 0, 1 and 0.5 and u = 0.5 the threshold is 0.75: candidate 0 leaves
        // the running weight at 0, candidate 1 raises it to 1 and is chosen. The walk ends at the
        // last candidate at the latest.
        while (chosen + 1 < k && (cumulative <= threshold || logWeights[chosen] == kMinusInfinity))
            cumulative += std::exp(logWeights[++chosen] - largest);
        evaluation.chosen[c] = chosen;

        const double* y = evaluation.candidates + (c * k + chosen) * d;
        // Makes k - 1 draws, so a single try queues no reference points.
        for (std::size_t r = 0; r + 1 < k; ++r) {
            // Each reference point starts afresh from the chosen candidate, because propose()
            // overwrites the point it is given.
            std::copy(y, y + d, reference.begin());
            double ignored = 0.0;
            bool inside = proposal.propose(context, c, reference.data(), ignored);
            for (std::size_t j = 0; inside && j < d; ++j)
                inside = isInsideLimits(reference[j], context.lowerLimits[j], context.upperLimits[j]);
            if (!inside)
                continue; // weighs 0
            // The point and its chain are appended together: value r of the next round belongs to
            // referenceChain[r], which decide() depends on.
            evaluation.extraPoints->insert(evaluation.extraPoints->end(), reference.begin(), reference.end());
            referenceChain.push_back(c);
        }
        // The adaptation credits the jump to the proposal the chain may move to, and to its kind.
        proposal.setProposalCrossover(c, candidateCrossover[c * k + chosen]);
        // Comes after the reference draws because they run through the same proposal for the same
        // chain and leave their own crossover and jump kind behind.
        proposal.setProposalModeJump(c, candidateModeJump[c * k + chosen] != 0);
    }
    // With nothing to evaluate there will be no second round, so the ratios are set now.
    if (referenceChain.empty()) {
        decide(context, evaluation);
        return false;
    }
    return true;
}

void MultiTryMove::decide(const DREAMMoveContext& context, DREAMEvaluation& evaluation) {
    const std::size_t n = context.numChains;
    logDenominator.resize(n);
    // The current position stands in for the k-th reference point, which gives the denominator as
    // many terms as the numerator.
    for (std::size_t c = 0; c < n; ++c)
        logDenominator[c] = logWeight(context.values[c], context.useLogForm);
    if (evaluation.round > 0) {
        const std::vector<double>& values = *evaluation.extraValues;
        for (std::size_t r = 0; r < referenceChain.size(); ++r) {
            const std::size_t c = referenceChain[r];
            logDenominator[c] =
                numerics::logAddExp(logDenominator[c], logWeight(values[r], context.useLogForm));
        }
    }
    for (std::size_t c = 0; c < n; ++c) {
        const double numerator = logNumerator[c];
        double ratio = kMinusInfinity;
        // An empty denominator counts as certain acceptance, log ratio 0, where the subtraction
        // would give +infinity. Candidate weights 2 and 4 against 3 and 5 give log(6 / 8). A chain
        // without any candidate weight keeps -infinity and is rejected.
        if (numerator > kMinusInfinity)
            ratio = logDenominator[c] == kMinusInfinity ? 0.0 : numerator - logDenominator[c];
        evaluation.logAcceptance[c] = ratio;
    }
}

void MultiTryMove::endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                                 double* values) {
    proposal.endTransition(context, accepted, positions, values);
}

} // namespace ZelDREAM
