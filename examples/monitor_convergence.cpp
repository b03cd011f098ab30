// Monitoring convergence: collect in rounds until R-hat and the effective sample sizes meet their
// limits, then let runUntilConverged do the same in one call.
//
// The target is a 4-D Gaussian with unit variances and correlation 0.5 between neighbours. The
// sampler draws from its own seeded stream, so the run is reproducible and can be resumed.

#include <ZelvarionDREAM.hpp>
#include <zeldreamDiagnostics.hpp>
#include <zeldreamRunUntilConverged.hpp>
#include <zeldreamSeededUniform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int d = 4;

class CorrelatedGaussian : public ZelDREAM::ProbabilityWeightFunction {
public:
    int getNumDimensions() const override { return d; }
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        const std::size_t n = x.size() / d;
        y.resize(n);
        for (std::size_t p = 0; p < n; ++p) {
            // Tridiagonal precision of the AR(1)-like chain x_j = 0.5 x_{j-1} + noise, scaled.
            const double* z = &x[p * d];
            double q = z[0] * z[0];
            for (int j = 1; j < d; ++j) {
                const double e = z[j] - 0.5 * z[j - 1];
                q += e * e / 0.75;
            }
            y[p] = useLogForm ? -0.5 * q : std::exp(-0.5 * q);
        }
    }
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override {
        lower.assign(d, true);
        upper.assign(d, true);
    }
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override {
        lower.assign(d, -20.0);
        upper.assign(d, 20.0);
    }
    void getInitialSample(double* x) override { std::fill(x, x + d, 0.0); }
};

} // namespace

int main() {
    CorrelatedGaussian target;
    const int N = 20;
    // [monitor]
    ZelDREAM::SeededUniformSampler source(42);       // this run's own reproducible stream
    ZelDREAM::GaussianPDF correction(0.0, 1e-4);
    correction.setThreadSave(true);                  // keeps no pending draw: the run can resume exactly
    correction.overwriteBaseUnifrom(&source);
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setNumChains(N);
    sampler.setCorrectionAll(&correction);

    std::vector<double> samples;                     // index (s * N + c) * d + j
    const int S = 2000;
    int burnIn = 1000;
    bool converged = false;
    for (int round = 0; round < 20 && !converged; ++round) {
        sampler.collectSamples(burnIn, S, samples, true);
        burnIn = 0;
        auto rhat = ZelDREAM::computeSplitRHat(samples, S, N, d);
        auto folded = ZelDREAM::computeFoldedSplitRHat(samples, S, N, d);
        auto bulk = ZelDREAM::computeBulkESS(samples, S, N, d);
        auto tail = ZelDREAM::computeTailESS(samples, S, N, d);
        auto tau = ZelDREAM::computeAutocorrelationTime(samples, S, N, d);   // in transitions
        std::printf("R-hat %.4f  folded %.4f  bulk ESS %.0f  tail ESS %.0f  tau %.1f\n", rhat.maxValue(),
                    folded.maxValue(), bulk.minValue(), tail.minValue(), tau.maxValue());
        bool reliable = rhat.allReliable() && folded.allReliable() && bulk.allReliable() && tail.allReliable();
        // NaN never passes these comparisons.
        converged = reliable && std::max(rhat.maxValue(), folded.maxValue()) < 1.01 &&
                    std::min(bulk.minValue(), tail.minValue()) > 400.0;
    }
    // [monitor]

    // [until-converged]
    ZelDREAM::RunUntilConvergedSettings settings;   // maxRHat 1.01, minBulkESS/minTailESS 400
    settings.numBurnIn = 3000;                       // three outlier tests of the tuned moves
    settings.batchTransitions = 1000;
    settings.maxTransitions = 200000;
    auto run = ZelDREAM::runUntilConverged(sampler, settings);
    std::printf("%s after %lld transitions: R-hat %.4f, bulk ESS %.0f, tail ESS %.0f\n",
                run.stop == run.stop_converged ? "converged" : "budget spent", run.numTransitions,
                run.rHat, run.bulkESS, run.tailESS);
    // [until-converged]
    return converged && run.stop == run.stop_converged ? EXIT_SUCCESS : EXIT_FAILURE;
}
