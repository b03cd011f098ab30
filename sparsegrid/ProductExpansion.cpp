#include "ProductExpansion.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace ZelGrid {
namespace detail {

namespace {

constexpr std::size_t B = evaluationBlock;
// Terms whose products are summed into the block at once: the block's sums are loaded and stored
// once per group instead of once per term.
constexpr std::size_t group = 4;

void multiplyBlock(const double* ZELGRID_RESTRICT a, const double* ZELGRID_RESTRICT b,
                   double* ZELGRID_RESTRICT out) {
    for (std::size_t p = 0; p < B; ++p)
        out[p] = a[p] * b[p];
}

void copyBlock(const double* ZELGRID_RESTRICT a, double* ZELGRID_RESTRICT out) {
    for (std::size_t p = 0; p < B; ++p)
        out[p] = a[p];
}

// sums[o][p] += sum_g c[g][o] phi[g][p] for a full group of terms.
void accumulateGroup(const double* const* c, const double* ZELGRID_RESTRICT phi, std::size_t m,
                     double* ZELGRID_RESTRICT sums) {
    const double* ZELGRID_RESTRICT phi0 = phi;
    const double* ZELGRID_RESTRICT phi1 = phi + B;
    const double* ZELGRID_RESTRICT phi2 = phi + 2 * B;
    const double* ZELGRID_RESTRICT phi3 = phi + 3 * B;
    for (std::size_t o = 0; o < m; ++o) {
        const double c0 = c[0][o], c1 = c[1][o], c2 = c[2][o], c3 = c[3][o];
        double* ZELGRID_RESTRICT s = sums + o * B;
        for (std::size_t p = 0; p < B; ++p)
            s[p] += (c0 * phi0[p] + c1 * phi1[p]) + (c2 * phi2[p] + c3 * phi3[p]);
    }
}

// The same for one term (the tail of the last group).
void accumulateTerm(const double* c, const double* ZELGRID_RESTRICT phi, std::size_t m,
                    double* ZELGRID_RESTRICT sums) {
    for (std::size_t o = 0; o < m; ++o) {
        const double co = c[o];
        double* ZELGRID_RESTRICT s = sums + o * B;
        for (std::size_t p = 0; p < B; ++p)
            s[p] += co * phi[p];
    }
}

} // namespace

ProductExpansion::ProductExpansion(int dims, std::vector<int> functions)
    : numDims(dims), termFunctions(std::move(functions)) {
    const auto d = static_cast<std::size_t>(numDims);
    const std::size_t k = numTerms();
    firstChanged.assign(k, 0);
    for (std::size_t t = 1; t < k; ++t) {
        const int* prev = termFunctions.data() + (t - 1) * d;
        const int* cur = termFunctions.data() + t * d;
        std::size_t j = 0;
        while (j + 1 < d && prev[j] == cur[j])
            ++j;
        firstChanged[t] = static_cast<int>(j);
    }
}

void ProductExpansion::setCoefficients(std::vector<double> c, int m) {
    coefficients = std::move(c);
    outputs = m;
}

void ProductExpansion::evaluate(const OneDimensionalBasis& basis, const CanonicalMap& map, const double* x,
                                std::size_t n, double* y) const {
    const auto d = static_cast<std::size_t>(numDims);
    const auto m = static_cast<std::size_t>(outputs);
    const std::size_t numFunctions = basis.numFunctions();
    const std::size_t terms = numTerms();
    if (n == 0 || m == 0)
        return;

    // One allocation per call: canonical abscissas, the basis tables of every dimension, the
    // partial products over the leading dimensions, the products of one group of terms, and the
    // block's sums (output-major, so that each update is a sweep over the block).
    std::vector<double> work(d * B + d * numFunctions * B + d * B + group * B + m * B + basis.scratchSize());
    double* t = work.data();
    double* tables = t + d * B;
    double* partial = tables + d * numFunctions * B;
    double* products = partial + d * B;
    double* sums = products + group * B;
    double* scratch = sums + m * B;
    const double* c[group];

    for (std::size_t start = 0; start < n; start += B) {
        const std::size_t count = std::min(B, n - start);
        for (std::size_t j = 0; j < d; ++j) {
            const double shift = map.shift[j], scale = map.scale[j];
            double* tj = t + j * B;
            for (std::size_t p = 0; p < count; ++p)
                tj[p] = (x[(start + p) * d + j] - shift) * scale;
            // Pad a short block with a valid abscissa; those results are never read.
            for (std::size_t p = count; p < B; ++p)
                tj[p] = tj[0];
            basis.values(tj, tables + j * numFunctions * B, scratch);
        }
        std::fill(sums, sums + m * B, 0.0);

        std::size_t filled = 0;
        for (std::size_t k = 0; k < terms; ++k) {
            // partial[j] = prod_{i <= j} phi_{f(k, i)}, recomputed from the first dimension whose
            // function differs from the previous term's; the last factor goes to the group.
            const int* f = termFunctions.data() + k * d;
            auto row = [&](std::size_t j) {
                return tables + (j * numFunctions + static_cast<std::size_t>(f[j])) * B;
            };
            double* product = products + filled * B;
            if (d == 1) {
                copyBlock(row(0), product);
            } else {
                for (auto j = static_cast<std::size_t>(firstChanged[k]); j + 1 < d; ++j) {
                    if (j == 0)
                        copyBlock(row(0), partial);
                    else
                        multiplyBlock(partial + (j - 1) * B, row(j), partial + j * B);
                }
                multiplyBlock(partial + (d - 2) * B, row(d - 1), product);
            }
            c[filled] = coefficients.data() + k * m;
            if (++filled == group) {
                accumulateGroup(c, products, m, sums);
                filled = 0;
            }
        }
        for (std::size_t g = 0; g < filled; ++g)
            accumulateTerm(c[g], products + g * B, m, sums);

        for (std::size_t p = 0; p < count; ++p)
            for (std::size_t o = 0; o < m; ++o)
                y[(start + p) * m + o] = sums[o * B + p];
    }
}

namespace {

// target -= w source over m entries, in fixed runs of 4 that the compiler vectorises at -O2.
void subtractScaled(double w, const double* ZELGRID_RESTRICT source, std::size_t m,
                    double* ZELGRID_RESTRICT target) {
    std::size_t o = 0;
    for (; o + 4 <= m; o += 4)
        for (std::size_t i = 0; i < 4; ++i)
            target[o + i] -= w * source[o + i];
    for (; o < m; ++o)
        target[o] -= w * source[o];
}

} // namespace

void solveAlongLines(int dims, const std::vector<int>& tuples, const OneDimensionalBasis& basis,
                     const std::vector<double>& nodes, int outputs, std::vector<double>& values) {
    const auto d = static_cast<std::size_t>(dims);
    const auto m = static_cast<std::size_t>(outputs);
    const std::size_t numPoints = tuples.size() / d;
    const std::size_t numFunctions = basis.numFunctions();
    if (m == 0 || numPoints == 0)
        return;
    std::vector<std::size_t> order(numPoints), lineStart, cursor;
    std::vector<double> table(numFunctions * B), scratch(basis.scratchSize()), t(B);

    for (std::size_t j = 0; j < d; ++j) {
        // Group the points into lines along dimension j (equal coordinates elsewhere), each line
        // sorted by its function index in dimension j.
        auto before = [&](std::size_t a, std::size_t b) {
            const int* ta = tuples.data() + a * d;
            const int* tb = tuples.data() + b * d;
            for (std::size_t i = 0; i < d; ++i)
                if (i != j && ta[i] != tb[i])
                    return ta[i] < tb[i];
            return ta[j] < tb[j];
        };
        auto sameLine = [&](std::size_t a, std::size_t b) {
            const int* ta = tuples.data() + a * d;
            const int* tb = tuples.data() + b * d;
            for (std::size_t i = 0; i < d; ++i)
                if (i != j && ta[i] != tb[i])
                    return false;
            return true;
        };
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(), before);
        lineStart.clear();
        for (std::size_t e = 0; e < numPoints; ++e)
            if (e == 0 || !sameLine(order[e - 1], order[e]))
                lineStart.push_back(e);
        lineStart.push_back(numPoints);
        cursor.assign(lineStart.begin(), lineStart.end() - 1);

        // Forward substitution along every line, c_a = v_a - sum over earlier b of phi_b(x_a) c_b,
        // taking the nodes a block at a time so that each basis table serves all lines.
        auto functionOf = [&](std::size_t e) { return static_cast<std::size_t>(tuples[order[e] * d + j]); };
        for (std::size_t first = 0; first < numFunctions; first += B) {
            const std::size_t last = std::min(first + B, numFunctions);
            for (std::size_t p = 0; p < B; ++p)
                t[p] = nodes[std::min(first + p, last - 1)];
            basis.values(t.data(), table.data(), scratch.data());
            for (std::size_t line = 0; line + 1 < lineStart.size(); ++line) {
                std::size_t& e = cursor[line];
                for (; e < lineStart[line + 1] && functionOf(e) < last; ++e) {
                    const std::size_t p = functionOf(e) - first;
                    double* target = values.data() + order[e] * m;
                    for (std::size_t earlier = lineStart[line]; earlier < e; ++earlier) {
                        const double w = table[functionOf(earlier) * B + p];
                        if (w != 0.0)
                            subtractScaled(w, values.data() + order[earlier] * m, m, target);
                    }
                }
            }
        }
    }
}

} // namespace detail
} // namespace ZelGrid
