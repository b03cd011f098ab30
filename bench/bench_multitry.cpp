// Wall time to a converged answer with an expensive model: the multiple-try move with 3 chains
// against the archive move with 3 and with 16 chains, all on the same pool of worker threads.
//
//   bench_multitry [--ms 10] [--workers 16] [--tries 5] [--repeats 1] [--seed 1] [--max-seconds 600]
//                  [--only TEXT] [--set key=value]...
//   --only runs the configurations whose name contains TEXT; --set gives every move a setting
//   (e.g. --set crossover_values=1; the moves' defaults otherwise).
//
// Target: the 20-D correlated Gaussian of the mixing benchmark (AR(1) correlation 0.9, standard
// deviations 1..5), each point costing --ms milliseconds of sleep. Sleep, not a busy loop: the
// model stands for an external simulation whose run time does not depend on how busy this
// (shared) machine is, so 16 workers can wait on 16 model runs even where fewer cores are free.
// The pool is a ThreadPool with a ThreadedTargetEvaluator; each transition's batch is spread over
// it (the multiple-try move sends N k candidates, then N (k - 1) reference points).
//
// Rule, the same for every configuration and free of tuned burn-ins: collect in batches; after
// each, drop the first half of everything collected and stop when, on the second half, every
// coordinate has max(split R-hat, folded split R-hat) <= 1.01 and bulk and tail ESS >= 400, all
// reliable. The wall time covers the whole run (both halves, the checks, the starting values).
// Configurations alternate within each repeat, so a load on the machine meets all of them.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "mixing_bench.hpp"
#include "zeldreamArchiveMove.hpp"
#include "zeldreamDiagnostics.hpp"
#include "zeldreamMoveRegistry.hpp"
#include "zeldreamMultiTryMove.hpp"
#include "zeldreamSeededUniform.hpp"
#include "zeldreamThreadPool.hpp"
#include "zeldreamThreadedTargetEvaluator.hpp"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The definition's log density, after sleeping `micros` per point; starting points uniform on
// the definition's box from a seeded source (drawn on the sampler's thread only).
class SleepingTarget : public ZelDREAM::ProbabilityWeightFunction {
public:
    SleepingTarget(const mixingbench::TargetDefinition& definition, long micros, std::uint64_t seed)
        : definition(definition), micros(micros), start(seed) {}
    int getNumDimensions() const override { return definition.d; }
    using ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        const std::size_t d = static_cast<std::size_t>(definition.d);
        y.resize(x.size() / d);
        for (std::size_t p = 0; p < y.size(); ++p) {
            if (micros > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(micros));
            const double logValue = definition.logDensity(x.data() + p * d);
            y[p] = useLogForm ? logValue : std::exp(logValue);
        }
    }
    void getInitialSample(double* x) override {
        for (std::size_t j = 0; j < static_cast<std::size_t>(definition.d); ++j)
            x[j] = definition.initLower[j] + definition.initWidth[j] * start.getSample01();
    }

private:
    const mixingbench::TargetDefinition& definition;
    long micros;
    ZelDREAM::SeededUniformSampler start;
};

struct Options {
    double ms = 0.0;
    int workers = 16;
    int tries = 5;
    int repeats = 1;
    std::uint64_t seed = 1;
    double maxSeconds = 600.0;
    double timeMs = 10.0;      // the model's cost in the timing of one transition
    int timeTransitions = 100; // transitions per timing, 0: no timing
    std::string only;          // run only configurations containing it
    std::vector<std::pair<std::string, std::string>> settings; // --set key=value for every move
};

struct Config {
    const char* name;
    bool multiTry;
    int chains;
};

struct Outcome {
    bool converged = false;
    double seconds = 0.0;
    long long transitions = 0;
    long long points = 0; // target values computed
    double rHat = 0.0, bulk = 0.0, tail = 0.0;
    double checkSeconds = 0.0; // in the diagnostics
};

// Counts the points the evaluator is asked for.
class CountingTarget : public ZelDREAM::ProbabilityWeightFunction {
public:
    explicit CountingTarget(ZelDREAM::ProbabilityWeightFunction& inner) : inner(inner) {}
    int getNumDimensions() const override { return inner.getNumDimensions(); }
    using ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        points += static_cast<long long>(x.size()) / getNumDimensions();
        inner.evaluate(x, y, useLogForm);
    }
    void getInitialSample(double* x) override { inner.getInitialSample(x); }
    long long points = 0;

private:
    ZelDREAM::ProbabilityWeightFunction& inner;
};

