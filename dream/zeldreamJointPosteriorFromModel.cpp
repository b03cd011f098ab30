/*
 * Combines a model, a likelihood with its own noise parameters and one prior per coordinate into a
 * single sampling target. Construction fixes the coordinate counts and then the prior table, whose
 * gaps the caller fills through overwritePDF(). An evaluation splits the points into model and
 * noise parts, runs the model on the whole batch, hands its outputs to the likelihood and finally
 * folds the priors into the result. Bounds and starting points come from the priors alone, so
 * those calls and non-empty evaluations first check that none is missing.
 */
#include "zeldreamJointPosteriorFromModel.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "zeldreamModelBatch.hpp"
#include "zeldreamPriorSet.hpp"

namespace ZelDREAM {

JointPosteriorFromModel::JointPosteriorFromModel(const ZelGrid::ZelvarionSparseGrid* sparseGrid,
                                                 const NoiseLikelihood* noiseLikelihood)
    : grid(sparseGrid), model(nullptr), likelihood(noiseLikelihood), numModelParameters(0),
      numNoiseParameters(0), numOutputs(0) {
    if (grid == nullptr)
        throw std::invalid_argument("ERROR: JointPosteriorFromModel() needs a grid, not a null pointer");
    numModelParameters = grid->getNumDimensions();
    if (numModelParameters < 1)
        throw std::runtime_error("ERROR: JointPosteriorFromModel() cannot load a grid with no dimension");
    numOutputs = grid->getNumOutputs();
    if (numOutputs < 1)
        throw std::runtime_error("ERROR: JointPosteriorFromModel() cannot work with a grid with no outputs");
    // This must precede adoptDefaults(): it sizes the prior table and sets every entry to null,
    // which would wipe defaults installed earlier.
    adoptLikelihood();
    PriorSet::adoptDefaults(grid, defaultPriors, priors);
}

JointPosteriorFromModel::JointPosteriorFromModel(const CustomModelWrapper* customModel,
                                                 const NoiseLikelihood* noiseLikelihood)
    : grid(nullptr), model(customModel), likelihood(noiseLikelihood), numModelParameters(0),
      numNoiseParameters(0), numOutputs(0) {
    if (model == nullptr)
        throw std::invalid_argument("ERROR: JointPosteriorFromModel() needs a model, not a null pointer");
    numModelParameters = model->getNumDimensions();
    if (numModelParameters < 1)
        throw std::runtime_error("ERROR: JointPosteriorFromModel() cannot load a model with dimension < 1");
    numOutputs = model->getNumOutputs();
    if (numOutputs < 1)
        throw std::runtime_error("ERROR: JointPosteriorFromModel() cannot work with a model with no outputs");
    // No defaults are created here, so defaultPriors stays empty and all entries of priors remain
    // null until the caller sets them.
    adoptLikelihood();
}

JointPosteriorFromModel::~JointPosteriorFromModel() {
    // Deletion goes through defaultPriors because priors may hold the caller's pointers, and a
    // displaced default is no longer reachable from there.
    PriorSet::deleteAll(defaultPriors);
}

// Both constructors call this after setting numModelParameters and numOutputs, since the checks
// and the size of the prior table depend on them.
void JointPosteriorFromModel::adoptLikelihood() {
    if (likelihood == nullptr)
        throw std::invalid_argument(
            "ERROR: JointPosteriorFromModel() needs a likelihood, not a null pointer");
    if (likelihood->getNumOutputs() != numOutputs)
        throw std::runtime_error("ERROR: JointPosteriorFromModel() got a likelihood of " +
                                 std::to_string(likelihood->getNumOutputs()) + " outputs for a model of " +
                                 std::to_string(numOutputs));
    numNoiseParameters = likelihood->getNumParameters();
    // Comparing against max - numModelParameters avoids the signed overflow that adding first
    // could cause; with d = 3, k may be at most the largest int minus 3.
    if (numNoiseParameters < 0 || numNoiseParameters > std::numeric_limits<int>::max() - numModelParameters)
        throw std::runtime_error(
            "ERROR: JointPosteriorFromModel() got a likelihood with an invalid number of "
            "parameters");
    priors.assign(static_cast<std::size_t>(numModelParameters + numNoiseParameters), nullptr);
}

int JointPosteriorFromModel::getNumDimensions() const {
    return numModelParameters + numNoiseParameters;
}

int JointPosteriorFromModel::getNumModelParameters() const {
    return numModelParameters;
}

int JointPosteriorFromModel::getNumNoiseParameters() const {
    return numNoiseParameters;
}

void JointPosteriorFromModel::overwritePDF(int dimension, BasePDF* prior) {
    if (dimension < 0 || dimension >= getNumDimensions())
        throw std::invalid_argument("ERROR: JointPosteriorFromModel::overwritePDF() called with dimension " +
                                    std::to_string(dimension) + " outside [0, " +
                                    std::to_string(getNumDimensions()) + ")");
    // The previous pointer is simply dropped from this table, not deleted. A null argument is
    // stored as it is.
    priors[static_cast<std::size_t>(dimension)] = prior;
}

void JointPosteriorFromModel::requirePriors(const char* operation) const {
    // An index equal to priors.size() means nothing is missing. With d = 2, index 1 is reported as
    // a model coordinate and index 2 as a noise coordinate.
    const std::size_t j = PriorSet::findMissing(priors);
    if (j < priors.size())
        throw std::runtime_error(
            std::string("ERROR: JointPosteriorFromModel::") + operation + " has no prior for coordinate " +
            std::to_string(j) + (j < static_cast<std::size_t>(numModelParameters) ? " (model)" : " (noise)") +
            ", set one with overwritePDF()");
}

void JointPosteriorFromModel::evaluate(const std::vector<double>& x, std::vector<double>& y,
                                       bool useLogForm) {
    const std::size_t d = static_cast<std::size_t>(numModelParameters);
    const std::size_t k = static_cast<std::size_t>(numNoiseParameters);
    const std::size_t width = d + k;
    // Integer division drops an incomplete last point: 7 values at width 3 make 2 points.
    const std::size_t numPoints = x.size() / width;
    // The count is later cast to int for the likelihood, and for the model's array form.
    if (numPoints > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error(
            "ERROR: JointPosteriorFromModel::evaluate() received more points than an int counts");
    // An empty batch passes even while priors are missing.
    if (numPoints > 0)
        requirePriors("evaluate()");

    // The model sees theta only and the likelihood phi only: split the batch once.
    std::vector<double> theta(numPoints * d), phi(numPoints * k);
    // With d = 2 and k = 1, point 1 starts at x[3]; x[3] and x[4] go to theta[2] and theta[3], and
    // x[5] goes to phi[1].
    for (std::size_t p = 0; p < numPoints; ++p) {
        const double* point = x.data() + p * width;
        for (std::size_t j = 0; j < d; ++j)
            theta[p * d + j] = point[j];
        for (std::size_t j = 0; j < k; ++j)
            phi[p * k + j] = point[d + j];
    }

    std::vector<double> outputs;
    // The call throws unless numPoints * numOutputs values came back, so the raw pointer handed to
    // the likelihood below covers all it reads.
    ModelBatch::evaluate(grid, model, theta, numPoints, d, numOutputs, outputs,
                         "JointPosteriorFromModel::evaluate()");

    likelihood->getLikelihood(static_cast<int>(numPoints), outputs.data(), phi.data(), y, useLogForm);
    // The loop below indexes y up to numPoints, so a short result has to be refused first.
    if (y.size() != numPoints)
        throw std::runtime_error("ERROR: JointPosteriorFromModel::evaluate() expected " +
                                 std::to_string(numPoints) + " likelihood values, got " +
                                 std::to_string(y.size()));

    // This is the value that marks a point outside the support. In plain form a likelihood that
    // underflowed to 0.0 matches it too, and multiplying by finite priors would leave it at 0.0
    // anyway.
    const double outside = useLogForm ? -std::numeric_limits<double>::infinity() : 0.0;
    for (std::size_t p = 0; p < numPoints; ++p) {
        // Outside the likelihood's support the value is final: a prior's infinite density at its
        // own bound must not turn 0 * inf into NaN.
        if (y[p] != outside)
            y[p] = PriorSet::foldPoint(priors, x.data() + p * width, y[p], useLogForm);
    }
}

void JointPosteriorFromModel::getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
    // The check runs first so that a missing prior is reported by coordinate before any bound is
    // read.
    requirePriors("getDomainBounds()");
    PriorSet::getBoundFlags(priors, lower, upper);
}

void JointPosteriorFromModel::getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
    requirePriors("getDomainBounds()");
    PriorSet::getBoundValues(priors, lower, upper);
}

// x must have room for getNumDimensions() values, model parameters first.
void JointPosteriorFromModel::getInitialSample(double* x) {
    requirePriors("getInitialSample()");
    PriorSet::drawInitial(priors, x);
}

} // namespace ZelDREAM
