/*
 * Makes a model's evaluate() run over all ranks: both public forms hand the batch to the shared
 * MPI machinery, which calls evaluateSlice() on every rank that has points. Each rank uses its own
 * model there, while only rank 0 calls evaluate().
 */
#include "zeldreamMPIModelEvaluator.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>
#include <string>

namespace ZelDREAM {

MPIModelEvaluator::MPIModelEvaluator(const CustomModelWrapper* model, MPI_Comm comm, double timeoutSeconds)
    : ForwardingModel(model), MPIBatchEvaluator(comm, "MPIModelEvaluator", model, timeoutSeconds) {}

MPIModelEvaluator::~MPIModelEvaluator() = default;

void MPIModelEvaluator::evaluateSlice(const BatchShape& shape, const double* x, std::size_t count, double* y,
                                      SliceEvaluator& scratch) const {
    // Compares this rank's model with the widths rank 0 sent, since a mismatch would make the
    // slice buffers the wrong size. On a worker the exception travels back to rank 0 as a failure
    // message.
    const int d = model->getNumDimensions(), m = model->getNumOutputs();
    if (d < 1 || m < 1 || shape.inWidth != static_cast<std::size_t>(d) ||
        shape.outWidth != static_cast<std::size_t>(m))
        throw std::runtime_error(ZelError::prefix("MPIModelEvaluator::evaluate()") +
                                 "this rank's model has " + std::to_string(d) + " inputs and " +
                                 std::to_string(m) + " outputs, the batch " + std::to_string(shape.inWidth) +
                                 " and " + std::to_string(shape.outWidth));
    scratch.evaluateModel(*model, x, count, y);
}

void MPIModelEvaluator::evaluate(const double* x, int numPoints, double* y) const {
    // A false result means the batch was not distributed, as for an empty one, and rank 0's model
    // then handles the call itself.
    if (!runArrayForm(BatchShape::ofModel(*model), numPoints, x, y))
        model->evaluate(x, numPoints, y);
}

void MPIModelEvaluator::evaluate(const std::vector<double>& x, std::vector<double>& y) const {
    if (!runVectorForm(BatchShape::ofModel(*model), x, y))
        model->evaluate(x, y);
}

} // namespace ZelDREAM
