/*
 * Passes each batch to runArrayForm() or runVectorForm(), which share it out over the ranks, and
 * lets evaluateSlice() compute one rank's share with that rank's own target. When the run call
 * returns false, the batch goes straight to the wrapped target here.
 */
#include "zeldreamMPITargetEvaluator.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>
#include <string>

namespace ZelDREAM {

MPITargetEvaluator::MPITargetEvaluator(ProbabilityWeightFunction* target, MPI_Comm comm,
                                       double timeoutSeconds)
    : ForwardingTarget(target), MPIBatchEvaluator(comm, "MPITargetEvaluator", target, timeoutSeconds) {}

MPITargetEvaluator::~MPITargetEvaluator() = default;

void MPITargetEvaluator::evaluateSlice(const BatchShape& shape, const double* x, std::size_t count, double* y,
                                       SliceEvaluator& scratch) const {
    const int d = target->getNumDimensions();
    // The shape comes with the batch while d is this rank's own, so a rank built with a target of
    // another dimension stops here instead of reading x at the wrong stride.
    if (d < 1 || shape.inWidth != static_cast<std::size_t>(d) || shape.outWidth != 1)
        throw std::runtime_error(ZelError::prefix("MPITargetEvaluator::evaluate()") +
                                 "this rank's target has " + std::to_string(d) + " dimensions, the batch " +
                                 std::to_string(shape.inWidth));
    scratch.evaluateTarget(*target, x, count, y, shape.flag != 0);
}

void MPITargetEvaluator::evaluate(int numPoints, const double* x, double* y, bool useLogForm) {
    // The log-form choice travels inside the shape, because the other ranks never see this call's
    // arguments.
    if (!runArrayForm(BatchShape::ofTarget(*target, useLogForm), numPoints, x, y))
        target->evaluate(numPoints, x, y, useLogForm);
}

void MPITargetEvaluator::evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
    if (!runVectorForm(BatchShape::ofTarget(*target, useLogForm), x, y))
        target->evaluate(x, y, useLogForm);
}

} // namespace ZelDREAM
