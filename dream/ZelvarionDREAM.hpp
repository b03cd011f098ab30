#ifndef ZELDREAM_ZELVARIONDREAM_HPP
#define ZELDREAM_ZELVARIONDREAM_HPP

// The DREAM sampler (differential evolution adaptive Metropolis), the target and model
// interfaces it consumes, and the Bayesian targets built on models and sparse grids.
//
// Layouts: points travel point-major (point p of d coordinates at p*d .. p*d+d-1); the chain
// state is chain-major; collected samples are transition, then chain, then coordinate.
// Ownership: every pointer passed in stays the caller's and must outlive its use, unless a
// class says it owns it.
// Threads: samplers and targets that share nothing (each sampler with its own uniform source; the
// default source shares rand()) may run on different threads at once; each serves one thread.

#include <cstddef>
#include <string>
#include <vector>

#include "ZelvarionSparseGrid.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamMove.hpp"
#include "zeldreamPlainMove.hpp"
#include "zeldreamSamplingProgress.hpp"

namespace ZelDREAM {

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------

//! The sampler's target: an unnormalised weight (or its natural logarithm) over a box in d
//! dimensions. Implement either both vector forms or both array forms of evaluate() and of
//! getDomainBounds(): an empty result of a vector form makes the caller use the array form.
class ProbabilityWeightFunction {
public:
    virtual ~ProbabilityWeightFunction() = default;
    //! d, the number of coordinates of a point.
    virtual int getNumDimensions() const = 0;
    //! Array form: y holds numPoints entries preset to 0.0; write weight or log-weight of each.
    virtual void evaluate(int numPoints, const double* x, double* y, bool useLogForm) {
        (void)numPoints, (void)x, (void)y, (void)useLogForm;
    }
    //! Vector form: x holds P = x.size()/d points; y arrives empty and must get exactly P values.
    //! The default leaves y empty, which selects the array form.
    virtual void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
        (void)x, (void)useLogForm;
        y.clear();
    }
    //! Array form of the bound flags: d entries each (lower side first).
    virtual void getDomainBounds(bool* lower, bool* upper) { (void)lower, (void)upper; }
    //! Array form of the bound values: d entries each.
    virtual void getDomainBounds(double* lower, double* upper) { (void)lower, (void)upper; }
    //! Vector form of the flags; both arrive with d entries. The default empties them.
    virtual void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
        lower.clear();
        upper.clear();
    }
    //! Vector form of the values; both arrive with d entries. The default empties them, which
    //! selects the array forms for flags and values alike.
    virtual void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
        lower.clear();
        upper.clear();
    }
    //! Writes the d coordinates of one starting point.
    virtual void getInitialSample(double* x) = 0;
};

//! A caller's forward model: d inputs to m outputs per point. Implement one evaluate() form.
class CustomModelWrapper {
public:
    virtual ~CustomModelWrapper() = default;
    virtual int getNumDimensions() const = 0;
    virtual int getNumOutputs() const = 0;
    //! Array form: x holds numPoints * d inputs, y numPoints * m outputs preset to 0.0.
    virtual void evaluate(const double* x, int numPoints, double* y) const {
        (void)x, (void)numPoints, (void)y;
    }
    //! Vector form: y gets x.size()/d * m outputs, point-major. The default leaves y empty.
    virtual void evaluate(const std::vector<double>& x, std::vector<double>& y) const {
        (void)x;
        y.clear();
    }
};

// ---------------------------------------------------------------------------------------------
// The sampler
// ---------------------------------------------------------------------------------------------

