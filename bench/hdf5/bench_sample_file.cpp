// What writing an HDF5 sample file costs: a run of 100 chains in 10 dimensions on a trivial
// target (log weight -0.5 * sum x^2), collected in steps of 100 transitions and kept in memory,
// against the same run written to a file by CheckpointedRun with a checkpoint every 100
// transitions (draws flushed, state saved, commit record advanced). Goal: the file costs at most
// 10 % more. A table after the run gives the figures.
//
// Run: bench_sample_file --benchmark_repetitions=5
// ZELDREAM_BENCH_TRANSITIONS=8000 makes the file outgrow its first reservation twice (64 MB of
// draws), which the run then pays for with two copies of the file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "transition_bench.hpp"
#include "zeldreamCheckpointedRun.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

constexpr int kChains = 100, kDims = 10, kInterval = 100;
const int kTransitions = [] {
    const char* asked = std::getenv("ZELDREAM_BENCH_TRANSITIONS");
    return asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) / kInterval * kInterval : 2000;
}();
constexpr std::uint64_t kSeed = 424242;

// The sampler of both runs: seeded streams, a stateless correction, as a checkpointed run needs.
struct Run {
    Run()
        : target(kDims), samplerSource(ZelDREAM::SeededUniformSampler(kSeed).makeStream(0)),
          correctionSource(ZelDREAM::SeededUniformSampler(kSeed).makeStream(1)),
          correction(0.0, transitionbench::kCorrectionVariance) {
        correction.setThreadSave(true);
        correction.overwriteBaseUnifrom(&correctionSource);
        sampler.overwriteBaseUnifrom(&samplerSource);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setNumChains(kChains);
        sampler.setCorrectionAll(&correction);
    }
    transitionbench::SumOfSquares target;
    ZelDREAM::SeededUniformSampler samplerSource, correctionSource;
    ZelDREAM::GaussianPDF correction;
    ZelDREAM::ZelvarionDREAM sampler;
};

void BM_RunInMemory(benchmark::State& state) {
    for (auto _ : state) {
        Run run;
        std::vector<double> all, step, values, allValues;
        all.reserve(static_cast<std::size_t>(kTransitions) * kChains * kDims);
        allValues.reserve(static_cast<std::size_t>(kTransitions) * kChains);
        for (int done = 0; done < kTransitions; done += kInterval) {
            run.sampler.collectSamples(0, kInterval, step, true);
            run.sampler.getPDFHistory(values);
            all.insert(all.end(), step.begin(), step.end());
            allValues.insert(allValues.end(), values.begin(), values.end());
        }
        benchmark::DoNotOptimize(all.data());
        benchmark::DoNotOptimize(allValues.data());
    }
}

void BM_RunToFile(benchmark::State& state) {
    const std::string path = "/tmp/zeldream_bench_sample_file_" + std::to_string(getpid()) + ".h5";
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
        Run run;
        ZelDREAM::CheckpointedRun file(run.sampler, path);
        file.setCheckpointInterval(kInterval);
        file.addUniformSource(&run.samplerSource);
        file.addUniformSource(&run.correctionSource);
        file.run(0, kTransitions, true);
    }
    std::remove(path.c_str());
}

} // namespace

BENCHMARK(BM_RunInMemory)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", transitionbench::fastest);
BENCHMARK(BM_RunToFile)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", transitionbench::fastest);

// Prints the fastest repetition of each and the file's overhead.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) {
                const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find('/'));
                const double seconds = run.GetAdjustedRealTime();
                auto it = best.find(name);
                if (it == best.end() || seconds < it->second)
                    best[name] = seconds;
            }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double memory = best["BM_RunInMemory"], file = best["BM_RunToFile"];
        std::printf("\n%d chains x %d dimensions, %d transitions, checkpoint every %d (fastest repetition)\n",
                    kChains, kDims, kTransitions, kInterval);
        std::printf("  in memory %.2f ms, to an HDF5 file %.2f ms: the file costs %+.1f %%\n", memory, file,
                    100.0 * (file / memory - 1.0));
    }

private:
    std::map<std::string, double> best;
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
