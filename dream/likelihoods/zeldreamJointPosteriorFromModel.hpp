#ifndef ZELDREAM_ZELDREAMJOINTPOSTERIORFROMMODEL_HPP
#define ZELDREAM_ZELDREAMJOINTPOSTERIORFROMMODEL_HPP

// The posterior of a model's parameters and its likelihood's noise parameters together.

#include <cstddef>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamNoiseLikelihood.hpp"

namespace ZelDREAM {

//! Bayesian target over z = (theta, phi): theta the model's d parameters, phi the likelihood's k
//! noise parameters, so a point has D = d + k coordinates, theta first. The value at z is
//! L(model(theta), phi) * prod_j p_j(z_j), or in log form log L + sum_j log p_j(z_j), with L a
//! NoiseLikelihood (a full normalised density) and p_j the prior of coordinate j. An ordinary
//! ProbabilityWeightFunction: the sampler, its moves and the diagnostics use it unchanged.
//!
//! The model is a sparse-grid surrogate or a caller's CustomModelWrapper, evaluated on theta
//! only, once per batch. Built on a grid, the first d coordinates start with the default priors
//! of the grid's domain, which it owns and deletes on destruction (even when displaced by
//! overwritePDF()); built on a model they start with none. The k noise coordinates always start
//! with none: every missing prior needs overwritePDF() before use. Bounds and starting points
//! come from the priors; choose each noise prior inside its parameter's support (a sigma prior on
//! [0, 5], not on the real line). Points outside the likelihood's support still get -inf (0.0 in
//! plain form), with the priors then left out, so nothing there is NaN.
//!
//! Grid, model, likelihood and priors are the caller's (not owned) and must outlive their use.
//! Threads: evaluate() keeps its work in locals, so concurrent calls are safe when the
//! model, the likelihood and the priors allow them (the library's likelihoods and densities do).
//! Not copyable.
class JointPosteriorFromModel : public PosteriorBase {
public:
    //! Reads d and m from the grid and k from the likelihood. Throws std::invalid_argument for a
    //! null grid or likelihood, std::runtime_error for a grid with no dimension or no output, or
    //! when the likelihood's output count is not the grid's.
    JointPosteriorFromModel(const ZelGrid::ZelvarionSparseGrid* grid, const NoiseLikelihood* likelihood);
    //! Reads d and m from the model and k from the likelihood. Throws std::invalid_argument for a
    //! null model or likelihood, std::runtime_error for a model with d < 1 or no output, or when
    //! the likelihood's output count is not the model's.
    JointPosteriorFromModel(const CustomModelWrapper* model, const NoiseLikelihood* likelihood);
    ~JointPosteriorFromModel() override;
    JointPosteriorFromModel(const JointPosteriorFromModel&) = delete;
    JointPosteriorFromModel& operator=(const JointPosteriorFromModel&) = delete;

    //! d, the model's parameters (coordinates 0 .. d-1).
    int getNumModelParameters() const;
    //! k, the noise parameters (coordinates d .. d+k-1).
    int getNumNoiseParameters() const;
    //! Makes `prior` (not owned) the prior of coordinate j in [0, D): theta_j for j < d,
    //! phi_{j-d} from d on. A displaced default lives on until the posterior is destroyed.
    //! Throws std::invalid_argument for j outside [0, D).
    void overwritePDF(int dimension, BasePDF* prior);

    // getNumDimensions() is D = d + k. evaluate(): the P thetas go to the grid or model in one
    // call (a model's array form only when its vector form leaves the outputs empty), outputs and
    // phis to the likelihood in one call. Throws std::runtime_error while a prior is missing
    // (P >= 1), or when the model or the likelihood returns a wrong number of values; exceptions
    // of the model pass on unchanged. Bounds and starting points: see PosteriorBase.

protected:
    void evaluateLikelihood(const std::vector<double>& x, std::size_t numPoints, std::vector<double>& y,
                            bool useLogForm, const char* method) override;
    //! "coordinate j (model)" or "coordinate j (noise)".
    std::string describeCoordinate(std::size_t j) const override;

private:
    //! Reads k and checks the likelihood against m; throws as the constructors say.
    void adoptLikelihood();

    const NoiseLikelihood* likelihood;
    int numNoiseParameters;
};

} // namespace ZelDREAM

#endif
