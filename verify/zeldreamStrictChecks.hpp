#ifndef ZELDREAM_ZELDREAMSTRICTCHECKS_HPP
#define ZELDREAM_ZELDREAMSTRICTCHECKS_HPP

// Strict verification checks: statistical checks with power against a wrong sampler, run by
// `zeldream-selftest --strict` after the standard report (or alone with `--only strict`).
// In libzeldream_verify: link ZelDREAM::zeldream_verify (pkg-config zeldream_verify).
//
// Two families of checks, for every sampling mode (every move of the move registry, with the
// runs tuned for it in zeldreamStrictChecks.cpp where it has some):
// - moments: on targets with known marginals (the suite's four reference distributions, a 10-D
//   Gaussian with correlated coordinates, the Rosenbrock banana and a two-mode mixture) the mean,
//   the variance and the 0.95 quantile of every coordinate are compared with the exact values
//   through a z-score whose Monte Carlo standard error comes from the bulk ESS (mean; variance:
//   bulk ESS of the squared deviations) and the tail ESS (quantile, SE = sqrt(p(1-p)/ESS)/f(q)
//   with the exact density f) of zeldreamDiagnostics.hpp, with the exact variance and fourth
//   moment. The banana's y is checked through y - x^2 (see the case table for why);
// - simulation-based calibration (Talts et al. 2018): for a normal model with unknown mean and a
//   beta-binomial model, replications drawn from the prior, the posterior sampled by the
//   library, the rank of the true value among thinned draws, and a chi-squared uniformity test of
//   the rank histogram.
// Every check runs at the Sidak level of the whole family, so a correct sampler fails a run with
// probability familyLevel (1 %). Everything is drawn from xoshiro256** streams derived from one
// seed: a seed reproduces a run exactly.
//
// Errors: run() lets exceptions of the sampler and targets pass; the free functions throw
// std::invalid_argument ("ERROR: ...") for arguments outside their stated ranges.
// Threads: a StrictChecks object is used by one thread at a time; separate objects are
// independent. The free functions are pure.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {

// ---------------------------------------------------------------------------------------------
// Statistics of the checks
// ---------------------------------------------------------------------------------------------

//! Per-check level of m independent checks whose family-wise false-alarm rate is familyLevel:
//! 1 - (1 - familyLevel)^(1/m) (Sidak). Throws for familyLevel outside (0, 1) or m < 1.
double computeSidakLevel(double familyLevel, int numChecks);
//! Standard normal distribution function Phi(x).
double computeNormalCdf(double x);
//! Phi^-1(p) for p in (0, 1), to about 1e-14 absolute; throws outside (0, 1).
double computeNormalQuantile(double p);
//! Two-sided threshold of a z-score at the given level: Phi^-1(1 - level/2).
double computeZThreshold(double level);
//! (estimate - exact) / standardError; NaN when the error is not positive and finite.
double computeZScore(double estimate, double exact, double standardError);
//! Upper tail P(X >= statistic) of chi-squared with k >= 1 degrees of freedom (1 for a
//! statistic <= 0). Throws for k < 1 or a NaN statistic.
double computeChiSquaredUpperTail(double statistic, int degreesOfFreedom);
//! Value c with P(X >= c) = level for chi-squared with k degrees of freedom, level in (0, 1).
double computeChiSquaredCritical(double level, int degreesOfFreedom);
//! Rank of the true value among the draws: how many draws are smaller (0 .. draws.size()).
int computeRank(double truth, const std::vector<double>& draws);
//! Histogram of ranks over numRanks cells (rank r counted in cell r). Throws for numRanks < 1 or
//! a rank outside [0, numRanks).
std::vector<int> computeRankHistogram(const std::vector<int>& ranks, int numRanks);
//! Pearson statistic sum (O - E)^2 / E of a histogram against equal expected counts; its
//! reference law is chi-squared with cells - 1 degrees of freedom. Throws for an empty histogram
//! or no counts.
double computeUniformityStatistic(const std::vector<int>& histogram);

// ---------------------------------------------------------------------------------------------
// The checks
// ---------------------------------------------------------------------------------------------

//! One check of a run. For a z-score check the statistic is |z| and the check passes when it is
//! at most the threshold; for a rank-histogram check the statistic is the chi-squared value and
//! it passes when below the critical value. A NaN statistic (no usable standard error) fails.
struct StrictCheckResult {
    std::string name;      //!< "mode/case/what", e.g. "plain/Gamma 1D/x1 variance"
    std::string statistic; //!< "|z|" or "chi2(20)"
    double value;          //!< the statistic
    double threshold;      //!< its limit at the run's per-check level
    bool pass;
};

//! The strict checks. Cheap to build; run() does the work (about 20 s on one core).
class StrictChecks {
public:
    //! Family-wise false-alarm rate of a run.
    static constexpr double familyLevel = 0.01;

    //! Replaces every target handed to the sampler: given the exact target and a centre (the
    //! exact mean of each coordinate), returns the target to sample, while the checks still
    //! compare with the exact one. Used to show the checks' power against wrong samplers.
    using TargetWrapper = std::function<std::unique_ptr<ProbabilityWeightFunction>(
        ProbabilityWeightFunction& exact, const std::vector<double>& centre)>;

    //! All streams of the run derive from seed.
    explicit StrictChecks(std::uint64_t seed);

    //! Names of the sampling modes checked: the registered moves with MoveEntry::inStrictChecks, in
    //! the registry's order ("plain", ...).
    static std::vector<std::string> getModeNames();
    //! Names of the moment targets and SBC models, in run order.
    static std::vector<std::string> getCaseNames();

    //! Runs only the cases whose names are listed (all when empty, the default). Every case keeps
    //! its own stream, so a subset repeats the full run's statistics exactly. Throws
    //! std::invalid_argument for an unknown name.
    void setCases(const std::vector<std::string>& names);
    //! Runs only the sampling modes whose names are listed (all when empty, the default); like
    //! cases, every mode keeps its own streams. Throws std::invalid_argument for an unknown name.
    void setModes(const std::vector<std::string>& names);
    //! See TargetWrapper; an empty function (the default) samples the exact targets.
    void setTargetWrapper(TargetWrapper wrapper);

    //! Runs every selected case for every mode and returns one result per check, thresholds at
    //! the Sidak level of their number.
    std::vector<StrictCheckResult> run();
    //! run(), printing a header line, one line per check and a closing verdict line to out.
    //! True when every check passed.
    bool runAndReport(std::ostream& out);

private:
    std::uint64_t seed;
    std::vector<std::string> selected;
    std::vector<std::string> selectedModes;
    TargetWrapper wrapper;
};

} // namespace ZelDREAM

#endif
