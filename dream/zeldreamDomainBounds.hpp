#ifndef ZELDREAM_ZELDREAMDOMAINBOUNDS_HPP
#define ZELDREAM_ZELDREAMDOMAINBOUNDS_HPP

// Internal to libzeldream (not installed): how the library reads a target's domain, so that the
// sampler and every estimator that tests points against the domain see the same box.
// Threads: plain functions; as safe as the target's getDomainBounds().

#include <cstddef>
#include <vector>

namespace ZelDREAM {

class ProbabilityWeightFunction;

namespace detail {

//! Reads the bound flags and values of a target of d dimensions: the vector form of the flags,
//! then that of the values; when the values come back empty, the array forms (the flags seeded
//! with what the vector form left, false where it said nothing, so a target with no flag form at
//! all is unbounded). The four vectors arrive with any contents (resized to d first) and leave
//! with d entries each, even from a target that breaks the vector forms' contract. Throws
//! std::invalid_argument ("ERROR: <where>: the target reports a NaN lower bound for dimension j")
//! for a NaN bound on an enforced side; what the target throws passes on unchanged.
void readDomainBounds(ProbabilityWeightFunction& target, std::size_t d, std::vector<bool>& below,
                      std::vector<bool>& above, std::vector<double>& lower, std::vector<double>& upper,
                      const char* where);

//! The bounds as flat limits: -inf / +inf where a side is not enforced, which gives the same
//! verdict as testing the flag first (including for NaN coordinates). All four inputs have the
//! same length; the limits get that length.
void flatDomainLimits(const std::vector<bool>& below, const std::vector<bool>& above,
                      const std::vector<double>& lower, const std::vector<double>& upper,
                      std::vector<double>& lowLimit, std::vector<double>& highLimit);

} // namespace detail
} // namespace ZelDREAM

#endif
