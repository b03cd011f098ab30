#ifndef ZELDREAM_ZELDREAMFITTEDMOVE_HPP
#define ZELDREAM_ZELDREAMFITTEDMOVE_HPP

// The fitted move: an independence proposal from a Student-t mixture fitted to the chains'
// recent states, mixed per chain with the adaptive DREAM proposal.
// Threads: a move serves one sampler on that sampler's thread; distinct moves may run on different
// threads at once.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamMove.hpp"
#include "zeldreamPopulationFit.hpp"

namespace ZelDREAM {

//! `FittedMove move; sampler.setMove(&move);`. Needs at least 3 chains (the DREAM part does).
//!
//! Each chain, each transition, once a fit exists: one uniform u decides. With u < p the proposal
//! is a draw x* from the fitted density q (PopulationFit) and the log proposal ratio is
//! log q(x) - log q(x*) (independence Metropolis-Hastings); otherwise it is the adaptive DREAM
//! proposal (getDreamMove(), its draws as documented on AdaptiveMove). Before the first fit, and
//! while the fit is degenerate, there is no choice draw and every proposal is DREAM's. In burn-in
//! only, a chain not proposing from q draws one more uniform: below 1/2 its proposal is a random
//! walk x + (2.38 / sqrt(d)) L_k z with a fitted component's covariance (one uniform for k when
//! K > 1, d normals), which brings the chains to the target faster than DREAM where the
//! population is too small to span the space, and so improves the next fit.
//!
//! Invariance: the choice between the two proposals is made independently of the state, with a
//! fixed p, and each kernel alone (independence MH, DREAM MH) keeps the target invariant, so
//! their mixture does too. That holds in collection, where q, p and the DREAM adaptation are all
//! frozen; burn-in is adaptive and only brings the chains to the target.
//!
//! Burn-in (transitions collected as burn-in; collected ones change nothing but the counter):
//! - refits come at burn-in transitions r, 2r, 4r, 8r, then every 8r (r = getRefitInterval()); each is made
//!   from the chains' states of its window (since the previous refit; the first from the start),
//!   taken every s-th transition with s the smallest stride that keeps them within
//!   getFitPoints() (PopulationFit::fit with getMaxComponents() and getCovarianceFloor()). A fit that
//!   fails (fewer than d + 2 states, a coordinate without spread, no positive definite
//!   covariance) leaves the status degenerate and p = 0 until a later refit succeeds;
//! - p starts at getFitProbability() with the first fit; with adaptation on, each later refit
//!   sets p = min(1, (a / a0)^2) J_fit / (J_fit + J_dream) clamped to [0.05, 0.9], with
//!   a0 = 0.5 min(1, 20 / d) (a random walk gains only about 0.3 / d per evaluation), J the mean
//!   squared jump per proposal (coordinates over the population's standard deviation, 0 when
//!   rejected) of each kind and a the acceptance rate of the fit's proposals, both since the
//!   last refit: a fit seldom accepted misses part of the target, however far its rare accepted
//!   jumps go.
//!
//! Each refit tries four shrinkages of the correlations (PopulationFit::Options::
//! effectiveSampleFraction f, 1, f^(1/2), f^(1/4), with f the states' effective fraction from
//! their lag-one autocorrelation), each fitted to the even chains' states and scored by its
//! log-likelihood of the odd chains' states; the best one is refitted to all states.
//!
//! State (getState/setState): counters, p, the status, the jump sums, the buffer, the fit's
//! parameters, then the DREAM move's state; a saved run resumes bit for bit. Setters of settings
//! reset the state. Not thread safe; one move serves one sampler.
class FittedMove : public DREAMMove {
public:
    enum FitStatus {
        fit_pending,   //!< no refit yet: DREAM proposals only
        fit_ready,     //!< q is in use with probability p
        fit_degenerate //!< the last refit failed: DREAM proposals only, p = 0
    };

    //! p 0.5 at the first fit, adaptation on, 3 components, refit interval 50, fit points
    //! automatic (max(1000, 50 d)), covariance floor 1e-6; the DREAM move at its defaults.
    FittedMove();
    ~FittedMove() override;

    const char* getName() const override { return "fitted"; }
    std::string getSettings() const override;
    void getState(std::vector<double>& state) const override;
    void setState(const std::vector<double>& state) override;

    // Settings: each throws std::invalid_argument (changing nothing) outside its range and
    // otherwise resets the state.

