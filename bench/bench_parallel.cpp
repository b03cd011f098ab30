// Parallel evaluation: efficiency (speed-up / workers) of the thread and MPI evaluators with a
// model of about 1 ms per point and 64 chains, and their overhead per transition with a trivial
// model, against the serial sampler measured in the same program.
//
//   bench_parallel threads                   threads T = 2, 4, 8
//   mpirun -np R bench_parallel mpi          R ranks (the program is built with MPI when
//                                            libzeldream_mpi is)
//   taskset -c 4-6 bench_parallel busy       T = 4 threads on fewer free cores (those the
//                                            process may use, as on a busy machine): fixed
//                                            slices and dynamic chunks side by side; --cores C
//                                            keeps only the first C of them
//   options: --transitions K (model runs, default 10), --repeats N (default 5)
//
// Every figure is the best of N repeats, since a shared machine only ever slows a run down.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sched.h>

#include "ZelvarionDREAM.hpp"
#include "zeldreamSeededUniform.hpp"
#include "zeldreamThreadedTargetEvaluator.hpp"

#ifdef ZELDREAM_BENCH_MPI
#include <mpi.h>

#include "zeldreamMPITargetEvaluator.hpp"
#endif

namespace {

constexpr int kDims = 4;
constexpr int kChains = 64;
constexpr double kTargetSecondsPerPoint = 1.0e-3;
// The trivial model's runs are short: many transitions make the timer's resolution irrelevant.
constexpr int kOverheadTransitions = 2000;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Standard Gaussian in kDims dimensions, unbounded so every proposal is evaluated; each point
// first spends `workPerPoint` iterations of a loop the compiler cannot drop.
class BusyTarget : public ZelDREAM::ProbabilityWeightFunction {
public:
    explicit BusyTarget(long workPerPoint) : workPerPoint(workPerPoint) {}
    int getNumDimensions() const override { return kDims; }
    using ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        y.resize(x.size() / kDims);
        for (std::size_t p = 0; p < y.size(); ++p) {
            const double* point = x.data() + p * kDims;
            double work = point[0];
            for (long i = 0; i < workPerPoint; ++i)
                work = std::sin(work) + 0.5;
            double s = 0.0;
            for (int j = 0; j < kDims; ++j)
                s += point[j] * point[j];
            // work is in [0, 1.5]: a factor of zero keeps the value and the dependency.
            const double logValue = -0.5 * s + 0.0 * work;
            y[p] = useLogForm ? logValue : std::exp(logValue);
        }
    }
    void getInitialSample(double* x) override {
        for (int j = 0; j < kDims; ++j)
            x[j] = 0.1 * (j + 1);
    }

private:
    long workPerPoint;
};

// Wall time of one run of `transitions` transitions from a fixed start.
double timeSampler(ZelDREAM::ProbabilityWeightFunction& target, int transitions) {
    ZelDREAM::SeededUniformSampler source(42);
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setNumChains(kChains);
    std::vector<double> samples;
    sampler.collectSamples(0, 1, samples, true); // starting values outside the timing
    const double start = now();
    sampler.collectSamples(0, transitions, samples, true);
    return now() - start;
}

// Best time of each target over `repeats` rounds; each round runs every target once, so the serial
// and the parallel runs meet the same load on a shared machine.
std::vector<double> bestTimes(const std::vector<ZelDREAM::ProbabilityWeightFunction*>& targets,
                              int transitions, int repeats) {
    std::vector<double> best(targets.size(), 1.0e300);
    for (int r = 0; r < repeats; ++r)
        for (std::size_t k = 0; k < targets.size(); ++k)
            best[k] = std::min(best[k], timeSampler(*targets[k], transitions));
    return best;
}

