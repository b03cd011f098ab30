// One-dimensional rules, index sets and the point counts of small grids.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <stdexcept>
#include <vector>

#include "IndexSets.hpp"
#include "OneDimensionalRules.hpp"
#include "ZelvarionSparseGrid.hpp"

namespace {

namespace zg = ZelGrid;
namespace zd = ZelGrid::detail;
using Grid = zg::ZelvarionSparseGrid;

// Compares position by position, so the order of the nodes is part of the check. The bound is
// absolute up to 1 and relative above: 2 + sqrt(2) = 3.41 gets about 1.4e-15. On a size mismatch
// the ASSERT leaves this helper, not the test that called it.
void expectNodes(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 4e-16 * std::max(1.0, std::fabs(expected[i]))) << "node " << i;
}

TEST(OneDimensionalRules, GaussAndClenshawCurtisNodesMatchClosedForms) {
    const double r35 = std::sqrt(0.6), s65 = std::sqrt(6.0 / 5.0), r6 = std::sqrt(6.0);
    // The four Legendre nodes solve x^2 = 3/7 -+ (2/7) sqrt(6/5), giving an inner and an outer
    // pair. The expected lists in this test are written in ascending order, as the functions
    // return them.
    const double inner4 = std::sqrt(3.0 / 7.0 - 2.0 / 7.0 * s65),
                 outer4 = std::sqrt(3.0 / 7.0 + 2.0 / 7.0 * s65);
    expectNodes(zd::gaussLegendreNodes(1), {0.0});
    expectNodes(zd::gaussLegendreNodes(2), {-1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0)});
    expectNodes(zd::gaussLegendreNodes(3), {-r35, 0.0, r35});
    expectNodes(zd::gaussLegendreNodes(4), {-outer4, -inner4, inner4, outer4});
    expectNodes(zd::gaussLaguerreNodes(1), {1.0});
    expectNodes(zd::gaussLaguerreNodes(2), {2.0 - std::sqrt(2.0), 2.0 + std::sqrt(2.0)});
    // Nodes of -1 and 1 fix the convention: these are the roots of x^2 - 1, for the weight
    // exp(-x^2 / 2). With the weight exp(-x^2) they would be -+0.707.
    expectNodes(zd::gaussHermiteNodes(2), {-1.0, 1.0});
    expectNodes(zd::gaussHermiteNodes(3), {-std::sqrt(3.0), 0.0, std::sqrt(3.0)});
    expectNodes(zd::gaussHermiteNodes(4),
                {-std::sqrt(3.0 + r6), -std::sqrt(3.0 - r6), std::sqrt(3.0 - r6), std::sqrt(3.0 + r6)});
    expectNodes(zd::clenshawCurtisNodes(1), {0.0});
    expectNodes(zd::clenshawCurtisNodes(5), {-1.0, -std::sqrt(0.5), 0.0, std::sqrt(0.5), 1.0});
}

