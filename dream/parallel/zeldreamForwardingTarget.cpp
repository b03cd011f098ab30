/*
 * Passes the dimension, domain-bound and initial-sample queries of a wrapping evaluator on to the
 * wrapped target. Nothing is cached or converted here, so each bounds overload has to reach the
 * target's overload for the same argument types.
 */
#include "zeldreamForwardingTarget.hpp"

namespace ZelDREAM {

int ForwardingTarget::getNumDimensions() const {
    return target->getNumDimensions();
}

void ForwardingTarget::getDomainBounds(bool* lower, bool* upper) {
    target->getDomainBounds(lower, upper);
}

void ForwardingTarget::getDomainBounds(double* lower, double* upper) {
    target->getDomainBounds(lower, upper);
}

void ForwardingTarget::getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
    target->getDomainBounds(lower, upper);
}

void ForwardingTarget::getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
    target->getDomainBounds(lower, upper);
}

void ForwardingTarget::getInitialSample(double* x) {
    target->getInitialSample(x);
}

} // namespace ZelDREAM
