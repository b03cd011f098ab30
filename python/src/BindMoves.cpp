// Sampling moves and the table of the modes that sample(method=...) can name.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Bindings.hpp"
#include "MoveUse.hpp"
#include "NumpyArrays.hpp"
#include "ZelvarionDREAM.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamArchiveMove.hpp"
#include "zeldreamFittedMove.hpp"
#include "zeldreamModeChoice.hpp"
#include "zeldreamMove.hpp"
#include "zeldreamMoveRegistry.hpp"
#include "zeldreamMultiTryMove.hpp"
#include "zeldreamPlainMove.hpp"
#include "zeldreamTemperedEvidence.hpp"
#include "zeldreamTemperedMove.hpp"

namespace ZelDREAMPython {

using ZelDREAM::AdaptiveMove;
using ZelDREAM::ArchiveMove;
using ZelDREAM::DREAMMove;
using ZelDREAM::FittedMove;
using ZelDREAM::TemperedMove;

namespace {

//! Setting name -> how to set it from a Python value; a move's constructor applies its keyword
//! arguments through it, so the keywords and the properties are the same list.
using SettingTable = std::map<std::string, std::function<void(DREAMMove&, py::handle)>>;

//! A Python value as a setting of type Value; bound handling also takes its short name.
template <typename Value> Value settingValue(py::handle value) {
    // The general case leaves conversion to pybind11, which throws when the Python value does not
    // fit the C++ type; the setter is then not called.
    return value.cast<Value>();
}
// Accepts a TypeBoundHandling value or its short name. The full enumerator name as a string, such
// as 'bound_fold', is not in the table and is refused.
template <> ZelDREAM::TypeBoundHandling settingValue<ZelDREAM::TypeBoundHandling>(py::handle value) {
    if (!py::isinstance<py::str>(value))
        return value.cast<ZelDREAM::TypeBoundHandling>();
    const std::string name = value.cast<std::string>();
    // Built on the first call that passes a string and shared by later ones.
    static const std::map<std::string, ZelDREAM::TypeBoundHandling> names = {
        {"reject", ZelDREAM::bound_reject},
        {"fold", ZelDREAM::bound_fold},
        {"reflect", ZelDREAM::bound_reflect},
        {"clip", ZelDREAM::bound_clip}};
    const auto found = names.find(name);
    if (found == names.end())
        throw std::invalid_argument("ERROR: bound handling is 'reject', 'fold', 'reflect' or 'clip', not '" +
                                    name + "'");
    return found->second;
}

//! Binds one setting of Move as a typed property (read and write) and enters it in `table`.
//! Writing resets the move's state, as the C++ setter does; it is refused while a sampler call
//! runs.
template <typename Move, typename Holder, typename Value>
void addSetting(py::class_<Move, Holder>& cls, SettingTable& table, const char* name,
                Value (Move::*get)() const, void (Move::*set)(Value), const char* doc) {
    // The table stores functions on the base class, so that one map type serves different moves.
    // The downcast is valid only because a table is applied to objects of its own Move or of a
    // class derived from it, as when ArchiveMove reuses the adaptive table.
    auto apply = [set](DREAMMove& move, py::handle value) {
        // Comes before the conversion and the setter, so a move in use is left alone whatever the
        // value is.
        MoveUse::requireIdle(move);
        (static_cast<Move&>(move).*set)(settingValue<Value>(value));
    };
    // The keyword and the property setter share this one function, so both ways of setting a value
    // run the same checks.
    table[name] = apply;
    cls.def_property(
        name, get, [apply](Move& self, py::object value) { apply(self, value); }, doc);
}

//! A Python value as the text the registry parses for `setting`.
std::string settingText(const ZelDREAM::MoveSetting& setting, py::handle value) {
    // The registry takes its settings as text, so each type needs a spelling that its parser can
    // read back.
    switch (setting.type) {
        case ZelDREAM::MoveSettingType::integer:
        case ZelDREAM::MoveSettingType::count:
            // pybind11 refuses a Python float here, so 3.0 for an integer setting raises an error
            // instead of being cut to 3.
            return std::to_string(value.cast<long long>());
        case ZelDREAM::MoveSettingType::real: {
            char text[64];
            // Seventeen significant digits identify a double exactly: 0.1 is written as
            // 0.10000000000000001 and parses back to the same bits. The std::to_string() form with
            // its six decimals would turn 1e-7 into zero.
            std::snprintf(text, sizeof(text), "%.17g", value.cast<double>());
            return text;
        }
        case ZelDREAM::MoveSettingType::choice:
            // A string is handed on as it is; judging whether it names a valid choice is left to
            // the setting's own set function.
            if (py::isinstance<py::str>(value))
                return value.cast<std::string>();
            // The enumerator's number serves as an index, so the registry must list its choices in
            // the order of TypeBoundHandling. The at() call throws for a number past the end of
            // the list.
            return setting.choices.at(static_cast<std::size_t>(value.cast<ZelDREAM::TypeBoundHandling>()));
    }
    // The switch returns for the four listed types; this return covers a type value outside them.
    return std::string();
}

//! The registry's text of a setting as a Python value of its type.
py::object settingObject(const ZelDREAM::MoveSetting& setting, const std::string& text) {
    // The reverse of settingText(). A choice comes back as its string, whereas a typed property
    // made by addSetting() for bound handling reads back as the enum value.
    switch (setting.type) {
        case ZelDREAM::MoveSettingType::integer:
        case ZelDREAM::MoveSettingType::count:
            return py::int_(std::stoll(text));
        case ZelDREAM::MoveSettingType::real:
            return py::float_(std::strtod(text.c_str(), nullptr));
        case ZelDREAM::MoveSettingType::choice:
            break;
    }
    return py::str(text);
}

//! The registry's settings of the move named `name` into `table` (keys and aliases), and as
//! properties of `cls` for every name not yet bound there (the typed properties above win).
template <typename Move, typename Holder>
void addRegistrySettings(py::class_<Move, Holder>& cls, SettingTable& table, const char* name) {
    // The lookup happens while the bindings are being set up, so a mode name that does not match
    // the registry shows at once and not at the first use of the move.
    const ZelDREAM::MoveEntry* entry = ZelDREAM::findMoveEntry(name);
    if (entry == nullptr)
        throw std::logic_error(std::string("ERROR: bindMoves(): no registered move '") + name + "'");
    for (const ZelDREAM::MoveSetting& setting : entry->settings) {
        std::vector<std::string> names = setting.aliases;
        // The key goes ahead of its aliases, and each name gets its own property and table entry
        // with the same effect.
        names.insert(names.begin(), setting.key);
        for (const std::string& settingName : names) {
            // A name already in the table keeps its earlier binding. For ArchiveMove, whose table
            // starts as a copy of the adaptive one, this also skips the names that the Python
            // class inherits.
            if (table.count(settingName) != 0)
                continue;
            // The lambdas below keep this pointer for as long as the module lives, so the
            // registry's settings must stay in place in memory. Copying the entry into a local
            // variable and pointing at the copy would leave them dangling.
            const ZelDREAM::MoveSetting* found = &setting;
            // Goes through text: a Python 0.5 becomes "0.5", which the setting's set function
            // parses and applies to the move.
            auto apply = [found](DREAMMove& move, py::handle value) {
                MoveUse::requireIdle(move);
                found->set(move, settingText(*found, value));
            };
            table[settingName] = apply;
            cls.def_property(
                settingName.c_str(),
                [found](const Move& self) { return settingObject(*found, found->get(self)); },
                [apply](Move& self, py::object value) { apply(self, value); }, setting.doc.c_str());
        }
    }
}

//! The move of a keyword-argument constructor: a default Move with `settings` applied in order.
template <typename Move> Move* makeMove(const SettingTable& table, const py::kwargs& settings) {
    // Owned by a unique_ptr until the end, so a setting that throws halfway frees the partly
    // configured move.
    std::unique_ptr<Move> move(new Move());
    // Python keeps keyword arguments in the order written, and they are applied in that order. If
    // a key and its alias are both given, the later one decides the value.
    for (const auto& item : settings) {
        const std::string key = item.first.cast<std::string>();
        const auto found = table.find(key);
        // The message is assembled only on this path. It lists the registry's main keys and leaves
        // out aliases, though those are accepted as keywords.
        if (found == table.end()) {
            std::string known;
            // Matching the move's name against the registered ones first means that
            // findMoveEntry() is dereferenced only for a name the registry itself supplied.
            for (const std::string& entry : ZelDREAM::getMoveNames())
                if (entry == move->getName())
                    for (const ZelDREAM::MoveSetting& setting : ZelDREAM::findMoveEntry(entry)->settings)
                        known += (known.empty() ? "" : ", ") + setting.key;
            // A TypeError is also what Python raises for an unexpected keyword argument, so
            // callers can treat both alike.
            throw py::type_error("ERROR: " + std::string(move->getName()) + " move has no setting '" + key +
                                 "'; its settings: " + known);
        }
        found->second(*move, item.second);
    }
    // Ownership passes to pybind11, which stores the pointer in the new Python object's holder.
    return move.release();
}

//! A guarded read of a move's changing state (the settings do not change while a call runs).
template <typename Move, typename Result> auto monitored(Result (Move::*get)() const) {
    // Builds a property getter from a member function pointer, which is captured by value. The
    // idle check runs on each read, not once at binding time, so a read during a sampler call is
    // refused.
    return [get](const Move& self) {
        MoveUse::requireIdle(self);
        return (self.*get)();
    };
}

//! Binds a move class as `className` and lists it under its mode name in the module's `moves`
//! dictionary (mode name -> class), which sample(method=...) reads.
template <typename Move, typename Base = DREAMMove>
py::class_<Move, Base> bindMove(py::module_& m, const char* className, const char* modeName,
                                const char* doc) {
    py::class_<Move, Base> cls(m, className, doc);
    // The module's `moves` dictionary must exist by now, which is why bindMoves() creates it
    // before binding a move class.
    m.attr("moves")[modeName] = cls;
    return cls;
}

// Typed properties for the adaptive move. addSetting() deduces Value from the getter's result and
// from the setter's parameter, so the two must agree exactly or the call does not compile.
void addAdaptiveSettings(py::class_<AdaptiveMove, DREAMMove>& cls, SettingTable& table) {
    addSetting(cls, table, "max_pairs", &AdaptiveMove::getMaxPairs, &AdaptiveMove::setMaxPairs,
               "Largest number of partner pairs delta_max, >= 1 (default 3).");
    addSetting(cls, table, "num_crossover_values", &AdaptiveMove::getNumCrossoverValues,
               &AdaptiveMove::setNumCrossoverValues, "nCR >= 1: CR = 1/nCR, ..., 1 (default 3).");
    // With the multiplier at 1, one pair and d' = 2 updated coordinates, the documented factor is
    // 2.38 / sqrt(4) = 1.19.
    addSetting(cls, table, "jump_multiplier", &AdaptiveMove::getJumpMultiplier,
               &AdaptiveMove::setJumpMultiplier, "Multiplier of 2.38 / sqrt(2 delta d'), > 0 (default 1).");
    addSetting(cls, table, "mode_jump_probability", &AdaptiveMove::getModeJumpProbability,
               &AdaptiveMove::setModeJumpProbability,
               "Probability of a gamma = 1 jump, adapted in burn-in down to mode_jump_floor (default 0.2).");
    addSetting(cls, table, "mode_jump_floor", &AdaptiveMove::getModeJumpFloor,
               &AdaptiveMove::setModeJumpFloor,
               "Smallest mode-jump probability the burn-in leaves, in [0, 1]; at or above "
               "mode_jump_probability: fixed (default 0.01).");
    addSetting(cls, table, "jump_noise", &AdaptiveMove::getJumpNoise, &AdaptiveMove::setJumpNoise,
               "Half-width of the relative jump noise e_j, in [0, 1) (default 0.1); times sqrt(2 / d') "
               "when d' > 2 coordinates are updated.");
    addSetting(cls, table, "noise_scale", &AdaptiveMove::getNoiseScale, &AdaptiveMove::setNoiseScale,
               "Standard deviation of the uniform kick of coordinates without a correction (default 1e-6).");
    // The default of -1 stands for a floor that depends on the dimension: min(0.05, 0.5 / d) stays
    // at 0.05 up to d = 10 and is 0.01 at d = 50.
    addSetting(cls, table, "crossover_floor", &AdaptiveMove::getCrossoverFloor,
               &AdaptiveMove::setCrossoverFloor,
               "Smallest crossover probability, in [0, 1/nCR], or -1 (default): min(0.05, 0.5 / d).");
    addSetting(cls, table, "crossover_power", &AdaptiveMove::getCrossoverPower,
               &AdaptiveMove::setCrossoverPower,
               "Power k of the crossover adaptation (p_m follows rate^k), >= 0 (default 16).");
    addSetting(cls, table, "outlier_interval", &AdaptiveMove::getOutlierInterval,
               &AdaptiveMove::setOutlierInterval,
               "Burn-in transitions between outlier tests, 0: none (default 1000).");
    addSetting(cls, table, "bound_handling", &AdaptiveMove::getBoundHandling, &AdaptiveMove::setBoundHandling,
               "'reject' (default), 'fold', 'reflect' or 'clip' (a TypeBoundHandling value reads back); "
               "'clip' does not keep the target invariant.");
    cls.def_property_readonly(
           "crossover_probabilities",
           [](const AdaptiveMove& self) {
               // Unlike the settings, these probabilities are tuned while the move runs, hence the
               // idle check. The values are read into a local vector and returned as a new array.
               MoveUse::requireIdle(self);
               const std::vector<double> p = self.getCrossoverProbabilities();
               return newFlatArray(p);
           },
           "The crossover probabilities p_m (nCR values).")
        .def_property_readonly("num_transitions", monitored(&AdaptiveMove::getNumTransitions),
                               "Transitions made since the last reset.")
        .def_property_readonly("num_burn_in_transitions", monitored(&AdaptiveMove::getNumBurnInTransitions),
                               "Burn-in transitions since the last reset.")
        .def_property_readonly("num_outliers_reset", monitored(&AdaptiveMove::getNumOutliersReset),
                               "Chains moved by the outlier test since the last reset.");
}

// Adds only what ArchiveMove declares itself. addSetting() deduces Move from the class and from
// the member pointers, so an inherited accessor named here would be typed as AdaptiveMove's and
// fail to compile.
void addArchiveSettings(py::class_<ArchiveMove, AdaptiveMove>& cls, SettingTable& table) {
    addSetting(cls, table, "initial_archive_size", &ArchiveMove::getInitialArchiveSize,
               &ArchiveMove::setInitialArchiveSize,
               "Initial archive points M0 >= 3 (a snooker update draws three distinct points); 0 selects 10 "
               "d (default).");
    addSetting(cls, table, "append_interval", &ArchiveMove::getAppendInterval,
               &ArchiveMove::setAppendInterval,
               "Transitions between appends of the population to the archive, >= 1 (default 10).");
    addSetting(cls, table, "append_chains", &ArchiveMove::getAppendChains, &ArchiveMove::setAppendChains,
               "Chains appended at most per append, taken in turn; 0: all (default 10).");
    addSetting(cls, table, "snooker_probability", &ArchiveMove::getSnookerProbability,
               &ArchiveMove::setSnookerProbability,
               "Probability of a snooker update, adapted in burn-in down to snooker_floor (default 0.1).");
    addSetting(cls, table, "snooker_floor", &ArchiveMove::getSnookerFloor, &ArchiveMove::setSnookerFloor,
               "Smallest snooker probability the burn-in leaves, in [0, 1]; at or above "
               "snooker_probability: fixed (default 0.01).");
    addSetting(cls, table, "burn_in_trim", &ArchiveMove::getBurnInTrim, &ArchiveMove::setBurnInTrim,
               "1 (default): the older half of the archive is dropped when collection starts after a "
               "burn-in that doubled it; 0: kept.");
    addSetting(cls, table, "archive_cap", &ArchiveMove::getArchiveCap, &ArchiveMove::setArchiveCap,
               "Archive points before the older half is thinned; 0: no cap (default), else >= 4.");
    cls.def_property_readonly("archive_size", monitored(&ArchiveMove::getArchiveSize),
                              "Points in the archive (0 before the first transition).")
        .def_property_readonly(
            "archive",
            [](const ArchiveMove& self) {
                // Needed before the reference below is taken, because a running sampler call may
                // append to the archive and move its storage.
                MoveUse::requireIdle(self);
                const std::vector<double>& points = self.getArchive();
                const py::ssize_t rows = static_cast<py::ssize_t>(self.getArchiveSize());
                // The dimension is not asked for but derived: 20 stored values in 10 rows give 2
                // columns. The test on rows avoids a division by zero and reports an empty archive
                // as shape (0, 0).
                const py::ssize_t columns = rows > 0 ? static_cast<py::ssize_t>(points.size()) / rows : 0;
                return newArray(points, {rows, columns});
            },
            "A copy of the archive, (archive_size, d).");
}

//! The log prior of a Python target built from priors and a likelihood, for the tempered move:
//! the callable takes a (k, d) array and returns k values (it is called with the GIL held; the
//! sampler runs without it). The move reads the prior part only.
class PythonPriorParts : public ZelDREAM::SplitDensity {
public:
    PythonPriorParts(py::object logPrior, std::size_t d) : logPrior(std::move(logPrior)), d(d) {
        // evaluateLogPrior() divides by d, so zero is refused at construction. The d tested here
        // is the parameter, which hides the member of the same name.
        if (d == 0)
            throw std::invalid_argument("ERROR: PriorParts needs at least one dimension");
    }
    void evaluateLogPrior(const std::vector<double>& x, std::vector<double>& y) override {
        // Integer division: 7 values with d = 3 give k = 2 points, and the leftover coordinate is
        // not passed on.
        const std::size_t k = x.size() / d;
        y.resize(k);
        // y has already been resized to zero, so an empty batch ends here without taking the GIL
        // or calling Python.
        if (k == 0)
            return;
        // Must come before logPrior or any NumPy object is touched, because the sampler reaches
        // this method without the GIL. It is held until the callback's result has been copied into
        // y.
        py::gil_scoped_acquire gil;
        // The callable gets its own read-only copy of the points, so it can neither alter the
        // sampler's batch nor keep a view into memory that later changes.
        copyCallbackResult(logPrior(readOnlyCopy(x.data(), k, d)), k, y.data(), "log prior");
    }
    // Part of the SplitDensity interface, which needs an implementation. It throws so that a
    // caller asking for the likelihood gets an error instead of an untouched y.
    void evaluateLogLikelihood(const std::vector<double>&, std::vector<double>&) override {
        throw std::logic_error("ERROR: PriorParts::evaluateLogLikelihood(): it holds the prior only");
    }

private:
    // This reference is dropped when Python deletes the owning PriorParts object, which happens
    // with the GIL held.
    py::object logPrior;
    std::size_t d;
};

// Read access to what the ladder has done, plus clear_record(). These values change as the move
// runs, so each accessor checks for an idle move first.
void addTemperedMonitoring(py::class_<TemperedMove, DREAMMove>& cls) {
    cls.def_property_readonly(
           "betas",
           [](const TemperedMove& self) {
               MoveUse::requireIdle(self);
               return newFlatArray(self.getBetas());
           },
           "The ladder beta_0 = 1 > ... > beta_{K-1} as it is now (K values).")
        .def_property_readonly(
            "swap_acceptance",
            [](const TemperedMove& self) {
                MoveUse::requireIdle(self);
                return newFlatArray(self.getSwapAcceptance());
            },
            "Per neighbouring pair (K-1 values): accepted fraction of the swaps of collected transitions "
            "(NaN where none was tried).")
        .def_property_readonly(
            "burn_in_swap_acceptance",
            [](const TemperedMove& self) {
                MoveUse::requireIdle(self);
                return newFlatArray(self.getBurnInSwapAcceptance());
            },
            "The same over the burn-in.")
        .def_property_readonly("num_recorded_transitions",
                               monitored(&TemperedMove::getNumRecordedTransitions),
                               "Collected transitions in the record of log-likelihood values.")
        .def_property_readonly("chains_per_rung", monitored(&TemperedMove::getNumChainsPerRung),
                               "Chains per rung M of the record (0 while it is empty).")
        .def_property_readonly("likelihood_tempered", monitored(&TemperedMove::isLikelihoodTempered),
                               "True when the last transition tempered the likelihood only (a split target).")
        .def(
            "rung_log_likelihoods",
            [](const TemperedMove& self, std::size_t rung) {
                // The record grows during collection, and the three reads below must belong to the
                // same moment for the shape to fit the values.
                MoveUse::requireIdle(self);
                const std::vector<double> values = self.getRungLogLikelihoods(rung);
                const py::ssize_t m = static_cast<py::ssize_t>(self.getNumChainsPerRung());
                // The number of rows follows from the total: 12 values with 4 chains per rung give
                // shape (3, 4). An empty record has m = 0, so the division is skipped and the
                // shape is (0, 0).
                return newArray(values, {m > 0 ? static_cast<py::ssize_t>(values.size()) / m : 0, m});
            },
            py::arg("rung"),
            "Rung `rung`'s recorded log-likelihood values, (transitions, chains per rung); for a target "
            "tempered as a whole, its log density.")
        .def(
            "clear_record",
            [](TemperedMove& self) {
                MoveUse::requireIdle(self);
                self.clearRecord();
            },
            "Empties the record of log-likelihood values.");
}

//! (log Z, standard error) of a ladder: betas and one (transitions, chains) array per rung.
template <typename Estimator>
py::tuple ladderEvidence(Estimator estimator, const DoubleArray& betas, const py::list& values,
                         double logBaseMass) {
    std::vector<std::vector<double>> series;
    std::size_t chains = 0;
    for (py::handle item : values) {
        // The cast accepts whatever converts to a double array, such as nested lists, and throws
        // for the rest.
        const DoubleArray array = py::cast<DoubleArray>(item);
        // Checked before shape(1) is read, which a one-dimensional array does not have.
        if (array.ndim() != 2)
            throw std::invalid_argument("ERROR: log-likelihood draws per rung are (draws, chains) arrays");
        if (chains == 0)
            chains = static_cast<std::size_t>(array.shape(1));
        // The estimator takes a single chain count for the whole ladder, so rungs of different
        // width could not be described to it. The number of draws is not compared here.
        if (static_cast<std::size_t>(array.shape(1)) != chains)
            throw std::invalid_argument("ERROR: every rung needs the same number of chains");
        // Each rung is copied into its own vector, in list order, which has to match the order of
        // the betas.
        series.push_back(toVector(array));
    }
    ZelDREAM::LogEvidenceEstimate estimate;
    {
        py::gil_scoped_release release;
        estimate = estimator(toVector(betas), series, chains, logBaseMass);
    }
    return py::make_tuple(estimate.logZ, estimate.standardError);
}

} // namespace

// Binds the base class, then one class per mode, then factories for whatever other moves the
// registry holds. The order matters: bases come before derived classes, the `moves` dictionary
// before the first bindMove(), and the loop over the registry after the last one.
void bindMoves(py::module_& m) {
    // Has no constructor, so Python gets moves from the derived classes or the factories. The
    // methods bound here are inherited by every move class below.
    py::class_<DREAMMove>(
        m, "DREAMMove",
        "Base of the sampling moves. A move serves one sampler at a time and is kept alive by "
        "the sampler it is given to; its state is read and changed between sampler calls only.")
        .def("get_name", &DREAMMove::getName, "Short name of the mode.")
        .def("get_settings", &DREAMMove::getSettings, "The settings as one line 'key=value ...'.")
        .def(
            "get_state",
            [](const DREAMMove& self) {
                // The state could change while it is being read if a sampler call were running.
                MoveUse::requireIdle(self);
                std::vector<double> state;
                self.getState(state);
                return newFlatArray(state);
            },
            "The resumable state as a float64 array.")
        .def(
            "set_state",
            [](DREAMMove& self, const DoubleArray& state) {
                // Checked before the array is copied and applied, so a refused call leaves the
                // move as it was.
                MoveUse::requireIdle(self);
                self.setState(toVector(state));
            },
            py::arg("state"), "Restores a state read by get_state() from a move of the same settings.")
        .def(
            "recorded_chains",
            [](const DREAMMove& self, std::size_t chains) {
                // Starts with every chain marked as recorded, and the move then edits the mask. It
                // is a vector of char because std::vector<bool> offers no plain pointer for
                // getRecordedChains() to write through.
                std::vector<char> mask(chains, 1);
                self.getRecordedChains(chains, mask.data());
                // The range constructor turns each nonzero char into true, and pybind11 then makes
                // a list of Python bools.
                return std::vector<bool>(mask.begin(), mask.end());
            },
            py::arg("chains"),
            "Which of `chains` chains hold draws of the target (False for auxiliary chains, e.g. the "
            "hotter rungs of a tempered move).");

    py::enum_<ZelDREAM::TypeBoundHandling>(m, "TypeBoundHandling")
        .value("bound_reject", ZelDREAM::bound_reject)
        .value("bound_fold", ZelDREAM::bound_fold)
        .value("bound_reflect", ZelDREAM::bound_reflect)
        .value("bound_clip", ZelDREAM::bound_clip)
        .export_values();

    // Has to precede the first bindMove() call, which stores its class in this dictionary.
    m.attr("moves") = py::dict();
    // One block per sampling mode.
    bindMove<ZelDREAM::PlainMove>(m, "PlainMove", "plain",
                                  "x_i + (x_a - x_b) + correction; no settings, no state.")
        .def(py::init<>());

    // Function-local statics: the constructors read them whenever a move is made.
    static SettingTable adaptiveSettings, archiveSettings;
    auto adaptive = bindMove<AdaptiveMove>(
        m, "AdaptiveMove", "adaptive",
        "Adaptive DREAM move: several partner pairs, crossover with tuned probabilities, outlier chains "
        "reset in burn-in. Needs 3 chains or more. Keyword arguments set the settings (the properties "
        "of the same names); setting one later resets the move's state.");
    // The typed properties go in first, and the registry call then adds just the keys and aliases
    // that are still missing. The constructor sees the union of both.
    addAdaptiveSettings(adaptive, adaptiveSettings);
    addRegistrySettings(adaptive, adaptiveSettings, "adaptive");
    adaptive.def(py::init(
        [](const py::kwargs& settings) { return makeMove<AdaptiveMove>(adaptiveSettings, settings); }));

    // AdaptiveMove is named as the base and is registered by now, so ArchiveMove objects have its
    // properties and pass wherever Python hands over an AdaptiveMove.
    auto archive = bindMove<ArchiveMove, AdaptiveMove>(
        m, "ArchiveMove", "archive",
        "The adaptive move with partners drawn from an archive of past states, plus snooker updates: "
        "three chains suffice in any dimension. Keyword arguments: the adaptive move's settings and "
        "its own (properties of the same names). The archive is part of the state and belongs to one "
        "problem.");
    // Copied after the adaptive table is complete, so the adaptive keywords work for ArchiveMove
    // as well. It has to come before the next two calls, because the assignment replaces whatever
    // the archive table holds.
    archiveSettings = adaptiveSettings;
    addArchiveSettings(archive, archiveSettings);
    addRegistrySettings(archive, archiveSettings, "archive");
    archive
        .def(py::init(
            [](const py::kwargs& settings) { return makeMove<ArchiveMove>(archiveSettings, settings); }))
        .def(
            "set_initial_archive",
            [](ArchiveMove& self, const DoubleArray& points) {
                // Replacing the archive under a running sampler call would pull the points away
                // from it, so the move must be idle.
                MoveUse::requireIdle(self);
                self.setInitialArchive(toVector(points));
            },
            py::arg("points"),
            "The first archive, (M0, d) points in place of the target's own draws (for targets whose "
            "draws are not seeded); resets the archive. An empty array returns to the target's draws.");

    static SettingTable multiTrySettings;
    // Bound directly on DREAMMove, not on ArchiveMove, so nothing of the archive class is
    // inherited; that is why set_initial_archive and archive_size are bound again below.
    auto multiTry = bindMove<ZelDREAM::MultiTryMove>(
        m, "MultiTryMove", "multitry",
        "Multiple-try Metropolis on the archive proposal (no snooker updates), for expensive targets and "
        "few chains: each chain's `tries` candidates go to the target in one batch, one is chosen by "
        "weight, and tries - 1 reference points in a second batch decide. Keyword arguments: `tries` and "
        "the archive move's settings but snooker_probability (properties of the same names).");
    // No typed properties are added for this move, so its settings are read and written in the
    // registry's form; a choice, for example, reads back as a string.
    addRegistrySettings(multiTry, multiTrySettings, "multitry");
    multiTry
        .def(py::init([](const py::kwargs& settings) {
            return makeMove<ZelDREAM::MultiTryMove>(multiTrySettings, settings);
        }))
        .def(
            "set_initial_archive",
            [](ZelDREAM::MultiTryMove& self, const DoubleArray& points) {
                MoveUse::requireIdle(self);
                self.setInitialArchive(toVector(points));
            },
            py::arg("points"), "As ArchiveMove.set_initial_archive(), for the archive proposal.")
        .def_property_readonly(
            "archive_size",
            [](const ZelDREAM::MultiTryMove& self) {
                MoveUse::requireIdle(self);
                // The archive belongs to the proposal held inside the move, not to the move
                // itself.
                return self.getProposal().getArchiveSize();
            },
            "Points in the archive (0 before the first transition).");
    static SettingTable temperedSettings;
    auto tempered = bindMove<TemperedMove>(
        m, "TemperedMove", "tempered",
        "Parallel tempering: the chains split into `rungs` rungs (chains / rungs >= 3 each) of a ladder of "
        "inverse temperatures, the adaptive move within each rung, swaps between neighbouring rungs; only "
        "the beta = 1 rung is recorded. A target with separate prior and likelihood (the posteriors) is "
        "tempered on the likelihood only. Keyword arguments: its settings and the adaptive move's (the "
        "proposal of every rung), properties of the same names.");
    // The table is static and still empty here, so every key and alias of the registry entry
    // becomes a keyword and a property.
    addRegistrySettings(tempered, temperedSettings, "tempered");
    addTemperedMonitoring(tempered);
    // Registered before set_prior_parts so that the generated signature can name the Python class.
    py::class_<PythonPriorParts>(
        m, "PriorParts",
        "The log prior of a target made of priors and a likelihood, for the tempered "
        "move: log_prior((k, d) array) -> k values.")
        .def(py::init<py::object, std::size_t>(), py::arg("log_prior"), py::arg("d"));
    // The move is given a bare pointer, so keep_alive<1, 2> keeps the PriorParts object alive as
    // long as the move. Parts replaced by a later call also stay alive until the move goes away.
    tempered.def(
        "set_prior_parts",
        [](TemperedMove& self, PythonPriorParts* parts) {
            MoveUse::requireIdle(self);
            // None arrives here as a null pointer, which the binding allows explicitly through
            // none(true).
            self.setSplitDensity(parts);
        },
        py::arg("parts").none(true), py::keep_alive<1, 2>(),
        "Tempers the likelihood only, with the target's log prior from `parts` (None: the target's own "
        "split, where it has one). Not a setting.");
    tempered.def(py::init(
        [](const py::kwargs& settings) { return makeMove<TemperedMove>(temperedSettings, settings); }));
    m.def(
        "ladder_log_evidence",
        [](const DoubleArray& betas, const py::list& values, const std::string& method, double logBaseMass) {
            // The method name picks the estimator; input conversion, the chain check and the
            // result tuple are shared in ladderEvidence(). A further estimator needs one more
            // branch with the same four arguments.
            if (method == "thermodynamic")
                return ladderEvidence(
                    [](const std::vector<double>& b, const std::vector<std::vector<double>>& v, std::size_t c,
                       double base) { return ZelDREAM::estimateLogEvidenceThermodynamic(b, v, c, base); },
                    betas, values, logBaseMass);
            if (method == "stepping_stone")
                return ladderEvidence(
                    [](const std::vector<double>& b, const std::vector<std::vector<double>>& v, std::size_t c,
                       double base) { return ZelDREAM::estimateLogEvidenceSteppingStone(b, v, c, base); },
                    betas, values, logBaseMass);
            // Reached only when neither name matched, so the rungs have not been converted or
            // copied by then.
            throw std::invalid_argument("ERROR: ladder_log_evidence(): method is 'thermodynamic' or "
                                        "'stepping_stone', not '" +
                                        method + "'");
        },
        py::arg("betas"), py::arg("log_likelihoods"), py::arg("method"), py::arg("log_base_mass") = 0.0,
        "(log Z, standard error) from a ladder's betas and one (draws, chains) array of log-likelihood "
        "values per rung; log_base_mass is log of the mass of the beta = 0 density (0 for a normalised "
        "prior).");
    static SettingTable fittedSettings;
    auto fitted = bindMove<FittedMove>(
        m, "FittedMove", "fitted",
        "Independence proposals from a Student-t mixture fitted to recent states during burn-in "
        "(frozen in collection), taken per chain with probability p, else the adaptive DREAM "
        "proposal. Needs 3 chains or more. Keyword arguments: its own settings and the adaptive "
        "move's registry keys (properties of the same names); setting one later resets the state.");
    // As for the other moves without typed properties, the registry alone defines what the
    // constructor accepts.
    addRegistrySettings(fitted, fittedSettings, "fitted");
    fitted
        .def(py::init(
            [](const py::kwargs& settings) { return makeMove<FittedMove>(fittedSettings, settings); }))
        .def_property_readonly(
            "fit_status",
            [](const FittedMove& self) {
                // A refit during burn-in replaces the fit and its status, so this and the readers
                // below wait for an idle move.
                MoveUse::requireIdle(self);
                return self.getFitStatusText();
            },
            "'pending' before the first fit, 'fitted', or 'degenerate population: DREAM proposals only "
            "(p = 0)' when the last fit failed.")
        .def_property_readonly("probability", monitored(&FittedMove::getProbability),
                               "The current p (0 before the first fit and while degenerate).")
        .def_property_readonly("num_fits", monitored(&FittedMove::getNumFits),
                               "Refits made since the last reset.")
        .def_property_readonly("num_fit_proposals", monitored(&FittedMove::getNumFitProposals),
                               "Proposals drawn from the fit since the last reset.")
        .def_property_readonly("num_fit_accepted", monitored(&FittedMove::getNumFitAccepted),
                               "Proposals drawn from the fit and accepted since the last reset.")
        .def_property_readonly(
            "num_components",
            [](const FittedMove& self) {
                // getFit() is read in a lambda because the value lies one object further in, where
                // monitored() with its single member pointer cannot reach.
                MoveUse::requireIdle(self);
                return self.getFit().getNumComponents();
            },
            "Components of the current fit (0 without one).")
        .def_property_readonly(
            "degrees_of_freedom",
            [](const FittedMove& self) {
                MoveUse::requireIdle(self);
                return self.getFit().getDegreesOfFreedom();
            },
            "nu of the current fit (0 without one).");

    // A registered move without a class of its own above is made by a factory taking its
    // registry keys as keywords; it reads back through get_settings().
    for (const std::string& name : ZelDREAM::getMoveNames()) {
        // Modes bound as classes above are already in the dictionary under the same name, and a
        // factory must not replace them.
        if (m.attr("moves").contains(name.c_str()))
            continue;
        // Stored under the mode name like a class, so moves[name](key=value) works for both kinds.
        // The lambda captures the name by value because it is called long after this loop has
        // ended.
        m.attr("moves")[name.c_str()] = py::cpp_function(
            [name](const py::kwargs& settings) {
                std::unique_ptr<DREAMMove> move = ZelDREAM::makeMove(name);
                // The dereference relies on the name having come from getMoveNames(), so an entry
                // exists for it.
                const ZelDREAM::MoveEntry& entry = *ZelDREAM::findMoveEntry(name);
                // Applied in the order written, as in makeMove(). No idle check is needed because
                // no sampler has seen this new move, and a setting that throws leaves the
                // unique_ptr to free it.
                for (const auto& item : settings) {
                    const std::string key = item.first.cast<std::string>();
                    const ZelDREAM::MoveSetting* setting = ZelDREAM::findMoveSetting(entry, key);
                    if (setting == nullptr)
                        throw py::type_error("ERROR: " + name + " move has no setting '" + key + "'");
                    setting->set(*move, settingText(*setting, item.second));
                }
                // With take_ownership, Python deletes the move. A move whose own class is not
                // bound appears in Python as a DREAMMove, with that base class's methods only.
                return move.release();
            },
            py::return_value_policy::take_ownership);
    }
    m.def(
        "make_move",
        [](const std::string& name, const std::string& settings) {
            // pybind11 looks up the object's actual type, so make_move("archive") returns an
            // ArchiveMove with all its properties, not a bare DREAMMove.
            return ZelDREAM::makeMove(name, settings).release();
        },
        py::arg("name"), py::arg("settings") = std::string(), py::return_value_policy::take_ownership,
        "A new move named `name` (a key of `moves`) with the settings of a settings line "
        "('key=value ...' as get_settings() writes it, e.g. from a sample file).");
    m.def(
        "choose_mode",
        [](int numDimensions, const py::object& numChains) {
            // The count is taken as an object so that None can select the overload that also picks
            // the number of chains. By the documented rule, 12 chains in 20 dimensions stay with
            // the archive move since 12 <= max(10, 20), while 12 chains in 5 dimensions exceed
            // max(10, 5) and get the adaptive move.
            const ZelDREAM::ModeChoice choice =
                numChains.is_none() ? ZelDREAM::chooseMode(numDimensions)
                                    : ZelDREAM::chooseMode(numDimensions, numChains.cast<int>());
            return py::make_tuple(choice.mode, choice.numChains);
        },
        py::arg("num_dimensions"), py::arg("num_chains") = py::none(),
        "(mode name, number of chains) for a target of num_dimensions when the caller does not "
        "choose: the archive move, 10 chains up to 100 dimensions and 3 above. With num_chains "
        "(the caller's count, >= 3): the archive move up to max(10, d) chains, else the adaptive "
        "move, and that count. ValueError for fewer than 1 dimension or 3 chains.");
}

} // namespace ZelDREAMPython