//! DREAM sampler: N chains advance together; chain i proposes x_i + (x_a - x_b) + correction,
//! drops proposals outside the target's cached bounds, evaluates the rest in one batch and
//! accepts by the Metropolis rule.
//!
//! Working order: setProbabilityWeightFunction(), setNumChains() and/or setChainState(),
//! optionally corrections, then collectSamples() as often as wanted (each continues the chains).
//! Random numbers per transition, in this order: for each chain two partner draws from the
//! sampler's source, then one getSample() per coordinate from that coordinate's correction (up to
//! and including the first coordinate outside the bounds; a NaN coordinate is outside); one
//! evaluate() of the target; then, for each in-domain proposal whose value is not greater than
//! the current one, one acceptance draw. Burn-in transitions may pick a chain as its own partner;
//! collected transitions pick among the other N-1 chains.
//! Not copyable: it points at its own default uniform source.
class ZelvarionDREAM {
public:
    ZelvarionDREAM();
    ~ZelvarionDREAM();
    ZelvarionDREAM(const ZelvarionDREAM&) = delete;
    ZelvarionDREAM& operator=(const ZelvarionDREAM&) = delete;

    //! "6.0", 6 and 0.
    static const char* getVersion();
    static int getVersionMajor();
    static int getVersionMinor();

    //! Drops target, chain count and corrections and marks state and values as not ready; keeps
    //! the history, the source, the cached bounds and the chain positions' storage. Jump scale
    //! becomes 0.0.
    void clear();

    //! N; resets state and value readiness, so the next collection draws new starting points.
    //! Not checked here: a collection refuses N < 1 and sizes beyond kMaxCollectionBytes.
    void setNumChains(int numChains);
    //! N, -1 when not set.
    int getNumChains() const;
    //! d of the installed target, -1 without one.
    int getNumDimensions() const;
    //! Stored only: the transition does not read it.
    void setJumpScale(double scale);
    double getJumpScale();

    //! Source of partner picks and acceptance draws (not owned; must outlive the draws).
    //! Survives a new target and clear(). Throws std::invalid_argument for a null source (and
    //! keeps the one it had).
    void overwriteBaseUnifrom(const BaseUniform* source);
    //! The proposal step of every following transition (not owned; must outlive its use; one
    //! move serves one sampler). Null restores the built-in plain move, the default. Survives a
    //! new target and clear().
    void setMove(DREAMMove* move);
    //! The move in use; never null.
    DREAMMove* getMove() const;
    //! Installs the target (not owned): clear(), then reads d and caches the bound flags and
    //! values (vector forms first, array forms when the value vectors come back empty; flags a
    //! target never sets are false). Throws std::invalid_argument for a null target and for a
    //! NaN bound value on an enforced side (a value whose flag is false is never read), and
    //! std::runtime_error for a negative dimension count (the sampler is then left cleared).
    void setProbabilityWeightFunction(ProbabilityWeightFunction* target);
    //! The installed target (not owned), null without one.
    ProbabilityWeightFunction* getProbabilityWeightFunction() const;
    //! The cached bounds as limits, d each: -inf / +inf where a side is not enforced (empty
    //! without a target).
    void getDomainLimits(std::vector<double>& lower, std::vector<double>& upper) const;
    //! Chain-major positions; a length L different from d*N sets N = L/d. The next collection
    //! checks them against the bounds when it starts. Throws std::runtime_error without a target
    //! of d >= 1, std::invalid_argument when L is not a whole multiple of d.
    void setChainState(const std::vector<double>& state);
    //! Reads exactly N*d values. Throws std::runtime_error without a target of d >= 1 or before
    //! the chain count is set (N < 1), std::invalid_argument for a null pointer.
    void setChainState(const double* state);

    //! One DREAM transition; counts as a collected one (partners never include the chain itself,
    //! acceptance counts are updated). Draws starting points and computes their values first if
    //! they are not ready in this form, as collectSamples() does. Throws as collectSamples().
    void advanceMCMCDREAM(bool useLogForm);

