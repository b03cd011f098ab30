#ifndef ZELDREAM_PYTHON_MODELCALLBACK_HPP
#define ZELDREAM_PYTHON_MODELCALLBACK_HPP

// A forward model (CustomModelWrapper) given by a Python callable.

#include <pybind11/pybind11.h>

#include "ZelvarionDREAM.hpp"

namespace ZelDREAMPython {

namespace py = pybind11;

//! A forward model given by a Python callable: a new read-only (k, d) float64 array in (the
//! callable's to keep), k x m outputs back (any array-like of that size, point-major). Errors as
//! CallbackTarget. Takes the GIL for the call only.
class ModelCallback : public ZelDREAM::CustomModelWrapper {
public:
    //! Throws std::invalid_argument for numDimensions < 1 or numOutputs < 1.
    ModelCallback(py::object model, int numDimensions, int numOutputs);
    ~ModelCallback() override = default;
    ModelCallback(const ModelCallback&) = delete;
    ModelCallback& operator=(const ModelCallback&) = delete;

    using CustomModelWrapper::evaluate;
    int getNumDimensions() const override { return numDimensions; }
    int getNumOutputs() const override { return numOutputs; }
    void evaluate(const double* x, int numPoints, double* y) const override;

    //! For the cyclic garbage collector (see KeptObjects.hpp).
    int traverse(visitproc visit, void* arg) const;
    void clearCallables();

private:
    py::object model;
    int numDimensions;
    int numOutputs;
};

} // namespace ZelDREAMPython

#endif
