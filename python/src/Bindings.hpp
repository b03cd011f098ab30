#ifndef ZELDREAM_PYTHON_BINDINGS_HPP
#define ZELDREAM_PYTHON_BINDINGS_HPP

// The parts of the zeldream._core extension module, one function per area, called in this order
// by the module initialiser (later parts use the classes of earlier ones).
//
// Keep-alive rule of the whole module: every C++ object that stores a pointer to another object
// is bound so that its Python object keeps the pointee's Python object alive (py::keep_alive or
// an attribute of its own), so garbage collection never leaves the C++ side with a dangling
// pointer. Every long C++ call releases the GIL; the callbacks take it back for the call only.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>

#ifdef ZELDREAM_PYTHON_HDF5
#include "zeldreamSampleFile.hpp"
#endif

namespace ZelDREAMPython {

namespace py = pybind11;

void bindUniformSources(py::module_& m);
void bindDistributions(py::module_& m);
void bindLikelihoods(py::module_& m);
void bindSparseGrid(py::module_& m);
void bindTargets(py::module_& m);
void bindNoiseLikelihoods(py::module_& m);
void bindPredictive(py::module_& m);
void bindMoves(py::module_& m);
void bindSampler(py::module_& m);
void bindDiagnostics(py::module_& m);
void bindSelfTest(py::module_& m);
void bindSampleFiles(py::module_& m);
void bindEvidence(py::module_& m);

//! A generator seed from Python: a whole number (int, numpy integer) in [0, 2**64). Throws
//! py::type_error for anything else (float, bool, str) and py::value_error out of range, both
//! naming the seed. Needs the GIL.
std::uint64_t checkedSeed(const py::handle& seed);

#ifdef ZELDREAM_PYTHON_HDF5
//! Held by a file run, so runs into files from several threads take turns (the library's HDF5
//! calls hold a lock of its own; reading a file needs neither). Take it only with the GIL
//! released (a run's callbacks take the GIL while the run holds this lock); recursive.
std::recursive_mutex& sampleFileMutex();

//! A sample file's layout and counts as read_sample_file returns them, with the given arrays as
//! samples and log_density (their data are not looked at).
py::dict sampleFileDict(const ZelDREAM::SampleFileContents& contents, py::object samples,
                        py::object logDensity);
#endif

} // namespace ZelDREAMPython

#endif
