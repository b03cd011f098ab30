// What writing an HDF5 sample file costs: a run collected in steps of 100 transitions and kept in
// memory (allocated once, as Python's in-memory runs keep it), against the same run written to a
// file by CheckpointedRun with a checkpoint every 100 transitions (draws appended, state saved,
// commit record advanced, file created and closed).
// Target: log weight -0.5 * sum x^2 (about the cheapest there is, so the file's share is the
// largest); sampler: the plain move with its default Gaussian corrections (their pending draw is
// part of every checkpoint), and the adaptive and archive moves at the shapes where Python's
// sample() picks them (the archive's state, its past points, grows with the run and is part of
// every checkpoint). The two runs alternate, one repetition of each in turn, in one program, so
// a busy machine slows both alike; each repetition's file time is divided by the memory time
// next to it, and the median of those ratios is reported (with the fastest of each beside it).
// Goal: the file costs at most 5 % (ratio <= 1.05).
//
// Run: bench_sample_file [repetitions [directory [move]]]   (default 7 repetitions in /tmp, every
// move; "plain", "adaptive" or "archive" runs that move's shapes only)
// ZELDREAM_BENCH_TRANSITIONS=N sets the transitions of every shape (default: about 40 MB of
// draws, enough to outgrow the first reservation of 16 MiB twice).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <memory>

#include "ZelvarionDREAM.hpp"
#include "transition_bench.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamArchiveMove.hpp"
#include "zeldreamCheckpointedRun.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

constexpr int kInterval = 100;
constexpr std::uint64_t kSeed = 424242;

enum class Move { plain, adaptive, archive };
const char* nameOf(Move move) {
    return move == Move::plain ? "plain" : move == Move::adaptive ? "adaptive" : "archive";
}

struct Shape {
    int chains, dims;
    Move move;
};
const Shape kShapes[] = {{100, 10, Move::plain},  {10, 100, Move::plain},    {100, 2, Move::plain},
                         {1000, 10, Move::plain}, {100, 10, Move::adaptive}, {100, 2, Move::adaptive},
                         {10, 100, Move::archive}};

int transitionsFor(const Shape& shape) {
    const char* asked = std::getenv("ZELDREAM_BENCH_TRANSITIONS");
    if (asked != nullptr && std::atoi(asked) > 0)
        return std::max(kInterval, std::atoi(asked) / kInterval * kInterval);
    const double rowBytes = 8.0 * shape.chains * (shape.dims + 1);
    const int rows = static_cast<int>(40e6 / rowBytes);
    return std::max(kInterval, rows / kInterval * kInterval);
}

// The sampler of both runs: seeded streams, as a checkpointed run needs.
struct Run {
    explicit Run(const Shape& shape)
        : target(shape.dims), samplerSource(ZelDREAM::SeededUniformSampler(kSeed).makeStream(0)),
          correctionSource(ZelDREAM::SeededUniformSampler(kSeed).makeStream(1)),
          correction(0.0, transitionbench::kCorrectionVariance) {
        correction.overwriteBaseUnifrom(&correctionSource);
        sampler.overwriteBaseUnifrom(&samplerSource);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setNumChains(shape.chains);
        sampler.setCorrectionAll(&correction);
        if (shape.move == Move::adaptive)
            sampler.setMove(&adaptive);
        else if (shape.move == Move::archive)
            sampler.setMove(&archive);
    }
    transitionbench::SumOfSquares target;
    ZelDREAM::AdaptiveMove adaptive;
    ZelDREAM::ArchiveMove archive;
    ZelDREAM::SeededUniformSampler samplerSource, correctionSource;
    ZelDREAM::GaussianPDF correction;
    ZelDREAM::ZelvarionDREAM sampler;
};

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Everything collected in steps of the interval straight into memory allocated once and not
// cleared first, the cheapest way to keep a run in memory (as Python's in-memory runs do).
double runInMemory(const Shape& shape, int transitions) {
    const auto start = std::chrono::steady_clock::now();
    Run run(shape);
    const std::size_t rowValues =
        static_cast<std::size_t>(shape.chains) * static_cast<std::size_t>(shape.dims);
    const auto rows = static_cast<std::size_t>(transitions);
    const std::unique_ptr<double[]> all(new double[rows * rowValues]),
        allValues(new double[rows * static_cast<std::size_t>(shape.chains)]);
    std::vector<double> values;
    for (int done = 0; done < transitions; done += kInterval) {
        run.sampler.collectSamples(0, kInterval, all.get() + static_cast<std::size_t>(done) * rowValues,
                                   true);
        run.sampler.getPDFHistory(values);
        std::copy(values.begin(), values.end(),
                  allValues.get() + static_cast<std::ptrdiff_t>(done) * shape.chains);
    }
    return seconds(start);
}

double runToFile(const Shape& shape, int transitions, const std::string& path) {
    std::remove(path.c_str());
    const auto start = std::chrono::steady_clock::now();
    Run run(shape);
    ZelDREAM::CheckpointedRun file(run.sampler, path);
    file.setCheckpointInterval(kInterval);
    file.addUniformSource(&run.samplerSource);
    file.addUniformSource(&run.correctionSource);
    file.run(0, transitions, true);
    const double elapsed = seconds(start);
    if (file.getTransitionsDone() != static_cast<std::uint64_t>(transitions))
        std::abort();
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string directory = argc > 2 ? argv[2] : "/tmp";
    const std::string only = argc > 3 ? argv[3] : "";
    const std::string path = directory + "/zeldream_bench_sample_file_" + std::to_string(getpid()) + ".h5";
    std::printf("checkpoint every %d transitions, %d alternating repetitions, file in %s\n", kInterval,
                repetitions, directory.c_str());
    std::printf(
        "ratio: median of each repetition's file / memory time; fastest: fastest file / fastest memory\n");
    std::printf("%9s %7s %5s %11s %11s %10s %7s %8s\n", "move", "chains", "dims", "transitions", "memory ms",
                "file ms", "ratio", "fastest");
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size() / 2;
        return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
    };
    for (const Shape& shape : kShapes) {
        if (!only.empty() && only != nameOf(shape.move))
            continue;
        const int transitions = transitionsFor(shape);
        std::vector<double> memory, file, ratio;
        runInMemory(shape, kInterval); // warm-up of both paths
        runToFile(shape, kInterval, path);
        for (int r = 0; r < repetitions; ++r) {
            memory.push_back(runInMemory(shape, transitions));
            file.push_back(runToFile(shape, transitions, path));
            ratio.push_back(file.back() / memory.back());
        }
        const double fastest =
            *std::min_element(file.begin(), file.end()) / *std::min_element(memory.begin(), memory.end());
        std::printf("%9s %7d %5d %11d %11.2f %10.2f %7.3f %8.3f\n", nameOf(shape.move), shape.chains,
                    shape.dims, transitions, 1e3 * median(memory), 1e3 * median(file), median(ratio),
                    fastest);
        std::fflush(stdout);
    }
    std::remove(path.c_str());
    return 0;
}
