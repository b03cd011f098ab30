// Share of a runUntilConverged run spent on its checks, on T7 with the adaptive move (100 chains,
// burn-in 3000, batches of 1000, budget 50000): runs that converge within a few batches (the
// default limits), runs that converge later (R-hat at most 1.001) and runs that spend the budget
// (an R-hat no run meets). Each run alternates with collectSamples() of the same transitions from
// the same seeds, a few times, and the fastest of each is kept, so that load on the machine hits
// both alike. It prints the checks' own time as the run reports it over the run's time, the
// difference of the two times over the run's time, and the run's figures (to compare the stop
// decisions of two builds). A plain program (its own main).
//
// Run: bench_converged [checkGrowth maxCheckedDraws [maxCheckShare [repeats]]]   (default 1.25
// 20000, the default share, 5 repeats; "1 0 0" checks every batch on all draws)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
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
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    const mixingbench::TargetDefinition definition = mixingbench::makeT(7);
    struct Case {
        const char* name;
        double maxRHat;
    };
    for (const Case& c : {Case{"short", 1.01}, Case{"medium", 1.001}, Case{"budget spent", 0.5}}) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            ZelDREAM::RunUntilConvergedSettings settings;
            settings.numBurnIn = 3000;
            settings.batchTransitions = 1000;
            settings.maxTransitions = 50000;
            settings.maxRHat = c.maxRHat;
            settings.checkGrowth = growth;
            settings.maxCheckedDraws = checked;
            settings.maxCheckShare = share;
            double all = 1e300, plain = 1e300, checks = 1e300;
            ZelDREAM::RunUntilConvergedResult result;
            for (int r = 0; r < repeats; ++r) {
                Run checkedRun(definition, seed), plainRun(definition, seed);
                auto start = std::chrono::steady_clock::now();
                ZelDREAM::RunUntilConvergedResult run = runUntilConverged(checkedRun.sampler, settings);
                all = std::min(all, secondsSince(start));
                // Outside the timing, as the plain run's draws are freed outside it.
                result = std::move(run);
                checks = std::min(checks, result.checkSeconds);
                std::vector<double> samples;
                start = std::chrono::steady_clock::now();
                plainRun.sampler.collectSamples(settings.numBurnIn, result.numSamples, samples, true);
                plain = std::min(plain, secondsSince(start));
            }
            std::printf(
                "%-12s seed %llu: %5lld transitions (%s), %.3f s, without checks %.3f s: checks %4.1f %% "
                "of the run (%2d checks, %5.1f ms), difference %4.1f %%; R-hat %.17g, bulk ESS %.17g, "
                "tail ESS %.17g\n",
                c.name, static_cast<unsigned long long>(seed), result.numTransitions,
                result.stop == result.stop_converged ? "converged" : "budget spent", all, plain,
                100.0 * checks / all, result.numChecks, 1e3 * checks, 100.0 * (all - plain) / all,
                result.rHat, result.bulkESS, result.tailESS);
        }
    }
    return 0;
}
