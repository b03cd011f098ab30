// The joint posterior over a model's parameters and its likelihood's noise parameters: how it
// splits a batch, its priors, bounds and errors, the grid and model forms, and sampling it
// against exact posteriors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "zeldreamDiagnostics.hpp"
#include "zeldreamJointPosteriorFromModel.hpp"
#include "zeldreamNoiseLikelihood.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using ZelDREAM::JointPosteriorFromModel;

const double kInf = std::numeric_limits<double>::infinity();

//! f_i = theta_0 + theta_1 t_i. Records every batch it is given (unless told not to); implements the vector
//! form, or only the array form when `arrayForm` is set.
class LineModel : public ZelDREAM::CustomModelWrapper {
public:
    LineModel(std::vector<double> times, bool arrayForm = false)
        : t(std::move(times)), arrayForm(arrayForm) {}
    int getNumDimensions() const override { return 2; }
    int getNumOutputs() const override { return static_cast<int>(t.size()); }
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        if (arrayForm) {
            y.clear();
            return;
        }
        y.assign(x.size() / 2 * t.size(), 0.0);
        evaluate(x.data(), static_cast<int>(x.size() / 2), y.data());
    }
    void evaluate(const double* x, int numPoints, double* y) const override {
        if (recording)
            batches.emplace_back(x, x + 2 * numPoints);
        for (int p = 0; p < numPoints; ++p)
            for (std::size_t i = 0; i < t.size(); ++i)
                y[static_cast<std::size_t>(p) * t.size() + i] = x[2 * p] + x[2 * p + 1] * t[i];
    }

    std::vector<double> t;
    bool arrayForm;
    bool recording = true; // off where threads share the model
    mutable std::vector<std::vector<double>> batches;
};

//! The prior of sigma under which sigma^2 ~ inverse-gamma(shape a, scale b):
//! p(sigma) = 2 b^a / Gamma(a) sigma^(-2a-1) exp(-b / sigma^2) on (0, inf).
class SigmaInverseGammaPDF : public ZelDREAM::BasePDF {
public:
    SigmaInverseGammaPDF(double shape, double scale) : a(shape), b(scale), gamma(0.0, shape, scale) {}
    void overwriteBaseUnifrom(const ZelDREAM::BaseUniform* source) override {
        gamma.overwriteBaseUnifrom(source);
    }
    bool isBoundedBelow() const override { return true; }
    bool isBoundedAbove() const override { return false; }
    double getBoundBelow() const override { return 0.0; }
    double getBoundAbove() const override { return 0.0; }
    double getSample() const override { return 1.0 / std::sqrt(gamma.getSample()); }
    double getDensity(double x) const override { return x > 0.0 ? std::exp(getDensityLog(x)) : 0.0; }
    double getDensityLog(double x) const override {
        if (!(x > 0.0))
            return -kInf;
        return std::log(2.0) + a * std::log(b) - std::lgamma(a) - (2.0 * a + 1.0) * std::log(x) - b / (x * x);
    }
    ZelDREAM::TypeDensity getType() const override { return ZelDREAM::density_gamma; }

private:
    double a, b;
    ZelDREAM::GammaPDF gamma; // 1/sigma^2 ~ gamma(a, rate b)
};

std::vector<double> evenTimes(int n) {
    std::vector<double> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        t[static_cast<std::size_t>(i)] = -1.0 + 2.0 * i / (n - 1);
    return t;
}

//! Column j of samples laid out (transition, chain, coordinate), transformed by `map`.
template <class Map>
std::vector<double> column(const std::vector<double>& samples, std::size_t width, std::size_t j, Map map) {
    std::vector<double> out(samples.size() / width);
    for (std::size_t p = 0; p < out.size(); ++p)
        out[p] = map(samples[p * width + j]);
    return out;
}

double meanOf(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v)
        sum += x;
    return sum / static_cast<double>(v.size());
}

double varianceOf(const std::vector<double>& v) {
    const double m = meanOf(v);
    double sum = 0.0;
    for (double x : v)
        sum += (x - m) * (x - m);
    return sum / static_cast<double>(v.size() - 1);
}

