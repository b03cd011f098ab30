#ifndef ZELDREAM_ZELDREAMDIAGNOSTICS_HPP
#define ZELDREAM_ZELDREAMDIAGNOSTICS_HPP

// Convergence diagnostics for the samples of a DREAM run.
//
// Every function reads samples in the layout collectSamples() writes: numTransitions collected
// transitions of numChains chains of numDimensions coordinates, coordinate j of chain c after
// transition s at index (s * numChains + c) * numDimensions + j. Each returns one value per
// coordinate, computed from that coordinate's draws of all chains.
//
// R-hat and ESS follow Vehtari, Gelman, Simpson, Carpenter and Buerkner (2021): every chain is
// split into a first and a second half (the middle draw of an odd-length chain is left out), so a
// drift inside a chain shows as disagreement between halves. Rank normalisation replaces every
// draw by the normal score Phi^-1((r - 3/8) / (T + 1/4)) of its rank r among all T analysed
// draws (ties get their average rank), which makes the values robust to heavy tails.
//
// Recommended use: keep sampling while max(split R-hat, folded split R-hat) >= 1.01 on any
// coordinate or bulk and tail ESS are below about 100 per chain, and treat no value as final
// while its reliable flag is false.
//
// Failures: a samples vector whose size is not numTransitions * numChains * numDimensions, or a
// negative count, throws std::invalid_argument. Anything else (short or constant chains,
// non-finite draws) gives an estimate where one exists, NaN where none does, and a false
// reliable flag: nothing throws inside a monitoring loop.
// Threads: the functions keep no state of their own (a ConvergenceWorkspace, where given, holds
// working memory); any number of threads may call them at once, each with its own workspace.

#include <memory>
#include <vector>

namespace ZelDREAM {

//! One diagnostic of a run: values[j] and reliable[j] for coordinate j (numDimensions entries).
//! reliable[j] is false when values[j] rests on too little information (see each function); it
//! may then be NaN (no estimate exists) or +infinity (R-hat of chains that are each constant but
//! differ from one another).
struct DiagnosticValues {
    std::vector<double> values;
    std::vector<bool> reliable;

    //! True when every coordinate is reliable (also when there are no coordinates).
    bool allReliable() const;
    //! Largest value; NaN when any value is NaN or there are none. For R-hat checks.
    double maxValue() const;
    //! Smallest value; NaN when any value is NaN or there are none. For ESS checks.
    double minValue() const;
};

//! Rank-normalised split R-hat: the potential scale reduction sqrt(var+ / W) of the
//! rank-normalised split chains, W the mean within-half variance and var+ = (n-1)/n W + B/n.
//! Near 1 when all halves agree; 1.01 is the usual limit. Needs 2 halves of at least 2 draws
//! (with fewer than 4 transitions whole chains are compared instead, and at least 2 chains are
//! needed). Reliable when there are at least 8 transitions (4 per half) and the draws are finite
//! and not all equal.
DiagnosticValues computeSplitRHat(const std::vector<double>& samples, int numTransitions, int numChains,
                                  int numDimensions);

//! Folded split R-hat: split R-hat of the rank-normalised |x - median(x)|; detects chains that
//! agree in location but differ in scale. Same requirements and flags as computeSplitRHat().
DiagnosticValues computeFoldedSplitRHat(const std::vector<double>& samples, int numTransitions, int numChains,
                                        int numDimensions);

//! Bulk effective sample size, in draws summed over all chains: T / tau of the rank-normalised
//! split chains, tau = -1 + 2 sum_k P_k with P_k = rho_2k + rho_2k+1 summed while positive and
//! made non-increasing (Geyer's initial monotone sequence); rho_t is the autocorrelation at lag t
//! combined over chains with the between-chain variance, so chains that disagree lower the ESS.
//! Anticorrelated chains can give more than T; the value is capped at T log10(max(T, 10)).
//! The autocovariances of the first 16 lags are summed directly, those of later lags (where the
//! sequence reaches them) come from one Fourier transform per pair of chains.
//! Reliable when there are at least 8 transitions, the draws are finite and not all equal, and
//! the sum ended before the last lag the chains allow (otherwise the chains are too short for
//! their autocorrelation and the value is an upper bound).
DiagnosticValues computeBulkESS(const std::vector<double>& samples, int numTransitions, int numChains,
                                int numDimensions);

//! Effective sample size of the mean, in draws summed over all chains: the bulk ESS's estimate
//! on the split chains' values themselves, without rank normalisation (Vehtari et al.'s ESS of
//! the mean). The Monte Carlo error of a mean is sd / sqrt(ESS_mean); of a variance, the sd of
//! the squared deviations over the square root of their ESS_mean. Where values are heavy-tailed
//! (squared deviations are), rare long excursions dominate the mean; rank normalisation would
//! hide them and overstate its precision. Flags as computeBulkESS().
DiagnosticValues computeMeanESS(const std::vector<double>& samples, int numTransitions, int numChains,
                                int numDimensions);

//! Tail effective sample size: the smaller ESS of the indicators x <= q05 and x <= q95 on the
//! split chains, q05 and q95 the 5 % and 95 % quantiles of all analysed draws (linear
//! interpolation between order statistics). Measures how well the chains explore the tails.
//! Flags as computeBulkESS(); also unreliable when an indicator is constant.
DiagnosticValues computeTailESS(const std::vector<double>& samples, int numTransitions, int numChains,
                                int numDimensions);

//! The four diagnostics a convergence check needs, each as its function above computes it.
struct ConvergenceDiagnostics {
    DiagnosticValues splitRHat, foldedSplitRHat, bulkESS, tailESS;
};

//! Working memory that computeConvergenceDiagnostics() and meetsConvergenceLimits() keep between
//! calls given the same workspace: their buffers, Fourier transforms and the normal scores of the
//! last count of analysed draws, so that a run of checks of equally many draws (as runUntilConverged()
//! makes) allocates them and computes each score once. Results equal those without a workspace bit
//! for bit. It holds a few copies of the largest call's draws of one coordinate.
//! Threads: a workspace serves one call at a time; give every thread its own.
class ConvergenceWorkspace {
public:
    ConvergenceWorkspace();
    ~ConvergenceWorkspace();
    ConvergenceWorkspace(ConvergenceWorkspace&&) noexcept;
    ConvergenceWorkspace& operator=(ConvergenceWorkspace&&) noexcept;
    ConvergenceWorkspace(const ConvergenceWorkspace&) = delete;
    ConvergenceWorkspace& operator=(const ConvergenceWorkspace&) = delete;

