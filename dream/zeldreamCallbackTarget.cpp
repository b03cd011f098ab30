/*
 * Wraps a log-density callable as a sampling target with optional bounds. The two shorthand
 * constructors expand their arguments into one entry per coordinate and delegate to the vector
 * constructor, which checks lengths and bounds. After that the flags and bounds stay fixed, so the
 * getters copy them out and the default starting point is computed from them. The vector form of
 * evaluate() slices a flat coordinate array into points and passes them to the callable one at a
 * time.
 */
#include "zeldreamCallbackTarget.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "ErrorMessage.hpp"

namespace ZelDREAM {

namespace {

const char* const kConstructor = "CallbackTarget::CallbackTarget()";

// Checks d before the cast: -1 converted to std::size_t would ask the vectors for an enormous
// length instead of raising this error. Each delegating argument calls it for itself, as the order
// in which arguments are evaluated is not fixed.
std::size_t requireDimensions(int d) {
    if (d < 1)
        throw std::invalid_argument(
            ZelError::message(kConstructor, "needs at least one dimension, got " + std::to_string(d)));
    return static_cast<std::size_t>(d);
}

} // namespace

CallbackTarget::CallbackTarget(int d, LogDensity density)
    : CallbackTarget(std::vector<bool>(requireDimensions(d), false),
                     std::vector<bool>(requireDimensions(d), false),
                     std::vector<double>(requireDimensions(d), 0.0),
                     std::vector<double>(requireDimensions(d), 0.0), std::move(density)) {}

CallbackTarget::CallbackTarget(int d, double lower, double upper, LogDensity density)
    : CallbackTarget(std::vector<bool>(requireDimensions(d), true),
                     std::vector<bool>(requireDimensions(d), true),
                     std::vector<double>(requireDimensions(d), lower),
                     std::vector<double>(requireDimensions(d), upper), std::move(density)) {}

CallbackTarget::CallbackTarget(std::vector<bool> below, std::vector<bool> above, std::vector<double> lower,
                               std::vector<double> upper, LogDensity density)
    : numDimensions(0), boundedBelow(std::move(below)), boundedAbove(std::move(above)),
      lowerBounds(std::move(lower)), upperBounds(std::move(upper)), logDensity(std::move(density)) {
    const std::size_t d = boundedBelow.size();
    if (d < 1 || d > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument(ZelError::message(kConstructor, "needs from 1 to INT_MAX dimensions"));
    if (boundedAbove.size() != d || lowerBounds.size() != d || upperBounds.size() != d)
        throw std::invalid_argument(ZelError::message(kConstructor, "needs flags and bounds of " +
                                                                        std::to_string(d) + " values each"));
    // Comparisons with NaN are false, so getInitialSample() would silently skip such a bound. On a
    // side that is not enforced NaN is accepted.
    for (std::size_t j = 0; j < d; ++j)
        if ((boundedBelow[j] && std::isnan(lowerBounds[j])) ||
            (boundedAbove[j] && std::isnan(upperBounds[j])))
            throw std::invalid_argument(ZelError::message(
                kConstructor, "a NaN bound on an enforced side of dimension " + std::to_string(j)));
    // The range check above makes this narrowing exact.
    numDimensions = static_cast<int>(d);
}

void CallbackTarget::setStartingPoint(StartingPoint start) {
    startingPoint = std::move(start);
}

void CallbackTarget::evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) {
    y.clear();
    if (!logDensity)
        return;
    // Integer division drops an incomplete point: 7 values with d = 3 give 2 points.
    const std::size_t d = static_cast<std::size_t>(numDimensions), numPoints = x.size() / d;
    y.resize(numPoints);
    for (std::size_t p = 0; p < numPoints; ++p) {
        const double value = logDensity(x.data() + p * d);
        y[p] = useLogForm ? value : std::exp(value);
    }
    // Added once after the loop, so a callable that throws leaves the count unchanged.
    numEvaluations.fetch_add(numPoints, std::memory_order_relaxed);
}

void CallbackTarget::getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) {
    lower = boundedBelow;
    upper = boundedAbove;
}

void CallbackTarget::getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) {
    lower = lowerBounds;
    upper = upperBounds;
}

void CallbackTarget::getInitialSample(double* x) {
    if (startingPoint) {
        startingPoint(x);
        return;
    }
    for (std::size_t j = 0; j < static_cast<std::size_t>(numDimensions); ++j) {
        // With both sides enforced, bounds [2, 5] give 2, [-3, -1] give -1, and [-1, 1] keep 0.
        double value = 0.0;
        if (boundedBelow[j] && value < lowerBounds[j])
            value = lowerBounds[j];
        if (boundedAbove[j] && value > upperBounds[j])
            value = upperBounds[j];
        x[j] = value;
    }
}

} // namespace ZelDREAM
