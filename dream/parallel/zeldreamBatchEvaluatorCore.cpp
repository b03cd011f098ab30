/*
 * Turns one evaluate() call into a batch whose pieces go through evaluateSlice(), and refuses a
 * batch requested from within a piece of the same evaluator. The array and vector forms turn away
 * batches with nothing to compute and then meet in run(), which checks the calling thread's chain
 * of active pieces before handing over to the virtual runPieces(). The pooled runner lets a
 * ThreadPool cut up the points and sends each cut back through evaluatePiece(), which keeps the
 * evaluator on that chain while the slice runs.
 */
#include "zeldreamBatchEvaluatorCore.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace ZelDREAM {

namespace {

// The evaluators whose pieces this thread is evaluating, innermost first.
struct ActivePiece {
    const BatchEvaluatorCore* core;
    const ActivePiece* outer;
};
// Head of a linked list whose nodes live in the stack frames of the running scopes; null while
// this thread evaluates no piece.
thread_local const ActivePiece* activePieces = nullptr;

class ActivePieceScope {
public:
    explicit ActivePieceScope(const BatchEvaluatorCore* core) : piece{core, activePieces} {
        activePieces = &piece;
    }
    // Also runs when evaluateSlice() throws, so the head never points into a stack frame that is
    // gone.
    ~ActivePieceScope() { activePieces = piece.outer; }
    ActivePieceScope(const ActivePieceScope&) = delete;
    ActivePieceScope& operator=(const ActivePieceScope&) = delete;

private:
    ActivePiece piece;
};

// Searches the whole chain, not just its head: if a piece of A runs a batch of B on this thread
// and B's piece calls A, the chain is B, A and A is still found.
bool insidePieceOf(const BatchEvaluatorCore* core) {
    for (const ActivePiece* p = activePieces; p != nullptr; p = p->outer)
        if (p->core == core)
            return true;
    return false;
}

} // namespace

BatchEvaluatorCore::~BatchEvaluatorCore() = default;

void BatchEvaluatorCore::evaluatePiece(const BatchShape& shape, const double* x, std::size_t count, double* y,
                                       SliceEvaluator& scratch) const {
    ActivePieceScope scope(this);
    evaluateSlice(shape, x, count, y, scratch);
}

void BatchEvaluatorCore::run(const BatchShape& shape, const double* x, std::size_t numPoints,
                             double* y) const {
    // The batch in progress waits for this piece, so a nested batch of the same evaluator could
    // only wait for itself.
    if (insidePieceOf(this))
        throw std::logic_error(ZelError::message(std::string(owner) + "::evaluate()",
                                                 "called from inside one of its own batches (the wrapped "
                                                 "target or model must not call the evaluator that runs it)"));
    runPieces(shape, x, numPoints, y);
}

bool BatchEvaluatorCore::runArrayForm(const BatchShape& shape, int numPoints, const double* x,
                                      double* y) const {
    if (numPoints <= 0 || shape.inWidth == 0 || shape.outWidth == 0)
        return false;
    run(shape, x, static_cast<std::size_t>(numPoints), y);
    return true;
}

bool BatchEvaluatorCore::runVectorForm(const BatchShape& shape, const std::vector<double>& x,
                                       std::vector<double>& y) const {
    // Testing the widths first avoids a division by zero. With inWidth 3, 8 entries make 2 points.
    const std::size_t numPoints = shape.inWidth == 0 || shape.outWidth == 0 ? 0 : x.size() / shape.inWidth;
    if (numPoints == 0)
        return false;
    y.assign(numPoints * shape.outWidth, 0.0);
    try {
        run(shape, x.data(), numPoints, y.data());
    } catch (...) {
        y.clear();
        throw;
    }
    return true;
}

PooledBatchCore::PooledBatchCore(const char* owner, ThreadPool* pool)
    : BatchEvaluatorCore(owner), pool(pool) {
    if (pool == nullptr)
        throw std::invalid_argument(ZelError::message(std::string(owner) + "::" + owner + "()",
                                                      "needs a thread pool, got a null pointer"));
    scratch.resize(static_cast<std::size_t>(pool->getNumThreads()));
}

PooledBatchCore::PooledBatchCore(const char* owner, int numThreads)
    : PooledBatchCore(owner, std::make_unique<ThreadPool>(numThreads)) {}

PooledBatchCore::PooledBatchCore(const char* owner, std::unique_ptr<ThreadPool> owned)
    : PooledBatchCore(owner, owned.get()) {
    // Moving the unique_ptr leaves the pool at the same address, so the raw pointer stored by the
    // delegated constructor stays valid.
    ownedPool = std::move(owned);
}

PooledBatchCore::~PooledBatchCore() = default;

void PooledBatchCore::runPieces(const BatchShape& shape, const double* x, std::size_t numPoints,
                                double* y) const {
    // Held for the whole batch, because successive batches reuse the same scratch slots.
    std::lock_guard<std::mutex> lock(batchMutex);
    const ThreadPool::BatchTask piece = [&](std::size_t thread, std::size_t begin, std::size_t count) {
        // begin counts points, so each width scales it: with inWidth 3 and outWidth 2, a piece
        // from point 4 reads at x + 12 and writes at y + 8.
        evaluatePiece(shape, x + begin * shape.inWidth, count, y + begin * shape.outWidth, scratch[thread]);
    };
    // Chunks are claimed as threads become free, which evens out points of unequal cost;
    // runBatch() instead fixes one slice per thread in advance.
    if (balancing == BatchBalancing::dynamic)
        pool->runChunks(numPoints, ThreadPool::kChunksPerThread * scratch.size(), piece);
    else
        pool->runBatch(numPoints, piece);
}

} // namespace ZelDREAM