    //! numBurnIn discarded transitions (none when <= 0), then numSamples collected ones; after
    //! collected transition s, chain c's coordinate j is at samples[(s*N + c)*d + j] (room for
    //! numSamples*N*d doubles, owned by the caller) and its value at history index s*N + c.
    //!
    //! Refusals, before anything changes (chains, values, history, the caller's samples):
    //! std::runtime_error when N < 1 ("ERROR: must call setNumChains() before
    //! collectSamples()"), then when no target is installed; std::invalid_argument for a negative
    //! numSamples or a null array; std::length_error ("ERROR: ..." naming N, d and the count) when
    //! the storage of the collection would exceed kMaxCollectionBytes or size_t; std::runtime_error
    //! naming the chain and the coordinate for a starting position (drawn by getInitialSample()
    //! or set by setChainState()) with a coordinate outside the target's bounds or NaN (drawn
    //! positions are then not adopted: the next collection draws again). Starting values that
    //! are NaN or +inf throw std::runtime_error naming the chain after the evaluation, and in log
    //! form so does a start where every value is -inf ("ERROR: ... every chain starts at zero
    //! density ..."); the positions stay, the values are not kept. An allocation that fails for a
    //! size below the limit still throws std::bad_alloc.
    //!
    //! Values during the transitions: +inf throws std::runtime_error naming the chain and the
    //! point; NaN is a rejection counted by getNumNaNValues() (or throws so, see setRaiseOnNaN()).
    //!
    //! Failures during the transitions: if the target, a correction, the source or a hook of the
    //! move throws at transition s (counted from 0 over the collected transitions), the move is
    //! undone (DREAMMove::undoTransition()), the chains are restored to
    //! their last accepted positions and values, the history holds exactly the s*N values of
    //! the completed transitions (none for a failure in burn-in), the first s*N*d samples hold
    //! those transitions, the acceptance rates cover them, and the exception passes on unchanged,
    //! so sampling can continue. Should undoTransition() throw as well, a std::runtime_error
    //! ("ERROR: ZelvarionDREAM::collectSamples(): the move "..." could not undo ...") naming both
    //! failures is thrown in its place, with the first one nested (std::rethrow_if_nested()); the
    //! chains are restored all the same, the move's state is then its own. A throwing progress callback leaves the same consistent state,
    //! with the transition it reported on completed and recorded.
    void collectSamples(int numBurnIn, int numSamples, double* samples, bool useLogForm);
    //! As above into a new array of numSamples*N*d doubles; release it with delete[].
    double* collectSamples(int numBurnIn, int numSamples, bool useLogForm);
    //! As above; the vector is resized to numSamples*N*d (existing entries kept) and filled.
    void collectSamples(int numBurnIn, int numSamples, std::vector<double>& samples, bool useLogForm);
    //! Thinned collection: numSamples * thinning collected transitions of which every thinning-th
    //! (the thinning-th, the 2*thinning-th, ...) is stored, so samples and history hold
    //! numSamples transitions in the layout above. The others are not stored; the acceptance
    //! rates count all of them. thinning 1 is the collection above, bit for bit. Throws as
    //! above, and std::invalid_argument for thinning < 1; after a failure the history holds the
    //! stored transitions completed before it.
    void collectSamples(int numBurnIn, int numSamples, int thinning, double* samples, bool useLogForm);
    //! As above into the vector, resized to numSamples*N*d.
    void collectSamples(int numBurnIn, int numSamples, int thinning, std::vector<double>& samples,
                        bool useLogForm);

    //! Largest storage a collection may hold, in bytes: samples, history, chain state and the
    //! transition's scratch together (2^44 bytes, 16 TiB). No machine this library runs on has
    //! that much memory, so a larger request comes from a wrong count and is refused before
    //! anything is allocated instead of ending as std::bad_alloc or the system's out-of-memory
    //! killer.
    static const std::size_t kMaxCollectionBytes;

    //! Calls `callback` (a copy is kept) during every following collection after every
    //! `every`-th transition (burn-in included) and after the last one, with the transitions done
    //! and the running acceptance. An empty callback removes it. Survives a new target and clear().
    //! The callback runs between transitions, after the transition it reports on has been
    //! recorded: if it throws, the collection stops there with the chains, values, history and
    //! acceptance counts of the completed transitions (as for a throwing target, see above) and
    //! the exception passes on; a next collectSamples() continues the chains. The callback must
    //! not call back into this sampler. Throws std::invalid_argument for every < 1.
    void setProgressCallback(ProgressCallback callback, int every = 1);