//! Bulk ESS of one series laid out (transition, chain).
double essOf(const std::vector<double>& v, int transitions, int chains) {
    const ZelDREAM::DiagnosticValues ess = ZelDREAM::computeBulkESS(v, transitions, chains, 1);
    EXPECT_TRUE(ess.reliable[0]);
    return ess.values[0];
}

//! Expects the sample mean of `v` at `expected` within z Monte Carlo standard errors, the error
//! taken from the spread of v and its bulk ESS.
void expectMeanWithinMonteCarloError(const std::vector<double>& v, double expected, int transitions,
                                     int chains, const char* what) {
    constexpr double kStandardErrors = 4.0;
    const double ess = essOf(v, transitions, chains);
    const double error = std::sqrt(varianceOf(v) / ess);
    EXPECT_NEAR(meanOf(v), expected, kStandardErrors * error) << what << " (ESS " << ess << ")";
}

// ---------------------------------------------------------------------------------------------
// Evaluation, priors, bounds, errors
// ---------------------------------------------------------------------------------------------

struct JointFixture {
    JointFixture(bool arrayForm = false)
        : model(evenTimes(5), arrayForm), data{0.1, 0.4, 0.2, 0.9, 1.3}, likelihood(5, 1, data.data()),
          posterior(&model, &likelihood), priorA(-3.0, 3.0), priorB(-2.0, 4.0),
          priorSigma(0.0, 5.0, 2.0, 3.0), priorRho(-1.5, 1.5) {
        posterior.overwritePDF(0, &priorA);
        posterior.overwritePDF(1, &priorB);
        posterior.overwritePDF(2, &priorSigma);
        posterior.overwritePDF(3, &priorRho);
    }
    LineModel model;
    std::vector<double> data;
    ZelDREAM::AR1GaussianLikelihood likelihood;
    JointPosteriorFromModel posterior;
    ZelDREAM::UniformPDF priorA, priorB;
    ZelDREAM::BetaPDF priorSigma;
    ZelDREAM::UniformPDF priorRho;
};

TEST(JointPosterior, SendsThetaToTheModelOncePerBatchAndPhiToTheLikelihood) {
    for (bool arrayForm : {false, true}) {
        SCOPED_TRACE(arrayForm ? "array-form model" : "vector-form model");
        JointFixture f(arrayForm);
        EXPECT_EQ(f.posterior.getNumDimensions(), 4);
        EXPECT_EQ(f.posterior.getNumModelParameters(), 2);
        EXPECT_EQ(f.posterior.getNumNoiseParameters(), 2);
        // Three points (theta_0, theta_1, sigma, rho) and a ragged tail that is ignored.
        const std::vector<double> x = {0.2, 0.5, 0.7, 0.3, -0.1, 1.1, 0.4, -0.6, 1.0, 0.0, 2.5, 0.9, 7.0};
        std::vector<double> logY, plainY;
        f.posterior.evaluate(x, logY, true);
        f.posterior.evaluate(x, plainY, false);
        ASSERT_EQ(f.model.batches.size(), 2u);
        EXPECT_EQ(f.model.batches[0], (std::vector<double>{0.2, 0.5, -0.1, 1.1, 1.0, 0.0}));
        ASSERT_EQ(logY.size(), 3u);
        ASSERT_EQ(plainY.size(), 3u);
        for (std::size_t p = 0; p < 3; ++p) {
            const double* z = x.data() + 4 * p;
            std::vector<double> outputs, value;
            for (double t : f.model.t)
                outputs.push_back(z[0] + z[1] * t);
            f.likelihood.getLikelihood(1, outputs.data(), z + 2, value, true);
            const double expected = value[0] + f.priorA.getDensityLog(z[0]) + f.priorB.getDensityLog(z[1]) +
                                    f.priorSigma.getDensityLog(z[2]) + f.priorRho.getDensityLog(z[3]);
            EXPECT_NEAR(logY[p], expected, 1e-12 * std::fabs(expected));
            EXPECT_NEAR(plainY[p], std::exp(expected), 1e-12 * std::exp(expected));
        }
    }
}

