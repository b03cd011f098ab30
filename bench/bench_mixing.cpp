// Mixing of the sampling modes side by side: bulk ESS per target evaluation and per second, R-hat
// and the error of the means and variances in Monte Carlo standard errors, on the benchmark
// targets T1-T7 and the standard Gaussians Gd (d = 2, 5, 10, 20, 50).
//
// Protocol: 50 chains for T1-T3, 100 for the others, 15000 transitions of which 3000 burn-in,
// seeded sources, log form. The plain move uses the verification scenarios' Gaussian correction
// on T1-T4 and variance 1e-4 elsewhere; the adaptive move uses no correction (its own 1e-6 noise).
// Evaluations count every point the target evaluated (starting points included); seconds are the
// wall time of the collection (burn-in included), not of the scoring.
//
// Run: bench_mixing [--mode plain|adaptive] [--mode-jump p] [--multiplier m] [--crossover n]
//                   [--floor f] [--outlier-interval k] [target ...]
// (targets T1..T7, G2..G50; default all). The five settings change the adaptive move's defaults,
// for exploring its freedom; the table and lines below always come from the defaults otherwise.
// Prints a markdown table, then one "mixing key=value ..." line per run for scripts.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "mixing_bench.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using namespace mixingbench;

constexpr int kTransitions = 15000;
constexpr int kBurnIn = 3000;
constexpr std::uint64_t kSeed = 20251221;
constexpr double kDefaultCorrectionVariance = 1e-4;

struct Row {
    TargetSpec spec;
    int chains;
    double plainCorrectionVariance;
};

struct Result {
    std::string target, mode;
    int d, chains;
    double correctionVariance;
    std::size_t evaluations;
    Score score;
    double seconds;
};

// Adaptive settings given on the command line (negative: keep the move's default).
double modeJumpSetting = -1.0, multiplierSetting = -1.0, floorSetting = -1.0;
int crossoverSetting = -1, outlierSetting = -1;

Result runOne(const Row& row, const std::string& mode) {
    BenchTarget target(row.spec, kSeed);
    ZelDREAM::SeededUniformSampler source(kSeed + 1);
    const bool adaptive = mode == "adaptive";
    const double variance = adaptive ? 0.0 : row.plainCorrectionVariance;
    ZelDREAM::GaussianPDF correction(0.0, variance > 0.0 ? variance : 1.0);
    correction.overwriteBaseUnifrom(&source);
    ZelDREAM::AdaptiveMove move;
    if (modeJumpSetting >= 0.0)
        move.setModeJumpProbability(modeJumpSetting);
    if (multiplierSetting >= 0.0)
        move.setJumpMultiplier(multiplierSetting);
    if (outlierSetting >= 0)
        move.setOutlierInterval(outlierSetting);
    if (crossoverSetting >= 1)
        move.setNumCrossoverValues(crossoverSetting);
    if (floorSetting >= 0.0)
        move.setCrossoverFloor(floorSetting);
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setNumChains(row.chains);
    if (adaptive)
        sampler.setMove(&move);
    else
        sampler.setCorrectionAll(&correction);

    const int kept = kTransitions - kBurnIn;
    std::vector<double> samples;
    const auto begin = std::chrono::steady_clock::now();
    sampler.collectSamples(kBurnIn, kept, samples, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (adaptive) {
        std::fprintf(stderr, "%s crossover probabilities:", row.spec.name.c_str());
        for (double p : move.getCrossoverProbabilities())
            std::fprintf(stderr, " %.3f", p);
        std::fprintf(stderr, ", outlier chains reset: %zu\n", move.getNumOutliersReset());
    }

    Result r;
    r.target = row.spec.name;
    r.mode = mode;
    r.d = row.spec.d;
    r.chains = row.chains;
    r.correctionVariance = variance;
    r.evaluations = target.evaluations;
    r.score = scoreRun(samples, kept, row.chains, row.spec);
    r.seconds = seconds;
    return r;
}

std::vector<Row> allRows() {
    const double verification[] = {0.01, 0.0009, 0.04, 0.0001};
    std::vector<Row> rows;
    for (int id = 1; id <= 7; ++id)
        rows.push_back({makeT(id), id <= 3 ? 50 : 100, id <= 4 ? verification[id - 1] : kDefaultCorrectionVariance});
    for (int d : {2, 5, 10, 20, 50})
        rows.push_back({makeGaussian(d), 100, kDefaultCorrectionVariance});
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> modes = {"plain", "adaptive"};
    std::vector<std::string> only;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--mode") == 0 && a + 1 < argc)
            modes = {argv[++a]};
        else if (std::strcmp(argv[a], "--mode-jump") == 0 && a + 1 < argc)
            modeJumpSetting = std::atof(argv[++a]);
        else if (std::strcmp(argv[a], "--multiplier") == 0 && a + 1 < argc)
            multiplierSetting = std::atof(argv[++a]);
        else if (std::strcmp(argv[a], "--outlier-interval") == 0 && a + 1 < argc)
            outlierSetting = std::atoi(argv[++a]);
        else if (std::strcmp(argv[a], "--crossover") == 0 && a + 1 < argc)
            crossoverSetting = std::atoi(argv[++a]);
        else if (std::strcmp(argv[a], "--floor") == 0 && a + 1 < argc)
            floorSetting = std::atof(argv[++a]);
        else
            only.push_back(argv[a]);
    }
    std::vector<Result> results;
    for (const Row& row : allRows()) {
        bool wanted = only.empty();
        for (const std::string& name : only)
            wanted = wanted || name == row.spec.name;
        if (!wanted)
            continue;
        for (const std::string& mode : modes) {
            results.push_back(runOne(row, mode));
            const Result& r = results.back();
            std::fprintf(stderr, "%s %s done in %.1f s\n", r.target.c_str(), r.mode.c_str(), r.seconds);
        }
    }

    std::printf("| target | d | mode | chains | correction var | evals | bulk ESS min | ESS/eval | ESS/eval x d "
                "| ESS/s | R-hat max | max abs z | seconds |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Result& r : results) {
        const double perEval = r.score.essBulkMin / static_cast<double>(r.evaluations);
        std::printf("| %s | %d | %s | %d | %g | %zu | %.0f | %.5f | %.3f | %.0f | %.4f | %.2f | %.2f |\n",
                    r.target.c_str(), r.d, r.mode.c_str(), r.chains, r.correctionVariance, r.evaluations,
                    r.score.essBulkMin, perEval, perEval * r.d, r.score.essBulkMin / r.seconds, r.score.rhatMax,
                    r.score.maxAbsZ, r.seconds);
    }
    std::printf("\n");
    for (const Result& r : results)
        std::printf("mixing target=%s mode=%s chains=%d evals=%zu ess_bulk_min=%.1f ess_per_eval=%.6g "
                    "rhat_max=%.4f max_abs_z=%.3f seconds=%.3f\n",
                    r.target.c_str(), r.mode.c_str(), r.chains, r.evaluations, r.score.essBulkMin,
                    r.score.essBulkMin / static_cast<double>(r.evaluations), r.score.rhatMax, r.score.maxAbsZ,
                    r.seconds);
    return 0;
}
