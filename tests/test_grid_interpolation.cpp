// Interpolation by global and sequence grids: polynomial exactness, domain transforms, the
// accuracy of the grids the verification suite builds, errors and edge cases.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ZelvarionSparseGrid.hpp"

namespace {

namespace zg = ZelGrid;
using Grid = zg::ZelvarionSparseGrid;

constexpr double kPi = 3.141592653589793;

// Uniform points of a box from a fixed 64-bit stream, the same on every platform.
std::vector<double> boxPoints(std::size_t n, const std::vector<double>& lo, const std::vector<double>& hi,
                              std::uint64_t seed) {
    // The standard fixes the output of mt19937_64 but not that of its distributions, so the
    // conversion to doubles is done by hand below.
    std::mt19937_64 stream(seed);
    std::vector<double> x(n * lo.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Coordinates are stored point by point, so the remainder gives the dimension whose bounds
        // apply.
        const std::size_t j = i % lo.size();
        // The top 53 bits fit a double exactly, and scaling by 2^-53 puts them in [0, 1). The
        // largest value is 1 - 2^-53, so u itself does not reach 1.
        const double u = static_cast<double>(stream() >> 11) * 0x1p-53;
        x[i] = lo[j] + (hi[j] - lo[j]) * u;
    }
    return x;
}

// Lets a test run the same case on both kinds of grid by changing one flag. Exceptions from the
// grid pass straight through to the caller.
void make(Grid& grid, bool sequence, int dims, int outputs, int depth, zg::TypeDepth type,
          zg::TypeOneDRule rule) {
    if (sequence)
        grid.makeSequenceGrid(dims, outputs, depth, type, rule);
    else
        grid.makeGlobalGrid(dims, outputs, depth, type, rule);
}

// Loads f (m outputs per point, given the point) at the needed points.
void load(Grid& grid, const std::function<void(const double*, double*)>& f) {
    // The points come in domain coordinates, after any transform, so f is sampled where the grid
    // will later be evaluated. Afterwards the grid has no needed points left.
    std::vector<double> points;
    grid.getNeededPoints(points);
    const auto d = static_cast<std::size_t>(grid.getNumDimensions());
    const auto m = static_cast<std::size_t>(grid.getNumOutputs());
    std::vector<double> values(static_cast<std::size_t>(grid.getNumNeeded()) * m);
    // The maximum avoids a division by zero for a grid without outputs. In that case values is
    // empty, the loop does not run and f is not called.
    for (std::size_t i = 0; i < values.size() / std::max<std::size_t>(m, 1); ++i)
        f(&points[i * d], &values[i * m]);
    grid.loadNeededPoints(values);
}

// All exponent vectors of total degree <= degree in d dimensions.
std::vector<std::vector<int>> monomials(int d, int degree) {
    std::vector<std::vector<int>> all;
    std::vector<int> alpha(static_cast<std::size_t>(d), 0);
    // The lambda calls itself, which is why it is held in a std::function. It fills alpha from
    // dimension j on and passes down the degree still left. For d = 2 and degree 1 the result is
    // (0,0), (0,1), (1,0).
    std::function<void(int, int)> next = [&](int j, int left) {
        if (j == d) {
            all.push_back(alpha);
            return;
        }
        for (int a = 0; a <= left; ++a) {
            // alpha is shared by all levels of the recursion and need not be reset, because deeper
            // entries are written again before the next copy is stored.
            alpha[static_cast<std::size_t>(j)] = a;
            next(j + 1, left - a);
        }
    };
    next(0, degree);
    return all;
}

double monomial(const std::vector<int>& alpha, const double* x) {
    // An exponent of 0 contributes a factor of 1 even where x is 0, since std::pow(0, 0) is 1.
    double v = 1.0;
    for (std::size_t j = 0; j < alpha.size(); ++j)
        v *= std::pow(x[j], alpha[j]);
    return v;
}

TEST(GridInterpolation, ReproducesEveryMonomialUpToTheDepth) {
    struct Case {
        bool sequence;
        zg::TypeOneDRule rule;
        int dims, depth;
        // The two unbounded families are sampled over wider boxes and carry looser bounds than the
        // rules on [-1, 1].
        double lo, hi, tolerance; // sample box and error bound relative to max(1, |x^a|)
    };
    std::vector<Case> cases;
    const struct {
        zg::TypeOneDRule rule;
        double lo, hi, tolerance;
        // Only the three rules marked true are also run as sequence grids; the Gauss rules are
        // refused there.
        bool hasSequence;
    } rules[] = {{zg::rule_clenshaw_curtis, -1.0, 1.0, 1e-13, true},
                 {zg::rule_clenshaw_curtis_interior, -1.0, 1.0, 1e-13, true},
                 {zg::rule_gauss_legendre, -1.0, 1.0, 1e-13, false},
                 {zg::rule_leja, -1.0, 1.0, 1e-13, true},
                 {zg::rule_gauss_laguerre, 0.0, 6.0, 3e-11, false},
                 {zg::rule_gauss_laguerre_odd, 0.0, 6.0, 3e-11, false},
                 {zg::rule_gauss_hermite, -3.0, 3.0, 1e-12, false},
                 {zg::rule_gauss_hermite_odd, -3.0, 3.0, 1e-12, false}};
    // Eight rules with two sizes each, plus two sequence sizes for three of them, make 22 cases.
    // With both depth types that is 44 grids.
    for (const auto& r : rules) {
        cases.push_back({false, r.rule, 2, 6, r.lo, r.hi, r.tolerance});
        cases.push_back({false, r.rule, 3, 4, r.lo, r.hi, r.tolerance});
        if (r.hasSequence) {
            cases.push_back({true, r.rule, 2, 6, r.lo, r.hi, r.tolerance});
            cases.push_back({true, r.rule, 3, 4, r.lo, r.hi, r.tolerance});
        }
    }
    for (const Case& c : cases) {
        for (zg::TypeDepth type : {zg::depth_level, zg::depth_total_degree}) {
            SCOPED_TRACE(testing::Message()
                         << (c.sequence ? "sequence" : "global") << " grid, rule " << c.rule
                         << ", depth type " << type << ", " << c.dims << " dimensions, depth " << c.depth);
            // Each monomial becomes one output, so a single grid checks the whole space at once:
            // 28 outputs for two dimensions and degree 6, 35 for three dimensions and degree 4.
            const std::vector<std::vector<int>> alphas = monomials(c.dims, c.depth);
            Grid grid;
            make(grid, c.sequence, c.dims, static_cast<int>(alphas.size()), c.depth, type, c.rule);
            load(grid, [&](const double* x, double* y) {
                for (std::size_t k = 0; k < alphas.size(); ++k)
                    y[k] = monomial(alphas[k], x);
            });
            const std::vector<double> lo(static_cast<std::size_t>(c.dims), c.lo),
                hi(static_cast<std::size_t>(c.dims), c.hi);
            const std::vector<double> x = boxPoints(50, lo, hi, 7);
            std::vector<double> y;
            grid.evaluateBatch(x, y);
            // An assertion that stops the test, because the loops below index y on the strength of
            // this size.
            ASSERT_EQ(y.size(), 50 * alphas.size());
            // The error is divided by the exact value only where that exceeds 1 in size, so
            // monomials near zero are judged by absolute error. On the Laguerre box x^6 reaches
            // 46656, where 3e-11 allows about 1.4e-6.
            double worst = 0.0;
            for (std::size_t i = 0; i < 50; ++i)
                for (std::size_t k = 0; k < alphas.size(); ++k) {
                    const double exact = monomial(alphas[k], &x[i * static_cast<std::size_t>(c.dims)]);
                    worst = std::max(worst, std::fabs(y[i * alphas.size() + k] - exact) /
                                                std::max(1.0, std::fabs(exact)));
                }
            EXPECT_LT(worst, c.tolerance);
        }
    }
}

// Nested grids interpolate: at their own points they return the loaded values.
TEST(GridInterpolation, NestedGridsReturnTheLoadedValuesAtTheirPoints) {
    // The Gauss rules are left out, since their grids are not nested and need not return the
    // loaded values at their own points.
    for (zg::TypeOneDRule rule : {zg::rule_clenshaw_curtis, zg::rule_clenshaw_curtis_interior, zg::rule_leja})
        for (bool sequence : {false, true}) {
            SCOPED_TRACE(testing::Message() << "rule " << rule << (sequence ? " sequence" : " global"));
            Grid grid;
            make(grid, sequence, 2, 1, 7, zg::depth_total_degree, rule);
            // The function is not a polynomial, so agreement at the nodes comes from interpolation
            // and not from polynomial exactness.
            load(grid, [](const double* x, double* y) { y[0] = std::exp(x[0]) * std::cos(3.0 * x[1]); });
            std::vector<double> points;
            grid.getLoadedPoints(points);
            std::vector<double> y;
            grid.evaluateBatch(points, y);
            // There is one output, so y has one entry per point and i indexes both.
            for (std::size_t i = 0; i < y.size(); ++i)
                EXPECT_NEAR(y[i], std::exp(points[2 * i]) * std::cos(3.0 * points[2 * i + 1]), 1e-13);
        }
}

// On Leja nodes the global grid (hierarchical Lagrange form) and the sequence grid (Newton form)
// hold the same points and the same polynomial space: two independent paths to one interpolant.
TEST(GridInterpolation, GlobalAndSequenceLejaGridsAgree) {
    Grid global, sequence;
    global.makeGlobalGrid(3, 2, 9, zg::depth_total_degree, zg::rule_leja);
    sequence.makeSequenceGrid(3, 2, 9, zg::depth_total_degree, zg::rule_leja);
    // Both grids should have 12 * 11 * 10 / 6 = 220 points, one for each exponent vector of total
    // degree up to 9 in three dimensions.
    ASSERT_EQ(global.getNumNeeded(), sequence.getNumNeeded());
    auto f = [](const double* x, double* y) {
        y[0] = std::sin(2.0 * x[0] + x[1] * x[2]);
        // On the sample box the denominator stays between 1 and 5, so the function is smooth there
        // but still not a polynomial.
        y[1] = 1.0 / (3.0 + x[0] - x[2]);
    };
    load(global, f);
    load(sequence, f);
    const std::vector<double> x = boxPoints(200, {-1, -1, -1}, {1, 1, 1}, 11);
    std::vector<double> a, b;
    global.evaluateBatch(x, a);
    sequence.evaluateBatch(x, b);
    ASSERT_EQ(a.size(), b.size());
    // The tolerance allows for rounding only. The two forms add up their terms differently, so
    // bitwise equality cannot be expected.
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 1e-12) << i;
}

