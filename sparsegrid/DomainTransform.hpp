#ifndef ZELGRID_DOMAINTRANSFORM_HPP
#define ZELGRID_DOMAINTRANSFORM_HPP

// The map between a rule's canonical domain and the caller's domain, one pair (a_j, b_j) per
// dimension: interval rules map [-1, 1] onto [a_j, b_j], Laguerre rules x to a_j + x / b_j (lower
// bound and rate), Hermite rules x to a_j + sqrt(b_j) x (mean and variance). Internal header.

#include <cstddef>
#include <vector>

#include "OneDimensionalRules.hpp"
#include "ProductExpansion.hpp"

namespace ZelGrid {
namespace detail {

class DomainTransform {
public:
    //! No transform: the canonical domain itself.
    DomainTransform() = default;
    //! Validates and stores d pairs. Throws std::invalid_argument (message prefixed by `caller`)
    //! for null arrays, non-finite values, a_j >= b_j on an interval rule, or b_j <= 0 otherwise.
    DomainTransform(RuleDomain domain, int dims, const double* a, const double* b, const char* caller);

    bool isSet() const { return set; }
    const std::vector<double>& lower() const { return a; }
    const std::vector<double>& upper() const { return b; }

    //! Canonical coordinate t of dimension j in the caller's domain.
    double toDomain(std::size_t j, double t) const;
    //! In place: points x dims canonical coordinates to the caller's domain.
    void toDomain(std::vector<double>& points, int dims) const;
    //! The inverse map, as used by evaluation (identity when no transform is set).
    CanonicalMap canonicalMap(int dims) const;
    //! Throws std::invalid_argument (message prefixed by `caller`) unless every canonical point
    //! (points x dims coordinates) maps to finite coordinates and the inverse map's shifts and
    //! scales are finite with nonzero scales: values that pass the constructor's checks can still
    //! overflow (a rate of 5e-324, an interval of width 2e308 or 5e-324).
    void requireFiniteImage(const std::vector<double>& canonicalPoints, int dims, const char* caller) const;

private:
    bool set = false;
    RuleDomain domain = RuleDomain::interval;
    std::vector<double> a, b;
};

} // namespace detail
} // namespace ZelGrid

#endif
