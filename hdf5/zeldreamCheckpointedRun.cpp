#include "zeldreamCheckpointedRun.hpp"
#include "ErrorMessage.hpp"
#include "zeldreamSampleFileStore.hpp"
#include "zeldreamSliceEvaluator.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace ZelDREAM {

namespace {

// At least one checkpoint interval, so a checkpoint writes whole chunks, and at least
// minChunkBytes, so the chunk index of a long run with small rows grows rarely.
constexpr std::size_t minChunkBytes = std::size_t{64} << 10;

int defaultRowsPerChunk(const SampleLayout& layout, int interval) {
    const std::size_t rowBytes = static_cast<std::size_t>(layout.numChains) *
                                 static_cast<std::size_t>(layout.numDimensions) * sizeof(double);
    const std::size_t rows = (minChunkBytes + rowBytes - 1) / rowBytes;
    return static_cast<int>(std::max<std::size_t>(static_cast<std::size_t>(interval), rows));
}

// What a new file reserves: about this much of /samples, so creating or resuming a file takes the
// same time whatever the run asks for; the reservation then doubles as the rows need it.
constexpr std::size_t firstReservationBytes = std::size_t{16} << 20;

// Rows to reserve before `more` rows are appended to `done` committed ones in a file of
// `capacity` rows: at least the first reservation, twice the capacity when it must grow (so the
// copies cost O(final size) in total), never past `target`; whole chunks where it can. A file
// grows once half its rows are used: the copy then holds half of them, and the run's writer has
// the other half's sampling time to make it. A growth after which the next one would reach
// `target` goes to `target` at once: the last copy (and its fdatasync, slow on a busy disk) is
// then made early in the run, when the rest of the run hides it, not shortly before its end.
bool shouldGrow(std::uint64_t capacity, std::uint64_t done, std::uint64_t more, std::uint64_t target) {
    return done + more > capacity || (capacity < target && done >= capacity / 2);
}

std::uint64_t rowsToReserve(const SampleLayout& layout, int interval, std::uint64_t capacity,
                            std::uint64_t done, std::uint64_t more, std::uint64_t target) {
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(layout.numChains) *
                                   static_cast<std::uint64_t>(layout.numDimensions) * sizeof(double);
    const auto chunkRows = static_cast<std::uint64_t>(std::max(1, layout.rowsPerChunk));
    std::uint64_t rows = std::max<std::uint64_t>(
        {(firstReservationBytes + rowBytes - 1) / rowBytes, static_cast<std::uint64_t>(interval), chunkRows});
    if (shouldGrow(capacity, done, more, target)) {
        rows = std::max({rows, done + more, 2 * capacity});
        if (4 * capacity >= target)
            rows = std::max(rows, target);
    }
    rows = (rows + chunkRows - 1) / chunkRows * chunkRows;
    return std::min(std::max(rows, capacity), std::max(target, capacity));
}

bool fileExists(const std::string& path) {
    return std::ifstream(path, std::ios::binary).good();
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// "" when a resumed run's set-up matches the file's, else what differs.
std::string layoutDifference(const SampleFileLayout& file, const SampleFileLayout& run) {
    auto differs = [](const char* what, const std::string& inFile, const std::string& here) {
        return std::string(what) + " is " + inFile + " in the file and " + here + " in this run";
    };
    if (file.numChains != run.numChains)
        return differs("the chain count", std::to_string(file.numChains), std::to_string(run.numChains));
    if (file.numDimensions != run.numDimensions)
        return differs("the dimension", std::to_string(file.numDimensions),
                       std::to_string(run.numDimensions));
    if (file.logForm != run.logForm)
        return differs("the value form", file.logForm ? "log" : "density", run.logForm ? "log" : "density");
    if (file.numBurnIn != run.numBurnIn)
        return differs("the burn-in", std::to_string(file.numBurnIn), std::to_string(run.numBurnIn));
    if (file.samplingMode != run.samplingMode)
        return differs("the sampling mode", "'" + file.samplingMode + "'", "'" + run.samplingMode + "'");
    if (file.settings != run.settings)
        return differs("the move's settings", "'" + file.settings + "'", "'" + run.settings + "'");
    if (file.numUniformSources != run.numUniformSources)
        return differs("the number of uniform sources", std::to_string(file.numUniformSources),
                       std::to_string(run.numUniformSources));
    if (file.hasCorrectionStates && file.numCorrectionStates != run.numCorrectionStates)
        return differs("the number of Gaussian corrections", std::to_string(file.numCorrectionStates),
                       std::to_string(run.numCorrectionStates));
    if (file.hasSeed && run.hasSeed && file.seed != run.seed)
        return differs("the seed", std::to_string(file.seed), std::to_string(run.seed));
    if (!file.lowerBounds.empty() && !run.lowerBounds.empty())
        for (std::size_t j = 0; j < file.lowerBounds.size() && j < run.lowerBounds.size(); ++j) {
            const bool lowerDiffers = file.lowerBounds[j] != run.lowerBounds[j];
            if (lowerDiffers || file.upperBounds[j] != run.upperBounds[j]) {
                const std::string what = std::string("the ") + (lowerDiffers ? "lower" : "upper") +
                                         " bound of dimension " + std::to_string(j);
                return differs(what.c_str(), number(lowerDiffers ? file.lowerBounds[j] : file.upperBounds[j]),
                               number(lowerDiffers ? run.lowerBounds[j] : run.upperBounds[j]));
            }
        }
    return "";
}

// Two target values agree when they differ by rounding only.
bool sameValue(double inFile, double now, bool logForm) {
    if (inFile == now)
        return true;
    if (!std::isfinite(inFile) || !std::isfinite(now))
        return false;
    const double scale = logForm ? std::max({1.0, std::fabs(inFile), std::fabs(now)})
                                 : std::max(std::fabs(inFile), std::fabs(now));
    return std::fabs(inFile - now) <= 1e-9 * scale;
}

// Runs the store's writes of each checkpoint interval on a thread of its own while the sampler
// computes the next ones, so the file's CRCs, system calls and growth cost the run (almost) no
// time. Jobs run one at a time in the order given: the store sees the same calls in the same
// order as without it. A job's exception is kept and thrown by the next call; no job runs after it.
class BackgroundWriter {
public:
    BackgroundWriter() : thread([this] { serve(); }) {}
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;
    // Lets the jobs handed over end (each commit is whole), then stops; a kept error is dropped,
    // since the exception that ends the run is already on its way.
    ~BackgroundWriter() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    // Waits until at most `unfinished` jobs are queued or running; throws a job's exception.
    void waitUntilAtMost(std::size_t unfinished) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return jobs.size() <= unfinished || failed; });
        if (failed)
            std::rethrow_exception(failed);
    }

    // Jobs queued or running; throws a job's exception.
    std::size_t unfinished() {
        std::lock_guard<std::mutex> lock(mutex);
        if (failed)
            std::rethrow_exception(failed);
        return jobs.size();
    }

    void submit(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(job));
        }
        changed.notify_all();
    }

