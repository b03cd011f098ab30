// Cost of one transition per chain of each move in its default configuration, beside a fused
// floor: one plain loop with the same arithmetic and the same draws from the same generator
// (called directly), written without the sampler's seams (no virtual calls, no per-proposal
// bookkeeping, no separate evaluation batch). A move's ratio to its floor is what its structure
// costs on top of the work any implementation of it has to do.
//
// Moves: the plain one with a GaussianPDF correction of variance 1e-4 on every dimension (its
// default mode: one Box-Muller pair serves two coordinates); the adaptive and archive moves
// without corrections (their own noise). All draw from one SeededUniformSampler. The target is
// -0.5 * sum x^2, unbounded. Each set-up burns in 300 transitions, so the tuned moves time
// collected transitions with their adapted probabilities; the floors use the same
// probabilities (read from a move after the same burn-in), and the archive floor grows an
// archive of the same size in the same way (every 10th transition, the next 10 chains in turn
// where there are more).
//
// Goal: every move at most 1.10 times its floor at every size.
//
// Run: bench_transition_moves --benchmark_repetitions=7 --benchmark_min_time=0.05
//          --benchmark_enable_random_interleaving=true
// Tables after the run give the figures: medians of the repetitions, which the interleaving
// spreads over the run so that a move and its floor meet the same load.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "transition_bench.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamArchiveMove.hpp"
#include "zeldreamPlainMove.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using namespace transitionbench;
using ZelDREAM::PlainMove;
using ZelDREAM::SeededUniformSampler;

constexpr std::uint64_t kSeed = 20240611;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrtThree = 1.7320508075688772;

// The chains of a floor: positions, their log values and the start-of-transition copy.
struct Chains {
    Chains(std::size_t n, std::size_t d) : n(n), d(d), x(n * d), value(n), snapshot(n * d) {
        for (std::size_t k = 0; k < n * d; ++k)
            x[k] = 0.1 * static_cast<double>(k % 21) - 1.0;
        for (std::size_t c = 0; c < n; ++c)
            value[c] = logDensity(&x[c * d]);
    }
    double logDensity(const double* p) const {
        double sum = 0.0;
        for (std::size_t j = 0; j < d; ++j)
            sum += p[j] * p[j];
        return -0.5 * sum;
    }
    // Tests every proposal in x against the (infinite) limits, evaluates it, accepts by
    // Metropolis (a draw only where the value falls) and returns rejected chains to the snapshot;
    // logRatio per chain (null: symmetric).
    void decide(SeededUniformSampler& g, const double* logRatio = nullptr) {
        const double lower = -HUGE_VAL, upper = HUGE_VAL;
        for (std::size_t c = 0; c < n; ++c) {
            double* p = &x[c * d];
            bool inside = true;
            for (std::size_t j = 0; j < d; ++j)
                inside = inside && ZelDREAM::isInsideLimits(p[j], lower, upper);
            if (!inside) {
                std::copy(&snapshot[c * d], &snapshot[c * d] + d, p);
                continue;
            }
            const double proposed = logDensity(p);
            const double ratio = proposed - value[c] + (logRatio != nullptr ? logRatio[c] : 0.0);
            const bool accept = ratio > 0.0 || ratio > std::log(g.getSample01());
            if (accept)
                value[c] = proposed;
            else
                std::copy(&snapshot[c * d], &snapshot[c * d] + d, p);
        }
    }
    std::size_t n, d;
    std::vector<double> x, value, snapshot;
};

// ---------------------------------------------------------------------------------------------
// Plain move: two partners, their difference plus the correction's Gaussian per coordinate.
// ---------------------------------------------------------------------------------------------

void BM_Plain(benchmark::State& state) {
    SeededUniformSampler source(kSeed);
    runTransition(state, &source);
}

void BM_PlainFloor(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0)),
                      d = static_cast<std::size_t>(state.range(1));
    SeededUniformSampler g(kSeed);
    Chains chains(n, d);
    const double sd = std::sqrt(kCorrectionVariance), mean = 0.0;
    double spare = 0.0;
    bool hasSpare = false;
    for (auto _ : state) {
        chains.snapshot = chains.x;
        for (std::size_t c = 0; c < n; ++c) {
            const std::size_t a = PlainMove::pickOtherChain(g.getSample01(), static_cast<double>(n - 1), c);
            const std::size_t b = PlainMove::pickOtherChain(g.getSample01(), static_cast<double>(n - 1), c);
            const double* xa = &chains.snapshot[a * d];
            const double* xb = &chains.snapshot[b * d];
            double* p = &chains.x[c * d];
            for (std::size_t j = 0; j < d; ++j) {
                double noise;
                if (hasSpare) {
                    noise = spare;
                    hasSpare = false;
                } else {
                    const double r = std::sqrt(-2.0 * std::log(g.getSample01())) * sd;
                    const double angle = kTwoPi * g.getSample01();
                    spare = mean + r * std::sin(angle);
                    hasSpare = true;
                    noise = mean + r * std::cos(angle);
                }
                p[j] = ((xa[j] - xb[j]) + p[j]) + noise;
            }
        }
        chains.decide(g);
        benchmark::DoNotOptimize(chains.x.data());
        benchmark::ClobberMemory();
    }
    reportPerChain(state, static_cast<int>(n));
}

