#ifndef ZELDREAM_MPIBATCHEVALUATOR_HPP
#define ZELDREAM_MPIBATCHEVALUATOR_HPP

// The MPI side of libzeldream_mpi: rank 0 scatters each batch of points over all ranks of a
// communicator and gathers the results; the other ranks serve batches until rank 0 stops them.

#include <mpi.h>

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "zeldreamBatchEvaluatorCore.hpp"

namespace ZelDREAM {

//! What the evaluators of this library share: the batch protocol over a private duplicate of the
//! caller's communicator (so its messages never meet the caller's own traffic).
//!
//! Rank 0 runs the sampler (or whatever asks for batches); every other rank calls serve(), which
//! returns once rank 0 calls stopWorkers() or destroys its evaluator. A batch of P points is cut
//! into one contiguous slice per rank, as even as possible, rank 0's first (slices may be empty:
//! a rank with no point does not evaluate), sent with MPI_Scatterv and collected with
//! MPI_Gatherv. Results travel as raw doubles, so they are bit for bit those of a serial run when
//! every rank holds the same model (the same code and the same settings) and each point's result
//! depends on that point alone. All random draws stay with the caller on rank 0.
//!
//! Errors: if a slice throws on any rank, every rank still completes the batch and stays ready
//! for the next one; rank 0 then rethrows its own exception unchanged if its slice failed, else
//! throws std::runtime_error naming the lowest failing rank and its message. A failing MPI call
//! throws std::runtime_error on the rank that sees it.
//!
//! A dead or hung rank: by default rank 0 waits for every slice without limit. Under a plain
//! mpirun a rank that dies ends the whole job (Open MPI aborts every rank within seconds); where
//! the job survives a dead rank (mpirun --enable-recovery) or a rank hangs inside its model, rank
//! 0 would wait forever in the batch. With a timeout (the constructors' timeoutSeconds > 0, the
//! same value on every rank) batches travel point to point and rank 0 waits at most that long
//! from the start of a batch: then it throws std::runtime_error "ERROR: <Class>: MPI rank R did
//! not answer within S s" naming the lowest silent rank (a sampler then restores its chains, as
//! for any exception of its target). The evaluator is then spent: later batches throw
//! std::logic_error, and stopping sends the stop to every rank without waiting for the silent
//! ones, whose late answers are never read.
//! Threads: the object is used from one thread per rank (MPI_THREAD_SINGLE suffices).
//! Construction and destruction are collective over the communicator, and destroy the
//! evaluators before MPI_Finalize. Not copyable.
class MPIBatchEvaluator : public BatchEvaluatorCore {
public:
    ~MPIBatchEvaluator() override;
    MPIBatchEvaluator(const MPIBatchEvaluator&) = delete;
    MPIBatchEvaluator& operator=(const MPIBatchEvaluator&) = delete;

    //! This process's rank in the communicator, and the number of ranks.
    int getRank() const;
    int getNumRanks() const;

    //! The timeout of each batch in seconds; 0 for none.
    double getTimeout() const { return timeout; }

    //! On a rank other than 0: evaluates the slices of rank 0's batches until rank 0 stops.
    //! Returns at once if rank 0 has already stopped. Throws std::logic_error on rank 0.
    void serve();
    //! On rank 0: ends every worker's serve(); later batches of P >= 1 points throw
    //! std::logic_error. Called by the destructor on rank 0 if not done before. Does nothing on
    //! the other ranks or when called again.
    void stopWorkers();

protected:
    //! Collective over comm. Throws std::invalid_argument for a null `wrapped` (the evaluator's
    //! model or target) or MPI_COMM_NULL, before any communication; std::runtime_error before
    //! MPI_Init, after MPI_Finalize or when the communicator cannot be duplicated. `owner` names
    //! the class in error messages. timeoutSeconds: 0 (no limit) or finite and > 0, the same on
    //! every rank; else std::invalid_argument before any communication.
    MPIBatchEvaluator(MPI_Comm comm, const char* owner, const void* wrapped, double timeoutSeconds = 0.0);

    //! On rank 0 with the workers serving (else std::logic_error): evaluates numPoints >= 1
    //! points of shape.inWidth doubles at x into numPoints * shape.outWidth doubles at y over all
    //! ranks, each rank's slice through evaluateSlice().
    void runPieces(const BatchShape& shape, const double* x, std::size_t numPoints, double* y) const override;

    //! Throws std::logic_error unless on rank 0 with the workers still serving.
    void requireRootServing(const char* operation) const;

    mutable SliceEvaluator slice; // this rank's scratch for its slice of each batch

private:
    // The batch point to point, with rank 0 waiting at most `timeout` for the workers.
    void runPointToPoint(const BatchShape& shape, const double* x, std::size_t numPoints, double* y) const;
    // Runs evaluateSlice() and turns an exception into a message; returns the exception.
    std::exception_ptr evaluateOwnSlice(const BatchShape& shape, const double* x, std::size_t count,
                                        double* y, std::string& message) const;
    // After a batch, with each worker's status slot in `gathered` after its slice: receives the
    // message of every failed worker (none is left pending), then rethrows ownFailure, or throws
    // naming the first failed worker.
    void raiseFailures(const BatchShape& shape, std::size_t numPoints,
                       const std::exception_ptr& ownFailure) const;
    void check(int status, const char* call) const;

    MPI_Comm comm;
    int rank;
    int numRanks;
    bool stopped;
    double timeout;
    mutable int silentRank = -1;        // the rank that timed out, -1 while none has
    mutable std::vector<char> answered; // per rank, in the batch that timed out
    // Scratch of the protocol, kept so that batches of a steady size do not allocate.
    mutable std::vector<int> sendCounts, sendOffsets, gatherCounts, gatherOffsets;
    mutable std::vector<double> sliceIn, sliceOut, gathered;
    // What the point-to-point batches send (kept: a send to a silent rank may never end).
    mutable std::vector<long long> sendHeader, stopHeader;
    mutable std::vector<double> sendSlices;
};

} // namespace ZelDREAM

#endif