// The grid of the two-dimensional scenario: interpolating a log-density.
TEST(GridAccuracy, GlobalClenshawCurtisDepth15ReproducesAQuadraticAndApproximatesExp) {
    auto quadratic = [](const double* x) {
        return 1.0 + 2.0 * x[0] - x[1] + 0.5 * x[0] * x[0] - 0.25 * x[0] * x[1] + 3.0 * x[1] * x[1];
    };
    Grid q, e;
    // The optional trailing arguments are spelled out with neutral values. Anisotropic weights, a
    // non-zero alpha and a custom file are refused, as the error tests below show.
    q.makeGlobalGrid(2, 1, 15, zg::depth_total_degree, zg::rule_clenshaw_curtis, nullptr, 0.0, 0.0, nullptr,
                     nullptr);
    e.makeGlobalGrid(2, 1, 15, zg::depth_total_degree, zg::rule_clenshaw_curtis, nullptr, 0.0, 0.0, nullptr,
                     nullptr);
    load(q, [&](const double* x, double* y) { y[0] = quadratic(x); });
    load(e, [](const double* x, double* y) { y[0] = std::exp(x[0] + x[1]); });
    const std::vector<double> x = boxPoints(10000, {-1, -1}, {1, 1}, 3);
    std::vector<double> yq, ye;
    q.evaluateBatch(x, yq);
    e.evaluateBatch(x, ye);
    // The two bounds measure different things. The quadratic has total degree 2, well within depth
    // 15, so only rounding remains; the exponential also carries the error of cutting off its
    // higher-degree terms.
    double worstQ = 0.0, worstE = 0.0;
    for (std::size_t i = 0; i < 10000; ++i) {
        worstQ = std::max(worstQ, std::fabs(yq[i] - quadratic(&x[2 * i])));
        worstE = std::max(worstE, std::fabs(ye[i] - std::exp(x[2 * i] + x[2 * i + 1])));
    }
    EXPECT_LT(worstQ, 1e-12);
    EXPECT_LT(worstE, 1e-10);
}