    //! Per-dimension correction whose draw is added to every proposed coordinate (not owned;
    //! null = none). Throws std::runtime_error before a target of d >= 1 is installed.
    void setCorrectionAll(BasePDF* correction);
    //! Throws std::runtime_error before a target, std::invalid_argument for j outside [0, d).
    void setCorrection(int dimension, BasePDF* correction);
    //! Throws std::invalid_argument for j outside [0, d) (every j without a target).
    BasePDF* getCorrection(int dimension);

    //! Target values of the last collection (numSamples*N, transition then chain), in that
    //! collection's form; after a collection that failed, those of its completed stored
    //! transitions (a collection refused before its first transition leaves the history as it
    //! was). The array is new (length zero before any collection); release it with delete[].
    double* getPDFHistory() const;
    void getPDFHistory(std::vector<double>& history) const;

    // Monitoring and resuming ------------------------------------------------------------------

    //! Per chain, the fraction of accepted proposals over the collected transitions of the last
    //! collection (and any advanceMCMCDREAM() since). Empty before any collected transition.
    void getAcceptanceRates(std::vector<double>& rates) const;
    //! Current positions, N*d chain-major; empty while no state is set.
    void getChainState(std::vector<double>& state) const;
    //! Current target values, one per chain; empty while they are not computed.
    void getChainValues(std::vector<double>& values) const;
    //! Form of getChainValues(): true for logarithms.
    bool areChainValuesLog() const;
    //! NaN target values met during the transitions of the current run (counted from the start of
    //! the last collection, continued by advanceMCMCDREAM()); each was rejected (see
    //! setRaiseOnNaN()).
    std::size_t getNumNaNValues() const;
    //! false (the default): a NaN value of a proposal is a rejection, counted by getNumNaNValues().
    //! true: it throws std::runtime_error naming the chain and the point, and the chains are
    //! restored as for a throwing target. A +inf value (log or plain form) always throws so.
    void setRaiseOnNaN(bool raise);
    bool getRaiseOnNaN() const;
    //! Per chain, 1 where the chain holds draws of the target and 0 for a move's auxiliary chains
    //! (DREAMMove::getRecordedChains()), as read when the last collection started; empty before.
    void getRecordedChains(std::vector<char>& recorded) const;

