// zeldream-selftest: runs the library's statistical verification suite and prints its report;
// with --strict (or --only strict) also the strict checks of zeldreamStrictChecks.hpp.
// Exit status: 0 when every scenario and check passed, 1 when one failed (or a run could not
// finish), 2 for a bad command line (one "ERROR:" line on stderr).

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <random>
#include <string>

#include "zeldreamExternalTests.hpp"
#include "zeldreamStrictChecks.hpp"

namespace {

// Beyond this the sampler's int-sized sample counts of the inference would overflow.
constexpr long maxSamples = 10000000;
// Seed of the strict checks when neither --seed nor --random-seed is given.
constexpr std::uint64_t defaultStrictSeed = 1;

void printUsage(std::ostream& out) {
    out << "Usage: zeldream-selftest [--samples N] [--verbose] [--random-seed] [--strict] [--seed N] "
           "[--only all|distributions|inference|strict] [--help]"
        << std::endl;
    out << "  --samples N    samples per scenario, 1 to " << maxSamples << " (default 1000)" << std::endl;
    out << "  --verbose      print the statistics of every check, not only of failing ones" << std::endl;
    out << "  --random-seed  seed the scenarios from the clock instead of the fixed seed, and the strict"
        << std::endl;
    out << "                 checks from a drawn seed, which is printed" << std::endl;
    out << "  --strict       after the report, run the strict checks (about 20 s)" << std::endl;
    out << "  --seed N       seed of the strict checks, 0 to 2^64-1 (default " << defaultStrictSeed << ")"
        << std::endl;
    out << "  --only WHICH   run all scenarios (default), the distributions, the inference, or only the"
        << std::endl;
    out << "                 strict checks" << std::endl;
    out << "  --help         print this help and exit" << std::endl;
    out << "Exit status: 0 all passed, 1 some failed, 2 bad command line." << std::endl;
}

int usageError(const std::string& message) {
    std::cerr << "ERROR: " << message << " (try --help)" << std::endl;
    return 2;
}

//! Parses digits only (no sign, no spaces, nothing after) into a value of at most `limit`;
//! false for anything else.
bool parseDigits(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

//! Parses a whole decimal count in [1, maxSamples]; false for anything else.
bool parseCount(const std::string& text, int& count) {
    std::uint64_t value = 0;
    if (!parseDigits(text, static_cast<std::uint64_t>(maxSamples), value) || value < 1)
        return false;
    count = static_cast<int>(value);
    return true;
}

//! The argument as printed inside an error message: control characters as C escapes, so the
//! message stays on one line.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (u < 0x20 || u == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", u);
            out += escape;
        } else
            out += c;
    }
    return out + "'";
}

} // namespace

int main(int argc, char** argv) {
    int samples = 1000;
    bool verbose = false;
    bool randomSeed = false;
    TestList which = test_all;
    bool strict = false, strictOnly = false, seedGiven = false;
    std::uint64_t seed = defaultStrictSeed;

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
                                  ", got " + quoted(argv[i]));
        } else if (arg == "--strict") {
            strict = true;
        } else if (arg == "--seed") {
            if (i + 1 >= argc)
                return usageError("--seed needs a number");
            if (!parseDigits(argv[++i], UINT64_MAX, seed))
                return usageError("--seed needs a whole number from 0 to " + std::to_string(UINT64_MAX) +
                                  ", got " + quoted(argv[i]));
            seedGiven = true;
        } else if (arg == "--only") {
            if (i + 1 >= argc)
                return usageError("--only needs all, distributions, inference or strict");
            std::string value = argv[++i];
            strictOnly = value == "strict";
            if (value == "all")
                which = test_all;
            else if (value == "distributions")
                which = test_distributions;
            else if (value == "inference")
                which = test_inference;
            else if (!strictOnly)
                return usageError("--only needs all, distributions, inference or strict, got " +
                                  quoted(value));
        } else {
            return usageError("unknown option " + quoted(arg));
        }
    }
    const bool runStrict = strict || strictOnly;
    if (seedGiven && !runStrict)
        return usageError("--seed sets the strict checks' seed: add --strict or --only strict");
    if (seedGiven && randomSeed)
        return usageError("--seed and --random-seed exclude each other");

    try {
        bool pass = true;
        if (!strictOnly) {
            ExternalTester tester(samples);
            tester.setVerbose(verbose);
            if (randomSeed)
                tester.resetRandomSeed();
            pass = tester.Test(which);
        }
        if (runStrict) {
            if (randomSeed) {
                std::random_device device;
                seed = (static_cast<std::uint64_t>(device()) << 32) | device();
                std::cout << "Strict checks: random seed " << seed << " (replay with --seed " << seed << ")"
                          << std::endl;
            }
            ZelDREAM::StrictChecks checks(seed);
            pass = checks.runAndReport(std::cout) && pass;
        }
        return pass ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "zeldream-selftest: the suite stopped: " << error.what() << std::endl;
        return 1;
    }
}
