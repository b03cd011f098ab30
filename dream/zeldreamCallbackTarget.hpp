#ifndef ZELDREAM_CALLBACKTARGET_HPP
#define ZELDREAM_CALLBACKTARGET_HPP

// A target made from a function: the log density of one point, over R^d or a box.

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {

//! A ProbabilityWeightFunction from a C++ callable: logDensity(x) is the natural logarithm of the
//! unnormalised weight at the point x (d coordinates), the plain form is its exp(). The domain is
//! R^d, the closed box [lower, upper]^d, or per-coordinate bounds where each side is enforced or
//! not. Starting points come from setStartingPoint()'s callable, by default 0.0 in every
//! coordinate moved to the nearest enforced bound.
//! An empty logDensity leaves the vector form of evaluate() answering nothing (as the interface's
//! default does), for a subclass that supplies either evaluate() form itself.
//! Ownership: the callables are copied and kept. Errors: the constructors throw
//! std::invalid_argument for d < 1, bound vectors of other lengths than d or a NaN bound on an
//! enforced side; exceptions of the callables pass on unchanged.
//! Threads: evaluate() may run on several threads at once when the callable allows it (the
//! evaluation count is atomic); the setters serve one thread while no evaluation runs.
class CallbackTarget : public ProbabilityWeightFunction {
public:
    //! Log density of the point x[0 .. d).
    using LogDensity = std::function<double(const double* x)>;
    //! Writes the d coordinates of one starting point.
    using StartingPoint = std::function<void(double* x)>;

    //! Over R^d, no side enforced.
    CallbackTarget(int numDimensions, LogDensity logDensity);
    //! On the closed box [lower, upper]^d, every side enforced.
    CallbackTarget(int numDimensions, double lower, double upper, LogDensity logDensity);
    //! Per coordinate: a side whose flag is false is not enforced and its value is not read.
    CallbackTarget(std::vector<bool> boundedBelow, std::vector<bool> boundedAbove, std::vector<double> lower,
                   std::vector<double> upper, LogDensity logDensity);
    ~CallbackTarget() override = default;
    CallbackTarget(const CallbackTarget&) = delete;
    CallbackTarget& operator=(const CallbackTarget&) = delete;

    //! Replaces the source of starting points; an empty callable restores the default.
    void setStartingPoint(StartingPoint start);
    //! Points evaluated by the vector form since construction.
    std::size_t getNumEvaluations() const { return numEvaluations.load(std::memory_order_relaxed); }

    int getNumDimensions() const override { return numDimensions; }
    using ProbabilityWeightFunction::evaluate;
    //! x holds x.size()/d whole points (a ragged tail is ignored); y gets one value per point.
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override;
    using ProbabilityWeightFunction::getDomainBounds;
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override;
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override;
    void getInitialSample(double* x) override;

private:
    int numDimensions;
    std::vector<bool> boundedBelow, boundedAbove;
    std::vector<double> lowerBounds, upperBounds;
    LogDensity logDensity;
    StartingPoint startingPoint;
    std::atomic<std::size_t> numEvaluations{0};
};

} // namespace ZelDREAM

#endif