// Where the likelihood has no support the value is final: here the sigma prior's log density is
// +inf at sigma = 0 (beta with alpha < 1), which added to -inf would give NaN.
TEST(JointPosterior, OutsideTheLikelihoodsSupportIsMinusInfinityOrZeroNeverNaN) {
    JointFixture f;
    ZelDREAM::BetaPDF spike(0.0, 5.0, 0.5, 1.0);
    f.posterior.overwritePDF(2, &spike);
    const std::vector<double> x = {0.2, 0.5, 0.0, 0.3,  0.2, 0.5, 0.7, 1.2,
                                   0.2, 0.5, 0.7, -1.0, 0.2, 0.5, 0.7, 0.3};
    for (bool logForm : {true, false}) {
        std::vector<double> y;
        f.posterior.evaluate(x, y, logForm);
        ASSERT_EQ(y.size(), 4u);
        for (std::size_t p = 0; p < 3; ++p)
            EXPECT_EQ(y[p], logForm ? -kInf : 0.0) << p;
        EXPECT_TRUE(std::isfinite(y[3]) && (logForm || y[3] > 0.0));
    }
}

TEST(JointPosterior, BoundsAndStartingPointsComeFromThePriors) {
    JointFixture f;
    std::vector<bool> lowerFlag(4), upperFlag(4);
    std::vector<double> lower(4), upper(4);
    f.posterior.getDomainBounds(lowerFlag, upperFlag);
    f.posterior.getDomainBounds(lower, upper);
    EXPECT_EQ(lower, (std::vector<double>{-3.0, -2.0, 0.0, -1.5}));
    EXPECT_EQ(upper, (std::vector<double>{3.0, 4.0, 5.0, 1.5}));
    EXPECT_EQ(lowerFlag, std::vector<bool>(4, true));
    // One scripted uniform per coordinate, drawn in coordinate order.
    ZelDREAM::UniformPDF flatSigma(0.0, 5.0);
    f.posterior.overwritePDF(2, &flatSigma);
    zdtest::ScriptedUniform source({0.25, 0.5, 0.75, 0.5});
    for (ZelDREAM::BasePDF* prior :
         std::vector<ZelDREAM::BasePDF*>{&f.priorA, &f.priorB, &flatSigma, &f.priorRho})
        prior->overwriteBaseUnifrom(&source);
    double start[4];
    f.posterior.getInitialSample(start);
    EXPECT_DOUBLE_EQ(start[0], -1.5);
    EXPECT_DOUBLE_EQ(start[1], 1.0);
    EXPECT_DOUBLE_EQ(start[2], 3.75);
    EXPECT_DOUBLE_EQ(start[3], 0.0);
}

void expectError(const std::function<void()>& call, const std::string& fragment) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected one about " << fragment;
    } catch (const std::exception& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("ERROR:", 0), 0u) << message;
        EXPECT_NE(message.find(fragment), std::string::npos) << message;
    }
}

TEST(JointPosterior, RefusesMissingPiecesWithAnErrorMessage) {
    LineModel model(evenTimes(5));
    const std::vector<double> data(5, 0.5);
    ZelDREAM::GaussianNoiseLikelihood likelihood(5, 1, data.data());
    ZelDREAM::GaussianNoiseLikelihood wrongSize(4, 1, data.data());
    expectError([&] { JointPosteriorFromModel(&model, nullptr); }, "likelihood");
    expectError(
        [&] {
            JointPosteriorFromModel(static_cast<const ZelDREAM::CustomModelWrapper*>(nullptr), &likelihood);
        },
        "model");
    expectError([&] { JointPosteriorFromModel(&model, &wrongSize); }, "4 outputs");

    JointPosteriorFromModel posterior(&model, &likelihood);
    ZelDREAM::UniformPDF flat(-1.0, 1.0);
    posterior.overwritePDF(0, &flat);
    posterior.overwritePDF(1, &flat);
    expectError([&] { posterior.overwritePDF(3, &flat); }, "outside [0, 3)");
    expectError([&] { posterior.overwritePDF(-1, &flat); }, "outside [0, 3)");
}

