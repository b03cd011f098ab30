/*
 * Builds a grid from a nested node sequence and interpolates on it in Newton form. The cost helper
 * refuses unsuitable rules and oversized grids first, and both the point count and the constructor
 * go through it, so they accept the same recipes. The constructor then picks the multi-indices and
 * looks up their nodes. Loading values turns them into coefficients, which evaluation combines
 * with the basis functions, so values must be loaded before evaluating.
 */
#include "SequenceGrid.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "ErrorMessage.hpp"
#include "IndexSets.hpp"
#include "OneDimensionalRules.hpp"

namespace ZelGrid {
namespace detail {

namespace {

constexpr std::size_t B = evaluationBlock;

// The cost of each level after the checks that may refuse the grid.
std::vector<long long> sequenceLevelCosts(int dims, int depth, TypeDepth type, TypeOneDRule rule) {
    if (!isNested(rule))
        throw std::invalid_argument(ZelError::prefix("ZelvarionSparseGrid::makeSequenceGrid()") + "the " +
                                    ruleName(rule) + " rule (code " + std::to_string(static_cast<int>(rule)) +
                                    ") has no nested node sequence; sequence grids take rules 1, 2 and 8");
    // One node per level: level l holds l + 1 nodes and is exact up to degree l, so both depth
    // types select sum_j l_j <= depth.
    const std::string caller = "ZelvarionSparseGrid::makeSequenceGrid()";
    std::vector<long long> costs = levelCosts(
        type, depth, [](int l) { return static_cast<std::size_t>(l) + 1; }, maxNodesPerDimension(rule),
        caller.c_str());
    // The cap is on stored coordinates, so the point limit shrinks as dimensions grow: a cap of
    // 1000 coordinates would allow 250 points in 4 dimensions. With unit weights the weighted size
    // is simply the number of multi-indices.
    const double limit = static_cast<double>(maxGridCoordinates) / static_cast<double>(dims);
    const double size =
        weightedSelectionSize(dims, costs, depth, std::vector<double>(costs.size(), 1.0), limit);
    if (size > limit)
        throw std::invalid_argument(ZelError::prefix(caller) + std::to_string(dims) +
                                    " dimensions at depth " + std::to_string(depth) +
                                    " would need more than " +
                                    std::to_string(static_cast<std::size_t>(limit)) + " points");
    return costs;
}

} // namespace

PointCountBounds sequenceGridPointBounds(int dims, int depth, TypeDepth type, TypeOneDRule rule) {
    const std::vector<long long> costs = sequenceLevelCosts(dims, depth, type, rule);
    PointCountBounds bounds;
    bounds.upper = weightedSelectionSize(dims, costs, depth, std::vector<double>(costs.size(), 1.0),
                                         static_cast<double>(maxGridCoordinates));
    bounds.lower = bounds.upper;
    return bounds;
}

NewtonBasis::NewtonBasis(std::vector<double> sequence) : nodes(std::move(sequence)) {
    const std::size_t n = nodes.size();
    // The last node needs no factor, and the test keeps n - 1 from wrapping round when the
    // sequence is empty.
    factor.assign(n > 0 ? n - 1 : 0, 1.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // n_k at the next node, from the factors found so far.
        const double next = nodes[k + 1];
        // Nodes 0, 1, -1 give factor[0] = 1 / (1 * (1 - 0)) = 1, then value = -1 at the next node
        // and factor[1] = 1 / (-1 * (-1 - 1)) = 0.5. The nodes must be distinct, or this divides
        // by zero.
        double value = 1.0;
        for (std::size_t i = 0; i < k; ++i)
            value = value * (next - nodes[i]) * factor[i];
        factor[k] = 1.0 / (value * (next - nodes[k]));
    }
}

namespace {

void nextNewton(const double* ZELGRID_RESTRICT t, const double* ZELGRID_RESTRICT prev, double node, double f,
                double* ZELGRID_RESTRICT cur) {
    for (std::size_t p = 0; p < B; ++p)
        cur[p] = prev[p] * (t[p] - node) * f;
}

} // namespace

void NewtonBasis::values(const double* t, double* out, double*) const {
    for (std::size_t p = 0; p < B; ++p)
        out[p] = 1.0;
    // Rows must be filled in increasing k, since each is computed from the one before it.
    for (std::size_t k = 1; k < nodes.size(); ++k)
        nextNewton(t, out + (k - 1) * B, nodes[k - 1], factor[k - 1], out + k * B);
}

// The initialisers feed one another, so the members must stay declared in this order: costs,
// sequence, basis, indices, expansion.
SequenceGrid::SequenceGrid(int numDims, int depth, TypeDepth type, TypeOneDRule rule)
    : InterpolationGrid(numDims), costs(sequenceLevelCosts(numDims, depth, type, rule)),
      sequence(nodeSequence(rule, costs.size())), basis(sequence),
      indices(selectByCost(numDims, costs, depth).flat()), expansion(numDims, indices) {
    points.resize(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i)
        points[i] = sequence[static_cast<std::size_t>(indices[i])];
}

void SequenceGrid::loadValues(const std::vector<double>& values, int outputs) {
    // The solve overwrites its input, so it works on a copy of the caller's values.
    std::vector<double> coefficients(values);
    solveAlongLines(dims, indices, basis, sequence, outputs, coefficients);
    expansion.setCoefficients(std::move(coefficients), outputs);
}

void SequenceGrid::evaluate(const CanonicalMap& map, const double* x, std::size_t n, double* y) const {
    expansion.evaluate(basis, map, x, n, y);
}

} // namespace detail
} // namespace ZelGrid
