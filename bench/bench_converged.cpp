// Share of a runUntilConverged run spent on its checks: each run beside collectSamples() of the
// same transitions from the same seeds (the difference of the two times, and the checks' own
// time as the run reports it), on T7 with the adaptive move (100 chains, burn-in 3000,
// batches of 1000, budget 50000), once with an R-hat limit no run meets (the budget decides) and
// once with the default limits. A plain program (its own main).
//
// Run: bench_converged [checkGrowth maxCheckedDraws [maxCheckShare]]   (default 1.25 20000 and
// the default share; "1 0 0" checks every batch on all draws, as runs did before the schedule)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mixing_bench.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamRunUntilConverged.hpp"

namespace {

struct Run {
    explicit Run(const mixingbench::TargetDefinition& definition, std::uint64_t seed)
        : target(definition, seed), source(seed + 1) {
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setMove(&move);
        sampler.setNumChains(100);
    }
    mixingbench::BenchTarget target;
    ZelDREAM::SeededUniformSampler source;
    ZelDREAM::AdaptiveMove move;
    ZelDREAM::ZelvarionDREAM sampler;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const double growth = argc > 2 ? std::atof(argv[1]) : 1.25;
    const long long checked = argc > 2 ? std::atoll(argv[2]) : 20000;
    const double share = argc > 3 ? std::atof(argv[3]) : ZelDREAM::RunUntilConvergedSettings().maxCheckShare;
    const mixingbench::TargetDefinition definition = mixingbench::makeT(7);
    for (const double rHatLimit : {0.5, 1.01}) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            ZelDREAM::RunUntilConvergedSettings settings;
            settings.numBurnIn = 3000;
            settings.batchTransitions = 1000;
            settings.maxTransitions = 50000;
            settings.maxRHat = rHatLimit;
            settings.checkGrowth = growth;
            settings.maxCheckedDraws = checked;
            settings.maxCheckShare = share;
            Run checkedRun(definition, seed), plainRun(definition, seed);
            auto start = std::chrono::steady_clock::now();
            const ZelDREAM::RunUntilConvergedResult result = runUntilConverged(checkedRun.sampler, settings);
            const double all = secondsSince(start);
            std::vector<double> samples;
            start = std::chrono::steady_clock::now();
            plainRun.sampler.collectSamples(settings.numBurnIn, result.numSamples, samples, true);
            const double plain = secondsSince(start);
            std::printf("R-hat limit %g seed %llu: %lld transitions (%s), %.3f s, without checks %.3f s: "
                        "checks %.1f %% (%d checks, %.1f ms, %.1f %% of the run)\n",
                        rHatLimit, static_cast<unsigned long long>(seed), result.numTransitions,
                        result.stop == result.stop_converged ? "converged" : "budget spent", all, plain,
                        100.0 * (all - plain) / all, result.numChecks, 1e3 * result.checkSeconds,
                        100.0 * result.checkSeconds / all);
        }
    }
    return 0;
}