// The surrogate of the inference scenario: 32 outputs of a sine model on a transformed box.
TEST(GridAccuracy, SequenceLejaDepth36InterpolatesTheSignalModel) {
    Grid grid;
    grid.makeSequenceGrid(2, 32, 36, zg::depth_total_degree, zg::rule_leja, nullptr, nullptr);
    // The bounds are given per dimension: the first parameter runs over [0.5, 8.0], the second
    // over [-0.1, 1.7]. The sample box further down must repeat these numbers.
    const double lower[] = {0.5, -0.1}, upper[] = {8.0, 1.7};
    grid.setDomainTransform(lower, upper);
    // Leja adds one node per level, so the count is that of the exponent pairs with sum up to 36:
    // 38 * 37 / 2 = 703.
    ASSERT_EQ(grid.getNumNeeded(), 703);
    auto model = [](const double* x, double* y) {
        // The last output oscillates fastest. For j = 31 the factor is 0.984375, so at x[0] = 8
        // the phase is 7.875 pi, nearly four full periods from zero, which is what calls for the
        // large depth.
        for (int j = 0; j < 32; ++j)
            y[j] = std::sin((j * 0.03125 + 0.015625) * (kPi * x[0]) + x[1]);
    };
    load(grid, model);
    const std::vector<double> x = boxPoints(10000, {0.5, -0.1}, {8.0, 1.7}, 5);
    std::vector<double> y;
    grid.evaluateBatch(x, y);
    ASSERT_EQ(y.size(), 320000u);
    // The buffer must hold as many entries as the model writes, 32.
    double worst = 0.0, exact[32];
    for (std::size_t i = 0; i < 10000; ++i) {
        model(&x[2 * i], exact);
        for (std::size_t j = 0; j < 32; ++j)
            worst = std::max(worst, std::fabs(y[32 * i + j] - exact[j]));
    }
    EXPECT_LT(worst, 1e-9);
}