// The nodes are the eigenvalues of the Jacobi matrix, so their sum and the sum of their squares
// are its trace and the trace of its square: a missing, doubled or misplaced root shows at once.
TEST(OneDimensionalRules, GaussNodesAreAllTheRootsForManyCounts) {
    // Covers 1 to 12 one by one, then 19, 26, 33, 40, 47 and 54.
    for (std::size_t n = 1; n <= 60; n += (n < 12 ? 1 : 7)) {
        SCOPED_TRACE(testing::Message() << n << " nodes");
        double legendre = 0.0, laguerreSum = 0.0, laguerreSquares = 0.0;
        // The trace of the squared matrix is the sum of the squared diagonal plus twice the
        // squared off-diagonal entries. Laguerre has diagonal 2k + 1 and off-diagonal k: for n = 2
        // the sum is 1 + 3 = 4 and the squares 1 + 9 + 2 = 12, the same as from 2 -+ sqrt(2).
        for (std::size_t k = 0; k < n; ++k) {
            const double kk = static_cast<double>(k) * static_cast<double>(k);
            legendre += k > 0 ? 2.0 * kk / (4.0 * kk - 1.0) : 0.0;
            laguerreSum += 2.0 * static_cast<double>(k) + 1.0;
            laguerreSquares +=
                (2.0 * static_cast<double>(k) + 1.0) * (2.0 * static_cast<double>(k) + 1.0) + 2.0 * kk;
        }
        // The squared off-diagonal entries are k with a zero diagonal, and twice the sum of k
        // below n is n(n - 1). For n = 3 this gives 6 = 3 + 0 + 3.
        const double hermite = static_cast<double>(n) * static_cast<double>(n - 1);
        struct Family {
            std::vector<double> nodes;
            double sum, squares;
            bool symmetric;
        };
        const Family families[] = {{zd::gaussLegendreNodes(n), 0.0, legendre, true},
                                   {zd::gaussLaguerreNodes(n), laguerreSum, laguerreSquares, false},
                                   {zd::gaussHermiteNodes(n), 0.0, hermite, true}};
        for (const Family& f : families) {
            ASSERT_EQ(f.nodes.size(), n);
            double sum = 0.0, squares = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                sum += f.nodes[i];
                squares += f.nodes[i] * f.nodes[i];
                if (i > 0) {
                    // Strict order rules out a root found twice, which a sum could hide if another
                    // one were missing.
                    EXPECT_LT(f.nodes[i - 1], f.nodes[i]);
                }
                if (f.symmetric) {
                    // Symmetry must be exact. With an odd count the middle node equals its own
                    // negative, so it has to be 0, and grids can merge the origin of different
                    // levels.
                    EXPECT_EQ(f.nodes[i], -f.nodes[n - 1 - i]);
                }
            }
            EXPECT_NEAR(sum, f.sum, 1e-13 * std::max(1.0, f.squares));
            EXPECT_NEAR(squares, f.squares, 1e-13 * std::max(1.0, f.squares));
        }
    }
}

TEST(OneDimensionalRules, LejaSequenceIsTheGreedyMaximiserToFullPrecision) {
    const std::vector<double> x = zd::lejaSequence(40);
    ASSERT_EQ(x.size(), 40u);
    // The first three nodes are exact: the start, then an end point, with the tie between 1 and -1
    // going to the larger.
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 1.0);
    EXPECT_EQ(x[2], -1.0);
    EXPECT_NEAR(x[3], 1.0 / std::sqrt(3.0), 2e-16); // the tie with -1/sqrt(3) goes to the larger node
    // Starts at 3 because both ends are taken by then. Later nodes lie inside the interval, where
    // the maximum is a stationary point; the first three need not satisfy that.
    for (std::size_t k = 3; k < x.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "node " << k);
        // Logarithms turn the product of distances into a sum and avoid underflow. At an earlier
        // node the sum is minus infinity, so such a sample cannot beat the chosen one.
        auto logProduct = [&](double t) {
            double s = 0.0;
            for (std::size_t i = 0; i < k; ++i)
                s += std::log(std::fabs(t - x[i]));
            return s;
        };
        // No sample of [-1, 1] beats the chosen node ...
        const double chosen = logProduct(x[k]);
        // Samples both ends and the inside at steps of 1/2000; the slack of 1e-12 absorbs rounding
        // in the sums.
        for (int s = 0; s <= 4000; ++s)
            EXPECT_LE(logProduct(-1.0 + s / 2000.0), chosen + 1e-12);
        // ... and the node is the stationary point itself: the Newton step of the log-derivative is
        // at rounding level.
        double g = 0.0, dg = 0.0;
        // g is the derivative of the log product, and dg is the second derivative with its sign
        // turned, a sum of positive terms. The quotient g / dg is therefore the distance Newton's
        // method would still move the node.
        for (std::size_t i = 0; i < k; ++i) {
            g += 1.0 / (x[k] - x[i]);
            dg += 1.0 / ((x[k] - x[i]) * (x[k] - x[i]));
        }
        EXPECT_LT(std::fabs(g / dg), 1e-15);
    }
}

