#ifndef ZELDREAM_LOADGRIDFROMMODEL_HPP
#define ZELDREAM_LOADGRIDFROMMODEL_HPP

// Building a sparse-grid surrogate from a model: the needed points evaluated as one batch.
// Threads: the grid is the loading call's alone until it returns; with a pool the model is called
// from the pool's threads at once.

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "zeldreamThreadPool.hpp"

namespace ZelDREAM {

//! Evaluates all of the grid's needed points (transformed domain, point-major) with the model in
//! one batch and loads the outputs into the grid. Pass a ThreadedModelEvaluator, or the MPI model
//! evaluator of libzeldream_mpi, to spread the batch; the loaded values are the same bit for bit.
//! Does nothing when no point is needed. Throws std::invalid_argument when the model's input or
//! output count differs from the grid's, std::runtime_error when the model returns a wrong number
//! of outputs; what the model or the grid throws passes on unchanged, and the grid is then left
//! without the values.
void loadGridFromModel(ZelGrid::ZelvarionSparseGrid& grid, const CustomModelWrapper& model);

//! As above, with the batch spread over the pool's threads (model must be thread-safe, as
//! ThreadedModelEvaluator describes).
void loadGridFromModel(ZelGrid::ZelvarionSparseGrid& grid, const CustomModelWrapper& model, ThreadPool& pool);

} // namespace ZelDREAM

#endif