    //! Restores positions and their target values (as read by getChainState/getChainValues) so
    //! the next collection with the same form continues without re-evaluating the target: with
    //! the same target, corrections and a source in the same state, collecting S transitions
    //! reproduces a longer run bit for bit. Throws as setChainState(), and std::invalid_argument
    //! when values do not hold one per chain or a value is NaN (naming the chain); a refused call
    //! changes nothing.
    void setChainState(const std::vector<double>& state, const std::vector<double>& values,
                       bool valuesAreLogForm);

private:
    //! The one transition engine: propose, evaluate, decide, then commit. Burn-in transitions
    //! (collected false) let a chain pick itself as a partner; collected ones pick among the other
    //! chains and update the acceptance counts. On an exception from the target, a correction,
    //! the source or a move hook, chainState is restored from the snapshot, pdfValues and the
    //! counts are left untouched and the move is undone before the exception passes on.
    void transition(bool useLogForm, bool collected);
    //! Step 1 of a hooked move: K candidates per chain into `candidates` (K = 1: over the chains'
    //! positions in chainState, as the plain move), flags into candidateInside; returns the number
    //! inside.
    std::size_t proposeCandidates(const DREAMMoveContext& context, std::size_t numCandidates);
    //! Step 2: one batch evaluation of the inside ones among `count` points of `points`
    //! (flag[p] = 1), values spread back to value[p] (0.0 where not evaluated); +inf throws and
    //! NaN is counted (or throws). Chain of point p: p / pointsPerChain.
    void evaluateBatch(const std::vector<double>& points, std::size_t count, std::size_t numInDomain,
                       const char* flag, double* value, std::size_t pointsPerChain, bool useLogForm);
    //! The values of points that all lie inside (extra batches of a move), into `values`.
    void evaluateAll(const std::vector<double>& points, std::vector<double>& values, bool useLogForm);
    //! Refuses a +inf value (and a NaN one when asked to) of point p of `points`; counts NaN.
    void screenValue(double value, const double* point, std::size_t chain);
    //! Step 3 for a hooked move: decisions from the chosen candidates and the move's ratios, the
    //! accepted positions into chainState (rejected ones back to the snapshot; K = 1 copies
    //! rejected chains only).
    void decideCandidates(bool useLogForm, std::size_t numCandidates);
    //! Throws when N < 1 or no target is installed (in that order).
    void requireChainsAndTarget() const;
    //! Throws unless a target with d >= 1 is installed.
    void requireStateTarget() const;
    //! Number of chains in a chain-major state of `length` values; throws unless whole.
    std::size_t wholeChainCount(std::size_t length) const;
    //! Copies the state and sets N from it when its length differs from d*N.
    void adoptChainState(const std::vector<double>& state, std::size_t chains);
    //! Draws starting points and computes their values in the asked form where needed; refuses
    //! positions outside the bounds and NaN values.
    void prepareChains(bool useLogForm);
    //! The checks every collection makes before it changes anything (N, target, counts, sizes).
    void requireCollection(int numSamples, int thinning) const;
    //! Throws std::length_error when the storage of numSamples stored transitions is too large.
    void requireStorableSizes(std::size_t numSamples) const;
    void runCollection(int numBurnIn, int numSamples, int thinning, double* samples, bool useLogForm);
    //! Calls the progress callback when transition `done` of `total` is due a report.
    void reportProgress(std::size_t done, std::size_t total, std::size_t burnIn) const;

    int numDimensions;
    int numChains;
    ProbabilityWeightFunction* target;
    double jumpScale;
    std::vector<BasePDF*> corrections;
    bool stateReady;
    bool positionsChecked; // chainState passed the domain test of the collection's start
    bool valuesReady;
    bool valuesAreLog;
    std::vector<double> chainState;
    std::vector<double> pdfValues;
    std::vector<bool> boundedBelow;
    std::vector<bool> boundedAbove;
    std::vector<double> lowerBounds;
    std::vector<double> upperBounds;
    const BaseUniform* uniformSource;
    CppUniformSampler defaultUniform;
    DREAMMove* move;
    PlainMove plainMove;
    PlainMove* plainInUse; // move as a PlainMove (called directly, without hooks), else null
    std::vector<double> pdfHistory;
    ProgressCallback progressCallback;
    std::size_t progressEvery;

    // Acceptance counts of the collected transitions since the last collection started.
    std::vector<std::size_t> acceptedCount;
    std::size_t countedTransitions;

    // The cached bounds as flat limits for the transition's domain test: -inf / +inf where a
    // side is not enforced, which gives the same verdicts as testing the flags.
    std::vector<double> lowerLimit;
    std::vector<double> upperLimit;

    // Scratch storage of one transition, kept so that no transition allocates.
    std::vector<double> snapshot;        // chainState at the start of the transition
    std::vector<char> inDomain;          // per chain: in the domain, then: accepted
    std::vector<double> packedProposals; // in-domain proposals when some left the domain
    std::vector<double> newValues;       // per chain: the proposal's value (0.0 when out)
    std::vector<double> evaluated;       // a batch's values, from either form of evaluate()

    // Hooked moves only: K > 1 candidates per chain, the decision's inputs and the extra batches.
    std::vector<double> candidates;
    std::vector<char> candidateInside;
    std::vector<double> candidateValues;
    std::vector<double> candidateRatios;
    std::vector<std::size_t> chosenCandidate;
    std::vector<double> logAcceptance;
    std::vector<double> extraPoints;
    std::vector<double> extraValues;

    std::size_t numNaNValues;
    bool raiseOnNaN;
    std::vector<char> recordedChains;
};

