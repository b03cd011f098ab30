#ifndef ZELDREAM_ZELDREAMTEMPEREDMOVE_HPP
#define ZELDREAM_ZELDREAMTEMPEREDMOVE_HPP

// Parallel tempering: the sampler's chains split into rungs of a ladder of inverse temperatures,
// the adaptive proposal within each rung on its tempered density, swaps between neighbouring
// rungs. Only the rung at beta = 1 holds draws of the target.
// Threads: a move serves one sampler on that sampler's thread; distinct moves may run on different
// threads at once.

#include <cstddef>
#include <string>
#include <vector>

#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamMove.hpp"

namespace ZelDREAM {

class SplitDensity;

//! Parallel tempering over a ladder beta_0 = 1 > beta_1 > ... > beta_{K-1} >= 0 (K rungs):
//! `TemperedMove move; sampler.setMove(&move);`. The sampler's N chains form the rungs in order:
//! chains r*M .. r*M + M - 1 (M = N / K) run at beta_r, so N must be a multiple of K with M >= 3.
//!
//! Tempered density: a target that derives from SplitDensity (the posteriors do) is tempered on
//! its likelihood only, log pi_beta = log prior + beta * log L; any other target as a whole,
//! log pi_beta = beta * log f (then "log L" below means log f, and beta = 0 is the uniform density
//! on the target's box, which needs finite bounds).
//!
//! One transition:
//! - within each rung, the adaptive proposal (an AdaptiveMove per rung, all of the same settings,
//!   each seeing its rung's M chains as its population and their tempered log densities, by
//!   which its burn-in outlier test ranks them) and the Metropolis test on the tempered density,
//!   set through DREAMEvaluation::logAcceptance;
//! - every getSwapInterval() transitions, after the within-rung decisions, swaps for each pair of
//!   neighbouring rungs (r, r+1), r = 0 .. K-2 in order: one uniform draws a shift s in 0..M-1,
//!   chain m of rung r is paired with chain (m + s) mod M of rung r+1, and each pair exchanges its
//!   states with probability min(1, exp((beta_r - beta_{r+1}) (log L_b - log L_a))) (one uniform
//!   per pair whose ratio is below 1). Positions, values and the parts travel together, so each
//!   chain's value stays the target's value of its position. A pair whose chains both have
//!   log L = -inf stays as it is (no draw); any other NaN ratio (a split whose prior and
//!   likelihood do not add up to the target's value) throws std::runtime_error
//!   ("ERROR: TemperedMove::endTransition(): the swap of chains ...") and the transition is undone.
//!
//! The ladder starts geometric in the temperature T = 1/beta from 1 to getMaxTemperature(); with an
//! infinite maximum (beta_{K-1} = 0, the prior or the box) it starts as beta_k = (1 - k/(K-1))^5,
//! the power ladder thermodynamic integration favours. With ladder adaptation on, each burn-in swap
//! step moves the log spacings log(T_{k+1} - T_k) of the inner rungs by
//! kappa (A_k - A_{k+1}), kappa = t0 / (t + t0) / nu (t the burn-in swap steps so far, t0 the
//! adaptation lag, nu the adaptation time, A_k the fraction of pair k's swaps accepted in the
//! step), which evens the swap rates (Vousden, Farr and Mandel 2016); beta_0 = 1 and the hottest
//! rung stay fixed. Collected transitions leave the ladder as it is.
//!
//! Recorded chains (getRecordedChains()): rung 0's. In collected transitions the move also keeps,
//! for the evidence estimators, the log L of every chain after the swaps (N doubles per collected
//! transition; the record, see getRungLogLikelihoods()), and counts the swaps per pair.
//!
//! Cost for a SplitDensity target: the sampler's batch gives the full log density of each
//! candidate; the move evaluates the log prior of every candidate inside the domain (one
//! evaluateLogPrior() call per transition, on the sampler's thread) and takes log L as the
//! difference. The parts of the current chains are cached with their positions; they are
//! recomputed (one more evaluateLogPrior() call) only where a chain's position or value changed
//! outside the move (new starting points, a restore after a throw).
//!
//! Uniform draws from the sampler's source, in this order: the rungs' proposals in chain order
//! (each as AdaptiveMove::propose() describes), the sampler's acceptance draws, then in a swap
//! transition per pair one shift and the swap draws in chain order.
//!
//! State (getState/setState): a layout tag, K, the transition and burn-in swap step counts, the
//! ladder, the swap counts (collected and burn-in, per pair), then per rung the length and the
//! AdaptiveMove state. The record is monitoring data, not state: setState() leaves it, a setter
//! clears it. Setters of settings reset the state to the start. Not thread safe.
class TemperedMove : public DREAMMove {
public:
    //! 4 rungs, swaps every transition, maximum temperature 100, ladder adaptation on with lag
    //! 1000 and time 100, the rungs' proposal at AdaptiveMove's defaults.
    TemperedMove();

    const char* getName() const override { return "tempered"; }
    std::string getSettings() const override;
    void getState(std::vector<double>& state) const override;
    void setState(const std::vector<double>& state) override;
    //! Keeps the state and the record's length (the whole record when the transition restarts it
    //! for a new chain count).
    void saveUndoPoint() override;
    void undoTransition() override;

    // Settings. Each setter throws std::invalid_argument (changing nothing) for a value outside
    // its range and otherwise resets the state and clears the record.

