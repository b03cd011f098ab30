#include "zeldreamCheckpointedRun.hpp"
#include "ErrorMessage.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace ZelDREAM {

namespace {

// At least one checkpoint interval, so a checkpoint writes whole chunks, and at least
// minChunkBytes, so the chunk index of a long run with small rows grows rarely.
constexpr std::size_t minChunkBytes = std::size_t{64} << 10;

int defaultRowsPerChunk(const SampleFileLayout& layout, int interval) {
    const std::size_t rowBytes = static_cast<std::size_t>(layout.numChains) *
                                 static_cast<std::size_t>(layout.numDimensions) * sizeof(double);
    const std::size_t rows = (minChunkBytes + rowBytes - 1) / rowBytes;
    return static_cast<int>(std::max<std::size_t>(static_cast<std::size_t>(interval), rows));
}

bool fileExists(const std::string& path) {
    return std::ifstream(path, std::ios::binary).good();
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
    return "";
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

SampleFileLayout CheckpointedRun::layoutFor(int numBurnIn, bool useLogForm) const {
    SampleFileLayout layout;
    layout.numChains = sampler.getNumChains();
    layout.numDimensions = sampler.getNumDimensions();
    layout.logForm = useLogForm;
    layout.numBurnIn = numBurnIn;
    layout.samplingMode = sampler.getMove()->getName();
    layout.settings = sampler.getMove()->getSettings();
    layout.numUniformSources = static_cast<int>(sources.size());
    layout.parameterNames = parameterNames;
    layout.rowsPerChunk = rowsPerChunk > 0 ? rowsPerChunk : defaultRowsPerChunk(layout, interval);
    return layout;
}

void CheckpointedRun::restore(const SampleFileCheckpoint& checkpoint, bool logForm) {
    std::vector<SeededUniformSampler::State> before;
    for (const SeededUniformSampler* source : sources)
        before.push_back(source->getState());
    try {
        for (std::size_t k = 0; k < sources.size(); ++k)
            sources[k]->setState(checkpoint.uniformStates[k]);
        sampler.setChainState(checkpoint.chainState, checkpoint.chainValues, logForm);
        sampler.getMove()->setState(checkpoint.moveState);
    } catch (...) {
        for (std::size_t k = 0; k < sources.size(); ++k)
            sources[k]->setState(before[k]);
        throw;
    }
}

SampleFileCheckpoint CheckpointedRun::snapshot(std::uint64_t transitions, std::uint64_t burnInDone) const {
    SampleFileCheckpoint checkpoint;
    checkpoint.transitions = transitions;
    checkpoint.burnInDone = burnInDone;
    sampler.getChainState(checkpoint.chainState);
    sampler.getChainValues(checkpoint.chainValues);
    sampler.getMove()->getState(checkpoint.moveState);
    for (const SeededUniformSampler* source : sources)
        checkpoint.uniformStates.push_back(source->getState());
    return checkpoint;
}

void CheckpointedRun::run(int numBurnIn, int numSamples, bool useLogForm) {
    if (numBurnIn < 0 || numSamples < 0)
        throw std::invalid_argument(ZelError::prefix("CheckpointedRun::run()") +
                                    "negative burn-in or sample count (" + std::to_string(numBurnIn) + ", " +
                                    std::to_string(numSamples) + ")");
    if (sampler.getNumChains() < 1 || sampler.getNumDimensions() < 1)
        throw std::runtime_error(
            ZelError::message("CheckpointedRun::run()", "the sampler needs a target and chains first"));
    const SampleFileLayout layout = layoutFor(numBurnIn, useLogForm);
    transitionsDone = 0;
    resumed = false;
    SampleFile file = fileExists(path) ? SampleFile::openForResume(path) : SampleFile::create(path, layout);
    const std::string difference = layoutDifference(file.getLayout(), layout);
    if (!difference.empty())
        throw std::invalid_argument(ZelError::prefix("CheckpointedRun::run()") + "cannot resume '" + path +
                                    "': " + difference);

    const SampleFileCheckpoint& last = file.getCheckpoint();
    std::uint64_t burnInDone = last.burnInDone;
    std::uint64_t done = last.transitions;
    if (last.sequence > 0) {
        restore(last, useLogForm);
        resumed = true;
    }
    transitionsDone = done;
    const auto burnInTarget = static_cast<std::uint64_t>(numBurnIn);
    const auto target = static_cast<std::uint64_t>(numSamples);
    const auto step = static_cast<std::uint64_t>(interval);
    std::vector<double> draws, values;
    while (burnInDone < burnInTarget) {
        const auto k = static_cast<int>(std::min(step, burnInTarget - burnInDone));
        sampler.collectSamples(k, 0, draws, useLogForm);
        burnInDone += static_cast<std::uint64_t>(k);
        file.commit(snapshot(done, burnInDone));
    }
    while (done < target) {
        const auto k = static_cast<int>(std::min(step, target - done));
        sampler.collectSamples(0, k, draws, useLogForm);
        sampler.getPDFHistory(values);
        if (!useLogForm)
            for (double& v : values)
                v = std::log(v);
        file.append(draws.data(), values.data(), static_cast<std::size_t>(k));
        done += static_cast<std::uint64_t>(k);
        file.commit(snapshot(done, burnInDone));
        transitionsDone = done;
    }
    file.close();
}

} // namespace ZelDREAM
