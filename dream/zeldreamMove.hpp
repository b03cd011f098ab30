#ifndef ZELDREAM_ZELDREAMMOVE_HPP
#define ZELDREAM_ZELDREAMMOVE_HPP

// The sampler's replaceable proposal step. A move turns the population at the start of a
// transition into proposals; the sampler keeps everything moves share (snapshot, bounds, one
// batch evaluation, the Metropolis test, restore on exception, the collection loop).
// Threads: a move runs on its sampler's thread; distinct moves may run on different threads.

#include <cstddef>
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

//! Base of every sampling move. A move object belongs to the caller, is given to one sampler with
//! ZelvarionDREAM::setMove() and must outlive its use there; one move object must not serve two
//! samplers at once.
//!
//! Resumable state: getState() returns, as doubles, everything the move changes while it runs
//! (adaptation, counters, archives). A move of the same settings given that vector by setState()
//! continues bit for bit. Settings are not part of the state; getSettings() describes them.
//!
//! One transition calls beginTransition() once, propose() once per chain in chain order, then
//! (after the evaluation and the Metropolis test, and only when nothing threw) endTransition()
//! once. An exception from any of them passes through the sampler, which restores the chains.
class DREAMMove {
public:
    virtual ~DREAMMove() = default;
    //! Short name of the mode: "plain", "adaptive", "archive".
    virtual const char* getName() const = 0;
    //! One line "key=value key=value ..." of the move's settings, for logs and sample files.
    virtual std::string getSettings() const = 0;
    //! The resumable state (empty for a move without state).
    virtual void getState(std::vector<double>& state) const = 0;
    //! Restores a state read by getState() from a move of the same settings. Throws
    //! std::invalid_argument for a vector of the wrong layout, and then changes nothing.
    virtual void setState(const std::vector<double>& state) = 0;

    //! Called before the first proposal of a transition; the default does nothing.
    virtual void beginTransition(const DREAMMoveContext& context) { (void)context; }
    //! Writes chain `chain`'s proposal into `proposal` (numDimensions values, arriving with the
    //! chain's current position). Returns false when the move already found the proposal outside
    //! the domain (it is then rejected without evaluation); the sampler tests every other one
    //! with isInsideLimits(). logProposalRatio arrives as 0.0; a move whose proposal density is
    //! not symmetric sets it to log q(x | x*) - log q(x* | x), which the Metropolis test adds.
    virtual bool propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                         double& logProposalRatio) = 0;
    //! Called after the transition committed its result: accepted[c] is 1 where chain c moved,
    //! positions and values hold the chains' new state (a move may change them, e.g. to reset
    //! stuck chains during burn-in; it must keep each value the target's value of its position).
    //! The default does nothing.
    virtual void endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                               double* values) {
        (void)context, (void)accepted, (void)positions, (void)values;
    }
};

} // namespace ZelDREAM

#endif
