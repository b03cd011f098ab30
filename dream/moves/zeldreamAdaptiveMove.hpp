#ifndef ZELDREAM_ZELDREAMADAPTIVEMOVE_HPP
#define ZELDREAM_ZELDREAMADAPTIVEMOVE_HPP

// The adaptive DREAM move: several partner pairs, randomised subspace (crossover) updates with a
// scaled jump, crossover probabilities tuned during burn-in, and outlier chains reset in burn-in.
// Threads: a move serves one sampler on that sampler's thread; distinct moves may run on different
// threads at once.

#include <cstddef>
#include <string>
#include <vector>

#include "zeldreamMove.hpp"
#include "zeldreamSeededUniform.hpp"

namespace ZelDREAM {

class UniformPDF;

//! How the adaptive move treats a proposed coordinate outside its bounds. A coordinate with only
//! one finite bound (or none) is folded or reflected only where that makes sense, see below.
enum TypeBoundHandling {
    //! Leave it; the sampler rejects the proposal without evaluating it (as the plain move does).
    //! Keeps the target invariant.
    bound_reject,
    //! Wrap it around periodically into [lower, upper]; needs both bounds (a coordinate with one
    //! bound is rejected instead). Keeps the target invariant: wrapping a symmetric jump on a circle
    //! is still symmetric.
    bound_fold,
    //! Mirror it at the bound it crossed (repeatedly, into [lower, upper], when both are finite).
    //! Keeps the target invariant: the mirror images of a symmetric jump form a symmetric kernel.
    bound_reflect,
    //! Set it to the bound it crossed. Does NOT keep the target invariant: it puts point masses on
    //! the bounds and over-samples their neighbourhood; a convenience for rough exploration only.
    bound_clip
};

//! The standard adaptive DREAM proposal, opt-in beside the plain move:
//! `AdaptiveMove move; sampler.setMove(&move);`. Needs at least 3 chains.
//!
//! For chain i, each transition, with the chain's own position x_i and the population X at the
//! start of the transition:
//! - delta pairs, delta uniform on 1..delta_max with delta_max = min(getMaxPairs(), (N-1)/2); the
//!   2 delta partners a_1, b_1, ..., a_delta, b_delta are distinct and different from i, drawn
//!   without replacement;
//! - a crossover value CR_m = m / nCR (m = 1..nCR) drawn with probabilities p_m; each coordinate
//!   is updated with probability CR_m (all of them when CR_m = 1), one drawn uniformly when none
//!   is; d' is the number updated;
//! - gamma = multiplier * 2.38 / sqrt(2 delta d'), or gamma = 1 with the mode-jump probability
//!   in use (see the burn-in below);
//! - each updated coordinate j gets x_ij + (1 + e_j) gamma sum_k (X_a_k,j - X_b_k,j) + eps_j, with
//!   e_j uniform on (-b, b), b = jumpNoise * min(1, sqrt(2 / d')) (so the factors turn the jump
//!   by about jumpNoise / sqrt(3) in one or two dimensions and less in many), and eps_j the draw
//!   of the sampler's correction of dimension j where one is set, else a uniform on
//!   (-sqrt(3) s, sqrt(3) s), s =
//!   getNoiseScale() (default 1e-6), which has standard deviation s. The noise only has to be
//!   symmetric and to spread coinciding chains apart; a uniform does both with one draw and no
//!   logarithm or cosine, where a Gaussian took half of a chain-step. The correction is an absolute scale in
//!   the target's units: it keeps chains that coincide (e.g. after an outlier reset) from moving in lockstep
//!   and should be far below the posterior's spread (a tenth of a percent of the smallest posterior standard
//!   deviation is a safe rule); one near the posterior's spread makes almost every proposal fail, and the
//!   chains stall without any error. A correction must be symmetric about zero for the move to
//!   keep the target invariant;
//! - coordinates outside the bounds are handled by getBoundHandling().
//!
//! Uniform draws per chain from the sampler's source, in this order: one for delta, one per
//! partner, one for m, one per coordinate when CR_m < 1 (then one more when none was chosen), one
//! for the mode jump, then per updated coordinate in increasing order one for e_j (none when the
//! half-width is 0) and either the correction's getSample() or one for the noise (none when the
//! scale is 0). Then the sampler's acceptance draws.
//!
//! Burn-in only (transitions collected with numBurnIn, never collected ones, so the collected
//! chain is a valid Markov chain with p_m frozen):
//! - crossover adaptation after every transition: the jump of each chain (its accepted move per
//!   coordinate over that coordinate's population standard deviation, squared and summed; zero
//!   when rejected) is added to the total of the CR value it used, and
//!   p_m = (1 - nCR * floor) * r_m^k / sum(r^k) + floor with r_m = total_m / uses_m and k =
//!   getCrossoverPower() (default 16: full updates beat partial ones per evaluation even on
//!   independent coordinates, where their jump rates differ by only about 15 %, and by far on
//!   correlated ones); gamma = 1 jumps do not count here. The standard deviation is the root of
//!   the population's variance averaged over about the last 100 burn-in transitions (an
//!   exponential average): with a few chains one transition's spread is too noisy a unit;
//! - mode-jump adaptation after every transition: with r the largest over the coordinates of
//!   (mean squared jump of the coordinate per gamma = 1 proposal) / (that per scaled proposal),
//!   each over the population's standard deviation as above, the mode-jump probability in use
//!   is setting * min(r, 1)^4, at least getModeJumpFloor() (default 0.01): each gamma = 1
//!   proposal takes the place of a scaled one, so where it moves the chains less far in every
//!   coordinate (a unimodal target, r about 0.4 at d = 10 and near 0 in many dimensions) its
//!   share falls to the floor, and where it switches modes along some coordinate (r > 1 there)
//!   it keeps the setting;
//! - outlier chains every getOutlierInterval() burn-in transitions: a chain whose mean log value
//!   over the last half of the burn-in so far is below Q1 - 2 IQR of all chains' means takes the
//!   position, value and value history of the chain with the highest current value.
//! The move depends only on its settings, its state and the burn-in flag of each transition, so a
//! burn-in split over several collectSamples() calls equals one long burn-in.
//!
//! State (getState/setState): the layout tag, nCR, p_m, the jump totals, the use counts, the
//! mode-jump probability in use and the jump totals and counts of both kinds, the transition
//! and burn-in counts, and the outlier test's value history: per chain, the sum over
//! the current block and the sums of the blocks of the last half of the burn-in (about
//! N * burnIn / (2 * interval) doubles); then d and the burn-in adaptation's 3 d + 1
//! per-coordinate totals (both kinds' squared jumps, the averaged population variances, the
//! count of burn-in transitions averaged; d = 0 before it starts). A change of the chain count clears the
//! value history. Setters of settings reset the state. Not thread safe; one move serves one sampler.
class AdaptiveMove : public DREAMMove {
public:
    //! delta_max 3, nCR 3, multiplier 1, mode-jump probability 0.2 (floor 0.01), jump noise 0.1,
    //! noise scale 1e-6, crossover floor min(0.05, 0.5 / d), crossover power 16, outlier interval
    //! 1000, bound_reject.
    AdaptiveMove();

