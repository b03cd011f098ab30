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

py::dict sampleFileDict(const ZelDREAM::SampleFileContents& contents, py::object samples,
                        py::object logDensity) {
    const ZelDREAM::SampleFileLayout& layout = contents.layout;
    const py::ssize_t d = layout.numDimensions;
    py::dict out;
    out["samples"] = samples;
    out["log_density"] = logDensity;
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
    out["format_version"] = layout.formatVersion;
    out["verified"] = contents.verified;
    py::list damagedRows;
    for (const ZelDREAM::SampleFileRows& r : contents.damagedRows)
        damagedRows.append(py::make_tuple(r.first, r.end));
    out["damaged_rows"] = damagedRows;
    out["seed"] = layout.hasSeed ? py::object(py::int_(layout.seed)) : py::object(py::none());
    out["lower_bounds"] =
        layout.lowerBounds.empty() ? py::object(py::none()) : py::object(newArray(layout.lowerBounds, {d}));
    out["upper_bounds"] =
        layout.upperBounds.empty() ? py::object(py::none()) : py::object(newArray(layout.upperBounds, {d}));
    return out;
}

namespace {

//! The committed content of a sample file as a dict (layout attributes, samples (T, N, d),
//! log_density (T, N), transitions, burn_in_done).
py::dict readSampleFile(const std::string& path, const std::string& damaged) {
    if (damaged != "raise" && damaged != "nan")
        throw std::invalid_argument("ERROR: damaged must be 'raise' or 'nan', got '" + damaged + "'");
    ZelDREAM::SampleFileContents contents;
    {
        // Not under sampleFileMutex: the library's HDF5 calls take turns on their own, and a file
        // run's target may read files on the threads of its pool.
        py::gil_scoped_release release;
        contents = ZelDREAM::readSampleFile(path, damaged == "nan" ? ZelDREAM::DamagedRows::markNaN
                                                                   : ZelDREAM::DamagedRows::refuse);
    }
    const auto rows = static_cast<py::ssize_t>(contents.checkpoint.transitions);
    const py::ssize_t n = contents.layout.numChains, d = contents.layout.numDimensions;
    return sampleFileDict(contents, newArray(contents.samples, {rows, n, d}),
                          newArray(contents.logDensity, {rows, n}));
}

} // namespace
#endif

void bindSampleFiles(py::module_& m) {
#ifdef ZELDREAM_PYTHON_HDF5
    m.attr("has_hdf5") = true;
    m.def("read_sample_file", &readSampleFile, py::arg("path"), py::arg("damaged") = "raise",
          "The committed draws and attributes of an HDF5 sample file (also one left by a killed "
          "writer) as a dict, every checksum verified: rows that fail theirs raise RuntimeError "
          "(damaged='raise') or come back as NaN and are listed in damaged_rows as (first, end) "
          "(damaged='nan').");
#else
    m.attr("has_hdf5") = false;
#endif
}

} // namespace ZelDREAMPython
