// The posteriors' common base: a missing prior named the same way by all three, and the split of
// the log density into prior and likelihood agreeing with evaluate().

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "fixtures.hpp"
#include "zeldreamJointPosteriorFromModel.hpp"
#include "zeldreamNoiseLikelihood.hpp"

namespace {

using ZelDREAM::PosteriorBase;

// Two outputs of two inputs: (x0 + x1, x0 - x1).
class SumDifference : public ZelDREAM::CustomModelWrapper {
public:
    int getNumDimensions() const override { return 2; }
    int getNumOutputs() const override { return 2; }
    // Implements the vector form only and starts by clearing y, so results do not pile up over
    // repeated calls.
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        y.clear();
        // The test p + 1 < size skips a lone last coordinate: with 7 values the loop handles 3
        // points and ignores the seventh. It also holds for an empty x, where writing it as size -
        // 1 would wrap around.
        for (std::size_t p = 0; p + 1 < x.size(); p += 2) {
            y.push_back(x[p] + x[p + 1]);
            y.push_back(x[p] - x[p + 1]);
        }
    }
};

// A one-output grid of 1 + x0^2/4 + x1/8 on [-1, 1]^2 (positive, so plain or log alike).
void makeOneOutputGrid(ZelGrid::ZelvarionSparseGrid& grid) {
    // The function has degree 2, within the grid's total degree 4, so the interpolant reproduces
    // it up to rounding. Its minimum on the square is 1 + 0 - 1/8 = 0.875.
    grid.makeGlobalGrid(2, 1, 4, ZelGrid::depth_total_degree, ZelGrid::rule_clenshaw_curtis);
    std::vector<double> points, values;
    grid.getNeededPoints(points);
    for (std::size_t i = 0; i < points.size(); i += 2)
        values.push_back(1.0 + points[i] * points[i] / 4.0 + points[i + 1] / 8.0);
    grid.loadNeededPoints(values);
}

// Every posterior built with all its priors but the one at `missing` (none when missing < 0).
struct Posteriors {
    // The likelihoods receive the addresses of variance and data. Members are initialised in the
    // order of their declaration, so those two must stay declared above gaussian and noise.
    Posteriors() : gaussian(2, ZelDREAM::covariance_scalar, &variance, 1, data), noise(2, 1, data) {
        makeOneOutputGrid(grid);
    }
    // The returned posterior points to the model, grid, likelihoods and priors held here, so this
    // object must outlive it. Any kind other than the first two names yields the joint posterior.
    std::unique_ptr<PosteriorBase> make(const std::string& kind, int missing) {
        std::unique_ptr<PosteriorBase> made;
        // Hides the differently named setters behind one call, so that a single loop below can
        // fill the priors of all three classes.
        std::function<void(int, ZelDREAM::BasePDF*)> set;
        int dimensions = 2;
        if (kind == "PosteriorFromModel") {
            // The concrete type is needed for the setters, which are called before ownership
            // passes to the base pointer. The lambda copies the raw pointer, which stays valid
            // while made owns the object.
            auto* p = new ZelDREAM::PosteriorFromModel(&model);
            p->setLikelihood(&gaussian);
            set = [p](int j, ZelDREAM::BasePDF* prior) { p->overwritePDF(j, prior); };
            made.reset(p);
        } else if (kind == "LikelihoodZSG") {
            auto* p = new ZelDREAM::LikelihoodZSG(&grid, false);
            set = [p](int j, ZelDREAM::BasePDF* prior) { p->setPDF(j, prior); };
            made.reset(p);
        } else {
            auto* p = new ZelDREAM::JointPosteriorFromModel(&model, &noise);
            set = [p](int j, ZelDREAM::BasePDF* prior) { p->overwritePDF(j, prior); };
            // The joint posterior has one more coordinate than its model, the noise, which comes
            // last and takes the sigma prior.
            dimensions = 3;
            made.reset(p);
        }
        // The coordinate at missing is given a null prior explicitly. For the joint posterior with
        // missing = 2 the calls are flat, flat, null.
        for (int j = 0; j < dimensions; ++j)
            set(j, j == missing ? nullptr : (j < 2 ? static_cast<ZelDREAM::BasePDF*>(&flat) : &sigma));
        return made;
    }

    const double variance = 0.5;
    const double data[2] = {0.3, -0.2};
    SumDifference model;
    ZelGrid::ZelvarionSparseGrid grid;
    ZelDREAM::GaussianLikelihood gaussian;
    ZelDREAM::GaussianNoiseLikelihood noise;
    ZelDREAM::UniformPDF flat{-1.0, 1.0};
    ZelDREAM::UniformPDF sigma{0.1, 3.0};
};

