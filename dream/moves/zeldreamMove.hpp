#ifndef ZELDREAM_ZELDREAMMOVE_HPP
#define ZELDREAM_ZELDREAMMOVE_HPP

// The sampler's replaceable proposal step. A move turns the population at the start of a
// transition into proposals; the sampler keeps everything moves share (snapshot, bounds, one
// batch evaluation, the Metropolis test, restore on exception, the collection loop).
// Threads: a move runs on its sampler's thread; distinct moves may run on different threads.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZelDREAM {

class BaseUniform;
class BasePDF;
class ProbabilityWeightFunction;

//! What the sampler shows a move during one transition. Every pointer stays valid for the
//! transition only and belongs to the sampler. Layouts are those of the sampler: positions
//! chain-major, chain c's coordinate j at c*numDimensions + j.
struct DREAMMoveContext {
    std::size_t numChains;
    std::size_t numDimensions;
    //! The positions at the start of the transition (numChains * numDimensions values).
    const double* population;
    //! Their target values (numChains), in the form given by useLogForm. During endTransition()
    //! this is the array of the new values (the one passed as `values`).
    const double* values;
    bool useLogForm;
    //! False during burn-in, true for collected transitions (advanceMCMCDREAM() counts as one).
    bool collected;
    //! The sampler's uniform source; every draw of a move comes from it or from a correction.
    const BaseUniform* source;
    //! Per dimension, the correction whose draw a move adds to a proposed coordinate; null
    //! entries mean none is set.
    BasePDF* const* corrections;
    //! The domain as flat limits: -inf / +inf where a side is not enforced.
    const double* lowerLimits;
    const double* upperLimits;
    //! The installed target, for moves that need starting points of their own.
    ProbabilityWeightFunction* target;
};

//! The domain test every proposal passes before it is evaluated: each coordinate within its
//! (closed) limits. A NaN coordinate is outside, since neither comparison holds for it.
inline bool isInsideLimits(double x, double lower, double upper) {
    return x >= lower && x <= upper;
}

//! What the sampler shows a move after the batch evaluation of its candidates (see
//! DREAMMove::afterEvaluation()). Layouts: candidate k of chain c is entry c*numCandidates + k;
//! its coordinates start at (c*numCandidates + k) * numDimensions. Every pointer belongs to the
//! sampler and stays valid during the call only.
struct DREAMEvaluation {
    //! K, candidates per chain (getNumCandidates() of this transition).
    std::size_t numCandidates;
    //! The candidates as proposed (numChains * K points).
    const double* candidates;
    //! Per candidate: 1 where it lies inside the domain and was evaluated, 0 where it was not.
    const char* inside;
    //! Per candidate: its target value in the context's form; 0.0 where it was not evaluated. A
    //! NaN value stays here (it was counted); the decision rejects a NaN candidate.
    const double* values;
    //! Per candidate: the log proposal ratio written by propose()/proposeCandidate().
    const double* logProposalRatios;
    //! Per chain: the candidate that enters the decision; arrives 0. A move may choose another
    //! (0 <= chosen < K). A chain whose chosen candidate is not inside is rejected.
    std::size_t* chosen;
    //! Per chain: the log acceptance ratio of the decision; arrives NaN, which means the
    //! Metropolis ratio of the chosen candidate (value ratio times exp(log proposal ratio)). A
    //! move that sets a finite value (or -inf) replaces that ratio: the chain accepts when it is
    //! above 0, else when it is above log(u) of one acceptance draw. Tempering and multiple-try
    //! moves set it from the values they were shown.
    double* logAcceptance;
    //! Points the move asks to be evaluated in one more batch (numDimensions values each); arrives
    //! empty in every call. The sampler does not test them against the domain: a move puts only
    //! points inside the limits here (isInsideLimits()).
    std::vector<double>* extraPoints;
    //! The values of the previous call's extraPoints, in the context's form (empty in round 0).
    const std::vector<double>* extraValues;
    //! 0 in the call after the candidates' evaluation, r after the r-th extra batch.
    std::size_t round;
};