    const char* getName() const override { return "adaptive"; }
    std::string getSettings() const override;
    void getState(std::vector<double>& state) const override;
    void setState(const std::vector<double>& state) override;

    // Settings. Each setter throws std::invalid_argument (changing nothing) for a value outside
    // its range and otherwise resets the state to the start.

    //! Largest number of partner pairs, >= 1.
    void setMaxPairs(int pairs);
    int getMaxPairs() const { return maxPairs; }
    //! Number of crossover values nCR >= 1 (CR = 1/nCR, 2/nCR, ..., 1).
    void setNumCrossoverValues(int count);
    int getNumCrossoverValues() const { return numCrossover; }
    //! Multiplier of 2.38 / sqrt(2 delta d'), finite and > 0.
    void setJumpMultiplier(double multiplier);
    double getJumpMultiplier() const { return jumpMultiplier; }
    //! Probability of a gamma = 1 jump, in [0, 1].
    void setModeJumpProbability(double probability);
    double getModeJumpProbability() const { return modeJumpProbability; }
    //! Smallest mode-jump probability the burn-in adaptation leaves, in [0, 1]; at or above the
    //! mode-jump probability the probability stays fixed.
    void setModeJumpFloor(double floor);
    double getModeJumpFloor() const { return modeJumpFloor; }
    //! Half-width of e_j for updates of one or two coordinates (times sqrt(2 / d') for more), in
    //! [0, 1).
    void setJumpNoise(double halfWidth);
    double getJumpNoise() const { return jumpNoise; }
    //! Standard deviation of the uniform eps_j of dimensions without a correction, finite, >= 0.
    void setNoiseScale(double standardDeviation);
    double getNoiseScale() const { return noiseScale; }
    //! Smallest p_m the adaptation leaves, in [0, 1/nCR], or -1 (the default) for
    //! min(0.05, 0.5 / d, 1/nCR): partial updates stay in play in few dimensions, and cost little
    //! on correlated targets in many.
    void setCrossoverFloor(double floor);
    double getCrossoverFloor() const { return crossoverFloor; }
    //! Power k of the crossover adaptation's rates (p_m follows r_m^k), finite, >= 0: 1 is the
    //! standard proportional rule, larger values favour the best CR value more, 0 keeps p_m
    //! uniform.
    void setCrossoverPower(double power);
    double getCrossoverPower() const { return crossoverPower; }
    //! Burn-in transitions between outlier tests, >= 0 (0: no test). Frequent tests also catch
    //! healthy chains that linger in a heavy tail (their values stay low for long), so keep it
    //! to a sizeable share of the burn-in.
    void setOutlierInterval(int transitions);
    int getOutlierInterval() const { return outlierInterval; }
    void setBoundHandling(TypeBoundHandling handling);
    TypeBoundHandling getBoundHandling() const { return boundHandling; }

