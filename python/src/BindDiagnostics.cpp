// Convergence diagnostics over (S, N, d) sample arrays, and the verification suite.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bindings.hpp"
#include "NumpyArrays.hpp"
#include "SignalCheck.hpp"
#include "zeldreamDiagnostics.hpp"
#include "zeldreamExternalTests.hpp"

namespace ZelDREAMPython {

namespace {

using Diagnostic = ZelDREAM::DiagnosticValues (*)(const std::vector<double>&, int, int, int);

// Beyond this the sampler's int-sized sample counts of the suite's inference would overflow.
constexpr int maxSelfTestSamples = 10000000;
// The C library generator's state at program start is the one srand(1) sets.
constexpr unsigned programStartSeed = 1;

//! Runs one diagnostic on a (S, N, d) array; returns (values, reliable) arrays of d entries.
py::tuple diagnose(Diagnostic diagnostic, const DoubleArray& samples) {
    // The axes are read by position below, so a flat or two-dimensional array is refused before
    // shape(2) is asked for.
    if (samples.ndim() != 3)
        throw std::invalid_argument("ERROR: diagnostics need samples of shape (draws, chains, dimensions)");
    // Must come before the casts below: an axis longer than INT_MAX would be narrowed to a wrong,
    // possibly negative, count.
    for (int axis = 0; axis < 3; ++axis)
        if (samples.shape(axis) > INT_MAX)
            throw std::invalid_argument("ERROR: too many samples for the diagnostics' int counts");
    const int s = static_cast<int>(samples.shape(0)), n = static_cast<int>(samples.shape(1)),
              d = static_cast<int>(samples.shape(2));
    // Copied while the GIL is held, so the diagnostic works on memory that no Python thread can
    // change or free during the run.
    const std::vector<double> flat = toVector(samples);
    ZelDREAM::DiagnosticValues result;
    {
        // The inner block ends the release before any NumPy array is made, since creating Python
        // objects needs the GIL. An exception from the diagnostic also takes the GIL back on its
        // way out.
        py::gil_scoped_release release;
        result = diagnostic(flat, s, n, d);
    }
    // One flag per entry of result.reliable, copied one at a time into NumPy's bool buffer.
    py::array_t<bool> reliable(static_cast<py::ssize_t>(result.reliable.size()));
    for (std::size_t j = 0; j < result.reliable.size(); ++j)
        reliable.mutable_data()[j] = result.reliable[j];
    return py::make_tuple(newArray(result.values, {static_cast<py::ssize_t>(result.values.size())}),
                          reliable);
}

// The function pointer is captured by value, so the Python function stays valid after this call
// returns. All diagnostics share one signature, and adding another takes a single call in
// bindDiagnostics().
void defineDiagnostic(py::module_& m, const char* name, Diagnostic diagnostic, const char* doc) {
    m.def(
        name, [diagnostic](const DoubleArray& samples) { return diagnose(diagnostic, samples); },
        py::arg("samples"), doc);
}

// Turns the only= keyword into the suite's selector; the match is exact and case-sensitive, and an
// unknown word throws instead of falling back to the full suite.
TestList testList(const std::string& only) {
    if (only == "all")
        return test_all;
    if (only == "distributions")
        return test_distributions;
    if (only == "inference")
        return test_inference;
    throw std::invalid_argument("ERROR: only= takes 'all', 'distributions' or 'inference', not '" + only +
                                "'");
}

//! Redirects std::cout into a string for its lifetime; one capture at a time in the process.
class CoutCapture {
public:
    // Members are initialised in declaration order: the lock is taken first, then text is built,
    // and only then does std::cout get text's buffer. Moving previous above text would hand out
    // the buffer of a stream not yet constructed.
    CoutCapture() : lock(captureMutex()), previous(std::cout.rdbuf(text.rdbuf())) {}
    // Runs before the members are destroyed, so std::cout has its old buffer back before text goes
    // away and before the lock lets another capture start. This holds when the suite throws as
    // well.
    ~CoutCapture() { std::cout.rdbuf(previous); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string str() const { return text.str(); }

private:
    // A function-local static gives every capture the same mutex, created on first use.
    static std::mutex& captureMutex() {
        static std::mutex mutex;
        return mutex;
    }
    std::lock_guard<std::mutex> lock;
    std::ostringstream text;
    std::streambuf* previous;
};

} // namespace

void bindDiagnostics(py::module_& m) {
    defineDiagnostic(m, "split_rhat", &ZelDREAM::computeSplitRHat,
                     "Rank-normalised split R-hat per coordinate.");
    defineDiagnostic(m, "folded_split_rhat", &ZelDREAM::computeFoldedSplitRHat,
                     "Folded split R-hat (detects chains that differ in scale).");
    defineDiagnostic(m, "ess_bulk", &ZelDREAM::computeBulkESS,
                     "Bulk effective sample size, summed over chains.");
    defineDiagnostic(m, "ess_mean", &ZelDREAM::computeMeanESS,
                     "Effective sample size of the mean (no rank normalisation), summed over chains: "
                     "the ESS of a mean's Monte Carlo error.");
    defineDiagnostic(m, "ess_tail", &ZelDREAM::computeTailESS,
                     "Tail effective sample size (5 % and 95 % quantiles).");
    defineDiagnostic(m, "autocorrelation_time", &ZelDREAM::computeAutocorrelationTime,
                     "Integrated autocorrelation time, in transitions.");
    defineDiagnostic(m, "acceptance_rate", &ZelDREAM::computeAcceptanceRate,
                     "Acceptance rate read from successive positions.");
}

void bindSelfTest(py::module_& m) {
    m.def(
        "selftest",
        [](int samples, bool verbose, const std::string& only, bool randomSeed) {
            // Checked before anything is redirected or reseeded: 0 and 10000001 are refused, 1 and
            // 10000000 pass.
            if (samples < 1 || samples > maxSelfTestSamples)
                throw std::invalid_argument("ERROR: selftest() needs samples from 1 to " +
                                            std::to_string(maxSelfTestSamples));
            // Resolved while the GIL is held and before the capture, so a bad word leaves
            // std::cout and rand() untouched.
            const TestList which = testList(only);
            bool passed = false;
            std::string report;
            {
                // Released before the capture lock is requested: a thread waiting for another
                // selftest() to finish then does not hold up the rest of Python. Destruction runs
                // in reverse, so std::cout is restored before the GIL is taken back.
                py::gil_scoped_release release;
                // Its lock also covers the srand() call below, so a second selftest() cannot
                // restart rand() in the middle of this run.
                CoutCapture capture;
                // The chains' starting points come from rand(): start it where a fresh program
                // starts it, so the report is the one zeldream-selftest prints.
                std::srand(programStartSeed);
                ExternalTester tester(samples);
                tester.setVerbose(verbose);
                SignalCheck signals;
                // The hook refers to signals by reference; both live to the end of this block,
                // which outlasts the Test() call.
                tester.setInterruptCheck([&signals] { signals.poll(); });
                if (randomSeed)
                    tester.resetRandomSeed();
                passed = tester.Test(which);
                // Read here because the captured text dies with capture at the end of the block.
                report = capture.str();
            }
            return py::make_tuple(passed, report);
        },
        py::arg("samples") = 1000, py::arg("verbose") = false, py::arg("only") = "all",
        py::arg("random_seed") = false,
        "Runs the statistical verification suite as zeldream-selftest does; returns (passed, report text). "
        "Reseeds the C library's rand() with 1, its state at program start, which the suite's starting "
        "points "
        "draw from.");
}

} // namespace ZelDREAMPython