    //! Rungs K, >= 2.
    void setNumRungs(std::size_t rungs);
    std::size_t getNumRungs() const { return numRungs; }
    //! Transitions between swap steps, >= 1.
    void setSwapInterval(int transitions);
    int getSwapInterval() const { return swapInterval; }
    //! Temperature 1/beta of the hottest rung, > 1; +infinity gives beta = 0.
    void setMaxTemperature(double temperature);
    double getMaxTemperature() const { return maxTemperature; }
    //! 1: the ladder adapts in burn-in; 0: it stays as it started.
    void setLadderAdaptation(int on);
    int getLadderAdaptation() const { return adaptLadder ? 1 : 0; }
    //! t0 of the adaptation's decay, in swap steps, finite and > 0.
    void setAdaptationLag(double steps);
    double getAdaptationLag() const { return adaptationLag; }
    //! nu of the adaptation's rate, in swap steps, finite and > 0.
    void setAdaptationTime(double steps);
    double getAdaptationTime() const { return adaptationTime; }
    //! The parts of a target that does not derive from SplitDensity itself (e.g. a target built
    //! from a prior and a likelihood elsewhere); not owned, must outlive its use; null (the
    //! default) reads the parts from the target where it derives from SplitDensity. The move
    //! calls its evaluateLogPrior() only. Not a setting: it does not reset the state.
    void setSplitDensity(SplitDensity* parts);
    SplitDensity* getSplitDensity() const { return externalSplit; }
    //! The proposal every rung runs: its settings (its state is not used). A copy is kept.
    void setRungProposal(const AdaptiveMove& proposal);
    const AdaptiveMove& getRungProposal() const { return prototype; }

    // Monitoring.

    //! beta_0 = 1, ..., beta_{K-1} (K values), as they are now.
    std::vector<double> getBetas() const { return betas; }
    //! Per pair (r, r+1), K-1 values: the accepted fraction of the swaps tried in collected
    //! transitions since the last reset (NaN where none was tried).
    std::vector<double> getSwapAcceptance() const;
    //! The same over the burn-in swap steps.
    std::vector<double> getBurnInSwapAcceptance() const;
    //! Collected transitions in the record.
    std::size_t getNumRecordedTransitions() const;
    //! Chains per rung M of the record (0 before it holds anything).
    std::size_t getNumChainsPerRung() const { return recordChainsPerRung; }
    //! Rung `rung`'s log L values of the record: M per recorded transition, value of its chain m
    //! after transition s at s*M + m. Throws std::out_of_range for rung >= K.
    std::vector<double> getRungLogLikelihoods(std::size_t rung) const;
    //! Empties the record (e.g. before a collection whose evidence is wanted).
    void clearRecord();
    //! True when the last transition tempered a SplitDensity target on its likelihood only.
    bool isLikelihoodTempered() const { return split != nullptr; }
    //! The rung move of rung `rung` (its crossover probabilities, outlier counts). Throws
    //! std::out_of_range for rung >= K.
    const AdaptiveMove& getRungMove(std::size_t rung) const;

    //! Throws std::runtime_error when N is not a multiple of K or a rung would have fewer than 3
    //! chains.
    void beginTransition(const DREAMMoveContext& context) override;
    bool propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                 double& logProposalRatio) override;
    bool afterEvaluation(const DREAMMoveContext& context, DREAMEvaluation& evaluation) override;
    void endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                       double* values) override;
    void getRecordedChains(std::size_t numChains, char* recorded) const override;

private:
    void resetState();
    void initialLadder();
    void refreshParts(const DREAMMoveContext& context);
    void swapStep(const DREAMMoveContext& context, double* positions, double* values);
    void adaptLadderStep(const std::vector<double>& rates);
    void exchange(std::size_t a, std::size_t b, std::size_t d, double* positions, double* values);

    // Settings.
    std::size_t numRungs;
    int swapInterval;
    double maxTemperature;
    bool adaptLadder;
    double adaptationLag;
    double adaptationTime;
    AdaptiveMove prototype;

    // Resumable state.
    std::size_t numTransitions;
    std::size_t numBurnInSwaps;
    std::vector<double> betas;
    std::vector<double> swapTried, swapAccepted;             // collected, per pair
    std::vector<double> burnInSwapTried, burnInSwapAccepted; // burn-in, per pair
    std::vector<AdaptiveMove> rungs;

    // Monitoring.
    std::vector<double> record; // log L of every chain per collected transition
    std::size_t recordChainsPerRung;

    // Undo: the counts, the ladder and the swap counts (the rungs keep their own undo points).
    std::size_t undoTransitions = 0, undoBurnInSwaps = 0;
    std::vector<double> undoBetas, undoSwapTried, undoSwapAccepted, undoBurnInSwapTried,
        undoBurnInSwapAccepted;
    std::size_t undoRecordSize;
    // The record's chains per rung, and the whole record once the transition restarted it.
    std::size_t undoRecordChainsPerRung = 0;
    bool undoRecordRestarted = false;
    std::vector<double> undoRecord;

    // Cache of the current chains' parts (derivable from positions; not state).
    SplitDensity* externalSplit;
    SplitDensity* split;
    const ProbabilityWeightFunction* cachedTarget;
    bool cachedLogForm;
    bool partsValid;
    std::vector<double> cachePositions, cacheValues, cachePrior, cacheLikelihood;

    // Scratch of one transition.
    std::size_t chainsPerRung;
    std::vector<DREAMMoveContext> rungContexts;
    std::vector<double> pendingPrior, pendingLikelihood;
    std::vector<double> temperedValues; // per chain: log prior + beta log L, for the rung moves
    std::vector<double> points, priors;
    std::vector<std::size_t> indices;
    std::vector<double> stepRates, temperature, nextTemperature; // per swap step
};

} // namespace ZelDREAM

#endif
