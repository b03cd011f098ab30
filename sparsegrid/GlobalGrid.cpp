/*
 * Builds an interpolant on a sparse grid from one-dimensional Lagrange polynomials and evaluates
 * it. The constructor checks the size before it enumerates anything, then selects the level tuples
 * and sets up points, basis and product terms; loadValues() turns point values into term
 * coefficients, and evaluate() relies on both steps. Nested rules take a hierarchical path with
 * one term per point, the others a combination sum in which several terms may read the same point.
 * In that second path functions, termWeight and termPoint run in the same term order and must stay
 * in step.
 */
#include "GlobalGrid.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include "ErrorMessage.hpp"
#include "IndexSets.hpp"
#include "OneDimensionalRules.hpp"

namespace ZelGrid {
namespace detail {

namespace {

// The kernels below work on exactly B abscissas, so their tables are laid out as rows of B
// doubles, one row per node or function.
constexpr std::size_t B = evaluationBlock;

// w_i = 1 / prod_{k != i} (x_i - x_k), all scaled by one power of two so that the largest is
// below 1 in magnitude. Products are renormalised as they go, so that high degrees on long
// intervals (Laguerre, Hermite) neither overflow nor underflow; the barycentric formula does not
// care about the common factor.
std::vector<double> barycentricWeights(const std::vector<double>& x) {
    const std::size_t n = x.size();
    std::vector<double> mantissa(n);
    std::vector<long> exponent(n);
    for (std::size_t i = 0; i < n; ++i) {
        double product = 1.0;
        long e = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (k == i)
                continue;
            product *= x[i] - x[k];
            int ex = 0;
            product = std::frexp(product, &ex);
            e += ex;
        }
        int ex = 0;
        // For nodes 0 and 0.5 the products are -0.5 and 0.5 and their reciprocals -2 and 2, both
        // with exponent 2; with top = 2 the stored weights become -0.5 and 0.5.
        mantissa[i] = std::frexp(1.0 / product, &ex);
        exponent[i] = ex - e;
    }
    // max_element() on an empty range returns the end iterator, which must not be dereferenced.
    const long top = n > 0 ? *std::max_element(exponent.begin(), exponent.end()) : 0;
    std::vector<double> w(n);
    // The clamp keeps the difference inside the int that ldexp() takes. It loses nothing, since
    // scaling a mantissa below 1 by 2^-2000 gives zero in double anyway.
    for (std::size_t i = 0; i < n; ++i)
        w[i] = std::ldexp(mantissa[i], static_cast<int>(std::max(exponent[i] - top, -2000L)));
    return w;
}

// Calls visit(tuple) for every tuple with lo[j] <= tuple[j] < hi[j], last entry fastest.
template <class Visit>
void forEachTuple(const std::vector<int>& lo, const std::vector<int>& hi, std::vector<int>& tuple,
                  Visit visit) {
    const std::size_t d = lo.size();
    // One empty range empties the whole product, so this must be settled before the first visit,
    // which takes lo unchecked.
    for (std::size_t j = 0; j < d; ++j)
        if (lo[j] >= hi[j])
            return;
    tuple = lo;
    for (;;) {
        visit(tuple);
        std::size_t j = d;
        while (j > 0) {
            --j;
            // Works like an odometer: lo (0,1) and hi (2,3) give (0,1), (0,2), (1,1), (1,2). An
            // entry that reaches its end falls back to lo and carries to the left; the carry out
            // of entry 0 ends the walk, so at least one dimension is required.
            if (++tuple[j] < hi[j])
                break;
            tuple[j] = lo[j];
            if (j == 0)
                return;
        }
    }
}

} // namespace

LagrangeBasis::LagrangeBasis(std::vector<double> nodes, const std::vector<std::vector<int>>& members,
                             const std::vector<std::size_t>& firstNew)
    : pool(std::move(nodes)) {
    levels.resize(members.size());
    for (std::size_t l = 0; l < members.size(); ++l) {
        Level& level = levels[l];
        level.nodes = members[l];
        std::vector<double> x(level.nodes.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = pool[static_cast<std::size_t>(level.nodes[i])];
        // The weights take in all nodes of the level, also those before firstNew, because a new
        // polynomial must vanish at the old nodes too.
        level.weights = barycentricWeights(x);
        level.firstNew = firstNew[l];
        // Set before the counter grows. With levels of 1 and 3 nodes and firstNew 0 and 1, level 0
        // owns function 0 and level 1 owns functions 1 and 2.
        level.firstFunction = functions;
        functions += level.nodes.size() - level.firstNew;
    }
}

namespace {

// Where t[p] equals the node the division yields infinity, which values() detects afterwards
// instead of branching in this loop.
void reciprocalDifferences(const double* ZELGRID_RESTRICT t, double node, double* ZELGRID_RESTRICT r) {
    for (std::size_t p = 0; p < B; ++p)
        r[p] = 1.0 / (t[p] - node);
}

void addScaled(double w, const double* ZELGRID_RESTRICT r, double* ZELGRID_RESTRICT sum) {
    for (std::size_t p = 0; p < B; ++p)
        sum[p] += w * r[p];
}

void scaledProduct(double w, const double* ZELGRID_RESTRICT r, const double* ZELGRID_RESTRICT inverseSum,
                   double* ZELGRID_RESTRICT out) {
    for (std::size_t p = 0; p < B; ++p)
        out[p] = w * r[p] * inverseSum[p];
}

} // namespace

// Evaluates the polynomials as (w_i / (t - x_i)) / sum_k w_k / (t - x_k), so the common scale of
// the weights cancels. t holds B abscissas, out takes numFunctions() rows of B values, and scratch
// must have scratchSize() doubles: one row per pool node plus one for the sum.
void LagrangeBasis::values(const double* t, double* out, double* scratch) const {
    double* inverse = scratch;                       // 1 / (t - x_k) for every pool node k
    double* denominator = scratch + pool.size() * B; // per level: 1 / sum_i w_i / (t - x_i)
    for (std::size_t k = 0; k < pool.size(); ++k)
        reciprocalDifferences(t, pool[k], inverse + k * B);
    for (const Level& level : levels) {
        const std::size_t n = level.nodes.size();
        std::fill(denominator, denominator + B, 0.0);
        // The sum runs over every node of the level, while results are written from firstNew on:
        // the old nodes still shape the new polynomials.
        for (std::size_t i = 0; i < n; ++i)
            addScaled(level.weights[i], inverse + static_cast<std::size_t>(level.nodes[i]) * B, denominator);
        for (std::size_t p = 0; p < B; ++p)
            denominator[p] = 1.0 / denominator[p];
        for (std::size_t i = level.firstNew; i < n; ++i)
            scaledProduct(level.weights[i], inverse + static_cast<std::size_t>(level.nodes[i]) * B,
                          denominator, out + (level.firstFunction + i - level.firstNew) * B);
        // An abscissa on a node of this level (1/(t - x) infinite) makes the sum infinite: there
        // the Lagrange polynomials are exactly 1 at that node and 0 at the others.
        for (std::size_t p = 0; p < B; ++p) {
            // Zero here marks an infinite sum. At the node that was hit, the product above was
            // infinity times zero, a NaN, and has to be replaced.
            if (denominator[p] != 0.0)
                continue;
            std::size_t hit = n;
            for (std::size_t i = 0; i < n && hit == n; ++i) {
                const auto k = static_cast<std::size_t>(level.nodes[i]);
                // The isinf() test catches an abscissa that differs from the node by so little
                // that the reciprocal overflows.
                if (t[p] == pool[k] || std::isinf(inverse[k * B + p]))
                    hit = i;
            }
            if (hit == n)
                continue;
            // A hit before firstNew matches no i in this loop, so the level's functions all become
            // 0 there. This is what makes the basis hierarchical: new functions vanish at the
            // nodes of the levels below.
            for (std::size_t i = level.firstNew; i < n; ++i)
                out[(level.firstFunction + i - level.firstNew) * B + p] = i == hit ? 1.0 : 0.0;
        }
    }
}

namespace {

struct GlobalGridSize {
    // Cost of levels 0, 1, ...; its length is the number of levels that fit the depth.
    std::vector<long long> costs;
    std::vector<double> weight; // points (nested) or terms each level adds per dimension
    double limit;               // most points the size limit allows
    double size;                // weighted selection size, above limit when past it
};

// The level costs and the size check before anything is enumerated: points for nested rules, an
// upper bound on the terms (and points) of the combination sum otherwise.
GlobalGridSize globalGridSize(int dims, int depth, TypeDepth type, TypeOneDRule rule) {
    const std::string caller = "ZelvarionSparseGrid::makeGlobalGrid()";
    GlobalGridSize s;
    s.costs = levelCosts(
        type, depth, [rule](int l) { return numNodes(rule, l); }, maxNodesPerDimension(rule), caller.c_str());
    const bool nested = isNested(rule);
    const std::size_t numLevels = s.costs.size();
    s.weight.resize(numLevels);
    for (std::size_t l = 0; l < numLevels; ++l) {
        const auto n = static_cast<double>(numNodes(rule, static_cast<int>(l)));
        // With 1, 3 and 5 nodes a nested rule gets weights 1, 2, 2, because a point belongs to the
        // level that first brings it in; a non-nested rule gets 1, 3, 5.
        s.weight[l] = nested && l > 0 ? n - static_cast<double>(numNodes(rule, static_cast<int>(l) - 1)) : n;
    }
    // The limit counts coordinates, and a point has dims of them.
    s.limit = static_cast<double>(maxGridCoordinates) / static_cast<double>(dims);
    // The count stops early once it is past the limit, so a larger result need not be the full
    // size; the message therefore quotes the limit.
    s.size = weightedSelectionSize(dims, s.costs, depth, s.weight, s.limit);
    if (s.size > s.limit)
        throw std::invalid_argument(ZelError::prefix(caller) + std::to_string(dims) +
                                    " dimensions at depth " + std::to_string(depth) +
                                    " would need more than " +
                                    std::to_string(static_cast<std::size_t>(s.limit)) + " points");
    return s;
}

} // namespace

// For two dimensions and non-nested levels of 1 and 2 nodes with costs 0 and 1, depth 1 selects
// three tensors with 1 + 2 + 2 = 5 terms, so the bounds are ceil(5 / 3) = 2 and 5.
PointCountBounds globalGridPointBounds(int dims, int depth, TypeDepth type, TypeOneDRule rule) {
    const GlobalGridSize s = globalGridSize(dims, depth, type, rule);
    PointCountBounds bounds;
    bounds.upper = s.size;
    if (isNested(rule)) {
        bounds.lower = s.size;
        return bounds;
    }
    // Unit weights turn the weighted count into the number of selected tensors.
    const double tensors =
        weightedSelectionSize(dims, s.costs, depth, std::vector<double>(s.costs.size(), 1.0), s.limit);
    bounds.lower = std::ceil(s.size / tensors);
    return bounds;
}

GlobalGrid::GlobalGrid(int numDims, int depth, TypeDepth type, TypeOneDRule rule)
    : InterpolationGrid(numDims), nested(isNested(rule)) {
    const auto d = static_cast<std::size_t>(dims);
    // Must run before the selection, which would otherwise allocate for a grid of unbounded size.
    const GlobalGridSize checked = globalGridSize(dims, depth, type, rule);
    const std::vector<long long>& costs = checked.costs;
    const std::size_t numLevels = costs.size();

    const MultiIndexSet set = selectByCost(dims, costs, depth);
    std::vector<int> lo(d), hi(d), tuple(d);

    if (nested) {
        const std::size_t numSequence = numNodes(rule, static_cast<int>(numLevels) - 1);
        sequence = nodeSequence(rule, numSequence);
        std::vector<std::vector<int>> members(numLevels);
        std::vector<std::size_t> firstNew(numLevels);
        for (std::size_t l = 0; l < numLevels; ++l) {
            members[l].resize(numNodes(rule, static_cast<int>(l)));
            // Level l of a nested rule is the first numNodes(rule, l) entries of the sequence, so
            // its members are simply 0, 1, 2, ...
            std::iota(members[l].begin(), members[l].end(), 0);
            firstNew[l] = l == 0 ? 0 : numNodes(rule, static_cast<int>(l) - 1);
        }
        basis = std::make_unique<LagrangeBasis>(sequence, members, firstNew);
        // The points of level l are its new nodes in every dimension; the node index in sequence
        // order is also the index of its hierarchical function.
        for (std::size_t i = 0; i < set.size(); ++i) {
            // With 1, 3 and 5 nodes per level, the level tuple (0,2) gives the ranges [0,1) and
            // [3,5), two points. Ranges of different levels do not overlap, so no point turns up
            // twice and no merging is needed.
            for (std::size_t j = 0; j < d; ++j) {
                const std::size_t l = static_cast<std::size_t>(set[i][j]);
                lo[j] = static_cast<int>(firstNew[l]);
                hi[j] = static_cast<int>(members[l].size());
            }
            forEachTuple(lo, hi, tuple,
                         [&](const std::vector<int>& q) { tuples.insert(tuples.end(), q.begin(), q.end()); });
        }
        points.resize(tuples.size());
        for (std::size_t i = 0; i < tuples.size(); ++i)
            points[i] = sequence[static_cast<std::size_t>(tuples[i])];
        // tuples is passed without a move because loadValues() needs it again.
        expansion = ProductExpansion(dims, tuples);
        return;
    }

    // Non-nested: merge the nodes of all levels into one pool (exactly equal nodes, such as the 0
    // of every odd symmetric rule, become one node) and form the combination sum.
    std::vector<std::vector<double>> levelValues(numLevels);
    std::vector<double> pool;
    for (std::size_t l = 0; l < numLevels; ++l) {
        levelValues[l] = levelNodes(rule, static_cast<int>(l));
        pool.insert(pool.end(), levelValues[l].begin(), levelValues[l].end());
    }
    std::sort(pool.begin(), pool.end());
    // Erasing repeats is what lets the same point of two tensors get the same pool tuple, and thus
    // be stored once. Nodes that differ in the last bit stay separate.
    pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
    std::vector<std::vector<int>> members(numLevels);
    for (std::size_t l = 0; l < numLevels; ++l)
        for (double v : levelValues[l])
            members[l].push_back(
                static_cast<int>(std::lower_bound(pool.begin(), pool.end(), v) - pool.begin()));
    // firstNew is 0 throughout: a combination tensor needs the full Lagrange basis of its levels.
    basis = std::make_unique<LagrangeBasis>(pool, members, std::vector<std::size_t>(numLevels, 0));

    const std::vector<double> coefficients = combinationCoefficients(set, costs, depth);
    std::vector<int> functions, poolTuples;
    for (std::size_t i = 0; i < set.size(); ++i) {
        // Skipped tensors would add terms, and perhaps points, that contribute nothing.
        if (coefficients[i] == 0.0)
            continue;
        for (std::size_t j = 0; j < d; ++j) {
            lo[j] = 0;
            hi[j] = static_cast<int>(members[static_cast<std::size_t>(set[i][j])].size());
        }
        forEachTuple(lo, hi, tuple, [&](const std::vector<int>& q) {
            for (std::size_t j = 0; j < d; ++j) {
                const auto l = static_cast<std::size_t>(set[i][j]);
                const auto position = static_cast<std::size_t>(q[j]);
                // The function index depends on the level as well as the node, the pool index on
                // the node alone. Evaluation needs the first, finding shared points the second.
                functions.push_back(static_cast<int>(basis->function(l, position)));
                poolTuples.push_back(members[l][position]);
            }
            termWeight.push_back(coefficients[i]);
        });
    }

    // The points: the distinct pool tuples, in lexicographic order.
    const std::size_t numTerms = termWeight.size();
    // Sorting a permutation leaves the terms themselves in place, matching functions and
    // termWeight.
    std::vector<std::size_t> order(numTerms);
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto tupleOf = [&](std::size_t k) { return poolTuples.data() + k * d; };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::lexicographical_compare(tupleOf(a), tupleOf(a) + d, tupleOf(b), tupleOf(b) + d);
    });
    termPoint.assign(numTerms, 0);
    std::size_t numPointsSoFar = 0;
    for (std::size_t s = 0; s < numTerms; ++s) {
        const std::size_t k = order[s];
        // After sorting, equal tuples are neighbours, so comparing with the previous one finds
        // each new point. In two dimensions with levels {0} and {-a, 0, a}, depth 1 and costs 0
        // and 1, 7 terms share 5 points, and the origin serves three terms with weights -1, 1 and
        // 1.
        if (s == 0 || !std::equal(tupleOf(k), tupleOf(k) + d, tupleOf(order[s - 1]))) {
            for (std::size_t j = 0; j < d; ++j)
                points.push_back(pool[static_cast<std::size_t>(tupleOf(k)[j])]);
            ++numPointsSoFar;
        }
        termPoint[k] = numPointsSoFar - 1;
    }
    expansion = ProductExpansion(dims, std::move(functions));
}

// values holds outputs numbers per point, in the order of points. The nested path solves in place
// on a copy, giving hierarchical coefficients.
void GlobalGrid::loadValues(const std::vector<double>& values, int outputs) {
    const auto m = static_cast<std::size_t>(outputs);
    if (nested) {
        std::vector<double> coefficients(values);
        solveAlongLines(dims, tuples, *basis, sequence, outputs, coefficients);
        expansion.setCoefficients(std::move(coefficients), outputs);
        return;
    }
    std::vector<double> coefficients(termPoint.size() * m);
    // A point shared by several terms has its value read once for each, scaled by that term's own
    // weight: a value f under weights -1, 1, 1 becomes -f, f, f.
    for (std::size_t k = 0; k < termPoint.size(); ++k)
        for (std::size_t o = 0; o < m; ++o)
            coefficients[k * m + o] = termWeight[k] * values[termPoint[k] * m + o];
    expansion.setCoefficients(std::move(coefficients), outputs);
}

void GlobalGrid::evaluate(const CanonicalMap& map, const double* x, std::size_t n, double* y) const {
    expansion.evaluate(*basis, map, x, n, y);
}

} // namespace detail
} // namespace ZelGrid
