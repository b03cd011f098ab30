// Calibrating a model with many parameters: the adaptive sampling mode.
//
// The model is a sum of 12 cosines, y(t) = sum_k c_k cos(k pi t), observed at 40 times with
// Gaussian noise; the 12 coefficients c_k are inferred from the data. With this many parameters
// the sampler's default (plain) move rarely gets a proposal accepted, while the adaptive move
// (ZelDREAM::AdaptiveMove, one line to install) scales its jumps with the dimension. The program
// runs both on the same posterior and prints how well each mixed.
//
// Build with CMake:   find_package(ZelDREAM 6.0 REQUIRED)
//                     target_link_libraries(calibrate_many_parameters PRIVATE ZelDREAM::zeldream)
// or with pkg-config: c++ -std=c++17 calibrate_many_parameters.cpp $(pkg-config --cflags --libs zeldream)

#include <ZelvarionDREAM.hpp>
#include <zeldreamAdaptiveMove.hpp>
#include <zeldreamDiagnostics.hpp>
#include <zeldreamSeededUniform.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int numCoefficients = 12;
const double pi = 3.141592653589793;

// Parameters c_0 .. c_11 in, the curve at every observation time out.
class CosineModel : public ZelDREAM::CustomModelWrapper {
public:
    using CustomModelWrapper::evaluate;
    explicit CosineModel(const std::vector<double>& observationTimes) : times(observationTimes) {}
    int getNumDimensions() const override { return numCoefficients; }
    int getNumOutputs() const override { return static_cast<int>(times.size()); }
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        const std::size_t d = numCoefficients, numPoints = x.size() / d, numTimes = times.size();
        y.assign(numPoints * numTimes, 0.0);
        for (std::size_t p = 0; p < numPoints; ++p)
            for (std::size_t j = 0; j < numTimes; ++j)
                for (std::size_t k = 0; k < d; ++k)
                    y[p * numTimes + j] += x[p * d + k] * std::cos(k * pi * times[j]);
    }

private:
    std::vector<double> times;
};

struct Outcome {
    double rhat, ess, acceptance;
    std::vector<double> mean;
};

// Samples the posterior with `move` (null: the plain move) from a fixed seed.
Outcome sample(ZelDREAM::ProbabilityWeightFunction& posterior, ZelDREAM::DREAMMove* move) {
    ZelDREAM::SeededUniformSampler source(2024);
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&posterior);
    sampler.setNumChains(24); // the adaptive move wants about as many chains as parameters, or more
    // The plain move needs a small correction (an absolute scale: well below the posterior's
    // spread, here about 0.02); the adaptive move adds its own tiny noise when none is set.
    ZelDREAM::GaussianPDF kick(0.0, 1e-8);
    kick.overwriteBaseUnifrom(&source);
    if (move != nullptr)
        sampler.setMove(move);
    else
        sampler.setCorrectionAll(&kick);

    const int numBurnIn = 2000, numTransitions = 2000, N = 24, d = numCoefficients;
    std::vector<double> samples;
    sampler.collectSamples(numBurnIn, numTransitions, samples, /*useLogForm=*/true);

    Outcome out;
    out.rhat = ZelDREAM::computeSplitRHat(samples, numTransitions, N, d).maxValue();
    out.ess = ZelDREAM::computeBulkESS(samples, numTransitions, N, d).minValue();
    std::vector<double> rates;
    sampler.getAcceptanceRates(rates);
    out.acceptance = 0.0;
    for (double r : rates)
        out.acceptance += r / rates.size();
    out.mean.assign(d, 0.0);
    const std::size_t numPoints = samples.size() / d;
    for (std::size_t p = 0; p < numPoints; ++p)
        for (int k = 0; k < d; ++k)
            out.mean[k] += samples[p * d + k] / numPoints;
    return out;
}

} // namespace

int main() {
    // Synthetic data from known coefficients, noise sd 0.05.
    ZelDREAM::SeededUniformSampler dataSource(7);
    ZelDREAM::GaussianPDF noise(0.0, 0.05 * 0.05);
    noise.overwriteBaseUnifrom(&dataSource);
    std::vector<double> truth, times, observed;
    for (int k = 0; k < numCoefficients; ++k)
        truth.push_back(1.0 / (1.0 + k));
    for (int j = 0; j < 40; ++j)
        times.push_back((j + 0.5) / 40.0);
    CosineModel model(times);
    model.evaluate(truth, observed);
    for (double& v : observed)
        v += noise.getSample();

    // Gaussian likelihood with c = 2 sigma^2 (see calibrate_model.cpp) and flat priors on [-3, 3].
    const double c = 2.0 * 0.05 * 0.05;
    ZelDREAM::GaussianLikelihood likelihood(static_cast<int>(times.size()), ZelDREAM::covariance_scalar, &c,
                                            1, observed.data());
    ZelDREAM::UniformPDF prior(-3.0, 3.0);
    prior.overwriteBaseUnifrom(&dataSource);
    ZelDREAM::PosteriorFromModel posterior(&model);
    posterior.setLikelihood(&likelihood);
    for (int k = 0; k < numCoefficients; ++k)
        posterior.overwritePDF(k, &prior);

    ZelDREAM::AdaptiveMove adaptive;
    const Outcome plain = sample(posterior, nullptr);
    const Outcome tuned = sample(posterior, &adaptive);

    std::printf("12 coefficients, 24 chains, 2000 burn-in + 2000 collected transitions\n\n");
    std::printf("%-10s %10s %12s %12s\n", "mode", "acceptance", "max R-hat", "min bulk ESS");
    std::printf("%-10s %10.3f %12.3f %12.0f\n", "plain", plain.acceptance, plain.rhat, plain.ess);
    std::printf("%-10s %10.3f %12.3f %12.0f\n\n", "adaptive", tuned.acceptance, tuned.rhat, tuned.ess);
    std::printf("%-4s %8s %10s\n", "k", "truth", "adaptive");
    for (int k = 0; k < numCoefficients; ++k)
        std::printf("c_%-2d %8.3f %10.3f\n", k, truth[k], tuned.mean[k]);

    // The data determine each coefficient to about 0.01 (posterior standard deviation); a
    // converged run lands well within 0.1 of the truth.
    bool ok = tuned.rhat < 1.05;
    for (int k = 0; k < numCoefficients; ++k)
        ok = ok && std::fabs(tuned.mean[k] - truth[k]) < 0.1;
    std::printf("\n%s\n", ok ? "OK: the adaptive run converged and recovered the coefficients"
                             : "FAILED: the adaptive run did not converge or missed a coefficient");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
