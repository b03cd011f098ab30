// The model shared by parallel_calibration.cpp and mpi_calibration.cpp: a damped oscillator
// x'' + 2 zeta omega x' + omega^2 x = 0, x(0) = 1, x'(0) = 0, integrated by classical
// fourth-order Runge-Kutta with a fixed step so fine that one evaluation costs about a
// millisecond: a stand-in for a real simulator, cheap enough to run in seconds.

#ifndef ZELDREAM_EXAMPLES_DAMPED_OSCILLATOR_HPP
#define ZELDREAM_EXAMPLES_DAMPED_OSCILLATOR_HPP

#include <ZelvarionDREAM.hpp>
#include <zeldreamSeededUniform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace oscillator {

constexpr double kTrueOmega = 1.7, kTrueZeta = 0.15; // the truth the calibration should find
constexpr double kNoiseSd = 0.05;                    // of the synthetic observations
constexpr int kNumObservations = 20;                 // at t = 0.5, 1.0, ..., 10
constexpr double kObservationSpacing = 0.5;
constexpr double kStep = 1.0e-4; // RK4 step: 10^5 steps per evaluation, about 1 ms

// Parameters (omega, zeta) in, the positions at the observation times out. Pure: evaluate()
// writes nothing but its output, so it is safe to call from several threads at once, and every
// point's outputs depend on that point alone.
class DampedOscillator : public ZelDREAM::CustomModelWrapper {
public:
    using CustomModelWrapper::evaluate;

    int getNumDimensions() const override { return 2; }
    int getNumOutputs() const override { return kNumObservations; }

    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        const std::size_t numPoints = x.size() / 2;
        y.resize(numPoints * kNumObservations);
        for (std::size_t p = 0; p < numPoints; ++p)
            trajectory(x[2 * p], x[2 * p + 1], y.data() + p * kNumObservations);
    }

private:
    static void trajectory(double omega, double zeta, double* positions) {
        const double damping = 2.0 * zeta * omega, stiffness = omega * omega;
        double position = 1.0, velocity = 0.0, t = 0.0;
        for (int j = 0; j < kNumObservations; ++j) {
            const double until = kObservationSpacing * (j + 1);
            while (t < until - 0.5 * kStep) {
                // (position, velocity)' = (velocity, -damping velocity - stiffness position)
                const double k1x = velocity, k1v = -damping * velocity - stiffness * position;
                const double x2 = position + 0.5 * kStep * k1x, v2 = velocity + 0.5 * kStep * k1v;
                const double k2x = v2, k2v = -damping * v2 - stiffness * x2;
                const double x3 = position + 0.5 * kStep * k2x, v3 = velocity + 0.5 * kStep * k2v;
                const double k3x = v3, k3v = -damping * v3 - stiffness * x3;
                const double x4 = position + kStep * k3x, v4 = velocity + kStep * k3v;
                const double k4x = v4, k4v = -damping * v4 - stiffness * x4;
                position += kStep / 6.0 * (k1x + 2.0 * k2x + 2.0 * k3x + k4x);
                velocity += kStep / 6.0 * (k1v + 2.0 * k2v + 2.0 * k3v + k4v);
                t += kStep;
            }
            positions[j] = position;
        }
    }
};

// Synthetic observations: the true trajectory plus Gaussian noise from a seeded source.
inline std::vector<double> makeObservations(const DampedOscillator& model) {
    std::vector<double> truth;
    model.evaluate(std::vector<double>{kTrueOmega, kTrueZeta}, truth);
    ZelDREAM::SeededUniformSampler source(2024);
    ZelDREAM::GaussianPDF noise(0.0, kNoiseSd * kNoiseSd); // mean, variance
    noise.overwriteBaseUnifrom(&source);
    for (double& value : truth)
        value += noise.getSample();
    return truth;
}

// The posterior of (omega, zeta) given the observations: Gaussian likelihood (its constant c is
// 2 sigma^2, see calibrate_model.cpp) and flat priors on omega in [0.5, 3], zeta in [0, 0.5].
// The model may be the plain one or a parallel evaluator wrapping it.
class Calibration {
public:
    Calibration(const ZelDREAM::CustomModelWrapper* model, const std::vector<double>& observed)
        : scale(2.0 * kNoiseSd * kNoiseSd),
          likelihood(kNumObservations, ZelDREAM::covariance_scalar, &scale, 1, observed.data()),
          priorOmega(0.5, 3.0), priorZeta(0.0, 0.5), priorSource(7), posterior(model) {
        priorOmega.overwriteBaseUnifrom(&priorSource);
        priorZeta.overwriteBaseUnifrom(&priorSource);
        posterior.setLikelihood(&likelihood);
        posterior.overwritePDF(0, &priorOmega);
        posterior.overwritePDF(1, &priorZeta);
    }
    ZelDREAM::PosteriorFromModel& getPosterior() { return posterior; }

private:
    double scale;
    ZelDREAM::GaussianLikelihood likelihood;
    ZelDREAM::UniformPDF priorOmega, priorZeta;
    ZelDREAM::SeededUniformSampler priorSource; // starting points drawn from the priors
    ZelDREAM::PosteriorFromModel posterior;
};

// Runs numBurnIn + numSamples transitions of numChains chains with a seeded source; returns the
// collected samples (transition, chain, coordinate).
inline std::vector<double> sample(ZelDREAM::ProbabilityWeightFunction& target, int numChains, int numBurnIn,
                                  int numSamples) {
    ZelDREAM::SeededUniformSampler source(99);
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setNumChains(numChains);
    std::vector<double> samples;
    sampler.collectSamples(numBurnIn, numSamples, samples, /*useLogForm=*/true);
    return samples;
}

// Prints mean, sd and 90% interval of both parameters; true when the truth lies within four
// posterior standard deviations of the mean for both.
inline bool report(const std::vector<double>& samples) {
    const char* names[2] = {"omega", "zeta"};
    const double truth[2] = {kTrueOmega, kTrueZeta};
    bool recovered = true;
    std::printf("%-9s %6s %10s %10s   %s\n", "parameter", "true", "mean", "sd", "90% interval");
    for (int i = 0; i < 2; ++i) {
        std::vector<double> draws;
        for (std::size_t p = static_cast<std::size_t>(i); p < samples.size(); p += 2)
            draws.push_back(samples[p]);
        double mean = 0.0, squares = 0.0;
        for (double v : draws)
            mean += v / draws.size();
        for (double v : draws)
            squares += (v - mean) * (v - mean);
        const double sd = std::sqrt(squares / (draws.size() - 1));
        std::sort(draws.begin(), draws.end());
        const double low = draws[draws.size() / 20], high = draws[draws.size() - 1 - draws.size() / 20];
        std::printf("%-9s %6.3f %10.4f %10.4f   [%.4f, %.4f]\n", names[i], truth[i], mean, sd, low, high);
        recovered = recovered && std::fabs(mean - truth[i]) < 4.0 * sd;
    }
    return recovered;
}

} // namespace oscillator

#endif
