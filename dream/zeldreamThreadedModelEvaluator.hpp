#ifndef ZELDREAM_THREADEDMODELEVALUATOR_HPP
#define ZELDREAM_THREADEDMODELEVALUATOR_HPP

// A model that spreads each batch of points over the threads of a ThreadPool.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamForwardingModel.hpp"
#include "zeldreamSliceEvaluator.hpp"
#include "zeldreamThreadPool.hpp"

namespace ZelDREAM {

//! Wraps a thread-safe model and is itself a CustomModelWrapper, for PosteriorFromModel or
//! loadGridFromModel(): each evaluate() batch of P >= 1 points is cut into min(T, P) contiguous
//! slices, as even as possible, that run at once on the pool's T threads (the caller's thread runs
//! the first). Empty batches and getNumDimensions/getNumOutputs go straight to the wrapped model
//! on the caller's thread.
//!
//! A thread-safe model, for this purpose, is one whose const evaluate() may run on several
//! threads at once for different slices of one batch: it writes no state shared between calls
//! without its own locking (no mutable caches, counters or static buffers, no non-reentrant
//! calls such as std::rand, no random draws, no shared files), and the outputs of each point
//! depend on that point alone, not on the other points of the batch or on earlier calls. Then the
//! outputs are identical, bit for bit, to those of the wrapped model called serially, whatever T.
//!
//! Each slice uses the wrapped model's vector form, or its array form when the vector form
//! leaves the outputs empty. If slices throw, the others still finish, and the exception of the
//! first failing slice passes on unchanged; the vector form's y is then left empty.
//! Ownership: the wrapped model and a pool given by the caller are not owned and must outlive
//! this object. Threads: concurrent calls on one evaluator take turns. Not copyable.
class ThreadedModelEvaluator : public ForwardingModel {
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

    //! T of the pool in use.
    int getNumThreads() const;

    //! numPoints points at x into numPoints * m outputs at y (preset by the caller), in slices.
    void evaluate(const double* x, int numPoints, double* y) const override;
    //! P = x.size()/d points (trailing inputs ignored); y gets exactly P * m outputs for P >= 1.
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override;

private:
    ThreadedModelEvaluator(const CustomModelWrapper* model, std::unique_ptr<ThreadPool> owned);
    void evaluateSlices(std::size_t numPoints, const double* x, double* y) const;

    std::unique_ptr<ThreadPool> ownedPool;
    ThreadPool* pool;
    mutable std::mutex batchMutex;
    mutable std::vector<SliceEvaluator> slices; // one per thread
};

} // namespace ZelDREAM

#endif