//! Base of every sampling move. A move object belongs to the caller, is given to one sampler with
//! ZelvarionDREAM::setMove() and must outlive its use there; one move object must not serve two
//! samplers at once.
//!
//! Resumable state: getState() returns, as doubles, everything the move changes while it runs
//! (adaptation, counters, archives). A move of the same settings given that vector by setState()
//! continues bit for bit. Settings are not part of the state; getSettings() describes them.
//!
//! One transition, in three steps:
//! 1. propose: saveUndoPoint(), beginTransition(), then getNumCandidates() = K. With K = 1 (the
//!    default) propose() once per chain in chain order; with K > 1 proposeCandidate() K times per
//!    chain (chain order, then candidate order). The sampler tests every candidate a move did
//!    not refuse with isInsideLimits().
//! 2. evaluate: every inside candidate of every chain in one batch of the target; a value of
//!    +inf throws std::runtime_error (naming the chain and the point), a NaN value is counted and
//!    rejected (or throws, see ZelvarionDREAM::setRaiseOnNaN()). Then afterEvaluation() with
//!    round 0; while it returns true, its extraPoints are evaluated in one more batch and it is
//!    called again with the next round.
//! 3. decide: per chain, the chosen candidate is accepted or rejected by the Metropolis rule (or
//!    by the move's logAcceptance), then endTransition() sees the chains' new state.
//! The sampler commits (chain positions and values, acceptance counts) only after endTransition()
//! returned. An exception from any hook, the target, a correction or the source passes through
//! the sampler after it restored the chains, their values and the acceptance counts, and called
//! undoTransition() so the move's state is as it was at saveUndoPoint(). An undoTransition()
//! that throws is reported together with the exception that made it run (see collectSamples()).
//!
//! The built-in PlainMove is called directly (no hooks, K = 1): the sampler's fast path.
class DREAMMove {
public:
    virtual ~DREAMMove() = default;
    //! Short name of the mode: "plain", "adaptive", "archive"; the name in the move registry.
    virtual const char* getName() const = 0;
    //! One line "key=value key=value ..." of the move's settings, for logs and sample files.
    virtual std::string getSettings() const = 0;
    //! The resumable state (empty for a move without state).
    virtual void getState(std::vector<double>& state) const = 0;
    //! Restores a state read by getState() from a move of the same settings. Throws
    //! std::invalid_argument for a vector of the wrong layout, and then changes nothing.
    virtual void setState(const std::vector<double>& state) = 0;

    //! What updateState() knows about the buffer it last wrote. Default-constructed: nothing (the
    //! next updateState() writes the whole state). Only the move reads or writes its fields; it
    //! trusts a token only when it is the owner and the stamp (its own mark, never repeated over
    //! its life or by a copy) and the buffer's data() and size() still match.
    struct StateToken {
        const DREAMMove* owner = nullptr; //!< the move that wrote the buffer; null: nothing
        std::uint64_t stamp = 0;          //!< that move's mark of what the buffer holds
        const double* data = nullptr;     //!< the buffer's data() and size() when last written
        std::size_t size = 0;
        std::size_t mark = 0; //!< where the move's own layout needs it (e.g. a head's length)
        //! Set by the caller (the one field it writes): values the buffer should have room for
        //! when it must grow, so a state that grows with the run is not copied at each doubling.
        std::size_t room = 0;
    };
    //! Writes exactly what getState() writes into `state`, reusing what the buffer already holds
    //! where the move can prove it current: a move with a state that only grows (an archive) then
    //! rewrites its head and appends the new values instead of copying everything. Contract: the
    //! caller owns `state` and `token` together; the buffer is either untouched since the last
    //! updateState() with this token, or the token is default-constructed (then any content is
    //! overwritten). Never pass a buffer that anything else wrote with a token kept from before.
    //! Errors: as getState() (std::bad_alloc); on a throw the token is reset (room included).
    //! The default calls getState() and resets the token but its room. Threads: as getState(), on the
    //! sampler's thread.
    virtual void updateState(std::vector<double>& state, StateToken& token) const {
        const std::size_t room = token.room;
        token = StateToken{};
        token.room = room;
        getState(state);
    }

    //! Called first in every transition: keep what undoTransition() needs. The default keeps
    //! getState() in a buffer of this object; a move with a large state (an archive) overrides
    //! both with something cheaper.
    virtual void saveUndoPoint() { getState(undoState); }
    //! Called when the transition throws, after any of the hooks below: back to the state at
    //! saveUndoPoint(). The default calls setState() on the kept buffer.
    virtual void undoTransition() { setState(undoState); }