TEST(GridTransforms, PointsMapOntoTheDomainAndPolynomialsStayExact) {
    struct Case {
        bool sequence;
        zg::TypeOneDRule rule;
        std::vector<double> a, b;
        // An independent statement of the transform, against which the grid's own points are
        // compared. The meaning of b depends on the rule: upper end, rate or variance.
        std::function<double(double, double, double)> map; // canonical t to the domain, given (a, b)
    };
    // Written as a weighted sum of both ends so that t = -1 gives exactly a and t = 1 exactly b,
    // with no rounding from b - a.
    auto interval = [](double t, double a, double b) { return 0.5 * ((1.0 - t) * a + (1.0 + t) * b); };
    const Case cases[] = {
        {false, zg::rule_clenshaw_curtis, {2.0, -1.0}, {5.0, 3.0}, interval},
        {true, zg::rule_leja, {0.5, -0.1}, {8.0, 1.7}, interval},
        {false, zg::rule_gauss_legendre, {-2.0, 1.0}, {2.0, 5.0}, interval},
        {false,
         zg::rule_gauss_laguerre,
         {1.0, -2.0},
         {3.0, 0.5},
         [](double t, double a, double b) { return a + t / b; }},
        {false,
         zg::rule_gauss_hermite_odd,
         {1.0, -2.0},
         {4.0, 0.25},
         [](double t, double a, double b) { return a + std::sqrt(b) * t; }},
    };
    // The total degree is 3, within the depth of 4. The transforms are linear in each coordinate,
    // so q remains a polynomial of the same degree in canonical coordinates and must be
    // reproduced.
    auto q = [](const double* x) { return 1.0 + x[0] - 2.0 * x[0] * x[1] + x[1] * x[1] * x[1]; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule);
        // The canonical grid gets no transform and supplies the nodes t, in the same order as the
        // transformed nodes x.
        Grid canonical, grid;
        make(canonical, c.sequence, 2, 1, 4, zg::depth_total_degree, c.rule);
        make(grid, c.sequence, 2, 1, 4, zg::depth_total_degree, c.rule);
        grid.setDomainTransform(c.a.data(), c.b.data());
        EXPECT_FALSE(canonical.isSetDomainTransfrom());
        EXPECT_TRUE(grid.isSetDomainTransfrom());
        std::vector<double> a, b, t, x;
        grid.getDomainTransform(a, b);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        canonical.getNeededPoints(t);
        grid.getNeededPoints(x);
        ASSERT_EQ(t.size(), x.size());
        // i % 2 is the dimension, as both grids have two. The tolerance of 1e-15 leaves room for
        // little more than the last rounding.
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(x[i], c.map(t[i], c.a[i % 2], c.b[i % 2]), 1e-15 * std::max(1.0, std::fabs(x[i])));
        load(grid, [&](const double* p, double* y) { y[0] = q(p); });
        std::vector<double> loaded;
        grid.getLoadedPoints(loaded);
        // Exact equality: loading values must change neither the points nor their order.
        EXPECT_EQ(loaded, x);
        // The box is the image of canonical [-1, 1]. For Laguerre it begins below a, at 1 - 1/3 in
        // the first dimension, which is fine because the interpolant equals the polynomial
        // everywhere, not just on the domain.
        const std::vector<double> box =
            boxPoints(100, {c.map(-1.0, c.a[0], c.b[0]), c.map(-1.0, c.a[1], c.b[1])},
                      {c.map(1.0, c.a[0], c.b[0]), c.map(1.0, c.a[1], c.b[1])}, 9);
        std::vector<double> y;
        grid.evaluateBatch(box, y);
        for (std::size_t i = 0; i < 100; ++i)
            EXPECT_NEAR(y[i], q(&box[2 * i]), 1e-11 * std::max(1.0, std::fabs(q(&box[2 * i]))));
    }
    // Clenshaw-Curtis end points land exactly on the interval's ends.
    Grid line;
    line.makeGlobalGrid(1, 1, 1, zg::depth_level, zg::rule_clenshaw_curtis);
    line.setDomainTransform(std::vector<double>{2.0}, std::vector<double>{5.0});
    std::vector<double> ends;
    line.getNeededPoints(ends);
    // The centre comes first, then the upper end, then the lower one. Compared without tolerance,
    // since all three values are exact in binary.
    EXPECT_EQ(ends, (std::vector<double>{3.5, 5.0, 2.0}));
}

TEST(GridTransforms, LoadedValuesMoveWithTheirPoints) {
    Grid grid;
    grid.makeSequenceGrid(1, 1, 4, zg::depth_level, zg::rule_leja);
    load(grid, [](const double* x, double* y) { y[0] = x[0] * x[0]; });
    // The transform is set after loading on purpose. Values belong to the canonical nodes, so
    // moving the domain to [10, 12] moves the function along with it.
    grid.setDomainTransform(std::vector<double>{10.0}, std::vector<double>{12.0});
    std::vector<double> points, y;
    grid.getLoadedPoints(points);
    // The first Leja node is the canonical 0, which maps to the middle of the interval.
    EXPECT_EQ(points[0], 11.0);
    // At 11.5 the result is 0.5 squared, 0.25, and not 11.5 squared, because the values were
    // sampled before the move.
    grid.evaluateBatch({11.5, 12.0}, y); // canonical 0.5 and 1
    EXPECT_NEAR(y[0], 0.25, 1e-14);
    EXPECT_NEAR(y[1], 1.0, 1e-14);
}

