/*
 * Evaluates a log density by handing copies of the sampler's points to a Python callable and
 * copying the returned numbers into the caller's buffer, with one call for the whole batch or one
 * per point. The bounds checked at construction fix the dimension d, which slices the flat
 * point-major buffers. Starting points come from a stored list handed out in a cycle or, while
 * that list is empty, from uniform draws that need finite bounds. The collector hooks visit and
 * drop the callable.
 */
#include "CallbackTarget.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "NumpyArrays.hpp"

namespace ZelDREAMPython {

CallbackTarget::CallbackTarget(py::object function, std::vector<double> lowerBounds,
                               std::vector<double> upperBounds, bool vectorizedCalls, std::uint64_t seed)
    : logDensity(std::move(function)), lower(std::move(lowerBounds)), upper(std::move(upperBounds)),
      vectorized(vectorizedCalls), startSource(seed) {
    if (lower.size() != upper.size())
        throw std::invalid_argument("ERROR: lower and upper bounds need the same number of values");
    if (lower.empty())
        throw std::invalid_argument("ERROR: the target needs at least one dimension");
    // Keeps the narrowing cast in getNumDimensions() from losing bits.
    if (lower.size() > static_cast<std::size_t>(INT_MAX))
        throw std::invalid_argument("ERROR: too many dimensions");
    // Written as a negated comparison because every comparison with NaN is false, so NaN is
    // refused too. Equal bounds pass, as do infinite ones.
    for (std::size_t j = 0; j < lower.size(); ++j)
        if (!(lower[j] <= upper[j]))
            throw std::invalid_argument("ERROR: bound " + std::to_string(j) +
                                        " needs lower <= upper (and no NaN)");
}

int CallbackTarget::getNumDimensions() const {
    return static_cast<int>(lower.size());
}

void CallbackTarget::evaluate(int numPoints, const double* x, double* y, bool useLogForm) {
    if (numPoints <= 0)
        return;
    {
        py::gil_scoped_acquire gil;
        if (vectorized)
            evaluateBatch(numPoints, x, y);
        else
            evaluateEach(numPoints, x, y);
    }
    // Runs after the block above has ended its hold on the GIL, as it touches only y. A log
    // density of 0 becomes 1, and minus infinity becomes 0.
    if (!useLogForm)
        for (int p = 0; p < numPoints; ++p)
            y[p] = std::exp(y[p]);
}

void CallbackTarget::evaluateBatch(int numPoints, const double* x, double* y) {
    py::object result = logDensity(readOnlyCopy(x, static_cast<std::size_t>(numPoints), lower.size()));
    copyCallbackResult(result, static_cast<std::size_t>(numPoints), y, "log density");
}

void CallbackTarget::evaluateEach(int numPoints, const double* x, double* y) {
    const std::size_t d = lower.size();
    for (int p = 0; p < numPoints; ++p) {
        // Point p starts at p * d: with d = 3, point 2 starts at x + 6. The product is taken in
        // size_t so that it cannot overflow an int.
        py::object result = logDensity(readOnlyCopy(x + static_cast<std::size_t>(p) * d, d));
        // The call stays outside the try, so an exception raised by the callable keeps its own
        // type; only a result that does not convert to a double is reworded here.
        try {
            y[p] = result.cast<double>();
        } catch (const py::cast_error&) {
            throw std::runtime_error("ERROR: the log density must return one number for a point");
        }
    }
}

int CallbackTarget::traverse(visitproc visit, void* arg) const {
    // The Py_VISIT macro uses the parameter names visit and arg, and returns early when the
    // visitor gives a nonzero result.
    Py_VISIT(logDensity.ptr());
    return 0;
}

void CallbackTarget::clearCallables() {
    logDensity = py::none();
}

void CallbackTarget::getDomainBounds(bool* lowerFlags, bool* upperFlags) {
    for (std::size_t j = 0; j < lower.size(); ++j) {
        lowerFlags[j] = std::isfinite(lower[j]);
        upperFlags[j] = std::isfinite(upper[j]);
    }
}

void CallbackTarget::getDomainBounds(double* lowerValues, double* upperValues) {
    std::copy(lower.begin(), lower.end(), lowerValues);
    std::copy(upper.begin(), upper.end(), upperValues);
}

void CallbackTarget::getInitialSample(double* x) {
    const std::size_t d = lower.size();
    if (!startingPoints.empty()) {
        std::copy_n(startingPoints.begin() + static_cast<std::ptrdiff_t>(nextStartingPoint * d), d, x);
        // With d = 2 and 6 stored values there are 3 points, so the index runs 0, 1, 2, 0.
        nextStartingPoint = (nextStartingPoint + 1) % (startingPoints.size() / d);
        return;
    }
    // All dimensions are checked before the first draw, so a throw leaves both x and the random
    // source untouched.
    for (std::size_t j = 0; j < lower.size(); ++j)
        if (!std::isfinite(lower[j]) || !std::isfinite(upper[j]))
            throw std::runtime_error(
                "ERROR: starting points can be drawn only inside finite bounds; give them with "
                "set_chain_state() or initial=");
    for (std::size_t j = 0; j < lower.size(); ++j)
        x[j] = lower[j] + startSource.getSample01() * (upper[j] - lower[j]);
}

void CallbackTarget::setStartingPoints(std::vector<double> points) {
    const std::size_t d = lower.size();
    if (points.empty() || points.size() % d != 0)
        throw std::invalid_argument("ERROR: CallbackTarget::setStartingPoints(): needs k >= 1 points of " +
                                    std::to_string(d) + " values each, got " + std::to_string(points.size()) +
                                    " values");
    // Value i is coordinate i % d of point i / d: with d = 3, value 7 is coordinate 1 of point 2.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (!(points[i] >= lower[i % d] && points[i] <= upper[i % d]))
            throw std::invalid_argument("ERROR: CallbackTarget::setStartingPoints(): point " +
                                        std::to_string(i / d) + " lies outside the box");
    startingPoints = std::move(points);
    // An index kept from a longer list could lie past the end of the new one.
    nextStartingPoint = 0;
}

} // namespace ZelDREAMPython
