// The DREAM sampler. Every call that may evaluate the target releases the GIL; Python callbacks
// take it back for their own call only.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bindings.hpp"
#include "KeptObjects.hpp"
#include "MoveUse.hpp"
#include "NumpyArrays.hpp"
#include "SignalCheck.hpp"
#include "ZelvarionDREAM.hpp"
#include "zeldreamRunUntilConverged.hpp"
#include "zeldreamSamplingProgress.hpp"
#ifdef ZELDREAM_PYTHON_HDF5
#include "zeldreamCheckpointedRun.hpp"
#endif

namespace ZelDREAMPython {

using ZelDREAM::ZelvarionDREAM;

namespace {

//! The sampler as Python holds it: a flag, read and set with the GIL held, marks it busy while
//! any of its calls runs. A second call meanwhile (from a callback of the running collection, or
//! from another thread while the GIL is released) is refused instead of racing the first.
//! It also holds the Python objects it points to (target, source, move, corrections).
//! The progress callable lives here, not in the C++ callback, so the collector sees it; it is
//! called every progressEvery-th transition of a collection and after its last.
class BoundSampler : public ZelvarionDREAM {
public:
    bool busy = false;
    KeptObjects kept;
    py::object progress;
    std::size_t progressEvery = 1;
    // Called by Python's cycle collector, which needs to see every reference held here. Py_VISIT
    // skips a null handle and returns at once if the visitor gives a non-zero result. A new
    // py::object member would have to be visited here too.
    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(progress.ptr());
        return kept.traverse(visit, arg);
    }
    // Breaks a cycle such as a callback that closes over its own sampler. None is stored instead
    // of a null handle because the installed C++ callback may still look here, and calling None
    // raises an ordinary TypeError.
    void clearCallables() { progress = py::none(); }
};

// The full role appends the coordinate, as in "correction 0". The common prefix lets releasePrefix
// drop all of them in one step when the target changes or the sampler is cleared.
const char* const correctionRole = "correction ";

//! Marks a sampler busy for its lifetime; throws std::runtime_error when it already is.
//! Marks its move in use too (see MoveUse.hpp).
class SamplerUse {
public:
    // requireIdle runs in the first initialiser, so a busy sampler throws before the move is
    // marked. In that case no SamplerUse exists and no destructor runs, which leaves the flag of
    // the outer call set. If marking the move throws instead, `busy` has not yet been touched.
    explicit SamplerUse(BoundSampler& sampler) : sampler(requireIdle(sampler)), moveUse(sampler.getMove()) {
        sampler.busy = true;
    }
    // Also runs when the guarded call throws, so a failed collection does not leave the sampler
    // locked. It writes the flag and therefore needs the GIL: any scope that releases the GIL must
    // end before this object does.
    ~SamplerUse() { sampler.busy = false; }
    // A copy would clear the flag at its own end while the original call is still running.
    SamplerUse(const SamplerUse&) = delete;
    SamplerUse& operator=(const SamplerUse&) = delete;

private:
    // Returns its argument so that the check can stand inside the initialiser list, ahead of
    // everything else.
    static BoundSampler& requireIdle(BoundSampler& sampler) {
        if (sampler.busy)
            throw std::runtime_error(
                "ERROR: the sampler is already running a call (from a callback of its own "
                "collection or from another thread); wait for it to return");
        return sampler;
    }

