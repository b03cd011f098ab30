#ifndef ZELDREAM_ZELDREAMPOSTERIORPREDICTIVE_HPP
#define ZELDREAM_ZELDREAMPOSTERIORPREDICTIVE_HPP

// Posterior predictive draws: what the model predicts given the posterior, with the uncertainty
// of its parameters alone and with the noise of the error model on top.
//
// Threads: posteriorPredictive() keeps its work in locals and the result it returns; concurrent
// calls are safe when the model and the likelihood allow it and each has its own uniform source.

#include <cstddef>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamNoiseLikelihood.hpp"

namespace ZelDREAM {

//! Posterior predictive draws of n outputs, draw-major (draw j, output i at j*n + i).
struct PosteriorPredictive {
    int numDraws = 0;
    int numOutputs = 0;
    //! The rows of the samples the draws come from, in order.
    std::vector<std::size_t> sampleRows;
    //! f(theta_j): the model's outputs, whose spread is the parameter uncertainty.
    std::vector<double> outputs;
    //! f(theta_j) plus one replicate of noise drawn with the likelihood at (f(theta_j), phi_j):
    //! the total uncertainty. Empty when no likelihood was given.
    std::vector<double> observations;
};

//! Posterior predictive draws from `samples`: P points of numDimensions coordinates each,
//! point-major (as collectSamples() writes them), whose first d coordinates are the model's
//! parameters and, with a likelihood, the next k its noise parameters (the layout of
//! JointPosteriorFromModel). numDraws rows are taken evenly spaced over the P (row
//! floor(j P / numDraws)); all P when numDraws >= P. The model is evaluated on all of them in
//! one batch (its vector form, or its array form when that leaves the outputs empty); then, in
//! draw order, the likelihood's drawObservations() adds one replicate of noise per draw with
//! uniforms from `uniform`. likelihood may be null (outputs only). Model, likelihood and source
//! are the caller's (not owned).
//! Throws std::invalid_argument ("ERROR: posteriorPredictive() ...") for numDraws < 1, no whole
//! point in samples, numDimensions < d + k, or a likelihood whose output count is not the
//! model's; std::runtime_error when the model returns a wrong number of values; exceptions of
//! the model and the likelihood's draws pass on unchanged.
PosteriorPredictive posteriorPredictive(const std::vector<double>& samples, int numDimensions,
                                        const CustomModelWrapper& model, const NoiseLikelihood* likelihood,
                                        int numDraws, const BaseUniform& uniform);

//! Quantile bands of draw-major values (numDraws rows of numOutputs): for each probability q
//! (in [0, 1]) and output i, the q-quantile over the draws by linear interpolation between order
//! statistics (position q (numDraws - 1), the default of R and numpy), at q-major index
//! q * numOutputs + i. Throws std::invalid_argument for numDraws < 1, numOutputs < 1, values of
//! another size, or a probability outside [0, 1].
std::vector<double> predictiveQuantiles(const std::vector<double>& values, int numDraws, int numOutputs,
                                        const std::vector<double>& probabilities);

} // namespace ZelDREAM

#endif