// ---------------------------------------------------------------------------------------------
// The log density split into prior and likelihood
// ---------------------------------------------------------------------------------------------

//! A target whose log density is a log prior plus a log likelihood, with both parts available on
//! their own: what a tempered target (log prior + beta * log likelihood) or an evidence estimator
//! (thermodynamic integration, bridge sampling) needs. A ProbabilityWeightFunction opts in by also
//! deriving from this interface; users find it with dynamic_cast<SplitDensity*>(target). The
//! posteriors below all implement it.
//! Contract: for every point, evaluateLogPrior() + evaluateLogLikelihood() equals the target's
//! evaluate(x, y, true) up to rounding (evaluate() adds the prior terms one at a time to the
//! likelihood), and -inf where evaluate() gives -inf.
//! Threads: as the implementing target says for evaluate().
class SplitDensity {
public:
    virtual ~SplitDensity() = default;
    //! sum_j log p_j(x_j) for each of the x.size()/D whole points (point-major); y gets exactly
    //! that many values. Throws std::runtime_error when a prior is missing (at least one point).
    virtual void evaluateLogPrior(const std::vector<double>& x, std::vector<double>& y) = 0;
    //! log L at each of the x.size()/D whole points (natural logarithm, no normalisation beyond
    //! the likelihood's own); y gets exactly that many values. Needs no prior. Throws as the
    //! target's evaluate() does for a missing likelihood or a wrong number of values.
    virtual void evaluateLogLikelihood(const std::vector<double>& x, std::vector<double>& y) = 0;
};

// ---------------------------------------------------------------------------------------------
// The common base of the posteriors
// ---------------------------------------------------------------------------------------------

namespace detail {
class GridModel;
}

//! Bayesian target over D coordinates, each with a prior p_j: value L(x) * prod_j p_j(x_j), or in
//! log form log L(x) + sum_j log p_j(x_j). Holds the priors and the model the likelihood reads;
//! the concrete posterior supplies L. A grid is used through an adapter that presents it as a
//! CustomModelWrapper (the grid's whole points only), so the posteriors have one model path.
//! Built on a grid, the grid's d coordinates start with the default priors of its domain, which
//! the base owns and deletes on destruction (even when displaced); built on a model they start with
//! none. Coordinates added by a derived class (noise parameters) start with none. Bounds and
//! starting points come from the priors.
//! The grid, model and priors handed in are the caller's (not owned) and must outlive their use.
//! Threads: evaluate() and the split forms keep their work in locals, so concurrent calls are
//! safe when the model, the likelihood and the priors allow them. Not copyable.
class PosteriorBase : public ProbabilityWeightFunction, public SplitDensity {
public:
    //! For derived classes: the names the messages use and the refusals of a model without dimensions or
    //! outputs, each posterior's own text (noOutput null: the derived class checks the outputs itself).
    struct Naming {
        const char* className; //!< e.g. "PosteriorFromModel"
        const char* setter;    //!< the method that sets a prior, e.g. "overwritePDF()"
        const char* noDimension;
        const char* noOutput;
    };
    ~PosteriorBase() override;
    PosteriorBase(const PosteriorBase&) = delete;
    PosteriorBase& operator=(const PosteriorBase&) = delete;

    //! D, every coordinate with a prior (the model's d plus any the derived class added).
    int getNumDimensions() const override;

    using ProbabilityWeightFunction::evaluate;
    using ProbabilityWeightFunction::getDomainBounds;
    //! x holds P = x.size()/D whole points, point-major (trailing coordinates are ignored); y gets
    //! P values: the likelihood's, then each prior folded in, coordinate order. Throws
    //! std::runtime_error while a prior is missing (P >= 1), and as the posterior's likelihood
    //! does; exceptions of the model and the likelihood pass on unchanged.
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override;
    //! The priors' bound flags, both resized to D. Throws std::runtime_error while a prior is missing.
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override;
    //! The priors' bounds, both resized to D. Throws std::runtime_error while a prior is missing.
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override;
    //! One draw per prior, coordinate order. Throws std::runtime_error while a prior is missing.
    void getInitialSample(double* x) override;

