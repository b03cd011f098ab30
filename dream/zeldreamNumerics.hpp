#ifndef ZELDREAM_ZELDREAMNUMERICS_HPP
#define ZELDREAM_ZELDREAMNUMERICS_HPP

// Internal to the libraries (not installed): the small numerical helpers that several parts
// share, written once: the standard normal distribution function and its inverse, quantiles of
// sorted values, and sums of exponentials in log space.
// Threads: plain functions of their arguments (no state).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace ZelDREAM {
namespace numerics {

//! True for a finite x > 0, the support of every scale parameter; NaN fails every comparison.
inline bool isPositiveFinite(double x) {
    return x > 0.0 && x <= std::numeric_limits<double>::max();
}

//! Phi(x), the standard normal distribution function. Loses relative accuracy in the upper
//! tail, where 1 - Phi(x) is better computed as normalCdf(-x).
inline double normalCdf(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

//! Inverse of the standard normal distribution function for p in (0, 1): within a few ulps for
//! p <= 1/2; above, the error grows as p nears 1 (about 1e-11 at p = 1 - 1e-6), so a caller
//! wanting full accuracy there uses -inverseNormalCdf(1 - p). No argument check (callers
//! validate p).
double inverseNormalCdf(double p);

//! The q-quantile (q in [0, 1]) of n >= 1 values sorted ascending, by linear interpolation
//! between the order statistics at positions floor(q (n - 1)) and the next. No argument check.
inline double sortedQuantile(const double* sorted, std::size_t n, double q) {
    const double position = q * static_cast<double>(n - 1);
    const std::size_t below = std::min(static_cast<std::size_t>(position), n - 1);
    const std::size_t above = std::min(below + 1, n - 1);
    const double weight = position - static_cast<double>(below);
    return sorted[below] + weight * (sorted[above] - sorted[below]);
}
inline double sortedQuantile(const std::vector<double>& sorted, double q) {
    return sortedQuantile(sorted.data(), sorted.size(), q);
}

//! log(exp(a) + exp(b)) without overflow: exact where either is infinite (+inf wins, -inf
//! where both are), NaN where either is NaN.
inline double logAddExp(double a, double b) {
    if (a < b)
        std::swap(a, b);
    if (a == -std::numeric_limits<double>::infinity() || a == std::numeric_limits<double>::infinity())
        return a;
    return a + std::log1p(std::exp(b - a));
}

//! log(sum_k exp(v_k)) over n values, shifted by the largest so that nothing overflows: -inf for
//! n = 0 or all -inf, +inf where one is +inf. NaN entries are skipped by the shift's search and
//! make the sum NaN.
inline double logSumExp(const double* v, std::size_t n) {
    double high = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < n; ++k)
        high = std::max(high, v[k]);
    if (!std::isfinite(high))
        return high;
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        sum += std::exp(v[k] - high);
    return high + std::log(sum);
}
inline double logSumExp(const std::vector<double>& values) {
    return logSumExp(values.data(), values.size());
}

} // namespace numerics
} // namespace ZelDREAM

#endif