    // Monitoring.

    //! The crossover probabilities p_m, nCR entries (m = 1..nCR).
    std::vector<double> getCrossoverProbabilities() const { return probabilities; }
    //! The mode-jump probability in use: the setting until the burn-in adapts it, then frozen.
    double getCurrentModeJumpProbability() const { return jumpProbability; }
    //! Transitions made with this move (burn-in and collected) since the last reset.
    std::size_t getNumTransitions() const { return numTransitions; }
    //! Burn-in transitions since the last reset.
    std::size_t getNumBurnInTransitions() const { return numBurnIn; }
    //! Chains moved by the outlier test since the last reset.
    std::size_t getNumOutliersReset() const { return numOutliersReset; }
    //! The crossover index (m - 1) that chain `chain`'s latest proposal of this transition used,
    //! or static_cast<std::size_t>(-1) for none; the adaptation credits the chain's jump to it.
    //! A move that draws several proposals per chain (multiple tries) sets back the one that the
    //! chain may move to. Valid between beginTransition() and endTransition().
    std::size_t getProposalCrossover(std::size_t chain) const { return crossoverUsed[chain]; }
    void setProposalCrossover(std::size_t chain, std::size_t index) { crossoverUsed[chain] = index; }
    //! Whether chain `chain`'s proposal was a gamma = 1 jump, the kind the adaptation credits its
    //! jump to; set back as the crossover index is. Valid between beginTransition() and
    //! endTransition().
    bool getProposalModeJump(std::size_t chain) const { return modeJumped[chain] != 0; }
    void setProposalModeJump(std::size_t chain, bool modeJump) { modeJumped[chain] = modeJump ? 1 : 0; }

    //! The undo point costs no copy in collected transitions (they change the transition count
    //! only); a burn-in transition copies getState() just before its adaptation. A derived move
    //! gets the default undo point (its whole getState()) unless it overrides these, e.g. with
    //! saveAdaptiveUndoPoint() and undoAdaptiveTransition() beside its own.
    void saveUndoPoint() override;
    void undoTransition() override;