TEST(OneDimensionalRules, NodeCountsGrowAsDocumented) {
    struct Case {
        zg::TypeOneDRule rule;
        // Node counts of levels 0 to 4. Clenshaw-Curtis has 2^l + 1 from level 1 on, its interior
        // variant 2^(l+1) - 1, the odd Gauss rules 2l + 1 and the remaining rules l + 1.
        std::size_t counts[5];
        bool nested;
    };
    const Case cases[] = {
        {zg::rule_clenshaw_curtis, {1, 3, 5, 9, 17}, true},
        {zg::rule_clenshaw_curtis_interior, {1, 3, 7, 15, 31}, true},
        {zg::rule_gauss_legendre, {1, 2, 3, 4, 5}, false},
        {zg::rule_leja, {1, 2, 3, 4, 5}, true},
        {zg::rule_gauss_laguerre, {1, 2, 3, 4, 5}, false},
        {zg::rule_gauss_laguerre_odd, {1, 3, 5, 7, 9}, false},
        {zg::rule_gauss_hermite, {1, 2, 3, 4, 5}, false},
        {zg::rule_gauss_hermite_odd, {1, 3, 5, 7, 9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule);
        EXPECT_EQ(zd::isNested(c.rule), c.nested);
        for (int l = 0; l < 5; ++l) {
            EXPECT_EQ(zd::numNodes(c.rule, l), c.counts[l]);
            EXPECT_EQ(zd::levelNodes(c.rule, l).size(), c.counts[l]);
        }
    }
    EXPECT_EQ(zd::numNodes(zg::rule_clenshaw_curtis, 100), static_cast<std::size_t>(-1)); // saturates
    for (int code : {0, 3, 4, 36, 38, -1})
        EXPECT_FALSE(zd::isKnownRule(code)) << code;
}

// A nested rule's levels are exactly the prefixes of its sequence, and each level contains the last.
TEST(OneDimensionalRules, NestedRulesListTheirLevelsAsPrefixesOfOneSequence) {
    for (zg::TypeOneDRule rule :
         {zg::rule_clenshaw_curtis, zg::rule_clenshaw_curtis_interior, zg::rule_leja}) {
        SCOPED_TRACE(testing::Message() << "rule " << rule);
        // Level 6 needs 65, 127 or 7 nodes, depending on the rule; one sequence of that length
        // covers all the levels below.
        const std::vector<double> sequence = zd::nodeSequence(rule, zd::numNodes(rule, 6));
        for (int l = 0; l <= 6; ++l) {
            std::vector<double> prefix(sequence.begin(),
                                       sequence.begin() + static_cast<std::ptrdiff_t>(zd::numNodes(rule, l)));
            // Levels come sorted while the sequence does not, so the prefix is sorted first.
            // Equality is exact, because grids can merge shared points of different levels only if
            // their coordinates agree to the last bit.
            std::sort(prefix.begin(), prefix.end());
            EXPECT_EQ(prefix, zd::levelNodes(rule, l)) << "level " << l;
        }
    }
    expectNodes(zd::nodeSequence(zg::rule_clenshaw_curtis, 5),
                {0.0, 1.0, -1.0, std::sqrt(0.5), -std::sqrt(0.5)});
    EXPECT_THROW(zd::nodeSequence(zg::rule_gauss_legendre, 3), std::invalid_argument);
}

TEST(IndexSets, SelectionsAreDownwardClosedAndLexicographic) {
    const std::vector<long long> levelCost{0, 1, 2, 3, 4};
    const zd::MultiIndexSet level = zd::selectByCost(2, levelCost, 2);
    // Two entries per index, the last one varying fastest: (0,0), (0,1), (0,2), (1,0), (1,1),
    // (2,0).
    EXPECT_EQ(level.flat(), (std::vector<int>{0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 2, 0}));
    // Clenshaw-Curtis total degree 3: levels 0, 1, 2 cost 0, 1, 3 (the node counts of the level below).
    const std::vector<long long> ccCost = zd::levelCosts(
        zg::depth_total_degree, 3, [](int l) { return zd::numNodes(zg::rule_clenshaw_curtis, l); }, 4097,
        "test");
    EXPECT_EQ(ccCost, (std::vector<long long>{0, 1, 3}));
    // With costs 0, 1, 3 and budget 3, (1,1) costs 2 and stays, while (1,2) costs 4 and drops out.
    // The result equals the level-2 set above.
    const zd::MultiIndexSet ccSet = zd::selectByCost(2, ccCost, 3);
    EXPECT_EQ(ccSet.flat(), (std::vector<int>{0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 2, 0}));
    // With unit steps the sizes are binomials: binom(5, 3) = 10 here and binom(10, 2) = 45 on the
    // next line.
    EXPECT_EQ(zd::selectByCost(3, levelCost, 2).size(), 10u);
    EXPECT_EQ(zd::selectByCost(2, std::vector<long long>{0, 1, 2, 3, 4, 5, 6, 7, 8}, 8).size(), 45u);
    for (const zd::MultiIndexSet* s : {&level, &ccSet})
        EXPECT_TRUE(zd::isDownwardClosed(*s));
    // The index (1,1) lacks its neighbours (0,1) and (1,0); the following line adds them and the
    // set becomes closed.
    EXPECT_FALSE(zd::isDownwardClosed(zd::MultiIndexSet(2, {0, 0, 1, 1})));
    EXPECT_TRUE(zd::isDownwardClosed(zd::MultiIndexSet(2, {0, 0, 0, 1, 1, 0, 1, 1})));
}

// For sum l_j <= L the coefficient is (-1)^(L-|l|) binom(d-1, L-|l|) when L-|l| < d, else 0.
TEST(IndexSets, CombinationCoefficientsMatchTheClosedFormOfTheLevelSet) {
    const std::vector<long long> cost{0, 1, 2, 3, 4, 5, 6};
    struct Case {
        int dims, depth;
    };
    for (const Case c : {Case{1, 3}, Case{2, 4}, Case{3, 3}, Case{4, 2}, Case{5, 6}}) {
        SCOPED_TRACE(testing::Message() << c.dims << " dimensions, depth " << c.depth);
        const zd::MultiIndexSet set = zd::selectByCost(c.dims, cost, c.depth);
        const std::vector<double> coefficient = zd::combinationCoefficients(set, cost, c.depth);
        double total = 0.0;
        for (std::size_t i = 0; i < set.size(); ++i) {
            int size = 0;
            for (int j = 0; j < c.dims; ++j)
                size += set[i][j];
            // Not negative, since the selection keeps sums of levels up to the depth. In one
            // dimension a gap of 0 is the sole nonzero case, which is why a one-dimensional grid
            // of a non-nested rule consists of its top level.
            const int gap = c.depth - size;
            double expected = 0.0;
            if (gap < c.dims) {
                expected = 1.0;
                // Builds binom(d - 1, gap) step by step; each partial product is itself a
                // binomial, so the divisions are exact. For d = 3 and gap 2: 1 * 2 / 1 = 2, then 2
                // * 1 / 2 = 1.
                for (int k = 1; k <= gap; ++k)
                    expected = expected * (c.dims - k) / k;
                expected = gap % 2 == 0 ? expected : -expected;
            }
            EXPECT_EQ(coefficient[i], expected) << "index " << i;
            total += coefficient[i];
        }
        // Coefficients that sum to 1 are what makes the combined interpolant reproduce constants.
        EXPECT_EQ(total, 1.0);
    }
    // A total-degree set whose levels cost unequal steps still sums to 1.
    const std::vector<long long> ccCost{0, 1, 3, 5, 9};
    const zd::MultiIndexSet set = zd::selectByCost(3, ccCost, 11);
    const std::vector<double> coefficient = zd::combinationCoefficients(set, ccCost, 11);
    double total = 0.0;
    for (double v : coefficient)
        total += v;
    EXPECT_EQ(total, 1.0);
}

TEST(IndexSets, WeightedSizeAgreesWithTheEnumeration) {
    const std::vector<long long> cost{0, 1, 3, 5, 9};
    // The weights are the new Clenshaw-Curtis nodes per level: 1 + 2 + 2 + 4 + 8 = 17. Their
    // product over an index counts the points that index adds, so the total is the size of a
    // nested grid.
    const std::vector<double> weight{1.0, 2.0, 2.0, 4.0, 8.0};
    for (int dims = 1; dims <= 4; ++dims) {
        const zd::MultiIndexSet set = zd::selectByCost(dims, cost, 10);
        double enumerated = 0.0;
        for (std::size_t i = 0; i < set.size(); ++i) {
            double w = 1.0;
            for (int j = 0; j < dims; ++j)
                w *= weight[static_cast<std::size_t>(set[i][j])];
            enumerated += w;
        }
        // Both results are whole numbers held in doubles, so they must agree exactly. They stay
        // below 17^4 = 83521, far under the 1e300 passed last.
        EXPECT_EQ(zd::weightedSelectionSize(dims, cost, 10, weight, 1e300), enumerated) << dims;
    }
}

// Returns the number of needed points after checking that the coordinate array has the matching
// length and holds no duplicates. The point order is irrelevant, because the points go into a set.
std::size_t countPoints(bool sequence, int dims, int depth, zg::TypeDepth type, zg::TypeOneDRule rule) {
    zg::ZelvarionSparseGrid grid;
    if (sequence)
        grid.makeSequenceGrid(dims, 1, depth, type, rule);
    else
        grid.makeGlobalGrid(dims, 1, depth, type, rule);
    std::vector<double> points;
    grid.getNeededPoints(points);
    EXPECT_EQ(points.size(), static_cast<std::size_t>(grid.getNumNeeded()) * static_cast<std::size_t>(dims));
    // Every needed point is distinct.
    std::set<std::vector<double>> distinct;
    // The set compares coordinates with <, under which 0.0 and -0.0 are equal. A node listed once
    // with each sign would therefore show up as a duplicate.
    for (std::size_t i = 0; i < points.size(); i += static_cast<std::size_t>(dims))
        distinct.insert(std::vector<double>(points.begin() + static_cast<std::ptrdiff_t>(i),
                                            points.begin() + static_cast<std::ptrdiff_t>(i) + dims));
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(grid.getNumNeeded()));
    return static_cast<std::size_t>(grid.getNumNeeded());
}

