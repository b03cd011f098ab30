#ifndef ZELDREAM_ZELDREAMINVERSENORMALCDF_HPP
#define ZELDREAM_ZELDREAMINVERSENORMALCDF_HPP

// Internal to libzeldream (not installed): the standard normal quantile shared by the
// diagnostics' rank normalisation and the strict checks.

namespace ZelDREAM {

//! Inverse of the standard normal distribution function for p in (0, 1): within a few ulps for
//! p <= 1/2; above, the error grows as p nears 1 (about 1e-11 at p = 1 - 1e-6), so a caller
//! wanting full accuracy there uses -inverseNormalCdf(1 - p). No argument check (callers
//! validate p). Thread safe (no state).
double inverseNormalCdf(double p);

} // namespace ZelDREAM

#endif