    //! Throws std::runtime_error for fewer than 3 chains.
    void beginTransition(const DREAMMoveContext& context) override;
    bool propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                 double& logProposalRatio) override;
    //! propose() per chain without a virtual call per chain (a derived move's propose() is
    //! called as usual).
    std::size_t proposeChains(const DREAMMoveContext& context, double* proposals, char* inside,
                              double* logProposalRatios) override;
    void endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                       double* values) override;

protected:
    //! Where the partners come from: `size` members (at least 2) among `points` (point-major,
    //! numDimensions values each); member k of chain c's pool is point k + (k >= c ? 1 : 0) when
    //! skipsOwnChain, else point k. Read once per transition in beginTransition(), so the points
    //! must stay in place until the transition's proposals are made.
    struct PartnerPool {
        const double* points;
        std::size_t size;
        bool skipsOwnChain;
    };
    // For moves that draw their partners elsewhere (the archive move). The default: the other
    // chains of the population at the start of the transition.
    virtual PartnerPool getPartnerPool(const DREAMMoveContext& context) const;
    //! The adaptive move's own cheap undo point alone (see saveUndoPoint()), for a derived move
    //! that saves and restores the rest of its state itself.
    void saveAdaptiveUndoPoint();
    void undoAdaptiveTransition();
    //! Marks chain `chain`'s proposal of this transition as made without crossover, so the
    //! crossover adaptation leaves it out.
    void setNoCrossover(std::size_t chain) { crossoverUsed[chain] = kNoCrossover; }
    //! The length of the state that starts at `state` (at most `available` doubles), read from
    //! its counts; throws std::invalid_argument where they do not fit.
    std::size_t getStateLength(const double* state, std::size_t available) const;
    //! setState() on `length` doubles; throws std::invalid_argument, changing nothing.
    void restoreState(const double* state, std::size_t length);
    //! proposeChains() for a move that replaces a share of the proposals with a kind of its own:
    //! per chain, one uniform u first; where u < otherShare the chain is marked setNoCrossover()
    //! and proposeOther() makes its proposal, else the adaptive proposal follows with its draws.
    //! The same draws as a propose() that does this, from any source, without two calls per chain.
    std::size_t proposeChainsWithOther(const DREAMMoveContext& context, double* proposals, char* inside,
                                       double* logProposalRatios, double otherShare);
    //! The other kind's proposal of proposeChainsWithOther(), as propose(); the default refuses it.
    virtual bool proposeOther(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                              double& logProposalRatio) {
        (void)context, (void)chain, (void)proposal, (void)logProposalRatio;
        return false;
    }
    //! Writes the positions of `count` distinct members of the partner pool, drawn uniformly
    //! without replacement (one uniform each), to rows[0 .. count-1].
    void drawPartners(const DREAMMoveContext& context, std::size_t chain, std::size_t count,
                      const double** rows);
    //! One draw from the context's source (the library's seeded one without a virtual call);
    //! valid between beginTransition() and endTransition().
    double drawUniform(const DREAMMoveContext& context) const {
        return seededSource != nullptr ? seededSource->getSample01() : context.source->getSample01();
    }
    //! Burn-in only: the normalised squared jump (0 when rejected) of chain `chain`'s proposal
    //! marked by setNoCrossover(), for moves that adapt their own kinds of proposal.
    virtual void recordOtherJump(std::size_t chain, double jump) { (void)chain, (void)jump; }
    //! True when recordOtherJump() must be called even without crossover or mode-jump adaptation.
    virtual bool adaptsOtherProposals() const { return false; }
    //! Mean normalised squared jump per scaled (not gamma = 1) proposal over the burn-in so far,
    //! 0 before one.
    double getScaledJumpRate() const;
    //! An adapted probability: setting * min(ratio, 1)^4, at least the floor.
    static double adaptedShare(double setting, double floor, double ratio);
    //! Back to the start: uniform p_m, no counts, no value history (a derived move's adaptation
    //! too, where it overrides this).
    virtual void resetState();
    //! True for a whole, non-negative count below 2^53 stored as a double.
    static bool isStateCount(double x);
    //! Throws the std::invalid_argument of a state vector that does not fit the move.
    [[noreturn]] static void refuseState();

