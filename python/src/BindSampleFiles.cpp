// HDF5 sample files, when the package is built with libzeldream_hdf5 (the module attribute
// has_hdf5 says so). Sampler.run_to_file writes them; read_sample_file reads them.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "Bindings.hpp"
#include "NumpyArrays.hpp"
#ifdef ZELDREAM_PYTHON_HDF5
#include "zeldreamSampleFile.hpp"
#endif

namespace ZelDREAMPython {

#ifdef ZELDREAM_PYTHON_HDF5
std::recursive_mutex& sampleFileMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {

//! The committed content of a sample file as a dict (layout attributes, samples (T, N, d),
//! log_density (T, N), transitions, burn_in_done).
py::dict readSampleFile(const std::string& path) {
    ZelDREAM::SampleFileContents contents;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::recursive_mutex> lock(sampleFileMutex());
        contents = ZelDREAM::readSampleFile(path);
    }
    const ZelDREAM::SampleFileLayout& layout = contents.layout;
    const auto rows = static_cast<py::ssize_t>(contents.checkpoint.transitions);
    const py::ssize_t n = layout.numChains, d = layout.numDimensions;
    py::dict out;
    out["samples"] = newArray(contents.samples, {rows, n, d});
    out["log_density"] = newArray(contents.logDensity, {rows, n});
    out["num_chains"] = layout.numChains;
    out["num_dimensions"] = layout.numDimensions;
    out["log_form"] = layout.logForm;
    out["num_burn_in"] = layout.numBurnIn;
    out["sampling_mode"] = layout.samplingMode;
    out["settings"] = layout.settings;
    out["parameter_names"] = layout.parameterNames;
    out["library_version"] = layout.libraryVersion;
    out["transitions"] = contents.checkpoint.transitions;
    out["burn_in_done"] = contents.checkpoint.burnInDone;
    return out;
}

} // namespace
#endif

void bindSampleFiles(py::module_& m) {
#ifdef ZELDREAM_PYTHON_HDF5
    m.attr("has_hdf5") = true;
    m.def("read_sample_file", &readSampleFile, py::arg("path"),
          "The committed draws and attributes of an HDF5 sample file (also one left by a killed "
          "writer) as a dict.");
#else
    m.attr("has_hdf5") = false;
#endif
}

} // namespace ZelDREAMPython