TEST(PosteriorBase, EveryPosteriorNamesTheMissingPriorAndTheSetter) {
    struct Case {
        const char* kind;
        int missing;
        const char* coordinate;
        const char* setter;
    };
    // The pieces are put together into the full expected text, for example "ERROR:
    // PosteriorFromModel::evaluate(): no prior for dimension 1, set one with overwritePDF()". The
    // joint posterior also says whether the coordinate belongs to the model or to the noise.
    const Case cases[] = {
        {"PosteriorFromModel", 1, "dimension 1", "overwritePDF()"},
        {"LikelihoodZSG", 0, "dimension 0", "setPDF()"},
        {"JointPosteriorFromModel", 1, "coordinate 1 (model)", "overwritePDF()"},
        {"JointPosteriorFromModel", 2, "coordinate 2 (noise)", "overwritePDF()"},
    };
    Posteriors all;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.coordinate);
        std::unique_ptr<PosteriorBase> posterior = all.make(c.kind, c.missing);
        const std::size_t d = static_cast<std::size_t>(posterior->getNumDimensions());
        // Two points with every coordinate 0.5, a value inside the range of both flat and sigma.
        const std::vector<double> x(2 * d, 0.5);
        std::vector<double> y, lower, upper;
        std::vector<bool> flagsLower, flagsUpper;
        std::vector<double> start(d);
        // The calls run in turn on one posterior, so a failed call must leave it able to report
        // the same problem again. The lambdas capture the local vectors by reference and are used
        // only inside this loop.
        const std::pair<const char*, std::function<void()>> calls[] = {
            {"evaluate()", [&] { posterior->evaluate(x, y, true); }},
            {"evaluate()", [&] { posterior->evaluate(x, y, false); }},
            {"getDomainBounds()", [&] { posterior->getDomainBounds(flagsLower, flagsUpper); }},
            {"getDomainBounds()", [&] { posterior->getDomainBounds(lower, upper); }},
            {"getInitialSample()", [&] { posterior->getInitialSample(start.data()); }},
            {"evaluateLogPrior()", [&] { posterior->evaluateLogPrior(x, y); }},
        };
        for (const auto& call : calls)
            EXPECT_EQ(zdtest::messageOf<std::runtime_error>(call.second),
                      std::string("ERROR: ") + c.kind + "::" + call.first + ": no prior for " + c.coordinate +
                          ", set one with " + c.setter);
        // No point reads no prior, and the likelihood needs none.
        posterior->evaluate(std::vector<double>{}, y, true);
        EXPECT_TRUE(y.empty());
        // The same x that made evaluateLogPrior() throw works here and gives one value for each of
        // its two points.
        posterior->evaluateLogLikelihood(x, y);
        EXPECT_EQ(y.size(), 2u);
    }
}

TEST(PosteriorBase, LogPriorPlusLogLikelihoodIsTheLogDensity) {
    Posteriors all;
    for (const char* kind : {"PosteriorFromModel", "LikelihoodZSG", "JointPosteriorFromModel"}) {
        SCOPED_TRACE(kind);
        std::unique_ptr<PosteriorBase> posterior = all.make(kind, -1);
        ZelDREAM::ProbabilityWeightFunction* target = posterior.get();
        // Goes through the general interface first, as a caller holding only that pointer would,
        // and finds the split by a run-time cast. The assertion below must stay ahead of the first
        // use, because a failed cast gives null.
        auto* split = dynamic_cast<ZelDREAM::SplitDensity*>(target);
        ASSERT_NE(split, nullptr);
        const std::size_t d = static_cast<std::size_t>(target->getNumDimensions());
        // Three points plus a ragged tail, which every form ignores.
        std::vector<double> x = {0.2, -0.7, 0.9, 0.4, 0.1, 1.5, -0.3, 0.8, 2.5, 0.6};
        // The ten listed values are exactly 3 * 3 + 1 for the joint posterior. With two dimensions
        // the list is cut to 7, so the same numbers are grouped into different points.
        x.resize(3 * d + 1);
        std::vector<double> logDensity, plain, logPrior, logLikelihood;
        target->evaluate(x, logDensity, true);
        target->evaluate(x, plain, false);
        split->evaluateLogPrior(x, logPrior);
        split->evaluateLogLikelihood(x, logLikelihood);
        ASSERT_EQ(logPrior.size(), 3u);
        ASSERT_EQ(logLikelihood.size(), 3u);
        for (std::size_t p = 0; p < 3; ++p) {
            double expectedPrior = 0.0;
            for (std::size_t j = 0; j < d; ++j)
                expectedPrior +=
                    j < 2 ? all.flat.getDensityLog(x[p * d + j]) : all.sigma.getDensityLog(x[p * d + j]);
            // Exact comparison: the prior must be summed from zero in coordinate order, as in the
            // loop above.
            EXPECT_EQ(logPrior[p], expectedPrior);
            // The added 1 keeps the tolerance useful when the log density is close to zero.
            EXPECT_NEAR(logPrior[p] + logLikelihood[p], logDensity[p],
                        1e-12 * (1.0 + std::fabs(logDensity[p])));
            // Ties the split to the plain form as well, relative to the density because its size
            // varies from point to point.
            EXPECT_NEAR(std::exp(logPrior[p] + logLikelihood[p]), plain[p], 1e-12 * plain[p]);
        }
    }
}

} // namespace
