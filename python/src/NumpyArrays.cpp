/*
 * Moves numbers between numpy arrays and flat C++ buffers. On the way into a callback, memory is
 * wrapped without a copy and marked read-only; on the way back, the result is converted to
 * contiguous float64, its size is checked and it is copied out. The caller then tests that the
 * view was released, which completes the loan. Arrays returned to Python by the other helpers own
 * a copy of their values.
 */
#include "NumpyArrays.hpp"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace ZelDREAMPython {

namespace {
// Clears the flag on the array object itself, so numpy raises an error when Python code assigns to
// an element.
py::array readOnly(py::array view) {
    // The sampler's proposals must not be changed behind its back.
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
}
} // namespace

int checkedInt(py::ssize_t value, const char* what) {
    // Refused here because the narrowing cast below could not keep a larger value, such as
    // 2147483648.
    if (value > INT_MAX)
        throw std::invalid_argument(std::string("ERROR: too many ") + what + " for the library's int counts");
    return static_cast<int>(value);
}

py::array readOnlyView(const double* data, std::size_t rows, std::size_t columns) {
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)};
    // Strides are in bytes: with 3 columns they are 24 and 8, so element [1, 2] lies 40 bytes in,
    // which is data[5].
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
    // The copy below fills the array from the vector: a shape that holds another number of values
    // would read or write past one of them.
    std::size_t count = 1;
    for (py::ssize_t extent : shape)
        count *= static_cast<std::size_t>(extent);
    if (count != values.size())
        throw std::runtime_error("ERROR: " + std::to_string(values.size()) +
                                 " values cannot fill an array of " + std::to_string(count));
    py::array_t<double> result(shape);
    std::copy(values.begin(), values.end(), result.mutable_data());
    return result;
}

py::array_t<double> newFlatArray(const std::vector<double>& values) {
    return newArray(values, {static_cast<py::ssize_t>(values.size())});
}

py::array_t<double> newRowsArray(const std::vector<double>& values, py::ssize_t columns) {
    // Avoids dividing by zero below. The shape holds no values, so newArray() throws if there are
    // some.
    if (columns <= 0)
        return newArray(values, {0, 0});
    // 12 values in 3 columns give 4 rows; 13 would also give 4, and newArray() then refuses the
    // mismatch.
    return newArray(values, {static_cast<py::ssize_t>(values.size()) / columns, columns});
}

std::vector<double> toVector(const DoubleArray& array) {
    return std::vector<double>(array.data(), array.data() + array.size());
}

void copyCallbackResult(const py::object& result, std::size_t count, double* y, const char* what) {
    // On a failed conversion ensure() clears the Python error and returns a null array, so the
    // error thrown below is the one the caller sees.
    auto values = DoubleArray::ensure(result);
    if (!values)
        throw std::runtime_error(std::string("ERROR: the ") + what +
                                 " must return numbers convertible to float64");
    // Only the total is compared, not the shape: a (k, 1) column is as good as k flat values.
    if (static_cast<std::size_t>(values.size()) != count)
        throw std::runtime_error(std::string("ERROR: the ") + what + " returned " +
                                 std::to_string(values.size()) + " values where " + std::to_string(count) +
                                 " were needed");
    std::copy(values.data(), values.data() + count, y);
}

void requireReleased(const py::handle& view) {
    // The one permitted reference is the caller's own, so results and temporaries that refer to
    // the view must be gone before this is called.
    if (Py_REFCNT(view.ptr()) != 1)
        throw std::runtime_error(
            "ERROR: the callable kept a reference to its input array, which is only valid "
            "during the call; keep a copy (x.copy()) instead");
}

} // namespace ZelDREAMPython
