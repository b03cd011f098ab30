#ifndef ZELDREAM_ZELDREAMLOGEVIDENCE_HPP
#define ZELDREAM_ZELDREAMLOGEVIDENCE_HPP

// The result of every estimator of the marginal likelihood (the evidence) Z = ∫ prior × likelihood.
// Threads: a plain value.

#include <string>

namespace ZelDREAM {

//! log Z and its Monte Carlo standard error (on the log scale), with the estimator's name.
struct LogEvidenceEstimate {
    double logZ = 0.0;
    //! Standard error of logZ; where the estimator can bound a discretisation error, it is
    //! included (see the estimator's documentation).
    double standardError = 0.0;
    //! "bridge", "stepping_stone" or "thermodynamic".
    std::string method;
};

} // namespace ZelDREAM

#endif