// ---------------------------------------------------------------------------------------------
// Adaptive and archive moves: pairs, partners without replacement, crossover, mode jump, the
// jump factor and the uniform noise per updated coordinate; the archive adds the snooker draw,
// partners from the archive, its snooker updates and the appends.
// ---------------------------------------------------------------------------------------------

// The adapted probabilities of a move after the set-up's burn-in.
struct Tuned {
    std::vector<double> crossover;
    double modeJump = 0.0, snooker = 0.0;
    std::size_t archiveSize = 0, nextAppendChain = 0, appendInterval = 1, appendChains = 0;
};

template <class Move> Tuned tunedAfterBurnIn(int n, int d) {
    SeededUniformSampler source(kSeed);
    Move move;
    Setup setup(n, d, &source, &move, false);
    Tuned t;
    t.crossover = move.getCrossoverProbabilities();
    t.modeJump = move.getCurrentModeJumpProbability();
    if constexpr (std::is_same<Move, ZelDREAM::ArchiveMove>::value) {
        t.snooker = move.getCurrentSnookerProbability();
        t.archiveSize = move.getArchiveSize();
        t.appendInterval = static_cast<std::size_t>(move.getAppendInterval());
        t.appendChains = static_cast<std::size_t>(move.getAppendChains());
        // The chain the next append starts at, from the state's tail: (.., next, d, M, points).
        std::vector<double> state;
        move.getState(state);
        t.nextAppendChain = static_cast<std::size_t>(state[state.size() - t.archiveSize * d - 3]);
    }
    return t;
}

template <class Move> void runTuned(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
    SeededUniformSampler source(kSeed);
    Move move;
    Setup setup(n, d, &source, &move, false);
    for (auto _ : state)
        setup.sampler.advanceMCMCDREAM(true);
    reportPerChain(state, n);
}

void BM_Adaptive(benchmark::State& state) {
    runTuned<ZelDREAM::AdaptiveMove>(state);
}

void BM_Archive(benchmark::State& state) {
    runTuned<ZelDREAM::ArchiveMove>(state);
}

