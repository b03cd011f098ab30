/*
 * Fills a sparse grid with model outputs in one batch: the needed points are fetched, evaluated
 * through a SliceEvaluator and loaded back. The pool form only wraps the model and calls the plain
 * form, so the checks and the loading are written once.
 */
#include "zeldreamLoadGridFromModel.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorMessage.hpp"
#include "zeldreamSliceEvaluator.hpp"
#include "zeldreamThreadedModelEvaluator.hpp"

namespace ZelDREAM {

void loadGridFromModel(ZelGrid::ZelvarionSparseGrid& grid, const CustomModelWrapper& model) {
    // Returns before the size check, so a model of other sizes is not reported when nothing is
    // needed.
    if (grid.getNumNeeded() == 0)
        return;
    if (model.getNumDimensions() != grid.getNumDimensions() || model.getNumOutputs() != grid.getNumOutputs())
        throw std::invalid_argument(ZelError::prefix("loadGridFromModel()") + "got a model of " +
                                    std::to_string(model.getNumDimensions()) + " inputs and " +
                                    std::to_string(model.getNumOutputs()) + " outputs for a grid of " +
                                    std::to_string(grid.getNumDimensions()) + " and " +
                                    std::to_string(grid.getNumOutputs()));
    std::vector<double> points;
    grid.getNeededPoints(points);
    const std::size_t numPoints = static_cast<std::size_t>(grid.getNumNeeded());
    // Sized up front because evaluateModel() writes through a raw pointer: 5 points with 2 outputs
    // take 10 values.
    std::vector<double> values(numPoints * static_cast<std::size_t>(grid.getNumOutputs()));
    SliceEvaluator().evaluateModel(model, points.data(), numPoints, values.data());
    grid.loadNeededPoints(values);
}

void loadGridFromModel(ZelGrid::ZelvarionSparseGrid& grid, const CustomModelWrapper& model,
                       ThreadPool& pool) {
    const ThreadedModelEvaluator threaded(&model, &pool);
    loadGridFromModel(grid, threaded);
}

} // namespace ZelDREAM
