#ifndef ZELDREAM_BATCHEVALUATORCORE_HPP
#define ZELDREAM_BATCHEVALUATORCORE_HPP

// What every parallel evaluator shares, whatever runs the pieces of a batch (a thread pool, an
// MPI communicator): the two evaluate() forms around one batch runner, and the refusal of a
// batch asked for from inside one of its own pieces.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "zeldreamSliceEvaluator.hpp"
#include "zeldreamThreadPool.hpp"

namespace ZelDREAM {

//! The shape of one batch as every piece sees it.
struct BatchShape {
    std::size_t inWidth;  //!< doubles per point in (the target's or model's dimensions)
    std::size_t outWidth; //!< doubles per point out (1 for a target, the model's outputs)
    int flag;             //!< the evaluator's own per-batch setting (the log form for targets)

    //! A model's batches: its dimensions in, its outputs out (0 where it reports fewer than 1).
    static BatchShape ofModel(const CustomModelWrapper& model) {
        const int d = model.getNumDimensions(), m = model.getNumOutputs();
        return BatchShape{d < 1 ? 0 : static_cast<std::size_t>(d), m < 1 ? 0 : static_cast<std::size_t>(m),
                          0};
    }
    //! A target's batches in the given form: its dimensions in (0 below 1), one value out.
    static BatchShape ofTarget(const ProbabilityWeightFunction& target, bool useLogForm) {
        const int d = target.getNumDimensions();
        return BatchShape{d < 1 ? 0 : static_cast<std::size_t>(d), 1, useLogForm ? 1 : 0};
    }
};

//! Base of the threaded and MPI evaluators. A derived class says how one piece of a batch is
//! evaluated (evaluateSlice(), through its target or model) and how the pieces of a batch are
//! run (runPieces()); this class writes the array and vector forms once on top of them.
//! Errors: a batch asked for on a thread that is evaluating a piece of a batch of the same
//! evaluator (a target or model calling its own parallel evaluator) throws std::logic_error
//! "ERROR: <Class>::evaluate(): ..." at once, instead of waiting for itself.
//! Threads: as the derived class says; the re-entry check is per thread.
class BatchEvaluatorCore {
public:
    virtual ~BatchEvaluatorCore();

protected:
    //! `owner` names the class in messages; a string literal (not copied).
    explicit BatchEvaluatorCore(const char* owner) : owner(owner) {}
    BatchEvaluatorCore(const BatchEvaluatorCore&) = delete;
    BatchEvaluatorCore& operator=(const BatchEvaluatorCore&) = delete;

    //! The array form: numPoints points at x into numPoints * outWidth values at y (preset by the
    //! caller). Returns false, doing nothing, for a batch without points or a shape of width 0,
    //! which the caller forwards to the wrapped object on its own thread.
    bool runArrayForm(const BatchShape& shape, int numPoints, const double* x, double* y) const;
    //! The vector form: P = x.size() / inWidth points (trailing entries ignored); y gets exactly
    //! P * outWidth values, and is left empty when the batch throws. Returns false as above.
    bool runVectorForm(const BatchShape& shape, const std::vector<double>& x, std::vector<double>& y) const;

    //! Evaluates count >= 1 points of one piece at x into count * outWidth values at y, with the
    //! running thread's scratch. Throws what the wrapped target or model throws.
    virtual void evaluateSlice(const BatchShape& shape, const double* x, std::size_t count, double* y,
                               SliceEvaluator& scratch) const = 0;
    //! Runs one batch of numPoints >= 1 points, every piece through evaluatePiece().
    virtual void runPieces(const BatchShape& shape, const double* x, std::size_t numPoints,
                           double* y) const = 0;
    //! What a runner calls for each piece: evaluateSlice() with the re-entry check armed.
    void evaluatePiece(const BatchShape& shape, const double* x, std::size_t count, double* y,
                       SliceEvaluator& scratch) const;

    const char* owner;

private:
    void run(const BatchShape& shape, const double* x, std::size_t numPoints, double* y) const;
};

//! The batch runner of the threaded evaluators: a batch's pieces run on the threads of a pool,
//! balanced as getBalancing() says (dynamic by default), each thread with its own scratch.
//! Ownership: a pool given by the caller is not owned and must outlive this object.
//! Threads: concurrent batches on one object take turns; setBalancing() must not run while a
//! batch does.
class PooledBatchCore : public BatchEvaluatorCore {
public:
    //! T of the pool in use.
    int getNumThreads() const { return pool->getNumThreads(); }
    //! How the points of a batch are shared among the threads; results do not depend on it.
    BatchBalancing getBalancing() const { return balancing; }
    void setBalancing(BatchBalancing b) { balancing = b; }

protected:
    //! Throws std::invalid_argument for a null pool.
    PooledBatchCore(const char* owner, ThreadPool* pool);
    //! Starts a pool of its own with numThreads threads; throws std::invalid_argument for
    //! numThreads < 1.
    PooledBatchCore(const char* owner, int numThreads);
    ~PooledBatchCore() override;

private:
    PooledBatchCore(const char* owner, std::unique_ptr<ThreadPool> owned);
    void runPieces(const BatchShape& shape, const double* x, std::size_t numPoints, double* y) const override;

    std::unique_ptr<ThreadPool> ownedPool;
    ThreadPool* pool;
    BatchBalancing balancing = BatchBalancing::dynamic;
    mutable std::mutex batchMutex;
    mutable std::vector<SliceEvaluator> scratch; // one per thread
};

} // namespace ZelDREAM

#endif