// The fused loop of both tuned moves; `archive` null: partners from the population.
void runTunedFloor(benchmark::State& state, const Tuned& tuned, bool useArchive) {
    const std::size_t n = static_cast<std::size_t>(state.range(0)),
                      d = static_cast<std::size_t>(state.range(1));
    SeededUniformSampler g(kSeed);
    Chains chains(n, d);
    std::vector<double> archive(useArchive ? tuned.archiveSize * d : 0);
    for (std::size_t k = 0; k < archive.size(); ++k)
        archive[k] = 0.1 * static_cast<double>(k % 21) - 1.0;
    const std::size_t nCR = tuned.crossover.size();
    const std::size_t maxPairs = 3;
    const double jumpNoise = 0.1, noiseHalfWidth = kSqrtThree * 1e-6;
    std::vector<const double*> rows(2 * maxPairs);
    std::vector<std::size_t> picks(2 * maxPairs), chosen(d);
    std::vector<double> logRatio(n);
    std::size_t transitions = 0, nextAppend = tuned.nextAppendChain;
    const std::size_t appendInterval = tuned.appendInterval, appendChains = tuned.appendChains;
    for (auto _ : state) {
        chains.snapshot = chains.x;
        const std::size_t pool = useArchive ? archive.size() / d : n - 1;
        const std::size_t pairLimit = std::min(maxPairs, pool / 2);
        for (std::size_t c = 0; c < n; ++c) {
            double* p = &chains.x[c * d];
            logRatio[c] = 0.0;
            auto member = [&](std::size_t k) {
                return useArchive ? &archive[k * d] : &chains.snapshot[(k + (k >= c ? 1 : 0)) * d];
            };
            auto drawPartners = [&](std::size_t count) {
                for (std::size_t t = 0; t < count; ++t) {
                    std::size_t rank = PlainMove::pickChain(g.getSample01(), static_cast<double>(pool - t));
                    std::size_t k = 0;
                    for (; k < t && rank >= picks[k]; ++k)
                        ++rank;
                    for (std::size_t m = t; m > k; --m)
                        picks[m] = picks[m - 1];
                    picks[k] = rank;
                    rows[t] = member(rank);
                }
            };
            if (useArchive && g.getSample01() < tuned.snooker) {
                drawPartners(3);
                const double gammaS = 1.2 + g.getSample01();
                double line = 0.0, along = 0.0;
                for (std::size_t j = 0; j < d; ++j) {
                    const double e = p[j] - rows[0][j];
                    line += e * e;
                    along += (rows[1][j] - rows[2][j]) * e;
                }
                const double step = gammaS * along / line;
                double next = 0.0;
                for (std::size_t j = 0; j < d; ++j) {
                    p[j] += step * (p[j] - rows[0][j]);
                    const double e = p[j] - rows[0][j];
                    next += e * e;
                }
                logRatio[c] = 0.5 * static_cast<double>(d - 1) * (std::log(next) - std::log(line));
                continue;
            }
            const std::size_t pairs =
                1 + PlainMove::pickChain(g.getSample01(), static_cast<double>(pairLimit));
            drawPartners(2 * pairs);
            const double u = g.getSample01();
            std::size_t m = 0;
            double cumulative = tuned.crossover[0];
            while (m + 1 < nCR && u >= cumulative)
                cumulative += tuned.crossover[++m];
            const bool all = m + 1 == nCR;
            const double cr = static_cast<double>(m + 1) / static_cast<double>(nCR);
            std::size_t updated = d;
            if (!all) {
                updated = 0;
                for (std::size_t j = 0; j < d; ++j)
                    if (g.getSample01() < cr)
                        chosen[updated++] = j;
                if (updated == 0)
                    chosen[updated++] = PlainMove::pickChain(g.getSample01(), static_cast<double>(d));
            }
            const bool modeJump = g.getSample01() < tuned.modeJump;
            const double gamma =
                modeJump ? 1.0
                         : 2.38 / std::sqrt(2.0 * static_cast<double>(pairs) * static_cast<double>(updated));
            const double halfWidth =
                updated > 2 ? jumpNoise * std::sqrt(2.0 / static_cast<double>(updated)) : jumpNoise;
            if (pairs == 1) {
                const double* a = rows[0];
                const double* b = rows[1];
                for (std::size_t t = 0; t < updated; ++t) {
                    const std::size_t j = all ? t : chosen[t];
                    const double e = halfWidth * (2.0 * g.getSample01() - 1.0);
                    const double epsilon = noiseHalfWidth * (2.0 * g.getSample01() - 1.0);
                    p[j] = p[j] + (1.0 + e) * gamma * (a[j] - b[j]) + epsilon;
                }
                continue;
            }
            for (std::size_t t = 0; t < updated; ++t) {
                const std::size_t j = all ? t : chosen[t];
                double difference = 0.0;
                for (std::size_t k = 0; k < pairs; ++k)
                    difference += rows[2 * k][j] - rows[2 * k + 1][j];
                const double e = halfWidth * (2.0 * g.getSample01() - 1.0);
                const double epsilon = noiseHalfWidth * (2.0 * g.getSample01() - 1.0);
                p[j] = p[j] + (1.0 + e) * gamma * difference + epsilon;
            }
        }
        chains.decide(g, logRatio.data());
        if (useArchive && ++transitions % appendInterval == 0) {
            if (appendChains == 0 || n <= appendChains) {
                archive.insert(archive.end(), chains.x.begin(), chains.x.end());
            } else {
                for (std::size_t k = 0; k < appendChains; ++k, nextAppend = (nextAppend + 1) % n)
                    archive.insert(archive.end(), &chains.x[nextAppend * d], &chains.x[nextAppend * d] + d);
            }
        }
        benchmark::DoNotOptimize(chains.x.data());
        benchmark::ClobberMemory();
    }
    reportPerChain(state, static_cast<int>(n));
}

void BM_AdaptiveFloor(benchmark::State& state) {
    const Tuned tuned = tunedAfterBurnIn<ZelDREAM::AdaptiveMove>(static_cast<int>(state.range(0)),
                                                                 static_cast<int>(state.range(1)));
    runTunedFloor(state, tuned, false);
}

void BM_ArchiveFloor(benchmark::State& state) {
    const Tuned tuned = tunedAfterBurnIn<ZelDREAM::ArchiveMove>(static_cast<int>(state.range(0)),
                                                                static_cast<int>(state.range(1)));
    runTunedFloor(state, tuned, true);
}

// Registered size by size, each move beside its floor, so the two run close together in time.
const int registered = [] {
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
    } benchmarks[] = {{"BM_Plain", BM_Plain},       {"BM_PlainFloor", BM_PlainFloor},
                      {"BM_Adaptive", BM_Adaptive}, {"BM_AdaptiveFloor", BM_AdaptiveFloor},
                      {"BM_Archive", BM_Archive},   {"BM_ArchiveFloor", BM_ArchiveFloor}};
    for (const auto& size : kMoveSizes)
        for (const auto& b : benchmarks)
            benchmark::RegisterBenchmark(b.name, b.run)
                ->ArgNames({"chains", "dims"})
                ->Args({size[0], size[1]})
                ->ComputeStatistics("min", fastest);
    return 0;
}();

} // namespace

int main(int argc, char** argv) {
    return runBenchmarks(
        argc, argv,
        [](PerChainReporter& reporter) {
            reporter.printRatioTable("BM_Plain", "BM_PlainFloor",
                                     "| chains | dims | plain ns/chain | fused floor ns/chain | ratio |",
                                     kMoveSizes);
            reporter.printRatioTable("BM_Adaptive", "BM_AdaptiveFloor",
                                     "| chains | dims | adaptive ns/chain | fused floor ns/chain | ratio |",
                                     kMoveSizes);
            reporter.printRatioTable("BM_Archive", "BM_ArchiveFloor",
                                     "| chains | dims | archive ns/chain | fused floor ns/chain | ratio |",
                                     kMoveSizes);
        },
        "median");
}
