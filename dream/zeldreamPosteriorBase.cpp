// PosteriorBase: priors, the model (or a grid through its adapter), bounds, starting points and
// the split of the log density, shared by the posteriors.

#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "ErrorMessage.hpp"
#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "zeldreamModelBatch.hpp"
#include "zeldreamPriorSet.hpp"

namespace ZelDREAM {

namespace {

// The constructor's name for error messages: "X" becomes "X::X()".
std::string constructorName(const char* className) {
    return std::string(className) + "::" + className + "()";
}

// `method` brings its own parentheses, as in "evaluate()".
std::string methodName(const char* className, const char* method) {
    return std::string(className) + "::" + method;
}

// The sizes a model or grid reports, refused with the posterior's own texts.
void requireSizes(int d, int m, const char* noDimension, const char* noOutput) {
    if (d < 1)
        throw std::runtime_error(noDimension);
    // A null `noOutput` switches the output check off, for a posterior that accepts a model
    // without outputs.
    if (noOutput != nullptr && m < 1)
        throw std::runtime_error(noOutput);
}

} // namespace

// Builds on a grid through an adapter that this object owns; the grid's default priors are in
// place from the start, so the posterior can be used without setPrior().
PosteriorBase::PosteriorBase(const Naming& names, const ZelGrid::ZelvarionSparseGrid* grid)
    : naming(names), gridModel(nullptr), model(nullptr), numModelInputs(0), numModelOutputs(0) {
    if (grid == nullptr)
        throw std::invalid_argument(
            ZelError::message(constructorName(naming.className), "needs a grid, not a null pointer"));
    requireSizes(grid->getNumDimensions(), grid->getNumOutputs(), naming.noDimension, naming.noOutput);
    // Held by a unique_ptr until the priors are in place: if adoptDefaults() throws, the
    // destructor of this object does not run and a raw pointer would leak.
    std::unique_ptr<detail::GridModel> adapter(new detail::GridModel(grid));
    numModelInputs = adapter->getNumDimensions();
    numModelOutputs = adapter->getNumOutputs();
    PriorSet::adoptDefaults(grid, defaultPriors, priors);
    // Nothing after the release can throw, so ownership passes to gridModel, which the destructor
    // deletes; `model` is a second pointer to the same adapter.
    gridModel = adapter.release();
    model = gridModel;
}

// Uses the caller's model without owning it: gridModel stays null, so the destructor leaves the
// model alone and the model must outlive this object.
PosteriorBase::PosteriorBase(const Naming& names, const CustomModelWrapper* customModel)
    : naming(names), gridModel(nullptr), model(customModel), numModelInputs(0), numModelOutputs(0) {
    if (model == nullptr)
        throw std::invalid_argument(
            ZelError::message(constructorName(naming.className), "needs a model, not a null pointer"));
    numModelInputs = model->getNumDimensions();
    numModelOutputs = model->getNumOutputs();
    requireSizes(numModelInputs, numModelOutputs, naming.noDimension, naming.noOutput);
    // A model brings no default priors. Every entry starts null, and evaluate() refuses points
    // until each has been set.
    defaultPriors.assign(static_cast<std::size_t>(numModelInputs), nullptr);
    priors.assign(static_cast<std::size_t>(numModelInputs), nullptr);
}

// Deletes the default priors through defaultPriors, never through `priors`, whose entries are
// either copies of those pointers or priors the caller set and still owns.
PosteriorBase::~PosteriorBase() {
    PriorSet::deleteAll(defaultPriors);
    delete gridModel;
}

// Counts the priors and not the model's inputs, so coordinates added by addCoordinates() are
// included.
int PosteriorBase::getNumDimensions() const {
    return static_cast<int>(priors.size());
}

// The new coordinates go after the existing ones and have no prior yet; requirePriors() reports
// them until setPrior() fills them.
void PosteriorBase::addCoordinates(std::size_t count) {
    priors.resize(priors.size() + count, nullptr);
}

// No check of j or of null here. A default prior replaced this way stays in defaultPriors and is
// still deleted by the destructor.
void PosteriorBase::setPrior(std::size_t j, BasePDF* prior) {
    priors[j] = prior;
}

// Accepts every call at this level; evaluate() and evaluateLogLikelihood() run it before they look
// at the points.
void PosteriorBase::requireLikelihood(const char* /*method*/) const {}

std::string PosteriorBase::describeCoordinate(std::size_t j) const {
    return "dimension " + std::to_string(j);
}

// Names only the first missing prior, so a caller lacking several learns of them one call at a
// time.
void PosteriorBase::requirePriors(const char* method) const {
    // A missing prior is a caller's mistake; name it instead of dereferencing null.
    const std::size_t j = PriorSet::findMissing(priors);
    if (j < priors.size())
        throw std::runtime_error(
            ZelError::message(methodName(naming.className, method),
                              "no prior for " + describeCoordinate(j) + ", set one with " + naming.setter));
}

void PosteriorBase::requireCountable(std::size_t numPoints, const char* method) const {
    if (numPoints > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error(ZelError::message(methodName(naming.className, method),
                                                   "received more points than an int counts"));
}

void PosteriorBase::evaluateModel(const std::vector<double>& inputs, std::size_t numPoints,
                                  std::vector<double>& outputs, const char* method) const {
    ModelBatch::evaluate(*model, inputs, numPoints, numModelOutputs, outputs,
                         methodName(naming.className, method));
}

// Computes the likelihood of the whole batch first, then folds each point's priors into its value
// in place. The points lie one after another in x: with 3 coordinates, point 2 starts at x[6].
void PosteriorBase::evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
    requireLikelihood("evaluate()");
    const std::size_t width = priors.size();
    const std::size_t numPoints = x.size() / width;
    requireCountable(numPoints, "evaluate()");
    // An empty batch passes even while priors are missing.
    if (numPoints > 0)
        requirePriors("evaluate()");
    evaluateLikelihood(x, numPoints, y, useLogForm, "evaluate()");
    // The value of a zero density in the chosen form.
    const double unsupported = useLogForm ? -std::numeric_limits<double>::infinity() : 0.0;
    for (std::size_t p = 0; p < numPoints; ++p) {
        // With the flag set, a zero likelihood is the final answer. Folding could spoil it: -inf
        // plus a log prior of +inf is NaN, as is 0 times inf.
        if (keepsUnsupportedFinal && y[p] == unsupported)
            continue;
        y[p] = PriorSet::foldPoint(priors, x.data() + p * width, y[p], useLogForm);
    }
}

void PosteriorBase::evaluateLogPrior(const std::vector<double>& x, std::vector<double>& y) {
    const std::size_t width = priors.size();
    const std::size_t numPoints = x.size() / width;
    if (numPoints > 0)
        requirePriors("evaluateLogPrior()");
    // Zero is the neutral start of a sum of logs, so the fold returns the log prior alone.
    y.assign(numPoints, 0.0);
    for (std::size_t p = 0; p < numPoints; ++p)
        y[p] = PriorSet::foldPoint(priors, x.data() + p * width, 0.0, true);
}

// Needs no priors to be set: only their number is used, to split x into points.
void PosteriorBase::evaluateLogLikelihood(const std::vector<double>& x, std::vector<double>& y) {
    requireLikelihood("evaluateLogLikelihood()");
    const std::size_t numPoints = x.size() / priors.size();
    requireCountable(numPoints, "evaluateLogLikelihood()");
    evaluateLikelihood(x, numPoints, y, true, "evaluateLogLikelihood()");
}

void PosteriorBase::getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
    requirePriors("getDomainBounds()");
    PriorSet::getBoundFlags(priors, lower, upper);
}

void PosteriorBase::getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
    requirePriors("getDomainBounds()");
    PriorSet::getBoundValues(priors, lower, upper);
}

// x must have room for getNumDimensions() values.
void PosteriorBase::getInitialSample(double* x) {
    requirePriors("getInitialSample()");
    PriorSet::drawInitial(priors, x);
}

} // namespace ZelDREAM
