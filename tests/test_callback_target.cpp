// CallbackTarget: the domain of each constructor, evaluation in both forms, starting points and
// the refusals, and a sampler run on it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "zeldreamCallbackTarget.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using ZelDREAM::CallbackTarget;

// Reads two coordinates, so it may be evaluated on two-dimensional targets only; the
// one-dimensional ones below are constructed but not evaluated.
double halfSquare(const double* x) {
    return -0.5 * (x[0] * x[0] + x[1] * x[1]);
}

TEST(CallbackTarget, EachConstructorGivesItsDomainAndAClampedDefaultStart) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        CallbackTarget target;
        std::vector<bool> below, above;
        std::vector<double> lower, upper, start;
    };
    // The default start is the origin moved to the nearest enforced bound: 0.5 for [0.5, 3], and
    // -1 for [-4, -1]. In the last case x1 has just its upper side enforced, so 0 stays, and the
    // unused infinite lower value is reported as given.
    Case cases[] = {
        {{2, halfSquare}, {false, false}, {false, false}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}},
        {{2, 0.5, 3.0, halfSquare}, {true, true}, {true, true}, {0.5, 0.5}, {3.0, 3.0}, {0.5, 0.5}},
        {{{true, false}, {true, true}, {-4.0, inf}, {-1.0, 7.0}, halfSquare},
         {true, false},
         {true, true},
         {-4.0, inf},
         {-1.0, 7.0},
         {-1.0, 0.0}},
    };
    for (Case& c : cases) {
        std::vector<bool> below(2), above(2);
        // The start is prefilled with 9, which no case expects, so a coordinate left unwritten
        // would show.
        std::vector<double> lower(2), upper(2), start(2, 9.0);
        c.target.getDomainBounds(below, above);
        c.target.getDomainBounds(lower, upper);
        c.target.getInitialSample(start.data());
        EXPECT_EQ(c.target.getNumDimensions(), 2);
        EXPECT_EQ(below, c.below);
        EXPECT_EQ(above, c.above);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
        EXPECT_EQ(start, c.start);
    }
}

TEST(CallbackTarget, EvaluatesWholePointsInBothFormsAndCountsThem) {
    CallbackTarget target(2, halfSquare);
    const std::vector<double> x = {1.0, 2.0, -0.5, 0.0, 7.0}; // two points and a ragged tail
    std::vector<double> logs, plain;
    target.evaluate(x, logs, true);
    target.evaluate(x, plain, false);
    // Five numbers make two points. The sizes are asserted first because the entries are indexed
    // next.
    ASSERT_EQ(logs.size(), 2u);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(logs[0], -2.5);
    EXPECT_EQ(logs[1], -0.125);
    EXPECT_EQ(plain[0], std::exp(-2.5));
    // Two points in each of two calls; the tail is not counted.
    EXPECT_EQ(target.getNumEvaluations(), 4u);

    // Replaces the default start.
    target.setStartingPoint([](double* p) { p[0] = 1.5, p[1] = -2.5; });
    double start[2];
    target.getInitialSample(start);
    EXPECT_EQ(start[0], 1.5);
    EXPECT_EQ(start[1], -2.5);
}

TEST(CallbackTarget, RefusesDomainsItCannotHold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // True if the constructor throws invalid_argument with its own prefix at the start of the
    // message.
    const auto refused = [](const auto& make) {
        return zdtest::messageOf<std::invalid_argument>(make).rfind(
                   "ERROR: CallbackTarget::CallbackTarget(): ", 0) == 0;
    };
    EXPECT_TRUE(refused([] { CallbackTarget t(0, halfSquare); }));
    // The lower flags have one entry and the upper ones two.
    EXPECT_TRUE(refused([] { CallbackTarget t({true}, {true, true}, {0.0}, {1.0}, halfSquare); }));
    // The lower side is enforced, so its NaN is read and refused.
    EXPECT_TRUE(refused([&] { CallbackTarget t({true}, {false}, {nan}, {0.0}, halfSquare); }));
    // A NaN on a side that is not enforced is never read.
    CallbackTarget accepted({false}, {false}, {nan}, {nan}, halfSquare);
    EXPECT_EQ(accepted.getNumDimensions(), 1);
}

TEST(CallbackTarget, TheSamplerRunsOnItWithinItsBox) {
    CallbackTarget target(2, -1.0, 1.0, halfSquare);
    ZelDREAM::SeededUniformSampler source(7);
    // Captures the source by reference and shares it with the sampler, so the source must outlive
    // both. The first coordinate starts in [-1, 1), inside the box.
    target.setStartingPoint([&](double* p) { p[0] = 2.0 * source.getSample01() - 1.0, p[1] = 0.0; });
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setNumChains(4);
    std::vector<double> samples;
    sampler.collectSamples(10, 50, samples, true);
    // Checks all 50 * 4 * 2 = 400 coordinates.
    for (double v : samples)
        EXPECT_TRUE(v >= -1.0 && v <= 1.0) << v;
}

} // namespace
