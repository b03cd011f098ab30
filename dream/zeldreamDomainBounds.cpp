#include "zeldreamDomainBounds.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "ErrorMessage.hpp"
#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {
namespace detail {

void readDomainBounds(ProbabilityWeightFunction& target, std::size_t d, std::vector<bool>& below,
                      std::vector<bool>& above, std::vector<double>& lower, std::vector<double>& upper,
                      const char* where) {
    auto resizeAll = [&]() {
        below.resize(d, false);
        above.resize(d, false);
        lower.resize(d, 0.0);
        upper.resize(d, 0.0);
    };
    resizeAll();
    target.getDomainBounds(below, above);
    target.getDomainBounds(lower, upper);
    if (lower.empty()) {
        resizeAll();
        // Seeded with the flags held so far (false where the vector form said nothing), so a
        // target that overrides no flag form at all gets unbounded dimensions.
        std::unique_ptr<bool[]> belowArray(new bool[d]), aboveArray(new bool[d]);
        for (std::size_t j = 0; j < d; ++j) {
            belowArray[j] = below[j];
            aboveArray[j] = above[j];
        }
        target.getDomainBounds(belowArray.get(), aboveArray.get());
        for (std::size_t j = 0; j < d; ++j) {
            below[j] = belowArray[j];
            above[j] = aboveArray[j];
        }
        target.getDomainBounds(lower.data(), upper.data());
    }
    // A target that breaks the vector-form contract must not leave short arrays for the
    // domain test to read past.
    resizeAll();
    // A NaN limit would let every coordinate pass the domain test on that side.
    for (std::size_t j = 0; j < d; ++j) {
        const bool nanBelow = below[j] && std::isnan(lower[j]);
        if (nanBelow || (above[j] && std::isnan(upper[j])))
            throw std::invalid_argument(ZelError::message(
                where, std::string("the target reports a NaN ") + (nanBelow ? "lower" : "upper") +
                           " bound for dimension " + std::to_string(j)));
    }
}

void flatDomainLimits(const std::vector<bool>& below, const std::vector<bool>& above,
                      const std::vector<double>& lower, const std::vector<double>& upper,
                      std::vector<double>& lowLimit, std::vector<double>& highLimit) {
    const std::size_t d = below.size();
    lowLimit.resize(d);
    highLimit.resize(d);
    for (std::size_t j = 0; j < d; ++j) {
        lowLimit[j] = below[j] ? lower[j] : -std::numeric_limits<double>::infinity();
        highLimit[j] = above[j] ? upper[j] : std::numeric_limits<double>::infinity();
    }
}

} // namespace detail
} // namespace ZelDREAM