private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !jobs.empty() || stopping; });
            if (jobs.empty())
                return;
            std::function<void()>& work = jobs.front();
            // After a failed job the ones after it are dropped: the store holds its last commit.
            const bool skip = failed != nullptr;
            lock.unlock();
            std::exception_ptr error;
            if (!skip) {
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
            }
            lock.lock();
            if (error)
                failed = error;
            jobs.pop_front();
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs; // the front one runs
    bool stopping = false;
    std::exception_ptr failed;
    std::thread thread; // last: it starts serving once everything above exists
};

// Intervals the sampler may run ahead of the writer: enough to cover the copy of a file that
// grows (and its fdatasync on a busy disk) also when intervals are short, bounded in memory (the
// draws; the checkpoint states have their own slots below). Buffers are added only while the
// writer lags, so a writer that keeps up leaves a few of them, warm in the cache.
constexpr std::size_t maxBufferedBytes = std::size_t{64} << 20;
constexpr std::size_t maxBufferedIntervals = 1024;
// Checkpoint states kept at once: the one being committed, and those waiting for the writer.
constexpr std::size_t stateSlots = 4;
// Rows of the last interval are handed to the writer in pieces of about this many bytes.
constexpr std::uint64_t pieceBytes = std::uint64_t{1} << 20;

} // namespace

