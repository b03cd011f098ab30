/*
 * Evaluates a model on many points by splitting them over a thread pool, with a separate slice
 * evaluator for each pool thread. Both evaluate() forms lead to one shared routine, while input
 * without points, dimensions or outputs goes straight to the wrapped model, whose own behaviour
 * then applies. The pool is either borrowed, and must then outlive this object, or created and
 * owned here.
 */
#include "zeldreamThreadedModelEvaluator.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>
#include <utility>

namespace ZelDREAM {

ThreadedModelEvaluator::ThreadedModelEvaluator(const CustomModelWrapper* model, ThreadPool* pool)
    : ForwardingModel(model), pool(pool) {
    if (model == nullptr)
        throw std::invalid_argument(ZelError::message("ThreadedModelEvaluator::ThreadedModelEvaluator()",
                                                      "needs a model, got a null pointer"));
    if (pool == nullptr)
        throw std::invalid_argument(ZelError::message("ThreadedModelEvaluator::ThreadedModelEvaluator()",
                                                      "needs a thread pool, got a null pointer"));
    slices.resize(static_cast<std::size_t>(pool->getNumThreads()));
}

ThreadedModelEvaluator::ThreadedModelEvaluator(const CustomModelWrapper* model, int numThreads)
    : ThreadedModelEvaluator(model, std::make_unique<ThreadPool>(numThreads)) {}

// The delegated constructor uses the pool while the parameter still owns it, so a null model that
// makes it throw also frees the pool. Ownership moves to the member only after that succeeds.
ThreadedModelEvaluator::ThreadedModelEvaluator(const CustomModelWrapper* model,
                                               std::unique_ptr<ThreadPool> owned)
    : ThreadedModelEvaluator(model, owned.get()) {
    ownedPool = std::move(owned);
}

ThreadedModelEvaluator::~ThreadedModelEvaluator() = default;

int ThreadedModelEvaluator::getNumThreads() const {
    return pool->getNumThreads();
}

void ThreadedModelEvaluator::evaluateSlices(std::size_t numPoints, const double* x, double* y) const {
    const std::size_t d = static_cast<std::size_t>(model->getNumDimensions());
    const std::size_t m = static_cast<std::size_t>(model->getNumOutputs());
    // The slice evaluators are reused by every call, so two batches must not overlap.
    std::lock_guard<std::mutex> lock(batchMutex);
    pool->runBatch(numPoints, [&](std::size_t slice, std::size_t begin, std::size_t count) {
        // Slices write to separate parts of y. With 2 dimensions and 3 outputs, a slice beginning
        // at point 4 reads from x + 8 and writes from y + 12.
        slices[slice].evaluateModel(*model, x + begin * d, count, y + begin * m);
    });
}

void ThreadedModelEvaluator::evaluate(const double* x, int numPoints, double* y) const {
    if (numPoints <= 0 || model->getNumDimensions() < 1 || model->getNumOutputs() < 1) {
        model->evaluate(x, numPoints, y);
        return;
    }
    evaluateSlices(static_cast<std::size_t>(numPoints), x, y);
}

void ThreadedModelEvaluator::evaluate(const std::vector<double>& x, std::vector<double>& y) const {
    const int d = model->getNumDimensions(), m = model->getNumOutputs();
    // Rounds down: 7 values in 2 dimensions make 3 points, and the last value is not used.
    const std::size_t numPoints = (d < 1 || m < 1) ? 0 : x.size() / static_cast<std::size_t>(d);
    if (numPoints == 0) {
        model->evaluate(x, y);
        return;
    }
    // Sized before the threads start, since they write through the raw pointer and cannot grow the
    // vector.
    y.assign(numPoints * static_cast<std::size_t>(m), 0.0);
    try {
        evaluateSlices(numPoints, x.data(), y.data());
    } catch (...) {
        // Some slices may already have written results, so a failed call leaves y empty instead of
        // partly filled.
        y.clear();
        throw;
    }
}

} // namespace ZelDREAM
