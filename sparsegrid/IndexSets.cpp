/*
 * Selects the level tuples of a sparse grid by a cost budget and computes their weights in the
 * combination sum. levelCosts() prices the levels of one dimension; the counting, selecting and
 * weighting functions all take that price list with the same budget and must be given the same
 * pair. They rely on costs that start at 0 and do not decrease.
 */
#include "IndexSets.hpp"
#include "ErrorMessage.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace ZelGrid {
namespace detail {

// flat holds dims entries per index. The indices must be in lexicographic order, since contains()
// searches by halving.
MultiIndexSet::MultiIndexSet(int dims, std::vector<int> flat) : numDims(dims), indices(std::move(flat)) {}

bool MultiIndexSet::contains(const int* index) const {
    const auto d = static_cast<std::size_t>(numDims);
    std::size_t lo = 0, hi = size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const int* m = (*this)[mid];
        if (std::lexicographical_compare(m, m + d, index, index + d))
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo is the first index not below the one sought. In {(0,0), (0,1), (1,0)} a search for (1,1)
    // ends at lo = 3, past the end, hence the size test before the comparison.
    return lo < size() && std::equal(index, index + d, (*this)[lo]);
}

// Testing the direct lower neighbours is enough: if each index has them, repeated steps reach
// everything below it. {(0,0), (1,1)} fails because (0,1) is absent. An empty set passes.
bool isDownwardClosed(const MultiIndexSet& set) {
    const auto d = static_cast<std::size_t>(set.dims());
    std::vector<int> lower(d);
    for (std::size_t i = 0; i < set.size(); ++i) {
        std::copy(set[i], set[i] + d, lower.begin());
        for (std::size_t j = 0; j < d; ++j) {
            if (lower[j] == 0)
                continue;
            --lower[j];
            const bool present = set.contains(lower.data());
            // Restored before the result is looked at, so the next dimension starts from the
            // original index.
            ++lower[j];
            if (!present)
                return false;
        }
    }
    return true;
}

// With total degree, a level costs the node count of the level below; other types cost the level
// number. For 1, 3, 5 nodes and depth 4 the total-degree costs are 0, 1, 3, and the next, 5, ends
// the list. A negative depth gives an empty list.
std::vector<long long> levelCosts(TypeDepth type, int depth,
                                  const std::function<std::size_t(int)>& nodesAtLevel, std::size_t maxNodes,
                                  const char* caller) {
    std::vector<long long> costs;
    for (int level = 0;; ++level) {
        long long cost = level;
        if (type == depth_total_degree && level > 0) {
            const std::size_t below = nodesAtLevel(level - 1);
            cost = below > static_cast<std::size_t>(std::numeric_limits<long long>::max())
                       ? std::numeric_limits<long long>::max()
                       : static_cast<long long>(below);
        }
        // Tested before the node limit, so a level outside the budget cannot cause the exception.
        if (cost > depth)
            return costs;
        const std::size_t nodes = nodesAtLevel(level);
        if (nodes > maxNodes)
            throw std::invalid_argument(ZelError::prefix(caller) + "depth " + std::to_string(depth) +
                                        " needs level " + std::to_string(level) + " with " +
                                        std::to_string(nodes) + " nodes in one dimension, more than the " +
                                        std::to_string(maxNodes) + " supported");
        costs.push_back(cost);
    }
}

// Counts by dynamic programming over dimensions instead of listing tuples. With costs 0 and 1,
// weights 1 and 2 and budget 1, size.back() goes from 1 to 3 to 5 in two dimensions, which is 1 +
// 2 + 2.
double weightedSelectionSize(int dims, const std::vector<long long>& cost, long long budget,
                             const std::vector<double>& weight, double stopAbove) {
    if (budget < 0 || cost.empty())
        return 0.0;
    const auto width = static_cast<std::size_t>(budget) + 1;
    // size[b]: the weighted count for the dimensions so far with total cost at most b.
    std::vector<double> size(width, 1.0), next(width);
    for (int k = 0; k < dims; ++k) {
        for (std::size_t b = 0; b < width; ++b) {
            double sum = 0.0;
            // Stopping at the first level that is too dear is right because costs do not decrease.
            for (std::size_t l = 0; l < cost.size() && cost[l] <= static_cast<long long>(b); ++l)
                sum += weight[l] * size[b - static_cast<std::size_t>(cost[l])];
            next[b] = sum;
        }
        // Only level 0 fits once the counts stop changing (depth 0 in any number of dimensions):
        // the remaining dimensions change nothing either.
        const bool unchanged = next == size;
        size.swap(next);
        // Stopping above the limit also keeps the numbers from growing on through many dimensions.
        if (size.back() > stopAbove || unchanged)
            return size.back();
    }
    return size.back();
}

MultiIndexSet selectByCost(int dims, const std::vector<long long>& cost, long long budget) {
    const auto d = static_cast<std::size_t>(dims);
    const auto numLevels = static_cast<int>(cost.size());
    std::vector<int> flat;
    if (budget < 0 || cost.empty())
        return MultiIndexSet(dims, std::move(flat));
    // Odometer in lexicographic order: raise the last level that still fits the budget and reset
    // the ones after it.
    std::vector<int> level(d, 0);
    // Equals the summed cost of the current tuple throughout. Starting at 0 and resetting entries
    // without adding cost both depend on cost[0] being 0.
    long long used = 0;
    for (;;) {
        flat.insert(flat.end(), level.begin(), level.end());
        std::size_t j = d;
        while (j > 0) {
            --j;
            const int l = level[j];
            // With costs 0 and 1 and budget 1 in two dimensions, (0,0) goes to (0,1); then neither
            // entry 1 can rise, so it resets and frees its cost, and entry 0 rises to give (1,0).
            if (l + 1 < numLevels && used - cost[l] + cost[l + 1] <= budget) {
                used += cost[l + 1] - cost[l];
                ++level[j];
                break;
            }
            used -= cost[l];
            level[j] = 0;
            if (j == 0)
                return MultiIndexSet(dims, std::move(flat));
        }
    }
}

namespace {

// Signed count sum over choices k_i <= count_i with sum k_i step_i <= slack of
// prod (-1)^k_i binom(count_i, k_i): the inclusion-exclusion sum of the combination technique with
// the dimensions grouped by their level (raising any of the count_i dimensions of one level costs
// the same step).
double signedChoices(const std::vector<std::pair<long long, std::size_t>>& groups, std::size_t i,
                     long long slack) {
    if (i == groups.size())
        return 1.0;
    const long long step = groups[i].first;
    const std::size_t count = groups[i].second;
    double sum = 0.0, binomial = 1.0;
    // Two dimensions with step 1 and slack 1 allow k = 0 and k = 1, giving 1 - 2 = -1.
    for (std::size_t k = 0; k <= count && static_cast<long long>(k) * step <= slack; ++k) {
        const double term = binomial * signedChoices(groups, i + 1, slack - static_cast<long long>(k) * step);
        sum += k % 2 == 0 ? term : -term;
        // Moves from binom(count, k) to binom(count, k + 1) without factorials.
        binomial = binomial * static_cast<double>(count - k) / static_cast<double>(k + 1);
    }
    return sum;
}

} // namespace

// The coefficient of l is the signed count of ways to raise some entries by one and stay within
// the budget. It is worked out from the costs without looking up the set, so the set must be the
// selection for this cost list and budget. Grouping equal levels avoids visiting all 2^d choices.
std::vector<double> combinationCoefficients(const MultiIndexSet& set, const std::vector<long long>& cost,
                                            long long budget) {
    const auto d = static_cast<std::size_t>(set.dims());
    std::vector<double> coefficients(set.size());
    std::vector<std::size_t> perLevel(cost.size(), 0);
    std::vector<std::size_t> distinct;
    std::vector<std::pair<long long, std::size_t>> groups;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const int* l = set[i];
        long long slack = budget;
        distinct.clear();
        for (std::size_t j = 0; j < d; ++j) {
            const auto v = static_cast<std::size_t>(l[j]);
            slack -= cost[v];
            if (perLevel[v]++ == 0)
                distinct.push_back(v);
        }
        // Only levels that can still be raised within the slack take part.
        groups.clear();
        for (std::size_t v : distinct) {
            // A level left out can be raised zero times, a factor of 1. With costs 0 and 1 and
            // budget 1, (0,0) has slack 1 and gets -1, while (0,1) has slack 0, no groups, and
            // gets 1.
            if (v + 1 < cost.size() && cost[v + 1] - cost[v] <= slack)
                groups.emplace_back(cost[v + 1] - cost[v], perLevel[v]);
            // Clearing just the touched counters readies perLevel for the next index.
            perLevel[v] = 0;
        }
        coefficients[i] = signedChoices(groups, 0, slack);
    }
    return coefficients;
}

} // namespace detail
} // namespace ZelGrid
