#include "zeldreamModeChoice.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ErrorMessage.hpp"
#include "ZelvarionDREAM.hpp"
#include "zeldreamMoveRegistry.hpp"

namespace ZelDREAM {

namespace {
// Above this many dimensions three chains burn in faster per evaluation than ten.
constexpr int kManyDimensions = 100;
constexpr int kChainsFewDimensions = 10;
constexpr int kChainsManyDimensions = 3;
// Fewest chains the population moves run with.
constexpr int kMinChains = 3;
} // namespace

ModeChoice chooseMode(int numDimensions) {
    if (numDimensions < 1)
        throw std::invalid_argument(ZelError::message("chooseMode()", "needs at least 1 dimension"));
    ModeChoice choice;
    choice.mode = "archive";
    choice.numChains = numDimensions <= kManyDimensions ? kChainsFewDimensions : kChainsManyDimensions;
    return choice;
}

ModeChoice chooseMode(int numDimensions, int numChains) {
    if (numDimensions < 1)
        throw std::invalid_argument(ZelError::message("chooseMode()", "needs at least 1 dimension"));
    if (numChains < kMinChains)
        throw std::invalid_argument(
            ZelError::message("chooseMode()", "needs at least 3 chains, got " + std::to_string(numChains)));
    ModeChoice choice;
    // The archive for as many chains as the chosen count or as dimensions, the population beyond.
    choice.mode = numChains <= std::max(kChainsFewDimensions, numDimensions) ? "archive" : "adaptive";
    choice.numChains = numChains;
    return choice;
}

std::unique_ptr<DREAMMove> useChosenMode(ZelvarionDREAM& sampler) {
    const int d = sampler.getNumDimensions();
    if (d < 1)
        throw std::invalid_argument(
            ZelError::message("useChosenMode()", "needs the sampler's target installed first"));
    const ModeChoice choice = chooseMode(d);
    std::unique_ptr<DREAMMove> move = makeMove(choice.mode);
    sampler.setNumChains(choice.numChains);
    sampler.setMove(move.get());
    return move;
}

} // namespace ZelDREAM
