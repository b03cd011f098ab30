#ifndef ZELDREAM_THREADEDMODELEVALUATOR_HPP
#define ZELDREAM_THREADEDMODELEVALUATOR_HPP

// A model that spreads each batch of points over the threads of a ThreadPool.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamBatchEvaluatorCore.hpp"
#include "zeldreamForwardingModel.hpp"
#include "zeldreamThreadPool.hpp"

namespace ZelDREAM {

//! Wraps a thread-safe model and is itself a CustomModelWrapper, for PosteriorFromModel or
//! loadGridFromModel(): each evaluate() batch of P >= 1 points is cut into contiguous pieces that
//! run at once on the pool's T threads (the caller's thread takes part): by default min(P, 8T)
//! chunks, as even as possible, that the threads take in turn as they finish one
//! (BatchBalancing::dynamic); with setBalancing(BatchBalancing::fixed), min(T, P) even slices,
//! slice s on thread s. Empty batches and getNumDimensions/getNumOutputs go straight to the wrapped
//! model on the caller's thread.
//!
//! A thread-safe model, for this purpose, is one whose const evaluate() may run on several threads
//! at once for different slices of one batch: it writes no state shared between calls without its
//! own locking (no mutable caches, counters or static buffers, no non-reentrant calls such as
//! std::rand, no random draws, no shared files), and the outputs of each point depend on that point
//! alone, not on the other points of the batch or on earlier calls. Then the outputs are identical,
//! bit for bit, to those of the wrapped model called serially, whatever T.
//!
//! Each piece uses the wrapped model's vector form, or its array form when the vector form leaves
//! the outputs empty. If pieces throw, the others still finish, and the exception of the failing
//! piece first in the batch passes on unchanged; the vector form's y is then left empty. Ownership:
//! the wrapped model and a pool given by the caller are not owned and must outlive this object.
//! Threads: concurrent calls on one evaluator take turns; a wrapped model that calls this evaluator
//! from inside its own evaluate() gets std::logic_error ("ERROR: ...") rather than a deadlock. Not
//! copyable.
class ThreadedModelEvaluator : public ForwardingModel, public PooledBatchCore {
public:
    //! Uses the caller's pool, which may serve several evaluators. Throws std::invalid_argument for
    //! a null model or pool.
    ThreadedModelEvaluator(const CustomModelWrapper* model, ThreadPool* pool);
    //! Starts a pool of its own with numThreads threads (1 evaluates inline). Throws
    //! std::invalid_argument for a null model or numThreads < 1.
    ThreadedModelEvaluator(const CustomModelWrapper* model, int numThreads);
    ~ThreadedModelEvaluator() override;
    ThreadedModelEvaluator(const ThreadedModelEvaluator&) = delete;
    ThreadedModelEvaluator& operator=(const ThreadedModelEvaluator&) = delete;

    // getNumThreads(), getBalancing() and setBalancing() come from PooledBatchCore.

    //! numPoints points at x into numPoints * m outputs at y (preset by the caller), in pieces.
    void evaluate(const double* x, int numPoints, double* y) const override;
    //! P = x.size()/d points (trailing inputs ignored); y gets exactly P * m outputs for P >= 1.
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override;

private:
    void evaluateSlice(const BatchShape& shape, const double* x, std::size_t count, double* y,
                       SliceEvaluator& scratch) const override;
};

} // namespace ZelDREAM

#endif
