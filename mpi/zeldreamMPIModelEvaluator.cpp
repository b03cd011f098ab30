#include "zeldreamMPIModelEvaluator.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>
#include <string>

namespace ZelDREAM {

MPIModelEvaluator::MPIModelEvaluator(const CustomModelWrapper* model, MPI_Comm comm)
    : ForwardingModel(model), MPIBatchEvaluator(comm, "MPIModelEvaluator", model) {}

MPIModelEvaluator::~MPIModelEvaluator() = default;

void MPIModelEvaluator::evaluateSlice(const BatchShape& shape, const double* x, std::size_t count,
                                      double* y) const {
    const int d = model->getNumDimensions(), m = model->getNumOutputs();
    if (d < 1 || m < 1 || shape.inWidth != static_cast<std::size_t>(d) ||
        shape.outWidth != static_cast<std::size_t>(m))
        throw std::runtime_error(ZelError::prefix("MPIModelEvaluator::evaluate()") +
                                 "this rank's model has " + std::to_string(d) + " inputs and " +
                                 std::to_string(m) + " outputs, the batch " + std::to_string(shape.inWidth) +
                                 " and " + std::to_string(shape.outWidth));
    slice.evaluateModel(*model, x, count, y);
}

void MPIModelEvaluator::evaluate(const double* x, int numPoints, double* y) const {
    const int d = model->getNumDimensions(), m = model->getNumOutputs();
    if (numPoints <= 0 || d < 1 || m < 1) {
        model->evaluate(x, numPoints, y);
        return;
    }
    requireRootServing("evaluate()");
    runBatch(BatchShape{static_cast<std::size_t>(d), static_cast<std::size_t>(m), 0}, x,
             static_cast<std::size_t>(numPoints), y);
}

void MPIModelEvaluator::evaluate(const std::vector<double>& x, std::vector<double>& y) const {
    const int d = model->getNumDimensions(), m = model->getNumOutputs();
    const std::size_t numPoints = (d < 1 || m < 1) ? 0 : x.size() / static_cast<std::size_t>(d);
    if (numPoints == 0) {
        model->evaluate(x, y);
        return;
    }
    requireRootServing("evaluate()");
    y.assign(numPoints * static_cast<std::size_t>(m), 0.0);
    try {
        runBatch(BatchShape{static_cast<std::size_t>(d), static_cast<std::size_t>(m), 0}, x.data(), numPoints,
                 y.data());
    } catch (...) {
        y.clear();
        throw;
    }
}

} // namespace ZelDREAM
