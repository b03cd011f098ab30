// LikelihoodZSG: conversion between the grid's form and the asked form, prior folding, ragged
// batches, setPDF, ownership and the constructor's refusals, on real sparse grids.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "fixtures.hpp"

namespace {

using ZelDREAM::BasePDF;
using ZelDREAM::LikelihoodZSG;

using zdtest::CountingPDF;

// Positive on [-1, 1]^2, so it serves as a plain likelihood and as a log-likelihood alike.
double gridFunction(double x0, double x1) {
    // The expression is concave in x0, so its minimum lies at x0 = -1 or x0 = 1: it is 0.85, at
    // (-1, 1). Staying above zero is what lets the plain-form cases take its logarithm.
    return 1.5 + 0.2 * x0 - 0.1 * x1 + 0.05 * x0 * x1 - 0.3 * x0 * x0;
}

// Global grid, rule 1, no domain transform: the default priors are uniform on [-1, 1].
void makeGrid(ZelGrid::ZelvarionSparseGrid& grid, int outputs = 1) {
    grid.makeGlobalGrid(2, outputs, 4, ZelGrid::depth_total_degree, ZelGrid::rule_clenshaw_curtis);
    std::vector<double> points, values;
    grid.getNeededPoints(points);
    // Points arrive as x0, x1 pairs, and the values must follow the same point order with all
    // outputs of one point together. Output k is the function plus k, so outputs of one grid
    // differ.
    for (std::size_t i = 0; i < points.size(); i += 2)
        for (int k = 0; k < outputs; ++k)
            values.push_back(gridFunction(points[i], points[i + 1]) + k);
    grid.loadNeededPoints(values);
}

// Returns the text of a std::exception thrown by the call. The fallback text makes a comparison
// with an expected message fail when nothing is thrown.
template <class Call> std::string messageOf(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Four points as x0, x1 pairs; the last two lie on the edge of the square.
const std::vector<double> points = {0.3, -0.4, -0.9, 0.75, 0.0, 1.0, 1.0, -1.0};

class LikelihoodZSGTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeGrid(grid);
        // Expected values start from the grid's own output rather than gridFunction, so
        // interpolation error cannot enter the comparisons.
        grid.evaluateBatch(points, gridValues);
    }
    ZelGrid::ZelvarionSparseGrid grid;
    std::vector<double> gridValues;
};

// Covers the log-density grid of two dimensions with default priors: log form gives the grid
// value plus two uniform log-densities of -ln 2, plain form exp(value) / 4.
TEST_F(LikelihoodZSGTest, ConvertsTheGridsFormToTheAskedFormBeforeFoldingDefaultPriors) {
    const double ln2 = std::log(2.0);
    struct Case {
        bool gridLogForm, useLogForm;
        double (*expected)(double value, double ln2);
    };
    // Each conversion happens before the priors are applied: a plain value of 1.4 asked for in log
    // form becomes ln 1.4 - 2 ln 2, about -1.05.
    const Case cases[] = {
        {true, true, [](double v, double l) { return v - 2.0 * l; }},
        {true, false, [](double v, double) { return std::exp(v) / 4.0; }},
        {false, true, [](double v, double l) { return std::log(v) - 2.0 * l; }},
        {false, false, [](double v, double) { return v / 4.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.gridLogForm) + " " + std::to_string(c.useLogForm));
        LikelihoodZSG target(&grid, c.gridLogForm);
        std::vector<double> y;
        target.evaluate(points, y, c.useLogForm);
        ASSERT_EQ(y.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            const double expected = c.expected(gridValues[i], ln2);
            // The tolerance is relative, so it tightens as the expected value nears zero. At (0,
            // 1) a log-form grid value of about 1.4 less 2 ln 2 leaves about 0.014, which allows
            // an error of only about 1.4e-16.
            EXPECT_NEAR(y[i], expected, 1e-14 * std::fabs(expected)) << i;
        }
    }

    LikelihoodZSG target(&grid, true);
    std::vector<double> lower, upper;
    target.getDomainBounds(lower, upper);
    EXPECT_EQ(lower, (std::vector<double>{-1.0, -1.0}));
    EXPECT_EQ(upper, (std::vector<double>{1.0, 1.0}));
}

TEST_F(LikelihoodZSGTest, FoldsEachPriorAtItsOwnCoordinate) {
    LikelihoodZSG target(&grid, true);
    // The priors are built with different values, so that swapping the coordinates would show.
    CountingPDF prior0(-1, 1, 0.25), prior1(-1, 1, 3.0);
    target.setPDF(0, &prior0);
    target.setPDF(1, &prior1);
    std::vector<double> logs, plain;
    target.evaluate(points, logs, true);
    target.evaluate(points, plain, false);
    for (std::size_t i = 0; i < 4; ++i) {
        const double x0 = points[2 * i], x1 = points[2 * i + 1];
        // Exact equality depends on adding in the same order as evaluate: grid value, then
        // coordinate 0, then coordinate 1. Regrouping the sum could change the last bit.
        EXPECT_EQ(logs[i], gridValues[i] + prior0.getDensityLog(x0) + prior1.getDensityLog(x1));
        EXPECT_EQ(plain[i], std::exp(gridValues[i]) * prior0.getDensity(x0) * prior1.getDensity(x1));
    }
}

