// Mixing of the sampling modes side by side: bulk ESS per target evaluation and per second, R-hat
// and the error of the means and variances in Monte Carlo standard errors, on the benchmark
// targets T1-T7, the standard Gaussians Gd (d = 2, 5, 10, 20, 50; 100 and 200 with --mode) and the
// 10-dimensional standard Student-t S10 (nu = 3; with --mode).
//
// Protocol: 50 chains for T1-T3, 100 for the others, 15000 transitions of which 3000 burn-in,
// seeded sources, log form. The archive move runs with 3 and with 10 chains on G10, G20, G50, the
// 50-dimensional correlated Gaussian C50 (correlation 0.9^|i-j|, standard deviations 1..5), T6
// and T7, for as many evaluations as 100 chains make (transitions and burn-in scaled by 100 / N). The plain
// move uses the verification scenarios' Gaussian correction on T1-T4 and variance 1e-4 elsewhere; the
// adaptive move uses no correction (its own 1e-6 noise). Evaluations count every point the target evaluated
// (starting points included); seconds are the wall time of the collection (burn-in included), not of the
// scoring.
//
// M10 is two unit Gaussians 20 standard deviations apart in 10-D (weights 0.3 / 0.7). The tempered
// move (--mode tempered, on any target) runs with the largest multiple of its rungs at or below
// the row's chains; only its beta = 1 rung is scored, and every rung's evaluations are counted.
//
// The oracle rows (G10, G20, G50, C50; with --mode oracle only) run random-walk Metropolis with the target's
// exact covariance and the optimal scale 2.38 / sqrt(d): the ceiling of every random-walk move under this
// protocol (burn-in counted, worst coordinate).
//
// Run: bench_mixing [--mode NAME|oracle ...] [--set key=value ...] [--mode-jump p] [--multiplier m]
//                   [--crossover n] [--floor f] [--outlier-interval k] [--snooker p]
//                   [--archive-cap points] [--snooker-floor f] [--jump-floor f] [--crossover-power k]
//                   [--pairs n] [--jump-noise b] [--noise-scale s] [--burn-in-trim 0|1]
//                   [--burn-in n] [--chains n] [--seed s]
//                   [--details] [target ...]
// (targets T1..T7, G2..G50, C50, M10, S10, and on request G100, G200; default all but those; NAME a
// registered move, default plain, adaptive, archive; --mode repeated runs the modes side by side). --set
// gives a move setting by its registry key (aliases too); the short flags set the registry keys of the table
// in main(). A move gets the settings it has, for exploring their freedom, and --seed the seed of the
// targets' starting points and of the source; the table and lines come from the defaults otherwise. --burn-in
// changes the burn-in (at 100 chains; the 12000 kept transitions stay), for telling a slow
// burn-in from slow mixing. --chains runs every mode but the oracle with that many chains (on
// the same evaluations), for telling a population's limit from the move's. --details
// prints every coordinate's moments, errors and ESS to stderr.
// Prints a markdown table, then one "mixing key=value ..." line per run for scripts.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "mixing_bench.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamArchiveMove.hpp"
#include "zeldreamFittedMove.hpp"
#include "zeldreamMoveRegistry.hpp"
#include "zeldreamSeededUniform.hpp"
#include "zeldreamTemperedMove.hpp"

