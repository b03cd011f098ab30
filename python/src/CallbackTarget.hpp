#ifndef ZELDREAM_PYTHON_CALLBACKTARGET_HPP
#define ZELDREAM_PYTHON_CALLBACKTARGET_HPP

// The sampler's target when the log density is a Python callable.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamSeededUniform.hpp"

namespace ZelDREAMPython {

namespace py = pybind11;

//! Log density given by a Python callable over the box [lower, upper] (infinite ends are open
//! sides). Vectorised, the callable gets one new read-only (k, d) float64 array of the proposals
//! per evaluation and returns k values; otherwise it is called once per point with a new (d,)
//! array and returns one number. The arrays are the callable's to keep: nothing writes to them
//! afterwards. A Python exception passes through unchanged; a wrong number of values throws
//! std::runtime_error. Evaluation takes the GIL for the calls only, so the sampler may run with
//! the GIL released. Starting points are uniform in the box, drawn from a source seeded at
//! construction (throws std::runtime_error when a side is open), unless setStartingPoints() gave
//! points to hand out. Holds a reference to the callable; one object serves one sampler at a time.
//! Threads: evaluate() may run on any thread (it takes the GIL for the calls); getInitialSample()
//! and setStartingPoints() advance the object's own state, so one thread at a time.
class CallbackTarget : public ZelDREAM::ProbabilityWeightFunction {
public:
    //! Throws std::invalid_argument unless lower and upper have the same length d and
    //! lower_j <= upper_j (NaN refused).
    CallbackTarget(py::object logDensity, std::vector<double> lower, std::vector<double> upper,
                   bool vectorized, std::uint64_t seed);
    ~CallbackTarget() override = default;
    CallbackTarget(const CallbackTarget&) = delete;
    CallbackTarget& operator=(const CallbackTarget&) = delete;

    using ProbabilityWeightFunction::evaluate;
    using ProbabilityWeightFunction::getDomainBounds;
    int getNumDimensions() const override;
    //! Values are the callable's log densities, exponentiated when the plain form is asked.
    //! No call is made for zero points.
    void evaluate(int numPoints, const double* x, double* y, bool useLogForm) override;
    void getDomainBounds(bool* lower, bool* upper) override;
    void getDomainBounds(double* lower, double* upper) override;
    //! The next of the points given to setStartingPoints() (from the first again after the
    //! last), else a uniform point of the box.
    void getInitialSample(double* x) override;
    //! Points getInitialSample() hands out in turn, point-major (k d values, k >= 1), for a box
    //! with open sides whose starting points come from elsewhere (prior draws). Throws
    //! std::invalid_argument for an empty list, a length not a multiple of d or a point outside
    //! the box (NaN included), keeping the points it had.
    void setStartingPoints(std::vector<double> points);

    const std::vector<double>& getLower() const { return lower; }
    const std::vector<double>& getUpper() const { return upper; }
    bool isVectorized() const { return vectorized; }
    const py::object& getFunction() const { return logDensity; }

    //! For the cyclic garbage collector (see KeptObjects.hpp).
    int traverse(visitproc visit, void* arg) const;
    void clearCallables();

private:
    void evaluateBatch(int numPoints, const double* x, double* y);
    void evaluateEach(int numPoints, const double* x, double* y);

    py::object logDensity;
    std::vector<double> lower;
    std::vector<double> upper;
    bool vectorized;
    ZelDREAM::SeededUniformSampler startSource;
    std::vector<double> startingPoints; // point-major; empty: uniform in the box
    std::size_t nextStartingPoint = 0;
};

} // namespace ZelDREAMPython

#endif
