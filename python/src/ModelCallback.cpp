/*
 * Passes a batch of points to a Python callable as one read-only array and copies its outputs into
 * the caller's flat buffer. The counts checked at construction set the shape sent and the number
 * of values required back.
 */
#include "ModelCallback.hpp"

#include <pybind11/numpy.h>

#include <stdexcept>
#include <utility>

#include "NumpyArrays.hpp"

namespace ZelDREAMPython {

ModelCallback::ModelCallback(py::object function, int dimensions, int outputs)
    : model(std::move(function)), numDimensions(dimensions), numOutputs(outputs) {
    if (dimensions < 1 || outputs < 1)
        throw std::invalid_argument("ERROR: a model needs at least one dimension and one output");
}

int ModelCallback::traverse(visitproc visit, void* arg) const {
    Py_VISIT(model.ptr());
    return 0;
}

void ModelCallback::clearCallables() {
    model = py::none();
}

void ModelCallback::evaluate(const double* x, int numPoints, double* y) const {
    if (numPoints <= 0)
        return;
    py::gil_scoped_acquire gil;
    py::object result =
        model(readOnlyCopy(x, static_cast<std::size_t>(numPoints), static_cast<std::size_t>(numDimensions)));
    // Three points with two outputs need exactly 6 values, multiplied as size_t to avoid int
    // overflow.
    copyCallbackResult(result, static_cast<std::size_t>(numPoints) * static_cast<std::size_t>(numOutputs), y,
                       "model");
}

} // namespace ZelDREAMPython
