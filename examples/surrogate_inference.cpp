// Inference on a sparse-grid surrogate: the calibration of calibrate_model.cpp, but the sampler
// never runs the model itself.
//
// When the model is expensive (a simulator that takes seconds), the hundred thousand posterior
// evaluations of an MCMC run are out of reach. Instead we run the model once at each point of
// a sparse grid over the prior box, let the grid interpolate the model's outputs, and sample the
// posterior of the interpolant. Here the "simulator" integrates dy/dt = -k y, y(0) = A, with a
// fine Runge-Kutta step (its exact solution is y(t) = A exp(-k t), the model of
// calibrate_model.cpp), so the program can also show the surrogate's error and speed-up.
//
// Build with CMake:   find_package(ZelDREAM 6.0 REQUIRED)
//                     target_link_libraries(surrogate_inference PRIVATE ZelDREAM::zeldream)
// or with pkg-config: c++ -std=c++17 surrogate_inference.cpp $(pkg-config --cflags --libs zeldream)

#include <ZelvarionDREAM.hpp>
#include <ZelvarionSparseGrid.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The simulator: for each parameter point (A, k), y at every observation time, by classical
// fourth-order Runge-Kutta with a fixed step.
class DecaySimulator : public ZelDREAM::CustomModelWrapper {
public:
    using CustomModelWrapper::evaluate;

    explicit DecaySimulator(const std::vector<double>& observationTimes) : times(observationTimes) {}

    int getNumDimensions() const override { return 2; } // A and k
    int getNumOutputs() const override { return static_cast<int>(times.size()); }

    // x holds a batch of points (A, k, A, k, ...); y gets the outputs point after point.
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        const std::size_t numPoints = x.size() / 2, numTimes = times.size();
        y.resize(numPoints * numTimes);
        for (std::size_t p = 0; p < numPoints; ++p) {
            const double rate = x[2 * p + 1];
            double t = 0.0, value = x[2 * p];
            for (std::size_t j = 0; j < numTimes; ++j) {
                while (t < times[j] - 0.5 * step) {
                    const double k1 = -rate * value;
                    const double k2 = -rate * (value + 0.5 * step * k1);
                    const double k3 = -rate * (value + 0.5 * step * k2);
                    const double k4 = -rate * (value + step * k3);
                    value += step / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
                    t += step;
                }
                y[p * numTimes + j] = value;
            }
        }
    }

private:
    std::vector<double> times;
    double step = 0.0025;
};

// The q-quantile of a sample (sorted in place), interpolating between neighbours.
double quantile(std::vector<double>& values, double q) {
    std::sort(values.begin(), values.end());
    const double position = q * (values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(position);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (position - below) * (values[above] - values[below]);
}

// Seconds per call of `run`, averaged over enough repetitions to last about 0.1 s.
template <class Function> double secondsPerCall(Function run) {
    using Clock = std::chrono::steady_clock;
    int repetitions = 1;
    for (;;) {
        const Clock::time_point start = Clock::now();
        for (int r = 0; r < repetitions; ++r)
            run();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds > 0.1 || repetitions >= (1 << 20))
            return seconds / repetitions;
        repetitions *= 4;
    }
}

} // namespace

