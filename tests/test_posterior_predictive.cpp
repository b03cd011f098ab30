// Posterior predictive draws: which rows they take, what they evaluate and draw, the quantile
// bands, argument errors, and the calibration of the total-uncertainty band over repeated
// synthetic data sets.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "zeldreamGeneralizedLikelihood.hpp"
#include "zeldreamJointPosteriorFromModel.hpp"
#include "zeldreamPosteriorPredictive.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using ZelDREAM::GeneralizedLikelihood;
using ZelDREAM::GeneralizedLikelihoodSettings;
using ZelDREAM::SeededUniformSampler;

//! y(t) = a + b t at n times t = 0, 1/n, ..., counting its calls.
class Line : public ZelDREAM::CustomModelWrapper {
public:
    using CustomModelWrapper::evaluate;
    explicit Line(int n) : numTimes(n) {}
    int getNumDimensions() const override { return 2; }
    int getNumOutputs() const override { return numTimes; }
    void evaluate(const double* x, int numPoints, double* y) const override {
        ++calls;
        for (int p = 0; p < numPoints; ++p)
            for (int t = 0; t < numTimes; ++t)
                y[p * numTimes + t] = x[2 * p] + x[2 * p + 1] * t / static_cast<double>(numTimes);
    }
    mutable int calls = 0;

private:
    int numTimes;
};

TEST(PosteriorPredictive, ThinsEvenlyEvaluatesOnceAndDrawsInOrder) {
    const int n = 4;
    Line model(n);
    const std::vector<double> data(n, 1.0);
    GeneralizedLikelihoodSettings settings;
    settings.sigma1 = 0.0;
    settings.xi = 1.0;
    const GeneralizedLikelihood likelihood(n, 1, data.data(), settings); // (sigma0, beta)
    // Ten samples of (a, b, sigma0, beta) and a trailing extra coordinate that is ignored.
    std::vector<double> samples;
    for (int p = 0; p < 10; ++p)
        samples.insert(samples.end(), {1.0 + p, 0.5 * p, 0.1 + 0.01 * p, 0.05 * p, 99.0});
    SeededUniformSampler source(3);
    const ZelDREAM::PosteriorPredictive draws =
        ZelDREAM::posteriorPredictive(samples, 5, model, &likelihood, 4, source);
    ASSERT_EQ(draws.numDraws, 4);
    EXPECT_EQ(draws.numOutputs, n);
    EXPECT_EQ(draws.sampleRows, (std::vector<std::size_t>{0, 2, 5, 7}));
    EXPECT_EQ(model.calls, 1);
    ASSERT_EQ(draws.outputs.size(), 16u);
    ASSERT_EQ(draws.observations.size(), 16u);
    SeededUniformSampler replay(3);
    for (int j = 0; j < 4; ++j) {
        const double* point = samples.data() + draws.sampleRows[j] * 5;
        std::vector<double> f(n), y(n);
        model.evaluate(point, 1, f.data());
        likelihood.drawObservations(f.data(), point + 2, replay, y.data());
        for (int t = 0; t < n; ++t) {
            EXPECT_EQ(draws.outputs[j * n + t], f[t]);
            EXPECT_EQ(draws.observations[j * n + t], y[t]);
        }
    }
    // All rows when more draws are asked than there are; no noise without a likelihood.
    const ZelDREAM::PosteriorPredictive all =
        ZelDREAM::posteriorPredictive(samples, 5, model, nullptr, 50, source);
    EXPECT_EQ(all.numDraws, 10);
    EXPECT_EQ(all.sampleRows.back(), 9u);
    EXPECT_TRUE(all.observations.empty());
}

TEST(PosteriorPredictive, QuantilesInterpolateBetweenOrderStatistics) {
    // Five draws of two outputs: output 0 holds 5, 1, 4, 2, 3; output 1 holds 10 * that.
    const std::vector<double> values = {5, 50, 1, 10, 4, 40, 2, 20, 3, 30};
    const std::vector<double> bands = ZelDREAM::predictiveQuantiles(values, 5, 2, {0.0, 0.1, 0.5, 1.0});
    EXPECT_EQ(bands, (std::vector<double>{1, 10, 1.4, 14, 3, 30, 5, 50}));
    EXPECT_EQ(ZelDREAM::predictiveQuantiles({7.0}, 1, 1, {0.3}), std::vector<double>{7.0});
    EXPECT_THROW(ZelDREAM::predictiveQuantiles(values, 4, 2, {0.5}), std::invalid_argument);
    EXPECT_THROW(ZelDREAM::predictiveQuantiles(values, 5, 2, {1.5}), std::invalid_argument);
    EXPECT_THROW(ZelDREAM::predictiveQuantiles(values, 0, 2, {0.5}), std::invalid_argument);
}