Outcome runToConvergence(const Config& config, const mixingbench::TargetDefinition& definition,
                         ZelDREAM::ThreadPool& pool, const Options& options, std::uint64_t seed) {
    const int d = definition.d, n = config.chains;
    SleepingTarget model(definition, static_cast<long>(std::lround(options.ms * 1000.0)), seed);
    ZelDREAM::ThreadedTargetEvaluator parallel(&model, &pool);
    CountingTarget target(parallel);
    ZelDREAM::SeededUniformSampler source(seed + 1);
    ZelDREAM::MultiTryMove multiTry;
    multiTry.setNumTries(options.tries);
    ZelDREAM::ArchiveMove archive;
    for (const auto& setting : options.settings) {
        multiTry.setProposalSetting(setting.first, setting.second);
        ZelDREAM::applyMoveSetting(archive, setting.first, setting.second);
    }
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    if (config.multiTry)
        sampler.setMove(&multiTry);
    else
        sampler.setMove(&archive);
    sampler.setNumChains(n);

    Outcome out;
    const double begin = now();
    std::vector<double> all, batch, half;
    int stored = 0;
    // Batches of a tenth of the run so far (at least 50 transitions): the checks stay cheap and
    // the run overshoots its answer by at most about a tenth.
    while (now() - begin < options.maxSeconds) {
        const int next = std::max(50, stored / 10);
        sampler.collectSamples(0, next, batch, true);
        const double checkStart = now();
        all.insert(all.end(), batch.begin(), batch.end());
        stored += next;
        const int kept = stored - stored / 2;
        half.assign(all.end() - static_cast<std::ptrdiff_t>(kept) * n * d, all.end());
        const ZelDREAM::DiagnosticValues split = ZelDREAM::computeSplitRHat(half, kept, n, d);
        const ZelDREAM::DiagnosticValues folded = ZelDREAM::computeFoldedSplitRHat(half, kept, n, d);
        const ZelDREAM::DiagnosticValues bulk = ZelDREAM::computeBulkESS(half, kept, n, d);
        const ZelDREAM::DiagnosticValues tail = ZelDREAM::computeTailESS(half, kept, n, d);
        out.rHat = std::max(split.maxValue(), folded.maxValue());
        out.bulk = bulk.minValue();
        out.tail = tail.minValue();
        const bool reliable =
            split.allReliable() && folded.allReliable() && bulk.allReliable() && tail.allReliable();
        out.checkSeconds += now() - checkStart;
        if (reliable && out.rHat <= 1.01 && out.bulk >= 400.0 && out.tail >= 400.0) {
            out.converged = true;
            break;
        }
    }
    out.seconds = now() - begin;
    out.transitions = stored;
    out.points = target.points;
    return out;
}

