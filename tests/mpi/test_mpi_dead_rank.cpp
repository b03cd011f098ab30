// A worker rank that dies of SIGKILL in the middle of a run, under an mpirun that lets the job go on
// (Open MPI's --enable-recovery): rank 0's evaluator, given a timeout, names the dead rank within it,
// the sampler's chains are those before the failed transition, and rank 0 ends normally. Exits 0
// when all of that holds (run by mpiexec with 2 ranks; rank 0's exit code decides).

#include <mpi.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamMPITargetEvaluator.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

// A Gaussian whose evaluation kills the process on rank 1 at its fourth batch (the chains'
// start and two transitions come before).
class DyingTarget : public ZelDREAM::ProbabilityWeightFunction {
public:
    explicit DyingTarget(int rank) : rank(rank) {}
    int getNumDimensions() const override { return 2; }
    using ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool) override {
        if (rank == 1 && ++calls == 4)
            std::raise(SIGKILL);
        y.resize(x.size() / 2);
        for (std::size_t p = 0; p < y.size(); ++p)
            y[p] = -0.5 * (x[2 * p] * x[2 * p] + x[2 * p + 1] * x[2 * p + 1]);
    }
    void getInitialSample(double* x) override {
        x[0] = 0.1;
        x[1] = -0.2;
    }

private:
    int rank;
    int calls = 0;
};

int check(bool condition, const char* what) {
    if (!condition)
        std::fprintf(stderr, "dead-rank test failed: %s\n", what);
    return condition ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    int failures = 0;
    {
        DyingTarget target(rank);
        ZelDREAM::MPITargetEvaluator parallel(&target, MPI_COMM_WORLD, 2.0);
        if (rank != 0) {
            parallel.serve();
        } else {
            ZelDREAM::SeededUniformSampler source(1);
            ZelDREAM::ZelvarionDREAM sampler;
            sampler.overwriteBaseUnifrom(&source);
            sampler.setProbabilityWeightFunction(&parallel);
            sampler.setNumChains(6);
            std::vector<double> samples, before, after, valuesBefore, valuesAfter;
            sampler.collectSamples(0, 2, samples, true);
            sampler.getChainState(before);
            sampler.getChainValues(valuesBefore);
            std::string message;
            try {
                sampler.collectSamples(0, 5, samples, true);
            } catch (const std::exception& e) {
                message = e.what();
            }
            failures += check(message == "ERROR: MPITargetEvaluator::evaluate(): MPI rank 1 did not answer within 2 s",
                              ("the message was: " + message).c_str());
            sampler.getChainState(after);
            sampler.getChainValues(valuesAfter);
            failures += check(before == after && valuesBefore == valuesAfter, "the chains were not restored");
            std::printf("%s\n", failures == 0 ? "dead rank named, chains restored" : "dead-rank test FAILED");
        }
    }
    MPI_Finalize();
    return failures;
}
