/*
 * Keeps a table of named proposal moves, where an entry pairs a factory with settings that read
 * and write a move as text. Templated builders wrap a class's getter and setter into type-erased
 * functions, and the multitry, tempered and fitted lists wrap the archive or adaptive functions
 * once more so that they reach an inner move. The table is built on first use and its default
 * texts are read from freshly made moves. Formatting, applying and making then take the same path:
 * move name to entry, key or alias to setting, setting to the move's own getter or setter. Refused
 * names, keys and texts throw std::invalid_argument, which makeMove() also uses to decide what to
 * retry.
 */
#include "zeldreamMoveRegistry.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ErrorMessage.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamArchiveMove.hpp"
#include "zeldreamFittedMove.hpp"
#include "zeldreamMove.hpp"
#include "zeldreamMultiTryMove.hpp"
#include "zeldreamPlainMove.hpp"
#include "zeldreamTemperedMove.hpp"

namespace ZelDREAM {

namespace {

//! `method` names the refusing function as "function()".
[[noreturn]] void refuse(const std::string& method, const std::string& what) {
    // The exception type is part of the contract: makeMove() catches std::invalid_argument and
    // retries the item, while another type would leave its loop at once.
    throw std::invalid_argument(ZelError::message(method, what));
}

std::string formatInteger(long long value) {
    return std::to_string(value);
}

std::string formatReal(double value) {
    // Seventeen significant digits identify an IEEE double uniquely, so parseReal() gets the same
    // value back from this text; 0.1 becomes 0.10000000000000001. Fewer digits would make a
    // settings line restore a slightly different move. Infinity is written as "inf", which
    // strtod() reads again.
    char text[64];
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
}

// The whole of `text` as a number of the setting's type; anything else is refused.
long long parseInteger(const std::string& key, const std::string& text, long long lowest, long long highest) {
    // strtoll() sets errno on overflow but does not clear it on success, so an ERANGE left by
    // earlier code would make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The end pointer shows how far the number reached: "12" ends at the terminator, while "1.5"
    // stops at the point and is refused. Empty text needs its own test because there the end
    // pointer is at the terminator too. The range test protects the caller's cast to int:
    // 2147483648 fits a long long but not a 32-bit int.
    if (text.empty() || *end != '\0' || errno == ERANGE || value < lowest || value > highest)
        refuse("applyMoveSetting()", "setting '" + key + "' needs a whole number, not '" + text + "'");
    return value;
}

double parseReal(const std::string& key, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Text such as 1e400 overflows and is refused through ERANGE, but "inf" and "nan" are valid
    // input for strtod() and pass. Whether such a value suits the setting is left to the move's
    // setter.
    if (text.empty() || *end != '\0' || errno == ERANGE)
        refuse("applyMoveSetting()", "setting '" + key + "' needs a number, not '" + text + "'");
    return value;
}

std::size_t parseCount(const std::string& key, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // The comparison with the size_t maximum matters where size_t is narrower than unsigned long
    // long: the cast below would otherwise drop the high bits and yield a different count.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE ||
        value > std::numeric_limits<std::size_t>::max())
        refuse("applyMoveSetting()", "setting '" + key + "' needs a whole number >= 0, not '" + text + "'");
    return static_cast<std::size_t>(value);
}

// The move as the kind a setting belongs to; another kind is a caller's mistake.
template <class Move> Move& as(DREAMMove& move) {
    // The pointer form of dynamic_cast gives null for a wrong kind, which becomes a refusal naming
    // the actual move. A class derived from Move passes, and the archive entry needs this for the
    // settings it shares with the adaptive move.
    Move* kind = dynamic_cast<Move*>(&move);
    if (kind == nullptr)
        refuse("applyMoveSetting()",
               std::string("the setting belongs to another kind of move than '") + move.getName() + "'");
    return *kind;
}
template <class Move> const Move& as(const DREAMMove& move) {
    // Casting const away lets both overloads share one check; the return type puts it back, so
    // callers of this overload still see a const move.
    return as<Move>(const_cast<DREAMMove&>(move));
}

// Setting builders: Move is the class whose getter and setter the setting calls.
template <class Move>
MoveSetting integerSetting(const char* key, std::vector<std::string> aliases, double minimum, double maximum,
                           int (Move::*get)() const, void (Move::*set)(int), const char* doc) {
    // The defaultValue stays empty until buildRegistry() fills it. The minimum and maximum are
    // stored as a description of the setting: neither function below compares a value with them,
    // so changing them here does not change what is accepted.
    MoveSetting s{key, std::move(aliases), MoveSettingType::integer, "", minimum, maximum, {}, doc, {}, {}};
    s.get = [get](const DREAMMove& m) { return formatInteger((as<Move>(m).*get)()); };
    // The lambda keeps the key as a bare pointer, so the key has to outlive the table, as a string
    // literal does. It holds member pointers but no move, which lets one setting serve whatever
    // object of the right kind it is given.
    s.set = [set, key](DREAMMove& m, const std::string& text) {
        (as<Move>(m).*set)(static_cast<int>(parseInteger(key, text, INT_MIN, INT_MAX)));
    };
    return s;
}

template <class Move>
MoveSetting realSetting(const char* key, std::vector<std::string> aliases, double minimum, double maximum,
                        double (Move::*get)() const, void (Move::*set)(double), const char* doc) {
    MoveSetting s{key, std::move(aliases), MoveSettingType::real, "", minimum, maximum, {}, doc, {}, {}};
    s.get = [get](const DREAMMove& m) { return formatReal((as<Move>(m).*get)()); };
    s.set = [set, key](DREAMMove& m, const std::string& text) { (as<Move>(m).*set)(parseReal(key, text)); };
    return s;
}

template <class Move>
MoveSetting countSetting(const char* key, std::vector<std::string> aliases, double minimum, double maximum,
                         std::size_t (Move::*get)() const, void (Move::*set)(std::size_t), const char* doc) {
    // The limits are doubles for count settings too, so that infinity can stand for a missing
    // upper limit, which size_t has no value for.
    MoveSetting s{key, std::move(aliases), MoveSettingType::count, "", minimum, maximum, {}, doc, {}, {}};
    s.get = [get](const DREAMMove& m) { return std::to_string((as<Move>(m).*get)()); };
    s.set = [set, key](DREAMMove& m, const std::string& text) { (as<Move>(m).*set)(parseCount(key, text)); };
    return s;
}

MoveSetting boundsSetting() {
    // The order of the choices is the numeric order of TypeBoundHandling, because both functions
    // below convert between word and enumerator by index. "reflect" is at index 2, so it sets the
    // enumerator of value 2, and a getter result of 2 reads back as "reflect". Reordering the
    // words or the enumerators alone would silently change the meaning of settings lines.
    MoveSetting s{
        "bounds",
        {"bound_handling"},
        MoveSettingType::choice,
        "",
        0.0,
        0.0,
        {"reject", "fold", "reflect", "clip"},
        "How a proposed coordinate outside its bounds is treated: reject (keeps the target), fold "
        "(periodic, both bounds), reflect (mirrored at the bound) or clip (set to the bound; does not "
        "keep the target invariant).",
        {},
        {}};
    // The lambdas capture their own copy of the words, since this local setting is gone by the
    // time they run and a reference to its choices would dangle.
    const std::vector<std::string> words = s.choices;
    s.get = [words](const DREAMMove& m) {
        return words[static_cast<std::size_t>(as<AdaptiveMove>(m).getBoundHandling())];
    };
    s.set = [words](DREAMMove& m, const std::string& text) {
        for (std::size_t k = 0; k < words.size(); ++k)
            if (words[k] == text) {
                as<AdaptiveMove>(m).setBoundHandling(static_cast<TypeBoundHandling>(k));
                return;
            }
        // Reached when no word matched exactly, case included. The accepted words are spelled out
        // in the message, so a new choice has to be added here as well.
        refuse("applyMoveSetting()",
               "setting 'bounds' is 'reject', 'fold', 'reflect' or 'clip', not '" + text + "'");
    };
    return s;
}

// Marks a missing upper limit for real and count settings. Integer settings use INT_MAX instead,
// the largest value their parser lets through.
const double kUnbounded = std::numeric_limits<double>::infinity();

// The order of this list is the order in which formatMoveSettings() writes the items. The archive,
// multitry, tempered and fitted lists are built from it too, so a setting added here appears in
// those moves as well.
std::vector<MoveSetting> adaptiveSettings() {
    using A = AdaptiveMove;
    return {
        integerSetting<A>("pairs", {"max_pairs"}, 1, INT_MAX, &A::getMaxPairs, &A::setMaxPairs,
                          "Largest number of partner pairs delta_max, >= 1."),
        integerSetting<A>("crossover_values", {"num_crossover_values"}, 1, INT_MAX, &A::getNumCrossoverValues,
                          &A::setNumCrossoverValues, "nCR >= 1: crossover values CR = 1/nCR, ..., 1."),
        realSetting<A>("jump_multiplier", {}, 0.0, kUnbounded, &A::getJumpMultiplier, &A::setJumpMultiplier,
                       "Multiplier of 2.38 / sqrt(2 delta d'), finite and > 0."),
        realSetting<A>(
            "mode_jump_probability", {}, 0.0, 1.0, &A::getModeJumpProbability, &A::setModeJumpProbability,
            "Probability of a gamma = 1 jump, in [0, 1]; adapted in burn-in down to mode_jump_floor."),
        realSetting<A>("mode_jump_floor", {}, 0.0, 1.0, &A::getModeJumpFloor, &A::setModeJumpFloor,
                       "Smallest gamma = 1 probability the burn-in leaves, in [0, 1] (at least the "
                       "probability: fixed)."),
        realSetting<A>("jump_noise", {}, 0.0, 1.0, &A::getJumpNoise, &A::setJumpNoise,
                       "Half-width of the relative jump noise e_j, in [0, 1)."),
        realSetting<A>("noise_scale", {}, 0.0, kUnbounded, &A::getNoiseScale, &A::setNoiseScale,
                       "Standard deviation of the uniform kick of coordinates without a correction, >= 0."),
        realSetting<A>("crossover_floor", {}, -1.0, 1.0, &A::getCrossoverFloor, &A::setCrossoverFloor,
                       "Smallest crossover probability, in [0, 1/nCR]; -1: min(0.05, 0.5/d, 1/nCR)."),
        realSetting<A>("crossover_power", {}, 0.0, kUnbounded, &A::getCrossoverPower, &A::setCrossoverPower,
                       "Power k of the crossover rates, p_m proportional to rate^k; finite and >= 0."),
        integerSetting<A>("outlier_interval", {}, 0, INT_MAX, &A::getOutlierInterval, &A::setOutlierInterval,
                          "Burn-in transitions between outlier tests, >= 0 (0: none)."),
        boundsSetting(),
    };
}

std::vector<MoveSetting> archiveSettings() {
    using Z = ArchiveMove;
    // The adaptive settings are taken over without a wrapper, so their functions cast the archive
    // move itself to AdaptiveMove. This works as long as an ArchiveMove is an AdaptiveMove;
    // otherwise reading the defaults in buildRegistry() would throw.
    std::vector<MoveSetting> settings = adaptiveSettings();
    settings.push_back(integerSetting<Z>("initial_archive", {"initial_archive_size"}, 0, INT_MAX,
                                         &Z::getInitialArchiveSize, &Z::setInitialArchiveSize,
                                         "Initial archive points M0: 0 selects 10 d, else >= 3."));
    settings.push_back(
        integerSetting<Z>("append_interval", {}, 1, INT_MAX, &Z::getAppendInterval, &Z::setAppendInterval,
                          "Transitions between appends of the population to the archive, >= 1."));
    settings.push_back(integerSetting<Z>("append_chains", {}, 0, INT_MAX, &Z::getAppendChains,
                                         &Z::setAppendChains,
                                         "Chains appended per append, taken in turn; 0: all."));
    settings.push_back(realSetting<Z>(
        "snooker_probability", {}, 0.0, 1.0, &Z::getSnookerProbability, &Z::setSnookerProbability,
        "Probability of a snooker update, in [0, 1]; adapted in burn-in down to "
        "snooker_floor."));
    settings.push_back(realSetting<Z>("snooker_floor", {}, 0.0, 1.0, &Z::getSnookerFloor, &Z::setSnookerFloor,
                                      "Smallest snooker probability the burn-in leaves, in [0, 1]."));
    settings.push_back(integerSetting<Z>("burn_in_trim", {}, 0, 1, &Z::getBurnInTrim, &Z::setBurnInTrim,
                                         "1: the older half of the archive is dropped when collection "
                                         "starts after a burn-in that doubled it; 0: kept."));
    settings.push_back(
        countSetting<Z>("archive_cap", {}, 0.0, kUnbounded, &Z::getArchiveCap, &Z::setArchiveCap,
                        "Archive points before the older half is thinned; 0: no cap, else >= 4."));
    return settings;
}

// The archive proposal's settings, read and set through the multiple-try move (which has no
// snooker updates), after its own number of tries.
std::vector<MoveSetting> multiTrySettings() {
    using T = MultiTryMove;
    std::vector<MoveSetting> settings = {integerSetting<T>(
        "tries", {"num_tries"}, 1, INT_MAX, &T::getNumTries, &T::setNumTries,
        "Candidates per chain k >= 1, evaluated in one batch; then k - 1 reference points per chain.")};
    for (MoveSetting setting : archiveSettings()) {
        // Leaving these two out means that requireSetting() refuses them for the multitry move as
        // unknown keys, instead of accepting a value without effect.
        if (setting.key == "snooker_probability" || setting.key == "snooker_floor")
            continue;
        // The archive getter is copied before setting.get is replaced, because the new function
        // calls the old one on the inner proposal.
        const std::function<std::string(const DREAMMove&)> get = setting.get;
        const std::string key = setting.key;
        setting.get = [get](const DREAMMove& m) { return get(as<T>(m).getProposal()); };
        // Writing hands key and text to the multiple-try move, which changes its own proposal. The
        // key passed on is the setting's main key even if the caller used an alias: "max_pairs"
        // arrives as "pairs", since the lookup has already resolved it.
        setting.set = [key](DREAMMove& m, const std::string& text) {
            as<T>(m).setProposalSetting(key, text);
        };
        settings.push_back(std::move(setting));
    }
    return settings;
}

// The tempered move's own settings, then the adaptive settings of the proposal every rung runs.
std::vector<MoveSetting> temperedSettings() {
    using T = TemperedMove;
    std::vector<MoveSetting> settings = {
        countSetting<T>("rungs", {}, 2.0, kUnbounded, &T::getNumRungs, &T::setNumRungs,
                        "Rungs K of the ladder, >= 2; the chains split into K rungs of N / K >= 3 chains."),
        integerSetting<T>("swap_interval", {}, 1, INT_MAX, &T::getSwapInterval, &T::setSwapInterval,
                          "Transitions between swaps of neighbouring rungs, >= 1."),
        realSetting<T>("max_temperature", {}, 1.0, kUnbounded, &T::getMaxTemperature, &T::setMaxTemperature,
                       "Temperature 1/beta of the hottest rung, > 1; inf: beta = 0 (the prior)."),
        integerSetting<T>("adapt_ladder", {}, 0, 1, &T::getLadderAdaptation, &T::setLadderAdaptation,
                          "1: the ladder adapts in burn-in to even swap rates; 0: it stays."),
        realSetting<T>("adaptation_lag", {}, 0.0, kUnbounded, &T::getAdaptationLag, &T::setAdaptationLag,
                       "t0 of the ladder adaptation's decay t0 / (t + t0), in swap steps, > 0."),
        realSetting<T>("adaptation_time", {}, 0.0, kUnbounded, &T::getAdaptationTime, &T::setAdaptationTime,
                       "nu, the ladder adaptation's time scale, in swap steps, > 0."),
    };
    for (const MoveSetting& rung : adaptiveSettings()) {
        MoveSetting s = rung;
        s.get = [get = rung.get](const DREAMMove& m) { return get(as<TemperedMove>(m).getRungProposal()); };
        s.set = [set = rung.set](DREAMMove& m, const std::string& text) {
            TemperedMove& move = as<TemperedMove>(m);
            // The change is made on a copy of the rung proposal, which is then handed back through
            // the setter. A refused text throws before setRungProposal() runs, so the tempered
            // move keeps its former proposal.
            AdaptiveMove proposal(move.getRungProposal());
            set(proposal, text);
            move.setRungProposal(proposal);
        };
        settings.push_back(s);
    }
    return settings;
}

std::vector<MoveSetting> fittedSettings() {
    using F = FittedMove;
    std::vector<MoveSetting> settings = {
        realSetting<F>("fit_probability", {}, 0.0, 1.0, &F::getFitProbability, &F::setFitProbability,
                       "Probability p of a proposal from the fit, from the first fit on (the start of its "
                       "adaptation), in [0, 1]."),
        integerSetting<F>(
            "adapt_probability", {}, 0, 1, &F::getAdaptProbability, &F::setAdaptProbability,
            "1: p adapts at every refit in burn-in from the jumps of both proposals; 0: fixed."),
        integerSetting<F>("max_components", {}, 1, 8, &F::getMaxComponents, &F::setMaxComponents,
                          "Most Student-t components of the fit, 1..8 (chosen by BIC)."),
        integerSetting<F>("refit_interval", {}, 1, INT_MAX, &F::getRefitInterval, &F::setRefitInterval,
                          "Burn-in transitions r of the refits at r, 2r, 4r, 8r, then every 8r, >= 1."),
        countSetting<F>("fit_points", {}, 0.0, kUnbounded, &F::getFitPoints, &F::setFitPoints,
                        "Recent states the fit is made from; 0: max(1000, 50 d)."),
        realSetting<F>("covariance_floor", {}, 0.0, kUnbounded, &F::getCovarianceFloor,
                       &F::setCovarianceFloor, "Relative floor of the fitted covariances, >= 0."),
    };
    // The DREAM part's settings, under their own keys; a change resets the whole move.
    for (MoveSetting dreamSetting : adaptiveSettings()) {
        // Both functions are copied out first, since the members are overwritten below and the
        // loop variable does not outlive its iteration.
        const auto get = dreamSetting.get;
        const auto set = dreamSetting.set;
        dreamSetting.get = [get](const DREAMMove& m) { return get(as<F>(m).getDreamMove()); };
        dreamSetting.set = [set](DREAMMove& m, const std::string& text) {
            // Unlike the tempered wrapper, this one changes the inner move in place. The reset
            // follows the setter, so a refused text throws first and leaves the state without a
            // reset, while an accepted one discards what the move had adapted, even if the value
            // is the same as before.
            F& move = as<F>(m);
            set(move.getDreamMove(), text);
            move.resetState();
        };
        settings.push_back(std::move(dreamSetting));
    }
    return settings;
}

template <class Move> std::unique_ptr<DREAMMove> create() {
    // The table stores this function's address for each kind. Default construction defines what
    // "default" means in the registry: the default texts are read from such a move, and makeMove()
    // starts from one.
    return std::unique_ptr<DREAMMove>(new Move());
}

std::vector<MoveEntry> buildRegistry() {
    std::vector<MoveEntry> table = {
        {"plain",
         "x_i + (x_a - x_b) + correction, partners from the whole population; no settings, no state.",
         create<PlainMove>,
         {}},
        {"adaptive",
         "Adaptive DREAM: several partner pairs, crossover with tuned probabilities, outlier chains reset in "
         "burn-in. Needs 3 chains or more.",
         create<AdaptiveMove>, adaptiveSettings()},
        {"archive",
         "The adaptive move with partners drawn from an archive of past states, plus snooker updates: three "
         "chains suffice in any dimension.",
         create<ArchiveMove>, archiveSettings()},
        {"multitry",
         "Multiple-try Metropolis on the archive proposal (no snooker): k candidates per chain in one batch, "
         "one chosen by weight, k - 1 reference points in a second batch. For expensive targets and few "
         "chains.",
         create<MultiTryMove>, multiTrySettings(), false},
        // Its hotter rungs are not draws of the target, which the strict checks would read.
        {"tempered",
         "Parallel tempering: the chains split into rungs of a ladder of inverse temperatures, the adaptive "
         "move within each rung, swaps between neighbouring rungs; only the beta = 1 rung is recorded.",
         create<TemperedMove>, temperedSettings(), false},
        {"fitted",
         "Independence proposals from a Student-t mixture fitted to recent states in burn-in (frozen in "
         "collection), with probability p per chain; the adaptive move otherwise. Needs 3 chains or more.",
         create<FittedMove>, fittedSettings(), false},
    };
    // Defaults as the settings line writes them, read from a fresh move.
    for (MoveEntry& entry : table) {
        // Each entry is read through a move of its own kind, because the getters refuse other
        // kinds. A setting listed under the wrong move therefore shows up as an exception on the
        // first use of the registry, not when a user happens to touch that setting.
        const std::unique_ptr<DREAMMove> fresh = entry.create();
        for (MoveSetting& setting : entry.settings)
            setting.defaultValue = setting.get(*fresh);
    }
    return table;
}

// The returned reference points into the static table and can be kept. The method argument serves
// only to name the calling function in the error message.
const MoveEntry& requireEntry(const std::string& name, const char* method) {
    const MoveEntry* entry = findMoveEntry(name);
    if (entry == nullptr) {
        std::string known;
        for (const std::string& n : getMoveNames())
            known += (known.empty() ? "" : ", ") + n;
        refuse(method, "no move is named '" + name + "'; the moves: " + known);
    }
    return *entry;
}

const MoveSetting& requireSetting(const MoveEntry& entry, const std::string& key) {
    const MoveSetting* setting = findMoveSetting(entry, key);
    if (setting == nullptr) {
        std::string known;
        for (const MoveSetting& s : entry.settings)
            known += (known.empty() ? "" : ", ") + s.key;
        refuse("applyMoveSetting()",
               "the " + entry.name + " move has no setting '" + key + "'" +
                   (known.empty() ? std::string("; it has no settings") : "; its settings: " + known));
    }
    return *setting;
}

} // namespace

