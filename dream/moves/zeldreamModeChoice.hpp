#ifndef ZELDREAM_ZELDREAMMODECHOICE_HPP
#define ZELDREAM_ZELDREAMMODECHOICE_HPP

// The sampling mode and chain count a run should use when its caller does not choose, from the
// number of dimensions alone (the rule and its measurements: docs/choosing-a-mode.md).
// Threads: a pure function; any thread may call it.

#include <memory>
#include <string>

namespace ZelDREAM {

class DREAMMove;
class ZelvarionDREAM;

//! A mode name as the moves report it (DREAMMove::getName()) and a number of chains.
struct ModeChoice {
    std::string mode;
    int numChains = 0;
};

//! The archive move ("archive") for every d: per target evaluation it matches or beats the
//! adaptive move with 100 chains from d = 2 to 200 and, unlike the plain move, is not biased on
//! the 2-D banana. 10 chains up to d = 100 (more chains to compare in R-hat and to share the
//! modes of a multimodal target), 3 above (each chain then gets enough transitions to burn in
//! within the same evaluations). Throws std::invalid_argument for d < 1.
ModeChoice chooseMode(int numDimensions);

//! Applies chooseMode(d) to a sampler whose target is installed (d read from it): sets its chain
//! count (which, as setNumChains() does, makes the next collection draw new starting points) and
//! installs a new move of the chosen mode at its default settings, which it returns:
//! `auto move = useChosenMode(sampler);`. The caller owns the move and keeps it alive while the
//! sampler uses it. Throws std::invalid_argument (changing nothing) when no target of d >= 1 is
//! installed.
std::unique_ptr<DREAMMove> useChosenMode(ZelvarionDREAM& sampler);

} // namespace ZelDREAM

#endif