int main() {
    // Every default random source of the library (the sampler's and each distribution's) draws
    // from the C generator rand(). Seeding it once makes the data and the samples reproducible.
    std::srand(1234);

    // The same experiment as calibrate_model.cpp: truth, ten times, noise sd 0.1, prior box.
    const double trueA = 5.0, trueK = 0.7;
    const double noiseSd = 0.1, noiseVariance = noiseSd * noiseSd;
    std::vector<double> times;
    for (int j = 1; j <= 10; ++j)
        times.push_back(0.25 * j);
    const int numTimes = static_cast<int>(times.size());
    const double boxLower[2] = {0.0, 0.0}, boxUpper[2] = {10.0, 3.0}; // A in [0, 10], k in [0, 3]

    ZelDREAM::GaussianPDF noise(0.0, noiseVariance); // mean, variance
    std::vector<double> observed(numTimes);
    for (int j = 0; j < numTimes; ++j)
        observed[j] = trueA * std::exp(-trueK * times[j]) + noise.getSample();

    DecaySimulator simulator(times);

    // The surrogate: a sequence grid of Leja points that reproduces every polynomial of total
    // degree <= 12 in (A, k), mapped from [-1, 1]^2 onto the prior box. Ask the grid where it
    // wants the model, run the model there once, and hand the outputs back.
    const int depth = 12;
    // [grid]
    ZelGrid::ZelvarionSparseGrid grid;
    grid.makeSequenceGrid(2, numTimes, depth, ZelGrid::depth_total_degree, ZelGrid::rule_leja);
    grid.setDomainTransform(boxLower, boxUpper);
    std::vector<double> gridPoints, gridValues;
    grid.getNeededPoints(gridPoints);
    const int numModelRuns = grid.getNumNeeded();
    simulator.evaluate(gridPoints, gridValues);
    grid.loadNeededPoints(gridValues);
    // [grid]

    // How good is the surrogate? Compare with the simulator at 1000 random points of the box.
    ZelDREAM::UniformPDF testA(boxLower[0], boxUpper[0]), testK(boxLower[1], boxUpper[1]);
    std::vector<double> testPoints;
    for (int i = 0; i < 1000; ++i) {
        testPoints.push_back(testA.getSample());
        testPoints.push_back(testK.getSample());
    }
    std::vector<double> exactOutputs, surrogateOutputs;
    simulator.evaluate(testPoints, exactOutputs);
    grid.evaluateBatch(testPoints, surrogateOutputs);
    double maxError = 0.0;
    for (std::size_t i = 0; i < exactOutputs.size(); ++i)
        maxError = std::max(maxError, std::fabs(exactOutputs[i] - surrogateOutputs[i]));

    // The likelihood as in calibrate_model.cpp: its exponent has no factor 1/2, so c = 2 sigma^2
    // gives the textbook posterior for noise variance sigma^2.
    const double c = 2.0 * noiseVariance;
    ZelDREAM::GaussianLikelihood likelihood(numTimes, ZelDREAM::covariance_scalar, &c, /*numData=*/1,
                                            observed.data());

    // The posterior on the grid. Its priors come from the grid's domain: uniform over the box
    // given to setDomainTransform(), so nothing else needs setting.
    // [grid-posterior]
    ZelDREAM::PosteriorFromModel posterior(&grid);
    posterior.setLikelihood(&likelihood);
    // [grid-posterior]

    ZelDREAM::ZelvarionDREAM sampler;
    sampler.setProbabilityWeightFunction(&posterior);
    sampler.setNumChains(50);
    ZelDREAM::GaussianPDF kick(0.0, 1.0e-6); // small next to the posterior's spread
    sampler.setCorrectionAll(&kick);

    const int numBurnIn = 1000, numTransitions = 2000;
    std::vector<double> samples;
    const auto start = std::chrono::steady_clock::now();
    sampler.collectSamples(numBurnIn, numTransitions, samples, /*useLogForm=*/true);
    const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::size_t numPoints = samples.size() / 2;
    double mean[2], sd[2], low[2], high[2];
    for (int i = 0; i < 2; ++i) {
        std::vector<double> draws(numPoints);
        double sum = 0.0, squares = 0.0;
        for (std::size_t p = 0; p < numPoints; ++p)
            sum += draws[p] = samples[2 * p + i];
        mean[i] = sum / numPoints;
        for (double v : draws)
            squares += (v - mean[i]) * (v - mean[i]);
        sd[i] = std::sqrt(squares / (numPoints - 1));
        low[i] = quantile(draws, 0.05); // 90% credible interval: 5% to 95%
        high[i] = quantile(draws, 0.95);
    }

    // What to expect, as in calibrate_model.cpp: the spread of the least-squares fit,
    // sqrt(diag(sigma^2 (J'J)^-1)) with J the model's Jacobian at the truth.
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

    // The speed-up: one posterior evaluation of a batch of 50 points (what the sampler asks for
    // in each transition), through the grid and through the simulator itself.
    ZelDREAM::UniformPDF priorA(boxLower[0], boxUpper[0]), priorK(boxLower[1], boxUpper[1]);
    ZelDREAM::PosteriorFromModel direct(&simulator);
    direct.setLikelihood(&likelihood);
    direct.overwritePDF(0, &priorA);
    direct.overwritePDF(1, &priorK);
    std::vector<double> batch(testPoints.begin(), testPoints.begin() + 2 * 50), values;
    const double gridSeconds = secondsPerCall([&] { posterior.evaluate(batch, values, true); });
    const double directSeconds = secondsPerCall([&] { direct.evaluate(batch, values, true); });
    const std::size_t directModelRuns = static_cast<std::size_t>(numBurnIn + numTransitions + 1) * 50;

    std::printf("Surrogate: sequence grid of %d Leja points (total degree %d) over the prior box\n",
                numModelRuns, depth);
    std::printf("max |surrogate - simulator| on 1000 test points: %.2e (noise sd %.2f)\n\n", maxError,
                noiseSd);

    std::printf("Sampled the surrogate posterior: %d chains, %d burn-in + %d collected transitions, %.2f s\n",
                sampler.getNumChains(), numBurnIn, numTransitions, runSeconds);
    const char* names[2] = {"A", "k"};
    const double truth[2] = {trueA, trueK};
    std::printf("\n%-9s %6s %15s   %-21s %7s %12s\n", "parameter", "true", "posterior mean",
                "90% credible interval", "sd", "expected sd");
    for (int i = 0; i < 2; ++i)
        std::printf("%-9s %6.3f %15.4f   [%6.4f, %6.4f]      %7.4f %12.4f\n", names[i], truth[i], mean[i],
                    low[i], high[i], sd[i], expectedSd[i]);

    // A direct run would make one such evaluation per transition (plus one for the start).
    const int numEvaluations = numBurnIn + numTransitions + 1;
    std::printf("\n%-40s %12s %12s\n", "cost", "simulator", "surrogate");
    std::printf("%-40s %9.1f us %9.1f us   (%.0fx faster)\n", "one posterior evaluation of 50 points",
                1e6 * directSeconds, 1e6 * gridSeconds, directSeconds / gridSeconds);
    std::printf("%-40s %10.2f s %10.2f s   (simulator: estimated)\n", "the whole sampling run",
                numEvaluations * directSeconds, runSeconds);
    std::printf("%-40s %12zu %12d   (to build the grid)\n", "simulator runs", directModelRuns, numModelRuns);

    // Sanity checks: the surrogate is far more accurate than the noise, and the posterior is
    // centred within a few standard deviations of the truth with the width the noise implies.
    if (!(maxError < 0.01 * noiseSd)) {
        std::printf("\nFAILED: the surrogate's error %.2e is not small next to the noise\n", maxError);
        return EXIT_FAILURE;
    }
    for (int i = 0; i < 2; ++i) {
        const bool centred = std::fabs(mean[i] - truth[i]) < 4.0 * expectedSd[i];
        const bool width = sd[i] > 0.8 * expectedSd[i] && sd[i] < 1.25 * expectedSd[i];
        if (!centred || !width) {
            std::printf("\nFAILED: the posterior of %s is %s\n", names[i],
                        centred ? "too wide or too narrow" : "far from the truth");
            return EXIT_FAILURE;
        }
    }
    std::printf("\nOK: the surrogate posterior recovers A and k\n");
    return EXIT_SUCCESS;
}
