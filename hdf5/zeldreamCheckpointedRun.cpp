#include "zeldreamCheckpointedRun.hpp"
#include "ErrorMessage.hpp"
#include "zeldreamSampleFileStore.hpp"
#include "zeldreamSliceEvaluator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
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
// copies cost O(final size) in total), never past `target`; whole chunks where it can.
std::uint64_t rowsToReserve(const SampleLayout& layout, int interval, std::uint64_t capacity,
                            std::uint64_t done, std::uint64_t more, std::uint64_t target) {
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(layout.numChains) *
                                   static_cast<std::uint64_t>(layout.numDimensions) * sizeof(double);
    const auto chunkRows = static_cast<std::uint64_t>(std::max(1, layout.rowsPerChunk));
    std::uint64_t rows = std::max<std::uint64_t>(
        {(firstReservationBytes + rowBytes - 1) / rowBytes, static_cast<std::uint64_t>(interval), chunkRows});
    if (done + more > capacity)
        rows = std::max({rows, done + more, 2 * capacity});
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
                                : SampleFileStore::create(path, created);
    store.getFile().setSyncToDisk(syncToDisk);
    // A file written without the corrections' pending draws gets room for them, so that this run
    // resumes exactly too.
    store.getFile().reserveCorrectionStates(layout.numCorrectionStates);
    drive(store, numBurnIn, numSamples, useLogForm);
}

void CheckpointedRun::run(SampleStore& store, int numBurnIn, int numSamples, bool useLogForm) {
    requireRunnable(numBurnIn, numSamples);
    transitionsDone = 0;
    resumed = false;
    requireResumable(store.getLayout(), layoutFor(numBurnIn, useLogForm), store.hasCheckpoint(),
                     store.getLastCheckpoint());
    drive(store, numBurnIn, numSamples, useLogForm);
}

void CheckpointedRun::drive(SampleStore& store, int numBurnIn, int numSamples, bool useLogForm) {
    const RunState& last = store.getLastCheckpoint();
    std::uint64_t burnInDone = last.burnInDone;
    std::uint64_t done = last.transitions;
    if (store.hasCheckpoint()) {
        last.restore(sampler, sources);
        resumed = true;
    }
    transitionsDone = done;
    const auto target = static_cast<std::uint64_t>(numSamples);
    const auto burnInTarget = static_cast<std::uint64_t>(numBurnIn);
    const auto step = static_cast<std::uint64_t>(interval);
    std::vector<double> draws, values;
    while (burnInDone < burnInTarget) {
        const auto k = static_cast<int>(std::min(step, burnInTarget - burnInDone));
        sampler.collectSamples(k, 0, draws, useLogForm);
        burnInDone += static_cast<std::uint64_t>(k);
        store.commit(RunState::capture(sampler, sources, done, burnInDone));
    }
    while (done < target) {
        const auto k = static_cast<int>(std::min(step, target - done));
        // Grown right after a commit, so a grow copies no uncommitted rows and a kill during
        // it leaves the store of that commit.
        const std::uint64_t capacity = store.getLayout().reservedRows;
        if (done + static_cast<std::uint64_t>(k) > capacity)
            store.reserve(rowsToReserve(store.getLayout(), interval, capacity, done,
                                        static_cast<std::uint64_t>(k), target));
        sampler.collectSamples(0, k, draws, useLogForm);
        sampler.getPDFHistory(values);
        if (!useLogForm)
            for (double& v : values)
                v = std::log(v);
        store.append(draws.data(), values.data(), static_cast<std::size_t>(k));
        done += static_cast<std::uint64_t>(k);
        store.commit(RunState::capture(sampler, sources, done, burnInDone));
        transitionsDone = done;
    }
    store.close();
}

} // namespace ZelDREAM
