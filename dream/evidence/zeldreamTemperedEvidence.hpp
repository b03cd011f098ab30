#ifndef ZELDREAM_ZELDREAMTEMPEREDEVIDENCE_HPP
#define ZELDREAM_ZELDREAMTEMPEREDEVIDENCE_HPP

// The log evidence log Z = log ∫ prior × likelihood from the rungs of a tempered run: thermodynamic
// integration and stepping-stone sampling.
// Threads: the functions keep no state; any number of threads may call them at once (each on a
// move no sampler is changing).

#include <cstddef>
#include <vector>

#include "zeldreamLogEvidence.hpp"

namespace ZelDREAM {

class TemperedMove;

//! The draws of a ladder: betas[k] and, for that rung, logLikelihoods[k] with the log L values of
//! its chainsPerRung chains, chain m after transition s at s * chainsPerRung + m (the layout of
//! TemperedMove::getRungLogLikelihoods()). The rungs may come in any order; the betas must be
//! distinct, in [0, 1], and include 1 and 0 (a ladder with max_temperature = inf).
//!
//! logBaseMass is log ∫ base, the base being the density at beta = 0: 0 for a normalised prior
//! (a SplitDensity target with proper priors); for a target tempered as a whole (beta = 0 is the
//! uniform density on its box) the log volume of the box, which makes log Z that of ∫ f dx.
//!
//! Monte Carlo errors: each estimate is the mean over transitions of one series that combines
//! every rung's chains at that transition (below); its variance over its bulk effective sample
//! size (computeBulkESS(), capped at the series' length) is the error. Swaps correlate chains
//! within a rung and neighbouring rungs; the combined series carries those correlations, where
//! treating chains or rungs as independent would understate the error.
//! Errors: std::invalid_argument ("ERROR: ...") for a ladder without beta = 0 or 1, repeated or
//! out-of-range betas, a rung count that differs from betas.size(), a rung whose values are not
//! a whole number of transitions, rungs of different lengths or fewer than 4 transitions, or values the
//! estimator cannot use (see each function).

//! Thermodynamic integration: log Z = ∫_0^1 E_beta[log L] d beta by the trapezoid rule over the
//! rungs. The standard error combines in quadrature the Monte Carlo error of the trapezoid sum
//! (the series: the trapezoid over the rungs' mean log L at each transition) and the estimated
//! discretisation error
//! |sum_i h_i^2 / 12 (V_{i+1} - V_i)|, the leading term of the trapezoid's error, which uses
//! d/d beta E_beta[log L] = Var_beta[log L] = V (Friel, Hurn and Wyse 2014). Needs finite log L
//! values in every rung.
LogEvidenceEstimate estimateLogEvidenceThermodynamic(const std::vector<double>& betas,
                                                     const std::vector<std::vector<double>>& logLikelihoods,
                                                     std::size_t chainsPerRung, double logBaseMass = 0.0);

//! Stepping-stone sampling (Xie, Lewis, Fan, Kuo and Chen 2011): log Z = sum_i log mean over
//! rung i's draws of exp((beta_{i+1} - beta_i) log L), betas ascending. The standard error by
//! the delta method (the series: sum_i W_i(s) / mean(W_i), W_i(s) the mean weight of rung i's
//! chains at transition s). Values of -inf are allowed (weight 0); NaN and +inf are refused.
LogEvidenceEstimate estimateLogEvidenceSteppingStone(const std::vector<double>& betas,
                                                     const std::vector<std::vector<double>>& logLikelihoods,
                                                     std::size_t chainsPerRung, double logBaseMass = 0.0);

//! The same from a tempered move's record (its ladder as it is now, the record of its collected
//! transitions).
LogEvidenceEstimate estimateLogEvidenceThermodynamic(const TemperedMove& move, double logBaseMass = 0.0);
LogEvidenceEstimate estimateLogEvidenceSteppingStone(const TemperedMove& move, double logBaseMass = 0.0);

} // namespace ZelDREAM

#endif