// A grid that reproduces the line exactly gives the model's posterior; its domain's priors serve
// theta, and phi still needs its own.
TEST(JointPosterior, WorksOnASparseGridSurrogateOfTheModel) {
    const std::vector<double> times = evenTimes(6);
    LineModel model(times);
    ZelGrid::ZelvarionSparseGrid grid;
    grid.makeGlobalGrid(2, 6, 2, ZelGrid::depth_level, ZelGrid::rule_clenshaw_curtis);
    const std::vector<double> boxLower = {-3.0, -2.0}, boxUpper = {3.0, 4.0};
    grid.setDomainTransform(boxLower, boxUpper);
    std::vector<double> points, values;
    grid.getNeededPoints(points);
    model.evaluate(points, values);
    grid.loadNeededPoints(values);

    const std::vector<double> data = {0.3, -0.2, 0.8, 1.1, 0.9, 2.0};
    ZelDREAM::StudentTNoiseLikelihood likelihood(6, 0.0, 1, data.data());
    JointPosteriorFromModel onGrid(&grid, &likelihood), onModel(&model, &likelihood);
    ZelDREAM::UniformPDF priorScale(0.0, 4.0), priorDegrees(0.5, 50.0), priorA(-3.0, 3.0), priorB(-2.0, 4.0);
    std::vector<double> lower, upper;
    expectError([&] { onGrid.getDomainBounds(lower, upper); }, "coordinate 2 (noise)");
    onGrid.overwritePDF(2, &priorScale);
    onGrid.overwritePDF(3, &priorDegrees);
    onModel.overwritePDF(0, &priorA);
    onModel.overwritePDF(1, &priorB);
    onModel.overwritePDF(2, &priorScale);
    onModel.overwritePDF(3, &priorDegrees);
    onGrid.getDomainBounds(lower, upper);
    EXPECT_EQ(lower, (std::vector<double>{-3.0, -2.0, 0.0, 0.5}));
    EXPECT_EQ(upper, (std::vector<double>{3.0, 4.0, 4.0, 50.0}));

    const std::vector<double> x = {0.1, 0.9, 0.4, 3.0, -2.5, 3.5, 1.5, 0.7, 2.0, -1.0, 0.05, 40.0};
    for (bool logForm : {true, false}) {
        std::vector<double> fromGrid, fromModel;
        onGrid.evaluate(x, fromGrid, logForm);
        onModel.evaluate(x, fromModel, logForm);
        ASSERT_EQ(fromGrid.size(), 3u);
        for (std::size_t p = 0; p < 3; ++p)
            EXPECT_NEAR(fromGrid[p], fromModel[p], 1e-9 * std::fabs(fromModel[p])) << p;
    }
}

// evaluate() keeps its work in locals and the likelihoods are const: threads that share one
// posterior get the values of a serial run.
TEST(ConcurrentJointPosterior, EvaluatesFromSeveralThreadsAtOnce) {
    constexpr int kThreads = 4, kPoints = 64;
    const std::vector<double> times = evenTimes(8);
    LineModel model(times);
    const std::vector<double> data = {0.3, -0.2, 0.8, 1.1, 0.9, 2.0, 1.7, 2.4};
    ZelDREAM::GaussianNoiseLikelihood likelihood(std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1}, 1, data.data());
    JointPosteriorFromModel posterior(&model, &likelihood);
    ZelDREAM::UniformPDF flat(-3.0, 3.0), scale(0.0, 2.0);
    posterior.overwritePDF(0, &flat);
    posterior.overwritePDF(1, &flat);
    posterior.overwritePDF(2, &scale);
    posterior.overwritePDF(3, &scale);
    std::vector<double> x;
    for (int p = 0; p < kPoints; ++p)
        for (double v : {0.01 * p, 1.0 - 0.02 * p, 0.1 + 0.01 * p, 0.5 + 0.005 * p})
            x.push_back(v);
    std::vector<double> serial;
    posterior.evaluate(x, serial, true);
    model.recording = false;
    std::vector<std::vector<double>> results(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                std::vector<double> y;
                for (int repeat = 0; repeat < 20; ++repeat)
                    posterior.evaluate(x, y, true);
                results[static_cast<std::size_t>(t)] = y;
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    for (const std::vector<double>& result : results)
        EXPECT_EQ(result, serial);
}

