// Seed sweep of the strict checks: runs them for a range of seeds with the exact targets or with
// one of the wrong samplers of common/power_wrappers.hpp, and prints one line per seed (verdict,
// failed checks, seconds, the worst check) so that rates and run times can be read off.
// Usage: strict_sweep exact|powered|stretched FIRST_SEED COUNT [--details] [--cases NAME,NAME...]
// bench/strict_sweep.sh runs it over 200 seeds in parallel processes and sums up.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "power_wrappers.hpp"
#include "zeldreamStrictChecks.hpp"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr
            << "ERROR: usage: strict_sweep exact|powered|stretched FIRST_SEED COUNT [--details] [--cases A,B]"
            << std::endl;
        return 2;
    }
    const std::string variant = argv[1];
    const unsigned long long first = std::strtoull(argv[2], nullptr, 10);
    const long count = std::strtol(argv[3], nullptr, 10);
    bool details = false;
    std::vector<std::string> cases;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--details")
            details = true;
        else if (arg == "--cases" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string name; std::getline(list, name, ',');)
                cases.push_back(name);
        }
    }
    ZelDREAM::StrictChecks::TargetWrapper wrapper;
    if (variant == "powered")
        wrapper = zdtest::poweredWrapper();
    else if (variant == "stretched")
        wrapper = zdtest::stretchedWrapper();
    else if (variant != "exact") {
        std::cerr << "ERROR: unknown variant '" << variant << "'" << std::endl;
        return 2;
    }
    for (long i = 0; i < count; ++i) {
        const unsigned long long seed = first + static_cast<unsigned long long>(i);
        ZelDREAM::StrictChecks checks(seed);
        checks.setTargetWrapper(wrapper);
        checks.setCases(cases);
        auto start = std::chrono::steady_clock::now();
        std::vector<ZelDREAM::StrictCheckResult> results = checks.run();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int failed = 0;
        const ZelDREAM::StrictCheckResult* worst = nullptr;
        for (const auto& r : results) {
            failed += r.pass ? 0 : 1;
            // Worst relative to its limit; a NaN statistic counts as worst.
            if (worst == nullptr || !(r.value / r.threshold <= worst->value / worst->threshold))
                worst = &r;
            if (details)
                std::cout << "check " << variant << " " << seed << " " << r.name << "\t" << r.value << "\t"
                          << r.threshold << "\t" << (r.pass ? "Pass" : "FAIL") << "\n";
        }
        std::cout << "seed " << seed << " " << variant << " " << (failed == 0 ? "pass" : "fail") << " failed "
                  << failed << " of " << results.size() << " seconds " << seconds << " worst " << worst->name
                  << " " << worst->value << " / " << worst->threshold << std::endl;
    }
    return 0;
}
