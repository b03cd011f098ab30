// Calibrating a model when the measurement noise is unknown: sample the noise level with the
// model's parameters.
//
// The model is y(t) = A exp(-k t), as in calibrate_model.cpp, but now nobody tells us the noise
// standard deviation sigma. GaussianNoiseLikelihood is the full Gaussian density of the data,
// normalising terms included, with sigma as a parameter of its own; JointPosteriorFromModel
// samples (A, k, sigma) together: the model sees (A, k), the likelihood sigma, and every
// coordinate has a prior. The program prints the posterior of each and fails (exit code 1) if a
// true value lies outside its 99 % credible interval.
//
// Build with CMake:   find_package(ZelDREAM 6.0 REQUIRED)
//                     target_link_libraries(unknown_noise PRIVATE ZelDREAM::zeldream)
// or with pkg-config: c++ -std=c++17 unknown_noise.cpp $(pkg-config --cflags --libs zeldream)

#include <ZelvarionDREAM.hpp>
#include <zeldreamDiagnostics.hpp>
#include <zeldreamJointPosteriorFromModel.hpp>
#include <zeldreamNoiseLikelihood.hpp>
#include <zeldreamSeededUniform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The forward model: for each parameter point (A, k) it predicts y at every observation time.
class DecayModel : public ZelDREAM::CustomModelWrapper {
public:
    using CustomModelWrapper::evaluate;

    explicit DecayModel(const std::vector<double>& observationTimes) : times(observationTimes) {}

    int getNumDimensions() const override { return 2; } // A and k
    int getNumOutputs() const override { return static_cast<int>(times.size()); }

    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        const std::size_t numPoints = x.size() / 2, numTimes = times.size();
        y.resize(numPoints * numTimes);
        for (std::size_t p = 0; p < numPoints; ++p)
            for (std::size_t j = 0; j < numTimes; ++j)
                y[p * numTimes + j] = x[2 * p] * std::exp(-x[2 * p + 1] * times[j]);
    }

private:
    std::vector<double> times;
};

// The q-quantile of a sample (sorted in place), interpolating between neighbours.
double quantile(std::vector<double>& values, double q) {
    std::sort(values.begin(), values.end());
    const double position = q * (values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(position);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (position - below) * (values[above] - values[below]);
}

} // namespace

int main() {
    // One seeded source for the data, the starting points, the kicks and the sampler: the run is
    // the same on every machine.
    ZelDREAM::SeededUniformSampler source(2026);

    const double trueA = 5.0, trueK = 0.7, trueSigma = 0.15;
    std::vector<double> times;
    for (int j = 1; j <= 20; ++j)
        times.push_back(0.2 * j);
    const int numTimes = static_cast<int>(times.size());

    ZelDREAM::GaussianPDF noise(0.0, trueSigma * trueSigma); // mean, variance
    noise.overwriteBaseUnifrom(&source);
    std::vector<double> observed(numTimes);
    for (int j = 0; j < numTimes; ++j)
        observed[j] = trueA * std::exp(-trueK * times[j]) + noise.getSample();

    // The likelihood owns a copy of the data; its one parameter is sigma.
    // [joint-posterior]
    ZelDREAM::GaussianNoiseLikelihood likelihood(numTimes, /*numData=*/1, observed.data());
    DecayModel model(times);
    ZelDREAM::JointPosteriorFromModel posterior(&model, &likelihood); // coordinates (A, k, sigma)

    // Flat priors over generous boxes. The sigma prior stays inside sigma's support (> 0).
    ZelDREAM::UniformPDF priorA(0.0, 10.0), priorK(0.0, 3.0), priorSigma(0.001, 2.0); // lower, upper
    ZelDREAM::BasePDF* priors[3] = {&priorA, &priorK, &priorSigma};
    for (int j = 0; j < 3; ++j) {
        priors[j]->overwriteBaseUnifrom(&source);
        posterior.overwritePDF(j, priors[j]);
    }
    // [joint-posterior]

    // 24 chains from prior draws. The kick (sd 0.0001, far below every posterior spread) only keeps
    // chains that meet from moving together; the differences between chains make the steps.
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&posterior);
    sampler.setNumChains(24);
    ZelDREAM::GaussianPDF kick(0.0, 1.0e-8);
    kick.overwriteBaseUnifrom(&source);
    sampler.setCorrectionAll(&kick);

    // Log form: the plain likelihood would underflow far from the fit.
    const int numBurnIn = 2000, numTransitions = 3000, numChains = sampler.getNumChains();
    std::vector<double> samples;
    sampler.collectSamples(numBurnIn, numTransitions, samples, /*useLogForm=*/true);

    const ZelDREAM::DiagnosticValues rhat = ZelDREAM::computeSplitRHat(samples, numTransitions, numChains, 3);
    const ZelDREAM::DiagnosticValues ess = ZelDREAM::computeBulkESS(samples, numTransitions, numChains, 3);

    std::printf("Calibrating y(t) = A exp(-k t) on %d observations with unknown noise sd\n", numTimes);
    std::printf("%d chains, %d burn-in + %d collected transitions\n\n", numChains, numBurnIn, numTransitions);
    std::printf("%-9s %6s %9s %8s   %-20s %6s %7s\n", "parameter", "true", "mean", "sd", "99% interval",
                "R-hat", "ESS");
    const char* names[3] = {"A", "k", "sigma"};
    const double truth[3] = {trueA, trueK, trueSigma};
    bool covered = true;
    const std::size_t numDraws = samples.size() / 3;
    for (int i = 0; i < 3; ++i) {
        std::vector<double> draws(numDraws);
        double sum = 0.0, squares = 0.0;
        for (std::size_t p = 0; p < numDraws; ++p) {
            draws[p] = samples[3 * p + i];
            sum += draws[p];
        }
        const double mean = sum / numDraws;
        for (double v : draws)
            squares += (v - mean) * (v - mean);
        const double sd = std::sqrt(squares / (numDraws - 1));
        const double low = quantile(draws, 0.005), high = quantile(draws, 0.995);
        const bool inside = low <= truth[i] && truth[i] <= high;
        covered = covered && inside;
        std::printf("%-9s %6.3f %9.4f %8.4f   [%7.4f, %7.4f]  %6.3f %7.0f%s\n", names[i], truth[i], mean, sd,
                    low, high, rhat.values[i], ess.values[i], inside ? "" : "   <- truth outside");
    }
    if (!covered) {
        std::printf("\nFAILED: a true value lies outside its 99%% credible interval\n");
        return EXIT_FAILURE;
    }
    std::printf("\nOK: A, k and the noise sd sigma are recovered inside their 99%% intervals\n");
    return EXIT_SUCCESS;
}