TEST(PosteriorPredictive, RefusesBadArguments) {
    Line model(3);
    const std::vector<double> data(3, 1.0);
    const GeneralizedLikelihood likelihood(3, 1, data.data()); // k = 4
    const GeneralizedLikelihood other(2, 1, data.data());
    const std::vector<double> samples(12, 0.5);
    SeededUniformSampler source(1);
    EXPECT_THROW(ZelDREAM::posteriorPredictive(samples, 6, model, &likelihood, 0, source),
                 std::invalid_argument);
    EXPECT_THROW(ZelDREAM::posteriorPredictive(samples, 5, model, &likelihood, 2, source),
                 std::invalid_argument);
    EXPECT_THROW(ZelDREAM::posteriorPredictive(samples, 6, model, &other, 2, source), std::invalid_argument);
    EXPECT_THROW(ZelDREAM::posteriorPredictive(std::vector<double>(5), 6, model, &likelihood, 2, source),
                 std::invalid_argument);
    // Each refusal names the function that refused.
    const std::string predictive = zdtest::messageOf<std::invalid_argument>(
        [&] { ZelDREAM::posteriorPredictive(samples, 5, model, &likelihood, 2, source); });
    EXPECT_EQ(predictive.rfind("ERROR: posteriorPredictive(): needs 6 coordinates", 0), 0u) << predictive;
    const std::string quantiles = zdtest::messageOf<std::invalid_argument>([] {
        ZelDREAM::predictiveQuantiles({1.0, 2.0}, 2, 1, {1.5});
    });
    EXPECT_EQ(quantiles, "ERROR: predictiveQuantiles(): needs probabilities in [0, 1]");
}

// Repeated data sets from the model (a line with skewed, heteroscedastic SEP noise): the posterior
// under flat priors, sampled by DREAM, gives a 95 % total-uncertainty band per output; it must
// cover between 93 % and 97 % of fresh observations at the same inputs. The average over the data
// sets has Monte Carlo standard error SE (from their spread), small enough (4 SE < 0.02) for the
// check to tell a calibrated band from a miscalibrated one.
TEST(PosteriorPredictive, TotalBandCoversNinetyFivePercentOfHeldOutData) {
    const int n = 80, dataSets = 48, heldOut = 5, chains = 18, transitions = 1000;
    const Line model(n);
    const std::vector<double> truth = {2.0, 3.0, 0.1, 0.1, 0.4, 1.4}; // a, b, sigma0, sigma1, beta, xi
    const double lower[] = {-10.0, -10.0, 0.001, 0.0, -0.99, 0.2};
    const double upper[] = {10.0, 10.0, 2.0, 2.0, 1.0, 5.0};
    std::vector<double> f(n);
    model.evaluate(truth.data(), 1, f.data());
    const GeneralizedLikelihood generator(n, 1, f.data());
    std::vector<double> coverage;
    for (int set = 0; set < dataSets; ++set) {
        SeededUniformSampler source(100 + set);
        std::vector<double> y(n), fresh(static_cast<std::size_t>(heldOut) * n);
        generator.drawObservations(f.data(), truth.data() + 2, source, y.data());
        for (int r = 0; r < heldOut; ++r)
            generator.drawObservations(f.data(), truth.data() + 2, source, fresh.data() + r * n);

        const GeneralizedLikelihood likelihood(n, 1, y.data());
        ZelDREAM::JointPosteriorFromModel posterior(&model, &likelihood);
        const zdtest::FlatPriorRun run(posterior, lower, upper, source, chains, 3000, transitions, 1.0e-12);
        const std::vector<double>& samples = run.samples;

        const ZelDREAM::PosteriorPredictive draws =
            ZelDREAM::posteriorPredictive(samples, 6, model, &likelihood, 4000, source);
        const std::vector<double> band =
            ZelDREAM::predictiveQuantiles(draws.observations, draws.numDraws, n, {0.025, 0.975});
        int inside = 0;
        for (int r = 0; r < heldOut; ++r)
            for (int t = 0; t < n; ++t) {
                const double v = fresh[r * n + t];
                inside += band[t] <= v && v <= band[n + t];
            }
        coverage.push_back(inside / static_cast<double>(heldOut * n));
    }
    double mean = 0.0, spread = 0.0;
    for (double c : coverage)
        mean += c / dataSets;
    for (double c : coverage)
        spread += (c - mean) * (c - mean) / (dataSets - 1);
    const double standardError = std::sqrt(spread / dataSets);
    EXPECT_LT(4.0 * standardError, 0.02) << "mean coverage " << mean;
    EXPECT_GE(mean, 0.93);
    EXPECT_LE(mean, 0.97);
    RecordProperty("coverage", std::to_string(mean));
    RecordProperty("standard_error", std::to_string(standardError));
}

} // namespace
