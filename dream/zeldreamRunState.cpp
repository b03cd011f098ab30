/*
 * Copies a sampling run's state out of the sampler, its move, its Gaussian corrections and the
 * uniform sources, and puts it back. Both captures share captureInto() and differ only in how the
 * move writes its state: in full, or as an update of the buffer's previous capture. Corrections
 * and sources are matched by position, so capture and restore must see them in the same order.
 * restore() checks sizes first, takes snapshots, then applies the parts and undoes them if one
 * refuses.
 */
#include "zeldreamRunState.hpp"
#include "ErrorMessage.hpp"

#include <algorithm>
#include <stdexcept>

namespace ZelDREAM {

std::vector<GaussianPDF*> RunState::gaussianCorrections(ZelvarionDREAM& sampler) {
    std::vector<GaussianPDF*> found;
    // Without a probability weight function the sampler is treated as having no dimensions, so the
    // list is empty and no correction is asked for.
    const int d = sampler.getProbabilityWeightFunction() == nullptr ? 0 : sampler.getNumDimensions();
    for (int j = 0; j < d; ++j) {
        auto* gaussian = dynamic_cast<GaussianPDF*>(sampler.getCorrection(j));
        // Keeps the first appearance only: corrections A, B, A over three dimensions give {A, B},
        // hence four values in correctionStates, not six.
        if (gaussian != nullptr && std::find(found.begin(), found.end(), gaussian) == found.end())
            found.push_back(gaussian);
    }
    return found;
}

RunState RunState::capture(ZelvarionDREAM& sampler, const std::vector<SeededUniformSampler*>& sources,
                           std::uint64_t transitions, std::uint64_t burnInDone) {
    RunState state;
    capture(state, sampler, sources, transitions, burnInDone);
    return state;
}

namespace {

// RunState::capture() with the move's state written by `writeMove`.
template <class WriteMove>
void captureInto(RunState& state, ZelvarionDREAM& sampler, const std::vector<SeededUniformSampler*>& sources,
                 std::uint64_t transitions, std::uint64_t burnInDone, WriteMove&& writeMove) {
    // This check and the one for null sources come before the first write, so a call refused here
    // leaves `state` as it was.
    if (sampler.getMove() == nullptr || sampler.getNumChains() < 1)
        throw std::runtime_error(
            ZelError::message("RunState::capture()", "the sampler needs chains and a move"));
    for (const SeededUniformSampler* source : sources)
        if (source == nullptr)
            throw std::invalid_argument(ZelError::message("RunState::capture()", "null source"));
    state.transitions = transitions;
    state.burnInDone = burnInDone;
    sampler.getChainState(state.chainState);
    sampler.getChainValues(state.chainValues);
    state.logForm = sampler.areChainValuesLog();
    writeMove(*sampler.getMove(), state.moveState);
    // clear() keeps the vector's capacity, which lets repeated captures reuse the memory.
    state.uniformStates.clear();
    for (const SeededUniformSampler* source : sources)
        state.uniformStates.push_back(source->getState());
    state.correctionStates.clear();
    std::vector<double> pending;
    for (const GaussianPDF* gaussian : RunState::gaussianCorrections(sampler)) {
        gaussian->getState(pending);
        state.correctionStates.insert(state.correctionStates.end(), pending.begin(), pending.end());
    }
}

} // namespace

// Writes the move's state in full, so `state` may come from anywhere, even from another sampler.
void RunState::capture(RunState& state, ZelvarionDREAM& sampler,
                       const std::vector<SeededUniformSampler*>& sources, std::uint64_t transitions,
                       std::uint64_t burnInDone) {
    captureInto(state, sampler, sources, transitions, burnInDone,
                [](const DREAMMove& move, std::vector<double>& into) { move.getState(into); });
}

// moveToken describes what state.moveState held after the last capture, so the two must change
// together; that is why the buffer hands out its state as const only.
void RunStateBuffer::capture(ZelvarionDREAM& sampler, const std::vector<SeededUniformSampler*>& sources,
                             std::uint64_t transitions, std::uint64_t burnInDone, std::size_t moveStateRoom) {
    // Set on each call, because the handler below replaces the whole token.
    moveToken.room = moveStateRoom;
    try {
        captureInto(
            state, sampler, sources, transitions, burnInDone,
            [this](const DREAMMove& move, std::vector<double>& into) { move.updateState(into, moveToken); });
    } catch (...) {
        // The vector may be partly rewritten and no longer match the token. A fresh token makes
        // the next capture write the move's state in full.
        moveToken = DREAMMove::StateToken{};
        throw;
    }
}

void RunState::restore(ZelvarionDREAM& sampler, const std::vector<SeededUniformSampler*>& sources) const {
    const char* where = "RunState::restore()";
    if (sources.size() != uniformStates.size())
        throw std::invalid_argument(ZelError::message(
            where, "the state holds " + std::to_string(uniformStates.size()) + " source states for " +
                       std::to_string(sources.size()) + " sources"));
    for (const SeededUniformSampler* source : sources)
        if (source == nullptr)
            throw std::invalid_argument(ZelError::message(where, "null source"));
    if (sampler.getMove() == nullptr)
        throw std::runtime_error(ZelError::message(where, "the sampler has no move"));
    const std::vector<GaussianPDF*> gaussians = gaussianCorrections(sampler);
    // Two values belong to each correction: six values for two corrections are refused, since 6 is
    // not 4. An empty vector passes and clears the pending draws below.
    if (!correctionStates.empty() && correctionStates.size() != 2 * gaussians.size())
        throw std::invalid_argument(
            ZelError::message(where, "the state holds " + std::to_string(correctionStates.size() / 2) +
                                         " Gaussian correction states for " +
                                         std::to_string(gaussians.size()) + " corrections"));

    // Everything as it was, for the way back when a part refuses its state.
    std::vector<SeededUniformSampler::State> sourcesBefore;
    // The snapshots are taken before the try block: if one of them throws, nothing has been
    // changed and there is nothing to undo.
    for (const SeededUniformSampler* source : sources)
        sourcesBefore.push_back(source->getState());
    std::vector<std::vector<double>> gaussiansBefore(gaussians.size());
    for (std::size_t k = 0; k < gaussians.size(); ++k)
        gaussians[k]->getState(gaussiansBefore[k]);
    std::vector<double> moveBefore;
    sampler.getMove()->getState(moveBefore);
    bool moveChanged = false;
    try {
        // Correction k takes values 2k and 2k + 1, the order in which captureInto() appended them.
        for (std::size_t k = 0; k < gaussians.size(); ++k)
            gaussians[k]->setState(
                correctionStates.empty()
                    ? std::vector<double>{0.0, 0.0}
                    : std::vector<double>{correctionStates[2 * k], correctionStates[2 * k + 1]});
        for (std::size_t k = 0; k < sources.size(); ++k)
            sources[k]->setState(uniformStates[k]);
        // Raised before the call, so that a move which fails partway through setState() is put
        // back as well.
        moveChanged = true;
        sampler.getMove()->setState(moveState);
        // Last: it refuses without changing anything, so nothing after it can fail.
        sampler.setChainState(chainState, chainValues, logForm);
    } catch (...) {
        // Puts back every correction and source, including those not reached yet; for these the
        // snapshot equals their current state.
        for (std::size_t k = 0; k < gaussians.size(); ++k)
            gaussians[k]->setState(gaussiansBefore[k]);
        for (std::size_t k = 0; k < sources.size(); ++k)
            sources[k]->setState(sourcesBefore[k]);
        // If a correction or source refused first, the move was never touched and is left alone.
        if (moveChanged)
            sampler.getMove()->setState(moveBefore);
        throw;
    }
}

} // namespace ZelDREAM