// Runs call and checks that it throws E with a message that starts "ERROR:" and holds `fragment`.
template <class E>
void expectError(const std::function<void()>& call, const std::string& fragment, const char* what) {
    // E is caught before std::exception; in the other order the base class would take the expected
    // error as well. The fragment ties the refusal to its cause, so an error thrown for another
    // reason does not pass.
    try {
        call();
        ADD_FAILURE() << what << ": no exception";
    } catch (const E& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("ERROR:", 0), 0u) << what << ": " << message;
        EXPECT_NE(message.find(fragment), std::string::npos) << what << ": " << message;
    } catch (const std::exception& other) {
        ADD_FAILURE() << what << ": wrong exception type: " << other.what();
    }
}

TEST(GridErrors, BadArgumentsAreRefusedWithInvalidArgument) {
    const auto cc = zg::rule_clenshaw_curtis;
    const auto total = zg::depth_total_degree;
    struct Case {
        const char* what;
        std::function<void(Grid&)> call;
        std::string fragment;
    };
    // All arrays have two entries to suit the two-dimensional grids below, with the bad value in
    // one or both of them.
    const double one[] = {1.0, 1.0}, zero[] = {0.0, 0.0}, minusOne[] = {-1.0, 1.0}, nan[] = {NAN, 1.0},
                 inf[] = {1.0, INFINITY}, two[] = {2.0, 2.0};
    // The limits are reached by numbers: one-dimensional Clenshaw-Curtis grows as 2^l + 1, which
    // is 4097 at level 12, and 1000 Leja dimensions at depth 4 would need about 4.2e10 points.
    // Both must be refused without building the grid.
    const Case cases[] = {
        {"no dimensions", [&](Grid& g) { g.makeGlobalGrid(0, 1, 2, total, cc); }, "dimensions"},
        {"negative dimensions", [&](Grid& g) { g.makeSequenceGrid(-1, 1, 2, total, zg::rule_leja); },
         "dimensions"},
        {"negative outputs", [&](Grid& g) { g.makeGlobalGrid(2, -1, 2, total, cc); }, "outputs"},
        {"negative depth", [&](Grid& g) { g.makeSequenceGrid(2, 1, -1, total, zg::rule_leja); }, "depth"},
        {"depth type 2", [&](Grid& g) { g.makeGlobalGrid(2, 1, 2, static_cast<zg::TypeDepth>(2), cc); },
         "code 2"},
        {"depth type 0", [&](Grid& g) { g.makeSequenceGrid(2, 1, 2, static_cast<zg::TypeDepth>(0), cc); },
         "code 0"},
        {"rule 38", [&](Grid& g) { g.makeGlobalGrid(2, 1, 2, total, static_cast<zg::TypeOneDRule>(38)); },
         "code 38"},
        {"rule 3", [&](Grid& g) { g.makeSequenceGrid(2, 1, 2, total, static_cast<zg::TypeOneDRule>(3)); },
         "code 3"},
        {"sequence Gauss-Legendre",
         [&](Grid& g) { g.makeSequenceGrid(2, 1, 2, total, zg::rule_gauss_legendre); }, "code 5"},
        {"sequence Gauss-Hermite",
         [&](Grid& g) { g.makeSequenceGrid(2, 1, 2, total, zg::rule_gauss_hermite); }, "code 34"},
        {"anisotropic weights",
         [&](Grid& g) {
             const int weights[] = {1, 2};
             g.makeGlobalGrid(2, 1, 2, total, cc, weights);
         },
         "anisotropic"},
        {"alpha", [&](Grid& g) { g.makeGlobalGrid(2, 1, 2, total, cc, nullptr, 0.5); }, "alpha"},
        {"custom file",
         [&](Grid& g) { g.makeGlobalGrid(2, 1, 2, total, cc, nullptr, 0.0, 0.0, "rule.table"); }, "custom"},
        {"level limits",
         [&](Grid& g) {
             const int limits[] = {2, 2};
             g.makeSequenceGrid(2, 1, 2, total, zg::rule_leja, nullptr, limits);
         },
         "level limits"},
        {"too many nodes in one dimension", [&](Grid& g) { g.makeGlobalGrid(1, 1, 13, zg::depth_level, cc); },
         "4097"},
        {"too many points", [&](Grid& g) { g.makeSequenceGrid(1000, 1, 4, total, zg::rule_leja); }, "points"},
        {"transform of the wrong length",
         [&](Grid& g) {
             // The grid is made first because the expected length is its number of dimensions.
             // Here a has one entry where two are needed.
             g.makeGlobalGrid(2, 1, 2, total, cc);
             g.setDomainTransform(std::vector<double>{0.0}, std::vector<double>{1.0, 2.0});
         },
         "expected 2"},
        {"transform a = b",
         [&](Grid& g) {
             g.makeGlobalGrid(2, 1, 2, total, cc);
             g.setDomainTransform(one, one);
         },
         "a < b"},
        {"transform a > b",
         [&](Grid& g) {
             g.makeGlobalGrid(2, 1, 2, total, cc);
             g.setDomainTransform(two, one);
         },
         "a < b"},
        {"Laguerre rate 0",
         [&](Grid& g) {
             // Here a exceeds b, yet the message must speak of the rate: for Laguerre b is a rate,
             // so the order of a and b does not matter.
             g.makeGlobalGrid(2, 1, 2, total, zg::rule_gauss_laguerre);
             g.setDomainTransform(one, zero);
         },
         "rate"},
        {"Hermite variance -1",
         [&](Grid& g) {
             g.makeGlobalGrid(2, 1, 2, total, zg::rule_gauss_hermite_odd);
             g.setDomainTransform(zero, minusOne);
         },
         "variance"},
        {"NaN bound",
         [&](Grid& g) {
             // A comparison with NaN is false, so an a < b check would refuse this too. The
             // expected fragment requires the finiteness check to come first.
             g.makeGlobalGrid(2, 1, 2, total, cc);
             g.setDomainTransform(nan, two);
         },
         "finite"},
        {"infinite bound",
         [&](Grid& g) {
             // The order 0 < infinity holds, so only the finiteness check can refuse this one.
             g.makeGlobalGrid(2, 1, 2, total, cc);
             g.setDomainTransform(zero, inf);
         },
         "finite"},
        {"null transform",
         [&](Grid& g) {
             g.makeGlobalGrid(2, 1, 2, total, cc);
             g.setDomainTransform(nullptr, one);
         },
         "null"},
        {"values of the wrong length",
         [&](Grid& g) {
             // One value per point is given where three are needed: 9 instead of 27.
             g.makeGlobalGrid(2, 3, 2, total, cc);
             g.loadNeededPoints(std::vector<double>(static_cast<std::size_t>(g.getNumNeeded())));
         },
         "expected 9 x 3 = 27 values"},
        {"ragged batch",
         [&](Grid& g) {
             // Values are loaded first, since otherwise the call would fail for lack of them with
             // a runtime_error. Three coordinates do not divide into points of two.
             g.makeGlobalGrid(2, 1, 2, total, cc);
             load(g, [](const double*, double* y) { y[0] = 1.0; });
             std::vector<double> y;
             g.evaluateBatch({0.1, 0.2, 0.3}, y);
         },
         "3 coordinates"},
        {"single point of the wrong length",
         [&](Grid& g) {
             g.makeGlobalGrid(2, 1, 2, total, cc);
             load(g, [](const double*, double* y) { y[0] = 1.0; });
             std::vector<double> y;
             g.evaluate({0.1, 0.2, 0.3}, y);
         },
         "2 coordinates"},
    };
    for (const Case& c : cases) {
        // A new grid per case, so no case depends on the state an earlier one left behind.
        Grid grid;
        expectError<std::invalid_argument>([&] { c.call(grid); }, c.fragment, c.what);
    }
}

