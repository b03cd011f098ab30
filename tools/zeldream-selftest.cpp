// zeldream-selftest: runs the library's statistical verification suite and prints its report.
// Exit status: 0 when every scenario passed, 1 when one failed (or the suite could not finish),
// 2 for a bad command line.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "zeldreamExternalTests.hpp"

namespace {

// Beyond this the sampler's int-sized sample counts of the inference would overflow.
constexpr long maxSamples = 10000000;

void printUsage(std::ostream& out) {
    out << "Usage: zeldream-selftest [--samples N] [--verbose] [--random-seed] "
           "[--only all|distributions|inference] [--help]"
        << std::endl;
    out << "  --samples N    samples per scenario, 1 to " << maxSamples << " (default 1000)" << std::endl;
    out << "  --verbose      print the statistics of every check, not only of failing ones" << std::endl;
    out << "  --random-seed  seed the scenarios from the clock instead of the fixed seed" << std::endl;
    out << "  --only WHICH   run all scenarios (default), the distributions or the inference" << std::endl;
    out << "  --help         print this help and exit" << std::endl;
    out << "Exit status: 0 all passed, 1 some failed, 2 bad command line." << std::endl;
}

int usageError(const std::string& message) {
    std::cerr << "ERROR: " << message << " (try --help)" << std::endl;
    return 2;
}

//! Parses a whole decimal count in [1, maxSamples]; false for anything else.
bool parseCount(const char* text, int& count) {
    if (text == nullptr || *text == '\0')
        return false;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > maxSamples)
        return false;
    count = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int samples = 1000;
    bool verbose = false;
    bool randomSeed = false;
    TestList which = test_all;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(std::cout);
            return 0;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--random-seed") {
            randomSeed = true;
        } else if (arg == "--samples") {
            if (i + 1 >= argc)
                return usageError("--samples needs a count");
            if (!parseCount(argv[++i], samples))
                return usageError("--samples needs a whole number from 1 to " + std::to_string(maxSamples) +
                                  ", got '" + argv[i] + "'");
        } else if (arg == "--only") {
            if (i + 1 >= argc)
                return usageError("--only needs all, distributions or inference");
            std::string value = argv[++i];
            if (value == "all")
                which = test_all;
            else if (value == "distributions")
                which = test_distributions;
            else if (value == "inference")
                which = test_inference;
            else
                return usageError("--only needs all, distributions or inference, got '" + value + "'");
        } else {
            return usageError("unknown option '" + arg + "'");
        }
    }

    try {
        ExternalTester tester(samples);
        tester.setVerbose(verbose);
        if (randomSeed)
            tester.resetRandomSeed();
        return tester.Test(which) ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "zeldream-selftest: the suite stopped: " << error.what() << std::endl;
        return 1;
    }
}
