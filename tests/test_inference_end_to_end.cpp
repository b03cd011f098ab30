// The whole Bayesian road gives right answers: a straight line y(t) = a t + b observed with
// Gaussian noise of known variance under flat priors has a Gaussian posterior that can be written
// down exactly; the sampler's posterior means and standard deviations of a and b must match it
// within their Monte Carlo error, through a caller's model and through a sparse-grid surrogate.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"

namespace {

using ZelDREAM::PosteriorFromModel;

constexpr int numTimes = 5;
const double times[numTimes] = {0.0, 0.25, 0.5, 0.75, 1.0};
// a = 1.5, b = -0.5 plus fixed noise draws of standard deviation about 0.14.
const double observed[numTimes] = {-0.38, -0.305, 0.30, 0.835, 0.91};
const double noiseVariance = 0.02;
// Prior box, about 25 posterior standard deviations on each side of the mode: flat in effect.
const double boxLower[2] = {-2.5, -2.5};
const double boxUpper[2] = {5.5, 1.5};

class LinearModel : public ZelDREAM::CustomModelWrapper {
public:
    int getNumDimensions() const override { return 2; }
    int getNumOutputs() const override { return numTimes; }
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        const std::size_t numPoints = x.size() / 2;
        y.resize(numPoints * numTimes);
        for (std::size_t p = 0; p < numPoints; ++p)
            for (int k = 0; k < numTimes; ++k)
                y[p * numTimes + static_cast<std::size_t>(k)] = x[2 * p] * times[k] + x[2 * p + 1];
    }
};

struct ExactPosterior {
    double mean[2];
    double sd[2];
};

// The log-likelihood has no factor 1/2: l = -(1/c) |v - X theta|^2 + const, so the posterior is
// Gaussian with mean (X'X)^-1 X'v and covariance (c/2) (X'X)^-1.
ExactPosterior exactPosterior() {
    double stt = 0.0, st = 0.0, sv = 0.0, stv = 0.0;
    for (int k = 0; k < numTimes; ++k) {
        stt += times[k] * times[k];
        st += times[k];
        sv += observed[k];
        stv += times[k] * observed[k];
    }
    const double n = numTimes, det = stt * n - st * st;
    ExactPosterior exact;
    exact.mean[0] = (n * stv - st * sv) / det;
    exact.mean[1] = (stt * sv - st * stv) / det;
    exact.sd[0] = std::sqrt(0.5 * noiseVariance * n / det);
    exact.sd[1] = std::sqrt(0.5 * noiseVariance * stt / det);
    return exact;
}

struct Estimate {
    double value;
    double standardError;
};

// Mean of a per-transition series with its standard error by batch means: averages over batches
// of consecutive transitions are nearly independent once a batch spans many autocorrelation
// times, and their spread gives the error of the overall mean whatever the chains' correlation.
Estimate batchMeans(const std::vector<double>& series, std::size_t numBatches) {
    const std::size_t batchLength = series.size() / numBatches;
    std::vector<double> batches(numBatches, 0.0);
    for (std::size_t b = 0; b < numBatches; ++b) {
        for (std::size_t s = b * batchLength; s < (b + 1) * batchLength; ++s)
            batches[b] += series[s];
        batches[b] /= static_cast<double>(batchLength);
    }
    double mean = 0.0;
    for (double value : batches)
        mean += value;
    mean /= static_cast<double>(numBatches);
    double spread = 0.0;
    for (double value : batches)
        spread += (value - mean) * (value - mean);
    const double variance = spread / static_cast<double>(numBatches - 1);
    return {mean, std::sqrt(variance / static_cast<double>(numBatches))};
}

