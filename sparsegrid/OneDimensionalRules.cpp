#include "OneDimensionalRules.hpp"
#include "ErrorMessage.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace ZelGrid {
namespace detail {

namespace {

constexpr double pi = 3.141592653589793238462643383279502884;
constexpr double eps = std::numeric_limits<double>::epsilon();

// Monic three-term recurrence p_{k+1}(x) = (x - alpha_k) p_k(x) - beta_k p_{k-1}(x), p_0 = 1,
// k = 0..n-1 (beta_0 unused). Its Jacobi matrix has alpha on the diagonal and sqrt(beta_k) beside
// it, so the roots of p_n are that matrix's eigenvalues.
struct Recurrence {
    std::vector<long double> alpha;
    std::vector<long double> beta;
};

// Number of roots of p_n at or below x (Sturm count): the negative pivots of J - x I. A vanishing
// pivot is replaced by -pivmin, as in the usual bisection for symmetric tridiagonal matrices, so a
// root exactly at x counts as below it.
std::size_t rootsBelow(const Recurrence& r, double x, double pivmin) {
    std::size_t count = 0;
    double pivot = 1.0;
    for (std::size_t k = 0; k < r.alpha.size(); ++k) {
        pivot = static_cast<double>(r.alpha[k] - x) - (k > 0 ? static_cast<double>(r.beta[k]) / pivot : 0.0);
        if (std::fabs(pivot) < pivmin)
            pivot = -pivmin;
        if (pivot < 0.0)
            ++count;
    }
    return count;
}

// p_n(x) and p_n'(x), both multiplied by the same power of two whenever they grow large: Newton
// needs only their ratio and bisection only the sign, and high degrees would overflow otherwise.
// Evaluated in long double where the platform has a wider type, which buys the last bits of the
// roots (plain double leaves them a few units in the last place off).
void evaluateRecurrence(const Recurrence& r, double x, long double& p, long double& dp) {
    long double pPrev = 0.0L, pCur = 1.0L, dPrev = 0.0L, dCur = 0.0L;
    const long double t = x;
    for (std::size_t k = 0; k < r.alpha.size(); ++k) {
        const long double b = k > 0 ? r.beta[k] : 0.0L;
        const long double pNext = (t - r.alpha[k]) * pCur - b * pPrev;
        const long double dNext = pCur + (t - r.alpha[k]) * dCur - b * dPrev;
        pPrev = pCur;
        pCur = pNext;
        dPrev = dCur;
        dCur = dNext;
        if (std::max(std::fabs(pCur), std::fabs(dCur)) > 0x1p400L) {
            pPrev *= 0x1p-400L;
            pCur *= 0x1p-400L;
            dPrev *= 0x1p-400L;
            dCur *= 0x1p-400L;
        }
    }
    p = pCur;
    dp = dCur;
}

// The one root of p_n in (lo, hi]: safeguarded Newton, bisecting whenever a step leaves the
// bracket, until the step is at rounding level. (lo itself may be the previous root.)
double polishRoot(const Recurrence& r, double lo, double hi) {
    long double p = 0.0L, dp = 0.0L;
    evaluateRecurrence(r, hi, p, dp);
    if (p == 0.0)
        return hi;
    const bool negativeAtHi = std::signbit(p);
    double x = 0.5 * (lo + hi);
    for (int iteration = 0; iteration < 200; ++iteration) {
        evaluateRecurrence(r, x, p, dp);
        if (p == 0.0)
            return x;
        if (std::signbit(p) == negativeAtHi)
            hi = x;
        else
            lo = x;
        const long double step = p / dp;
        double next = static_cast<double>(x - step);
        if (std::fabs(step) <= 2.0 * eps * std::max(std::fabs(x), DBL_MIN))
            return next;
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi);
        if (next == lo || next == hi)
            return x;
        x = next;
    }
    return x;
}

// All n roots of p_n in ascending order: bisection on the Sturm count isolates each root in a
// bracket of its own (no initial guesses needed, whatever the family), then Newton polishes it.
std::vector<double> recurrenceRoots(const Recurrence& r) {
    const std::size_t n = r.alpha.size();
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    double maxBeta = 1.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double alpha = static_cast<double>(r.alpha[k]);
        const double below = k > 0 ? static_cast<double>(r.beta[k]) : 0.0;
        const double above = k + 1 < n ? static_cast<double>(r.beta[k + 1]) : 0.0;
        const double radius = std::sqrt(below) + std::sqrt(above);
        lo = std::min(lo, alpha - radius);
        hi = std::max(hi, alpha + radius);
        maxBeta = std::max(maxBeta, below);
    }
    const double margin = 1e-3 * (hi - lo) + 1e-3;
    lo -= margin;
    hi += margin;
    const double pivmin = DBL_MIN * maxBeta;