// Loop iterations that take about kTargetSecondsPerPoint on this machine (best of a few tries).
long calibrateWork() {
    const long probe = 20000;
    BusyTarget target(probe);
    std::vector<double> x(kChains * kDims, 0.3), y;
    double best = 1.0e300;
    for (int r = 0; r < 5; ++r) {
        const double start = now();
        target.evaluate(x, y, true);
        best = std::min(best, now() - start);
    }
    return std::max(1L, static_cast<long>(probe * kTargetSecondsPerPoint / (best / kChains)));
}

struct Options {
    int transitions = 10;
    int repeats = 5;
    int cores = 0; // 0: the CPUs the process may use, as they are
};

// One line of the table: per transition, the expensive model's serial and parallel times, speed-up
// and efficiency; the trivial model's serial and parallel times and their difference, the
// overhead.
void report(const char* kind, int workers, double serialExpensive, double parallelExpensive,
            double serialTrivial, double parallelTrivial, const Options& options) {
    const double speedUp = serialExpensive / parallelExpensive;
    const double perTransition = 1.0e6 / kOverheadTransitions;
    std::printf("%-7s %3d   %9.1f  %9.1f   %5.2f   %5.2f   %9.1f  %9.1f  %9.1f\n", kind, workers,
                1.0e3 * serialExpensive / options.transitions,
                1.0e3 * parallelExpensive / options.transitions, speedUp, speedUp / workers,
                perTransition * serialTrivial, perTransition * parallelTrivial,
                perTransition * (parallelTrivial - serialTrivial));
}

void printHeader(long work) {
    std::printf("%d chains, %d dimensions, model %ld loop iterations (about %.1f ms) per point\n", kChains,
                kDims, work, 1.0e3 * kTargetSecondsPerPoint);
    std::printf("%-7s %3s   %9s  %9s   %5s   %5s   %9s  %9s  %9s\n", "kind", "n", "serial ms", "paral. ms",
                "speed", "effic", "triv. us", "paral. us", "overh. us");
}

int runThreads(const Options& options) {
    const long work = calibrateWork();
    printHeader(work);
    BusyTarget expensive(work), trivial(0);
    const int threadCounts[] = {2, 4, 8};
    std::vector<std::unique_ptr<ZelDREAM::ThreadedTargetEvaluator>> evaluators;
    std::vector<ZelDREAM::ProbabilityWeightFunction*> expensiveTargets = {&expensive},
                                                      trivialTargets = {&trivial};
    for (int threads : threadCounts) {
        evaluators.push_back(std::make_unique<ZelDREAM::ThreadedTargetEvaluator>(&expensive, threads));
        expensiveTargets.push_back(evaluators.back().get());
        evaluators.push_back(std::make_unique<ZelDREAM::ThreadedTargetEvaluator>(&trivial, threads));
        trivialTargets.push_back(evaluators.back().get());
    }
    const std::vector<double> expensiveTimes =
        bestTimes(expensiveTargets, options.transitions, options.repeats);
    const std::vector<double> trivialTimes = bestTimes(trivialTargets, kOverheadTransitions, options.repeats);
    for (std::size_t k = 1; k < expensiveTimes.size(); ++k)
        report("threads", threadCounts[k - 1], expensiveTimes[0], expensiveTimes[k], trivialTimes[0],
               trivialTimes[k], options);
    return EXIT_SUCCESS;
}

// Keeps the first `cores` CPUs of this process's affinity mask (threads started later inherit
// it): as many threads as before then share fewer cores, as on a machine busy with other work.
bool pinToCores(int cores) {
    cpu_set_t current, kept;
    if (sched_getaffinity(0, sizeof current, &current) != 0)
        return false;
    CPU_ZERO(&kept);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET(cpu, &current)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    return taken == cores && sched_setaffinity(0, sizeof kept, &kept) == 0;
}

int allowedCores() {
    cpu_set_t current;
    return sched_getaffinity(0, sizeof current, &current) == 0 ? CPU_COUNT(&current) : 0;
}

