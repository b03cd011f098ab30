#ifndef ZELGRID_INTERPOLATIONGRID_HPP
#define ZELGRID_INTERPOLATIONGRID_HPP

// What the public grid class holds: the points of a grid on the canonical domain and the
// interpolant built from values loaded at them. Implemented by GlobalGrid and SequenceGrid.
// Internal header, not installed.

#include <cstddef>
#include <vector>

#include "ProductExpansion.hpp"

namespace ZelGrid {
namespace detail {

class InterpolationGrid {
public:
    virtual ~InterpolationGrid() = default;

    int numDimensions() const { return dims; }
    std::size_t numPoints() const { return points.size() / static_cast<std::size_t>(dims); }
    //! numPoints() x dims canonical coordinates, in the order values are loaded.
    const std::vector<double>& canonicalPoints() const { return points; }

    //! values: numPoints() x outputs, point by point. Computes the interpolant's coefficients.
    virtual void loadValues(const std::vector<double>& values, int outputs) = 0;
    //! x: n points in the caller's domain, mapped by `map`; y: n x outputs values, overwritten.
    virtual void evaluate(const CanonicalMap& map, const double* x, std::size_t n, double* y) const = 0;

protected:
    explicit InterpolationGrid(int numDims) : dims(numDims) {}
    int dims;
    std::vector<double> points;
};

} // namespace detail
} // namespace ZelGrid

#endif