    struct Bracket {
        double lo, hi;
        std::size_t below, belowHi; // roots at or below lo and hi: (lo, hi] holds the rest
    };
    std::vector<Bracket> pending{{lo, hi, 0, n}};
    std::vector<Bracket> isolated;
    isolated.reserve(n);
    while (!pending.empty()) {
        const Bracket b = pending.back();
        pending.pop_back();
        if (b.belowHi == b.below)
            continue;
        if (b.belowHi == b.below + 1) {
            isolated.push_back(b);
            continue;
        }
        const double mid = 0.5 * (b.lo + b.hi);
        if (mid <= b.lo || mid >= b.hi) { // roots closer than rounding: cannot happen for these families
            for (std::size_t c = b.below; c < b.belowHi; ++c)
                isolated.push_back({b.lo, b.hi, c, c + 1});
            continue;
        }
        const std::size_t below = rootsBelow(r, mid, pivmin);
        pending.push_back({mid, b.hi, below, b.belowHi});
        pending.push_back({b.lo, mid, b.below, below});
    }
    std::vector<double> roots(n);
    for (const Bracket& b : isolated)
        roots[b.below] = polishRoot(r, b.lo, b.hi);
    std::sort(roots.begin(), roots.end());
    return roots;
}

// Families symmetric about 0: average each root with its mirror so that the nodes are exactly
// symmetric (and the middle one exactly 0), which lets coincident nodes of different levels merge.
void symmetrise(std::vector<double>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n / 2; ++i) {
        const double v = 0.5 * (x[n - 1 - i] - x[i]);
        x[i] = -v;
        x[n - 1 - i] = v;
    }
    if (n % 2 == 1)
        x[n / 2] = 0.0;
}

void requireNodeCount(std::size_t n, std::size_t limit, const char* what) {
    if (n == 0 || n > limit)
        throw std::invalid_argument(ZelError::message("ZelGrid::detail::requireNodeCount()",
                                                      std::string("the ") + what + " with " +
                                                          std::to_string(n) + " nodes; supported are 1 to " +
                                                          std::to_string(limit)));
}

// cos(pi k / m) for 0 <= k <= m, through the sine of the complementary angle so that the result is
// exactly antisymmetric about k = m / 2 and exactly 0 there.
double cosPiFraction(std::uint64_t k, std::uint64_t m) {
    if (2 * k == m)
        return 0.0;
    if (2 * k < m)
        return std::sin(pi * static_cast<double>(m - 2 * k) / static_cast<double>(2 * m));
    return -std::sin(pi * static_cast<double>(2 * k - m) / static_cast<double>(2 * m));
}

// Reverses the lowest `bits` bits of j.
std::uint64_t reverseBits(std::uint64_t j, int bits) {
    std::uint64_t r = 0;
    for (int b = 0; b < bits; ++b) {
        r = (r << 1) | (j & 1u);
        j >>= 1;
    }
    return r;
}

// Appends the nodes cos(pi k / 2^e) for odd k in van der Corput order, stopping at `count` nodes.
void appendDyadicLevel(std::vector<double>& seq, int e, std::size_t count) {
    const std::uint64_t m = std::uint64_t{1} << e;
    const std::uint64_t newNodes = m / 2;
    for (std::uint64_t j = 0; j < newNodes && seq.size() < count; ++j)
        seq.push_back(cosPiFraction(2 * reverseBits(j, e - 1) + 1, m));
}

constexpr std::size_t saturated = std::numeric_limits<std::size_t>::max();

// Largest CC level whose point count still fits our limits (2^12 + 1 = 4097 nodes).
constexpr std::size_t maxClenshawCurtisNodes = 4097;
// Leja and Gauss nodes cost O(n^2) to O(n^3) per level; 257 nodes keep a grid's rules well below
// a second even when every level up to it is needed (degree 256 per dimension is far beyond what
// sparse grids are used for).
constexpr std::size_t maxComputedNodes = 257;

} // namespace

bool isKnownRule(int code) {
    switch (code) {
        case rule_clenshaw_curtis:
        case rule_clenshaw_curtis_interior:
        case rule_gauss_legendre:
        case rule_leja:
        case rule_gauss_laguerre:
        case rule_gauss_laguerre_odd:
        case rule_gauss_hermite:
        case rule_gauss_hermite_odd:
            return true;
        default:
            return false;
    }
}

