/*
 * Spreads a target's batches over a thread pool: evaluate() packs the target and the log-form
 * choice into a BatchShape for the pooled core, whose pieces come back through evaluateSlice(),
 * and a batch the core declines by returning false goes whole to the wrapped target.
 */
#include "zeldreamThreadedTargetEvaluator.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>

namespace ZelDREAM {

namespace {

// The check sits in the initialiser list because one in the constructor body would run only after
// PooledBatchCore had been built.
const char* requireTarget(ProbabilityWeightFunction* target) {
    if (target == nullptr)
        throw std::invalid_argument(ZelError::message("ThreadedTargetEvaluator::ThreadedTargetEvaluator()",
                                                      "needs a target, got a null pointer"));
    return "ThreadedTargetEvaluator";
}

} // namespace

ThreadedTargetEvaluator::ThreadedTargetEvaluator(ProbabilityWeightFunction* target, ThreadPool* pool)
    : ForwardingTarget(target), PooledBatchCore(requireTarget(target), pool) {}

ThreadedTargetEvaluator::ThreadedTargetEvaluator(ProbabilityWeightFunction* target, int numThreads)
    : ForwardingTarget(target), PooledBatchCore(requireTarget(target), numThreads) {}

ThreadedTargetEvaluator::~ThreadedTargetEvaluator() = default;

void ThreadedTargetEvaluator::evaluateSlice(const BatchShape& s, const double* x, std::size_t count,
                                            double* y, SliceEvaluator& scratch) const {
    // No parameter carries useLogForm here: it arrives as the flag of the shape built in
    // evaluate(), nonzero meaning log form.
    scratch.evaluateTarget(*target, x, count, y, s.flag != 0);
}

void ThreadedTargetEvaluator::evaluate(int numPoints, const double* x, double* y, bool useLogForm) {
    if (!runArrayForm(BatchShape::ofTarget(*target, useLogForm), numPoints, x, y))
        target->evaluate(numPoints, x, y, useLogForm);
}

void ThreadedTargetEvaluator::evaluate(const std::vector<double>& x, std::vector<double>& y,
                                       bool useLogForm) {
    if (!runVectorForm(BatchShape::ofTarget(*target, useLogForm), x, y))
        target->evaluate(x, y, useLogForm);
}

} // namespace ZelDREAM
