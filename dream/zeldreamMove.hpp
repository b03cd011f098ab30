#ifndef ZELDREAM_ZELDREAMMOVE_HPP
#define ZELDREAM_ZELDREAMMOVE_HPP

// The sampler's replaceable proposal step. A move turns the population at the start of a
// transition into proposals; the sampler keeps everything moves share (snapshot, bounds, one
// batch evaluation, the Metropolis test, restore on exception, the collection loop).
// Threads: a move runs on its sampler's thread; distinct moves may run on different threads.

#include <string>
#include <vector>

namespace ZelDREAM {

//! Base of every sampling move. A move object belongs to the caller, is given to one sampler with
//! ZelvarionDREAM::setMove() and must outlive its use there; one move object must not serve two
//! samplers at once.
//!
//! Resumable state: getState() returns, as doubles, everything the move changes while it runs
//! (adaptation, counters, archives). A move of the same settings given that vector by setState()
//! continues bit for bit. Settings are not part of the state; getSettings() describes them.
class DREAMMove {
public:
    virtual ~DREAMMove() = default;
    //! Short name of the mode: "plain", "adaptive", "archive".
    virtual const char* getName() const = 0;
    //! One line "key=value key=value ..." of the move's settings, for logs and sample files.
    virtual std::string getSettings() const = 0;
    //! The resumable state (empty for a move without state).
    virtual void getState(std::vector<double>& state) const = 0;
    //! Restores a state read by getState() from a move of the same settings. Throws
    //! std::invalid_argument for a vector of the wrong layout, and then changes nothing.
    virtual void setState(const std::vector<double>& state) = 0;
};

} // namespace ZelDREAM

#endif