    BoundSampler& sampler;
    // Declared after `sampler` because members are initialised in declaration order: the move may
    // be asked for and marked only once the sampler is known to be idle.
    MoveUse moveUse;
};

//! For one call that runs transitions with the GIL released: installs the sampler's C++ progress
//! callback, which reports to the Python progress callable when due and lets Ctrl-C stop the call
//! between two transitions (the sampler stays consistent, as for any throwing callback).
//! Constructed and destroyed with the GIL held.
class TransitionCalls {
public:
    explicit TransitionCalls(BoundSampler& sampler)
        : sampler(sampler), reports(sampler.progress && !sampler.progress.is_none()) {
        sampler.setProgressCallback(
            [this](const ZelDREAM::SamplingProgress& report) { onTransition(report); }, 1);
    }
    ~TransitionCalls() { sampler.setProgressCallback(ZelDREAM::ProgressCallback(), 1); }
    TransitionCalls(const TransitionCalls&) = delete;
    TransitionCalls& operator=(const TransitionCalls&) = delete;

private:
    void onTransition(const ZelDREAM::SamplingProgress& report) {
        const bool due = reports && (report.doneTransitions % sampler.progressEvery == 0 ||
                                     report.doneTransitions == report.totalTransitions);
        if (!due && !signals.isDue())
            return;
        py::gil_scoped_acquire gil;
        signals.pollHeld();
        if (due) {
            // Cleared by the cycle collector: None, whose call raises TypeError.
            py::object function = sampler.progress;
            function(report.doneTransitions, report.totalTransitions, report.burnInTransitions,
                     report.acceptance);
        }
    }

