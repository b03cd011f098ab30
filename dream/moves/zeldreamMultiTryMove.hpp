#ifndef ZELDREAM_ZELDREAMMULTITRYMOVE_HPP
#define ZELDREAM_ZELDREAMMULTITRYMOVE_HPP

// The multiple-try archive move: several candidates per chain from the archive proposal, one
// chosen by weight, reference points from the chosen one, and the generalised Metropolis ratio.
// Meant for expensive targets with few chains: each transition hands N k points to the target in
// one batch, then N (k - 1) more, which a thread pool or MPI ranks evaluate side by side.
// Threads: a move serves one sampler on that sampler's thread; distinct moves may run on different
// threads at once.

#include <cstddef>
#include <string>
#include <vector>

#include "zeldreamArchiveMove.hpp"
#include "zeldreamMove.hpp"

namespace ZelDREAM {

//! Multiple-try Metropolis (Liu, Liang and Wong 2000) on the archive proposal, as in the
//! multiple-try DREAM of Laloy and Vrugt (2012): `MultiTryMove move; sampler.setMove(&move);`.
//!
//! For chain i at x, each transition, with T the archive move's parallel-direction proposal (its
//! pairs, crossover, jump, noise and bound handling, partners from the archive; see ArchiveMove):
//! 1. k candidates y_1..y_k ~ T(x, .), independently; all chains' candidates go to the target in
//!    one batch;
//! 2. y = y_j is chosen with probability w_j / sum(w), w the target's value (0 outside the domain
//!    or where it is NaN); then k - 1 reference points x*_1..x*_{k-1} ~ T(y, .), independently,
//!    all chains' in a second batch (points outside the domain are not evaluated and weigh 0);
//! 3. the chain moves to y with probability min(1, sum_j w(y_j) / (w(x) + sum_l w(x*_l))).
//! Given the archive, T is symmetric (T(x, y) = T(y, x): the partner pairs are drawn without
//! order, so each difference comes with its negative; the crossover, jump and noise draws do not
//! depend on x; fold and reflect keep the symmetry), so weights equal to the target's value make
//! the transition exactly invariant for the target. With k = 1 it is the Metropolis rule.
//!
//! No snooker updates: a snooker proposal is symmetric only up to (|y - z| / |x - z|)^(d - 1)
//! with its own centre z per candidate, so its candidates do not share one kernel whose density
//! ratio the weights could carry; the archive proposal's snooker probability is held at 0.
//!
//! Draw order: per chain, then per candidate, the archive move's draws (one for the snooker
//! decision, then the adaptive proposal's); after the first batch, per chain, one uniform for the
//! choice, then the k - 1 reference points' draws (as candidates'); then the sampler's acceptance
//! draws. The archive grows, adapts and is thinned as the archive move's, with the chain's
//! accepted jump credited to the chosen candidate's crossover value. The burn-in adaptation
//! (crossover, outliers) is the archive move's.
//!
//! Cost: N (2k - 1) target values per transition, in two batches. Per point the move adds
//! O(k d) work beside the target.
//!
//! State (getState/setState): the archive move's (adaptation and archive); settings are not
//! state. Undo after a throw in either batch is the archive move's. Not thread safe; one move
//! serves one sampler.
class MultiTryMove final : public DREAMMove {
public:
    //! k = 5; the archive move's defaults with snooker probability 0.
    MultiTryMove();

    const char* getName() const override { return "multitry"; }
    std::string getSettings() const override;
    void getState(std::vector<double>& state) const override;
    void setState(const std::vector<double>& state) override;
    //! The archive move's incremental state (this move's state is its proposal's).
    void updateState(std::vector<double>& state, StateToken& token) const override;
    void saveUndoPoint() override;
    void undoTransition() override;

    //! Candidates per chain k >= 1 (reference points: k - 1). Throws std::invalid_argument
    //! (changing nothing) below 1; resets the state (the archive included).
    void setNumTries(int tries);
    int getNumTries() const { return numTries; }

    //! The archive proposal, for its settings and monitoring (archive size, crossover).
    const ArchiveMove& getProposal() const { return proposal; }
    //! Sets one setting of the archive proposal by its registry key or alias (e.g. "pairs",
    //! "initial_archive"), resetting the state. Throws std::invalid_argument for an unknown key,
    //! a refused value, or "snooker_probability" (see above); the move is then unchanged.
    void setProposalSetting(const std::string& key, const std::string& value);
    //! The archive proposal's first points (ArchiveMove::setInitialArchive()); resets the state.
    void setInitialArchive(const std::vector<double>& points);

    void beginTransition(const DREAMMoveContext& context) override;
    std::size_t getNumCandidates(const DREAMMoveContext& context) const override;
    bool propose(const DREAMMoveContext& context, std::size_t chain, double* point,
                 double& logProposalRatio) override;
    bool proposeCandidate(const DREAMMoveContext& context, std::size_t chain, std::size_t candidate,
                          double* point, double& logProposalRatio) override;
    //! Round 0: chooses the candidates and asks for the reference points; round 1: sets the
    //! generalised Metropolis ratios.
    bool afterEvaluation(const DREAMMoveContext& context, DREAMEvaluation& evaluation) override;
    void endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                       double* values) override;

private:
    //! Sets each chain's logAcceptance from the numerators and the reference weights so far.
    void decide(const DREAMMoveContext& context, DREAMEvaluation& evaluation);

    int numTries;
    ArchiveMove proposal;

    // Scratch of one transition.
    std::size_t numChains;
    std::vector<std::size_t> candidateCrossover; // per candidate: its crossover index
    std::vector<char> candidateModeJump;         // per candidate: 1 for a gamma = 1 jump
    std::vector<double> logNumerator;            // per chain: log sum of the candidates' weights
    std::vector<std::size_t> referenceChain;     // per extra point: its chain
    std::vector<double> logWeights;              // one chain's candidates' log weights
    std::vector<double> reference;               // one reference point
    std::vector<double> logDenominator;          // per chain: log sum of the reference weights
};

} // namespace ZelDREAM

#endif
