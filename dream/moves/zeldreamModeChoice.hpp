#ifndef ZELDREAM_ZELDREAMMODECHOICE_HPP
#define ZELDREAM_ZELDREAMMODECHOICE_HPP

// The sampling mode and chain count a run should use when its caller does not choose, from the
// number of dimensions alone (the rule and its measurements: docs/choosing-a-mode.md).
// Threads: chooseMode is a pure function, for any thread; useChosenMode changes the sampler it is
// given and runs where that sampler may be changed (not during its collection).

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
//! within the same evaluations). On the same evaluations it reached 1.30 (G100) and 1.40 (G200)
//! times the exact-covariance random-walk oracle's ESS per evaluation (seeds 1-3), whose 100
//! chains do not finish burning in there. Throws std::invalid_argument for d < 1.
ModeChoice chooseMode(int numDimensions);

//! The mode for a run whose caller chose the number of chains but not the mode: the archive move
//! ("archive") up to max(10, d) chains, else the adaptive move ("adaptive"). The archive fills by
//! about one point per transition whatever the chain count, so with many chains for the same
//! evaluations it still holds mostly burn-in points: on the 30-D correlated Gaussian its ESS per
//! evaluation was 0.98 times the adaptive move's with 30 chains, 0.42 with 60 and 0.14 with 100;
//! on the 10-D one 1.01 with 60 and 0.91 with 100, and 1.09-1.10 with 20 or 30 chains, which the
//! rule gives up for its safe side (bench/python/bench_chains_choice.py). Returns that mode and
//! numChains. Throws std::invalid_argument for d < 1 or fewer than 3 chains (neither move runs
//! with fewer).
ModeChoice chooseMode(int numDimensions, int numChains);

//! Applies chooseMode(d) to a sampler whose target is installed (d read from it): sets its chain
//! count (which, as setNumChains() does, makes the next collection draw new starting points) and
//! installs a new move of the chosen mode at its default settings, which it returns:
//! `auto move = useChosenMode(sampler);`. The caller owns the move and keeps it alive while the
//! sampler uses it. Throws std::invalid_argument (changing nothing) when no target of d >= 1 is
//! installed.
std::unique_ptr<DREAMMove> useChosenMode(ZelvarionDREAM& sampler);

} // namespace ZelDREAM

#endif
