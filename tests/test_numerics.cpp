// The shared numerical helpers: sums of exponentials in log space at their edges (overflow,
// infinities, NaN), quantiles of sorted values at and between the order statistics, and the
// normal distribution function against its inverse.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zeldreamNumerics.hpp"

namespace {

namespace numerics = ZelDREAM::numerics;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kLog2 = std::log(2.0);

TEST(Numerics, LogSumsStayExactAtTheEdges) {
    struct Case {
        double a, b, expected;
    };
    // At 1000 both terms overflow if exponentiated directly, so the larger one has to be factored
    // out: 1000 + log(1 + exp(0)) = 1000 + log 2. Two equal infinities need their own handling,
    // because their difference is NaN. For 1 and 800 the correction exp(-799) is far below double
    // precision, which leaves 800.
    const Case cases[] = {
        {0.0, 0.0, kLog2},
        {1000.0, 1000.0, 1000.0 + kLog2},
        {-1000.0, -1000.0, -1000.0 + kLog2},
        {3.0, -kInf, 3.0},
        {-kInf, 3.0, 3.0},
        {-kInf, -kInf, -kInf},
        {kInf, 5.0, kInf},
        {5.0, kInf, kInf},
        {kInf, kInf, kInf},
        {kInf, -kInf, kInf},
        {1.0, 800.0, 800.0},
    };
    // Both helpers run over one table, so the pairwise and the array form must agree at every
    // edge.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        EXPECT_DOUBLE_EQ(numerics::logAddExp(c.a, c.b), c.expected);
        const double pair[] = {c.a, c.b};
        EXPECT_DOUBLE_EQ(numerics::logSumExp(pair, 2), c.expected);
    }
    EXPECT_TRUE(std::isnan(numerics::logAddExp(kNaN, 1.0)));
    EXPECT_TRUE(std::isnan(numerics::logAddExp(1.0, kNaN)));
    EXPECT_TRUE(std::isnan(numerics::logSumExp(std::vector<double>{1.0, kNaN})));
    // An empty sum is 0, and its logarithm is minus infinity.
    EXPECT_EQ(numerics::logSumExp(std::vector<double>()), -kInf);
    EXPECT_DOUBLE_EQ(numerics::logSumExp(std::vector<double>(3, 700.0)), 700.0 + std::log(3.0));
}

TEST(Numerics, QuantilesInterpolateBetweenOrderStatistics) {
    const std::vector<double> sorted = {1.0, 2.0, 4.0, 8.0};
    EXPECT_EQ(numerics::sortedQuantile(sorted, 0.0), 1.0);
    EXPECT_EQ(numerics::sortedQuantile(sorted, 1.0), 8.0);
    // Position 0.5 * 3 = 1.5 lies halfway between 2 and 4.
    EXPECT_DOUBLE_EQ(numerics::sortedQuantile(sorted, 0.5), 3.0);
    EXPECT_DOUBLE_EQ(numerics::sortedQuantile(sorted, 0.75), 5.0); // position 2.25
    EXPECT_EQ(numerics::sortedQuantile(std::vector<double>{5.0}, 0.3), 5.0);
}

TEST(Numerics, NormalDistributionFunctionInvertsItsQuantile) {
    EXPECT_EQ(numerics::normalCdf(0.0), 0.5);
    EXPECT_NEAR(numerics::normalCdf(1.959963984540054), 0.975, 1e-15);
    for (double p : {1e-300, 1e-12, 1e-3, 0.1, 0.3, 0.5}) {
        SCOPED_TRACE(p);
        // Dividing by p makes this a relative check; an absolute one would accept 0 for p =
        // 1e-300.
        EXPECT_NEAR(numerics::normalCdf(numerics::inverseNormalCdf(p)) / p, 1.0, 1e-13);
        // In the upper tail an absolute bound is enough, since 1 - p is close to 1 for tiny p.
        EXPECT_NEAR(numerics::normalCdf(-numerics::inverseNormalCdf(p)), 1.0 - p, 1e-15);
    }
}

} // namespace
