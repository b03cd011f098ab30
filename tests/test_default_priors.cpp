// SparseGridDomainToPDF::assumeDefaultPDF on real grids: the prior kind follows the rule code,
// its parameters the domain transform (or the canonical domain), and the vector's other entries
// are left alone.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ZelvarionSparseGrid.hpp"
#include "zdrCorePDF.hpp"

using namespace ZelDREAM;

namespace {

// Builds small two-dimensional global grids, asks assumeDefaultPDF for one prior per dimension,
// and compares each prior with an expected kind and two parameters. A table pairs rules with kinds
// and transforms, and expectPrior turns each expectation into checks on type, support and density.
// The remaining tests cover a vector that already holds entries and a null grid. The tests take
// ownership of the priors that the call creates.
constexpr double kPi = 3.14159265358979323846;

enum class Kind { uniform, beta, exponential, gaussian };

// Entry j of a and b belongs to dimension j and reaches expectPrior as p and q, so its meaning
// depends on the kind: interval ends, lower bound and rate, or mean and variance.
struct RuleCase {
    ZelGrid::TypeOneDRule rule;
    Kind kind;
    std::vector<double> a, b; // a valid transform for the rule
};

//! Checks one prior against the kind and the parameters (p, q) the table gives it:
//! uniform/beta on [p, q], exponential with lower bound p and rate q, gaussian with mean p and
//! variance q.
void expectPrior(const BasePDF* prior, Kind kind, double p, double q) {
    // A fatal assertion leaves only this helper, which is enough to keep the switch from
    // dereferencing null; the calling test carries on with the next prior.
    ASSERT_NE(prior, nullptr);
    switch (kind) {
        case Kind::uniform:
            EXPECT_EQ(prior->getType(), density_uniform);
            EXPECT_EQ(prior->getBoundBelow(), p);
            EXPECT_EQ(prior->getBoundAbove(), q);
            // For [0.5, 8] the density is 1 / 7.5.
            EXPECT_DOUBLE_EQ(prior->getDensity(0.5 * (p + q)), 1.0 / (q - p));
            break;
        case Kind::beta: // shape parameters 2 and 2: density 6 t (1 - t), 1.5 at the midpoint
            EXPECT_EQ(prior->getType(), density_beta);
            EXPECT_EQ(prior->getBoundBelow(), p);
            EXPECT_EQ(prior->getBoundAbove(), q);
            // The expected density is not divided by the interval length: on [0, 4] the midpoint
            // still gives 1.5, and t = 1/4 gives 6 * 0.25 * 0.75 = 1.125.
            EXPECT_DOUBLE_EQ(prior->getDensity(0.5 * (p + q)), 1.5);
            EXPECT_DOUBLE_EQ(prior->getDensity(p + 0.25 * (q - p)), 1.125);
            break;
        case Kind::exponential:
            EXPECT_EQ(prior->getType(), density_exponential);
            EXPECT_TRUE(prior->isBoundedBelow());
            EXPECT_FALSE(prior->isBoundedAbove());
            EXPECT_EQ(prior->getBoundBelow(), p);
            EXPECT_DOUBLE_EQ(prior->getDensity(p), q);
            // A second point pins the decay as well as the height: with p = 1 and q = 3 the
            // density falls from 3 to 3 exp(-3).
            EXPECT_DOUBLE_EQ(prior->getDensity(p + 1.0), q * std::exp(-q));
            break;
        case Kind::gaussian:
            EXPECT_EQ(prior->getType(), density_gaussian);
            EXPECT_FALSE(prior->isBoundedBelow());
            EXPECT_FALSE(prior->isBoundedAbove());
            EXPECT_DOUBLE_EQ(prior->getDensity(p), 1.0 / std::sqrt(2.0 * kPi * q));
            // One unit from the mean, q = 4 gives exp(-0.125) / sqrt(8 pi), which would not match
            // if q were taken as a standard deviation.
            EXPECT_DOUBLE_EQ(prior->getDensity(p + 1.0), std::exp(-0.5 / q) / std::sqrt(2.0 * kPi * q));
            break;
    }
}

TEST(DefaultPriors, FollowTheRuleAndTheDomainTransform) {
    // The two dimensions have different transforms, so priors that swap or reuse a dimension's
    // parameters fail.
    const RuleCase cases[] = {
        {ZelGrid::rule_clenshaw_curtis, Kind::uniform, {0.5, -0.1}, {8.0, 1.7}},
        {ZelGrid::rule_clenshaw_curtis_interior, Kind::beta, {0.0, -3.0}, {4.0, -1.0}},
        {ZelGrid::rule_gauss_legendre, Kind::uniform, {-2.0, 1.0}, {2.0, 5.0}},
        {ZelGrid::rule_leja, Kind::uniform, {0.5, -0.1}, {8.0, 1.7}},
        {ZelGrid::rule_gauss_laguerre, Kind::exponential, {1.0, -2.0}, {3.0, 0.5}},
        {ZelGrid::rule_gauss_laguerre_odd, Kind::exponential, {1.0, -2.0}, {3.0, 0.5}},
        {ZelGrid::rule_gauss_hermite, Kind::gaussian, {1.0, -2.0}, {4.0, 0.25}},
        {ZelGrid::rule_gauss_hermite_odd, Kind::gaussian, {1.0, -2.0}, {4.0, 0.25}},
    };
    for (const RuleCase& c : cases) {
        for (const bool transformed : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "rule " << c.rule << (transformed ? " with" : " without") << " a transform");
            // A new grid for each pass keeps an earlier transform from leaking into the case
            // without one.
            ZelGrid::ZelvarionSparseGrid grid;
            grid.makeGlobalGrid(2, 1, 2, ZelGrid::depth_total_degree, c.rule);
            if (transformed)
                grid.setDomainTransform(c.a.data(), c.b.data());

            std::vector<BasePDF*> priors;
            SparseGridDomainToPDF::assumeDefaultPDF(&grid, priors);
            // Must be fatal, because the next lines index both entries.
            ASSERT_EQ(priors.size(), 2u);
            // Taking ownership before any check frees both priors even when an expectation fails.
            std::unique_ptr<BasePDF> owned[] = {std::unique_ptr<BasePDF>(priors[0]),
                                                std::unique_ptr<BasePDF>(priors[1])};
            for (std::size_t j = 0; j < 2; ++j) {
                SCOPED_TRACE(testing::Message() << "dimension " << j);
                if (transformed) {
                    expectPrior(owned[j].get(), c.kind, c.a[j], c.b[j]);
                } else if (c.kind == Kind::exponential) {
                    expectPrior(owned[j].get(), c.kind, 0.0, 1.0);
                } else if (c.kind == Kind::gaussian) {
                    expectPrior(owned[j].get(), c.kind, 0.0, 1.0);
                } else {
                    // Uniform and beta share the canonical interval [-1, 1]; the unbounded kinds
                    // above use 0 and 1 instead.
                    expectPrior(owned[j].get(), c.kind, -1.0, 1.0);
                }
            }
        }
    }
}

