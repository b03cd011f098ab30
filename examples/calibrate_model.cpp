// Calibrating a model: infer the parameters of exponential decay from noisy observations.
//
// The model is y(t) = A exp(-k t), with an initial amount A and a decay rate k, observed at ten
// times with Gaussian noise of known variance. The pieces:
//   - DecayModel, our CustomModelWrapper: parameters (A, k) in, the ten predicted values out;
//   - GaussianLikelihood: how well a prediction matches the observed data;
//   - UniformPDF priors, one per parameter, set with PosteriorFromModel::overwritePDF();
//   - PosteriorFromModel: prior times likelihood, the target that ZelvarionDREAM samples.
//
// Build with CMake:   find_package(ZelDREAM 6.0 REQUIRED)
//                     target_link_libraries(calibrate_model PRIVATE ZelDREAM::zeldream)
// or with pkg-config: c++ -std=c++17 calibrate_model.cpp $(pkg-config --cflags --libs zeldream)

#include <ZelvarionDREAM.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The forward model: for each parameter point (A, k) it predicts y at every observation time.
// [model]
class DecayModel : public ZelDREAM::CustomModelWrapper {
public:
    using CustomModelWrapper::evaluate;

    explicit DecayModel(const std::vector<double>& observationTimes) : times(observationTimes) {}

    int getNumDimensions() const override { return 2; } // A and k
    int getNumOutputs() const override { return static_cast<int>(times.size()); }

    // x holds a batch of points (A, k, A, k, ...); y gets the outputs point after point.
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
// [model]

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
    // Every default random source of the library (the sampler's and each distribution's) draws
    // from the C generator rand(). Seeding it once makes the data and the samples reproducible.
    std::srand(1234);

    // The truth we pretend not to know, and the experiment: ten times, noise sd 0.1.
    const double trueA = 5.0, trueK = 0.7;
    const double noiseSd = 0.1, noiseVariance = noiseSd * noiseSd;
    std::vector<double> times;
    for (int j = 1; j <= 10; ++j)
        times.push_back(0.25 * j);
    const int numTimes = static_cast<int>(times.size());

    // Synthetic observations: the true curve plus Gaussian noise.
    ZelDREAM::GaussianPDF noise(0.0, noiseVariance); // mean, variance
    std::vector<double> observed(numTimes);
    for (int j = 0; j < numTimes; ++j)
        observed[j] = trueA * std::exp(-trueK * times[j]) + noise.getSample();

    // The likelihood. Its log is l(m) = -sum_j (v_j - m_j)^2 / c + const, with no factor 1/2 in
    // the exponent. The textbook Gaussian likelihood for noise variance sigma^2 has
    // -sum_j (v_j - m_j)^2 / (2 sigma^2), so we pass c = 2 sigma^2. (Passing sigma^2 itself
    // would give a posterior that is too narrow by a factor sqrt(2).)
    // [posterior]
    const double c = 2.0 * noiseVariance;
    ZelDREAM::GaussianLikelihood likelihood(numTimes, ZelDREAM::covariance_scalar, &c, /*numData=*/1,
                                            observed.data());

    // The posterior: model, likelihood and one prior per parameter (a model-built posterior has no
    // priors of its own, so every dimension needs one). Flat priors over a generous box; the
    // box also keeps the chains in the physically sensible region A > 0, k > 0.
    DecayModel model(times);
    ZelDREAM::UniformPDF priorA(0.0, 10.0), priorK(0.0, 3.0); // lower, upper
    ZelDREAM::PosteriorFromModel posterior(&model);
    posterior.setLikelihood(&likelihood);
    posterior.overwritePDF(0, &priorA);
    posterior.overwritePDF(1, &priorK);
    // [posterior]

    // The sampler: 50 chains start from prior draws; the burn-in takes them to the posterior.
    // The small Gaussian kick (standard deviation 0.001, well below the posterior's spread) keeps
    // chains that happen to meet from moving together.
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.setProbabilityWeightFunction(&posterior);
    sampler.setNumChains(50);
    ZelDREAM::GaussianPDF kick(0.0, 1.0e-6);
    sampler.setCorrectionAll(&kick);

