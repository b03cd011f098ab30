// Uniform sources and the six distributions.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Bindings.hpp"
#include "NumpyArrays.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamSeededUniform.hpp"

namespace ZelDREAMPython {

using ZelDREAM::BasePDF;
using ZelDREAM::BaseUniform;
using ZelDREAM::SeededUniformSampler;

namespace {

// Four words of eight bytes make the 32 bytes that stateToBytes() writes and stateFromObject()
// demands; both loops use these constants, so the two layouts stay in step.
constexpr std::size_t stateWords = 4;
constexpr std::size_t bytesPerWord = 8;
constexpr unsigned bitsPerByte = 8;

//! n draws of `draw` into a new array. The GIL stays held: a source must not be drawn from by two
//! threads at once, and holding it keeps Python threads sharing one source apart.
template <typename Draw> py::array_t<double> drawMany(py::ssize_t n, Draw draw) {
    // Refused before the allocation; n = 0 passes and gives an empty array without touching the
    // source.
    if (n < 0)
        throw std::invalid_argument("ERROR: the number of draws must not be negative");
    py::array_t<double> result(n);
    double* out = result.mutable_data();
    // Entry i holds draw i, so one call with n = 5 consumes the source in the same order as five
    // single draws. If a draw throws, the array is released and the draws already taken stay
    // consumed.
    for (py::ssize_t i = 0; i < n; ++i)
        out[i] = draw();
    return result;
}

//! The state as 32 bytes, word s[0] first, each word little-endian.
py::bytes stateToBytes(const SeededUniformSampler::State& state) {
    std::string bytes(stateWords * bytesPerWord, '\0');
    // Byte b of word w lands at index 8w + b, lowest byte first. For example, a word 0x0102 is
    // written as 02 01 followed by six zero bytes. Shifting instead of copying memory makes the
    // result the same on machines of either byte order.
    for (std::size_t w = 0; w < stateWords; ++w)
        for (std::size_t b = 0; b < bytesPerWord; ++b)
            bytes[w * bytesPerWord + b] = static_cast<char>((state[w] >> (bitsPerByte * b)) & 0xffu);
    return py::bytes(bytes);
}

//! A state from 32 bytes (as stateToBytes writes) or a sequence of four ints.
SeededUniformSampler::State stateFromObject(const py::object& value) {
    // Starts at zero because the byte branch builds each word by OR-ing its bytes in.
    SeededUniformSampler::State state{};
    // Bytes are told apart first and get an exact length check; whatever is not bytes goes on to
    // the sequence form below.
    if (py::isinstance<py::bytes>(value)) {
        const std::string bytes = value.cast<std::string>();
        if (bytes.size() != stateWords * bytesPerWord)
            throw std::invalid_argument("ERROR: a generator state in bytes has exactly 32 bytes");
        // Mirrors stateToBytes(). The cast to unsigned char keeps a byte such as 0xff from being
        // sign-extended into the higher bytes where char is signed, and widening to 64 bits before
        // the shift keeps the shifts up to 56 within range.
        for (std::size_t w = 0; w < stateWords; ++w)
            for (std::size_t b = 0; b < bytesPerWord; ++b)
                state[w] |=
                    static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[w * bytesPerWord + b]))
                    << (bitsPerByte * b);
        return state;
    }
    // Kept as Python ints at first, so that the range check below sees the full value; a direct
    // cast to 64-bit words would fail with a less helpful error.
    const auto words = value.cast<std::vector<py::int_>>();
    if (words.size() != stateWords)
        throw std::invalid_argument("ERROR: a generator state has exactly four 64-bit words");
    for (std::size_t w = 0; w < stateWords; ++w) {
        // Python ints are unbounded: refuse what does not fit in 64 bits instead of wrapping.
        if (words[w] < py::int_(0) || words[w] >= (py::int_(1) << py::int_(64)))
            throw std::invalid_argument("ERROR: every word of a generator state lies in [0, 2**64)");
        // The check above has bounded the word, so this cast neither wraps nor fails on size.
        state[w] = words[w].cast<std::uint64_t>();
    }
    return state;
}

} // namespace