CheckpointedRun::CheckpointedRun(ZelvarionDREAM& runSampler, std::string filePath)
    : sampler(runSampler), path(std::move(filePath)) {}

void CheckpointedRun::setCheckpointInterval(int transitions) {
    if (transitions < 1)
        throw std::invalid_argument(ZelError::prefix("CheckpointedRun::setCheckpointInterval()") +
                                    "needs at least 1 transition, got " + std::to_string(transitions));
    interval = transitions;
}

int CheckpointedRun::getCheckpointInterval() const {
    return interval;
}

void CheckpointedRun::setRowsPerChunk(int rows) {
    if (rows < 0)
        throw std::invalid_argument(ZelError::prefix("CheckpointedRun::setRowsPerChunk()") +
                                    "negative row count " + std::to_string(rows));
    rowsPerChunk = rows;
}

void CheckpointedRun::setParameterNames(std::vector<std::string> names) {
    parameterNames = std::move(names);
}

void CheckpointedRun::setSeed(std::uint64_t runSeed) {
    hasSeed = true;
    seed = runSeed;
}

void CheckpointedRun::setFileMode(FileMode mode) {
    fileMode = mode;
}

CheckpointedRun::FileMode CheckpointedRun::getFileMode() const {
    return fileMode;
}

void CheckpointedRun::setSyncToDisk(bool sync) {
    syncToDisk = sync;
}

void CheckpointedRun::addUniformSource(SeededUniformSampler* source) {
    if (source == nullptr)
        throw std::invalid_argument(ZelError::message("CheckpointedRun::addUniformSource()", "null source"));
    sources.push_back(source);
}

std::uint64_t CheckpointedRun::getTransitionsDone() const {
    return transitionsDone;
}

bool CheckpointedRun::hasResumed() const {
    return resumed;
}

void CheckpointedRun::setCollectInto(double* samples, double* logDensity, std::uint64_t rows) {
    if ((samples == nullptr) != (logDensity == nullptr))
        throw std::invalid_argument(
            ZelError::message("CheckpointedRun::setCollectInto()", "needs both arrays or neither"));
    const bool none = samples == nullptr || rows == 0;
    intoSamples = none ? nullptr : samples;
    intoLogDensity = none ? nullptr : logDensity;
    intoRows = none ? 0 : rows;
}

std::uint64_t CheckpointedRun::getFirstRowOfRun() const {
    return firstRowOfRun;
}

const SampleLayout& CheckpointedRun::getFileLayout() const {
    return fileLayout;
}

const std::vector<std::uint64_t>& CheckpointedRun::getKeptMoves() const {
    return keptMoves;
}

void CheckpointedRun::countMoves(std::uint64_t first, std::uint64_t count, std::uint64_t rowValues) {
    const std::size_t n = keptMoves.size();
    const std::size_t d = n > 0 ? static_cast<std::size_t>(rowValues) / n : 0;
    for (std::uint64_t r = std::max(first, firstRowOfRun + 1); r < first + count; ++r) {
        const double* now = intoSamples + r * rowValues;
        const double* previous = now - rowValues;
        for (std::size_t c = 0; c < n; ++c) {
            bool moved = false;
            for (std::size_t j = 0; j < d && !moved; ++j)
                moved = now[c * d + j] != previous[c * d + j];
            keptMoves[c] += moved ? 1 : 0;
        }
    }
}

SampleLayout CheckpointedRun::layoutFor(int numBurnIn, bool useLogForm) const {
    SampleFileLayout layout;
    layout.numChains = sampler.getNumChains();
    layout.numDimensions = sampler.getNumDimensions();
    layout.logForm = useLogForm;
    layout.numBurnIn = numBurnIn;
    layout.samplingMode = sampler.getMove()->getName();
    layout.settings = sampler.getMove()->getSettings();
    layout.numUniformSources = static_cast<int>(sources.size());
    layout.numCorrectionStates = static_cast<int>(RunState::gaussianCorrections(sampler).size());
    layout.parameterNames = parameterNames;
    layout.rowsPerChunk = rowsPerChunk > 0 ? rowsPerChunk : defaultRowsPerChunk(layout, interval);
    std::vector<double> moveState;
    sampler.getMove()->getState(moveState);
    layout.moveStateRoom = 2 * moveState.size();
    layout.hasSeed = hasSeed;
    layout.seed = seed;
    sampler.getDomainLimits(layout.lowerBounds, layout.upperBounds);
    return layout;
}