namespace {

using namespace mixingbench;

constexpr int kTransitions = 15000;
constexpr int kBurnIn = 3000;
constexpr std::uint64_t kDefaultSeed = 20251221;
constexpr double kDefaultCorrectionVariance = 1e-4;

struct Row {
    TargetDefinition definition;
    int chains;
    double plainCorrectionVariance;
    std::vector<std::string> modes;
    bool onRequest = false; // run only when named on the command line
};

struct Result {
    std::string target, mode;
    int d, chains;
    double correctionVariance;
    std::size_t evaluations;
    Score score;
    double seconds;
};

// The ceiling of the random-walk moves on the Gaussian rows: random-walk Metropolis with the
// target's exact covariance, scaled by the optimal 2.38 / sqrt(d), one chain at a time (no
// population, no mode jumps). No sampler of the random-walk kind does better per evaluation.
class OracleMove : public ZelDREAM::DREAMMove {
public:
    explicit OracleMove(const TargetDefinition& definition) : definition(definition) {}
    const char* getName() const override { return "oracle"; }
    std::string getSettings() const override { return "exact covariance, scale 2.38/sqrt(d)"; }
    void getState(std::vector<double>& state) const override { state.clear(); }
    void setState(const std::vector<double>& state) override { (void)state; }
    bool propose(const ZelDREAM::DREAMMoveContext& context, std::size_t chain, double* proposal,
                 double& logProposalRatio) override {
        (void)chain, (void)logProposalRatio;
        const double rho = definition.ar1Correlation, innovation = std::sqrt(1.0 - rho * rho);
        const double step = kOptimalScale / std::sqrt(static_cast<double>(context.numDimensions));
        double z = 0.0;
        for (std::size_t j = 0; j < context.numDimensions; ++j) {
            // Box-Muller; 1 - u keeps the logarithm finite.
            const double u1 = 1.0 - context.source->getSample01(), u2 = context.source->getSample01();
            const double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
            z = j == 0 ? normal : rho * z + innovation * normal; // an AR(1) draw: correlation rho^|i-j|
            proposal[j] += step * std::sqrt(definition.variance[j]) * z;
        }
        return true;
    }

private:
    static constexpr double kOptimalScale = 2.38;
    static constexpr double kTwoPi = 6.283185307179586;
    const TargetDefinition& definition;
};

// Move settings given on the command line (registry key, value), applied in order where the
// move has them.
std::vector<std::pair<std::string, std::string>> moveSettings;
std::uint64_t seed = kDefaultSeed;
int burnInSetting = kBurnIn;
int chainsSetting = 0; // --chains: one chain count for every mode but the oracle, 0: the protocol's
bool details = false;

Result runOne(const Row& row, const std::string& mode, int chains) {
    BenchTarget target(row.definition, seed);
    ZelDREAM::SeededUniformSampler source(seed + 1);
    const bool adaptive = mode != "plain";
    const double variance = adaptive ? 0.0 : row.plainCorrectionVariance;
    ZelDREAM::GaussianPDF correction(0.0, variance > 0.0 ? variance : 1.0);
    correction.overwriteBaseUnifrom(&source);
    std::unique_ptr<ZelDREAM::DREAMMove> registered;
    if (mode != "oracle") {
        registered = ZelDREAM::makeMove(mode);
        const ZelDREAM::MoveEntry& entry = *ZelDREAM::findMoveEntry(mode);
        for (const auto& setting : moveSettings)
            if (ZelDREAM::findMoveSetting(entry, setting.first) != nullptr)
                ZelDREAM::applyMoveSetting(*registered, setting.first, setting.second);
    }
    // A tempered move needs whole rungs: the largest multiple of its rung count.
    if (const auto* tempered = dynamic_cast<const ZelDREAM::TemperedMove*>(registered.get()))
        chains -= chains % static_cast<int>(tempered->getNumRungs());
    OracleMove oracleMove(row.definition);
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setNumChains(chains);
    if (mode == "oracle")
        sampler.setMove(&oracleMove);
    else if (adaptive)
        sampler.setMove(registered.get());
    else
        sampler.setCorrectionAll(&correction);

    // The same number of evaluations for every chain count.
    const int scale = row.chains;
    const int burnIn = burnInSetting * scale / chains, kept = (kTransitions - kBurnIn) * scale / chains;
    std::vector<double> samples;
    const auto begin = std::chrono::steady_clock::now();
    sampler.collectSamples(burnIn, kept, samples, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (const auto* move = dynamic_cast<const ZelDREAM::FittedMove*>(registered.get()))
        std::fprintf(stderr, "%s fit: %s, p %.3f, %zu components, nu %g, fits %zu, accepted %zu of %zu\n",
                     row.definition.name.c_str(), move->getFitStatusText().c_str(), move->getProbability(),
                     move->getFit().getNumComponents(), move->getFit().getDegreesOfFreedom(),
                     move->getNumFits(), move->getNumFitAccepted(), move->getNumFitProposals());
    if (const auto* move = dynamic_cast<const ZelDREAM::AdaptiveMove*>(registered.get())) {
        std::fprintf(stderr, "%s crossover probabilities:", row.definition.name.c_str());
        for (double p : move->getCrossoverProbabilities())
            std::fprintf(stderr, " %.3f", p);
        const auto* archiveMove = dynamic_cast<const ZelDREAM::ArchiveMove*>(move);
        std::fprintf(stderr,
                     ", mode-jump probability %.3f, snooker probability %.3f, outlier chains reset: %zu\n",
                     move->getCurrentModeJumpProbability(),
                     archiveMove != nullptr ? archiveMove->getCurrentSnookerProbability() : 0.0,
                     move->getNumOutliersReset());
    }

    // Only the recorded chains (a tempered move's beta = 1 rung) are draws of the target.
    std::vector<char> recorded;
    sampler.getRecordedChains(recorded);
    int scored = chains;
    if (!recorded.empty() && std::find(recorded.begin(), recorded.end(), 0) != recorded.end()) {
        const std::size_t d = static_cast<std::size_t>(row.definition.d),
                          n = static_cast<std::size_t>(chains);
        std::vector<double> recordedSamples;
        for (std::size_t t = 0; t < static_cast<std::size_t>(kept); ++t)
            for (std::size_t c = 0; c < n; ++c)
                if (recorded[c])
                    recordedSamples.insert(
                        recordedSamples.end(), samples.begin() + static_cast<std::ptrdiff_t>((t * n + c) * d),
                        samples.begin() + static_cast<std::ptrdiff_t>((t * n + c + 1) * d));
        scored = static_cast<int>(std::count(recorded.begin(), recorded.end(), 1));
        samples.swap(recordedSamples);
    }
    if (const auto* tempered = dynamic_cast<const ZelDREAM::TemperedMove*>(registered.get())) {
        std::fprintf(stderr, "%s swap acceptance:", row.definition.name.c_str());
        for (double a : tempered->getSwapAcceptance())
            std::fprintf(stderr, " %.3f", a);
        std::fprintf(stderr, "\n");
    }

    Result r;
    r.target = row.definition.name;
    r.mode = mode;
    r.d = row.definition.d;
    r.chains = chains;
    r.correctionVariance = variance;
    r.evaluations = target.getNumEvaluations();
    r.score = scoreRun(samples, kept, scored, row.definition, details);
    r.seconds = seconds;
    return r;
}

std::vector<Row> allRows() {
    const double verification[] = {0.01, 0.0009, 0.04, 0.0001};
    const std::vector<std::string> two = {"plain", "adaptive"},
                                   four = {"plain", "adaptive", "archive", "oracle"};
    std::vector<Row> rows;
    for (int id = 1; id <= 7; ++id)
        rows.push_back({makeT(id), id <= 3 ? 50 : 100,
                        id <= 4 ? verification[id - 1] : kDefaultCorrectionVariance,
                        id >= 6 ? std::vector<std::string>{"plain", "adaptive", "archive"} : two});
    for (int d : {2, 5, 10, 20, 50})
        rows.push_back({makeGaussian(d), 100, kDefaultCorrectionVariance, d >= 10 ? four : two});
    rows.push_back({makeSeparatedMixture(), 100, kDefaultCorrectionVariance, {"adaptive"}});
    rows.push_back({makeCorrelatedGaussian(50, 0.9, 0.0),
                    100,
                    kDefaultCorrectionVariance,
                    {"adaptive", "archive", "oracle"}});
    for (int d : {100, 200})
        rows.push_back(
            {makeGaussian(d), 100, kDefaultCorrectionVariance, {"adaptive", "archive", "oracle"}, true});
    rows.push_back({makeStudentT(10, 3.0), 100, kDefaultCorrectionVariance, {"adaptive", "archive"}});
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    // The oracle rows only on request: the default run must stay within 5 minutes on one core.
    std::vector<std::string> modes = {"plain", "adaptive", "archive"};
    std::vector<std::string> only;
    bool modeGiven = false;
    // The short flags and the registry keys they set.
    const std::pair<const char*, const char*> flags[] = {{"--mode-jump", "mode_jump_probability"},
                                                         {"--multiplier", "jump_multiplier"},
                                                         {"--outlier-interval", "outlier_interval"},
                                                         {"--crossover", "crossover_values"},
                                                         {"--floor", "crossover_floor"},
                                                         {"--snooker", "snooker_probability"},
                                                         {"--archive-cap", "archive_cap"},
                                                         {"--snooker-floor", "snooker_floor"},
                                                         {"--jump-floor", "mode_jump_floor"},
                                                         {"--crossover-power", "crossover_power"},
                                                         {"--pairs", "pairs"},
                                                         {"--jump-noise", "jump_noise"},
                                                         {"--noise-scale", "noise_scale"},
                                                         {"--burn-in-trim", "burn_in_trim"}};
    for (int a = 1; a < argc; ++a) {
        const char* key = nullptr;
        for (const auto& flag : flags)
            if (std::strcmp(argv[a], flag.first) == 0)
                key = flag.second;
        if (key != nullptr && a + 1 < argc) {
            moveSettings.emplace_back(key, argv[++a]);
        } else if (std::strcmp(argv[a], "--set") == 0 && a + 1 < argc) {
            const std::string item = argv[++a];
            const std::size_t equals = item.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "ERROR: --set needs key=value, not '%s'\n", item.c_str());
                return 1;
            }
            moveSettings.emplace_back(item.substr(0, equals), item.substr(equals + 1));
        } else if (std::strcmp(argv[a], "--mode") == 0 && a + 1 < argc) {
            // Repeated: the modes run side by side, row by row.
            if (!modeGiven)
                modes.clear();
            modeGiven = true;
            modes.push_back(argv[++a]);
            if (modes.back() != "oracle" && ZelDREAM::findMoveEntry(modes.back()) == nullptr) {
                std::fprintf(stderr, "ERROR: no move named '%s'\n", modes.back().c_str());
                return 1;
            }
        } else if (std::strcmp(argv[a], "--burn-in") == 0 && a + 1 < argc) {
            burnInSetting = std::atoi(argv[++a]);
        } else if (std::strcmp(argv[a], "--chains") == 0 && a + 1 < argc) {
            chainsSetting = std::atoi(argv[++a]);
            if (chainsSetting < 3) {
                std::fprintf(stderr, "ERROR: --chains needs at least 3\n");
                return 1;
            }
        } else if (std::strcmp(argv[a], "--seed") == 0 && a + 1 < argc)
            seed = std::strtoull(argv[++a], nullptr, 10);
        else if (std::strcmp(argv[a], "--details") == 0)
            details = true;
        else
            only.push_back(argv[a]);
    }
    std::vector<Result> results;
    for (const Row& row : allRows()) {
        bool wanted = only.empty() && !row.onRequest;
        for (const std::string& name : only)
            wanted = wanted || name == row.definition.name;
        if (!wanted)
            continue;
        for (const std::string& mode : modes) {
            const bool builtIn =
                mode == "plain" || mode == "adaptive" || mode == "archive" || mode == "oracle";
            if (builtIn && std::find(row.modes.begin(), row.modes.end(), mode) == row.modes.end())
                continue;
            const std::vector<int> chainCounts = chainsSetting > 0 && mode != "oracle"
                                                     ? std::vector<int>{chainsSetting}
                                                 : mode == "archive" ? std::vector<int>{3, 10}
                                                                     : std::vector<int>{row.chains};
            for (int chains : chainCounts) {
                try {
                    results.push_back(runOne(row, mode, chains));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                    return 1;
                }
                const Result& r = results.back();
                std::fprintf(stderr, "%s %s %d done in %.1f s\n", r.target.c_str(), r.mode.c_str(), chains,
                             r.seconds);
            }
        }
    }

    std::printf(
        "| target | d | mode | chains | correction var | evals | bulk ESS min | ESS/eval | ESS/eval x d "
        "| ESS/s | R-hat max | max abs z | seconds |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Result& r : results) {
        const double perEval = r.score.essBulkMin / static_cast<double>(r.evaluations);
        std::printf("| %s | %d | %s | %d | %g | %zu | %.0f | %.5f | %.3f | %.0f | %.4f | %.2f | %.2f |\n",
                    r.target.c_str(), r.d, r.mode.c_str(), r.chains, r.correctionVariance, r.evaluations,
                    r.score.essBulkMin, perEval, perEval * r.d, r.score.essBulkMin / r.seconds,
                    r.score.rhatMax, r.score.maxAbsZ, r.seconds);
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
