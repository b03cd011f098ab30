// The benchmarks' scoring (common/mixing_bench.hpp): Monte Carlo errors of means and variances
// that the errors of runs with a known autocorrelation bear out.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "mixing_bench.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

const double kPi = 3.14159265358979323846;

// Stationary Gaussian AR(1) chains with coefficient rho in the sampler's layout (one coordinate).
std::vector<double> ar1Chains(int transitions, int chains, double rho, std::uint64_t seed) {
    ZelDREAM::SeededUniformSampler uniform(seed);
    auto normal = [&] {
        const double r = std::sqrt(-2.0 * std::log(1.0 - uniform.getSample01()));
        return r * std::cos(2.0 * kPi * uniform.getSample01());
    };
    std::vector<double> samples(static_cast<std::size_t>(transitions) * static_cast<std::size_t>(chains));
    for (int c = 0; c < chains; ++c) {
        double x = normal();
        for (int s = 0; s < transitions; ++s) {
            if (s > 0)
                x = rho * x + std::sqrt(1.0 - rho * rho) * normal();
            samples[static_cast<std::size_t>(s) * static_cast<std::size_t>(chains) +
                    static_cast<std::size_t>(c)] = x;
        }
    }
    return samples;
}

// The squared deviations of an AR(1) chain have autocorrelation rho^(2t): their ESS is
// (1 + rho)^2 / (1 + rho^2) times the chain's, 1.9 times at rho = 0.9. A variance error taken
// from the chain's own ESS is that much too wide (z-scores with a root mean square of 0.73);
// from the squared deviations' it is right. Over n runs the root mean square of N(0, 1) z-scores
// has a standard deviation of about 1 / sqrt(2 n).
TEST(MixingScoring, ZScoresOfAr1RunsHaveUnitRootMeanSquare) {
    mixingbench::TargetDefinition definition = mixingbench::makeGaussian(1);
    const int runs = 100, transitions = 2000, chains = 4;
    double sumSquares = 0.0;
    for (int r = 0; r < runs; ++r) {
        const std::vector<double> samples =
            ar1Chains(transitions, chains, 0.9, 100 + static_cast<std::uint64_t>(r));
        // One coordinate: max_abs_z is the larger of the mean's and the variance's |z|; score the
        // variance alone by leaving the mean out.
        definition.mean = {std::numeric_limits<double>::quiet_NaN()};
        const double z = mixingbench::scoreRun(samples, transitions, chains, definition).maxAbsZ;
        sumSquares += z * z;
    }
    const double rms = std::sqrt(sumSquares / runs), tolerance = 3.5 / std::sqrt(2.0 * runs);
    EXPECT_NEAR(rms, 1.0, tolerance);
}

} // namespace