TEST(DefaultPriors, OverwriteTheFirstDEntriesAndLeaveTheRest) {
    ZelGrid::ZelvarionSparseGrid grid;
    grid.makeGlobalGrid(2, 1, 2, ZelGrid::depth_total_degree, ZelGrid::rule_clenshaw_curtis);
    UniformPDF held(0.0, 1.0), third(2.0, 3.0), fourth(4.0, 5.0);
    // Starts with more entries than dimensions, one of them null, to show that old contents of the
    // first two slots do not matter.
    std::vector<BasePDF*> priors = {&held, nullptr, &third, &fourth};
    SparseGridDomainToPDF::assumeDefaultPDF(&grid, priors);
    ASSERT_EQ(priors.size(), 4u);
    // Only the two new priors are owned here; the last two entries point to stack objects and must
    // not be deleted.
    const std::unique_ptr<BasePDF> first(priors[0]), second(priors[1]);
    EXPECT_NE(priors[0], &held); // replaced, and (ASan would tell) not deleted
    EXPECT_EQ(held.getBoundAbove(), 1.0);
    expectPrior(first.get(), Kind::uniform, -1.0, 1.0);
    expectPrior(second.get(), Kind::uniform, -1.0, 1.0);
    EXPECT_EQ(priors[2], &third);
    EXPECT_EQ(priors[3], &fourth);
}

TEST(DefaultPriors, RefuseANullGrid) {
    std::vector<BasePDF*> priors;
    EXPECT_THROW(SparseGridDomainToPDF::assumeDefaultPDF(nullptr, priors), std::invalid_argument);
    // The refusal must come before the vector is resized.
    EXPECT_TRUE(priors.empty());
}

} // namespace
