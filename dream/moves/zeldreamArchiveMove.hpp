#ifndef ZELDREAM_ZELDREAMARCHIVEMOVE_HPP
#define ZELDREAM_ZELDREAMARCHIVEMOVE_HPP

// The archive DREAM move: partners drawn from an archive of past states instead of the current
// population, plus snooker updates, so that a few chains can explore many dimensions.
// Threads: a move serves one sampler on that sampler's thread; distinct moves may run on different
// threads at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zeldreamAdaptiveMove.hpp"

namespace ZelDREAM {

//! The adaptive move with its partners taken from an archive Z of past states:
//! `ArchiveMove move; sampler.setMove(&move);`. Three chains are enough, whatever d.
//!
//! The archive starts, at the first transition, with M0 points from the target's
//! getInitialSample() (default M0 = 10 d); after every K-th transition (default 10; burn-in and
//! collection alike) the current population is appended: all of it up to getAppendChains()
//! chains (default 10), else that many chains in turn.
//!
//! Each chain, each transition: one uniform draw decides on a snooker update (probability 0.1 by
//! default). Otherwise the proposal is the adaptive move's (pairs, crossover, jump, noise, bound
//! handling and the draw order documented on AdaptiveMove) with the partners drawn from the
//! archive: 2 delta distinct archive points, uniformly without replacement, delta_max =
//! min(getMaxPairs(), M / 2). A snooker update draws three distinct archive points z, z1, z2 (three
//! uniforms) and gamma_s uniform on (1.2, 2.2) (one more), and moves along the line through the
//! chain's position x and z: x* = x + gamma_s P (z1 - z2), P the projection onto x - z. Its
//! Metropolis test carries the factor (|x* - z| / |x - z|)^(d - 1) as the log proposal ratio. A
//! snooker proposal gets no noise and no bound handling: outside the bounds it is rejected
//! (folding it would break that factor); when x = z there is no line and it is rejected too.
//! Snooker proposals do not count in the crossover adaptation; crossover adaptation, mode-jump
//! adaptation and outlier resets run in burn-in as in the adaptive move. The snooker probability
//! adapts in burn-in as the mode jumps do: setting * min(r, 1)^4 with r = mean normalised squared
//! jump per snooker proposal / that per scaled proposal, at least getSnookerFloor(); frozen
//! while collecting.
//!
//! At the first collected transition after a burn-in that at least doubled the archive, the
//! older half of the archive is dropped (getBurnInTrim()): it holds the starting points and the
//! early burn-in, whose differences misstate the target's spread (measured on the 50-dimensional
//! correlated Gaussian: 0.84-0.85 of the exact-covariance random walk's ESS per evaluation with
//! them, 0.88-0.90 without). Collection alone never drops points, so it keeps the standard
//! archive kernel.
//!
//! Memory: the archive grows by min(N, append chains) d doubles every K transitions (N = 3,
//! d = 50, K = 10: 15000 transitions add 4500 points, 1.8 MB; any N in 10 dimensions: 20000
//! transitions add at most 20000 points, 1.6 MB). setArchiveCap(C) bounds it: whenever it holds
//! more than C points, the older half is thinned to every second point, so it shrinks to about
//! three quarters of C. Effect: old states weigh less among the partners and the proposals keep
//! following the recent chains, which biases the samples when C is small against the chains'
//! autocorrelation (measured: C = 1000 on the banana, 30 errors off); a cap well above the
//! number of points a run adds keeps the standard behaviour. The archive is part of the state
//! (getState/setState), so a saved run resumes bit for bit: layout: the adaptive move's state, the snooker
//! probability in use, its two totals and the next appended chain, then d, M and the M d coordinates. The
//! archive belongs to one problem: for another target use a fresh move (or call one of the setters below,
//! which empty it). Not thread safe; one move serves one sampler.
class ArchiveMove final : public AdaptiveMove {
public:
    //! The adaptive move's defaults, M0 = 10 d, K = 10, at most 10 chains per append, snooker
    //! probability 0.1 (floor 0.01), no cap.
    ArchiveMove();

    const char* getName() const override { return "archive"; }
    std::string getSettings() const override;
    void getState(std::vector<double>& state) const override;
    void setState(const std::vector<double>& state) override;
    //! getState() into a buffer it wrote before with `token`: when the archive has only grown
    //! since (no trim, cap, undo, setState(), setter, copy or reset), rewrites the head (the
    //! adaptive state and the six fields) and appends the new points, else writes it whole.
    //! The result is getState()'s, value for value.
    void updateState(std::vector<double>& state, StateToken& token) const override;

    // Settings: each throws std::invalid_argument (changing nothing) outside its range and
    // otherwise resets the state, the archive included. The adaptive move's setters reset the
    // adaptive state only and keep the archive.