const char* ruleName(TypeOneDRule rule) {
    switch (rule) {
        case rule_clenshaw_curtis:
            return "Clenshaw-Curtis";
        case rule_clenshaw_curtis_interior:
            return "interior Clenshaw-Curtis";
        case rule_gauss_legendre:
            return "Gauss-Legendre";
        case rule_leja:
            return "Leja";
        case rule_gauss_laguerre:
            return "Gauss-Laguerre";
        case rule_gauss_laguerre_odd:
            return "odd Gauss-Laguerre";
        case rule_gauss_hermite:
            return "Gauss-Hermite";
        case rule_gauss_hermite_odd:
            return "odd Gauss-Hermite";
    }
    return "unknown";
}

RuleDomain ruleDomain(TypeOneDRule rule) {
    switch (rule) {
        case rule_gauss_laguerre:
        case rule_gauss_laguerre_odd:
            return RuleDomain::half_line;
        case rule_gauss_hermite:
        case rule_gauss_hermite_odd:
            return RuleDomain::real_line;
        default:
            return RuleDomain::interval;
    }
}

bool isNested(TypeOneDRule rule) {
    return rule == rule_clenshaw_curtis || rule == rule_clenshaw_curtis_interior || rule == rule_leja;
}

std::size_t numNodes(TypeOneDRule rule, int level) {
    const auto l = static_cast<std::size_t>(level);
    switch (rule) {
        case rule_clenshaw_curtis:
            if (level == 0)
                return 1;
            return l < 63 ? (std::size_t{1} << l) + 1 : saturated;
        case rule_clenshaw_curtis_interior:
            return l < 63 ? (std::size_t{1} << (l + 1)) - 1 : saturated;
        case rule_gauss_laguerre_odd:
        case rule_gauss_hermite_odd:
            return 2 * l + 1;
        default:
            return l + 1;
    }
}

std::size_t maxNodesPerDimension(TypeOneDRule rule) {
    return rule == rule_clenshaw_curtis || rule == rule_clenshaw_curtis_interior ? maxClenshawCurtisNodes
                                                                                 : maxComputedNodes;
}

std::vector<double> clenshawCurtisNodes(std::size_t n) {
    requireNodeCount(n, saturated, "Clenshaw-Curtis rule");
    if (n == 1)
        return {0.0};
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = -cosPiFraction(i, n - 1);
    symmetrise(x);
    x.front() = -1.0;
    x.back() = 1.0;
    return x;
}

std::vector<double> gaussLegendreNodes(std::size_t n) {
    requireNodeCount(n, maxComputedNodes, "Gauss-Legendre rule");
    Recurrence r{std::vector<long double>(n, 0.0L), std::vector<long double>(n, 0.0L)};
    for (std::size_t k = 1; k < n; ++k) {
        const long double kk = static_cast<long double>(k) * static_cast<long double>(k);
        r.beta[k] = kk / (4.0L * kk - 1.0L);
    }
    std::vector<double> x = recurrenceRoots(r);
    symmetrise(x);
    return x;
}

std::vector<double> gaussLaguerreNodes(std::size_t n) {
    requireNodeCount(n, maxComputedNodes, "Gauss-Laguerre rule");
    Recurrence r{std::vector<long double>(n), std::vector<long double>(n, 0.0L)};
    for (std::size_t k = 0; k < n; ++k) {
        r.alpha[k] = 2.0L * static_cast<long double>(k) + 1.0L;
        r.beta[k] = static_cast<long double>(k) * static_cast<long double>(k);
    }
    return recurrenceRoots(r);
}

std::vector<double> gaussHermiteNodes(std::size_t n) {
    requireNodeCount(n, maxComputedNodes, "Gauss-Hermite rule");
    Recurrence r{std::vector<long double>(n, 0.0L), std::vector<long double>(n, 0.0L)};
    for (std::size_t k = 1; k < n; ++k)
        r.beta[k] = static_cast<long double>(k);
    std::vector<double> x = recurrenceRoots(r);
    symmetrise(x);
    return x;
}