std::uint64_t checkedSeed(const py::handle& seed) {
    // Taken first because both error messages show the value as the caller wrote it.
    const std::string shown = py::repr(seed).cast<std::string>();
    // bool is an int in Python, but True as a seed is a mistake, not the seed 1.
    if (PyBool_Check(seed.ptr()) || !PyIndex_Check(seed.ptr()))
        throw py::type_error("ERROR: the seed must be a whole number in [0, 2**64), got " + shown + " (" +
                             std::string(Py_TYPE(seed.ptr())->tp_name) + ")");
    // PyNumber_Index() returns a new reference, which reinterpret_steal takes over without raising
    // the count again. It also turns integer-like objects, such as NumPy integers, into a plain
    // int. A null result means that the object's __index__ raised, and that Python error is passed
    // on.
    const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(seed.ptr()));
    if (!value)
        throw py::error_already_set();
    // Compared as Python ints, which do not overflow: 2**64 - 1 is accepted, while 2**64 and -1
    // are refused.
    if (value < py::int_(0) || value >= (py::int_(1) << py::int_(64)))
        throw py::value_error("ERROR: the seed must lie in [0, 2**64), got " + shown);
    return value.cast<std::uint64_t>();
}

void bindUniformSources(py::module_& m) {
    // Exposes the same check that the seeded bindings call, so Python code can validate a seed
    // early and get the same errors.
    m.def(
        "checked_seed", [](const py::object& seed) { return checkedSeed(seed); }, py::arg("seed"),
        "The seed as an int after the checks every seeded object makes: a whole number in [0, 2**64) "
        "(TypeError for a float, bool or str, ValueError out of range).");
    // Registered before the two samplers, because pybind11 must know a base class when a derived
    // one is bound. It has no constructor here, so Python code cannot create a bare BaseUniform.
    py::class_<BaseUniform>(m, "BaseUniform", "Source of uniform draws on [0, 1].")
        .def("get_sample01", &BaseUniform::getSample01, "One draw; advances the source.")
        .def(
            "sample",
            [](const BaseUniform& self, py::ssize_t n) {
                // The reference capture is fine since drawMany() finishes all its draws before it
                // returns. Drawing goes through getSample01(), so this one binding serves the
                // derived sources too.
                return drawMany(n, [&] { return self.getSample01(); });
            },
            py::arg("n"), "n draws as a new float64 array.");

    py::class_<ZelDREAM::CppUniformSampler, BaseUniform>(
        m, "CppUniformSampler",
        "The C library's rand() / 2147483647; every instance shares one process-wide stream.")
        .def(py::init<>());

    // Seeds pass through checkedSeed() as plain objects instead of a typed integer argument, so
    // that pybind11's own conversion does not decide which values are accepted.
    py::class_<SeededUniformSampler, BaseUniform>(m, "SeededUniformSampler",
                                                  "Seeded xoshiro256** source: draws in (0, 1) with 53 "
                                                  "random bits; reproducible from its seed or state.")
        .def(py::init([](const py::object& seed) { return SeededUniformSampler(checkedSeed(seed)); }),
             py::arg("seed") = 0)
        .def_static(
            "from_state",
            [](const py::object& state) { return SeededUniformSampler(stateFromObject(state)); },
            py::arg("state"), "A generator at a state given as 32 bytes or four ints.")
        .def(
            "get_state",
            [](const SeededUniformSampler& self) {
                // The four words become Python ints, in the order that set_state() and
                // from_state() read them back.
                const auto state = self.getState();
                return py::make_tuple(state[0], state[1], state[2], state[3]);
            },
            "The state as a tuple of four ints (s[0] first).")
        .def(
            "get_state_bytes", [](const SeededUniformSampler& self) { return stateToBytes(self.getState()); },
            "The state as 32 bytes (s[0] first, each word little-endian).")
        .def(
            "set_state",
            [](SeededUniformSampler& self, const py::object& state) {
                // stateFromObject() checks only the length and the range of the words; whether the
                // state as a whole is acceptable is left to setState(). Its result is complete
                // before self is touched, so a malformed value leaves the generator as it was.
                self.setState(stateFromObject(state));
            },
            py::arg("state"),
            "Restores a state given as 32 bytes or four ints; the all-zero state is refused.")
        .def("next", &SeededUniformSampler::next, "The next raw 64-bit output.")
        .def("jump", &SeededUniformSampler::jump, "Advances by 2**128 steps.")
        .def("make_stream", &SeededUniformSampler::makeStream, py::arg("k"),
             "A copy advanced by k jumps: streams 0..K-1 are disjoint.")
        .def("__copy__", [](const SeededUniformSampler& self) { return SeededUniformSampler(self); })
        .def("__deepcopy__",
             [](const SeededUniformSampler& self, py::dict) { return SeededUniformSampler(self); });
}

