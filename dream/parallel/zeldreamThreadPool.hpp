#ifndef ZELDREAM_THREADPOOL_HPP
#define ZELDREAM_THREADPOOL_HPP

// A fixed pool of worker threads that runs the slices of one batch at a time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ZelDREAM {

//! How a batch of points is shared among a pool's threads: `dynamic` cuts it into several
//! chunks per thread that the threads take from a shared counter as they finish the previous
//! one, so a thread slowed by other work on its core takes fewer chunks; `fixed` gives thread s
//! the s-th of T even slices. Each point's result is the same either way; only the grouping of
//! the points into calls differs.
enum class BatchBalancing { dynamic, fixed };

//! T threads take part in every batch: the calling thread, which runs slice 0, and T-1 workers
//! started by the constructor and joined by the destructor (never per batch). Slice s runs on
//! thread s, so a batch of S <= T slices runs each slice exactly once. Waiting threads poll
//! (yielding their cores) for as long as the last batch took, between 0.2 and 20 ms, before they
//! sleep, so that the sampler's next batch meets them awake.
//! Threads: run() may be called from several threads; their batches take turns. A task
//! must not call run() of the pool that runs it (that throws rather than deadlocks).
//! Not copyable or movable.
class ThreadPool {
public:
    //! The task of one batch: called once with each slice index in [0, numSlices).
    using SliceTask = std::function<void(std::size_t slice)>;

    //! numThreads >= 1 threads in all (the caller and numThreads-1 workers). Throws
    //! std::invalid_argument for numThreads < 1, std::system_error when a thread cannot start
    //! (the workers already started are then stopped again).
    explicit ThreadPool(int numThreads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    //! T, the number of threads taking part in a batch (the caller included).
    int getNumThreads() const;

    //! Runs task(s) for s in [0, numSlices) at once, s on thread s, and returns when all have
    //! returned. An exception of a slice does not stop the others: after all have finished, the
    //! exception of the lowest-numbered failing slice is rethrown unchanged. numSlices = 0 does
    //! nothing; numSlices = 1 runs inline on the caller's thread. Throws std::invalid_argument
    //! when numSlices > T and std::logic_error when called from inside one of this pool's tasks.
    void run(std::size_t numSlices, const SliceTask& task);

    //! The task of one batch of points: slice s of the batch holds `count` points from `begin`.
    using BatchTask = std::function<void(std::size_t slice, std::size_t begin, std::size_t count)>;
    //! Cuts numPoints points into min(T, numPoints) contiguous slices as even as possible (see
    //! SliceEvaluator::getSliceBegin) and runs them as run() does, with its exceptions.
    void runBatch(std::size_t numPoints, const BatchTask& task);
    //! Cuts numPoints points into min(numPoints, numChunks) contiguous chunks as even as possible
    //! (numChunks 0 counts as 1), which min(T, chunks) threads take in turn from a shared
    //! counter; task(thread, begin, count) gets the index of the thread that runs the chunk (for
    //! per-thread scratch), and one thread runs one chunk at a time. Every chunk runs even when
    //! some throw; then the exception of the lowest-numbered failing chunk is rethrown unchanged,
    //! whichever thread ran it. Other errors as run().
    void runChunks(std::size_t numPoints, std::size_t numChunks, const BatchTask& task);
    //! The chunks runChunks() is given per thread for dynamic balancing.
    static constexpr std::size_t kChunksPerThread = 8;

private:
    void workerLoop(std::size_t worker);
    //! Ends and joins the workers started so far.
    void stopWorkers();
    //! How long a waiting thread polls before it sleeps.
    std::chrono::nanoseconds getPollTime() const;

    std::vector<std::thread> workers;
    std::mutex batchMutex; // one batch at a time

    // Hand-over between run() and the workers. A new batch is published by bumping `generation`
    // (under stateMutex, for the sleepers); the task, slice count and failures are written before
    // it and read after it. Waiting threads first poll for a short while, since the sampler's
    // next batch usually follows within microseconds, and then sleep on the condition variables.
    std::mutex stateMutex;
    std::condition_variable batchReady;
    std::condition_variable batchDone;
    const SliceTask* currentTask = nullptr;
    std::size_t currentSlices = 0;
    std::atomic<std::size_t> generation{0}; // counts batches, so a worker sees each one once
    std::atomic<std::size_t> numRunning{0}; // workers yet to finish the current batch
    std::atomic<bool> stopping{false};
    std::atomic<long long> pollNanoseconds{200000}; // the last batch's time, clamped
    std::vector<std::exception_ptr> failures;       // per slice, of the current batch
};

} // namespace ZelDREAM

#endif
