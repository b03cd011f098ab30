#include "NumpyArrays.hpp"

#include <algorithm>

namespace ZelDREAMPython {

namespace {
py::array readOnly(py::array view) {
    // The sampler's proposals must not be changed behind its back.
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
}
} // namespace

py::array readOnlyView(const double* data, std::size_t rows, std::size_t columns) {
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)};
    const std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(columns * sizeof(double)),
                                           static_cast<py::ssize_t>(sizeof(double))};
    // A base object (None) makes numpy wrap the memory instead of copying it.
    return readOnly(py::array(py::dtype::of<double>(), shape, strides, data, py::none()));
}

py::array readOnlyView(const double* data, std::size_t length) {
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(length)};
    const std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(sizeof(double))};
    return readOnly(py::array(py::dtype::of<double>(), shape, strides, data, py::none()));
}

py::array_t<double> newArray(const std::vector<double>& values, const std::vector<py::ssize_t>& shape) {
    py::array_t<double> result(shape);
    std::copy(values.begin(), values.end(), result.mutable_data());
    return result;
}

std::vector<double> toVector(const DoubleArray& array) {
    return std::vector<double>(array.data(), array.data() + array.size());
}

bool isOnlyReference(const py::handle& view) {
    return Py_REFCNT(view.ptr()) == 1;
}

} // namespace ZelDREAMPython
