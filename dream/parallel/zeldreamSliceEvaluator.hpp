#ifndef ZELDREAM_SLICEEVALUATOR_HPP
#define ZELDREAM_SLICEEVALUATOR_HPP

// One contiguous slice of a batch, evaluated through a target or a model: the piece shared by the
// thread-parallel evaluators of this library and the MPI ones of libzeldream_mpi.

#include <cstddef>
#include <vector>

#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {

//! The interfaces' two-form protocol for one batch of numPoints points held in x (point-major,
//! as the vector form takes them): the vector form into `values`; when it leaves `values` empty,
//! `values` becomes numPoints zeros that the array form fills (called also for zero points). The
//! number of values the vector form returned is the caller's to check, with its own message; what
//! the target throws passes on unchanged. numPoints must fit an int.
//! Threads: as safe as the target's own evaluate().
// Inline: the sampler's transition runs it once per batch, and the plain path's time is measured.
inline void evaluateBothForms(ProbabilityWeightFunction& target, const std::vector<double>& x,
                              std::size_t numPoints, std::vector<double>& values, bool useLogForm) {
    values.clear();
    target.evaluate(x, values, useLogForm);
    if (values.empty()) {
        values.assign(numPoints, 0.0);
        target.evaluate(static_cast<int>(numPoints), x.data(), values.data(), useLogForm);
    }
}
//! The same for a model: numPoints * m outputs (m = model.getNumOutputs()) into `outputs`.
void evaluateBothForms(const CustomModelWrapper& model, const std::vector<double>& x, std::size_t numPoints,
                       std::vector<double>& outputs);

//! Splits batches into contiguous slices as even as possible and evaluates one slice with the
//! interfaces' two-form protocol: the vector form first, the array form when the vector form
//! leaves its result empty. Keeps the scratch vectors of the vector form so repeated slices of
//! the same size do not allocate.
//! Threads: one object serves one thread at a time; use one per thread.
class SliceEvaluator {
public:
    //! First point of slice `slice` when numPoints points are cut into numSlices slices: the first
    //! numPoints % numSlices slices get one point more than the others. slice may equal
    //! numSlices (then numPoints is returned), so slice s holds [begin(s), begin(s+1)).
    //! numSlices must be at least 1 (0 is treated as 1).
    static std::size_t getSliceBegin(std::size_t numPoints, std::size_t numSlices, std::size_t slice);

    //! Evaluates numPoints points of d = target.getNumDimensions() coordinates at x (point-major)
    //! into y[0 .. numPoints-1], in the asked form. Throws std::runtime_error for d < 1, when the target's
    //! vector form returns a number of values other than numPoints (or numPoints does not fit the
    //! array form's int); whatever the target throws passes on unchanged.
    void evaluateTarget(ProbabilityWeightFunction& target, const double* x, std::size_t numPoints, double* y,
                        bool useLogForm);
    //! Evaluates numPoints points of d = model.getNumDimensions() inputs at x into
    //! numPoints * m outputs at y (m = model.getNumOutputs(), point-major). Throws
    //! std::runtime_error for d < 1, when the model's vector form returns a number of outputs other than
    //! numPoints * m (or numPoints does not fit an int); what the model throws passes on unchanged.
    void evaluateModel(const CustomModelWrapper& model, const double* x, std::size_t numPoints, double* y);

private:
    std::vector<double> input;
    std::vector<double> output;
};

} // namespace ZelDREAM

#endif
