// Quickstart: draw samples from a two-dimensional correlated Gaussian with the DREAM sampler.
//
// You describe the target by deriving from ZelDREAM::ProbabilityWeightFunction: its dimension,
// the box the chains must stay in, where a chain may start, and the unnormalised weight (or its
// logarithm) of a batch of points. The sampler does the rest.
//
// Build with CMake:   find_package(ZelDREAM 6.0 REQUIRED)
//                     target_link_libraries(quickstart PRIVATE ZelDREAM::zeldream)
// or with pkg-config: c++ -std=c++17 quickstart.cpp $(pkg-config --cflags --libs zeldream)

#include <ZelvarionDREAM.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The exact distribution we sample: x ~ N(mean, Sigma) with standard deviations sd0, sd1 and
// correlation rho, so Sigma = [[sd0^2, rho sd0 sd1], [rho sd0 sd1, sd1^2]].
const double mean0 = 1.0, mean1 = -2.0;
const double sd0 = 1.0, sd1 = 0.5, rho = 0.8;

// The box the chains live in: ten standard deviations on each side, so its walls never matter.
const double lower0 = mean0 - 10.0 * sd0, upper0 = mean0 + 10.0 * sd0;
const double lower1 = mean1 - 10.0 * sd1, upper1 = mean1 + 10.0 * sd1;

class CorrelatedGaussian : public ZelDREAM::ProbabilityWeightFunction {
public:
    // The base class has vector and array forms of evaluate() and getDomainBounds(); we
    // implement the vector forms and keep the others visible.
    using ProbabilityWeightFunction::evaluate;
    using ProbabilityWeightFunction::getDomainBounds;

    int getNumDimensions() const override { return 2; }

    // The sampler passes a whole batch of points, packed point after point (x0, x1, x0, x1, ...),
    // and wants exactly one value per point. The normalising constant may be left out. Asked for
    // the log form, we return the log-weight, which cannot overflow or underflow.
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        const std::size_t numPoints = x.size() / 2;
        y.resize(numPoints);
        for (std::size_t p = 0; p < numPoints; ++p) {
            const double z0 = (x[2 * p] - mean0) / sd0;
            const double z1 = (x[2 * p + 1] - mean1) / sd1;
            const double logWeight = -(z0 * z0 - 2.0 * rho * z0 * z1 + z1 * z1) / (2.0 * (1.0 - rho * rho));
            y[p] = useLogForm ? logWeight : std::exp(logWeight);
        }
    }

    // Which sides of each coordinate are bounded (both, here), then the bounds themselves. The
    // sampler asks once, when the target is installed, and drops proposals outside the box
    // without evaluating them.
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override {
        lower = {true, true};
        upper = {true, true};
    }
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override {
        lower = {lower0, lower1};
        upper = {upper0, upper1};
    }

    // Starting points: anywhere in the box; the burn-in takes the chains to the distribution.
    void getInitialSample(double* x) override {
        x[0] = start0.getSample();
        x[1] = start1.getSample();
    }

private:
    ZelDREAM::UniformPDF start0{lower0, upper0};
    ZelDREAM::UniformPDF start1{lower1, upper1};
};

// P(a <= X < b) for X ~ N(mean, sd^2).
double normalProbability(double a, double b, double mean, double sd) {
    const double s = sd * std::sqrt(2.0);
    return 0.5 * (std::erfc((a - mean) / s) - std::erfc((b - mean) / s));
}

} // namespace