struct OverflowingTransform {
    const char* what;
    bool sequence;
    zg::TypeOneDRule rule;
    // Used for the second dimension only; the first gets an ordinary transform.
    double a, b;
};

// Transforms that pass the per-value checks but whose nodes or inverse map overflow would give
// infinite needed points or NaN evaluations. They are refused, and the grid keeps its earlier
// transform and its needed points.
TEST(GridErrors, TransformsWithNonFiniteNodesOrInverseAreRefused) {
    const double big = std::numeric_limits<double>::max();
    // The largest double is about 1.8e308, so a width of 2e308 is infinite. Dividing by 5e-324
    // overflows as well, whether in the inverse map of an interval or in t / b. With a rate of
    // 1e-307 a node t adds t * 1e307 to 1e308, which passes the limit once t is above about 8.
    const OverflowingTransform cases[] = {
        {"interval of width 2e308", false, zg::rule_clenshaw_curtis, -1e308, 1e308},
        {"interval of width 2e308, sequence", true, zg::rule_leja, -1e308, 1e308},
        {"interval of width 5e-324", false, zg::rule_clenshaw_curtis, 0.0, 5e-324},
        {"interval of width 5e-324, Gauss-Legendre", false, zg::rule_gauss_legendre, 0.0, 5e-324},
        {"interval whose end sum overflows", true, zg::rule_clenshaw_curtis_interior, 1e308, big},
        {"Laguerre rate 5e-324", false, zg::rule_gauss_laguerre, 0.0, 5e-324},
        {"Laguerre rate 1e-307 near the top", false, zg::rule_gauss_laguerre_odd, 1e308, 1e-307},
    };
    for (const OverflowingTransform& c : cases) {
        SCOPED_TRACE(c.what);
        Grid grid;
        make(grid, c.sequence, 2, 1, 3, zg::depth_level, c.rule);
        // An earlier transform is in place, so the checks after the refusal can tell "kept" from
        // "reset to none".
        const std::vector<double> earlierA{0.5, 0.5}, earlierB{2.0, 2.0};
        grid.setDomainTransform(earlierA, earlierB);
        std::vector<double> before, after, a, b;
        grid.getNeededPoints(before);
        expectError<std::invalid_argument>(
            [&] {
                // Dimension 0 is valid and the fault lies in dimension 1. The grid must therefore
                // check all dimensions before storing any, and name the right one in the message.
                grid.setDomainTransform(std::vector<double>{0.0, c.a}, std::vector<double>{1.0, c.b});
            },
            "dimension 1", c.what);
        grid.getNeededPoints(after);
        EXPECT_EQ(after, before);
        grid.getDomainTransform(a, b);
        EXPECT_EQ(a, earlierA);
        EXPECT_EQ(b, earlierB);
    }
    // Extreme but representable transforms stay accepted.
    Grid hermite;
    hermite.makeGlobalGrid(1, 1, 4, zg::depth_level, zg::rule_gauss_hermite);
    // The nodes are a + sqrt(b) * t. The square root of the largest double is about 1.3e154, too
    // small to move a sum of that size, so the nodes stay finite.
    hermite.setDomainTransform(std::vector<double>{big}, std::vector<double>{big});
    Grid narrow;
    narrow.makeGlobalGrid(1, 1, 2, zg::depth_level, zg::rule_clenshaw_curtis);
    narrow.setDomainTransform(std::vector<double>{1.0}, std::vector<double>{1.0 + 1e-9});
    std::vector<double> points;
    narrow.getNeededPoints(points);
    // Rounding must not push a node outside an interval as narrow as 1e-9.
    for (double x : points)
        EXPECT_TRUE(x >= 1.0 && x <= 1.0 + 1e-9) << x;
}