// ---------------------------------------------------------------------------------------------
// Sampling against exact posteriors
// ---------------------------------------------------------------------------------------------

// y = X theta + e, e ~ N(0, sigma^2 I), a flat prior on theta (a box hundreds of posterior
// widths wide) and sigma^2 ~ inverse-gamma(a0, b0). With a = a0 + (n - 2)/2 and
// b = b0 + SSR/2 the posterior is exactly sigma^2 ~ inverse-gamma(a, b) and theta ~ Student-t
// with 2a degrees of freedom, location the least-squares fit and scale (b/a) (X'X)^-1.
TEST(JointPosterior, LinearModelWithUnknownSigmaMatchesTheConjugatePosterior) {
    constexpr int kPoints = 20, kChains = 16, kBurnIn = 1500, kTransitions = 4000;
    const double a0 = 3.0, b0 = 0.3, trueSigma = 0.3, trueTheta[2] = {1.0, 2.0};
    ZelDREAM::SeededUniformSampler source(20261221);

    const std::vector<double> times = evenTimes(kPoints);
    ZelDREAM::GaussianPDF noise(0.0, trueSigma * trueSigma);
    noise.overwriteBaseUnifrom(&source);
    std::vector<double> data;
    for (double t : times)
        data.push_back(trueTheta[0] + trueTheta[1] * t + noise.getSample());

    // The exact posterior, from the normal equations.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, r0 = 0.0, r1 = 0.0;
    for (int i = 0; i < kPoints; ++i) {
        s0 += 1.0, s1 += times[i], s2 += times[i] * times[i];
        r0 += data[i], r1 += data[i] * times[i];
    }
    const double det = s0 * s2 - s1 * s1;
    const double fit[2] = {(s2 * r0 - s1 * r1) / det, (s0 * r1 - s1 * r0) / det};
    double ssr = 0.0;
    for (int i = 0; i < kPoints; ++i)
        ssr += std::pow(data[i] - fit[0] - fit[1] * times[i], 2);
    const double a = a0 + 0.5 * (kPoints - 2), b = b0 + 0.5 * ssr;
    const double inverseXtX[2] = {s2 / det, s0 / det};
    const double varianceMean = b / (a - 1.0);
    const double varianceVariance = b * b / ((a - 1.0) * (a - 1.0) * (a - 2.0));
    const double thetaVariance[2] = {varianceMean * inverseXtX[0], varianceMean * inverseXtX[1]};

    LineModel model(times);
    ZelDREAM::GaussianNoiseLikelihood likelihood(kPoints, 1, data.data());
    JointPosteriorFromModel posterior(&model, &likelihood);
    ZelDREAM::UniformPDF flat0(-20.0, 20.0), flat1(-20.0, 20.0);
    SigmaInverseGammaPDF sigmaPrior(a0, b0);
    std::vector<ZelDREAM::BasePDF*> priors = {&flat0, &flat1, &sigmaPrior};
    for (int j = 0; j < 3; ++j) {
        priors[j]->overwriteBaseUnifrom(&source);
        posterior.overwritePDF(j, priors[j]);
    }

    // The plain move's difference of two chains scales itself to the posterior; the correction
    // only keeps chains that meet from moving together, so it is a kick a hundred times
    // narrower than each coordinate's posterior spread (theta and sigma differ in scale).
    const double spread[3] = {std::sqrt(thetaVariance[0]), std::sqrt(thetaVariance[1]),
                              std::sqrt(varianceMean) / std::sqrt(2.0 * a)};
    std::vector<std::unique_ptr<ZelDREAM::GaussianPDF>> kicks;
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&posterior);
    sampler.setNumChains(kChains);
    for (int j = 0; j < 3; ++j) {
        kicks.push_back(std::make_unique<ZelDREAM::GaussianPDF>(0.0, std::pow(0.01 * spread[j], 2)));
        kicks.back()->overwriteBaseUnifrom(&source);
        sampler.setCorrection(j, kicks.back().get());
    }
    std::vector<double> samples;
    sampler.collectSamples(kBurnIn, kTransitions, samples, true);

    const auto identity = [](double v) { return v; };
    const auto square = [](double v) { return v * v; };
    for (int j = 0; j < 2; ++j) {
        const std::vector<double> theta = column(samples, 3, static_cast<std::size_t>(j), identity);
        expectMeanWithinMonteCarloError(theta, fit[j], kTransitions, kChains, "mean of theta");
        const double centre = fit[j];
        const std::vector<double> deviation = column(samples, 3, static_cast<std::size_t>(j),
                                                     [&](double v) { return (v - centre) * (v - centre); });
        expectMeanWithinMonteCarloError(deviation, thetaVariance[j], kTransitions, kChains,
                                        "variance of theta");
    }
    const std::vector<double> variance = column(samples, 3, 2, square);
    expectMeanWithinMonteCarloError(variance, varianceMean, kTransitions, kChains, "mean of sigma^2");
    const std::vector<double> varianceDeviation =
        column(samples, 3, 2, [&](double v) { return std::pow(v * v - varianceMean, 2); });
    expectMeanWithinMonteCarloError(varianceDeviation, varianceVariance, kTransitions, kChains,
                                    "variance of sigma^2");
    // The checks above are only as strong as the ESS behind them.
    EXPECT_GT(essOf(variance, kTransitions, kChains), 1000.0);
}

