#ifndef ZELDREAM_FUZZ_COMMON_HPP
#define ZELDREAM_FUZZ_COMMON_HPP

// What both fuzz targets share: hostile doubles drawn from the fuzzer's bytes, a uniform source
// that replays chosen values before a seeded stream, and the checks that end a run with abort()
// (which libFuzzer reports as a crash together with the input).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "zeldreamSeededUniform.hpp"

namespace zdfuzz {

//! Ends the run when `condition` is false.
inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

//! Every exception of the library must be a standard one whose message begins "ERROR:".
inline void requireErrorMessage(const std::exception& error) {
    if (std::string(error.what()).rfind("ERROR:", 0) != 0) {
        std::fprintf(stderr, "exception without \"ERROR:\": %s\n", error.what());
        std::abort();
    }
}

//! Runs `call`; an exception must carry an "ERROR:" message. Returns true when nothing was thrown.
template <class Call> bool attempt(Call call) {
    try {
        call();
        return true;
    } catch (const std::exception& error) {
        requireErrorMessage(error);
        return false;
    }
}

//! A double from the bytes: special values, moderate ones or anything representable.
inline double hostileDouble(FuzzedDataProvider& in) {
    static const double special[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     0.5,
                                     2.0,
                                     1e-300,
                                     5e-324,
                                     -5e-324,
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::max(),
                                     -std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return special[in.ConsumeIntegralInRange<std::size_t>(0, sizeof special / sizeof special[0] - 1)];
        case 1:
            return in.ConsumeFloatingPointInRange(-10.0, 10.0);
        case 2:
            return in.ConsumeFloatingPointInRange(0.0, 1e4);
        default:
            return in.ConsumeFloatingPoint<double>();
    }
}

//! Replays values in [0, 1] chosen by the bytes (exact 0.0 and 1.0 among them), then a seeded
//! stream, so every rejection loop sees sound uniforms in the end.
class ReplayUniform : public ZelDREAM::BaseUniform {
public:
    explicit ReplayUniform(FuzzedDataProvider& in) : stream(in.ConsumeIntegral<std::uint64_t>()) {
        const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 8);
        for (std::size_t i = 0; i < count; ++i) {
            const int pick = in.ConsumeIntegralInRange(0, 2);
            prefix.push_back(pick == 0 ? 0.0 : pick == 1 ? 1.0 : in.ConsumeProbability<double>());
        }
    }
    double getSample01() const override {
        if (next < prefix.size())
            return prefix[next++];
        return stream.getSample01();
    }

private:
    std::vector<double> prefix;
    mutable std::size_t next = 0;
    ZelDREAM::SeededUniformSampler stream;
};

} // namespace zdfuzz

#endif
