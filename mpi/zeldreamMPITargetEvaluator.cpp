#include "zeldreamMPITargetEvaluator.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>
#include <string>

namespace ZelDREAM {

MPITargetEvaluator::MPITargetEvaluator(ProbabilityWeightFunction* target, MPI_Comm comm)
    : ForwardingTarget(target), MPIBatchEvaluator(comm, "MPITargetEvaluator", target) {}

MPITargetEvaluator::~MPITargetEvaluator() = default;

void MPITargetEvaluator::evaluateSlice(const BatchShape& shape, const double* x, std::size_t count,
                                       double* y) const {
    const int d = target->getNumDimensions();
    if (d < 1 || shape.inWidth != static_cast<std::size_t>(d) || shape.outWidth != 1)
        throw std::runtime_error(ZelError::prefix("MPITargetEvaluator::evaluate()") +
                                 "this rank's target has " + std::to_string(d) + " dimensions, the batch " +
                                 std::to_string(shape.inWidth));
    slice.evaluateTarget(*target, x, count, y, shape.flag != 0);
}

void MPITargetEvaluator::evaluate(int numPoints, const double* x, double* y, bool useLogForm) {
    const int d = target->getNumDimensions();
    if (numPoints <= 0 || d < 1) {
        target->evaluate(numPoints, x, y, useLogForm);
        return;
    }
    requireRootServing("evaluate()");
    runBatch(BatchShape{static_cast<std::size_t>(d), 1, useLogForm ? 1 : 0}, x,
             static_cast<std::size_t>(numPoints), y);
}

void MPITargetEvaluator::evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
    const int d = target->getNumDimensions();
    const std::size_t numPoints = d < 1 ? 0 : x.size() / static_cast<std::size_t>(d);
    if (numPoints == 0) {
        target->evaluate(x, y, useLogForm);
        return;
    }
    requireRootServing("evaluate()");
    y.assign(numPoints, 0.0);
    try {
        runBatch(BatchShape{static_cast<std::size_t>(d), 1, useLogForm ? 1 : 0}, x.data(), numPoints,
                 y.data());
    } catch (...) {
        y.clear();
        throw;
    }
}

} // namespace ZelDREAM