TEST_F(LikelihoodZSGTest, CountsOnlyWholePointsOfARaggedBatch) {
    LikelihoodZSG target(&grid, false);
    CountingPDF prior(-1, 1, 0.5);
    target.setPDF(0, &prior);
    target.setPDF(1, &prior);
    std::vector<double> whole, ragged;
    target.evaluate(std::vector<double>(points.begin(), points.begin() + 4), whole, false);
    // Resetting the count here leaves only the ragged call to be measured.
    prior.densityCalls = 0;

    // Five numbers hold two whole points and one left over, which must not affect the result.
    target.evaluate(std::vector<double>(points.begin(), points.begin() + 5), ragged, false);
    EXPECT_EQ(ragged, whole);
    // Two points times two coordinates, both served by the same prior, give four density calls.
    EXPECT_EQ(prior.densityCalls, 4);

    // A single number is less than one point, so the output still holding two values must be
    // emptied and no density asked for.
    target.evaluate(std::vector<double>{0.5}, ragged, true);
    EXPECT_TRUE(ragged.empty());
    EXPECT_EQ(prior.densityCalls, 4);
}

TEST_F(LikelihoodZSGTest, SetPDFIgnoresIndicesOutsideTheDimensions) {
    LikelihoodZSG target(&grid, true);
    CountingPDF replacement(-3, 4, 0.5);
    // These are the nearest indices on either side of the valid range 0 to 1.
    for (int j : {-1, 2})
        EXPECT_NO_THROW(target.setPDF(j, &replacement));
    std::vector<double> lower, upper;
    target.getDomainBounds(lower, upper);
    EXPECT_EQ(lower, (std::vector<double>{-1.0, -1.0}));

    target.setPDF(0, &replacement);
    target.getDomainBounds(lower, upper);
    EXPECT_EQ(lower, (std::vector<double>{-3.0, -1.0}));
    EXPECT_EQ(upper, (std::vector<double>{4.0, 1.0}));
    double start[2];
    std::srand(5);
    target.getInitialSample(start);
    // Coordinate 0 now starts from the replacement's sample, while coordinate 1 still draws from
    // its default uniform, so only its range can be checked.
    EXPECT_EQ(start[0], 0.5);
    EXPECT_TRUE(start[1] >= -1.0 && start[1] <= 1.0);
}

TEST_F(LikelihoodZSGTest, DeletesOnlyItsDefaultPriors) {
    int destroyed = 0;
    auto replacement = std::make_unique<CountingPDF>(-1, 1, 0.5, &destroyed);
    {
        // The displaced default is deleted by the destructor (the sanitizers show a leak or a
        // double delete); the caller's replacement is left alone.
        LikelihoodZSG target(&grid, true);
        target.setPDF(0, replacement.get());
    }
    // Checked after the target's scope has closed, since its destructor is where a wrong delete
    // would happen.
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(replacement->getBoundAbove(), 1.0);
}

TEST(LikelihoodZSG, RefusesGridsWithoutDimensionsOrWithOtherThanOneOutput) {
    ZelGrid::ZelvarionSparseGrid empty; // no dimension and no output: the dimension is checked first
    EXPECT_EQ(messageOf([&] { LikelihoodZSG target(&empty, true); }),
              "ERROR: in LikelihoodZSG() the likelihood specified has dimension less than 1");
    EXPECT_THROW(LikelihoodZSG(&empty, true), std::runtime_error);

    ZelGrid::ZelvarionSparseGrid twoOutputs, noOutput;
    makeGrid(twoOutputs, 2);
    noOutput.makeGlobalGrid(2, 0, 2, ZelGrid::depth_total_degree, ZelGrid::rule_clenshaw_curtis);
    for (const ZelGrid::ZelvarionSparseGrid* grid : {&twoOutputs, &noOutput}) {
        EXPECT_THROW(LikelihoodZSG(grid, false), std::runtime_error);
        const std::string message = messageOf([&] { LikelihoodZSG target(grid, false); });
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the message free.
        EXPECT_EQ(message.rfind("ERROR: LikelihoodZSG::LikelihoodZSG(): ", 0), 0u) << message;
    }

    // A null grid is reported as invalid_argument, which is not derived from runtime_error, so
    // callers can tell it from an unsuitable grid.
    EXPECT_THROW(LikelihoodZSG(nullptr, true), std::invalid_argument);
}

} // namespace
