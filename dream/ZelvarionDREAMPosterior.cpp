/*
 * Evaluates unnormalised posterior densities, or their logarithms, for batches of points stored
 * one after another. One target runs a grid or a custom model and passes the outputs to a
 * likelihood object; the other reads the likelihood straight from a single-output grid. Both then
 * fold in one prior per dimension, through helpers they share. Each target keeps two pointer
 * lists: the priors it created and must delete, and the priors in use, where a caller may
 * substitute its own. Bounds and initial samples come from the priors in use alone, so they need
 * no likelihood.
 */
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "zdrCorePDF.hpp"

namespace ZelDREAM {
namespace {

// Deletes the owned priors in index order and leaves null entries behind.
void posteriorDeletePriors(std::vector<BasePDF*>& owned) {
    // Iterates by reference so that the null lands in the vector itself. Deleting null does
    // nothing, so the list may contain empty slots and a second pass over it is harmless.
    for (BasePDF*& prior : owned) {
        delete prior;
        prior = nullptr;
    }
}

// Fills `owned` with the grid's default priors and `used` with a copy. A failure part-way (an
// allocation) deletes whatever was created, because a throwing constructor runs no destructor.
void posteriorAdoptDefaultPriors(const ZelGrid::ZelvarionSparseGrid* grid, std::vector<BasePDF*>& owned,
                                 std::vector<BasePDF*>& used) {
    try {
        SparseGridDomainToPDF::assumeDefaultPDF(grid, owned);
        // Copies pointers, not objects: both lists now refer to the same priors, so only `owned`
        // may ever be deleted.
        used = owned;
    } catch (...) {
        posteriorDeletePriors(owned);
        throw;
    }
}

// A missing prior is a caller's mistake; name it instead of dereferencing null. d pointer tests
// per call, negligible beside the densities that follow.
void posteriorRequirePriors(const std::vector<BasePDF*>& priors, const char* operation, const char* setter) {
    for (std::size_t j = 0; j < priors.size(); ++j)
        if (priors[j] == nullptr)
            throw std::runtime_error(std::string("ERROR: ") + operation + " has no prior for dimension " +
                                     std::to_string(j) + ", set one with " + setter);
}

// The grid refuses a batch that is not a whole number of points, while a target counts only the
// whole points: hand it those (a copy, needed only for such a ragged batch).
void posteriorGridBatch(const ZelGrid::ZelvarionSparseGrid* grid, const std::vector<double>& x,
                        std::size_t wholeCoordinates, std::vector<double>& y) {
    // With 3 dimensions and 7 coordinates, `wholeCoordinates` is 6: the branch below copies the
    // first 6 and the trailing one is dropped. A batch of 6 goes through without a copy.
    if (x.size() == wholeCoordinates) {
        grid->evaluateBatch(x, y);
    } else {
        const std::vector<double> whole(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(wholeCoordinates));
        grid->evaluateBatch(whole, y);
    }
}

// y[i] += sum_j log p_j(x_ij) or y[i] *= prod_j p_j(x_ij), i then j ascending.
void posteriorFoldPriors(const std::vector<BasePDF*>& priors, const double* x, std::size_t numPoints,
                         std::vector<double>& y, bool useLogForm) {
    // The stride between points is the number of priors, so the list must hold exactly one entry
    // per dimension. With d = 2, point 1 starts at x + 2.
    const std::size_t d = priors.size();
    const BasePDF* const* prior = priors.data();
    for (std::size_t i = 0; i < numPoints; ++i) {
        const double* point = x + i * d;
        // Starts from the likelihood already in y[i], which must be in the form that `useLogForm`
        // names: adding log densities to a plain value would mix the two scales.
        double value = y[i];
        if (useLogForm) {
            for (std::size_t j = 0; j < d; ++j)
                value = value + prior[j]->getDensityLog(point[j]);
        } else {
            for (std::size_t j = 0; j < d; ++j)
                value = value * prior[j]->getDensity(point[j]);
        }
        y[i] = value;
    }
}

// Dereferences each prior unchecked, so callers run posteriorRequirePriors first. The resize makes
// the results exactly one entry per dimension, whatever size the caller's vectors had.
void posteriorBoundFlags(const std::vector<BasePDF*>& priors, std::vector<bool>& lower,
                         std::vector<bool>& upper) {
    lower.resize(priors.size());
    upper.resize(priors.size());
    for (std::size_t j = 0; j < priors.size(); ++j) {
        lower[j] = priors[j]->isBoundedBelow();
        upper[j] = priors[j]->isBoundedAbove();
    }
}

// Same precondition as the flag version: no entry may be null. It asks each prior for both values
// without consulting the flags.
void posteriorBoundValues(const std::vector<BasePDF*>& priors, std::vector<double>& lower,
                          std::vector<double>& upper) {
    lower.resize(priors.size());
    upper.resize(priors.size());
    for (std::size_t j = 0; j < priors.size(); ++j) {
        lower[j] = priors[j]->getBoundBelow();
        upper[j] = priors[j]->getBoundAbove();
    }
}

// Draws each coordinate separately from its own prior. `x` is a raw pointer, so the caller must
// provide room for one double per dimension.
void posteriorDrawInitial(const std::vector<BasePDF*>& priors, double* x) {
    for (std::size_t j = 0; j < priors.size(); ++j)
        x[j] = priors[j]->getSample();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// PosteriorFromModel
// ---------------------------------------------------------------------------------------------

PosteriorFromModel::PosteriorFromModel(const ZelGrid::ZelvarionSparseGrid* sparseGrid)
    : grid(sparseGrid), model(nullptr), numDimensions(0), numOutputs(0), numData(0), data(nullptr),
      likelihood(nullptr) {
    // The null test has to precede the first use of the grid, which is why the dimensions start at
    // 0 in the initialiser list and are filled in here.
    if (grid == nullptr)
        throw std::invalid_argument("ERROR: PosteriorFromModel() needs a grid, not a null pointer");
    numDimensions = grid->getNumDimensions();
    if (numDimensions < 1)
        throw std::runtime_error("ERROR: PosteriorFromModel() cannot load a grid with no dimension");
    numOutputs = grid->getNumOutputs();
    if (numOutputs < 1)
        throw std::runtime_error("ERROR:PosteriorFromModel() cannot work with a grid with no outputs");
    // Comes last, after every check that can throw, so a rejected grid leaves no priors behind to
    // delete.
    posteriorAdoptDefaultPriors(grid, defaultPriors, priors);
}

PosteriorFromModel::PosteriorFromModel(const CustomModelWrapper* customModel)
    : grid(nullptr), model(customModel), numDimensions(0), numOutputs(0), numData(0), data(nullptr),
      likelihood(nullptr) {
    if (model == nullptr)
        throw std::invalid_argument("ERROR: PosteriorFromModel() needs a model, not a null pointer");
    numDimensions = model->getNumDimensions();
    if (numDimensions < 1)
        throw std::runtime_error("ERROR: PosteriorFromModel() cannot load a model with dimension < 1");
    numOutputs = model->getNumOutputs();
    if (numOutputs < 1)
        throw std::runtime_error("ERROR:PosteriorFromModel() cannot work with a model with no outputs");
    // A model supplies no default priors, so all slots start null. The caller has to set each
    // dimension through overwritePDF() before evaluating points, asking for bounds or drawing a
    // sample.
    defaultPriors.assign(static_cast<std::size_t>(numDimensions), nullptr);
    priors.assign(static_cast<std::size_t>(numDimensions), nullptr);
}

// Deletes only the defaults. Priors passed to overwritePDF() stay with the caller, and a default
// that was replaced is still in this list, so it is freed here too.
PosteriorFromModel::~PosteriorFromModel() {
    posteriorDeletePriors(defaultPriors);
}

int PosteriorFromModel::getNumDimensions() const {
    return numDimensions;
}

// Keeps the bare pointer and never deletes it, so the likelihood must outlive every later
// evaluate() call.
void PosteriorFromModel::setLikelihood(BaseLikelihood* newLikelihood) {
    likelihood = newLikelihood;
}

// Stores the pointer without copying the values. The array must stay alive while evaluate() is in
// use, since each call hands it to the likelihood.
void PosteriorFromModel::setData(int count, const double* values) {
    numData = count;
    data = values;
}

// An index outside 0 to numDimensions - 1 throws. A null prior is accepted here and reported only
// when the priors are next needed.
void PosteriorFromModel::overwritePDF(int dimension, BasePDF* prior) {
    if (dimension < 0 || dimension >= numDimensions)
        throw std::invalid_argument("ERROR: overwritePDF() called with incorrect dimension");
    priors[static_cast<std::size_t>(dimension)] = prior;
}

void PosteriorFromModel::evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
    if (likelihood == nullptr)
        throw std::runtime_error("ERROR: PosteriorFromModel::evaluate() called before setLikelihood()");
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    // Integer division counts whole points only; the constructors guarantee d >= 1, so it cannot
    // divide by zero.
    const std::size_t numPoints = x.size() / d;
    // The model and the likelihood take the count as an int, so this test must come before the
    // casts further down.
    if (numPoints > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error(
            "ERROR: PosteriorFromModel::evaluate() received more points than an int counts");
    if (numPoints > 0)
        posteriorRequirePriors(priors, "PosteriorFromModel::evaluate()", "overwritePDF()");
    const std::size_t numValues = numPoints * static_cast<std::size_t>(numOutputs);

    std::vector<double> outputs;
    if (grid != nullptr) {
        posteriorGridBatch(grid, x, numPoints * d, outputs);
    } else {
        model->evaluate(x, outputs);
        // An empty result after the vector overload selects the raw array overload, which needs a
        // buffer sized beforehand: 3 points with 2 outputs give 6 zeros to overwrite.
        if (numPoints > 0 && outputs.empty()) {
            outputs.assign(numValues, 0.0);
            model->evaluate(x.data(), static_cast<int>(numPoints), outputs.data());
        }
    }
    // The likelihood reads numPoints * m values: a model that returns fewer would make it read
    // past the end of the vector.
    if (outputs.size() != numValues)
        throw std::runtime_error("ERROR: PosteriorFromModel::evaluate() expected " +
                                 std::to_string(numValues) + " model outputs for " +
                                 std::to_string(numPoints) + " points, got " +
                                 std::to_string(outputs.size()));

    likelihood->getLikelihood(static_cast<int>(numPoints), outputs.data(), y, numData, data, useLogForm);
    // The fold below writes y[i] for every point, so a shorter vector must be stopped here.
    if (y.size() != numPoints)
        throw std::runtime_error("ERROR: PosteriorFromModel::evaluate() expected " +
                                 std::to_string(numPoints) + " likelihood values, got " +
                                 std::to_string(y.size()));
    posteriorFoldPriors(priors, x.data(), numPoints, y, useLogForm);
}

void PosteriorFromModel::getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
    // Checking before the helper runs means a missing prior throws with the caller's vectors
    // untouched.
    posteriorRequirePriors(priors, "PosteriorFromModel::getDomainBounds()", "overwritePDF()");
    posteriorBoundFlags(priors, lower, upper);
}

void PosteriorFromModel::getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
    posteriorRequirePriors(priors, "PosteriorFromModel::getDomainBounds()", "overwritePDF()");
    posteriorBoundValues(priors, lower, upper);
}

void PosteriorFromModel::getInitialSample(double* x) {
    posteriorRequirePriors(priors, "PosteriorFromModel::getInitialSample()", "overwritePDF()");
    posteriorDrawInitial(priors, x);
}

// ---------------------------------------------------------------------------------------------
// LikelihoodZSG
// ---------------------------------------------------------------------------------------------

LikelihoodZSG::LikelihoodZSG(const ZelGrid::ZelvarionSparseGrid* sparseGrid, bool logForm)
    : grid(sparseGrid), gridLogForm(logForm), numDimensions(0) {
    if (grid == nullptr)
        throw std::invalid_argument("ERROR: LikelihoodZSG() needs a grid, not a null pointer");
    numDimensions = grid->getNumDimensions();
    if (numDimensions < 1)
        throw std::runtime_error(
            "ERROR: in LikelihoodZSG() the likelihood specified has dimension less than 1");
    // Each grid value serves directly as the likelihood of one point, so a second output would
    // break the one-to-one match between values and points.
    const int outputs = grid->getNumOutputs();
    if (outputs != 1)
        throw std::runtime_error("ERROR: in LikelihoodZSG() the likelihood specified must have exactly one "
                                 "output, the grid has " +
                                 std::to_string(outputs));
    posteriorAdoptDefaultPriors(grid, defaultPriors, priors);
}

LikelihoodZSG::~LikelihoodZSG() {
    posteriorDeletePriors(defaultPriors);
}

int LikelihoodZSG::getNumDimensions() const {
    return numDimensions;
}

// An index out of range is ignored silently, whereas overwritePDF() throws. The object does not
// take ownership of the prior.
void LikelihoodZSG::setPDF(int dimension, BasePDF* prior) {
    if (dimension >= 0 && dimension < numDimensions)
        priors[static_cast<std::size_t>(dimension)] = prior;
}

void LikelihoodZSG::evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    const std::size_t numPoints = x.size() / d;
    if (numPoints > 0)
        posteriorRequirePriors(priors, "LikelihoodZSG::evaluate()", "setPDF()");
    posteriorGridBatch(grid, x, numPoints * d, y);
    // With no points there is nothing to convert or fold, and null priors are tolerated; y keeps
    // whatever the grid call left in it.
    if (numPoints == 0)
        return;
    // Only a grid remade behind this object's back could answer otherwise.
    if (y.size() != numPoints)
        throw std::runtime_error("ERROR: LikelihoodZSG::evaluate() expected " + std::to_string(numPoints) +
                                 " grid values, got " + std::to_string(y.size()));
    // Converts only when the stored and requested forms differ, and before the priors are folded
    // in. A plain grid value of 0.25 requested as a log becomes about -1.386; a prior density of
    // 0.5 then adds about -0.693, giving -2.079, the log of 0.125. A plain value of 0 becomes
    // minus infinity.
    if (gridLogForm && !useLogForm) {
        for (std::size_t i = 0; i < numPoints; ++i)
            y[i] = std::exp(y[i]);
    } else if (!gridLogForm && useLogForm) {
        for (std::size_t i = 0; i < numPoints; ++i)
            y[i] = std::log(y[i]);
    }
    posteriorFoldPriors(priors, x.data(), numPoints, y, useLogForm);
}

void LikelihoodZSG::getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
    posteriorRequirePriors(priors, "LikelihoodZSG::getDomainBounds()", "setPDF()");
    posteriorBoundFlags(priors, lower, upper);
}

void LikelihoodZSG::getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
    posteriorRequirePriors(priors, "LikelihoodZSG::getDomainBounds()", "setPDF()");
    posteriorBoundValues(priors, lower, upper);
}

void LikelihoodZSG::getInitialSample(double* x) {
    // Runs before the first draw, so a missing prior cannot leave `x` half filled.
    posteriorRequirePriors(priors, "LikelihoodZSG::getInitialSample()", "setPDF()");
    posteriorDrawInitial(priors, x);
}

} // namespace ZelDREAM
