// Calibrating an expensive model over MPI ranks: run it with  mpirun -np 4 ./mpi_calibration
//
// Every rank builds the same damped-oscillator model (damped_oscillator.hpp, about a millisecond
// per evaluation) and wraps it in an MPIModelEvaluator. Rank 0 runs the sampler; each batch of
// model runs is scattered over all ranks, rank 0 included, and gathered back. The other ranks
// only serve() until rank 0 calls stopWorkers(). All random draws stay on rank 0, so the samples
// are the same bit for bit whatever the number of ranks.
//
// Build with CMake:   find_package(ZelDREAM 6.0 REQUIRED COMPONENTS mpi)
//                     target_link_libraries(mpi_calibration PRIVATE ZelDREAM::zeldream_mpi)
// or with pkg-config: mpicxx -std=c++17 mpi_calibration.cpp $(pkg-config --cflags --libs zeldream_mpi)

#include "damped_oscillator.hpp"

#include <ZelvarionDREAM.hpp>
#include <zeldreamMPIModelEvaluator.hpp>

#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace {

constexpr int kNumChains = 16;

// Rank 0's part: the calibration. Returns the program's exit code.
int calibrate(ZelDREAM::MPIModelEvaluator& distributedModel, const std::vector<double>& observed) {
    const int numBurnIn = 100, numSamples = 100;
    const double start = MPI_Wtime();
    oscillator::Calibration calibration(&distributedModel, observed);
    const std::vector<double> samples =
        oscillator::sample(calibration.getPosterior(), kNumChains, numBurnIn, numSamples);
    std::printf("%d chains, %d burn-in + %d collected transitions on %d ranks in %.2f s\n\n", kNumChains,
                numBurnIn, numSamples, distributedModel.getNumRanks(), MPI_Wtime() - start);
    if (!oscillator::report(samples)) {
        std::printf("\nFAILED: the posterior does not cover the true parameters\n");
        return EXIT_FAILURE;
    }
    std::printf("\nOK: the ranks recover omega and zeta\n");
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int status = EXIT_SUCCESS;
    try {
        oscillator::DampedOscillator model;
        // Every rank makes the same synthetic data (seeded); only rank 0 uses it.
        const std::vector<double> observed = oscillator::makeObservations(model);
        // [mpi-evaluator]
        // A rank that stops answering (a hung model, a rank lost under --enable-recovery) ends the
        // batch with an error on rank 0 after this many seconds, instead of a wait without end.
        const double timeoutSeconds = 600.0;
        ZelDREAM::MPIModelEvaluator distributedModel(&model, MPI_COMM_WORLD, timeoutSeconds);
        if (distributedModel.getRank() == 0) {
            status = calibrate(distributedModel, observed);
            distributedModel.stopWorkers();
        } else {
            distributedModel.serve();
        }
        // [mpi-evaluator]
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = EXIT_FAILURE;
    }
    int worst = status;
    MPI_Allreduce(&status, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return worst;
}