    BoundSampler& sampler;
    const bool reports;
    SignalCheck signals;
};

//! A member function of the sampler as a binding that marks the sampler busy around the call.
template <typename Result, typename... Args> auto guarded(Result (ZelvarionDREAM::*method)(Args...)) {
    // The member pointer is captured by value, as the lambda lives on in the class binding.
    // Returning the call's result directly also works when Result is void, so setters and getters
    // share this template.
    return [method](BoundSampler& self, Args... args) -> Result {
        SamplerUse use(self);
        return (self.*method)(args...);
    };
}
// The const overload still takes a non-const BoundSampler because marking it busy writes to it.
// Reads are guarded as well: while the GIL is released, another thread could otherwise read values
// that a transition is changing.
template <typename Result, typename... Args> auto guarded(Result (ZelvarionDREAM::*method)(Args...) const) {
    return [method](BoundSampler& self, Args... args) -> Result {
        SamplerUse use(self);
        return (self.*method)(args...);
    };
}
//! As guarded(), with the GIL released during the call (for calls that may evaluate the target).
template <typename Result, typename... Args> auto guardedReleased(Result (ZelvarionDREAM::*method)(Args...)) {
    return [method](BoundSampler& self, Args... args) -> Result {
        SamplerUse use(self);
        // Must come after `use`. Locals are destroyed in reverse order, so the GIL is taken back
        // first and the busy flag is cleared with it held; swapped, the flag would be written
        // without the GIL.
        py::gil_scoped_release release;
        return (self.*method)(args...);
    };
}

// The result serves as an array dimension, so a count that is not positive is turned into 0.
py::ssize_t chainsOf(const ZelvarionDREAM& sampler) {
    return sampler.getNumChains() > 0 ? sampler.getNumChains() : 0;
}

py::ssize_t dimensionsOf(const ZelvarionDREAM& sampler) {
    return sampler.getNumDimensions() > 0 ? sampler.getNumDimensions() : 0;
}

//! numSamples stored transitions (after numBurnIn discarded ones; every thinning-th collected
//! one) as a (S, N, d) array the sampler writes into directly: `out` when given (a writeable
//! C-contiguous float64 array of exactly that shape, returned), else a new one.
py::array_t<double> collect(BoundSampler& self, int numBurnIn, int numSamples, bool useLogForm, int thinning,
                            py::object out) {
    SamplerUse use(self);
    const py::ssize_t n = chainsOf(self), d = dimensionsOf(self);
    if (n < 1 || d < 1 || numSamples < 0 || thinning < 1) {
        // Let the sampler refuse with its own message (N, target, count, in its order).
        py::gil_scoped_release release;
        self.collectSamples(numBurnIn, numSamples, thinning, static_cast<double*>(nullptr), useLogForm);
        return py::array_t<double>(std::vector<py::ssize_t>{0, n, d});
    }
    py::array_t<double> samples;
    if (out.is_none()) {
        samples = py::array_t<double>(std::vector<py::ssize_t>{numSamples, n, d});
    } else {
        // Filling the caller's array saves a copy, and the fresh pages of a new one.
        if (!py::isinstance<py::array_t<double>>(out))
            throw py::type_error("ERROR: Sampler.collect_samples(): out must be a float64 numpy array");
        samples = py::reinterpret_borrow<py::array_t<double>>(out);
        const bool shaped = samples.ndim() == 3 && samples.shape(0) == numSamples && samples.shape(1) == n &&
                            samples.shape(2) == d;
        if (!shaped || !samples.writeable() ||
            !(samples.flags() & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_))
            throw std::invalid_argument("ERROR: Sampler.collect_samples(): out must be a writeable "
                                        "C-contiguous array of shape (" +
                                        std::to_string(numSamples) + ", " + std::to_string(n) + ", " +
                                        std::to_string(d) + ")");
    }
    double* target = samples.mutable_data();
    TransitionCalls calls(self);
    {
        py::gil_scoped_release release;
        self.collectSamples(numBurnIn, numSamples, thinning, target, useLogForm);
    }
    return samples;
}

//! Installs `callback(done, total, burn_in, acceptance)` (None removes it). It runs between
//! transitions with the GIL taken back (see TransitionCalls); the sampler is busy then, so it
//! cannot call back into it.
void setProgress(BoundSampler& self, py::object callback, int every) {
    SamplerUse use(self);
    // The library's own check of the interval, with its message.
    self.setProgressCallback(ZelDREAM::ProgressCallback(), every);
    if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
        throw py::type_error("ERROR: the progress callback must be callable or None");
    self.progress = std::move(callback);
    self.progressEvery = static_cast<std::size_t>(every);
}

//! runUntilConverged() with the settings as keyword arguments; the result as a dict of arrays.
py::dict untilConverged(BoundSampler& self, int numBurnIn, int batchTransitions, int thinning,
                        long long maxTransitions, double maxRHat, double minBulkESS, double minTailESS,
                        bool useLogForm) {
    SamplerUse use(self);
    ZelDREAM::RunUntilConvergedSettings settings;
    settings.numBurnIn = numBurnIn;
    settings.batchTransitions = batchTransitions;
    settings.thinning = thinning;
    settings.maxTransitions = maxTransitions;
    settings.maxRHat = maxRHat;
    settings.minBulkESS = minBulkESS;
    settings.minTailESS = minTailESS;
    settings.useLogForm = useLogForm;
    ZelDREAM::RunUntilConvergedResult result;
    TransitionCalls calls(self);
    {
        py::gil_scoped_release release;
        result = ZelDREAM::runUntilConverged(self, settings);
    }
    const py::ssize_t n = chainsOf(self), d = dimensionsOf(self), stored = result.numSamples;
    py::dict out;
    out["converged"] = result.stop == ZelDREAM::RunUntilConvergedResult::stop_converged;
    out["samples"] = newArray(result.samples, {stored, n, d});
    out["history"] = newArray(result.history, {stored, n});
    out["num_transitions"] = result.numTransitions;
    out["rhat"] = result.rHat;
    out["ess_bulk"] = result.bulkESS;
    out["ess_tail"] = result.tailESS;
    out["acceptance"] = newArray(result.acceptance, {static_cast<py::ssize_t>(result.acceptance.size())});
    return out;
}

#ifdef ZELDREAM_PYTHON_HDF5
//! A CheckpointedRun of this sampler into the sample file at `path` (created, or resumed from its
//! last checkpoint), saving the states of `sources` at every checkpoint. Returns
//! (collected transitions in the file, whether it resumed, contents): with `keep`, contents is
//! the file's content as read_sample_file returns it when this run collected all of it (the
//! draws kept in memory as they were collected, so nothing is read back) and memory had room
//! for the draws asked for, else None. One file
//! run at a time in the process.
py::tuple runToFile(BoundSampler& self, const std::string& path, int numBurnIn, int numSamples,
                    const std::vector<ZelDREAM::SeededUniformSampler*>& sources, py::object names,
                    int checkpointInterval, bool useLogForm, py::object seed, const std::string& fileMode,
                    bool keep) {
    SamplerUse use(self);
    ZelDREAM::CheckpointedRun run(self, path);
    py::array_t<double> samples, logDensity;
    const py::ssize_t n = chainsOf(self), d = dimensionsOf(self);
    bool keeping = keep && numSamples > 0 && n > 0 && d > 0;
    if (keeping) {
        try {
            samples = py::array_t<double>(std::vector<py::ssize_t>{numSamples, n, d});
            logDensity = py::array_t<double>(std::vector<py::ssize_t>{numSamples, n});
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_MemoryError))
                throw;
            // More draws asked for than memory holds (a run meant to be stopped, say): the file
            // alone keeps them, as it is made to.
            keeping = false;
            samples = py::array_t<double>();
            logDensity = py::array_t<double>();
        }
    }
    if (keeping)
        run.setCollectInto(samples.mutable_data(), logDensity.mutable_data(),
                           static_cast<std::uint64_t>(numSamples));
    run.setCheckpointInterval(checkpointInterval);
    if (fileMode == "overwrite")
        run.setFileMode(ZelDREAM::CheckpointedRun::FileMode::overwrite);
    else if (fileMode != "resume")
        throw std::invalid_argument("ERROR: file_mode must be 'resume' or 'overwrite', got '" + fileMode +
                                    "'");
    if (!seed.is_none())
        run.setSeed(checkedSeed(seed));
    if (!names.is_none())
        run.setParameterNames(names.cast<std::vector<std::string>>());
    for (ZelDREAM::SeededUniformSampler* source : sources)
        run.addUniformSource(source);
    TransitionCalls calls(self);
    {
        py::gil_scoped_release release;
        // Runs into files from several threads take turns.
        std::lock_guard<std::recursive_mutex> lock(sampleFileMutex());
        run.run(numBurnIn, numSamples, useLogForm);
    }
    py::object contents = py::none();
    if (keeping && run.getFirstRowOfRun() == 0 &&
        run.getTransitionsDone() == static_cast<std::uint64_t>(numSamples)) {
        ZelDREAM::SampleFileContents kept;
        kept.layout = run.getFileLayout();
        kept.checkpoint.transitions = run.getTransitionsDone();
        kept.checkpoint.burnInDone = static_cast<std::uint64_t>(kept.layout.numBurnIn);
        kept.verified = kept.layout.formatVersion >= 2;
        py::dict dict = sampleFileDict(kept, samples, logDensity);
        // Counted by the file's writer as it wrote the rows: the draws need not be read again.
        std::vector<double> moved(run.getKeptMoves().begin(), run.getKeptMoves().end());
        dict["moved"] = newArray(moved, {n});
        contents = dict;
    }
    return py::make_tuple(run.getTransitionsDone(), run.hasResumed(), contents);
}
#endif

} // namespace

