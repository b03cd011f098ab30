/*
 * Runs the slices of a batch in parallel on a fixed set of worker threads plus the calling thread.
 * The caller publishes the task under the state lock, wakes the workers, runs slice 0 itself and
 * then waits until the other slices have finished. A worker's index is also its slice number and
 * its failure slot. Exceptions are held until the whole batch is over, and then the one from the
 * lowest slice is rethrown to the caller.
 */
#include "zeldreamThreadPool.hpp"

#include "zeldreamSliceEvaluator.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ZelDREAM {

namespace {

// The pool whose task this thread is running (or whose batch it is handing out), to refuse a
// nested run() that would wait for itself.
thread_local const ThreadPool* activePool = nullptr;

// Restores the earlier pool instead of clearing the mark, so a task of one pool that runs a batch
// on another is still marked as inside the first afterwards.
class ActivePoolScope {
public:
    explicit ActivePoolScope(const ThreadPool* pool) : previous(activePool) { activePool = pool; }
    ~ActivePoolScope() { activePool = previous; }
    ActivePoolScope(const ActivePoolScope&) = delete;
    ActivePoolScope& operator=(const ActivePoolScope&) = delete;

private:
    const ThreadPool* previous;
};

} // namespace

// The calling thread counts as one: 4 threads mean 3 workers and 4 failure slots, and 1 means no
// worker at all.
ThreadPool::ThreadPool(int numThreads) {
    if (numThreads < 1)
        throw std::invalid_argument("ERROR: ThreadPool needs at least one thread, got " +
                                    std::to_string(numThreads));
    const std::size_t numWorkers = static_cast<std::size_t>(numThreads) - 1;
    failures.resize(numWorkers + 1);
    workers.reserve(numWorkers);
    // If a thread fails to start, the destructor will not run, and destroying a joinable
    // std::thread terminates the program, so the workers already started are stopped and joined
    // here.
    try {
        for (std::size_t w = 1; w <= numWorkers; ++w)
            workers.emplace_back(&ThreadPool::workerLoop, this, w);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            stopping = true;
        }
        batchReady.notify_all();
        for (std::thread& worker : workers)
            worker.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    {
        // Setting the flag under the lock keeps a worker from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard<std::mutex> lock(stateMutex);
        stopping = true;
    }
    batchReady.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

int ThreadPool::getNumThreads() const {
    return static_cast<int>(workers.size()) + 1;
}

void ThreadPool::run(std::size_t numSlices, const SliceTask& task) {
    if (activePool == this)
        throw std::logic_error("ERROR: ThreadPool::run() called from inside one of the pool's own tasks");
    if (numSlices > workers.size() + 1)
        throw std::invalid_argument("ERROR: ThreadPool::run() asked for " + std::to_string(numSlices) +
                                    " slices on " + std::to_string(workers.size() + 1) + " threads");
    if (numSlices == 0)
        return;
    ActivePoolScope scope(this);
    if (numSlices == 1) {
        task(0);
        return;
    }

    // Held until run() returns, because the workers share one task slot and one counter; batches
    // from other callers queue here.
    std::lock_guard<std::mutex> batchLock(batchMutex);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        for (std::exception_ptr& failure : failures)
            failure = nullptr;
        // Only the address is kept, which is enough because run() does not leave before the
        // workers are done with it.
        currentTask = &task;
        currentSlices = numSlices;
        numRunning = numSlices - 1;
        // A new number tells workers that this is a fresh batch and not a spurious wake-up.
        ++generation;
    }
    batchReady.notify_all();

    // Leaving at once would unwind the caller's data while workers still use it, so the exception
    // waits for them.
    try {
        task(0);
    } catch (...) {
        failures[0] = std::current_exception();
    }

    std::unique_lock<std::mutex> lock(stateMutex);
    batchDone.wait(lock, [this] { return numRunning == 0; });
    currentTask = nullptr;
    for (std::size_t s = 0; s < numSlices; ++s) {
        if (failures[s]) {
            std::exception_ptr failure = failures[s];
            failures[s] = nullptr;
            std::rethrow_exception(failure);
        }
    }
}

// Uses no more slices than points: 2 points on 4 threads make 2 slices, and 0 points never call
// the task.
void ThreadPool::runBatch(std::size_t numPoints, const BatchTask& task) {
    const std::size_t numSlices = std::min(numPoints, workers.size() + 1);
    run(numSlices, [&](std::size_t slice) {
        const std::size_t begin = SliceEvaluator::getSliceBegin(numPoints, numSlices, slice);
        task(slice, begin, SliceEvaluator::getSliceBegin(numPoints, numSlices, slice + 1) - begin);
    });
}

void ThreadPool::workerLoop(std::size_t worker) {
    ActivePoolScope scope(this);
    std::size_t seen = 0;
    std::unique_lock<std::mutex> lock(stateMutex);
    for (;;) {
        batchReady.wait(lock, [this, seen] { return stopping || generation != seen; });
        if (stopping)
            return;
        seen = generation;
        // run() did not count this worker in numRunning, so it must not decrement it.
        if (worker >= currentSlices)
            continue; // this batch has fewer slices than threads
        const SliceTask* task = currentTask;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*task)(worker);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        // Stored before the count can reach zero, so run() sees the failure when it wakes.
        failures[worker] = failure;
        if (--numRunning == 0)
            batchDone.notify_one();
    }
}

} // namespace ZelDREAM
