// Calibrating an expensive model on the cores of one machine.
//
// Each evaluation of the damped oscillator (damped_oscillator.hpp) integrates an ODE for about a
// millisecond, and the sampler asks for one batch of evaluations per transition, one per chain.
// ThreadedModelEvaluator cuts every batch into slices that run at once on a fixed pool of
// threads. The model must be thread-safe (its evaluate() writes no shared state) and its outputs
// for a point must depend on that point alone; then the samples are the same bit for bit as a
// serial run, whatever the number of threads, which this program checks.
//
// Build with CMake:   find_package(ZelDREAM 6.0 REQUIRED)
//                     target_link_libraries(parallel_calibration PRIVATE ZelDREAM::zeldream)
// or with pkg-config: c++ -std=c++17 parallel_calibration.cpp $(pkg-config --cflags --libs zeldream)

#include "damped_oscillator.hpp"

#include <ZelvarionDREAM.hpp>
#include <zeldreamThreadPool.hpp>
#include <zeldreamThreadedModelEvaluator.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kNumChains = 16;
constexpr int kMaxThreads = 8;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    const int numThreads =
        std::max(2, std::min(kMaxThreads, static_cast<int>(std::thread::hardware_concurrency())));
    oscillator::DampedOscillator model;
    const std::vector<double> observed = oscillator::makeObservations(model);

    // One pool for the whole program, created once; the evaluator wraps the model with it.
    ZelDREAM::ThreadPool pool(numThreads);
    ZelDREAM::ThreadedModelEvaluator threadedModel(&model, &pool);

    // A short run both ways: same samples, less time.
    const int shortRun = 10;
    auto start = std::chrono::steady_clock::now();
    oscillator::Calibration serialCalibration(&model, observed);
    const std::vector<double> serial =
        oscillator::sample(serialCalibration.getPosterior(), kNumChains, 0, shortRun);
    const double serialSeconds = secondsSince(start);
    start = std::chrono::steady_clock::now();
    oscillator::Calibration threadedCalibration(&threadedModel, observed);
    const std::vector<double> threaded =
        oscillator::sample(threadedCalibration.getPosterior(), kNumChains, 0, shortRun);
    const double threadedSeconds = secondsSince(start);
    const bool identical = serial.size() == threaded.size() &&
                           std::memcmp(serial.data(), threaded.data(), serial.size() * sizeof(double)) == 0;
    std::printf("%d chains, %d transitions: serial %.2f s, %d threads %.2f s (speed-up %.1f); samples %s\n",
                kNumChains, shortRun, serialSeconds, numThreads, threadedSeconds,
                serialSeconds / threadedSeconds, identical ? "identical" : "DIFFERENT");
    if (!identical)
        return EXIT_FAILURE;

    // The calibration itself, on the threads.
    const int numBurnIn = 100, numSamples = 100;
    start = std::chrono::steady_clock::now();
    oscillator::Calibration calibration(&threadedModel, observed);
    const std::vector<double> samples =
        oscillator::sample(calibration.getPosterior(), kNumChains, numBurnIn, numSamples);
    std::printf("calibration: %d burn-in + %d collected transitions in %.2f s\n\n", numBurnIn, numSamples,
                secondsSince(start));
    if (!oscillator::report(samples)) {
        std::printf("\nFAILED: the posterior does not cover the true parameters\n");
        return EXIT_FAILURE;
    }
    std::printf("\nOK: the threads recover omega and zeta\n");
    return EXIT_SUCCESS;
}
