#ifndef ZELDREAM_ZELDREAMRANDOMVARIATES_HPP
#define ZELDREAM_ZELDREAMRANDOMVARIATES_HPP

// Internal to libzeldream (not installed): exact variates built from a caller's uniform source,
// for the noise likelihoods' residual draws. Written out rather than taken from <random> so that
// one seed gives the same draws with every standard library.
// Threads: no state of their own; each call advances only the source it is given.

namespace ZelDREAM {

class BaseUniform;

namespace RandomVariates {

//! A uniform draw in the open interval (0, 1): draws of exactly 0 or 1 are drawn again. Throws
//! std::runtime_error after 1000 draws in a row at 0 or 1 (a broken source, not bad luck).
double openUniform(const BaseUniform& uniform);

//! A standard normal draw by the inverse distribution function (one uniform).
double standardNormal(const BaseUniform& uniform);

//! log G for G ~ Gamma(shape, 1), shape > 0 finite (unchecked): Marsaglia and Tsang's method
//! for shape >= 1, and G(shape + 1) U^(1/shape) below, kept in logs so that small shapes do not
//! underflow to G = 0.
double logGamma01(double shape, const BaseUniform& uniform);

} // namespace RandomVariates

} // namespace ZelDREAM

#endif
