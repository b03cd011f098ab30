/*
 * Joins a model and a noise likelihood into one target over points that hold the model's
 * parameters first and the noise parameters behind them. Both constructors hand the grid or model
 * to PosteriorBase and then run the same adoption step, which checks the likelihood and appends
 * its coordinates. For a batch, the points are split into two arrays, the model turns the first
 * into outputs, and the likelihood turns those outputs and the second array into one value per
 * point.
 */
#include "zeldreamJointPosteriorFromModel.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "ErrorMessage.hpp"

namespace ZelDREAM {

namespace {

// The two sets differ only in their texts, so that a failed construction speaks of a grid or of a
// model, whichever the caller passed.
const PosteriorBase::Naming kOnGrid = {
    "JointPosteriorFromModel", "overwritePDF()",
    "ERROR: JointPosteriorFromModel::JointPosteriorFromModel(): cannot load a grid with no dimension",
    "ERROR: JointPosteriorFromModel::JointPosteriorFromModel(): cannot work with a grid with no outputs"};
const PosteriorBase::Naming kOnModel = {
    "JointPosteriorFromModel", "overwritePDF()",
    "ERROR: JointPosteriorFromModel::JointPosteriorFromModel(): cannot load a model with dimension < 1",
    "ERROR: JointPosteriorFromModel::JointPosteriorFromModel(): cannot work with a model with no outputs"};
const char* const kConstructor = "JointPosteriorFromModel::JointPosteriorFromModel()";

} // namespace

JointPosteriorFromModel::JointPosteriorFromModel(const ZelGrid::ZelvarionSparseGrid* sparseGrid,
                                                 const NoiseLikelihood* noiseLikelihood)
    : PosteriorBase(kOnGrid, sparseGrid), likelihood(noiseLikelihood), numNoiseParameters(0) {
    adoptLikelihood();
}

JointPosteriorFromModel::JointPosteriorFromModel(const CustomModelWrapper* customModel,
                                                 const NoiseLikelihood* noiseLikelihood)
    : PosteriorBase(kOnModel, customModel), likelihood(noiseLikelihood), numNoiseParameters(0) {
    adoptLikelihood();
}

JointPosteriorFromModel::~JointPosteriorFromModel() = default;

// Runs as the last step of both constructors, because its checks compare against the input and
// output counts that the base has by then.
void JointPosteriorFromModel::adoptLikelihood() {
    if (likelihood == nullptr)
        throw std::invalid_argument(
            ZelError::message(kConstructor, "needs a likelihood, not a null pointer"));
    if (likelihood->getNumOutputs() != getNumModelOutputs())
        throw std::runtime_error(ZelError::message(
            kConstructor, "got a likelihood of " + std::to_string(likelihood->getNumOutputs()) +
                              " outputs for a model of " + std::to_string(getNumModelOutputs())));
    numNoiseParameters = likelihood->getNumParameters();
    // d + k has to fit an int. Subtracting on the right tests this without overflowing: with d = 3
    // and a 32-bit int, the largest k accepted is 2147483644.
    if (numNoiseParameters < 0 || numNoiseParameters > std::numeric_limits<int>::max() - getNumModelInputs())
        throw std::runtime_error(
            ZelError::message(kConstructor, "got a likelihood with an invalid number of parameters"));
    // Must follow the range check, since the cast would turn a negative count into a huge one.
    addCoordinates(static_cast<std::size_t>(numNoiseParameters));
    // Where the likelihood has no support the value is final: a prior's infinite density at its
    // own bound must not turn 0 * inf into NaN.
    keepsUnsupportedFinal = true;
}

int JointPosteriorFromModel::getNumModelParameters() const {
    return getNumModelInputs();
}

int JointPosteriorFromModel::getNumNoiseParameters() const {
    return numNoiseParameters;
}

void JointPosteriorFromModel::overwritePDF(int dimension, BasePDF* prior) {
    // Tested as an int, before the cast below could turn -1 into a huge index. With d = 2 and k =
    // 1 the valid coordinates are 0, 1 and 2.
    if (dimension < 0 || dimension >= getNumDimensions())
        throw std::invalid_argument(ZelError::message("JointPosteriorFromModel::overwritePDF()",
                                                      "dimension " + std::to_string(dimension) +
                                                          " outside [0, " +
                                                          std::to_string(getNumDimensions()) + ")"));
    setPrior(static_cast<std::size_t>(dimension), prior);
}

std::string JointPosteriorFromModel::describeCoordinate(std::size_t j) const {
    return "coordinate " + std::to_string(j) +
           (j < static_cast<std::size_t>(getNumModelInputs()) ? " (model)" : " (noise)");
}

void JointPosteriorFromModel::evaluateLikelihood(const std::vector<double>& x, std::size_t numPoints,
                                                 std::vector<double>& y, bool useLogForm,
                                                 const char* method) {
    const std::size_t d = static_cast<std::size_t>(getNumModelInputs());
    const std::size_t k = static_cast<std::size_t>(numNoiseParameters);
    const std::size_t width = d + k;

    // The model sees theta only and the likelihood phi only: split the batch once.
    std::vector<double> theta(numPoints * d), phi(numPoints * k);
    // Points lie one after another, width values each. With d = 2 and k = 1, point 1 starts at
    // x[3]: x[3] and x[4] go to theta[2] and theta[3], x[5] to phi[1].
    for (std::size_t p = 0; p < numPoints; ++p) {
        const double* point = x.data() + p * width;
        for (std::size_t j = 0; j < d; ++j)
            theta[p * d + j] = point[j];
        for (std::size_t j = 0; j < k; ++j)
            phi[p * k + j] = point[d + j];
    }

    std::vector<double> outputs;
    evaluateModel(theta, numPoints, outputs, method);

    likelihood->getLikelihood(static_cast<int>(numPoints), outputs.data(), phi.data(), y, useLogForm);
    // Any NoiseLikelihood subclass may stand behind the pointer, so the one-value-per-point rule
    // is checked here, not assumed.
    if (y.size() != numPoints)
        throw std::runtime_error(ZelError::message(
            std::string("JointPosteriorFromModel::") + method,
            "expected " + std::to_string(numPoints) + " likelihood values, got " + std::to_string(y.size())));
}

} // namespace ZelDREAM
