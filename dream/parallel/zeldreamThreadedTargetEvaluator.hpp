#ifndef ZELDREAM_THREADEDTARGETEVALUATOR_HPP
#define ZELDREAM_THREADEDTARGETEVALUATOR_HPP

// A target that spreads each batch of the sampler over the threads of a ThreadPool.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamBatchEvaluatorCore.hpp"
#include "zeldreamForwardingTarget.hpp"
#include "zeldreamThreadPool.hpp"

namespace ZelDREAM {

//! Wraps a thread-safe target and is itself the target the sampler takes: each evaluate() batch of
//! P >= 1 points is cut into contiguous pieces that run at once on the pool's T threads (the
//! caller's thread takes part): by default min(P, 8T) chunks, as even as possible, that the threads
//! take in turn as they finish one (BatchBalancing::dynamic, so a thread that shares its core with
//! other work takes fewer); with setBalancing(BatchBalancing::fixed), min(T, P) even slices, slice
//! s on thread s. Every other call (getNumDimensions, getDomainBounds, getInitialSample) and every
//! empty batch goes straight to the wrapped target on the caller's thread, so all random draws stay
//! in the caller's order.
//!
//! A thread-safe target, for this purpose, is one whose evaluate() may run on several threads at
//! once for different slices of one batch: it writes no state shared between calls without its own
//! locking (no caches, counters, static buffers, non-reentrant calls such as std::rand, or random
//! draws), and the value of each point depends on that point alone, not on the other points of the
//! batch or on earlier calls. Then the values are identical, bit for bit, to those of the wrapped
//! target called serially, whatever T. PosteriorFromModel is such a target when its model is (the
//! library's GaussianLikelihood and distribution densities write nothing); often it is simpler to
//! wrap only the model (ThreadedModelEvaluator) and keep the likelihood and priors on the caller's
//! thread.
//!
//! Each piece uses the wrapped target's vector form, or its array form when the vector form leaves
//! the values empty. If pieces throw, the others still finish, and the exception of the failing
//! piece first in the batch passes on unchanged (the sampler then restores its chains); the vector
//! form's y is then left empty. Ownership: the wrapped target and a pool given by the caller are
//! not owned and must outlive this object. Threads: concurrent calls on one evaluator take turns; a
//! wrapped target that calls this evaluator from inside its own evaluate() gets std::logic_error
//! ("ERROR: ...") rather than a deadlock. Not copyable.
class ThreadedTargetEvaluator : public ForwardingTarget, public PooledBatchCore {
public:
    //! Uses the caller's pool, which may serve several evaluators. Throws std::invalid_argument for
    //! a null target or pool.
    ThreadedTargetEvaluator(ProbabilityWeightFunction* target, ThreadPool* pool);
    //! Starts a pool of its own with numThreads threads (1 evaluates inline). Throws
    //! std::invalid_argument for a null target or numThreads < 1.
    ThreadedTargetEvaluator(ProbabilityWeightFunction* target, int numThreads);
    ~ThreadedTargetEvaluator() override;
    ThreadedTargetEvaluator(const ThreadedTargetEvaluator&) = delete;
    ThreadedTargetEvaluator& operator=(const ThreadedTargetEvaluator&) = delete;

    // getNumThreads(), getBalancing() and setBalancing() come from PooledBatchCore.

    //! numPoints points at x into y (preset by the caller), in pieces.
    void evaluate(int numPoints, const double* x, double* y, bool useLogForm) override;
    //! P = x.size()/d points (trailing coordinates ignored); y gets exactly P values for P >= 1.
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override;

private:
    void evaluateSlice(const BatchShape& shape, const double* x, std::size_t count, double* y,
                       SliceEvaluator& scratch) const override;
};

} // namespace ZelDREAM

#endif