    //! Initial archive size M0 >= 3 (a snooker update draws three distinct archive points, and
    //! the first transitions draw from the initial archive alone); 0 selects 10 d. Throws
    //! std::invalid_argument for 1, 2 or a negative size.
    void setInitialArchiveSize(int points);
    int getInitialArchiveSize() const { return initialSize; }
    //! The first archive's points (point-major, d coordinates each, at least 3 points), used in
    //! place of M0 draws of the target's getInitialSample() when the archive is next built: for
    //! targets whose own draws are not seeded, so that a seeded run reproduces. An empty vector
    //! returns to the target's draws. Copies the points and resets the archive; the next
    //! transition throws std::runtime_error (the move unchanged) when their count is not a
    //! multiple of the target's d of at least 3 points.
    void setInitialArchive(const std::vector<double>& points);
    const std::vector<double>& getInitialArchive() const { return initialPoints; }
    //! Transitions between appends of the population, >= 1.
    void setAppendInterval(int transitions);
    int getAppendInterval() const { return appendInterval; }
    //! Probability of a snooker update, in [0, 1].
    void setSnookerProbability(double probability);
    double getSnookerProbability() const { return snookerProbability; }
    //! Chains appended at most per append, >= 0 (0: all; default 10). With more chains than this,
    //! each append takes that many in turn (chain k, k+1, ... wrapping round), so the archive
    //! grows by at most about 1 point per transition (10 / K) whatever N.
    void setAppendChains(int chains);
    int getAppendChains() const { return appendChains; }
    //! Smallest snooker probability the burn-in adaptation leaves, in [0, 1]; at or above the
    //! snooker probability the probability stays fixed.
    void setSnookerFloor(double floor);
    double getSnookerFloor() const { return snookerFloor; }
    //! The snooker probability in use: the setting until the burn-in adapts it, then frozen.
    double getCurrentSnookerProbability() const { return snookerInUse; }
    //! Largest number of archive points before the older half is thinned; 0: no cap, else >= 4.
    void setArchiveCap(std::size_t points);
    std::size_t getArchiveCap() const { return archiveCap; }

    //! 1 (the default): at the first collected transition after a burn-in that at least doubled
    //! the archive, the older half of the archive (the starting points and the early burn-in) is
    //! dropped, so the collection's differences come from the target; 0: the archive stays whole.
    //! Throws std::invalid_argument for anything else.
    void setBurnInTrim(int trim);
    int getBurnInTrim() const { return trimAtCollection ? 1 : 0; }

    //! Points in the archive (0 before the first transition).
    std::size_t getArchiveSize() const;
    //! The archive, point-major (getArchiveSize() * d doubles).
    const std::vector<double>& getArchive() const { return archive; }

    //! Fills the archive at the first transition; throws std::runtime_error when the target's
    //! dimension changed since (a new problem needs a fresh move or a setter call).
    void beginTransition(const DREAMMoveContext& context) override;
    bool propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                 double& logProposalRatio) override;
    //! propose() per chain without a virtual call per chain.
    std::size_t proposeChains(const DREAMMoveContext& context, double* proposals, char* inside,
                              double* logProposalRatios) override;
    void endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                       double* values) override;
    //! The adaptive move's undo point, the snooker fields and the archive's length; the archive
    //! itself is copied only before a transition thins it, so undo costs no copy of the archive
    //! per transition.
    void saveUndoPoint() override;
    void undoTransition() override;

protected:
    //! The snooker update.
    bool proposeOther(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                      double& logProposalRatio) override;
    void recordOtherJump(std::size_t chain, double jump) override;
    bool adaptsOtherProposals() const override;
    void resetState() override;
    PartnerPool getPartnerPool(const DREAMMoveContext& context) const override;

private:
    // A mark of the archive's content, unique in the process: renewed by every change that is
    // not an append, and taken afresh by every copy (and both sides of a move) of the move.
    class ArchiveStamp {
    public:
        ArchiveStamp() : value(next()) {}
        ArchiveStamp(const ArchiveStamp&) : value(next()) {}
        ArchiveStamp(ArchiveStamp&& other) noexcept : value(next()) { other.renew(); }
        ArchiveStamp& operator=(const ArchiveStamp&) {
            renew();
            return *this;
        }
        ArchiveStamp& operator=(ArchiveStamp&& other) noexcept {
            renew();
            other.renew();
            return *this;
        }
        void renew() { value = next(); }
        std::uint64_t get() const { return value; }

    private:
        static std::uint64_t next() noexcept;
        std::uint64_t value;
    };

    //! getState() without the archive's coordinates.
    void getStateHead(std::vector<double>& state) const;
    void resetArchive();
    void resetSnooker();
    void adaptSnooker();
    bool proposeSnooker(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                        double& logProposalRatio);
    //! Thins the older half of the archive to every second point while it exceeds the cap.
    void applyCap();
    //! True at the first collected transition after a burn-in that at least doubled the archive.
    bool dropsBurnInTransient() const;
    //! Drops the older half of the archive (keeping at least 3 points), undoably.
    void dropOlderHalf();

    int initialSize;
    int appendInterval;
    double snookerProbability;
    double snookerFloor;
    std::size_t archiveCap;
    int appendChains;
    bool trimAtCollection;

    double snookerInUse;         // the snooker probability in use
    double snookerTotals[2];     // snooker proposals' squared jumps summed, and their count
    std::size_t nextAppendChain; // the chain the next append starts at (many chains only)

    std::size_t archiveDimensions;           // d of the archive's points, 0 while it is empty
    std::vector<double> initialPoints;       // the caller's first archive, point-major; empty: draw it
    std::vector<double> archive;             // point-major
    ArchiveStamp archiveStamp;               // renewed whenever `archive` changes other than by an append
    mutable std::vector<double> headScratch; // updateState()'s head, kept for its memory

    // Undo point of the running transition (besides the adaptive move's own).
    std::size_t undoLength;
    std::size_t undoDimensions;
    bool undoHasCopy;
    std::vector<double> undoArchive; // the archive before this transition thinned it
    double undoSnooker[3];           // snookerInUse and snookerTotals
    std::size_t undoNextAppendChain;
};

} // namespace ZelDREAM

#endif
