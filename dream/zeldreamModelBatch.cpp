/*
 * Runs a batch of points through a model and checks how many values come back. GridModel forwards
 * both evaluation forms to the grid's evaluateBatch(), the array form by way of temporary vectors.
 * ModelBatch::evaluate() takes a CustomModelWrapper, GridModel included, and fills the caller's
 * vector.
 */
#include "zeldreamModelBatch.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "ErrorMessage.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "zeldreamSliceEvaluator.hpp"

namespace ZelDREAM {

namespace detail {

// The initialiser list already dereferences sparseGrid, so it must not be null.
GridModel::GridModel(const ZelGrid::ZelvarionSparseGrid* sparseGrid)
    : grid(sparseGrid), numDimensions(sparseGrid->getNumDimensions()),
      numOutputs(sparseGrid->getNumOutputs()) {}

void GridModel::evaluate(const std::vector<double>& x, std::vector<double>& y) const {
    const std::size_t d = static_cast<std::size_t>(numDimensions);
    // Integer division drops an incomplete last point: with d = 3 and 8 values, 8 / 3 * 3 = 6. The
    // test for d == 0 avoids dividing by zero.
    const std::size_t wholeCoordinates = d == 0 ? 0 : x.size() / d * d;
    if (x.size() == wholeCoordinates) {
        grid->evaluateBatch(x, y);
    } else {
        const std::vector<double> whole(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(wholeCoordinates));
        grid->evaluateBatch(whole, y);
    }
}

void GridModel::evaluate(const double* x, int numPoints, double* y) const {
    // A negative count becomes 0 here; cast directly, it would wrap to a huge size.
    const std::size_t points = numPoints > 0 ? static_cast<std::size_t>(numPoints) : 0;
    const std::vector<double> inputs(x, x + points * static_cast<std::size_t>(numDimensions));
    std::vector<double> outputs;
    grid->evaluateBatch(inputs, outputs);
    // Checked before the copy, so a wrong count leaves y untouched instead of overrunning it.
    if (outputs.size() != points * static_cast<std::size_t>(numOutputs))
        throw std::runtime_error(ZelError::message(
            "GridModel::evaluate()", "the grid answered with " + std::to_string(outputs.size()) +
                                         " values for " + std::to_string(points) + " points"));
    std::copy(outputs.begin(), outputs.end(), y);
}

} // namespace detail

namespace ModelBatch {

void evaluate(const CustomModelWrapper& model, const std::vector<double>& x, std::size_t numPoints,
              int numOutputs, std::vector<double>& outputs, const std::string& caller) {
    // Multiplied as std::size_t, since the product can exceed an int even when both factors fit.
    const std::size_t numValues = numPoints * static_cast<std::size_t>(numOutputs);
    evaluateBothForms(model, x, numPoints, outputs);
    // The likelihood reads numPoints * m values: a model that returns fewer would make it read
    // past the end of the vector.
    if (outputs.size() != numValues)
        throw std::runtime_error(ZelError::message(
            caller, "expected " + std::to_string(numValues) + " model outputs for " +
                        std::to_string(numPoints) + " points, got " + std::to_string(outputs.size())));
}

} // namespace ModelBatch

} // namespace ZelDREAM
