#ifndef ZELDREAM_FORWARDINGTARGET_HPP
#define ZELDREAM_FORWARDINGTARGET_HPP

// A target that hands everything but evaluate() to the target it wraps: the part shared by the
// thread-parallel target evaluator of this library and the MPI one of libzeldream_mpi.

#include <vector>

#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {

//! Base of the evaluators that wrap a target and change only how a batch is evaluated:
//! getNumDimensions, the four getDomainBounds forms and getInitialSample go straight to the
//! wrapped target on the caller's thread, so the starting points and bounds are the wrapped
//! target's own. Derived classes implement both evaluate() forms.
//! Ownership: the wrapped target is not owned and must outlive this object; the derived class
//! checks it is not null before any call. Threads: that of the wrapped target.
class ForwardingTarget : public ProbabilityWeightFunction {
public:
    int getNumDimensions() const override;
    void getDomainBounds(bool* lower, bool* upper) override;
    void getDomainBounds(double* lower, double* upper) override;
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override;
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override;
    void getInitialSample(double* x) override;

protected:
    explicit ForwardingTarget(ProbabilityWeightFunction* target) : target(target) {}

    ProbabilityWeightFunction* const target;
};

} // namespace ZelDREAM

#endif
