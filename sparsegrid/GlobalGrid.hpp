#ifndef ZELGRID_GLOBALGRID_HPP
#define ZELGRID_GLOBALGRID_HPP

// Global grids: the Smolyak interpolant of a downward-closed level set, the combination
// sum_l c_l (tensor Lagrange interpolant of level l), over one-dimensional Lagrange bases.
// Internal header, not installed.

#include <cstddef>
#include <memory>
#include <vector>

#include "IndexSets.hpp"
#include "InterpolationGrid.hpp"
#include "ProductExpansion.hpp"
#include "ZelvarionSparseGrid.hpp"

namespace ZelGrid {
namespace detail {

//! Lagrange polynomials of several levels of one-dimensional nodes, evaluated in barycentric form
//! (one division per node and abscissa, shared by every level that holds the node). Each level
//! contributes the Lagrange polynomials of its nodes from position `firstNew` on: all of them for
//! a non-nested rule, only the nodes new at that level for a nested one (hierarchical basis).
class LagrangeBasis final : public OneDimensionalBasis {
public:
    //! pool: distinct nodes. members[l]: pool indices of the nodes of level l. firstNew[l]:
    //! the first position in members[l] that gets a function. Functions are numbered level by
    //! level.
    LagrangeBasis(std::vector<double> pool, const std::vector<std::vector<int>>& members,
                  const std::vector<std::size_t>& firstNew);

    std::size_t numFunctions() const override { return functions; }
    std::size_t scratchSize() const override { return (pool.size() + 1) * evaluationBlock; }
    void values(const double* t, double* out, double* scratch) const override;

    //! Index of the function of level `level` at position `position` (>= firstNew) of that level.
    std::size_t function(std::size_t level, std::size_t position) const {
        return levels[level].firstFunction + position - levels[level].firstNew;
    }

private:
    struct Level {
        std::vector<int> nodes;
        std::vector<double> weights; // barycentric weights, scaled to at most 1 in magnitude
        std::size_t firstNew;
        std::size_t firstFunction;
    };
    std::vector<double> pool;
    std::vector<Level> levels;
    std::size_t functions = 0;
};

//! Smolyak grid of `depth` and depth type over `rule` in every dimension. Nested rules keep the
//! interpolant in its hierarchical form (one term per point, the coefficients found at load time
//! by one-dimensional solves along the grid lines); it is the same polynomial as the combination
//! sum, and its evaluation costs one term per point. Non-nested rules keep the combination sum
//! itself: one term per point of every tensor with a nonzero coefficient, carrying c_l times the
//! value at that point (points shared by several tensors, such as 0 for odd Gauss rules, are
//! needed once).
class GlobalGrid final : public InterpolationGrid {
public:
    //! Throws std::invalid_argument when a level needs more nodes than the rule supports or the
    //! grid would exceed maxGridCoordinates.
    GlobalGrid(int dims, int depth, TypeDepth type, TypeOneDRule rule);

    void loadValues(const std::vector<double>& values, int outputs) override;
    void evaluate(const CanonicalMap& map, const double* x, std::size_t n, double* y) const override;

private:
    bool nested;
    std::unique_ptr<LagrangeBasis> basis;
    ProductExpansion expansion;
    // Nested: the node index (in sequence order) of every point coordinate, and the nodes.
    std::vector<int> tuples;
    std::vector<double> sequence;
    // Non-nested: for every term, its point and its combination coefficient.
    std::vector<std::size_t> termPoint;
    std::vector<double> termWeight;
};

//! The number of points GlobalGrid(dims, depth, type, rule) has, without building it: exact for
//! nested rules; for the others between the terms of the combination sum divided by its tensors
//! and the terms (a point lies in at most every tensor).
//! Throws std::invalid_argument as the constructor does: a level with too many nodes, or past the
//! size limit.
PointCountBounds globalGridPointBounds(int dims, int depth, TypeDepth type, TypeOneDRule rule);

} // namespace detail
} // namespace ZelGrid

#endif