TEST(GridErrors, CallsInTheWrongStateAreRefusedWithRuntimeError) {
    const double a[] = {0.0}, b[] = {1.0};
    std::vector<double> y;
    Grid empty;
    expectError<std::runtime_error>([&] { empty.setDomainTransform(a, b); }, "no grid",
                                    "transform, empty grid");
    expectError<std::runtime_error>([&] { empty.loadNeededPoints({}); }, "no grid", "load, empty grid");
    // Even an empty batch is refused: the state of the grid is checked before the size of the
    // input.
    expectError<std::runtime_error>([&] { empty.evaluateBatch({}, y); }, "no values", "batch, empty grid");
    Grid unloaded;
    // Points exist but no values, which evaluation must report in the same way as an empty grid.
    unloaded.makeGlobalGrid(1, 1, 2, zg::depth_level, zg::rule_clenshaw_curtis);
    expectError<std::runtime_error>([&] { unloaded.evaluateBatch({0.5}, y); }, "no values",
                                    "batch before load");
    expectError<std::runtime_error>([&] { unloaded.evaluate({0.5}, y); }, "no values", "point before load");
}

// A make that throws leaves the earlier grid, its transform and its values as they were.
TEST(GridErrors, AFailedMakeLeavesTheGridUnchanged) {
    Grid grid;
    grid.makeSequenceGrid(2, 1, 3, zg::depth_total_degree, zg::rule_leja);
    grid.setDomainTransform(std::vector<double>{0.0, 0.0}, std::vector<double>{2.0, 2.0});
    load(grid, [](const double* x, double* y) { y[0] = x[0] + x[1]; });
    // Refused because the Gauss-Legendre rule has no sequence form.
    EXPECT_THROW(grid.makeSequenceGrid(2, 1, 3, zg::depth_total_degree, zg::rule_gauss_legendre),
                 std::invalid_argument);
    // Refused for its size: depth 100 asks for far more nodes than the limit allows. The request
    // is also for the other kind of grid, so the kind must not change either.
    EXPECT_THROW(grid.makeGlobalGrid(2, 1, 100, zg::depth_level, zg::rule_clenshaw_curtis),
                 std::invalid_argument);
    EXPECT_EQ(grid.getRule(), zg::rule_leja);
    // Two dimensions at depth 3 have 5 * 4 / 2 = 10 points.
    EXPECT_EQ(grid.getNumLoaded(), 10);
    EXPECT_TRUE(grid.isSetDomainTransfrom());
    std::vector<double> y;
    // The sum of coordinates is linear and reproduced exactly: 1.5 + 0.25 = 1.75. Had the
    // transform been lost, the same values would give 3.75.
    grid.evaluateBatch({1.5, 0.25}, y);
    EXPECT_NEAR(y[0], 1.75, 1e-14);
}

