#include "zeldreamModelBatch.hpp"

#include <cstddef>
#include <stdexcept>

#include "ZelvarionSparseGrid.hpp"
#include "zeldreamSliceEvaluator.hpp"

namespace ZelDREAM {

namespace ModelBatch {

void evaluateGrid(const ZelGrid::ZelvarionSparseGrid* grid, const std::vector<double>& x,
                  std::size_t wholeCoordinates, std::vector<double>& y) {
    if (x.size() == wholeCoordinates) {
        grid->evaluateBatch(x, y);
    } else {
        const std::vector<double> whole(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(wholeCoordinates));
        grid->evaluateBatch(whole, y);
    }
}

void evaluate(const ZelGrid::ZelvarionSparseGrid* grid, const CustomModelWrapper* model,
              const std::vector<double>& x, std::size_t numPoints, std::size_t numDimensions, int numOutputs,
              std::vector<double>& outputs, const std::string& caller) {
    const std::size_t numValues = numPoints * static_cast<std::size_t>(numOutputs);
    if (grid != nullptr) {
        evaluateGrid(grid, x, numPoints * numDimensions, outputs);
    } else {
        evaluateBothForms(*model, x, numPoints, outputs);
    }
    // The likelihood reads numPoints * m values: a model that returns fewer would make it read
    // past the end of the vector.
    if (outputs.size() != numValues)
        throw std::runtime_error("ERROR: " + caller + " expected " + std::to_string(numValues) +
                                 " model outputs for " + std::to_string(numPoints) + " points, got " +
                                 std::to_string(outputs.size()));
}

} // namespace ModelBatch

} // namespace ZelDREAM