    void evaluateLogPrior(const std::vector<double>& x, std::vector<double>& y) override;
    void evaluateLogLikelihood(const std::vector<double>& x, std::vector<double>& y) override;

protected:
    //! Reads d and m from the grid, adopts its default priors. Throws std::invalid_argument for a
    //! null grid, std::runtime_error with naming's texts for d < 1 or m < 1.
    PosteriorBase(const Naming& naming, const ZelGrid::ZelvarionSparseGrid* grid);
    //! Reads d and m from the model; all d priors start empty. Throws as above.
    PosteriorBase(const Naming& naming, const CustomModelWrapper* model);

    //! Likelihood values at the numPoints whole points of x (D coordinates each) into y, exactly
    //! numPoints of them, in the asked form; `method` names the public call in messages.
    virtual void evaluateLikelihood(const std::vector<double>& x, std::size_t numPoints,
                                    std::vector<double>& y, bool useLogForm, const char* method) = 0;
    //! Throws when the posterior cannot evaluate yet (e.g. no likelihood); `method` names the
    //! public call. The default accepts.
    virtual void requireLikelihood(const char* method) const;
    //! How a missing prior's coordinate is named in messages; the default "dimension j".
    virtual std::string describeCoordinate(std::size_t j) const;

    //! Appends `count` coordinates without a prior (after the model's d).
    void addCoordinates(std::size_t count);
    //! Sets the prior of coordinate j, which the caller has checked to lie in [0, D).
    void setPrior(std::size_t j, BasePDF* prior);
    //! The m outputs of each of numPoints points of the model's inputs (point-major, d each) into
    //! `outputs`; throws std::runtime_error unless numPoints * m values came back.
    void evaluateModel(const std::vector<double>& inputs, std::size_t numPoints, std::vector<double>& outputs,
                       const char* method) const;
    //! The model (the grid's adapter when built on a grid); never null.
    const CustomModelWrapper& getModel() const { return *model; }
    bool isBuiltOnGrid() const { return gridModel != nullptr; }
    int getNumModelInputs() const { return numModelInputs; }
    int getNumModelOutputs() const { return numModelOutputs; }
    //! true: a likelihood value of -inf (log form) or 0.0 (plain) is final and the priors are not
    //! folded in, so a prior's infinite density at its own bound cannot turn it into NaN.
    bool keepsUnsupportedFinal = false;

private:
    //! Throws unless every coordinate has a prior; `method` names the public call.
    void requirePriors(const char* method) const;
    //! Throws when numPoints would not fit the int counts of models and likelihoods.
    void requireCountable(std::size_t numPoints, const char* method) const;

    Naming naming;
    const detail::GridModel* gridModel; // owned, null when built on a model
    const CustomModelWrapper* model;    // gridModel or the caller's
    int numModelInputs;
    int numModelOutputs;
    std::vector<BasePDF*> defaultPriors; // owned, d entries (null when built on a model)
    std::vector<BasePDF*> priors;        // not owned, D entries
};

// ---------------------------------------------------------------------------------------------
// Posterior from a model or a sparse-grid surrogate
// ---------------------------------------------------------------------------------------------

