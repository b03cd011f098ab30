// Calibrating a rainfall-runoff model with the generalized likelihood, then predicting with
// uncertainty bands.
//
// The model is a linear reservoir: a share c of the rain P_t enters a store S that drains at rate
// k, Q_t = k S_t, S_{t+1} = S_t + c P_t - Q_t. Its errors grow with the flow, are correlated
// from day to day and are skewed: GeneralizedLikelihood models them as skew exponential power
// innovations after an AR(1) filter with sigma_t = sigma0 + sigma1 Q_t. JointPosteriorFromModel
// samples (c, k, sigma0, sigma1, beta, xi, phi_1); posteriorPredictive() then draws the model's
// outputs (parameter uncertainty) and outputs plus noise (total uncertainty) for 2000 posterior
// points, and predictiveQuantiles() turns them into bands. The program prints the posterior, a few
// days of the bands, and fails (exit code 1) when a true value lies outside its 99 % interval or
// the 95 % total band holds far from 95 % of fresh observations.
//
// Build with CMake:   find_package(ZelDREAM 6.0 REQUIRED)
//                     target_link_libraries(generalized_likelihood PRIVATE ZelDREAM::zeldream)
// or with pkg-config: c++ -std=c++17 generalized_likelihood.cpp $(pkg-config --cflags --libs zeldream)

#include <ZelvarionDREAM.hpp>
#include <zeldreamDiagnostics.hpp>
#include <zeldreamGeneralizedLikelihood.hpp>
#include <zeldreamJointPosteriorFromModel.hpp>
#include <zeldreamPosteriorPredictive.hpp>
#include <zeldreamSeededUniform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kDays = 200;
constexpr int kParameters = 7;

// The daily outflow of a linear reservoir fed by a share c of the rain, for points (c, k).
class Reservoir : public ZelDREAM::CustomModelWrapper {
public:
    using CustomModelWrapper::evaluate;

    explicit Reservoir(const std::vector<double>& rainfall) : rain(rainfall) {}

    int getNumDimensions() const override { return 2; } // c and k
    int getNumOutputs() const override { return kDays; }

    void evaluate(const double* x, int numPoints, double* y) const override {
        for (int p = 0; p < numPoints; ++p) {
            const double c = x[2 * p], k = x[2 * p + 1];
            double store = 5.0;
            for (int t = 0; t < kDays; ++t) {
                const double flow = k * store;
                y[p * kDays + t] = flow;
                store += c * rain[t] - flow;
            }
        }
    }

private:
    std::vector<double> rain;
};

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double position = q * (values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(position);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (position - below) * (values[above] - values[below]);
}

} // namespace