    // Sample in log form: the plain likelihood exp(l) includes the data-only constant and would
    // overflow a double here.
    const int numBurnIn = 1000, numTransitions = 2000;
    std::vector<double> samples;
    sampler.collectSamples(numBurnIn, numTransitions, samples, /*useLogForm=*/true);

    const std::size_t numPoints = samples.size() / 2;
    std::vector<double> draws[2];
    for (int i = 0; i < 2; ++i) {
        draws[i].resize(numPoints);
        for (std::size_t p = 0; p < numPoints; ++p)
            draws[i][p] = samples[2 * p + i];
    }
    double mean[2], sd[2], low[2], high[2];
    for (int i = 0; i < 2; ++i) {
        double sum = 0.0, squares = 0.0;
        for (double v : draws[i])
            sum += v;
        mean[i] = sum / numPoints;
        for (double v : draws[i])
            squares += (v - mean[i]) * (v - mean[i]);
        sd[i] = std::sqrt(squares / (numPoints - 1));
        low[i] = quantile(draws[i], 0.05); // 90% credible interval: 5% to 95%
        high[i] = quantile(draws[i], 0.95);
    }

    // What to expect: for a nearly linear model and flat priors the posterior standard deviations
    // are those of the least-squares fit, sqrt(diag(sigma^2 (J'J)^-1)), J the model's Jacobian.
    double jtj00 = 0.0, jtj01 = 0.0, jtj11 = 0.0;
    for (double t : times) {
        const double dA = std::exp(-trueK * t), dK = -trueA * t * std::exp(-trueK * t);
        jtj00 += dA * dA;
        jtj01 += dA * dK;
        jtj11 += dK * dK;
    }
    const double det = jtj00 * jtj11 - jtj01 * jtj01;
    const double expectedSd[2] = {std::sqrt(noiseVariance * jtj11 / det),
                                  std::sqrt(noiseVariance * jtj00 / det)};

    std::vector<double> rates;
    sampler.getAcceptanceRates(rates);
    double acceptance = 0.0;
    for (double r : rates)
        acceptance += r / rates.size();

    std::printf("Calibrating y(t) = A exp(-k t) on %d observations with noise sd %.2f\n", numTimes, noiseSd);
    std::printf("%d chains, %d burn-in + %d collected transitions: %zu samples, acceptance %.0f%%\n\n",
                sampler.getNumChains(), numBurnIn, numTransitions, numPoints, 100.0 * acceptance);

    std::printf("     t  observed  posterior-mean fit  residual\n");
    for (int j = 0; j < numTimes; ++j) {
        const double fit = mean[0] * std::exp(-mean[1] * times[j]);
        std::printf("%6.2f  %8.4f  %18.4f  %8.4f\n", times[j], observed[j], fit, observed[j] - fit);
    }

    const char* names[2] = {"A", "k"};
    const double truth[2] = {trueA, trueK};
    std::printf("\n%-9s %6s %15s   %-21s %7s %12s\n", "parameter", "true", "posterior mean",
                "90% credible interval", "sd", "expected sd");
    for (int i = 0; i < 2; ++i)
        std::printf("%-9s %6.3f %15.4f   [%6.4f, %6.4f]      %7.4f %12.4f\n", names[i], truth[i], mean[i],
                    low[i], high[i], sd[i], expectedSd[i]);

    // Sanity check: the posterior is centred within a few standard deviations of the truth and
    // has the width that the noise implies.
    for (int i = 0; i < 2; ++i) {
        const bool centred = std::fabs(mean[i] - truth[i]) < 4.0 * expectedSd[i];
        const bool width = sd[i] > 0.8 * expectedSd[i] && sd[i] < 1.25 * expectedSd[i];
        if (!centred || !width) {
            std::printf("\nFAILED: the posterior of %s is %s\n", names[i],
                        centred ? "too wide or too narrow" : "far from the truth");
            return EXIT_FAILURE;
        }
    }
    std::printf("\nOK: the posterior recovers A and k with the expected uncertainty\n");
    return EXIT_SUCCESS;
}