void bindSampler(py::module_& m) {
    py::class_<BoundSampler>(m, "Sampler", garbageCollected<BoundSampler>(),
                             "The DREAM sampler (N chains advance together). Keeps its target, uniform "
                             "source, corrections and move "
                             "alive. Arrays: chain state (N, d), samples (S, N, d), values (S, N).")
        .def(py::init<>())
        .def_static("get_version", &ZelvarionDREAM::getVersion)
        .def_static("get_version_major", &ZelvarionDREAM::getVersionMajor)
        .def_static("get_version_minor", &ZelvarionDREAM::getVersionMinor)
        .def(
            "clear",
            [](BoundSampler& self) {
                SamplerUse use(self);
                self.clear();
                self.kept.keep("target", py::none());
                self.kept.releasePrefix(correctionRole);
            },
            "Drops target, chain count and corrections.")
        .def("set_num_chains", guarded(&ZelvarionDREAM::setNumChains), py::arg("num_chains"))
        .def("get_num_chains", &ZelvarionDREAM::getNumChains)
        .def("get_num_dimensions", &ZelvarionDREAM::getNumDimensions)
        .def("set_jump_scale", guarded(&ZelvarionDREAM::setJumpScale), py::arg("scale"))
        .def("get_jump_scale", guarded(&ZelvarionDREAM::getJumpScale))
        .def(
            "overwrite_base_uniform",
            [](BoundSampler& self, py::object source) {
                SamplerUse use(self);
                if (source.is_none())
                    throw std::invalid_argument("ERROR: the sampler needs a uniform source, not None");
                self.overwriteBaseUnifrom(source.cast<const ZelDREAM::BaseUniform*>());
                self.kept.keep("source", source);
            },
            py::arg("source"), "Source of partner picks and acceptance draws (kept alive by the sampler).")
        .def(
            "set_move",
            [](BoundSampler& self, py::object move) {
                SamplerUse use(self);
                self.setMove(move.cast<ZelDREAM::DREAMMove*>());
                self.kept.keep("move", move);
            },
            py::arg("move"),
            "The proposal step of the following transitions; None restores the built-in plain move.")
        .def("get_move", guarded(&ZelvarionDREAM::getMove), py::return_value_policy::reference_internal)
        .def(
            "set_probability_weight_function",
            [](BoundSampler& self, py::object target) {
                SamplerUse use(self);
                ZelDREAM::ProbabilityWeightFunction* pointer =
                    target.cast<ZelDREAM::ProbabilityWeightFunction*>();
                {
                    py::gil_scoped_release release;
                    self.setProbabilityWeightFunction(pointer);
                }
                self.kept.keep("target", target);
                self.kept.releasePrefix(correctionRole);
            },
            py::arg("target"),
            "Installs the target (kept alive by the sampler); clears chains and corrections.")
        .def(
            "set_chain_state",
            [](BoundSampler& self, const DoubleArray& state, py::object values, bool valuesAreLog) {
                SamplerUse use(self);
                const std::vector<double> positions = toVector(state);
                if (values.is_none()) {
                    self.setChainState(positions);
                } else {
                    const DoubleArray valueArray = DoubleArray::ensure(values);
                    if (!valueArray)
                        throw std::invalid_argument(
                            "ERROR: the chain values must be numbers convertible to float64");
                    const std::vector<double> chainValues = toVector(valueArray);
                    self.setChainState(positions, chainValues, valuesAreLog);
                }
            },
            py::arg("state"), py::arg("values") = py::none(), py::arg("values_are_log") = true,
            "Chain positions (N, d); with values (one per chain) the next collection continues without "
            "re-evaluating them.")
        .def("advance", guardedReleased(&ZelvarionDREAM::advanceMCMCDREAM), py::arg("log_form") = true,
             "One collected transition.")
        .def("collect_samples", &collect, py::arg("num_burn_in"), py::arg("num_samples"),
             py::arg("log_form") = true, py::arg("thin") = 1, py::arg("out") = py::none(),
             "num_burn_in discarded transitions, then num_samples * thin collected ones of which every "
             "thin-th is stored, as a (num_samples, N, d) array (the history and acceptance likewise); "
             "out: a writeable C-contiguous float64 array of that shape to store them in (returned).")
        .def("set_progress_callback", &setProgress, py::arg("callback"), py::arg("every") = 1,
             "callback(done, total, burn_in, acceptance) after every `every`-th transition of each "
             "collection and after its last (acceptance NaN in burn-in); None removes it. An exception "
             "it raises stops the collection there and passes on; the sampler stays consistent.")
        .def("run_until_converged", &untilConverged, py::arg("num_burn_in") = 0,
             py::arg("batch_transitions") = 500, py::arg("thin") = 1, py::arg("max_transitions") = 100000,
             py::arg("max_rhat") = 1.01, py::arg("min_bulk_ess") = 400.0, py::arg("min_tail_ess") = 400.0,
             py::arg("log_form") = true,
             "Batches of collected transitions until every coordinate's R-hat and bulk and tail ESS "
             "meet the limits or the budget is spent. Returns a dict: converged, samples (S, N, d), "
             "history (S, N), num_transitions, rhat, ess_bulk, ess_tail (worst over the coordinates), "
             "acceptance (N,).")
        .def(
            "set_correction_all",
            [](BoundSampler& self, py::object correction) {
                SamplerUse use(self);
                self.setCorrectionAll(correction.cast<ZelDREAM::BasePDF*>());
                for (int j = 0; j < self.getNumDimensions(); ++j)
                    self.kept.keep(correctionRole + std::to_string(j), correction);
            },
            py::arg("correction"), "The same correction on every coordinate (None: none).")
        .def(
            "set_correction",
            [](BoundSampler& self, int dimension, py::object correction) {
                SamplerUse use(self);
                self.setCorrection(dimension, correction.cast<ZelDREAM::BasePDF*>());
                self.kept.keep(correctionRole + std::to_string(dimension), correction);
            },
            py::arg("dimension"), py::arg("correction"))
        .def("get_correction", guarded(&ZelvarionDREAM::getCorrection), py::arg("dimension"),
             py::return_value_policy::reference)
        .def(
            "get_pdf_history",
            [](BoundSampler& self) {
                SamplerUse use(self);
                std::vector<double> history;
                self.getPDFHistory(history);
                return newRowsArray(history, chainsOf(self));
            },
            "Target values of the last collection, (S, N).")
        .def(
            "get_acceptance_rates",
            [](BoundSampler& self) {
                SamplerUse use(self);
                std::vector<double> rates;
                self.getAcceptanceRates(rates);
                return newFlatArray(rates);
            },
            "Per chain, the accepted fraction of the last collection's transitions.")
        .def(
            "get_num_nan_values",
            [](BoundSampler& self) {
                SamplerUse use(self);
                return self.getNumNaNValues();
            },
            "NaN target values met (and rejected) since the last collection started.")
        .def(
            "set_raise_on_nan",
            [](BoundSampler& self, bool raise) {
                SamplerUse use(self);
                self.setRaiseOnNaN(raise);
            },
            py::arg("raise_on_nan"),
            "False (default): a NaN value rejects the proposal and is counted; True: it raises "
            "RuntimeError naming the chain and the point, the chains restored.")
        .def(
            "get_chain_state",
            [](BoundSampler& self) {
                SamplerUse use(self);
                std::vector<double> state;
                self.getChainState(state);
                return newRowsArray(state, dimensionsOf(self));
            },
            "Current positions, (N, d).")
        .def(
            "get_chain_values",
            [](BoundSampler& self) {
                SamplerUse use(self);
                std::vector<double> values;
                self.getChainValues(values);
                return newFlatArray(values);
            },
            "Current target values, one per chain.")
        .def("are_chain_values_log", guarded(&ZelvarionDREAM::areChainValuesLog))
#ifdef ZELDREAM_PYTHON_HDF5
        .def("run_to_file", &runToFile, py::arg("path"), py::arg("num_burn_in"), py::arg("num_samples"),
             py::arg("sources"), py::arg("names") = py::none(),
             py::arg("checkpoint_interval") = ZelDREAM::CheckpointedRun::defaultCheckpointInterval,
             py::arg("log_form") = true, py::arg("seed") = py::none(), py::arg("file_mode") = "resume",
             py::arg("keep") = false,
             "Collects into the HDF5 sample file at path until it holds num_samples transitions, "
             "checkpointing every checkpoint_interval transitions with the states of sources (the "
             "SeededUniformSamplers of the sampler and its corrections); an existing file is resumed "
             "from its last checkpoint (file_mode 'resume': refused with ValueError when its seed, "
             "bounds, move or target values differ) or replaced (file_mode 'overwrite'). Returns "
             "(transitions in the file, resumed, contents): with keep, contents is the file's content as "
             "read_sample_file returns it when this run collected all of it (kept in memory as "
             "collected, when memory has room for num_samples draws), else None.")
#endif
        ;
}

} // namespace ZelDREAMPython
