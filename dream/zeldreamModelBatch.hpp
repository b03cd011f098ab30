#ifndef ZELDREAM_ZELDREAMMODELBATCH_HPP
#define ZELDREAM_ZELDREAMMODELBATCH_HPP

// Internal to libzeldream (not installed): one batch of a grid or model evaluation, shared by the
// posteriors built on a grid or a model.

#include <cstddef>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {

//! Helpers that evaluate a grid or a caller's model on a whole batch of points (point-major).
//! Grid and model are the caller's; exceptions they throw pass on unchanged. Threads: as
//! safe as the grid's or model's own evaluation.
namespace ModelBatch {

//! The grid's values at the first wholeCoordinates entries of x into y. The grid refuses a batch
//! that is not a whole number of points while a target counts only the whole points, so a
//! ragged x is copied without its tail (only then).
void evaluateGrid(const ZelGrid::ZelvarionSparseGrid* grid, const std::vector<double>& x,
                  std::size_t wholeCoordinates, std::vector<double>& y);

//! The numOutputs outputs of each of the numPoints points of x into `outputs`: from the grid
//! (x's whole points only), or when grid is null from the model's vector form (x as it is), its
//! array form when the vector form leaves the outputs empty. Throws std::runtime_error
//! "ERROR: <caller> expected ..." unless numPoints * numOutputs values came back, as the
//! likelihood reads that many. numPoints must fit an int (the callers check it).
void evaluate(const ZelGrid::ZelvarionSparseGrid* grid, const CustomModelWrapper* model,
              const std::vector<double>& x, std::size_t numPoints, std::size_t numDimensions, int numOutputs,
              std::vector<double>& outputs, const std::string& caller);

} // namespace ModelBatch

} // namespace ZelDREAM

#endif