void bindDistributions(py::module_& m) {
    // export_values() also puts the names in the module itself, so density_beta works without the
    // TypeDensity prefix.
    py::enum_<ZelDREAM::TypeDensity>(m, "TypeDensity")
        .value("density_uniform", ZelDREAM::density_uniform)
        .value("density_gaussian", ZelDREAM::density_gaussian)
        .value("density_truncated_gaussian", ZelDREAM::density_truncated_gaussian)
        .value("density_exponential", ZelDREAM::density_exponential)
        .value("density_beta", ZelDREAM::density_beta)
        .value("density_gamma", ZelDREAM::density_gamma)
        .export_values();

    // The shared interface of the distributions, bound once and inherited by the classes below; it
    // must be registered before them. keep_alive<1, 2> ties the source to the distribution, so a
    // source created inline in the call is not collected while draws still come from it.
    py::class_<BasePDF>(m, "BasePDF", "A univariate distribution: density, log density, support and draws.")
        .def("overwrite_base_uniform", &BasePDF::overwriteBaseUnifrom, py::arg("source"),
             py::keep_alive<1, 2>(), "Draw from `source` from now on (kept alive by this distribution).")
        .def("is_bounded_below", &BasePDF::isBoundedBelow)
        .def("is_bounded_above", &BasePDF::isBoundedAbove)
        .def("get_bound_below", &BasePDF::getBoundBelow)
        .def("get_bound_above", &BasePDF::getBoundAbove)
        .def("get_type", &BasePDF::getType)
        .def("get_sample", &BasePDF::getSample, "One draw.")
        .def(
            "sample",
            [](const BasePDF& self, py::ssize_t n) { return drawMany(n, [&] { return self.getSample(); }); },
            py::arg("n"), "n draws as a new float64 array.")
        .def("density", py::vectorize(&BasePDF::getDensity), py::arg("x"), "Density at x (elementwise).")
        .def("log_density", py::vectorize(&BasePDF::getDensityLog), py::arg("x"),
             "Natural log of the density at x (elementwise).");

    // In this and the classes below, the names given to py::arg follow the C++ constructor's
    // parameter order. The parameters are all doubles, so swapped names would still compile and
    // silently change the distribution.
    py::class_<ZelDREAM::UniformPDF, BasePDF>(m, "UniformPDF", "Uniform on [lower, upper].")
        .def(py::init<double, double>(), py::arg("lower"), py::arg("upper"));
    // The second parameter is the variance: a standard deviation of 3 is passed as 9.
    py::class_<ZelDREAM::GaussianPDF, BasePDF>(m, "GaussianPDF", "Gaussian of the given mean and variance.")
        .def(py::init<double, double>(), py::arg("mean"), py::arg("variance"))
        .def("set_thread_safe", &ZelDREAM::GaussianPDF::setThreadSave, py::arg("thread_safe"),
             "True: every draw takes two fresh uniforms (no cached partner value).")
        .def(
            "get_state",
            [](const ZelDREAM::GaussianPDF& self) {
                // getState() fills a local vector, which pybind11 turns into a new Python list;
                // changing that list does not change the distribution.
                std::vector<double> state;
                self.getState(state);
                return state;
            },
            "The pending second draw as a list [1, value], or [0, 0] when none is kept.")
        .def(
            "set_state",
            [](ZelDREAM::GaussianPDF& self, const std::vector<double>& state) { self.setState(state); },
            py::arg("state"), "Restores get_state(); ValueError for anything else.");
    py::class_<ZelDREAM::TruncatedGaussianPDF, BasePDF>(
        m, "TruncatedGaussianPDF", "Gaussian(mean, variance) truncated to [lower, upper].")
        .def(py::init<double, double, double, double>(), py::arg("mean"), py::arg("variance"),
             py::arg("lower"), py::arg("upper"));
    // The rate comes first and the start second, whereas GammaPDF below takes its start first.
    // Positional calls have to respect this difference.
    py::class_<ZelDREAM::ExponentialPDF, BasePDF>(m, "ExponentialPDF",
                                                  "Exponential of the given rate from lower.")
        .def(py::init<double, double>(), py::arg("rate"), py::arg("lower"));
    py::class_<ZelDREAM::GammaPDF, BasePDF>(m, "GammaPDF", "Gamma(shape, rate) shifted to start at lower.")
        .def(py::init<double, double, double>(), py::arg("lower"), py::arg("shape"), py::arg("rate"));
    // Both bounds come before the two shape parameters, unlike TruncatedGaussianPDF, where the
    // bounds come last.
    py::class_<ZelDREAM::BetaPDF, BasePDF>(m, "BetaPDF", "Beta(alpha, beta) stretched over [lower, upper].")
        .def(py::init<double, double, double, double>(), py::arg("lower"), py::arg("upper"), py::arg("alpha"),
             py::arg("beta"));
}

} // namespace ZelDREAMPython