std::vector<double> lejaSequence(std::size_t count) {
    requireNodeCount(count, maxComputedNodes, "Leja sequence");
    std::vector<double> seq{0.0, 1.0, -1.0};
    seq.resize(std::min<std::size_t>(count, 3));
    std::vector<double> sorted(seq);
    std::sort(sorted.begin(), sorted.end());
    // The maximiser found in each interval between sorted nodes, the start for the next search
    // there (a new node moves it only a little); NaN for an interval not searched yet.
    std::vector<double> start(sorted.size() > 1 ? sorted.size() - 1 : 0, std::nan(""));
    seq.reserve(count);
    while (seq.size() < count) {
        // Between two neighbouring nodes log prod |x - x_i| is concave, so its derivative
        // g(x) = sum 1/(x - x_i) falls from +inf to -inf and has one root, the interval's maximiser,
        // found by Newton's method kept inside a shrinking bracket.
        double bestX = 0.0, bestValue = 0.0;
        std::size_t bestInterval = 0;
        for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
            double lo = sorted[i], hi = sorted[i + 1];
            double x = start[i] > lo && start[i] < hi ? start[i] : 0.5 * (lo + hi);
            for (int iteration = 0; iteration < 200; ++iteration) {
                double g = 0.0, dg = 0.0;
                for (double node : seq) {
                    const double inv = 1.0 / (x - node);
                    g += inv;
                    dg -= inv * inv;
                }
                if (g == 0.0)
                    break;
                if (g > 0.0)
                    lo = x;
                else
                    hi = x;
                const double step = g / dg;
                if (std::fabs(step) <= 2.0 * eps * std::fabs(x)) {
                    x -= step;
                    break;
                }
                double next = x - step;
                if (!(next > lo && next < hi))
                    next = 0.5 * (lo + hi);
                if (next == lo || next == hi)
                    break;
                x = next;
            }
            start[i] = x;
            // The product itself: at most 257 factors of at most 2, and the maximum stays near the
            // capacity 2^-k of [-1, 1], far from underflow.
            double value = 1.0;
            for (double node : seq)
                value *= std::fabs(x - node);
            // Exact ties only come from symmetric node sets, where they are broken towards the
            // larger node; the tolerance keeps rounding from deciding them.
            const double tolerance = 1e-12 * bestValue;
            if (i == 0 || value > bestValue + tolerance ||
                (std::fabs(value - bestValue) <= tolerance && x > bestX)) {
                bestValue = value;
                bestX = x;
                bestInterval = i;
            }
        }
        seq.push_back(bestX);
        // The new node splits its interval in two, both searched afresh.
        sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(bestInterval) + 1, bestX);
        start[bestInterval] = std::nan("");
        start.insert(start.begin() + static_cast<std::ptrdiff_t>(bestInterval) + 1, std::nan(""));
    }
    return seq;
}

std::vector<double> nodeSequence(TypeOneDRule rule, std::size_t count) {
    requireNodeCount(count, maxNodesPerDimension(rule), ruleName(rule));
    std::vector<double> seq;
    seq.reserve(count);
    switch (rule) {
        case rule_clenshaw_curtis:
            for (double x : {0.0, 1.0, -1.0})
                if (seq.size() < count)
                    seq.push_back(x);
            for (int e = 2; seq.size() < count; ++e)
                appendDyadicLevel(seq, e, count);
            return seq;
        case rule_clenshaw_curtis_interior:
            for (int e = 1; seq.size() < count; ++e)
                appendDyadicLevel(seq, e, count);
            return seq;
        case rule_leja:
            return lejaSequence(count);
        default:
            throw std::invalid_argument(ZelError::prefix("ZelGrid::detail::nodeSequence()") + "the " +
                                        ruleName(rule) + " rule (code " +
                                        std::to_string(static_cast<int>(rule)) + ") is not nested");
    }
}

std::vector<double> levelNodes(TypeOneDRule rule, int level) {
    const std::size_t n = numNodes(rule, level);
    requireNodeCount(n, maxNodesPerDimension(rule), ruleName(rule));
    switch (rule) {
        case rule_clenshaw_curtis:
            return clenshawCurtisNodes(n);
        case rule_clenshaw_curtis_interior: {
            std::vector<double> x = clenshawCurtisNodes(n + 2);
            return std::vector<double>(x.begin() + 1, x.end() - 1);
        }
        case rule_gauss_legendre:
            return gaussLegendreNodes(n);
        case rule_leja: {
            std::vector<double> x = lejaSequence(n);
            std::sort(x.begin(), x.end());
            return x;
        }
        case rule_gauss_laguerre:
        case rule_gauss_laguerre_odd:
            return gaussLaguerreNodes(n);
        case rule_gauss_hermite:
        case rule_gauss_hermite_odd:
            return gaussHermiteNodes(n);
    }
    throw std::invalid_argument(ZelError::prefix("ZelGrid::detail::levelNodes()") +
                                "unknown one-dimensional rule code " +
                                std::to_string(static_cast<int>(rule)));
}

} // namespace detail
} // namespace ZelGrid
