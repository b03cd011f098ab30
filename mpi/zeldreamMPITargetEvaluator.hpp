#ifndef ZELDREAM_MPITARGETEVALUATOR_HPP
#define ZELDREAM_MPITARGETEVALUATOR_HPP

// A target whose batches are spread over the ranks of an MPI communicator.
// Threads: one thread per rank uses the object (see zeldreamMPIBatchEvaluator.hpp).

#include <mpi.h>

#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamForwardingTarget.hpp"
#include "zeldreamMPIBatchEvaluator.hpp"

namespace ZelDREAM {

//! Wraps a target held by every rank and is itself the target the sampler takes on rank 0:
//! each evaluate() batch of P >= 1 points goes over all ranks as MPIBatchEvaluator describes, and
//! each rank evaluates its slice with its own copy of the target (vector form first, array form
//! when the vector form leaves the values empty). Empty batches and the other calls
//! (getNumDimensions, getDomainBounds, getInitialSample) go straight to rank 0's target, so the
//! starting points are drawn there alone.
//!
//!     ZelDREAM::MPITargetEvaluator parallel(&posterior, MPI_COMM_WORLD);
//!     if (parallel.getRank() == 0) {
//!         sampler.setProbabilityWeightFunction(&parallel);
//!         sampler.collectSamples(...);
//!         parallel.stopWorkers();
//!     } else {
//!         parallel.serve();
//!     }
//!
//! The wrapped target is not owned and must outlive this object; its evaluate() must give each
//! point a value that depends on that point alone. Construction is collective over comm.
//! evaluate() on a rank other than 0, or after stopWorkers(), throws std::logic_error.
class MPITargetEvaluator : public ForwardingTarget, public MPIBatchEvaluator {
public:
    //! timeoutSeconds: 0 (default) waits for every rank without limit; > 0 (the same on every
    //! rank) bounds rank 0's wait for a batch, see MPIBatchEvaluator. Throws
    //! std::invalid_argument for a null target, MPI_COMM_NULL or a negative or non-finite timeout,
    //! std::runtime_error as MPIBatchEvaluator's constructor.
    MPITargetEvaluator(ProbabilityWeightFunction* target, MPI_Comm comm, double timeoutSeconds = 0.0);
    ~MPITargetEvaluator() override;

    //! numPoints points at x into y (preset by the caller).
    void evaluate(int numPoints, const double* x, double* y, bool useLogForm) override;
    //! P = x.size()/d points (trailing coordinates ignored); y gets exactly P values for P >= 1
    //! (and is left empty when the batch fails).
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override;

private:
    void evaluateSlice(const BatchShape& shape, const double* x, std::size_t count, double* y,
                       SliceEvaluator& scratch) const override;
};

} // namespace ZelDREAM

#endif