const std::vector<MoveEntry>& getMoveRegistry() {
    // Initialization of a function-local static is thread-safe, and if it throws, the next call
    // tries again. The constructors and getters run by buildRegistry() must not call back into
    // this function: re-entering the initialization is undefined behaviour. Afterwards the table
    // is constant, which keeps the pointers from the find functions valid.
    static const std::vector<MoveEntry> table = buildRegistry();
    return table;
}

const MoveEntry* findMoveEntry(const std::string& name) {
    for (const MoveEntry& entry : getMoveRegistry())
        if (entry.name == name)
            return &entry;
    return nullptr;
}

// The first match in list order wins, and a setting's aliases are tried before the next setting's
// key. An alias equal to a later key would hide that key, so names have to be unique within an
// entry. The result points into the given entry and is null when nothing matches.
const MoveSetting* findMoveSetting(const MoveEntry& entry, const std::string& key) {
    for (const MoveSetting& setting : entry.settings) {
        if (setting.key == key)
            return &setting;
        for (const std::string& alias : setting.aliases)
            if (alias == key)
                return &setting;
    }
    return nullptr;
}

std::vector<std::string> getMoveNames() {
    std::vector<std::string> names;
    for (const MoveEntry& entry : getMoveRegistry())
        names.push_back(entry.name);
    return names;
}