// A line observed through AR(1) noise: the posterior of (sigma, rho) concentrates on the truth.
// The rho prior is wider than the stationary region, so the sampler meets |rho| >= 1 and must
// see -inf there, never NaN.
TEST(JointPosterior, RecoversAR1ResidualsOnSyntheticData) {
    constexpr int kPoints = 200, kChains = 16, kBurnIn = 1500, kTransitions = 2500;
    const double trueTheta[2] = {0.5, -1.0}, trueSigma = 0.4, trueRho = 0.7;
    ZelDREAM::SeededUniformSampler source(17);
    ZelDREAM::GaussianPDF innovation(0.0, 1.0);
    innovation.overwriteBaseUnifrom(&source);

    const std::vector<double> times = evenTimes(kPoints);
    std::vector<double> data;
    double residual = trueSigma / std::sqrt(1.0 - trueRho * trueRho) * innovation.getSample();
    for (double t : times) {
        data.push_back(trueTheta[0] + trueTheta[1] * t + residual);
        residual = trueRho * residual + trueSigma * innovation.getSample();
    }

    LineModel model(times);
    ZelDREAM::AR1GaussianLikelihood likelihood(kPoints, 1, data.data());
    JointPosteriorFromModel posterior(&model, &likelihood);
    const double lower[4] = {-5.0, -5.0, 0.01, -1.5}, upper[4] = {5.0, 5.0, 3.0, 1.5};
    const zdtest::FlatPriorRun run(posterior, lower, upper, source, kChains, kBurnIn, kTransitions, 1e-8);
    const std::vector<double>&samples = run.samples, &history = run.history;
    EXPECT_TRUE(std::all_of(history.begin(), history.end(), [](double v) { return std::isfinite(v); }));

    const double truth[4] = {trueTheta[0], trueTheta[1], trueSigma, trueRho};
    const double informative[4] = {1.0, 1.0, 0.05, 0.1}; // posterior sd must be below these
    for (std::size_t j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        const std::vector<double> draws = column(samples, 4, j, [](double v) { return v; });
        const double sd = std::sqrt(varianceOf(draws));
        EXPECT_LT(sd, informative[j]);
        EXPECT_NEAR(meanOf(draws), truth[j], 3.5 * sd);
    }
    const std::vector<double> rho = column(samples, 4, 3, [](double v) { return v; });
    EXPECT_TRUE(std::all_of(rho.begin(), rho.end(), [](double v) { return v > -1.0 && v < 1.0; }));
}

} // namespace