void CheckpointedRun::requireResumable(const SampleLayout& file, const SampleLayout& run, bool hasCheckpoint,
                                       const RunState& checkpoint) const {
    const std::string refused = ZelError::prefix("CheckpointedRun::run()") + "cannot resume '" + path + "': ";
    const std::string difference = layoutDifference(file, run);
    if (!difference.empty())
        throw std::invalid_argument(refused + difference);
    ProbabilityWeightFunction* target = sampler.getProbabilityWeightFunction();
    if (!hasCheckpoint || target == nullptr)
        return;
    // The target of this run must give the checkpoint's positions the values the file holds:
    // a changed model would otherwise continue from a stale state without a word.
    const auto n = static_cast<std::size_t>(run.numChains), d = static_cast<std::size_t>(run.numDimensions);
    std::vector<double> values;
    evaluateBothForms(*target, checkpoint.chainState, n, values, run.logForm);
    if (values.size() != n)
        throw std::runtime_error(refused + "the target returned " + std::to_string(values.size()) +
                                 " values for the checkpoint's " + std::to_string(n) + " chains");
    for (std::size_t c = 0; c < n; ++c)
        if (!sameValue(checkpoint.chainValues[c], values[c], run.logForm)) {
            std::string point;
            for (std::size_t j = 0; j < d; ++j)
                point += (j > 0 ? ", " : "") + number(checkpoint.chainState[c * d + j]);
            throw std::invalid_argument(refused + "the target's " + (run.logForm ? "log density" : "value") +
                                        " at chain " + std::to_string(c) + "'s checkpoint position (" +
                                        point + ") is " + number(checkpoint.chainValues[c]) +
                                        " in the file and " + number(values[c]) +
                                        " now: the target changed since the file was written");
        }
}

void CheckpointedRun::requireRunnable(int numBurnIn, int numSamples) const {
    if (numBurnIn < 0 || numSamples < 0)
        throw std::invalid_argument(ZelError::prefix("CheckpointedRun::run()") +
                                    "negative burn-in or sample count (" + std::to_string(numBurnIn) + ", " +
                                    std::to_string(numSamples) + ")");
    if (sampler.getNumChains() < 1 || sampler.getNumDimensions() < 1)
        throw std::runtime_error(
            ZelError::message("CheckpointedRun::run()", "the sampler needs a target and chains first"));
}

void CheckpointedRun::run(int numBurnIn, int numSamples, bool useLogForm) {
    requireRunnable(numBurnIn, numSamples);
    const SampleLayout layout = layoutFor(numBurnIn, useLogForm);
    transitionsDone = 0;
    firstRowOfRun = 0;
    resumed = false;
    SampleLayout created = layout;
    created.reservedRows = rowsToReserve(layout, interval, 0, 0, 0, static_cast<std::uint64_t>(numSamples));
    const auto accept = [&](const SampleLayout& inFile, const RunState& checkpoint) {
        // A committed checkpoint holds the chains; its counts alone do not say so.
        requireResumable(inFile, layout, !checkpoint.chainState.empty(), checkpoint);
    };
    // A resumed file grows (if at all) in the loop below, as a new one does.
    SampleFileStore store = fileMode == FileMode::resume && fileExists(path)
                                ? SampleFileStore::openForResume(path, accept)
                                : SampleFileStore::create(path, created, SampleFile::Placement::atFirstWrite);
    store.getFile().setSyncToDisk(syncToDisk);
    // A file written without the corrections' pending draws gets room for them, so that this run
    // resumes exactly too.
    store.getFile().reserveCorrectionStates(layout.numCorrectionStates);
    drive(store, numBurnIn, numSamples, useLogForm, true);
}

void CheckpointedRun::run(SampleStore& store, int numBurnIn, int numSamples, bool useLogForm) {
    requireRunnable(numBurnIn, numSamples);
    transitionsDone = 0;
    firstRowOfRun = 0;
    resumed = false;
    requireResumable(store.getLayout(), layoutFor(numBurnIn, useLogForm), store.hasCheckpoint(),
                     store.getLastCheckpoint());
    drive(store, numBurnIn, numSamples, useLogForm, false);
}