int runBusy(Options options) {
    constexpr int kThreads = 4;
    if (options.cores > 0 && !pinToCores(options.cores)) {
        std::fprintf(stderr, "bench_parallel: cannot pin the process to %d cores\n", options.cores);
        return EXIT_FAILURE;
    }
    options.cores = allowedCores();
    const long work = calibrateWork();
    std::printf("T = %d threads pinned to %d cores; ", kThreads, options.cores);
    printHeader(work);
    BusyTarget expensive(work), trivial(0);
    ZelDREAM::ThreadedTargetEvaluator fixedExpensive(&expensive, kThreads),
        dynamicExpensive(&expensive, kThreads);
    ZelDREAM::ThreadedTargetEvaluator fixedTrivial(&trivial, kThreads), dynamicTrivial(&trivial, kThreads);
    fixedExpensive.setBalancing(ZelDREAM::BatchBalancing::fixed);
    fixedTrivial.setBalancing(ZelDREAM::BatchBalancing::fixed);
    const std::vector<double> expensiveTimes =
        bestTimes({&expensive, &fixedExpensive, &dynamicExpensive}, options.transitions, options.repeats);
    const std::vector<double> trivialTimes =
        bestTimes({&trivial, &fixedTrivial, &dynamicTrivial}, kOverheadTransitions, options.repeats);
    report("fixed", kThreads, expensiveTimes[0], expensiveTimes[1], trivialTimes[0], trivialTimes[1],
           options);
    report("dynamic", kThreads, expensiveTimes[0], expensiveTimes[2], trivialTimes[0], trivialTimes[2],
           options);
    std::printf("efficiency per core (speed-up / %d): fixed %.2f, dynamic %.2f\n", options.cores,
                expensiveTimes[0] / expensiveTimes[1] / options.cores,
                expensiveTimes[0] / expensiveTimes[2] / options.cores);
    return EXIT_SUCCESS;
}

#ifdef ZELDREAM_BENCH_MPI
int runMPI(const Options& options) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    long work = rank == 0 ? calibrateWork() : 0;
    MPI_Bcast(&work, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    BusyTarget expensive(work), trivial(0);
    ZelDREAM::MPITargetEvaluator parallelExpensive(&expensive, MPI_COMM_WORLD);
    ZelDREAM::MPITargetEvaluator parallelTrivial(&trivial, MPI_COMM_WORLD);
    // The workers serve the first evaluator until rank 0 stops it, then the second.
    if (rank != 0) {
        parallelExpensive.serve();
        parallelTrivial.serve();
        return EXIT_SUCCESS;
    }
    printHeader(work);
    const std::vector<double> expensiveTimes =
        bestTimes({&expensive, &parallelExpensive}, options.transitions, options.repeats);
    parallelExpensive.stopWorkers();
    const std::vector<double> trivialTimes =
        bestTimes({&trivial, &parallelTrivial}, kOverheadTransitions, options.repeats);
    parallelTrivial.stopWorkers();
    report("mpi", parallelExpensive.getNumRanks(), expensiveTimes[0], expensiveTimes[1], trivialTimes[0],
           trivialTimes[1], options);
    return EXIT_SUCCESS;
}
#endif

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string mode = "threads";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--transitions" && i + 1 < argc) {
            options.transitions = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--repeats" && i + 1 < argc) {
            options.repeats = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--cores" && i + 1 < argc) {
            options.cores = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "threads" || argument == "mpi" || argument == "busy") {
            mode = argument;
        } else {
            std::fprintf(stderr, "usage: bench_parallel [threads|mpi|busy] [--transitions K] [--repeats N] "
                                 "[--cores C]\n");
            return EXIT_FAILURE;
        }
    }
    if (mode == "threads")
        return runThreads(options);
    if (mode == "busy")
        return runBusy(options);
#ifdef ZELDREAM_BENCH_MPI
    MPI_Init(&argc, &argv);
    const int status = runMPI(options);
    MPI_Finalize();
    return status;
#else
    std::fprintf(stderr, "bench_parallel was built without MPI\n");
    return EXIT_FAILURE;
#endif
}
