// Checkpointed run: sample a five-dimensional correlated Gaussian into an HDF5 file that survives
// the process. Kill it at any moment and start it again with the same arguments: it resumes from
// its last checkpoint, and the finished file is the one an uninterrupted run writes.
//
//   checkpointed_run FILE TRANSITIONS
//
// runs until FILE holds TRANSITIONS collected transitions (draws of all 20 chains), checkpointing
// every 100, and prints "done N draws". Read the file with any HDF5 reader, e.g. h5py:
//   f = h5py.File(FILE, "r"); f["samples"]  # (draws, chains, 5)
//
// Build with CMake: find_package(ZelDREAM 6.0 REQUIRED)   (built with HDF5 support)
//                   target_link_libraries(checkpointed_run PRIVATE ZelDREAM::zeldream_hdf5)

#include <ZelvarionDREAM.hpp>
#include <zeldreamAdaptiveMove.hpp>
#include <zeldreamCheckpointedRun.hpp>
#include <zeldreamSeededUniform.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr int numDimensions = 5;
constexpr int numChains = 20;
constexpr int numBurnIn = 500;
constexpr int checkpointInterval = 100;
constexpr double correlation = 0.6; // between neighbouring coordinates: Sigma_ij = rho^|i-j|
constexpr double boxHalfWidth = 20.0;
constexpr std::uint64_t seed = 20260101;

// N(0, Sigma) with Sigma_ij = rho^|i-j|, an AR(1) covariance whose precision matrix is
// tridiagonal:
//   x' Sigma^-1 x = (sum_i x_i^2 + rho^2 sum_{0<i<d-1} x_i^2 - 2 rho sum_i x_i x_{i+1}) / (1 - rho^2).
class CorrelatedGaussian : public ZelDREAM::ProbabilityWeightFunction {
public:
    using ProbabilityWeightFunction::evaluate;
    using ProbabilityWeightFunction::getDomainBounds;

    int getNumDimensions() const override { return numDimensions; }
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        const std::size_t d = numDimensions, numPoints = x.size() / d;
        y.resize(numPoints);
        for (std::size_t p = 0; p < numPoints; ++p) {
            const double* z = &x[p * d];
            double q = 0.0;
            for (std::size_t i = 0; i < d; ++i) {
                const double inner = i > 0 && i + 1 < d ? correlation * correlation : 0.0;
                q += (1.0 + inner) * z[i] * z[i];
                if (i + 1 < d)
                    q -= 2.0 * correlation * z[i] * z[i + 1];
            }
            const double logWeight = -0.5 * q / (1.0 - correlation * correlation);
            y[p] = useLogForm ? logWeight : std::exp(logWeight);
        }
    }
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override {
        lower.assign(numDimensions, true);
        upper.assign(numDimensions, true);
    }
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override {
        lower.assign(numDimensions, -boxHalfWidth);
        upper.assign(numDimensions, boxHalfWidth);
    }
    // Starting points spread over [-2, 2]^d, from a seeded source of their own.
    void getInitialSample(double* x) override {
        for (int j = 0; j < numDimensions; ++j)
            x[j] = -2.0 + 4.0 * start.getSample01();
    }

private:
    ZelDREAM::SeededUniformSampler start{seed + 2};
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE TRANSITIONS\n", argc > 0 ? argv[0] : "checkpointed_run");
        return 2;
    }
    const std::string path = argv[1];
    char* end = nullptr;
    const long transitions = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || transitions < 0 || transitions > 1000000000L) {
        std::fprintf(stderr, "ERROR: TRANSITIONS must be a whole number from 0 to 1e9, got '%s'\n", argv[2]);
        return 2;
    }
    try {
        CorrelatedGaussian target;
        // Every random draw of the run comes from these two streams, whose states each checkpoint
        // saves: partner picks and acceptance tests, and the small Gaussian correction (whose
        // pending second draw each checkpoint keeps as well).
        const ZelDREAM::SeededUniformSampler parent(seed);
        ZelDREAM::SeededUniformSampler samplerSource = parent.makeStream(0);
        ZelDREAM::SeededUniformSampler correctionSource = parent.makeStream(1);
        ZelDREAM::GaussianPDF correction(0.0, 1e-6);
        correction.overwriteBaseUnifrom(&correctionSource);

        // The sampling mode, chosen here and nowhere else: the library's recommended move.
        ZelDREAM::AdaptiveMove move;

        ZelDREAM::ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&samplerSource);
        sampler.setMove(&move);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setNumChains(numChains);
        sampler.setCorrectionAll(&correction);

        ZelDREAM::CheckpointedRun run(sampler, path);
        run.setCheckpointInterval(checkpointInterval);
        run.setParameterNames({"x0", "x1", "x2", "x3", "x4"});
        run.addUniformSource(&samplerSource);
        run.addUniformSource(&correctionSource);
        run.run(numBurnIn, static_cast<int>(transitions), true);
        std::printf("%s %s\n", run.hasResumed() ? "resumed" : "started", path.c_str());
        std::printf("done %llu draws\n", static_cast<unsigned long long>(run.getTransitionsDone()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
