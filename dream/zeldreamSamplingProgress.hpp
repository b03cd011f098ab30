#ifndef ZELDREAM_ZELDREAMSAMPLINGPROGRESS_HPP
#define ZELDREAM_ZELDREAMSAMPLINGPROGRESS_HPP

// What a collection reports to a progress callback (ZelvarionDREAM::setProgressCallback()).
// Threads: a plain value; the callback runs on the thread that called collectSamples().

#include <cstddef>
#include <functional>

namespace ZelDREAM {

//! Progress of one collection, counted from its first burn-in transition.
struct SamplingProgress {
    //! Transitions completed so far in this collection, burn-in included (1 .. totalTransitions).
    std::size_t doneTransitions;
    //! Transitions this collection runs: burn-in plus numSamples * thinning.
    std::size_t totalTransitions;
    //! How many of the total are burn-in (the first ones).
    std::size_t burnInTransitions;
    //! Accepted proposals over proposals of the collected transitions so far, all chains
    //! together; NaN while only burn-in transitions have run (burn-in acceptance is not counted).
    double acceptance;
};

//! Called with the progress after every k-th transition and after the last one.
using ProgressCallback = std::function<void(const SamplingProgress&)>;

} // namespace ZelDREAM

#endif