TEST(GridPoints, CountsOfSmallGridsWorkedByHand) {
    struct Case {
        bool sequence;
        int dims, depth;
        zg::TypeDepth type;
        zg::TypeOneDRule rule;
        std::size_t points;
        const char* why;
    };
    // For total degree 15 the levels cost 0, 1, 3, 5, 9 and add 1, 2, 2, 4, 8 nodes. Levels 0 to 3
    // in the first dimension leave room for all 17 nodes in the second: 17 + 34 + 34 + 68. Level 4
    // leaves a budget of 6, enough for 9 nodes: 8 * 9 = 72, in total 225.
    const Case cases[] = {
        {false, 1, 0, zg::depth_level, zg::rule_clenshaw_curtis, 1, "level 0: the midpoint"},
        {false, 1, 2, zg::depth_level, zg::rule_clenshaw_curtis, 5, "level 2: 5 nodes"},
        {false, 2, 1, zg::depth_level, zg::rule_clenshaw_curtis, 5, "a cross: 1 + 2 + 2"},
        {false, 2, 2, zg::depth_level, zg::rule_clenshaw_curtis, 13, "1 + 2 + 2 + 2 + 2 + 2x2"},
        {false, 2, 3, zg::depth_total_degree, zg::rule_clenshaw_curtis, 13,
         "levels cost 0, 1, 3: as level 2"},
        {false, 2, 4, zg::depth_total_degree, zg::rule_clenshaw_curtis, 21,
         "adds levels (1,2), (2,1): 4 each"},
        {false, 2, 15, zg::depth_total_degree, zg::rule_clenshaw_curtis, 225, "17 + 34 + 34 + 68 + 72"},
        {false, 2, 2, zg::depth_level, zg::rule_clenshaw_curtis_interior, 17,
         "new nodes 1, 2, 4: 1 + 2 + 2 + 4 + 4 + 2x2"},
        {false, 1, 2, zg::depth_level, zg::rule_gauss_legendre, 3, "only the top tensor counts in 1-D"},
        {false, 2, 1, zg::depth_level, zg::rule_gauss_legendre, 5, "origin merged: 1 + 2 + 2"},
        {false, 2, 2, zg::depth_level, zg::rule_gauss_legendre, 13, "(2,0), (0,2) share 0: 5; 4; 2 + 2"},
        {false, 1, 2, zg::depth_level, zg::rule_gauss_laguerre_odd, 5, "2l + 1 nodes at level 2"},
        {false, 2, 1, zg::depth_level, zg::rule_gauss_hermite_odd, 5, "three-node lines cross at 0"},
        {false, 2, 2, zg::depth_total_degree, zg::rule_leja, 6, "l + 1 nodes: the triangle"},
        {true, 2, 2, zg::depth_total_degree, zg::rule_leja, 6, "one point per multi-index"},
        {true, 3, 2, zg::depth_level, zg::rule_clenshaw_curtis, 10, "binom(5, 3)"},
        {true, 2, 36, zg::depth_total_degree, zg::rule_leja, 703, "binom(38, 2)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countPoints(c.sequence, c.dims, c.depth, c.type, c.rule), c.points)
            << (c.sequence ? "sequence" : "global") << " grid, " << c.dims << " dimensions, depth " << c.depth
            << ", rule " << c.rule << ": " << c.why;
}

// Collects the points of a two-dimensional grid in a set, whose lexicographic order std::includes
// requires of both ranges. Coordinates are compared exactly, so a shared node must be the same
// double in both grids.
std::set<std::vector<double>> pointSet(bool sequence, int depth, zg::TypeDepth type, zg::TypeOneDRule rule) {
    zg::ZelvarionSparseGrid grid;
    if (sequence)
        grid.makeSequenceGrid(2, 1, depth, type, rule);
    else
        grid.makeGlobalGrid(2, 1, depth, type, rule);
    std::vector<double> p;
    grid.getNeededPoints(p);
    std::set<std::vector<double>> s;
    for (std::size_t i = 0; i < p.size(); i += 2)
        s.insert({p[i], p[i + 1]});
    return s;
}

TEST(GridPoints, NestedRulesGiveNestedGrids) {
    for (zg::TypeOneDRule rule : {zg::rule_clenshaw_curtis, zg::rule_clenshaw_curtis_interior, zg::rule_leja})
        for (bool sequence : {false, true})
            for (zg::TypeDepth type : {zg::depth_level, zg::depth_total_degree})
                for (int depth = 0; depth < 6; ++depth) {
                    // Builds both grids from scratch, so nestedness has to come from the rule and
                    // the index set, not from points carried over.
                    const auto coarse = pointSet(sequence, depth, type, rule);
                    const auto fine = pointSet(sequence, depth + 1, type, rule);
                    EXPECT_TRUE(std::includes(fine.begin(), fine.end(), coarse.begin(), coarse.end()))
                        << "rule " << rule << (sequence ? " sequence" : " global") << " type " << type
                        << " depth " << depth;
                }
    // Gauss-Legendre levels share no node but 0: the 1-D grids of depth 2 and 3 (the top level
    // alone) are disjoint.
    Grid coarse, fine;
    coarse.makeGlobalGrid(1, 1, 2, zg::depth_level, zg::rule_gauss_legendre);
    fine.makeGlobalGrid(1, 1, 3, zg::depth_level, zg::rule_gauss_legendre);
    std::vector<double> c, f;
    coarse.getNeededPoints(c);
    fine.getNeededPoints(f);
    // In one dimension the lower levels have coefficient 0, so depth 2 is just the 3-node rule in
    // ascending order. It contains 0, and the 4-node rule of depth 3 does not, so not even the
    // origin is shared.
    expectNodes(c, zd::gaussLegendreNodes(3));
    expectNodes(f, zd::gaussLegendreNodes(4));
}

} // namespace
