#ifndef ZELDREAM_ZELDREAMRUNUNTILCONVERGED_HPP
#define ZELDREAM_ZELDREAMRUNUNTILCONVERGED_HPP

// Sampling until the chains have converged: batches of collected transitions until the split
// R-hat and the bulk and tail effective sample sizes of every coordinate reach their targets,
// or a budget of transitions is spent.
// Threads: runUntilConverged() drives one sampler; the sampler must not be used by another
// thread meanwhile. Independent samplers may run on different threads.

#include <vector>

#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {

//! What runUntilConverged() aims at and may spend. The defaults are the usual limits of
//! Vehtari et al. (2021): R-hat at most 1.01, bulk and tail ESS at least 400.
struct RunUntilConvergedSettings {
    //! Transitions discarded before the first batch (none when <= 0). With the adaptive or
    //! archive move, give it at least three of the move's outlier intervals (3000 at their
    //! defaults): the outlier test runs once per interval of burn-in, and one test alone leaves a
    //! chain stuck in a minor mode in about a third of runs on a two-component mixture.
    int numBurnIn = 0;
    //! Collected transitions per batch; the diagnostics are checked after the first batch and then
    //! on a geometric schedule (see checkGrowth).
    int batchTransitions = 500;
    //! A check runs after the first batch that brings the stored transitions to at least
    //! checkGrowth times their number at the last check (>= 1, finite; 1: after every batch). A
    //! check stops at the first figure that fails (meetsConvergenceLimits()), so failing checks
    //! cost less than a whole one; the run's figures come from the check that passed, or from a
    //! whole check after the last batch. A check costs about O(S N d) for S stored transitions, so checks
    //! after every batch cost the square of the run; on the schedule all checks together cost at most about
    //! checkGrowth / (checkGrowth - 1) times the last one, and the run overshoots convergence by
    //! at most that factor of stored transitions.
    double checkGrowth = 1.25;
    //! Most draws per coordinate (all chains together) a check looks at: beyond it a check uses
    //! every t-th stored transition, t the smallest that leaves at most this many (and at least
    //! 8 per chain, and at least 50 times the larger ESS target, so that it stays reachable), so
    //! a check costs the same whatever the run's length. Thinned draws carry at
    //! most the ESS of all of them, and their diagnostics are as reliable as those of any run of
    //! that many draws. 0: always all. Default 20000, 50 times the default ESS targets.
    long long maxCheckedDraws = 20000;
    //! Most share of the sampling time the checks may take (>= 0, finite; 0: no limit). A check
    //! the schedule calls for is put off, batch by batch, while the checks' wall-clock time so
    //! far plus this one's (estimated from the last check, scaled by the draws it sees) would
    //! exceed maxCheckShare times the collections' time so far; the first check always runs. It
    //! matters only for cheap targets, whose batches take little more than a check: there a
    //! long run's checks stay within the share, but a run that converges early may store many
    //! batches more before a check sees it (in wall-clock time too), and where a run stops then
    //! depends on the machine's speed. Default 0: no limit, checks exactly on the schedule, so
    //! where a run stops depends on the seed and the settings alone.
    double maxCheckShare = 0.0;
    //! Every thinning-th collected transition is stored (collectSamples() with thinning).
    int thinning = 1;
    //! Budget: transitions that may run in all, burn-in included.
    long long maxTransitions = 100000;
    //! Limit on max(split R-hat, folded split R-hat) of every coordinate.
    double maxRHat = 1.01;
    //! Targets of the smallest bulk and tail ESS over the coordinates, in draws of all chains.
    double minBulkESS = 400.0;
    double minTailESS = 400.0;
    //! The form passed to the sampler (and recorded in the history).
    bool useLogForm = true;
};

//! What runUntilConverged() collected and why it stopped.
struct RunUntilConvergedResult {
    //! stop_converged: every coordinate met the limits (with reliable diagnostics);
    //! stop_budget_spent: the next batch would have exceeded maxTransitions.
    enum TypeStop { stop_converged, stop_budget_spent };
    TypeStop stop = stop_budget_spent;
    //! numSamples stored transitions in the layout of collectSamples():
    //! samples[(s * N + c) * d + j], history[s * N + c] (the form of settings.useLogForm).
    std::vector<double> samples;
    std::vector<double> history;
    int numSamples = 0;
    //! Transitions run, burn-in included (at most maxTransitions).
    long long numTransitions = 0;
    //! Diagnostics at the end of the run, of every checkStep-th stored transition (see
    //! maxCheckedDraws): the largest
    //! max(split, folded split) R-hat and the smallest bulk and tail ESS over the coordinates
    //! (NaN where none exists yet), of the recorded chains (ZelvarionDREAM::getRecordedChains()).
    double rHat = 0.0;
    double bulkESS = 0.0;
    double tailESS = 0.0;
    //! The thinning of the draws those diagnostics saw (1: all of them).
    int checkStep = 1;
    //! NaN target values met (and rejected) over all batches: the sampler's own count covers
    //! only its last collection.
    long long numNaNValues = 0;
    //! Per chain: accepted proposals over all collected transitions of the run.
    std::vector<double> acceptance;
    //! The checks run (the one after the last batch included) and their wall-clock seconds.
    int numChecks = 0;
    double checkSeconds = 0.0;
};

//! Continues the sampler's chains (set up as for collectSamples(): target, chains, corrections)
//! in batches until the limits of `settings` are met (checked on the schedule of checkGrowth, within
//! maxCheckShare) or the budget is spent. The first batch runs the burn-in. Batching does not change the
//! stream: the stored transitions are those one collectSamples(numBurnIn, numSamples, thinning, ...) would
//! store. Afterwards the sampler's own history and acceptance rates are those of the last batch only; the
//! result holds the whole run. A progress callback set on the sampler reports per batch. Throws
//! std::invalid_argument for a batch or thinning below 1, a budget smaller than the burn-in plus one stored
//! transition, NaN limits, a check growth below 1 or not finite, a negative checked draw count, or a check
//! share below 0 or not finite; std::length_error when the budget could store more than
//! ZelvarionDREAM::kMaxCollectionBytes or more transitions than an int counts; everything collectSamples()
//! throws, passed on unchanged (the sampler then stays consistent as collectSamples() describes; what this
//! run collected is lost).
RunUntilConvergedResult runUntilConverged(ZelvarionDREAM& sampler, const RunUntilConvergedSettings& settings);

} // namespace ZelDREAM

#endif
