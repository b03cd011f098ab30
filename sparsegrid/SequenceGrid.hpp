#ifndef ZELGRID_SEQUENCEGRID_HPP
#define ZELGRID_SEQUENCEGRID_HPP

// Sequence grids: one new node per level along a nested one-dimensional node sequence, a
// downward-closed set of multi-indices (each multi-index is one point), and the interpolant in
// Newton form, its coefficients computed when values are loaded. Internal header, not installed.

#include <cstddef>
#include <vector>

#include "IndexSets.hpp"
#include "InterpolationGrid.hpp"
#include "ProductExpansion.hpp"
#include "ZelvarionSparseGrid.hpp"

namespace ZelGrid {
namespace detail {

//! Newton polynomials of a node sequence, normalised to 1 at their own node:
//! n_0 = 1, n_{k+1}(t) = n_k(t) (t - x_k) / (n_k(x_{k+1}) (x_{k+1} - x_k)).
//! On Leja nodes they stay within [-1, 1] on [-1, 1].
class NewtonBasis final : public OneDimensionalBasis {
public:
    explicit NewtonBasis(std::vector<double> sequence);

    std::size_t numFunctions() const override { return nodes.size(); }
    std::size_t scratchSize() const override { return 0; }
    void values(const double* t, double* out, double* scratch) const override;

private:
    std::vector<double> nodes;
    std::vector<double> factor; // factor[k] = 1 / (n_k(x_{k+1}) (x_{k+1} - x_k))
};

class SequenceGrid final : public InterpolationGrid {
public:
    //! Throws std::invalid_argument for a rule without a nested node sequence (Gauss rules) or when
    //! the grid would exceed the supported size.
    SequenceGrid(int dims, int depth, TypeDepth type, TypeOneDRule rule);

    void loadValues(const std::vector<double>& values, int outputs) override;
    void evaluate(const CanonicalMap& map, const double* x, std::size_t n, double* y) const override;

private:
    std::vector<long long> costs; // of each level, see levelCosts()
    std::vector<double> sequence;
    NewtonBasis basis;
    std::vector<int> indices; // the multi-indices, numPoints x dims
    ProductExpansion expansion;
};

//! The exact number of points SequenceGrid(dims, depth, type, rule) has, without building it.
//! Throws std::invalid_argument as the constructor does (a rule without a sequence, a level with
//! too many nodes, past the size limit).
PointCountBounds sequenceGridPointBounds(int dims, int depth, TypeDepth type, TypeOneDRule rule);

} // namespace detail
} // namespace ZelGrid

#endif
