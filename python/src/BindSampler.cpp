// The DREAM sampler. Every call that may evaluate the target releases the GIL; Python callbacks
// take it back for their own call only.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "Bindings.hpp"
#include "NumpyArrays.hpp"
#include "ZelvarionDREAM.hpp"

namespace ZelDREAMPython {

using ZelDREAM::ZelvarionDREAM;

namespace {

py::ssize_t chainsOf(const ZelvarionDREAM& sampler) {
    return sampler.getNumChains() > 0 ? sampler.getNumChains() : 0;
}

py::ssize_t dimensionsOf(const ZelvarionDREAM& sampler) {
    return sampler.getNumDimensions() > 0 ? sampler.getNumDimensions() : 0;
}

//! numSamples collected transitions (after numBurnIn discarded ones) as a (S, N, d) array the
//! sampler writes into directly.
py::array_t<double> collect(ZelvarionDREAM& self, int numBurnIn, int numSamples, bool useLogForm) {
    const py::ssize_t n = chainsOf(self), d = dimensionsOf(self);
    if (n < 1 || d < 1 || numSamples < 0) {
        // Let the sampler refuse with its own message (N, target, count, in its order).
        py::gil_scoped_release release;
        self.collectSamples(numBurnIn, numSamples, static_cast<double*>(nullptr), useLogForm);
        return py::array_t<double>(std::vector<py::ssize_t>{0, n, d});
    }
    py::array_t<double> samples(std::vector<py::ssize_t>{numSamples, n, d});
    double* out = samples.mutable_data();
    {
        py::gil_scoped_release release;
        self.collectSamples(numBurnIn, numSamples, out, useLogForm);
    }
    return samples;
}

} // namespace

void bindSampler(py::module_& m) {
    py::class_<ZelvarionDREAM>(
        m, "Sampler",
        "The DREAM sampler (N chains advance together). Keeps its target, uniform source, corrections and move "
        "alive. Arrays: chain state (N, d), samples (S, N, d), values (S, N).")
        .def(py::init<>())
        .def_static("get_version", &ZelvarionDREAM::getVersion)
        .def_static("get_version_major", &ZelvarionDREAM::getVersionMajor)
        .def_static("get_version_minor", &ZelvarionDREAM::getVersionMinor)
        .def("clear", &ZelvarionDREAM::clear)
        .def("set_num_chains", &ZelvarionDREAM::setNumChains, py::arg("num_chains"))
        .def("get_num_chains", &ZelvarionDREAM::getNumChains)
        .def("get_num_dimensions", &ZelvarionDREAM::getNumDimensions)
        .def("set_jump_scale", &ZelvarionDREAM::setJumpScale, py::arg("scale"))
        .def("get_jump_scale", &ZelvarionDREAM::getJumpScale)
        .def("overwrite_base_uniform", &ZelvarionDREAM::overwriteBaseUnifrom, py::arg("source"),
             py::keep_alive<1, 2>(), "Source of partner picks and acceptance draws (kept alive by the sampler).")
        .def("set_move", &ZelvarionDREAM::setMove, py::arg("move"), py::keep_alive<1, 2>(),
             "The proposal step of the following transitions; None restores the built-in plain move.")
        .def("get_move", &ZelvarionDREAM::getMove, py::return_value_policy::reference_internal)
        .def("set_probability_weight_function", &ZelvarionDREAM::setProbabilityWeightFunction, py::arg("target"),
             py::keep_alive<1, 2>(), py::call_guard<py::gil_scoped_release>(),
             "Installs the target (kept alive by the sampler); clears chains and corrections.")
        .def(
            "set_chain_state",
            [](ZelvarionDREAM& self, const DoubleArray& state, py::object values, bool valuesAreLog) {
                const std::vector<double> positions = toVector(state);
                if (values.is_none()) {
                    self.setChainState(positions);
                } else {
                    const std::vector<double> chainValues = toVector(DoubleArray::ensure(values));
                    self.setChainState(positions, chainValues, valuesAreLog);
                }
            },
            py::arg("state"), py::arg("values") = py::none(), py::arg("values_are_log") = true,
            "Chain positions (N, d); with values (one per chain) the next collection continues without "
            "re-evaluating them.")
        .def("advance", &ZelvarionDREAM::advanceMCMCDREAM, py::arg("log_form") = true,
             py::call_guard<py::gil_scoped_release>(), "One collected transition.")
        .def("collect_samples", &collect, py::arg("num_burn_in"), py::arg("num_samples"), py::arg("log_form") = true,
             "num_burn_in discarded transitions, then num_samples collected ones as a (S, N, d) array.")
        .def("set_correction_all", &ZelvarionDREAM::setCorrectionAll, py::arg("correction"), py::keep_alive<1, 2>())
        .def("set_correction", &ZelvarionDREAM::setCorrection, py::arg("dimension"), py::arg("correction"),
             py::keep_alive<1, 3>())
        .def("get_correction", &ZelvarionDREAM::getCorrection, py::arg("dimension"),
             py::return_value_policy::reference)
        .def(
            "get_pdf_history",
            [](const ZelvarionDREAM& self) {
                std::vector<double> history;
                self.getPDFHistory(history);
                const py::ssize_t n = chainsOf(self);
                const py::ssize_t rows = n > 0 ? static_cast<py::ssize_t>(history.size()) / n : 0;
                return newArray(history, {rows, n});
            },
            "Target values of the last collection, (S, N).")
        .def(
            "get_acceptance_rates",
            [](const ZelvarionDREAM& self) {
                std::vector<double> rates;
                self.getAcceptanceRates(rates);
                return newArray(rates, {static_cast<py::ssize_t>(rates.size())});
            },
            "Per chain, the accepted fraction of the last collection's transitions.")
        .def(
            "get_chain_state",
            [](const ZelvarionDREAM& self) {
                std::vector<double> state;
                self.getChainState(state);
                const py::ssize_t d = dimensionsOf(self);
                const py::ssize_t rows = d > 0 ? static_cast<py::ssize_t>(state.size()) / d : 0;
                return newArray(state, {rows, d});
            },
            "Current positions, (N, d).")
        .def(
            "get_chain_values",
            [](const ZelvarionDREAM& self) {
                std::vector<double> values;
                self.getChainValues(values);
                return newArray(values, {static_cast<py::ssize_t>(values.size())});
            },
            "Current target values, one per chain.")
        .def("are_chain_values_log", &ZelvarionDREAM::areChainValuesLog);
}

} // namespace ZelDREAMPython
