// Three moves for hard cases: multiple tries per chain for expensive models on many workers,
// parallel tempering, whose ladder also gives the evidence (the marginal likelihood), and
// independence proposals from a distribution fitted to the population in burn-in.
//
// The target is a 4-D standard Gaussian on the box [-10, 10]^4, so every answer is known: means
// 0, variances 1, and log Z = 2 log(2 pi) for the integral of exp(-|x|^2 / 2) over the box.

#include <ZelvarionDREAM.hpp>
#include <zeldreamCallbackTarget.hpp>
#include <zeldreamFittedMove.hpp>
#include <zeldreamMultiTryMove.hpp>
#include <zeldreamSeededUniform.hpp>
#include <zeldreamTemperedEvidence.hpp>
#include <zeldreamTemperedMove.hpp>
#include <zeldreamThreadedTargetEvaluator.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

const int d = 4;
const double kPi = 3.14159265358979323846;

double logDensity(const double* x) {
    double q = 0.0;
    for (int j = 0; j < d; ++j)
        q += x[j] * x[j];
    return -0.5 * q;
}

} // namespace

int main() {
    ZelDREAM::CallbackTarget target(d, -10.0, 10.0, logDensity);
    bool ok = true;
    {
        // [multitry]
        ZelDREAM::ThreadedTargetEvaluator parallel(&target, 4); // 4 threads share each batch
        ZelDREAM::MultiTryMove move;
        move.setNumTries(5);                              // 3 chains x 5 tries: 15 points a batch
        move.setProposalSetting("archive_cap", "20000"); // any archive setting by its registry key
        ZelDREAM::SeededUniformSampler source(7);
        ZelDREAM::ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&parallel);
        sampler.setMove(&move);
        sampler.setNumChains(3);
        std::vector<double> samples;
        sampler.collectSamples(2000, 6000, samples, true);
        // [multitry]
        double mean = 0.0, square = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            mean += samples[i] / static_cast<double>(samples.size());
            square += samples[i] * samples[i] / static_cast<double>(samples.size());
        }
        std::printf("multiple tries: mean %.3f, variance %.3f (exact 0 and 1)\n", mean, square - mean * mean);
        ok = ok && std::fabs(mean) < 0.2 && std::fabs(square - mean * mean - 1.0) < 0.2;
    }
    {
        // [tempered]
        ZelDREAM::TemperedMove move;
        move.setNumRungs(8);
        move.setMaxTemperature(std::numeric_limits<double>::infinity()); // the last rung is beta = 0
        ZelDREAM::SeededUniformSampler source(8);
        ZelDREAM::ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        sampler.setNumChains(8 * 8);
        std::vector<double> samples;
        sampler.collectSamples(2000, 3000, samples, true);
        // The target is tempered as a whole, so beta = 0 is uniform on the box: its mass, the
        // box's volume, is the base of the estimate.
        const double logVolume = d * std::log(20.0);
        const ZelDREAM::LogEvidenceEstimate ss = ZelDREAM::estimateLogEvidenceSteppingStone(move, logVolume);
        const ZelDREAM::LogEvidenceEstimate ti = ZelDREAM::estimateLogEvidenceThermodynamic(move, logVolume);
        // [tempered]
        const double exact = 0.5 * d * std::log(2.0 * kPi);
        std::printf("log Z: exact %.4f, stepping-stone %.4f +- %.4f, thermodynamic %.4f +- %.4f\n", exact,
                    ss.logZ, ss.standardError, ti.logZ, ti.standardError);
        ok = ok && std::fabs(ss.logZ - exact) < 5.0 * ss.standardError + 1e-3;
    }
    {
        // [fitted]
        ZelDREAM::FittedMove move; // needs 3 chains or more
        ZelDREAM::SeededUniformSampler source(9);
        ZelDREAM::ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        sampler.setNumChains(20);
        std::vector<double> samples;
        sampler.collectSamples(1000, 2000, samples, true);
        std::printf("fitted move: %s, p = %.2f\n", move.getFitStatusText().c_str(), move.getProbability());
        // [fitted]
        double square = 0.0;
        for (double x : samples)
            square += x * x / static_cast<double>(samples.size());
        std::printf("fitted move: variance %.3f (exact 1)\n", square);
        ok = ok && std::fabs(square - 1.0) < 0.15;
    }
    std::printf(ok ? "OK\n" : "FAILED\n");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
