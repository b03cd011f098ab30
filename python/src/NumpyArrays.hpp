#ifndef ZELDREAM_PYTHON_NUMPYARRAYS_HPP
#define ZELDREAM_PYTHON_NUMPYARRAYS_HPP

// Conversions between numpy arrays and the library's flat, point-major buffers.
// Every function here needs the GIL.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace ZelDREAMPython {

namespace py = pybind11;

//! A C-contiguous float64 array; arguments of this type accept anything numpy can convert.
using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

//! A new read-only (rows, columns) array holding a copy of `data`: what a callable receives. It
//! owns its values, so a callable may keep it and its contents never change afterwards.
py::array readOnlyCopy(const double* data, std::size_t rows, std::size_t columns);
//! As above, one-dimensional.
py::array readOnlyCopy(const double* data, std::size_t length);

//! A new array of the given shape holding a copy of `values` (values.size() must match).
py::array_t<double> newArray(const std::vector<double>& values, const std::vector<py::ssize_t>& shape);
//! A new one-dimensional array holding a copy of `values`.
py::array_t<double> newFlatArray(const std::vector<double>& values);
//! A new (values.size() / columns, columns) array holding a copy of `values`, point-major; (0, 0)
//! when columns <= 0. values.size() must be a multiple of columns.
py::array_t<double> newRowsArray(const std::vector<double>& values, py::ssize_t columns);

//! The values of any array-like as a flat vector (C order).
std::vector<double> toVector(const DoubleArray& array);

//! A count of an array's values or rows as the library's int; throws std::invalid_argument naming
//! `what` when it does not fit.
int checkedInt(py::ssize_t value, const char* what);

//! The number of model evaluations in `model` (n outputs each, n >= 1) that come with k noise
//! parameters each in `parameters`; throws std::invalid_argument ("ERROR: ...") when the sizes do
//! not pair up or the count does not fit an int.
int countModelEvaluations(const DoubleArray& model, int n, const DoubleArray& parameters, int k);

//! Copies exactly `count` values of a callable's result (any array-like) into y; throws
//! std::runtime_error naming `what` when the result is not numeric or has another size.
void copyCallbackResult(const py::object& result, std::size_t count, double* y, const char* what);

} // namespace ZelDREAMPython

#endif