    //! p with the first fit (and throughout, without adaptation), in [0, 1].
    void setFitProbability(double probability);
    double getFitProbability() const { return initialProbability; }
    //! 1: p adapts at refits; 0: p stays getFitProbability().
    void setAdaptProbability(int adapt);
    int getAdaptProbability() const { return adaptProbability ? 1 : 0; }
    //! Largest number of mixture components, 1..8.
    void setMaxComponents(int components);
    int getMaxComponents() const { return maxComponents; }
    //! Burn-in transitions r before the first refit (then at 2r, 4r, 8r, then every 8r), >= 1.
    void setRefitInterval(int transitions);
    int getRefitInterval() const { return refitInterval; }
    //! Most states a refit is made from; 0 selects max(1000, 50 d).
    void setFitPoints(std::size_t points);
    std::size_t getFitPoints() const { return fitPoints; }
    //! Relative covariance floor, finite, >= 0.
    void setCovarianceFloor(double floor);
    double getCovarianceFloor() const { return covarianceFloor; }

    //! The DREAM part. Changing its settings through this reference leaves this move's state as
    //! it is; the registry's setters reset both.
    AdaptiveMove& getDreamMove();
    const AdaptiveMove& getDreamMove() const;
    //! Resets this move's own state (buffer, fit, p, counters) and the DREAM move's.
    void resetState();

    // Monitoring.
    FitStatus getFitStatus() const { return status; }
    //! "pending", "fitted" or "degenerate population: DREAM proposals only (p = 0)".
    std::string getFitStatusText() const;
    //! The current p (0 before the first fit and while degenerate).
    double getProbability() const { return status == fit_ready ? probability : 0.0; }
    const PopulationFit& getFit() const { return fit; }
    std::size_t getNumFits() const { return numFits; }
    std::size_t getNumTransitions() const { return numTransitions; }
    std::size_t getNumBurnInTransitions() const { return numBurnIn; }
    //! Fit proposals made and accepted since the last reset (burn-in and collection).
    std::size_t getNumFitProposals() const { return numFitProposals; }
    std::size_t getNumFitAccepted() const { return numFitAccepted; }

    void saveUndoPoint() override;
    void undoTransition() override;
    //! Throws std::runtime_error for fewer than 3 chains, or when d changed since the buffer
    //! began (a new problem needs a fresh move or a setter call).
    void beginTransition(const DREAMMoveContext& context) override;
    bool propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                 double& logProposalRatio) override;
    void endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                       double* values) override;

private:
    class Dream;
    std::size_t bufferCapacity(std::size_t d) const;
    bool refitFrom(const std::vector<double>& points, std::size_t n, std::size_t d,
                   PopulationFit& result) const;

    // Settings.
    double initialProbability;
    bool adaptProbability;
    int maxComponents;
    int refitInterval;
    std::size_t fitPoints;
    double covarianceFloor;

    // Resumable state.
    std::size_t numTransitions;
    std::size_t numBurnIn;
    double probability;
    FitStatus status;
    double fitJumps, dreamJumps;         // squared jump sums since the last refit
    double fitProposals, dreamProposals; // proposals of each kind since the last refit
    double windowFitAccepted;            // fit proposals accepted since the last refit
    std::size_t numFits;
    std::size_t numFitProposals, numFitAccepted;
    std::size_t bufferDimensions; // 0 while empty
    std::size_t bufferCount;      // states held
    std::vector<double> buffer;
    PopulationFit fit;
    std::unique_ptr<Dream> dream;

    // Undo point of the running transition: the scalars, the buffer's length, and the buffer and
    // fit a refit replaced (hasFit).
    struct UndoPoint {
        std::size_t numTransitions = 0, numBurnIn = 0;
        double probability = 0.0;
        FitStatus status = fit_pending;
        double jumps[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
        std::size_t numFits = 0, numFitProposals = 0, numFitAccepted = 0;
        std::size_t bufferDimensions = 0, bufferCount = 0, bufferLength = 0;
        bool hasFit = false;
        std::vector<double> buffer;
        PopulationFit fit;
    } undo;

    // Scratch of one transition.
    std::vector<char> usedFit; // per chain: 1 when this transition's proposal came from q
    // log q at each chain's last known position, a pure cache (recomputed bit for bit when the
    // position differs, so it is no part of the state): cachedPositions, cachedLogQ and
    // cachedValid per chain, and the proposal's log q of this transition.
    std::vector<double> cachedPositions, cachedLogQ, proposedPositions, proposedLogQ;
    std::vector<char> cachedValid;
    void clearCache() { cachedValid.assign(cachedValid.size(), 0); }
    std::vector<double> scale;
};

} // namespace ZelDREAM

#endif