int main() {
    // Every default random source of the library (the sampler's and each distribution's) draws
    // from the C generator rand(). Seed it once, and the program prints the same numbers each run.
    std::srand(20240611);

    CorrelatedGaussian target;
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.setProbabilityWeightFunction(&target); // first: installing a target resets the rest
    sampler.setNumChains(50);

    // Each chain proposes its position plus the difference of two other chains' positions. A
    // small Gaussian kick added to every proposed coordinate keeps chains that happen to meet
    // from moving in lockstep; it should be small next to the spread of the target.
    ZelDREAM::GaussianPDF kick(0.0, 1.0e-4); // mean 0, variance 1e-4 (standard deviation 0.01)
    sampler.setCorrectionAll(&kick);
    // With two parameters this default (plain) move is the right choice; from about ten on, the
    // adaptive move mixes far better (calibrate_many_parameters.cpp shows it).

    // 500 discarded burn-in transitions, then 2000 collected ones; each collected transition
    // appends the position of all 50 chains: 100000 points, (x0, x1) after each other.
    const int numBurnIn = 500, numTransitions = 2000;
    std::vector<double> samples;
    sampler.collectSamples(numBurnIn, numTransitions, samples, /*useLogForm=*/true);

    const std::size_t numPoints = samples.size() / 2;
    double m0 = 0.0, m1 = 0.0;
    for (std::size_t p = 0; p < numPoints; ++p) {
        m0 += samples[2 * p];
        m1 += samples[2 * p + 1];
    }
    m0 /= numPoints;
    m1 /= numPoints;
    double c00 = 0.0, c01 = 0.0, c11 = 0.0;
    for (std::size_t p = 0; p < numPoints; ++p) {
        const double d0 = samples[2 * p] - m0, d1 = samples[2 * p + 1] - m1;
        c00 += d0 * d0;
        c01 += d0 * d1;
        c11 += d1 * d1;
    }
    c00 /= numPoints - 1;
    c01 /= numPoints - 1;
    c11 /= numPoints - 1;

    std::vector<double> rates;
    sampler.getAcceptanceRates(rates);
    double acceptance = 0.0;
    for (double r : rates)
        acceptance += r / rates.size();

    std::printf("Sampled a correlated 2-D Gaussian: %d chains, %d burn-in + %d collected transitions\n",
                sampler.getNumChains(), numBurnIn, numTransitions);
    std::printf("%zu points, mean acceptance rate %.0f%%\n\n", numPoints, 100.0 * acceptance);

    const double exact[5] = {mean0, mean1, sd0 * sd0, rho * sd0 * sd1, sd1 * sd1};
    const double sampled[5] = {m0, m1, c00, c01, c11};
    const char* names[5] = {"mean x0", "mean x1", "var  x0", "cov  x0,x1", "var  x1"};
    std::printf("%-12s %9s %9s\n", "", "exact", "sampled");
    for (int i = 0; i < 5; ++i)
        std::printf("%-12s %9.3f %9.3f\n", names[i], exact[i], sampled[i]);

    // A text histogram of x0: '#' bars are the samples, '|' marks the exact share of each bin.
    const double binWidth = 0.5, first = mean0 - 3.0 * sd0;
    const int numBins = 12;
    const double percentPerChar = 0.5;
    std::printf("\nHistogram of x0 (each # is %.1f%% of the points, | marks the exact share)\n",
                percentPerChar);
    for (int b = 0; b < numBins; ++b) {
        const double a = first + b * binWidth, z = a + binWidth;
        std::size_t count = 0;
        for (std::size_t p = 0; p < numPoints; ++p)
            count += (samples[2 * p] >= a && samples[2 * p] < z) ? 1 : 0;
        const double share = 100.0 * count / numPoints;
        const double exactShare = 100.0 * normalProbability(a, z, mean0, sd0);
        std::string bar(static_cast<std::size_t>(share / percentPerChar + 0.5), '#');
        const std::size_t mark = static_cast<std::size_t>(exactShare / percentPerChar + 0.5);
        if (bar.size() <= mark)
            bar.resize(mark + 1, ' ');
        bar[mark] = '|';
        std::printf("[%5.1f,%5.1f) %5.1f%% %s\n", a, z, share, bar.c_str());
    }

    // Sanity check: with this many points the estimates sit well inside these tolerances.
    const double tolerance[5] = {0.05, 0.025, 0.05, 0.025, 0.0125};
    for (int i = 0; i < 5; ++i) {
        if (!(std::fabs(sampled[i] - exact[i]) <= tolerance[i])) {
            std::printf("\nFAILED: %s is %.4f, expected %.4f +- %.4f\n", names[i], sampled[i], exact[i],
                        tolerance[i]);
            return EXIT_FAILURE;
        }
    }
    std::printf("\nOK: mean and covariance match the exact values\n");
    return EXIT_SUCCESS;
}
