#ifndef ZELDREAM_COMMON_POWER_WRAPPERS_HPP
#define ZELDREAM_COMMON_POWER_WRAPPERS_HPP

// Wrong samplers made without changing the library: targets handed to the sampler instead of the
// exact one while the strict checks still compare with the exact laws. Used by
// tests/test_strict_checks.cpp and by the seed sweep bench/strict_sweep.cpp.

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamStrictChecks.hpp"

namespace zdtest {

//! Forwards to an exact target through whichever forms it implements (vector forms first, array
//! forms when a vector form leaves its output empty), and always offers the vector forms.
class ForwardingTarget : public ZelDREAM::ProbabilityWeightFunction {
public:
    explicit ForwardingTarget(ZelDREAM::ProbabilityWeightFunction& exact)
        : exact(exact), d(exact.getNumDimensions()) {}
    int getNumDimensions() const override { return d; }
    using ZelDREAM::ProbabilityWeightFunction::evaluate;
    using ZelDREAM::ProbabilityWeightFunction::getDomainBounds;
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override {
        exactBounds(lower, upper, lowerValues, upperValues);
    }
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override {
        exactBounds(lowerFlags, upperFlags, lower, upper);
    }
    void getInitialSample(double* x) override { exact.getInitialSample(x); }

protected:
    //! The exact log-density of every point of x.
    void exactLog(const std::vector<double>& x, std::vector<double>& y) {
        y.clear();
        exact.evaluate(x, y, true);
        if (y.empty()) {
            y.assign(x.size() / static_cast<std::size_t>(d), 0.0);
            exact.evaluate(static_cast<int>(y.size()), x.data(), y.data(), true);
        }
    }
    void exactBounds(std::vector<bool>& lower, std::vector<bool>& upper, std::vector<double>& lowerValue,
                     std::vector<double>& upperValue) {
        const std::size_t n = static_cast<std::size_t>(d);
        lower.assign(n, false), upper.assign(n, false), lowerValue.assign(n, 0.0), upperValue.assign(n, 0.0);
        exact.getDomainBounds(lowerValue, upperValue);
        if (!lowerValue.empty()) {
            exact.getDomainBounds(lower, upper);
            return;
        }
        lowerValue.assign(n, 0.0), upperValue.assign(n, 0.0);
        std::unique_ptr<bool[]> lo(new bool[n]()), up(new bool[n]());
        exact.getDomainBounds(lo.get(), up.get());
        exact.getDomainBounds(lowerValue.data(), upperValue.data());
        for (std::size_t j = 0; j < n; ++j)
            lower[j] = lo[j], upper[j] = up[j];
    }

    ZelDREAM::ProbabilityWeightFunction& exact;
    int d;

private:
    std::vector<bool> lowerFlags, upperFlags;
    std::vector<double> lowerValues, upperValues;
};

//! p^power: for power 1.25 the law of a Metropolis test that accepts when 0.8 * Delta > ln u, a
//! spread about 11 % too narrow for a Gaussian.
class PoweredTarget : public ForwardingTarget {
public:
    PoweredTarget(ZelDREAM::ProbabilityWeightFunction& exact, double power)
        : ForwardingTarget(exact), power(power) {}
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        exactLog(x, y);
        for (double& v : y)
            v = useLogForm ? power * v : std::exp(power * v);
    }

private:
    double power;
};

//! The exact law stretched by `scale` about `centre`: x = c + scale (x0 - c) with x0 exact.
class StretchedTarget : public ForwardingTarget {
public:
    StretchedTarget(ZelDREAM::ProbabilityWeightFunction& exact, std::vector<double> centre, double scale)
        : ForwardingTarget(exact), centre(std::move(centre)), scale(scale) {}
    using ForwardingTarget::evaluate;
    using ForwardingTarget::getDomainBounds;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        std::vector<double> inner(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            double c = centre[i % static_cast<std::size_t>(d)];
            inner[i] = c + (x[i] - c) / scale;
        }
        exactLog(inner, y);
        for (double& v : y)
            v = useLogForm ? v : std::exp(v);
    }
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override {
        ForwardingTarget::getDomainBounds(lower, upper);
        for (std::size_t j = 0; j < lower.size(); ++j) {
            lower[j] = centre[j] + scale * (lower[j] - centre[j]);
            upper[j] = centre[j] + scale * (upper[j] - centre[j]);
        }
    }

private:
    std::vector<double> centre;
    double scale;
};

//! The two wrong samplers of the power study, as strict-check wrappers.
constexpr double wrongPower = 1.25;
constexpr double wrongScale = 1.05;

inline ZelDREAM::StrictChecks::TargetWrapper poweredWrapper() {
    return [](ZelDREAM::ProbabilityWeightFunction& exact, const std::vector<double>&) {
        return std::unique_ptr<ZelDREAM::ProbabilityWeightFunction>(new PoweredTarget(exact, wrongPower));
    };
}

inline ZelDREAM::StrictChecks::TargetWrapper stretchedWrapper() {
    return [](ZelDREAM::ProbabilityWeightFunction& exact, const std::vector<double>& centre) {
        return std::unique_ptr<ZelDREAM::ProbabilityWeightFunction>(
            new StretchedTarget(exact, centre, wrongScale));
    };
}

} // namespace zdtest

#endif