TEST(GridEdgeCases, StateQueriesAndDegenerateBatches) {
    Grid grid;
    EXPECT_EQ(grid.getNumDimensions(), 0);
    EXPECT_EQ(grid.getNumOutputs(), 0);
    EXPECT_EQ(static_cast<int>(grid.getRule()), 0);
    EXPECT_EQ(grid.getNumNeeded(), 0);
    EXPECT_EQ(grid.getNumLoaded(), 0);
    // The vectors start with contents, so the checks show that the getters clear their output when
    // there is nothing to return.
    std::vector<double> a{1.0}, b{2.0}, points{3.0}, y{4.0};
    grid.getDomainTransform(a, b);
    EXPECT_TRUE(a.empty() && b.empty());
    grid.getNeededPoints(points);
    EXPECT_TRUE(points.empty());

    grid.makeGlobalGrid(2, 2, 3, zg::depth_total_degree, zg::rule_gauss_hermite_odd);
    EXPECT_EQ(grid.getRule(), zg::rule_gauss_hermite_odd);
    EXPECT_EQ(grid.getNumOutputs(), 2);
    // Remembered before loading, because the count of needed points then drops to 0 and the same
    // number must appear as loaded.
    const int needed = grid.getNumNeeded();
    EXPECT_GT(needed, 0);
    load(grid, [](const double* x, double* v) {
        v[0] = x[0];
        v[1] = x[1] * x[1];
    });
    EXPECT_EQ(grid.getNumNeeded(), 0);
    EXPECT_EQ(grid.getNumLoaded(), needed);
    grid.getNeededPoints(points);
    EXPECT_TRUE(points.empty());
    grid.loadNeededPoints({}); // nothing needed: nothing to do
    // With nothing needed only an empty array is accepted, even if the length would have fitted
    // the grid before loading.
    EXPECT_THROW(grid.loadNeededPoints(std::vector<double>(2 * static_cast<std::size_t>(needed))),
                 std::invalid_argument);
    grid.evaluateBatch({}, y);
    EXPECT_TRUE(y.empty());
    // The second output depends on the second coordinate alone, which is finite, yet both results
    // are NaN: one NaN coordinate spoils the whole point.
    grid.evaluateBatch({NAN, 0.5}, y);
    ASSERT_EQ(y.size(), 2u);
    EXPECT_TRUE(std::isnan(y[0]) && std::isnan(y[1]));

    // The same array for points and values: the points are read before the values are written.
    std::vector<double> inPlace{0.5, -0.5, 1.0, 2.0};
    // Two points of two coordinates give two results of two outputs, so the sizes match. The
    // results are x0 and x1 squared: (0.5, -0.5) gives 0.5 and 0.25, and the 2.0 at the end
    // becomes 4.
    grid.evaluateBatch(inPlace, inPlace);
    EXPECT_NEAR(inPlace[0], 0.5, 1e-13);
    EXPECT_NEAR(inPlace[1], 0.25, 1e-13);
    EXPECT_NEAR(inPlace[3], 4.0, 1e-12);

    // No outputs: values of length 0 load, and evaluation gives empty results.
    Grid silent;
    silent.makeSequenceGrid(3, 0, 2, zg::depth_level, zg::rule_leja);
    // Without outputs the points are still counted and loaded: 5 * 4 * 3 / 6 = 10 for three
    // dimensions at depth 2.
    EXPECT_EQ(silent.getNumNeeded(), 10);
    silent.loadNeededPoints({});
    EXPECT_EQ(silent.getNumLoaded(), 10);
    silent.evaluateBatch({0.1, 0.2, 0.3}, y);
    EXPECT_TRUE(y.empty());

    // Moving hands the grid over and leaves the source empty.
    Grid moved(std::move(grid));
    // The moved-from grid is used on purpose: it must behave like a newly constructed one and
    // refuse evaluation.
    EXPECT_EQ(grid.getNumDimensions(), 0);
    EXPECT_THROW(grid.evaluateBatch({}, y), std::runtime_error);
    EXPECT_EQ(moved.getNumLoaded(), needed);
}

// Points are evaluated in blocks; a point's value must not depend on where it sits in a batch.
TEST(GridEdgeCases, SinglePointsEqualTheirRowsOfABatch) {
    for (bool sequence : {false, true}) {
        Grid grid;
        make(grid, sequence, 3, 2, 5, zg::depth_total_degree,
             sequence ? zg::rule_leja : zg::rule_gauss_legendre);
        load(grid, [](const double* x, double* y) {
            y[0] = std::exp(x[0] - x[1] * x[2]);
            y[1] = std::cos(x[0] + x[2]);
        });
        const std::vector<double> x = boxPoints(70, {-1, -1, -1}, {1, 1, 1}, 13);
        std::vector<double> batch, one;
        grid.evaluateBatch(x, batch);
        // Rows 31 and 32 lie on either side of a multiple of 32, and rows 0 and 69 are the first
        // and last of the batch.
        for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{69}}) {
            grid.evaluate({x[3 * i], x[3 * i + 1], x[3 * i + 2]}, one);
            ASSERT_EQ(one.size(), 2u);
            // Compared for exact equality, because a tolerance would hide results that depend on
            // the position in the batch.
            EXPECT_EQ(one[0], batch[2 * i]) << i;
            EXPECT_EQ(one[1], batch[2 * i + 1]) << i;
        }
    }
}

} // namespace