private:
    static constexpr std::size_t kNoCrossover = static_cast<std::size_t>(-1);
    // Inlined into every proposal loop: in few dimensions a call per chain (through the PLT, the
    // move's fields reloaded) is a measurable share of the chain-step.
    template <class Source>
    [[gnu::always_inline]] void proposeFrom(const Source& source, const DREAMMoveContext& context,
                                            std::size_t chain, double* proposal);
    template <class Source>
    void drawPartnersFrom(const Source& source, const DREAMMoveContext& context, std::size_t chain,
                          std::size_t count, const double** rows);
    //! The coordinate after bound handling (unchanged when inside, or when the mode cannot apply).
    double handleBounds(double x, double lower, double upper) const;
    void adaptBurnIn(const DREAMMoveContext& context, const char* accepted, const double* positions);
    void adaptModeJumps();
    void testOutliers(const DREAMMoveContext& context, double* positions, double* values);

    // Settings.
    int maxPairs;
    int numCrossover;
    double jumpMultiplier;
    double modeJumpProbability;
    double modeJumpFloor;
    double jumpNoise;
    double noiseScale;
    double crossoverFloor;
    double crossoverPower;
    int outlierInterval;
    TypeBoundHandling boundHandling;

    // Resumable state.
    std::vector<double> probabilities; // p_m
    std::vector<double> jumpTotals;    // sum of normalised squared jumps per CR value
    std::vector<double> useCounts;     // proposals made with each CR value
    double jumpProbability;            // the mode-jump probability in use
    // Squared jumps summed and proposals counted: mode jumps (0, 1), scaled jumps (2, 3).
    double jumpKindTotals[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t numTransitions;
    std::size_t numBurnIn;
    std::size_t numOutliersReset;
    std::size_t numTrackedChains;   // chains of the value history, 0 before the first
    std::vector<double> blockSums;  // per chain: log values summed over the current block
    std::vector<double> pastBlocks; // kept blocks, block-major, numTrackedChains each
    std::size_t numDroppedBlocks;   // blocks before the kept ones
    // Burn-in, per coordinate j of d: normalised squared jumps summed over the mode jumps (j)
    // and over the scaled proposals (d + j), the population's averaged variance (2 d + j), and
    // at 3 d the count of burn-in transitions averaged; empty until the burn-in adaptation starts.
    std::vector<double> coordinateTotals;

    // Undo point: the transition count, and the whole state once a burn-in transition adapts.
    std::size_t undoTransitions = 0;
    bool undoCopiesInBurnIn = false; // this undo point is the cheap one, not the default copy
    bool undoHasState = false;
    std::vector<double> undoState;

    // Scratch of one transition.
    PartnerPool pool{nullptr, 0, true};                 // this transition's partner pool
    std::size_t pairLimit;                              // delta_max for this transition's chain count
    const SeededUniformSampler* seededSource = nullptr; // the context's source where it is one
    bool plainNoise = false;                // no correction, jump noise and own noise on, bounds rejected
    std::vector<std::size_t> crossoverUsed; // per chain: m - 1, or kNoCrossover
    std::vector<char> modeJumped;           // per chain: 1 for a gamma = 1 jump
    std::vector<const double*> partnerRows; // this proposal's partners' positions, draw order
    std::vector<std::size_t> sortedPicks;   // the same as members of the pool, ascending
    std::vector<std::size_t> updated;       // this proposal's updated coordinates (CR < 1)
    std::vector<double> scale;              // per coordinate: the jumps' unit (see coordinateTotals)
    struct UniformKick {
        const UniformPDF* pdf;              // null: the correction is drawn through its virtual call
        const SeededUniformSampler* source; // the kick's own source, seen as its type
    };
    std::vector<UniformKick> uniformKicks; // per coordinate, or empty when no correction is one
};

} // namespace ZelDREAM

#endif