int main() {
    ZelDREAM::SeededUniformSampler source(2027);

    // Rain on about a third of the days, of exponential depth (mean 8).
    std::vector<double> rain(kDays);
    for (double& r : rain) {
        const bool wet = source.getSample01() < 0.3;
        const double depth = -8.0 * std::log(source.getSample01());
        r = wet ? depth : 0.0;
    }
    const Reservoir model(rain);
    const char* names[kParameters] = {"c", "k", "sigma0", "sigma1", "beta", "xi", "phi_1"};
    const double truth[kParameters] = {0.6, 0.25, 0.05, 0.1, 0.4, 1.6, 0.7};
    const double lower[kParameters] = {0.05, 0.01, 0.001, 0.0, -0.95, 0.2, -0.95};
    const double upper[kParameters] = {1.0, 0.9, 1.0, 1.0, 1.0, 5.0, 0.95};

    // Synthetic observations from the error model, and ten fresh series to check the bands
    // against. The settings say AR(1) with every parameter sampled.
    // [settings]
    ZelDREAM::GeneralizedLikelihoodSettings settings;
    settings.arOrder = 1;
    // [settings]
    std::vector<double> simulated(kDays);
    model.evaluate(truth, 1, simulated.data());
    const ZelDREAM::GeneralizedLikelihood generator(kDays, 1, simulated.data(), settings);
    std::vector<double> observed(kDays), fresh(10 * kDays);
    generator.drawObservations(simulated.data(), truth + 2, source, observed.data());
    for (int s = 0; s < 10; ++s)
        generator.drawObservations(simulated.data(), truth + 2, source, fresh.data() + s * kDays);

    // The likelihood of the observations; its noise parameters follow the model's two.
    // [likelihood]
    const ZelDREAM::GeneralizedLikelihood likelihood(kDays, 1, observed.data(), settings);
    ZelDREAM::JointPosteriorFromModel posterior(&model, &likelihood);
    // [likelihood]
    std::vector<std::unique_ptr<ZelDREAM::UniformPDF>> priors;
    for (int j = 0; j < kParameters; ++j) {
        priors.push_back(std::make_unique<ZelDREAM::UniformPDF>(lower[j], upper[j]));
        priors[j]->overwriteBaseUnifrom(&source);
        posterior.overwritePDF(j, priors[j].get());
    }

    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&posterior);
    sampler.setNumChains(21);
    ZelDREAM::GaussianPDF kick(0.0, 1.0e-12);
    kick.overwriteBaseUnifrom(&source);
    sampler.setCorrectionAll(&kick);
    const int numBurnIn = 6000, numTransitions = 4000, numChains = sampler.getNumChains();
    std::vector<double> samples;
    sampler.collectSamples(numBurnIn, numTransitions, samples, /*useLogForm=*/true);
    const ZelDREAM::DiagnosticValues rhat =
        ZelDREAM::computeSplitRHat(samples, numTransitions, numChains, kParameters);

    std::printf("Linear reservoir, %d days, generalized likelihood (SEP innovations, AR(1))\n", kDays);
    std::printf("%d chains, %d burn-in + %d collected transitions\n\n", numChains, numBurnIn, numTransitions);
    std::printf("%-9s %6s %9s   %-20s %6s\n", "parameter", "true", "median", "99% interval", "R-hat");
    bool ok = true;
    const std::size_t numDraws = samples.size() / kParameters;
    for (int j = 0; j < kParameters; ++j) {
        std::vector<double> column(numDraws);
        for (std::size_t p = 0; p < numDraws; ++p)
            column[p] = samples[p * kParameters + j];
        const double low = quantile(column, 0.005), high = quantile(column, 0.995);
        const bool inside = low <= truth[j] && truth[j] <= high;
        ok = ok && inside;
        std::printf("%-9s %6.3f %9.4f   [%7.4f, %7.4f]  %6.3f%s\n", names[j], truth[j], quantile(column, 0.5),
                    low, high, rhat.values[j], inside ? "" : "   <- truth outside");
    }

    // Predictive draws at 2000 evenly spaced posterior points, and their 95 % bands.
    // [predictive]
    const ZelDREAM::PosteriorPredictive prediction =
        ZelDREAM::posteriorPredictive(samples, kParameters, model, &likelihood, 2000, source);
    const std::vector<double> levels = {0.025, 0.5, 0.975};
    const std::vector<double> parameterBand =
        ZelDREAM::predictiveQuantiles(prediction.outputs, prediction.numDraws, kDays, levels);
    const std::vector<double> totalBand =
        ZelDREAM::predictiveQuantiles(prediction.observations, prediction.numDraws, kDays, levels);
    // [predictive]
    std::printf("\n%4s %8s %8s   %-19s   %-19s\n", "day", "data", "median", "95% parameter band",
                "95% total band");
    for (int t = 20; t < kDays; t += 30)
        std::printf("%4d %8.3f %8.3f   [%7.3f, %7.3f]   [%7.3f, %7.3f]\n", t, observed[t],
                    parameterBand[kDays + t], parameterBand[t], parameterBand[2 * kDays + t], totalBand[t],
                    totalBand[2 * kDays + t]);
    int inside = 0;
    for (int s = 0; s < 10; ++s)
        for (int t = 0; t < kDays; ++t) {
            const double v = fresh[s * kDays + t];
            inside += totalBand[t] <= v && v <= totalBand[2 * kDays + t];
        }
    const double coverage = inside / (10.0 * kDays);
    std::printf("\nThe 95%% total band holds %.1f%% of %d fresh observations\n", 100.0 * coverage,
                10 * kDays);
    if (coverage < 0.9 || coverage > 0.99) {
        std::printf("FAILED: the 95%% band is miscalibrated\n");
        ok = false;
    }
    if (!ok) {
        std::printf("FAILED\n");
        return EXIT_FAILURE;
    }
    std::printf("OK: model and error model recovered, bands calibrated\n");
    return EXIT_SUCCESS;
}