// Samples the posterior with a fixed seed and compares mean and standard deviation of each
// parameter with the exact ones, within five standard errors. The standard errors must also be
// small (an effective sample size of at least 400), so a stuck or a wandering sampler cannot pass
// by having a wide tolerance.
void expectExactPosterior(ZelDREAM::ProbabilityWeightFunction& posterior, unsigned seed) {
    const int numChains = 50, numBurnIn = 1000, numSamples = 4000;
    const std::size_t numBatches = 20;
    std::srand(seed);
    ZelDREAM::GaussianPDF correction(0.0, 1.0e-4);
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.setProbabilityWeightFunction(&posterior);
    sampler.setNumChains(numChains);
    sampler.setCorrectionAll(&correction);
    std::vector<double> samples;
    sampler.collectSamples(numBurnIn, numSamples, samples, true);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(numSamples) * numChains * 2);

    const ExactPosterior exact = exactPosterior();
    for (std::size_t j = 0; j < 2; ++j) {
        SCOPED_TRACE(j == 0 ? "slope a" : "intercept b");
        std::vector<double> means(numSamples, 0.0), squares(numSamples, 0.0);
        for (std::size_t s = 0; s < static_cast<std::size_t>(numSamples); ++s) {
            for (std::size_t c = 0; c < static_cast<std::size_t>(numChains); ++c)
                means[s] += samples[(s * numChains + c) * 2 + j];
            means[s] /= numChains;
        }
        const Estimate mean = batchMeans(means, numBatches);
        for (std::size_t s = 0; s < static_cast<std::size_t>(numSamples); ++s) {
            for (std::size_t c = 0; c < static_cast<std::size_t>(numChains); ++c) {
                const double deviation = samples[(s * numChains + c) * 2 + j] - mean.value;
                squares[s] += deviation * deviation;
            }
            squares[s] /= numChains;
        }
        const Estimate variance = batchMeans(squares, numBatches);
        const double sd = std::sqrt(variance.value);
        const double sdError = variance.standardError / (2.0 * sd); // delta method

        EXPECT_LE(mean.standardError, 0.05 * exact.sd[j]);
        EXPECT_LE(sdError, 0.05 * exact.sd[j]);
        EXPECT_NEAR(mean.value, exact.mean[j], 5.0 * mean.standardError);
        EXPECT_NEAR(sd, exact.sd[j], 5.0 * sdError);
    }
}

TEST(InferenceEndToEnd, RecoversTheExactPosteriorThroughACallersModel) {
    LinearModel model;
    PosteriorFromModel posterior(&model);
    ZelDREAM::UniformPDF priorA(boxLower[0], boxUpper[0]), priorB(boxLower[1], boxUpper[1]);
    posterior.overwritePDF(0, &priorA);
    posterior.overwritePDF(1, &priorB);
    ZelDREAM::GaussianLikelihood likelihood(numTimes, ZelDREAM::covariance_scalar, &noiseVariance, 1,
                                            observed);
    posterior.setLikelihood(&likelihood);
    expectExactPosterior(posterior, 20240611u);
}

TEST(InferenceEndToEnd, RecoversTheExactPosteriorThroughASparseGridSurrogate) {
    // Total degree 2 reproduces the linear outputs exactly; the transform makes the default
    // priors uniform on the same box as above.
    ZelGrid::ZelvarionSparseGrid grid;
    grid.makeSequenceGrid(2, numTimes, 2, ZelGrid::depth_total_degree, ZelGrid::rule_leja);
    grid.setDomainTransform(boxLower, boxUpper);
    std::vector<double> points, values;
    grid.getNeededPoints(points);
    for (std::size_t p = 0; p < points.size() / 2; ++p)
        for (int k = 0; k < numTimes; ++k)
            values.push_back(points[2 * p] * times[k] + points[2 * p + 1]);
    grid.loadNeededPoints(values);

    PosteriorFromModel posterior(&grid);
    ZelDREAM::GaussianLikelihood likelihood(numTimes, ZelDREAM::covariance_scalar, &noiseVariance, 1,
                                            observed);
    posterior.setLikelihood(&likelihood);
    expectExactPosterior(posterior, 777u);
}

} // namespace
