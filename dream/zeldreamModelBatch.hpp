#ifndef ZELDREAM_ZELDREAMMODELBATCH_HPP
#define ZELDREAM_ZELDREAMMODELBATCH_HPP

// Internal to libzeldream (not installed): one batch of a model evaluation and the adapter that
// presents a sparse grid as a model, shared by the posteriors.

#include <cstddef>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {

namespace detail {

//! A sparse grid seen as a CustomModelWrapper: d and m are the grid's (read once, at
//! construction), and each evaluation hands the grid the batch's whole points only, since the
//! grid refuses a ragged batch while a target counts whole points. The grid is the caller's and
//! must outlive the adapter; its exceptions pass on unchanged. Threads: as the grid's evaluation.
class GridModel final : public CustomModelWrapper {
public:
    explicit GridModel(const ZelGrid::ZelvarionSparseGrid* grid);
    int getNumDimensions() const override { return numDimensions; }
    int getNumOutputs() const override { return numOutputs; }
    //! The grid's values at the whole points of x, written straight into y.
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override;
    //! numPoints points into y (numPoints * m entries); throws std::runtime_error when the grid
    //! answers with another count (a grid remade behind the adapter's back).
    void evaluate(const double* x, int numPoints, double* y) const override;

private:
    const ZelGrid::ZelvarionSparseGrid* grid;
    int numDimensions;
    int numOutputs;
};

} // namespace detail

//! Helpers that evaluate a caller's model on a whole batch of points (point-major). The model is
//! the caller's; exceptions it throws pass on unchanged. Threads: as safe as the model's own
//! evaluation.
namespace ModelBatch {

//! The numOutputs outputs of each of the numPoints points of x into `outputs`, from the model's
//! vector form, or its array form when the vector form leaves the outputs empty. Throws
//! std::runtime_error "ERROR: <caller>: expected ..." unless numPoints * numOutputs values came
//! back, as the likelihood reads that many. numPoints must fit an int (the callers check it).
void evaluate(const CustomModelWrapper& model, const std::vector<double>& x, std::size_t numPoints,
              int numOutputs, std::vector<double>& outputs, const std::string& caller);

} // namespace ModelBatch

} // namespace ZelDREAM

#endif
