/*
 * Maps canonical points to the caller's domain by a shift and scale per dimension, and builds the
 * inverse map. Construction stores and checks the pairs, but says nothing about the numbers
 * computed from them; requireFiniteImage() tries both directions, using the actual points, and
 * throws on the first bad value. Without stored pairs the conversions are the identity. Flat
 * buffers are point-major, so entry i belongs to dimension i % dims.
 */
#include "DomainTransform.hpp"
#include "ErrorMessage.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ZelGrid {
namespace detail {

DomainTransform::DomainTransform(RuleDomain ruleDomain, int dims, const double* lower, const double* upper,
                                 const char* caller)
    : set(true), domain(ruleDomain) {
    if (lower == nullptr || upper == nullptr)
        throw std::invalid_argument(ZelError::message(caller, "null transform array"));
    const auto d = static_cast<std::size_t>(dims);
    a.assign(lower, lower + d);
    b.assign(upper, upper + d);
    for (std::size_t j = 0; j < d; ++j) {
        const bool finite = std::isfinite(a[j]) && std::isfinite(b[j]);
        // Off the interval, a is only a shift and may be any finite value, while b is divided by
        // or put under a square root and so must be positive.
        const bool valid = domain == RuleDomain::interval ? a[j] < b[j] : b[j] > 0.0;
        if (finite && valid)
            continue;
        std::ostringstream message;
        // Seventeen significant digits tell any two doubles apart, so bounds that differ in the
        // last bit do not print as equal.
        message.precision(17);
        message << ZelError::prefix(caller) << "invalid transform in dimension " << j << " (a = " << a[j]
                << ", b = " << b[j] << "): ";
        if (!finite)
            message << "the values must be finite";
        else if (domain == RuleDomain::interval)
            message << "an interval rule needs a < b";
        else if (domain == RuleDomain::half_line)
            message << "a Laguerre rule needs a rate b > 0";
        else
            message << "a Hermite rule needs a variance b > 0";
        throw std::invalid_argument(message.str());
    }
}

double DomainTransform::toDomain(std::size_t j, double t) const {
    if (!set)
        return t;
    // With a = 1 and b = 4, t = 0.5 on an interval gives 0.5 * (0.5 + 6) = 3.25, while t = 2 gives
    // 1.5 on the half line and 5 on the real line.
    switch (domain) {
        case RuleDomain::interval:
            // Exact at both ends and at the midpoint.
            return 0.5 * ((1.0 - t) * a[j] + (1.0 + t) * b[j]);
        case RuleDomain::half_line:
            return a[j] + t / b[j];
        case RuleDomain::real_line:
            return a[j] + std::sqrt(b[j]) * t;
    }
    return t;
}

void DomainTransform::toDomain(std::vector<double>& points, int dims) const {
    const auto d = static_cast<std::size_t>(dims);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = toDomain(i % d, points[i]);
}

void DomainTransform::requireFiniteImage(const std::vector<double>& canonicalPoints, int dims,
                                         const char* caller) const {
    if (!set)
        return;
    const auto d = static_cast<std::size_t>(dims);
    const auto refuse = [&](std::size_t j, const char* what, double value) {
        std::ostringstream message;
        message.precision(17);
        message << ZelError::prefix(caller) << "the transform in dimension " << j << " (a = " << a[j]
                << ", b = " << b[j] << ") gives " << what << " " << value << ", not a finite number";
        throw std::invalid_argument(message.str());
    };
    const CanonicalMap map = canonicalMap(dims);
    for (std::size_t j = 0; j < d; ++j) {
        if (!std::isfinite(map.shift[j]))
            refuse(j, "the shift of its inverse", map.shift[j]);
        // An interval width of 5e-324 makes 2 / (b - a) infinite. A width beyond the double range
        // becomes infinite itself and makes the scale 0, which would send all finite coordinates
        // to one point.
        if (!std::isfinite(map.scale[j]) || map.scale[j] == 0.0)
            refuse(j, "the scale of its inverse", map.scale[j]);
    }
    for (std::size_t i = 0; i < canonicalPoints.size(); ++i) {
        const double x = toDomain(i % d, canonicalPoints[i]);
        if (!std::isfinite(x))
            refuse(i % d, "a node at", x);
    }
}

CanonicalMap DomainTransform::canonicalMap(int dims) const {
    const auto d = static_cast<std::size_t>(dims);
    CanonicalMap map{std::vector<double>(d, 0.0), std::vector<double>(d, 1.0)};
    if (!set)
        return map;
    for (std::size_t j = 0; j < d; ++j) {
        switch (domain) {
            case RuleDomain::interval:
                map.shift[j] = 0.5 * (a[j] + b[j]);
                map.scale[j] = 2.0 / (b[j] - a[j]);
                break;
            case RuleDomain::half_line:
                map.shift[j] = a[j];
                map.scale[j] = b[j];
                break;
            case RuleDomain::real_line:
                map.shift[j] = a[j];
                map.scale[j] = 1.0 / std::sqrt(b[j]);
                break;
        }
    }
    return map;
}

} // namespace detail
} // namespace ZelGrid
