/*
 * Spreads a model's batches over a thread pool: each evaluate() describes its batch as a
 * BatchShape and hands it to the pooled core, which comes back through evaluateSlice() for the
 * pieces, while a false return sends the whole call to the wrapped model.
 */
#include "zeldreamThreadedModelEvaluator.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>

namespace ZelDREAM {

namespace {

// Called while the arguments of PooledBatchCore are evaluated, so a null model throws before that
// base, and any pool it would start, is constructed; otherwise the name becomes its first
// argument.
const char* requireModel(const CustomModelWrapper* model) {
    if (model == nullptr)
        throw std::invalid_argument(ZelError::message("ThreadedModelEvaluator::ThreadedModelEvaluator()",
                                                      "needs a model, got a null pointer"));
    return "ThreadedModelEvaluator";
}

} // namespace

ThreadedModelEvaluator::ThreadedModelEvaluator(const CustomModelWrapper* model, ThreadPool* pool)
    : ForwardingModel(model), PooledBatchCore(requireModel(model), pool) {}

ThreadedModelEvaluator::ThreadedModelEvaluator(const CustomModelWrapper* model, int numThreads)
    : ForwardingModel(model), PooledBatchCore(requireModel(model), numThreads) {}

ThreadedModelEvaluator::~ThreadedModelEvaluator() = default;

void ThreadedModelEvaluator::evaluateSlice(const BatchShape&, const double* x, std::size_t count, double* y,
                                           SliceEvaluator& scratch) const {
    scratch.evaluateModel(*model, x, count, y);
}

void ThreadedModelEvaluator::evaluate(const double* x, int numPoints, double* y) const {
    if (!runArrayForm(BatchShape::ofModel(*model), numPoints, x, y))
        model->evaluate(x, numPoints, y);
}

void ThreadedModelEvaluator::evaluate(const std::vector<double>& x, std::vector<double>& y) const {
    if (!runVectorForm(BatchShape::ofModel(*model), x, y))
        model->evaluate(x, y);
}

} // namespace ZelDREAM