void CheckpointedRun::drive(SampleStore& store, int numBurnIn, int numSamples, bool useLogForm,
                            bool inBackground) {
    const RunState& last = store.getLastCheckpoint();
    std::uint64_t burnInDone = last.burnInDone;
    std::uint64_t done = last.transitions;
    if (store.hasCheckpoint()) {
        last.restore(sampler, sources);
        resumed = true;
    }
    transitionsDone = done;
    firstRowOfRun = done;
    keptMoves.assign(intoSamples != nullptr ? static_cast<std::size_t>(sampler.getNumChains()) : 0, 0);
    const std::uint64_t rowValues = static_cast<std::uint64_t>(sampler.getNumChains()) *
                                    static_cast<std::uint64_t>(sampler.getNumDimensions());
    const auto target = static_cast<std::uint64_t>(numSamples);
    const auto burnInTarget = static_cast<std::uint64_t>(numBurnIn);
    const auto step = static_cast<std::uint64_t>(interval);
    // Buffers of rows: the sampler fills one while the writer reads those handed over before; a
    // buffer is filled again only once the job that read it has ended, and the one freed last is
    // taken first (still in the cache). A buffer is added only when every one is being read.
    struct Buffers {
        std::vector<double> draws, values;
        std::size_t bytes() const { return (draws.capacity() + values.capacity()) * sizeof(double); }
    };
    std::vector<std::unique_ptr<Buffers>> ring;
    ring.push_back(std::make_unique<Buffers>());
    std::mutex freeMutex;
    std::vector<Buffers*> freeBuffers{ring.back().get()};
    // Checkpoint states (guarded by freeMutex): at most stateSlots, each captured only here, so
    // the move may rewrite just what changed since the slot's last capture (an archive's head and
    // new points) instead of copying everything, which a new slot must. The states not yet
    // committed wait in checkpoint order; when the writer lags by more than the slots hold, the
    // newest waiting state is replaced by the next one (its rows still go to the store, and the
    // next state's commit covers them), so the writer commits the newest states it can reach
    // and the sampler never fills a new slot while the writer stalls.
    struct StateSlot {
        RunStateBuffer state;
        std::uint64_t checkpoint = 0; // the sequence number of the interval it holds
    };
    std::vector<std::unique_ptr<StateSlot>> slots;
    std::deque<StateSlot*> waiting;
    StateSlot* committing = nullptr;
    std::uint64_t checkpoints = 0;
    // The move state's length at the last capture, when, and its growth per transition: a slot's
    // vector that must grow gets room for the state at the run's end at that rate (a quarter
    // more), so it is not copied at each doubling.
    std::size_t lastStateValues = 0;
    std::uint64_t lastStateAt = 0;
    double stateValuesPerTransition = 0.0;
    bool captured = false;
    const std::uint64_t runLength = burnInTarget + target;
    // Captures the run's state at the end of interval `checkpoint` and queues it for its commit.
    const auto captureCheckpoint = [&](std::uint64_t checkpoint, std::uint64_t transitions,
                                       std::uint64_t burnIn) {
        StateSlot* into = nullptr;
        {
            std::lock_guard<std::mutex> lock(freeMutex);
            for (const std::unique_ptr<StateSlot>& slot : slots)
                if (slot.get() != committing &&
                    std::find(waiting.begin(), waiting.end(), slot.get()) == waiting.end() &&
                    (into == nullptr || slot->checkpoint > into->checkpoint))
                    into = slot.get();
            if (into == nullptr && slots.size() >= stateSlots && !waiting.empty()) {
                into = waiting.back();
                waiting.pop_back();
            }
            if (into == nullptr) {
                slots.push_back(std::make_unique<StateSlot>());
                into = slots.back().get();
            }
        }
        const std::uint64_t at = transitions + burnIn;
        std::size_t room = 0;
        if (stateValuesPerTransition > 0.0 && runLength > at)
            room = lastStateValues + static_cast<std::size_t>(std::ceil(1.25 * stateValuesPerTransition *
                                                                        static_cast<double>(runLength - at)));
        into->state.capture(sampler, sources, transitions, burnIn, room);
        const std::size_t values = into->state.get().moveState.size();
        if (captured && at > lastStateAt)
            stateValuesPerTransition =
                std::max(0.0, (static_cast<double>(values) - static_cast<double>(lastStateValues)) /
                                  static_cast<double>(at - lastStateAt));
        lastStateValues = values;
        lastStateAt = at;
        captured = true;
        std::lock_guard<std::mutex> lock(freeMutex);
        into->checkpoint = checkpoint;
        waiting.push_back(into);
    };
    // On the writer, after interval `checkpoint`'s rows: its state, taken for the commit; null
    // when a later state replaced it.
    const auto takeCheckpoint = [&](std::uint64_t checkpoint) -> StateSlot* {
        std::lock_guard<std::mutex> lock(freeMutex);
        if (waiting.empty() || waiting.front()->checkpoint != checkpoint)
            return nullptr;
        committing = waiting.front();
        waiting.pop_front();
        return committing;
    };
    const auto committed = [&] {
        std::lock_guard<std::mutex> lock(freeMutex);
        committing = nullptr;
    };
    // The move state's length at the writer's last commit and its growth per transition since
    // the commit before (read and written by the jobs only; declared before the writer, which
    // lets its jobs end when it is destroyed).
    std::uint64_t stateSize = 0, stateAt = 0;
    double stateGrowth = 0.0;
    bool stateSeen = false;
    const auto noteStateSize = [&stateSize, &stateAt, &stateGrowth, &stateSeen](const RunState& state) {
        const std::uint64_t at = state.burnInDone + state.transitions;
        const std::uint64_t size = state.moveState.size();
        if (stateSeen && at > stateAt)
            stateGrowth = (static_cast<double>(size) - static_cast<double>(stateSize)) /
                          static_cast<double>(at - stateAt);
        stateSize = size;
        stateAt = at;
        stateSeen = true;
    };
    // Commits `state` (on the writer). The first state committed gets room for four times its
    // length, so one that grows with the run does not grow the file at each of its first
    // doublings (each a copy and two waits for the disk).
    const auto commit = [&store, &stateSeen, &noteStateSize](const RunState& state) {
        if (!stateSeen && !state.moveState.empty())
            store.reserveRoom(store.getLayout().reservedRows, 4 * state.moveState.size());
        store.commit(state);
        noteStateSize(state);
    };
    std::unique_ptr<BackgroundWriter> writer;
    if (inBackground) {
        try {
            writer = std::make_unique<BackgroundWriter>();
        } catch (const std::system_error&) {
            // No thread to spare: this one writes, as a run into any other store does.
        }
    }
    // `bytes`: about what the next buffer will hold (its rows and, at a checkpoint, the state).
    const auto nextBuffers = [&](std::size_t bytes) -> Buffers& {
        for (;;) {
            if (writer)
                writer->unfinished(); // throws what a job threw
            {
                std::lock_guard<std::mutex> lock(freeMutex);
                if (!freeBuffers.empty()) {
                    Buffers* free = freeBuffers.back();
                    freeBuffers.pop_back();
                    return *free;
                }
            }
            // Jobs only read the buffers they were given: their sizes may be read meanwhile.
            std::size_t held = 0;
            for (const std::unique_ptr<Buffers>& b : ring)
                held += b->bytes();
            if (ring.size() < maxBufferedIntervals && held + bytes <= maxBufferedBytes) {
                ring.push_back(std::make_unique<Buffers>());
                return *ring.back();
            }
            // Every buffer is being read by a job of its own: wait for one to end.
            writer->waitUntilAtMost(ring.size() - 1);
        }
    };
    // Hands `job` (which reads `used`) to the writer; `used` is free again once it has ended.
    const auto write = [&](Buffers& used, std::function<void()> job) {
        std::function<void()> reading = [job = std::move(job), &used, &freeMutex, &freeBuffers] {
            job();
            std::lock_guard<std::mutex> lock(freeMutex);
            freeBuffers.push_back(&used);
        };
        if (writer)
            writer->submit(std::move(reading));
        else
            reading();
    };
    while (burnInDone < burnInTarget) {
        const auto k = static_cast<int>(std::min(step, burnInTarget - burnInDone));
        Buffers& buffers = nextBuffers(0);
        sampler.collectSamples(k, 0, buffers.draws, useLogForm);
        burnInDone += static_cast<std::uint64_t>(k);
        const std::uint64_t checkpoint = ++checkpoints;
        captureCheckpoint(checkpoint, done, burnInDone);
        write(buffers, [checkpoint, &takeCheckpoint, &committed, &commit] {
            if (StateSlot* slot = takeCheckpoint(checkpoint)) {
                commit(slot->state.get());
                committed();
            }
        });
    }
    const auto n = static_cast<std::uint64_t>(sampler.getNumChains());
    const std::uint64_t rowBytes = (rowValues + n) * sizeof(double);
    while (done < target) {
        const auto k = static_cast<std::uint64_t>(std::min(step, target - done));
        // Into the caller's memory where it has room (the writer reads it there), else the ring.
        const bool into = intoSamples != nullptr && done + k <= intoRows;
        const std::uint64_t before = done;
        // The last interval's rows go to the writer in pieces, so that writing them overlaps the
        // sampling of the pieces after it: no interval follows to hide them.
        const std::uint64_t piece =
            writer && done + k == target ? std::clamp<std::uint64_t>(pieceBytes / rowBytes, 1, k) : k;
        for (std::uint64_t first = 0; first < k; first += piece) {
            const auto p = static_cast<int>(std::min(piece, k - first));
            const bool commits = first + static_cast<std::uint64_t>(p) == k;
            Buffers& buffers =
                nextBuffers(static_cast<std::size_t>(p) * (into ? n : rowValues + n) * sizeof(double));
            double* rows = into ? intoSamples + done * rowValues : nullptr;
            if (into)
                sampler.collectSamples(0, p, rows, useLogForm);
            else
                sampler.collectSamples(0, p, buffers.draws, useLogForm);
            sampler.getPDFHistory(buffers.values);
            if (!useLogForm)
                for (double& v : buffers.values)
                    v = std::log(v);
            double* logValues = buffers.values.data();
            if (into) {
                logValues = intoLogDensity + done * static_cast<std::uint64_t>(sampler.getNumChains());
                std::copy(buffers.values.begin(), buffers.values.end(), logValues);
            } else {
                rows = buffers.draws.data();
            }
            done += static_cast<std::uint64_t>(p);
            const std::uint64_t checkpoint = commits ? ++checkpoints : 0;
            if (commits)
                captureCheckpoint(checkpoint, done, burnInDone);
            write(buffers, [this, &store, &stateSize, &stateGrowth, &commit, &takeCheckpoint, &committed,
                            rows, logValues, before, first, k, p, commits, checkpoint, target, into,
                            rowValues] {
                // Grown right after a commit, so a grow copies no uncommitted rows and a kill
                // during it leaves the store of that commit.
                if (first == 0) {
                    const std::uint64_t capacity = store.getLayout().reservedRows;
                    const bool due = shouldGrow(capacity, before, k, target);
                    const std::uint64_t reserved =
                        due ? rowsToReserve(store.getLayout(), interval, capacity, before, k, target)
                            : capacity;
                    // A move state that grows with the run (an archive's points) gets room for the
                    // rows reserved, at the rate it grew between the last two commits, with the
                    // rows' copy: it then outgrows its room about as often as the rows do.
                    std::uint64_t room = 0;
                    if (stateGrowth > 0.0 && reserved > before)
                        room = stateSize + static_cast<std::uint64_t>(std::ceil(
                                               1.25 * stateGrowth * static_cast<double>(reserved - before)));
                    if (due || room > 0)
                        store.reserveRoom(reserved, room);
                }
                store.append(rows, logValues, static_cast<std::size_t>(p));
                if (!commits)
                    return;
                if (into)
                    countMoves(before, k, rowValues);
                if (StateSlot* slot = takeCheckpoint(checkpoint)) {
                    commit(slot->state.get());
                    transitionsDone = slot->state.get().transitions;
                    committed();
                }
            });
        }
    }
    if (writer) {
        writer->waitUntilAtMost(0);
        writer.reset();
    }
    fileLayout = store.getLayout();
    store.close();
}

} // namespace ZelDREAM
