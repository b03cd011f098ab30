// Sampling moves and the table of the modes that sample(method=...) can name.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "Bindings.hpp"
#include "NumpyArrays.hpp"
#include "zeldreamMove.hpp"
#include "zeldreamPlainMove.hpp"

namespace ZelDREAMPython {

using ZelDREAM::DREAMMove;

namespace {

//! Binds a move class with a default constructor as `className` and lists it under its mode
//! name in the module's `moves` dictionary (mode name -> class), which sample(method=...) reads.
template <typename Move>
py::class_<Move, DREAMMove> bindMove(py::module_& m, const char* className, const char* modeName,
                                     const char* doc) {
    py::class_<Move, DREAMMove> cls(m, className, doc);
    cls.def(py::init<>());
    m.attr("moves")[modeName] = cls;
    return cls;
}

} // namespace

void bindMoves(py::module_& m) {
    py::class_<DREAMMove>(
        m, "DREAMMove",
        "Base of the sampling moves. A move serves one sampler at a time and is kept alive by "
        "the sampler it is given to.")
        .def("get_name", &DREAMMove::getName, "Short name of the mode.")
        .def("get_settings", &DREAMMove::getSettings, "The settings as one line 'key=value ...'.")
        .def(
            "get_state",
            [](const DREAMMove& self) {
                std::vector<double> state;
                self.getState(state);
                return newArray(state, {static_cast<py::ssize_t>(state.size())});
            },
            "The resumable state as a float64 array.")
        .def(
            "set_state", [](DREAMMove& self, const DoubleArray& state) { self.setState(toVector(state)); },
            py::arg("state"), "Restores a state read by get_state() from a move of the same settings.");

    m.attr("moves") = py::dict();
    // One line per sampling mode.
    bindMove<ZelDREAM::PlainMove>(m, "PlainMove", "plain",
                                  "x_i + (x_a - x_b) + correction; no settings, no state.");
}

} // namespace ZelDREAMPython
