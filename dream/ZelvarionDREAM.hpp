#ifndef ZELDREAM_ZELVARIONDREAM_HPP
#define ZELDREAM_ZELVARIONDREAM_HPP

// The DREAM sampler (differential evolution adaptive Metropolis), the target and model
// interfaces it consumes, and the Bayesian targets built on models and sparse grids.
//
// Layouts: points travel point-major (point p of d coordinates at p*d .. p*d+d-1); the chain
// state is chain-major; collected samples are transition, then chain, then coordinate.
// Ownership: every pointer passed in stays the caller's and must outlive its use, unless a
// class says it owns it.

#include <cstddef>
#include <vector>

#include "ZelvarionSparseGrid.hpp"
#include "zdrCorePDF.hpp"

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

    //! Drops target, chain count and corrections; keeps the history, the source, the bounds and
    //! the chain positions' storage. Jump scale becomes 0.0.
    void clear();

    //! N; resets state and value readiness. Not checked.
    void setNumChains(int numChains);
    int getNumChains() const;
    //! d of the installed target, -1 without one.
    int getNumDimensions() const;
    //! Stored only: the transition does not read it.
    void setJumpScale(double scale);
    double getJumpScale();

    //! Source of partner picks and acceptance draws (not owned). Survives a new target.
    void overwriteBaseUnifrom(const BaseUniform* source);
    //! Installs the target (not owned, not null): clear(), then reads d and caches the bounds.
    void setProbabilityWeightFunction(ProbabilityWeightFunction* target);
    //! Chain-major positions; a length L different from d*N sets N = L/d.
    //! Throws std::runtime_error without a target of d >= 1, std::invalid_argument when L is not
    //! a whole multiple of d.
    void setChainState(const std::vector<double>& state);
    //! Reads exactly N*d values. Throws std::runtime_error without a target or chain count.
    void setChainState(const double* state);

    //! One DREAM transition (counts as a collected one: partners never include the chain itself).
    //! Requires a chain state and its values, as a collectSamples() leaves them.
    void advanceMCMCDREAM(bool useLogForm);

    //! numBurnIn discarded transitions, then numSamples collected ones; samples needs room for
    //! numSamples*N*d doubles (transition, chain, coordinate). Throws std::runtime_error when N < 1
    //! or no target is installed. If the target, a correction or the source throws, the chains
    //! are restored to their last accepted positions before the exception passes through.
    void collectSamples(int numBurnIn, int numSamples, double* samples, bool useLogForm);
    //! As above into a new array of numSamples*N*d doubles; release it with delete[].
    double* collectSamples(int numBurnIn, int numSamples, bool useLogForm);
    //! As above; the vector is resized to numSamples*N*d.
    void collectSamples(int numBurnIn, int numSamples, std::vector<double>& samples, bool useLogForm);

    //! Per-dimension correction added to every proposed coordinate (not owned; null = none).
    //! Throws std::runtime_error before a target is installed.
    void setCorrectionAll(BasePDF* correction);
    //! Throws std::runtime_error before a target, std::invalid_argument for j outside [0, d).
    void setCorrection(int dimension, BasePDF* correction);
    //! Throws std::invalid_argument for j outside [0, d).
    BasePDF* getCorrection(int dimension);

    //! Target values of the last collection (numSamples*N, transition then chain), in that
    //! collection's form. The array is new; release it with delete[].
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
    //! Restores positions and their target values (as read by getChainState/getChainValues) so
    //! the next collection with the same form continues without re-evaluating the target.
    //! Throws as setChainState(), and std::invalid_argument when values do not hold one per chain.
    void setChainState(const std::vector<double>& state, const std::vector<double>& values,
                       bool valuesAreLogForm);