    //! Called before the first proposal of a transition; the default does nothing.
    virtual void beginTransition(const DREAMMoveContext& context) { (void)context; }
    //! Candidates per chain in this transition, >= 1 (0 counts as 1); read once after
    //! beginTransition(). The default, 1, uses propose().
    virtual std::size_t getNumCandidates(const DREAMMoveContext& context) const {
        (void)context;
        return 1;
    }
    //! Writes chain `chain`'s proposal into `proposal` (numDimensions values, arriving with the
    //! chain's current position). Returns false when the move already found the proposal outside
    //! the domain (it is then rejected without evaluation); the sampler tests every other one
    //! with isInsideLimits(). logProposalRatio arrives as 0.0; a move whose proposal density is
    //! not symmetric sets it to log q(x | x*) - log q(x* | x), which the Metropolis test adds.
    virtual bool propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                         double& logProposalRatio) = 0;
    //! With K = 1, the sampler's one call for the population: for every chain c in order,
    //! logProposalRatios[c] = 0.0, then propose() over chain c's numDimensions values of
    //! `proposals` (at c * numDimensions, arriving with its position); inside[c] = 1 where it
    //! returned true and every coordinate passes isInsideLimits(), else 0. Returns the number
    //! inside. A move may override it to do exactly this with less work per chain.
    virtual std::size_t proposeChains(const DREAMMoveContext& context, double* proposals, char* inside,
                                      double* logProposalRatios);
    //! With K > 1: candidate `candidate` (0 <= candidate < K) of chain `chain`, as propose() (the
    //! proposal arrives with the chain's current position, logProposalRatio as 0.0). The default
    //! calls propose().
    virtual bool proposeCandidate(const DREAMMoveContext& context, std::size_t chain, std::size_t candidate,
                                  double* proposal, double& logProposalRatio) {
        (void)candidate;
        return propose(context, chain, proposal, logProposalRatio);
    }
    //! After the batch evaluation (round 0) and after every extra batch it asked for: the move may
    //! choose a candidate per chain, set log acceptance ratios, and ask for another batch by
    //! filling evaluation.extraPoints and returning true. The default returns false.
    virtual bool afterEvaluation(const DREAMMoveContext& context, DREAMEvaluation& evaluation) {
        (void)context, (void)evaluation;
        return false;
    }
    //! Called after the decisions, before the sampler commits them: accepted[c] is 1 where chain
    //! c moved, positions and values hold the chains' new state (a move may change them, e.g. to
    //! reset stuck chains during burn-in; it must keep each value the target's value of its
    //! position). The default does nothing.
    virtual void endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                               double* values) {
        (void)context, (void)accepted, (void)positions, (void)values;
    }
    //! Which chains hold draws of the target: recorded arrives with numChains entries of 1; a
    //! move that runs auxiliary chains (e.g. tempered copies) sets theirs to 0. Read when a
    //! collection starts. Samples and history still hold every chain; the progress report's
    //! acceptance and ZelvarionDREAM::getRecordedChains() follow the mask.
    virtual void getRecordedChains(std::size_t numChains, char* recorded) const {
        (void)numChains, (void)recorded;
    }

private:
    std::vector<double> undoState;
};

//! The loop of DREAMMove::proposeChains() with `propose(context, chain, proposal, logRatio)` in
//! place of the virtual call, for moves that override it. Where every limit is infinite the
//! domain test is the NaN test alone.
template <class Propose>
std::size_t proposeEachChain(const DREAMMoveContext& context, double* proposals, char* inside,
                             double* logProposalRatios, Propose&& propose) {
    const std::size_t n = context.numChains, d = context.numDimensions;
    const double* const lower = context.lowerLimits;
    const double* const upper = context.upperLimits;
    bool unbounded = true;
    for (std::size_t j = 0; j < d && unbounded; ++j)
        unbounded = lower[j] == -HUGE_VAL && upper[j] == HUGE_VAL;
    std::size_t numInside = 0;
    for (std::size_t c = 0; c < n; ++c) {
        double* x = proposals + c * d;
        logProposalRatios[c] = 0.0;
        bool in = propose(context, c, x, logProposalRatios[c]);
        if (unbounded) {
            for (std::size_t j = 0; in && j < d; ++j)
                in = x[j] == x[j];
        } else {
            for (std::size_t j = 0; in && j < d; ++j)
                in = isInsideLimits(x[j], lower[j], upper[j]);
        }
        inside[c] = in ? 1 : 0;
        numInside += in ? 1 : 0;
    }
    return numInside;
}

inline std::size_t DREAMMove::proposeChains(const DREAMMoveContext& context, double* proposals, char* inside,
                                            double* logProposalRatios) {
    return proposeEachChain(context, proposals, inside, logProposalRatios,
                            [this](const DREAMMoveContext& ctx, std::size_t chain, double* x, double& ratio) {
                                return propose(ctx, chain, x, ratio);
                            });
}

} // namespace ZelDREAM

#endif
