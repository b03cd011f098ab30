/*
 * Splits a batch of points over a thread pool and has each slice evaluate the wrapped target into
 * its own part of the output. Both evaluate() forms hand empty batches straight to the target and
 * send the rest through evaluateSlices(), where one mutex lets a single batch run at a time. The
 * pool is either the caller's or one owned here.
 */
#include "zeldreamThreadedTargetEvaluator.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>
#include <utility>

namespace ZelDREAM {

ThreadedTargetEvaluator::ThreadedTargetEvaluator(ProbabilityWeightFunction* target, ThreadPool* pool)
    : ForwardingTarget(target), pool(pool) {
    if (target == nullptr)
        throw std::invalid_argument(ZelError::message("ThreadedTargetEvaluator::ThreadedTargetEvaluator()",
                                                      "needs a target, got a null pointer"));
    if (pool == nullptr)
        throw std::invalid_argument(ZelError::message("ThreadedTargetEvaluator::ThreadedTargetEvaluator()",
                                                      "needs a thread pool, got a null pointer"));
    slices.resize(static_cast<std::size_t>(pool->getNumThreads()));
}

ThreadedTargetEvaluator::ThreadedTargetEvaluator(ProbabilityWeightFunction* target, int numThreads)
    : ThreadedTargetEvaluator(target, std::make_unique<ThreadPool>(numThreads)) {}

ThreadedTargetEvaluator::ThreadedTargetEvaluator(ProbabilityWeightFunction* target,
                                                 std::unique_ptr<ThreadPool> owned)
    : ThreadedTargetEvaluator(target, owned.get()) {
    // Moving the pointer leaves the pool at the same address, so the raw pointer stored by the
    // delegated constructor stays valid.
    ownedPool = std::move(owned);
}

ThreadedTargetEvaluator::~ThreadedTargetEvaluator() = default;

int ThreadedTargetEvaluator::getNumThreads() const {
    return pool->getNumThreads();
}

void ThreadedTargetEvaluator::evaluateSlices(std::size_t numPoints, const double* x, double* y,
                                             bool useLogForm) {
    const std::size_t d = static_cast<std::size_t>(target->getNumDimensions());
    // Held for the whole batch, because concurrent calls would otherwise share the same entries of
    // slices.
    std::lock_guard<std::mutex> lock(batchMutex);
    pool->runBatch(numPoints, [&](std::size_t slice, std::size_t begin, std::size_t count) {
        // Inputs advance by d values per point, outputs by one: with d = 4, a slice beginning at
        // point 8 reads from x + 32 and writes from y + 8.
        slices[slice].evaluateTarget(*target, x + begin * d, count, y + begin, useLogForm);
    });
}

void ThreadedTargetEvaluator::evaluate(int numPoints, const double* x, double* y, bool useLogForm) {
    if (numPoints <= 0 || target->getNumDimensions() < 1) {
        target->evaluate(numPoints, x, y, useLogForm);
        return;
    }
    evaluateSlices(static_cast<std::size_t>(numPoints), x, y, useLogForm);
}

void ThreadedTargetEvaluator::evaluate(const std::vector<double>& x, std::vector<double>& y,
                                       bool useLogForm) {
    const int d = target->getNumDimensions();
    // Testing d first avoids dividing by zero; leftover inputs are dropped, so 11 values with d =
    // 4 make 2 points.
    const std::size_t numPoints = d < 1 ? 0 : x.size() / static_cast<std::size_t>(d);
    if (numPoints == 0) {
        target->evaluate(x, y, useLogForm);
        return;
    }
    // Sized beforehand, since the slices write through a raw pointer.
    y.assign(numPoints, 0.0);
    try {
        evaluateSlices(numPoints, x.data(), y.data(), useLogForm);
    } catch (...) {
        y.clear();
        throw;
    }
}

} // namespace ZelDREAM