private:
    void transition(bool useLogForm, bool collected);
    void prepareChains(bool useLogForm);
    void runCollection(int numBurnIn, int numSamples, double* samples, bool useLogForm);

    int numDimensions;
    int numChains;
    ProbabilityWeightFunction* target;
    double jumpScale;
    std::vector<BasePDF*> corrections;
    bool stateReady;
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
    std::vector<double> pdfHistory;

    // Acceptance counts of collected transitions, for monitoring.
    std::vector<std::size_t> acceptedCount;
    std::size_t countedTransitions;

    // Scratch storage of one transition, kept to avoid allocating on every transition.
    std::vector<double> snapshot;
    std::vector<char> inDomain;
    std::vector<double> packedProposals;
    std::vector<double> newValues;
    std::vector<double> evaluated;
};

// ---------------------------------------------------------------------------------------------
// Posterior from a model or a sparse-grid surrogate
// ---------------------------------------------------------------------------------------------

//! Target whose value at x is likelihood(model(x)) times prod_j prior_j(x_j) (or the log-form
//! sum). Built on a grid it starts with default priors of the grid's domain, which it owns; built
//! on a caller's model it starts with none and every dimension needs overwritePDF().
//! Grid, model, likelihood, data and priors given by the caller are not owned.
class PosteriorFromModel : public ProbabilityWeightFunction {
public:
    //! Throws std::runtime_error for a grid with no dimension or no output.
    explicit PosteriorFromModel(const ZelGrid::ZelvarionSparseGrid* grid);
    //! Throws std::runtime_error for a model with d < 1 or no output.
    explicit PosteriorFromModel(const CustomModelWrapper* model);
    ~PosteriorFromModel() override;
    PosteriorFromModel(const PosteriorFromModel&) = delete;
    PosteriorFromModel& operator=(const PosteriorFromModel&) = delete;

    int getNumDimensions() const override;
    //! Required before evaluate(); replaces an earlier one without deleting it.
    void setLikelihood(BaseLikelihood* likelihood);
    //! Forwarded unchanged to every getLikelihood() call (the Gaussian likelihood ignores them).
    void setData(int numData, const double* data);
    //! Makes `prior` the prior of dimension j (not owned). A displaced default lives on until the
    //! posterior is destroyed. Throws std::invalid_argument for j outside [0, d).
    void overwritePDF(int dimension, BasePDF* prior);

    using ProbabilityWeightFunction::evaluate;
    using ProbabilityWeightFunction::getDomainBounds;
    //! Throws std::runtime_error before setLikelihood() or while a prior is missing.
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override;
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override;
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override;
    //! One draw per prior, dimension order.
    void getInitialSample(double* x) override;

private:
    const ZelGrid::ZelvarionSparseGrid* grid;
    const CustomModelWrapper* model;
    int numDimensions;
    int numOutputs;
    std::vector<BasePDF*> defaultPriors; // owned
    std::vector<BasePDF*> priors;        // not owned
    int numData;
    const double* data;
    BaseLikelihood* likelihood;
};

// ---------------------------------------------------------------------------------------------
// Likelihood taken from a sparse grid
// ---------------------------------------------------------------------------------------------

//! Target whose value is a one-output grid's value at x (the likelihood, or its logarithm when
//! gridLogForm is true), converted to the asked form, times the priors' densities. Default
//! priors of the grid's domain are owned; priors given to setPDF() are not.
class LikelihoodZSG : public ProbabilityWeightFunction {
public:
    //! Throws std::runtime_error for a grid with no dimension or with an output count other than 1.
    LikelihoodZSG(const ZelGrid::ZelvarionSparseGrid* grid, bool gridLogForm);
    ~LikelihoodZSG() override;
    LikelihoodZSG(const LikelihoodZSG&) = delete;
    LikelihoodZSG& operator=(const LikelihoodZSG&) = delete;

    int getNumDimensions() const override;
    //! Replaces the prior of dimension j in [0, d); any other index is ignored.
    void setPDF(int dimension, BasePDF* prior);

    using ProbabilityWeightFunction::evaluate;
    using ProbabilityWeightFunction::getDomainBounds;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override;
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override;
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override;
    void getInitialSample(double* x) override;

private:
    const ZelGrid::ZelvarionSparseGrid* grid;
    bool gridLogForm;
    int numDimensions;
    std::vector<BasePDF*> defaultPriors; // owned
    std::vector<BasePDF*> priors;        // not owned
};

} // namespace ZelDREAM

#endif
