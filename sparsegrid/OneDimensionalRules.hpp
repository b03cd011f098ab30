#ifndef ZELGRID_ONEDIMENSIONALRULES_HPP
#define ZELGRID_ONEDIMENSIONALRULES_HPP

// One-dimensional rules of the sparse grids: their nodes on the canonical domain, how many nodes
// each level holds, and which rules are nested (every level contains the previous one).
// Internal header, not installed.

#include <cstddef>
#include <vector>

#include "ZelvarionSparseGrid.hpp"

namespace ZelGrid {
namespace detail {

//! Canonical domain of a rule: [-1, 1], [0, inf) with weight e^-x, or the real line with
//! weight e^(-x^2/2).
enum class RuleDomain { interval, half_line, real_line };

//! True for the codes of TypeOneDRule: 1, 2, 5, 8, 32, 33, 34, 35.
bool isKnownRule(int code);
//! A short human-readable name such as "Gauss-Legendre" (for messages).
const char* ruleName(TypeOneDRule rule);
RuleDomain ruleDomain(TypeOneDRule rule);
//! Nested rules (1, 2 and 8) list their nodes as one sequence whose first numNodes(rule, l)
//! entries are the nodes of level l; sequence grids use that sequence one node per level.
bool isNested(TypeOneDRule rule);

//! Number of nodes of level `level` >= 0 in a global grid: 1 then 2^l + 1 (rule 1),
//! 2^(l+1) - 1 (rule 2), 2l + 1 (rules 33, 35), l + 1 (the others). Saturates at SIZE_MAX.
std::size_t numNodes(TypeOneDRule rule, int level);

//! Most nodes one dimension may carry. Interpolation beyond this degree is not what sparse grids
//! are for, and the node computations (O(n^2) and more) stay well below a second up to it.
std::size_t maxNodesPerDimension(TypeOneDRule rule);

//! Nodes of one level in ascending order, canonical domain. Throws std::invalid_argument above
//! maxNodesPerDimension().
std::vector<double> levelNodes(TypeOneDRule rule, int level);

//! First `count` entries of a nested rule's node sequence (see isNested()). Rule 1: 0, 1, -1, then
//! cos(pi k / 2^l) level by level, each level's new nodes in bit-reversed (van der Corput) order
//! of k; rule 2: 0, then the same for cos(pi k / 2^(l+1)), odd k; rule 8: lejaSequence().
//! Throws std::invalid_argument for a rule that is not nested.
std::vector<double> nodeSequence(TypeOneDRule rule, std::size_t count);

//! Greedy Leja sequence on [-1, 1]: x0 = 0, x1 = 1, x2 = -1, and each further node maximises
//! prod_i |x - x_i| over [-1, 1]. A tie between two maximisers (it happens when the earlier nodes
//! are symmetric, as for x3 = +-1/sqrt(3)) goes to the larger node.
std::vector<double> lejaSequence(std::size_t count);

//! Clenshaw-Curtis nodes cos(pi k / (n-1)), k = 0..n-1, ascending and exactly symmetric
//! (n = 1 gives the single node 0).
std::vector<double> clenshawCurtisNodes(std::size_t n);
//! Roots of the Legendre polynomial P_n, ascending, to full double precision, exactly symmetric.
std::vector<double> gaussLegendreNodes(std::size_t n);
//! Roots of the Laguerre polynomial L_n (weight e^-x on [0, inf)), ascending.
std::vector<double> gaussLaguerreNodes(std::size_t n);
//! Roots of the probabilists' Hermite polynomial He_n (weight e^(-x^2/2)), ascending, symmetric.
std::vector<double> gaussHermiteNodes(std::size_t n);

} // namespace detail
} // namespace ZelGrid

#endif
