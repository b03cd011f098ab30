#ifndef ZELDREAM_ZELDREAMPROPOSALDENSITY_HPP
#define ZELDREAM_ZELDREAMPROPOSALDENSITY_HPP

// A normalised density over R^d that can be evaluated and sampled: what an independence proposal
// and the bridge-sampling estimate of the evidence need from an approximation fitted to draws.
// Threads: the const operations keep no mutable state in the implementations of this library,
// so one object may serve several threads at once; draw() uses only the source it is given.

#include <cstddef>

namespace ZelDREAM {

class BaseUniform;

//! Base of the fitted densities. Layout: a point is getNumDimensions() contiguous doubles.
class ProposalDensity {
public:
    virtual ~ProposalDensity() = default;
    virtual std::size_t getNumDimensions() const = 0;
    //! log q(x), normalised; -inf where q is zero, never NaN for a finite x.
    virtual double logDensity(const double* x) const = 0;
    //! One draw from q into x, made from the source's uniform draws only (so a seeded source
    //! reproduces it).
    virtual void draw(const BaseUniform& source, double* x) const = 0;
};

} // namespace ZelDREAM

#endif
