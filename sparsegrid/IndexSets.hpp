#ifndef ZELGRID_INDEXSETS_HPP
#define ZELGRID_INDEXSETS_HPP

// Sets of multi-indices (one level per dimension) that select the tensors of a sparse grid: the
// level and total-degree selections, downward closedness, and the coefficients of the combination
// technique. Internal header, not installed.

#include <cstddef>
#include <functional>
#include <vector>

#include "ZelvarionSparseGrid.hpp"

namespace ZelGrid {
namespace detail {

//! Most coordinates (points x dimensions) a grid may hold; a guard against requests that would
//! exhaust memory or run for hours, checked before anything is enumerated.
constexpr std::size_t maxGridCoordinates = std::size_t{1} << 27;

//! Bounds on the number of points a grid recipe makes, found without building the grid; equal
//! when the count is exact.
struct PointCountBounds {
    double lower = 0.0;
    double upper = 0.0;
};

//! Multi-indices l = (l_0, .., l_{d-1}), l_j >= 0, stored flat (index i at entries i*d .. i*d+d-1)
//! in lexicographic order, dimension 0 varying slowest.
class MultiIndexSet {
public:
    MultiIndexSet() = default;
    //! `flat` must hold distinct multi-indices of `dims` entries in lexicographic order.
    MultiIndexSet(int dims, std::vector<int> flat);

    int dims() const { return numDims; }
    std::size_t size() const { return numDims > 0 ? indices.size() / static_cast<std::size_t>(numDims) : 0; }
    const int* operator[](std::size_t i) const {
        return indices.data() + i * static_cast<std::size_t>(numDims);
    }
    const std::vector<int>& flat() const { return indices; }
    //! Binary search for a multi-index of dims() entries.
    bool contains(const int* index) const;

private:
    int numDims = 0;
    std::vector<int> indices;
};

//! True when every l in the set has all l - e_j (l_j > 0) in the set as well.
bool isDownwardClosed(const MultiIndexSet& set);

//! Cost of each level: the set of depth L holds the l with sum_j cost[l_j] <= L. depth_level costs
//! cost(l) = l; depth_total_degree costs cost(l) = n(l-1), the degree the level adds beyond the
//! exactness n(l-1) - 1 of the level below (cost(0) = 0), so that the set reproduces exactly the
//! polynomials of total degree <= L and no tensor more. nodesAtLevel(l) is the number of nodes
//! of level l. The vector ends at the last level with cost <= depth. Throws std::invalid_argument
//! (message prefixed by `caller`) when that level would need more than maxNodes nodes.
std::vector<long long> levelCosts(TypeDepth type, int depth,
                                  const std::function<std::size_t(int)>& nodesAtLevel, std::size_t maxNodes,
                                  const char* caller);

//! sum over the selected l of prod_j weight[l_j] (weight has one entry per level of cost), by
//! dynamic programming and without enumerating. Stops and returns a value above `stopAbove` as
//! soon as the partial sum for fewer dimensions, times that number of dimensions, exceeds it.
double weightedSelectionSize(int dims, const std::vector<long long>& cost, long long budget,
                             const std::vector<double>& weight, double stopAbove);

//! The l (0 <= l_j < cost.size()) with sum_j cost[l_j] <= budget, lexicographic. cost[0] must be 0
//! and cost strictly increasing, which makes the set downward closed.
MultiIndexSet selectByCost(int dims, const std::vector<long long>& cost, long long budget);

//! Combination-technique coefficient of each member of selectByCost(dims, cost, budget):
//! c_l = sum over e in {0,1}^d with l + e in the set of (-1)^|e|. Zero for most interior members.
std::vector<double> combinationCoefficients(const MultiIndexSet& set, const std::vector<long long>& cost,
                                            long long budget);

} // namespace detail
} // namespace ZelGrid

#endif