std::string formatMoveSettings(const DREAMMove& move) {
    // The link from object to entry is the text of getName(), so a move whose name is not in the
    // table is refused here.
    const MoveEntry& entry = requireEntry(move.getName(), "formatMoveSettings()");
    std::string line;
    // Main keys are written, not aliases, and items are separated by single blanks, the form
    // makeMove() splits again. A move without settings, such as "plain", gives an empty line.
    for (const MoveSetting& setting : entry.settings)
        line += (line.empty() ? "" : " ") + setting.key + "=" + setting.get(move);
    return line;
}

void applyMoveSetting(DREAMMove& move, const std::string& key, const std::string& value) {
    // One value is set without a retry, so the order of calls matters where a setter checks
    // against another setting: a crossover floor of 0.4 needs at most 2 crossover values (1/2 =
    // 0.5, but 1/3 is below 0.4), and that number has to be set first.
    requireSetting(requireEntry(move.getName(), "applyMoveSetting()"), key).set(move, value);
}

std::unique_ptr<DREAMMove> makeMove(const std::string& name, const std::string& settingsLine) {
    const MoveEntry& entry = requireEntry(name, "makeMove()");
    std::vector<std::pair<std::string, std::string>> items;
    std::istringstream words(settingsLine);
    std::string word;
    while (words >> word) {
        // The first equals sign splits the item, so "a=b=c" has the key "a" and the value "b=c".
        // An empty key is refused here; an empty value as in "pairs=" gets through and is refused
        // by the parser later. Blanks separate items, so a value cannot contain one, and an empty
        // line yields a move with its defaults.
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0)
            refuse("makeMove()", "a settings line holds key=value items, not '" + word + "'");
        items.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    }
    std::unique_ptr<DREAMMove> move = entry.create();
    // Checks the keys before a setter runs, and outside the try block below. Inside it an unknown
    // key would count as a refused value and be retried, and its message could be hidden by the
    // error of an earlier item.
    for (const auto& item : items)
        requireSetting(entry, item.first);
    // A setter may check its value against another setting (the crossover floor against the
    // number of crossover values): refused items are retried after the others until none passes.
    std::vector<std::pair<std::string, std::string>> pending = items;
    // Take "crossover_floor=0.4 crossover_values=2" on a move that starts with more than 2 values.
    // The first pass refuses the floor, since 1/nCR is below 0.4, and sets the number to 2; the
    // second pass accepts the floor, as the limit is now 0.5.
    while (!pending.empty()) {
        std::vector<std::pair<std::string, std::string>> refused;
        std::string firstError;
        for (const auto& item : pending) {
            try {
                requireSetting(entry, item.first).set(*move, item.second);
            } catch (const std::invalid_argument& e) {
                // The first message of a pass is kept, and since the string is new in each pass,
                // the error finally thrown describes the move after the other items were applied.
                if (firstError.empty())
                    firstError = e.what();
                refused.push_back(item);
            }
        }
        // A pass that accepted nothing left the settings to be retried against the same values, so
        // another pass would not help. This also bounds the loop: a pass either shortens the
        // pending list or throws, giving at most as many passes as items. On a throw the
        // unique_ptr frees the half-configured move.
        if (refused.size() == pending.size())
            throw std::invalid_argument(firstError);
        // The refused items keep their order from the line. If a key is given twice and both
        // values are accepted in the same pass, the later one stands.
        pending.swap(refused);
    }
    return move;
}

} // namespace ZelDREAM