//! Bayesian target: the value at x is L(model(x)) * prod_j p_j(x_j), or in log form
//! log L(model(x)) + sum_j log p_j(x_j), with L the likelihood and p_j the prior of dimension j.
//! No normalisation. The model is a sparse-grid surrogate or a caller's CustomModelWrapper.
//! Built on a grid it starts with the default priors of the grid's domain, which it owns and
//! deletes on destruction (even when displaced by overwritePDF()); built on a model it starts
//! with none, and every dimension needs overwritePDF() before use.
//! Grid, model, likelihood, data and priors given by the caller are not owned and must outlive
//! their use. The split into log prior and log likelihood comes from PosteriorBase.
//! Threads: evaluate() keeps its work in locals; concurrent calls are safe when the model, the
//! likelihood and the priors allow them (the library's likelihoods and densities do). Not copyable.
class PosteriorFromModel : public PosteriorBase {
public:
    //! Reads d and m from the grid. Throws std::runtime_error for a grid with no dimension or no
    //! output, std::invalid_argument for a null grid.
    explicit PosteriorFromModel(const ZelGrid::ZelvarionSparseGrid* grid);
    //! Reads d and m from the model; all d priors start empty. Throws std::runtime_error for a
    //! model with d < 1 or no output, std::invalid_argument for a null model.
    explicit PosteriorFromModel(const CustomModelWrapper* model);
    ~PosteriorFromModel() override;
    PosteriorFromModel(const PosteriorFromModel&) = delete;
    PosteriorFromModel& operator=(const PosteriorFromModel&) = delete;

    //! Required before evaluate(); replaces an earlier one without deleting it. Throws
    //! std::invalid_argument, keeping the earlier one, when the likelihood's getNumOutputs() is
    //! known and differs from the grid's or model's output count.
    void setLikelihood(BaseLikelihood* likelihood);
    //! Forwarded unchanged to every getLikelihood() call (the Gaussian likelihood ignores them).
    void setData(int numData, const double* data);
    //! Makes `prior` the prior of dimension j (not owned). A displaced default lives on until the
    //! posterior is destroyed. Throws std::invalid_argument for j outside [0, d).
    void overwritePDF(int dimension, BasePDF* prior);

    // evaluate(): the whole batch goes to the grid or model in one call (a model's array form only
    // when its vector form leaves the outputs empty) and to the likelihood in one call. Throws
    // std::runtime_error before setLikelihood(), while a prior is missing (N >= 1), or when the
    // model or the likelihood returns a wrong number of values. Bounds and starting points: see
    // PosteriorBase.

protected:
    void evaluateLikelihood(const std::vector<double>& x, std::size_t numPoints, std::vector<double>& y,
                            bool useLogForm, const char* method) override;
    void requireLikelihood(const char* method) const override;

private:
    int numData;
    const double* data;
    BaseLikelihood* likelihood;
};

// ---------------------------------------------------------------------------------------------
// Likelihood taken from a sparse grid
// ---------------------------------------------------------------------------------------------

//! Target whose value is a one-output grid's value at x (the likelihood, or its logarithm when
//! gridLogForm is true), converted to the asked form, times the priors' densities (plus their
//! log-densities in log form). No normalisation. The default priors of the grid's domain are
//! owned and deleted on destruction (even when displaced by setPDF()); the grid and priors
//! given to setPDF() are not owned and must outlive their use. The split into log prior and log
//! likelihood (the grid's value as a logarithm) comes from PosteriorBase.
//! Threads: as PosteriorFromModel. Not copyable.
class LikelihoodZSG : public PosteriorBase {
public:
    //! Throws std::runtime_error for a grid with no dimension or with an output count other than
    //! 1, std::invalid_argument for a null grid.
    LikelihoodZSG(const ZelGrid::ZelvarionSparseGrid* grid, bool gridLogForm);
    ~LikelihoodZSG() override;
    LikelihoodZSG(const LikelihoodZSG&) = delete;
    LikelihoodZSG& operator=(const LikelihoodZSG&) = delete;

    //! Makes `prior` (not owned) the prior of dimension j in [0, d); any other index is ignored.
    void setPDF(int dimension, BasePDF* prior);

    // evaluate(): the grid writes straight into y in one call; y is then converted in place to the
    // asked form and multiplied by the priors. Throws std::runtime_error while a prior is missing
    // (N >= 1). Bounds and starting points: see PosteriorBase.

protected:
    void evaluateLikelihood(const std::vector<double>& x, std::size_t numPoints, std::vector<double>& y,
                            bool useLogForm, const char* method) override;

private:
    bool gridLogForm;
};

} // namespace ZelDREAM

#endif
