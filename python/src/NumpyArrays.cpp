/*
 * Copies values between numpy arrays and flat C++ buffers. Towards Python, data goes into newly
 * allocated arrays, and those meant for callables lose their writeable flag once filled. From
 * Python, a callable's result is converted to contiguous float64 and must hold the exact count
 * before anything is written to the caller's buffer. The count helpers throw when a size does not
 * fit an int or does not pair up.
 */
#include "NumpyArrays.hpp"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace ZelDREAMPython {

namespace {
py::array readOnly(py::array view) {
    // Writing into a copy of the proposals would change nothing the sampler uses: refuse it
    // rather than let the mistake pass silently.
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
}
} // namespace

int checkedInt(py::ssize_t value, const char* what) {
    if (value > INT_MAX)
        throw std::invalid_argument(std::string("ERROR: too many ") + what + " for the library's int counts");
    return static_cast<int>(value);
}

int countModelEvaluations(const DoubleArray& model, int n, const DoubleArray& parameters, int k) {
    if (model.size() % n != 0)
        throw std::invalid_argument("ERROR: the model outputs need " + std::to_string(n) + " values each");
    const int count = checkedInt(model.size() / n, "model evaluations");
    // Widened before multiplying, so the product is not taken in int. With n = 2 and k = 3, 8
    // model outputs mean 4 evaluations and need 12 parameters.
    if (parameters.size() != static_cast<py::ssize_t>(count) * k)
        throw std::invalid_argument("ERROR: the noise parameters need " + std::to_string(k) +
                                    " values per model evaluation");
    return count;
}

py::array readOnlyCopy(const double* data, std::size_t rows, std::size_t columns) {
    py::array_t<double> copy({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
    std::copy(data, data + rows * columns, copy.mutable_data());
    // The flag is cleared last because mutable_data() throws on an array that is not writeable.
    return readOnly(std::move(copy));
}

py::array readOnlyCopy(const double* data, std::size_t length) {
    py::array_t<double> copy(static_cast<py::ssize_t>(length));
    std::copy(data, data + length, copy.mutable_data());
    return readOnly(std::move(copy));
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
    // A (0, 0) shape holds nothing, so newArray() throws here unless values is empty.
    if (columns <= 0)
        return newArray(values, {0, 0});
    // The division rounds down, and newArray() catches a remainder: 7 values in 3 columns give the
    // shape (2, 3), and 6 is not 7.
    return newArray(values, {static_cast<py::ssize_t>(values.size()) / columns, columns});
}

std::vector<double> toVector(const DoubleArray& array) {
    return std::vector<double>(array.data(), array.data() + array.size());
}

void copyCallbackResult(const py::object& result, std::size_t count, double* y, const char* what) {
    // On failure ensure() clears the Python error and returns an empty object instead of throwing,
    // so the test below has to report it.
    auto values = DoubleArray::ensure(result);
    if (!values)
        throw std::runtime_error(std::string("ERROR: the ") + what +
                                 " must return numbers convertible to float64");
    // Only the total size is compared, so a (k, 1) result passes for k values just as a (k,) one
    // does.
    if (static_cast<std::size_t>(values.size()) != count)
        throw std::runtime_error(std::string("ERROR: the ") + what + " returned " +
                                 std::to_string(values.size()) + " values where " + std::to_string(count) +
                                 " were needed");
    std::copy(values.data(), values.data() + count, y);
}

} // namespace ZelDREAMPython