// Wall seconds per transition with a model of `ms` per point: the best of `repeats` runs of
// `transitions` transitions, after the starting values and one transition outside the timing.
double timePerTransition(const Config& config, const mixingbench::TargetDefinition& definition,
                         ZelDREAM::ThreadPool& pool, const Options& options, int transitions) {
    SleepingTarget model(definition, static_cast<long>(std::lround(options.timeMs * 1000.0)), 1);
    ZelDREAM::ThreadedTargetEvaluator parallel(&model, &pool);
    ZelDREAM::SeededUniformSampler source(2);
    ZelDREAM::MultiTryMove multiTry;
    multiTry.setNumTries(options.tries);
    ZelDREAM::ArchiveMove archive;
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&parallel);
    if (config.multiTry)
        sampler.setMove(&multiTry);
    else
        sampler.setMove(&archive);
    sampler.setNumChains(config.chains);
    std::vector<double> samples;
    sampler.collectSamples(0, 1, samples, true);
    const double start = now();
    sampler.collectSamples(0, transitions, samples, true);
    return (now() - start) / transitions;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--ms") == 0 && hasValue)
            options.ms = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--workers") == 0 && hasValue)
            options.workers = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--tries") == 0 && hasValue)
            options.tries = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--repeats") == 0 && hasValue)
            options.repeats = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--seed") == 0 && hasValue)
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--max-seconds") == 0 && hasValue)
            options.maxSeconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--time-ms") == 0 && hasValue)
            options.timeMs = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--time-transitions") == 0 && hasValue)
            options.timeTransitions = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0 && hasValue)
            options.only = argv[++i];
        else if (std::strcmp(argv[i], "--set") == 0 && hasValue) {
            const std::string item = argv[++i];
            const std::size_t equals = item.find('=');
            if (equals == std::string::npos)
                return false;
            options.settings.emplace_back(item.substr(0, equals), item.substr(equals + 1));
        } else
            return false;
    }
    return options.ms >= 0.0 && options.workers >= 1 && options.tries >= 1 && options.repeats >= 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: bench_multitry [--ms 0] [--time-ms 10] [--time-transitions 100] [--workers 16] "
                     "[--tries 5] [--repeats 1] [--seed 1] [--max-seconds 600] [--only TEXT] "
                     "[--set key=value]...\n");
        return 2;
    }
    const mixingbench::TargetDefinition definition = mixingbench::makeCorrelatedGaussian(20, 0.9);
    ZelDREAM::ThreadPool pool(options.workers);
    const std::string multiName = "multitry k=" + std::to_string(options.tries) + ", 3 chains";
    const Config configs[] = {
        {multiName.c_str(), true, 3}, {"archive, 3 chains", false, 3}, {"archive, 16 chains", false, 16}};
    const std::size_t numConfigs = sizeof(configs) / sizeof(configs[0]);
    auto selected = [&](std::size_t k) {
        return std::string(configs[k].name).find(options.only) != std::string::npos;
    };

    // Wall time per transition with the timed model, configurations alternating, best of three.
    std::vector<double> perTransition(numConfigs, 0.0);
    if (options.timeTransitions > 0) {
        std::fill(perTransition.begin(), perTransition.end(), 1.0e300);
        for (int r = 0; r < 3; ++r)
            for (std::size_t k = 0; k < numConfigs; ++k)
                if (selected(k))
                    perTransition[k] =
                        std::min(perTransition[k], timePerTransition(configs[k], definition, pool, options,
                                                                     options.timeTransitions));
        std::printf(
            "wall per transition with a %.3g ms (sleep) model on %d workers, best of 3 x %d transitions:\n",
            options.timeMs, options.workers, options.timeTransitions);
        for (std::size_t k = 0; k < numConfigs; ++k)
            if (selected(k))
                std::printf("  %-26s %8.2f ms\n", configs[k].name, 1.0e3 * perTransition[k]);
    }

    std::printf(
        "20-D correlated Gaussian, run model %.3g ms (sleep) per point, %d workers; stop at R-hat <= 1.01, "
        "bulk and tail ESS >= 400 on the second half\n",
        options.ms, options.workers);
    std::printf("%-26s %5s %9s %9s %7s %5s %5s %8s %8s %10s %7s\n", "configuration", "seed", "transit.",
                "points", "R-hat", "bulk", "tail", "run s", "checks s", "at time-ms", "vs mt");
    std::vector<std::vector<double>> projected(numConfigs);
    for (int r = 0; r < options.repeats; ++r) {
        const std::uint64_t seed = options.seed + static_cast<std::uint64_t>(r);
        std::vector<Outcome> outcomes(numConfigs);
        for (std::size_t k = 0; k < numConfigs; ++k)
            if (selected(k))
                outcomes[k] = runToConvergence(configs[k], definition, pool, options, seed);
        // The chains do not depend on the model's cost, so the run at the timed cost takes its
        // transitions times the timed wall per transition, plus the checks.
        std::vector<double> wall(numConfigs);
        for (std::size_t k = 0; k < numConfigs; ++k)
            wall[k] =
                static_cast<double>(outcomes[k].transitions) * perTransition[k] + outcomes[k].checkSeconds;
        for (std::size_t k = 0; k < numConfigs; ++k) {
            const Outcome& o = outcomes[k];
            if (!selected(k))
                continue;
            std::printf("%-26s %5llu %9lld %9lld %7.4f %5.0f %5.0f %8.2f %8.2f %10.1f %6.2fx%s\n",
                        configs[k].name, static_cast<unsigned long long>(seed), o.transitions, o.points,
                        o.rHat, o.bulk, o.tail, o.seconds, o.checkSeconds, wall[k], wall[k] / wall[0],
                        o.converged ? "" : " (not converged)");
            projected[k].push_back(wall[k]);
        }
        std::fflush(stdout);
    }
    if (options.repeats > 1 && options.timeTransitions > 0) {
        std::printf("medians over %d seeds, wall at %.3g ms per point:\n", options.repeats, options.timeMs);
        std::vector<double> medians;
        for (std::vector<double>& v : projected) {
            std::sort(v.begin(), v.end());
            const std::size_t m = v.size() / 2;
            medians.push_back(v.empty() ? 0.0 : (v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m])));
        }
        for (std::size_t k = 0; k < numConfigs; ++k)
            if (selected(k))
                std::printf("  %-26s %8.1f s, %6.2fx the multiple-try move's\n", configs[k].name, medians[k],
                            medians[k] / medians[0]);
    }
    return 0;
}
