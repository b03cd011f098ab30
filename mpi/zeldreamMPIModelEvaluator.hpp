#ifndef ZELDREAM_MPIMODELEVALUATOR_HPP
#define ZELDREAM_MPIMODELEVALUATOR_HPP

// A model whose batches are spread over the ranks of an MPI communicator.
// Threads: one thread per rank uses the object (see zeldreamMPIBatchEvaluator.hpp).

#include <mpi.h>

#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamForwardingModel.hpp"
#include "zeldreamMPIBatchEvaluator.hpp"

namespace ZelDREAM {

//! Wraps a model held by every rank and is itself a CustomModelWrapper, for PosteriorFromModel or
//! loadGridFromModel() on rank 0: each evaluate() batch of P >= 1 points goes over all ranks as
//! MPIBatchEvaluator describes, and each rank runs its slice through its own copy of the model
//! (vector form first, array form when the vector form leaves the outputs empty). Empty batches
//! and getNumDimensions/getNumOutputs go straight to rank 0's model. The likelihood and priors
//! stay on rank 0.
//!
//!     ZelDREAM::MPIModelEvaluator parallel(&model, MPI_COMM_WORLD);
//!     if (parallel.getRank() == 0) {
//!         ZelDREAM::PosteriorFromModel posterior(&parallel);
//!         ... sample ...
//!         parallel.stopWorkers();
//!     } else {
//!         parallel.serve();
//!     }
//!
//! The wrapped model is not owned and must outlive this object; the outputs of each point must
//! depend on that point alone. Construction is collective over comm. evaluate() on a rank other
//! than 0, or after stopWorkers(), throws std::logic_error.
class MPIModelEvaluator : public ForwardingModel, public MPIBatchEvaluator {
public:
    //! timeoutSeconds: 0 (default) waits for every rank without limit; > 0 (the same on every
    //! rank) bounds rank 0's wait for a batch, see MPIBatchEvaluator. Throws
    //! std::invalid_argument for a null model, MPI_COMM_NULL or a negative or non-finite timeout,
    //! std::runtime_error as MPIBatchEvaluator's constructor.
    MPIModelEvaluator(const CustomModelWrapper* model, MPI_Comm comm, double timeoutSeconds = 0.0);
    ~MPIModelEvaluator() override;

    //! numPoints points at x into numPoints * m outputs at y (preset by the caller).
    void evaluate(const double* x, int numPoints, double* y) const override;
    //! P = x.size()/d points (trailing inputs ignored); y gets exactly P * m outputs for P >= 1
    //! (and is left empty when the batch fails).
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override;

private:
    void evaluateSlice(const BatchShape& shape, const double* x, std::size_t count, double* y,
                       SliceEvaluator& scratch) const override;
};

} // namespace ZelDREAM

#endif
