#include "zeldreamThreadPool.hpp"

#include "ErrorMessage.hpp"
#include "zeldreamSliceEvaluator.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace ZelDREAM {

namespace {

// The pool whose task this thread is running (or whose batch it is handing out), to refuse a
// nested run() that would wait for itself.
thread_local const ThreadPool* activePool = nullptr;

// How long a waiting thread polls before it sleeps: as long as the last batch took, within these
// limits. A batch's threads then meet the next batch awake (the sampler's own work between two
// batches is microseconds), while a long pause elsewhere ends in sleep after a bounded time.
constexpr std::chrono::nanoseconds kMinPollTime = std::chrono::microseconds(200);
constexpr std::chrono::nanoseconds kMaxPollTime = std::chrono::milliseconds(20);

// Polls `done` (yielding the core between looks) for up to pollTime; true when it became true.
template <class Condition> bool pollFor(std::chrono::nanoseconds pollTime, Condition done) {
    const auto until = std::chrono::steady_clock::now() + pollTime;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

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

ThreadPool::ThreadPool(int numThreads) {
    if (numThreads < 1)
        throw std::invalid_argument(ZelError::prefix("ThreadPool::ThreadPool()") +
                                    "needs at least one thread, got " + std::to_string(numThreads));
    const std::size_t numWorkers = static_cast<std::size_t>(numThreads) - 1;
    failures.resize(numWorkers + 1);
    workers.reserve(numWorkers);
    try {
        for (std::size_t w = 1; w <= numWorkers; ++w)
            workers.emplace_back(&ThreadPool::workerLoop, this, w);
    } catch (...) {
        stopWorkers();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    stopWorkers();
}

void ThreadPool::stopWorkers() {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        stopping.store(true);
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
        throw std::logic_error(
            ZelError::message("ThreadPool::run()", "called from inside one of the pool's own tasks"));
    if (numSlices > workers.size() + 1)
        throw std::invalid_argument(ZelError::prefix("ThreadPool::run()") + "asked for " +
                                    std::to_string(numSlices) + " slices on " +
                                    std::to_string(workers.size() + 1) + " threads");
    if (numSlices == 0)
        return;
    ActivePoolScope scope(this);
    if (numSlices == 1) {
        task(0);
        return;
    }

    std::lock_guard<std::mutex> batchLock(batchMutex);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        for (std::exception_ptr& failure : failures)
            failure = nullptr;
        currentTask = &task;
        currentSlices = numSlices;
        // Every worker answers every batch, also those with no slice for it, so none can still be
        // reading this batch's settings when the next one writes them.
        numRunning.store(workers.size());
        generation.fetch_add(1, std::memory_order_release);
    }
    batchReady.notify_all();

    const auto start = std::chrono::steady_clock::now();
    try {
        task(0);
    } catch (...) {
        failures[0] = std::current_exception();
    }

    const auto finished = [this] { return numRunning.load(std::memory_order_acquire) == 0; };
    if (!pollFor(getPollTime(), finished)) {
        std::unique_lock<std::mutex> lock(stateMutex);
        batchDone.wait(lock, finished);
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    pollNanoseconds.store(std::min(std::max(took, kMinPollTime), kMaxPollTime).count(),
                          std::memory_order_relaxed);
    for (std::size_t s = 0; s < numSlices; ++s) {
        if (failures[s]) {
            std::exception_ptr failure = failures[s];
            failures[s] = nullptr;
            std::rethrow_exception(failure);
        }
    }
}

std::chrono::nanoseconds ThreadPool::getPollTime() const {
    return std::chrono::nanoseconds(pollNanoseconds.load(std::memory_order_relaxed));
}

void ThreadPool::runBatch(std::size_t numPoints, const BatchTask& task) {
    const std::size_t numSlices = std::min(numPoints, workers.size() + 1);
    run(numSlices, [&](std::size_t slice) {
        const std::size_t begin = SliceEvaluator::getSliceBegin(numPoints, numSlices, slice);
        task(slice, begin, SliceEvaluator::getSliceBegin(numPoints, numSlices, slice + 1) - begin);
    });
}

void ThreadPool::runChunks(std::size_t numPoints, std::size_t numChunks, const BatchTask& task) {
    numChunks = std::min(std::max<std::size_t>(numChunks, 1), numPoints);
    if (numChunks == 0)
        return;
    const std::size_t numSlices = std::min(numChunks, workers.size() + 1);
    std::atomic<std::size_t> nextChunk{0};
    // One slot per chunk: which chunk failed decides what is rethrown, not which thread was first.
    std::vector<std::exception_ptr> chunkFailures(numChunks);
    run(numSlices, [&](std::size_t slice) {
        for (;;) {
            const std::size_t c = nextChunk.fetch_add(1, std::memory_order_relaxed);
            if (c >= numChunks)
                return;
            const std::size_t begin = SliceEvaluator::getSliceBegin(numPoints, numChunks, c);
            try {
                task(slice, begin, SliceEvaluator::getSliceBegin(numPoints, numChunks, c + 1) - begin);
            } catch (...) {
                chunkFailures[c] = std::current_exception();
            }
        }
    });
    for (std::exception_ptr& failure : chunkFailures)
        if (failure)
            std::rethrow_exception(failure);
}

void ThreadPool::workerLoop(std::size_t worker) {
    ActivePoolScope scope(this);
    std::size_t seen = 0;
    const auto newBatchOrStop = [this, &seen] {
        return stopping.load(std::memory_order_acquire) || generation.load(std::memory_order_acquire) != seen;
    };
    for (;;) {
        if (!pollFor(getPollTime(), newBatchOrStop)) {
            std::unique_lock<std::mutex> lock(stateMutex);
            batchReady.wait(lock, newBatchOrStop);
        }
        if (stopping.load(std::memory_order_acquire))
            return;
        seen = generation.load(std::memory_order_acquire);
        if (worker < currentSlices) {
            try {
                (*currentTask)(worker);
            } catch (...) {
                failures[worker] = std::current_exception();
            }
        }
        if (numRunning.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Taking the lock orders this notification after the caller's check of the count.
            std::lock_guard<std::mutex> lock(stateMutex);
            batchDone.notify_one();
        }
    }
}

} // namespace ZelDREAM
