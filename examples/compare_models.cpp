// Choosing between two models by their evidence (marginal likelihood), estimated by bridge
// sampling from each model's posterior draws.
//
// The data come from y(t) = A exp(-k t) + c with a small offset c. Model 1 is the plain decay
// A exp(-k t); model 2 adds the offset. Both have an unknown noise sd sigma (GaussianNoiseLikelihood
// is the normalised density of the data, so the evidence is a true marginal likelihood) and
// normalised priors, the requirement for comparing evidences. The log Bayes factor
// log Z2 - log Z1 weighs the better fit of model 2 against the prior volume its extra parameter
// spreads over. The program prints both evidences and the factor, and fails (exit code 1) unless
// the factor favours model 2 by far more than its standard error.
//
// Build with CMake:   find_package(ZelDREAM 6.0 REQUIRED)
//                     target_link_libraries(compare_models PRIVATE ZelDREAM::zeldream)
// or with pkg-config: c++ -std=c++17 compare_models.cpp $(pkg-config --cflags --libs zeldream)

#include <ZelvarionDREAM.hpp>
#include <zeldreamAdaptiveMove.hpp>
#include <zeldreamBridgeSampling.hpp>
#include <zeldreamJointPosteriorFromModel.hpp>
#include <zeldreamNoiseLikelihood.hpp>
#include <zeldreamSeededUniform.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A exp(-k t), with an offset c when withOffset: inputs (A, k) or (A, k, c).
class DecayModel : public ZelDREAM::CustomModelWrapper {
public:
    using CustomModelWrapper::evaluate;

    DecayModel(const std::vector<double>& observationTimes, bool withOffset)
        : times(observationTimes), offset(withOffset) {}

    int getNumDimensions() const override { return offset ? 3 : 2; }
    int getNumOutputs() const override { return static_cast<int>(times.size()); }

    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        const std::size_t d = offset ? 3 : 2, numPoints = x.size() / d, numTimes = times.size();
        y.resize(numPoints * numTimes);
        for (std::size_t p = 0; p < numPoints; ++p)
            for (std::size_t j = 0; j < numTimes; ++j)
                y[p * numTimes + j] =
                    x[d * p] * std::exp(-x[d * p + 1] * times[j]) + (offset ? x[d * p + 2] : 0.0);
    }

private:
    std::vector<double> times;
    bool offset;
};

} // namespace

int main() {
    ZelDREAM::SeededUniformSampler source(2027);
    std::vector<double> times;
    for (int j = 1; j <= 30; ++j)
        times.push_back(0.2 * j);
    const int numTimes = static_cast<int>(times.size());
    ZelDREAM::GaussianPDF noise(0.0, 0.1 * 0.1); // mean, variance
    noise.overwriteBaseUnifrom(&source);
    std::vector<double> observed(numTimes);
    for (int j = 0; j < numTimes; ++j)
        observed[j] = 5.0 * std::exp(-0.7 * times[j]) + 0.3 + noise.getSample();
    ZelDREAM::GaussianNoiseLikelihood likelihood(numTimes, /*numData=*/1, observed.data());

    // Normalised priors (UniformPDF integrates to 1): the evidence depends on them, so give each
    // model the priors you believe, not boxes chosen only to be wide.
    ZelDREAM::UniformPDF priorA(0.0, 10.0), priorK(0.0, 3.0), priorC(-2.0, 2.0), priorSigma(0.001, 2.0);

    // [evidence]
    double logZ[2], standardError[2];
    for (int m = 0; m < 2; ++m) {
        const bool withOffset = m == 1;
        DecayModel model(times, withOffset);
        ZelDREAM::JointPosteriorFromModel posterior(&model, &likelihood); // (A, k[, c], sigma)
        std::vector<ZelDREAM::BasePDF*> priors = {&priorA, &priorK};
        if (withOffset)
            priors.push_back(&priorC);
        priors.push_back(&priorSigma);
        for (std::size_t j = 0; j < priors.size(); ++j) {
            priors[j]->overwriteBaseUnifrom(&source);
            posterior.overwritePDF(static_cast<int>(j), priors[j]);
        }

        ZelDREAM::AdaptiveMove move;
        ZelDREAM::ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&posterior);
        sampler.setMove(&move);
        sampler.setNumChains(16);
        const int numTransitions = 4000;
        std::vector<double> samples;
        sampler.collectSamples(/*numBurnIn=*/3000, numTransitions, samples, /*useLogForm=*/true);

        // The first half of every chain fits a normal proposal, the second half enters the bridge.
        ZelDREAM::SeededUniformSampler proposalSource(7);
        const ZelDREAM::LogEvidenceEstimate evidence = ZelDREAM::estimateLogEvidenceBridge(
            posterior, samples.data(), numTransitions, sampler.getNumChains(), proposalSource);
        logZ[m] = evidence.logZ;
        standardError[m] = evidence.standardError;
        std::printf("model %d (%s): log Z = %.3f +- %.3f\n", m + 1, withOffset ? "decay + offset" : "decay",
                    evidence.logZ, evidence.standardError);
    }
    const double logBayesFactor = logZ[1] - logZ[0];
    const double error = std::hypot(standardError[0], standardError[1]);
    // [evidence]
    std::printf("log Bayes factor, model 2 against model 1: %.3f +- %.3f\n", logBayesFactor, error);
    if (!(logBayesFactor > 5.0 && logBayesFactor > 10.0 * error)) {
        std::printf("FAILED: the data, made with an offset, should favour model 2 decisively\n");
        return EXIT_FAILURE;
    }
    std::printf("OK: the offset is supported (a log Bayes factor above 5 is decisive on any usual scale)\n");
    return EXIT_SUCCESS;
}
