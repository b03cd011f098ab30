// Sparse-grid evaluation and construction, on the two grids of the verification suite:
//   global:   2 dimensions, 1 output, depth 15, total degree, Clenshaw-Curtis (225 points);
//   sequence: 2 dimensions, 32 outputs, depth 36, total degree, Leja, on [0.5, 8] x [-0.1, 1.7]
//             (703 points).
// Each evaluateBatch figure stands beside its floor: a plain dense product of a basis-value matrix
// (points x grid points) by a coefficient matrix (grid points x outputs) of the same shapes, the
// work any evaluation in a basis of that size has to do once the basis values are known.
// The time_per_point counter is in seconds per evaluated point.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "ZelvarionSparseGrid.hpp"

namespace {

namespace zg = ZelGrid;

constexpr double kPi = 3.141592653589793;

struct Setup {
    bool sequence;
    int outputs;
    std::vector<double> lower, upper;
};

const Setup kGlobal{false, 1, {-1.0, -1.0}, {1.0, 1.0}};
const Setup kSequence{true, 32, {0.5, -0.1}, {8.0, 1.7}};

void makeGrid(zg::ZelvarionSparseGrid& grid, const Setup& s) {
    if (s.sequence) {
        grid.makeSequenceGrid(2, s.outputs, 36, zg::depth_total_degree, zg::rule_leja);
        grid.setDomainTransform(s.lower.data(), s.upper.data());
    } else {
        grid.makeGlobalGrid(2, s.outputs, 15, zg::depth_total_degree, zg::rule_clenshaw_curtis);
    }
}

// The scenarios' functions: a log-density for the global grid, the 32-output signal model for the
// sequence grid.
std::vector<double> modelValues(const Setup& s, const std::vector<double>& points) {
    const std::size_t n = points.size() / 2;
    const auto m = static_cast<std::size_t>(s.outputs);
    std::vector<double> values(n * m);
    for (std::size_t i = 0; i < n; ++i) {
        const double x0 = points[2 * i], x1 = points[2 * i + 1];
        if (!s.sequence) {
            values[i] = -50.0 * ((x0 + 0.5) * (x0 + 0.5) + (x1 + 0.5) * (x1 + 0.5));
            continue;
        }
        for (std::size_t j = 0; j < m; ++j)
            values[i * m + j] = std::sin((static_cast<double>(j) * 0.03125 + 0.015625) * (kPi * x0) + x1);
    }
    return values;
}

std::vector<double> uniformBox(std::size_t n, const Setup& s, std::uint64_t seed) {
    std::mt19937_64 stream(seed);
    std::vector<double> x(2 * n);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t j = i % 2;
        x[i] = s.lower[j] + (s.upper[j] - s.lower[j]) * (static_cast<double>(stream() >> 11) * 0x1p-53);
    }
    return x;
}

void setPerPoint(benchmark::State& state, std::size_t n) {
    state.counters["time_per_point"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Argument: the number of points.
void BM_EvaluateBatch(benchmark::State& state, const Setup& s) {
    const auto n = static_cast<std::size_t>(state.range(0));
    zg::ZelvarionSparseGrid grid;
    makeGrid(grid, s);
    std::vector<double> points;
    grid.getNeededPoints(points);
    grid.loadNeededPoints(modelValues(s, points));
    const std::vector<double> x = uniformBox(n, s, 42);
    std::vector<double> y;
    for (auto _ : state) {
        grid.evaluateBatch(x, y);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.counters["grid_points"] = grid.getNumLoaded();
    setPerPoint(state, n);
}

// The floor: Y (n x m) = B (n x P) C (P x m), row by row, each row of Y accumulated over the
// columns of B; the inner loop runs over the outputs.
void BM_DenseProductFloor(benchmark::State& state, const Setup& s) {
    const auto n = static_cast<std::size_t>(state.range(0));
    zg::ZelvarionSparseGrid grid;
    makeGrid(grid, s);
    const auto p = static_cast<std::size_t>(grid.getNumNeeded());
    const auto m = static_cast<std::size_t>(s.outputs);
    std::mt19937_64 stream(7);
    auto u = [&] { return static_cast<double>(stream() >> 11) * 0x1p-53 - 0.5; };
    std::vector<double> b(n * p), c(p * m), y(n * m);
    for (double& v : b)
        v = u();
    for (double& v : c)
        v = u();
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            double* row = y.data() + i * m;
            for (std::size_t o = 0; o < m; ++o)
                row[o] = 0.0;
            const double* basis = b.data() + i * p;
            for (std::size_t k = 0; k < p; ++k) {
                const double w = basis[k];
                const double* coefficients = c.data() + k * m;
                for (std::size_t o = 0; o < m; ++o)
                    row[o] += w * coefficients[o];
            }
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.counters["grid_points"] = static_cast<double>(p);
    setPerPoint(state, n);
}

// make, read the needed points, load the values (computed once beforehand: the model's cost is the
// caller's, not the grid's).
void BM_Construct(benchmark::State& state, const Setup& s) {
    std::vector<double> values;
    {
        zg::ZelvarionSparseGrid grid;
        makeGrid(grid, s);
        std::vector<double> points;
        grid.getNeededPoints(points);
        values = modelValues(s, points);
    }
    std::vector<double> points;
    for (auto _ : state) {
        zg::ZelvarionSparseGrid grid;
        makeGrid(grid, s);
        grid.getNeededPoints(points);
        grid.loadNeededPoints(values);
        benchmark::DoNotOptimize(grid.getNumLoaded());
    }
}

BENCHMARK_CAPTURE(BM_EvaluateBatch, global, kGlobal)->Arg(100)->Arg(10000);
BENCHMARK_CAPTURE(BM_DenseProductFloor, global, kGlobal)->Arg(100)->Arg(10000);
BENCHMARK_CAPTURE(BM_EvaluateBatch, sequence, kSequence)->Arg(100)->Arg(10000);
BENCHMARK_CAPTURE(BM_DenseProductFloor, sequence, kSequence)->Arg(100)->Arg(10000);
BENCHMARK_CAPTURE(BM_Construct, global, kGlobal)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Construct, sequence, kSequence)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