    struct State;

private:
    friend struct ConvergenceWorkspaceAccess;
    std::unique_ptr<State> state;
};

//! computeSplitRHat(), computeFoldedSplitRHat(), computeBulkESS() and computeTailESS() of the same
//! samples, equal to them bit for bit, in about a third of their time together (the draws are
//! regrouped and sorted once per coordinate, and each normal score is computed once). Throws as
//! they do (naming this function).
ConvergenceDiagnostics computeConvergenceDiagnostics(const std::vector<double>& samples, int numTransitions,
                                                     int numChains, int numDimensions);
//! As above, with the working memory of `workspace` (see ConvergenceWorkspace).
ConvergenceDiagnostics computeConvergenceDiagnostics(const std::vector<double>& samples, int numTransitions,
                                                     int numChains, int numDimensions,
                                                     ConvergenceWorkspace& workspace);

//! The limits of a convergence check: every coordinate's split and folded split R-hat at most
//! maxRHat, bulk and tail ESS at least minBulkESS and minTailESS, each figure reliable.
struct ConvergenceLimits {
    double maxRHat = 1.01;
    double minBulkESS = 400.0;
    double minTailESS = 400.0;
};

//! True when every coordinate meets `limits` (NaN figures never do). Stops at the first figure
//! that fails (coordinate by coordinate; split and folded R-hat, then bulk ESS, then tail ESS),
//! so a check that fails early costs a fraction of computeConvergenceDiagnostics(); the same
//! decision as its figures give. `figures`, when given, receives the figures computed (bit for bit
//! those of computeConvergenceDiagnostics()), the rest NaN and unreliable; all of them when the
//! limits are met. Throws as computeConvergenceDiagnostics() (naming this function).
bool meetsConvergenceLimits(const std::vector<double>& samples, int numTransitions, int numChains,
                            int numDimensions, const ConvergenceLimits& limits,
                            ConvergenceDiagnostics* figures = nullptr);
//! As above, with the working memory of `workspace` (see ConvergenceWorkspace).
bool meetsConvergenceLimits(const std::vector<double>& samples, int numTransitions, int numChains,
                            int numDimensions, const ConvergenceLimits& limits,
                            ConvergenceDiagnostics* figures, ConvergenceWorkspace& workspace);

//! Integrated autocorrelation time, in transitions: tau = 1 + 2 sum_{t=1..M} rho_t of the whole
//! (unsplit) chains, rho_t the within-chain autocorrelation averaged over chains (each chain
//! centred on its own mean), with Sokal's automatic window: the smallest M >= 1 with M >= 5 tau(M).
//! A chain of S transitions holds about S / tau independent draws. It measures mixing within
//! chains only; use R-hat for agreement between chains. Reliable when there are at least 8
//! transitions, the draws are finite and not all equal, the window was found, and
//! numTransitions >= 50 tau.
DiagnosticValues computeAutocorrelationTime(const std::vector<double>& samples, int numTransitions,
                                            int numChains, int numDimensions);

//! Acceptance rate read from successive positions: the fraction of the (numTransitions - 1) *
//! numChains steps between stored transitions in which the coordinate changed. A proposal that
//! is accepted but lands exactly on the current position counts as rejected, and the first
//! transition of a collection is not seen; the sampler's getAcceptanceRates() reports exact per
//! chain rates of its last collection instead. Only meaningful for unthinned samples. NaN with
//! fewer than 2 transitions; reliable with at least 8.
DiagnosticValues computeAcceptanceRate(const std::vector<double>& samples, int numTransitions, int numChains,
                                       int numDimensions);

} // namespace ZelDREAM

#endif
