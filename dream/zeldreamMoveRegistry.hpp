#ifndef ZELDREAM_ZELDREAMMOVEREGISTRY_HPP
#define ZELDREAM_ZELDREAMMOVEREGISTRY_HPP

// The table of the sampling moves: for each, its name, a factory and its settings (key, type,
// default, range, doc, how to read and set it). The settings line of a move (getSettings()), the
// Python keywords and properties, the strict checks' modes, the mixing benchmark and rebuilding a
// move from a sample file all read this one table, so a setting has one key everywhere.
// Threads: the table is built once, on first use (thread safe), and read-only after; the
// functions may be called from any thread, each on moves that thread owns.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zeldreamMove.hpp"

namespace ZelDREAM {

//! How a setting's value is written in a settings line.
enum class MoveSettingType {
    integer, //!< an int, decimal
    real,    //!< a double, printed with 17 significant digits ("%.17g")
    count,   //!< a non-negative size (std::size_t), decimal
    choice   //!< one word of `choices`
};

//! One setting of a move.
struct MoveSetting {
    //! The key of the settings line, the Python keyword and property.
    std::string key;
    //! Older spellings still accepted on input (Python keywords and properties, settings lines);
    //! never written.
    std::vector<std::string> aliases;
    MoveSettingType type;
    //! The default as written in a settings line.
    std::string defaultValue;
    //! The range of a number, inclusive, as documentation (the move's setter checks it and has
    //! the last word, e.g. for ranges that depend on another setting).
    double minimum;
    double maximum;
    //! The words of a choice, in the order of its enum's values.
    std::vector<std::string> choices;
    std::string doc;
    //! The move's current value as written in a settings line. The move is of the entry's kind.
    std::function<std::string(const DREAMMove&)> get;
    //! Parses `value` and calls the move's setter (which resets the move's state). Throws
    //! std::invalid_argument ("ERROR: ...") for text that is not a value of the type, or a value
    //! the setter refuses; the move is then unchanged.
    std::function<void(DREAMMove&, const std::string&)> set;
};

//! One move of the table.
struct MoveEntry {
    //! The move's getName().
    std::string name;
    std::string doc;
    //! A new move of the kind at its defaults (owned by the caller).
    std::function<std::unique_ptr<DREAMMove>()> create;
    //! In the order of the settings line.
    std::vector<MoveSetting> settings;
    //! Whether the strict checks run the move as one of their modes.
    bool inStrictChecks = true;
};

//! Every registered move, in a fixed order ("plain", "adaptive", "archive", ...).
const std::vector<MoveEntry>& getMoveRegistry();
//! The entry named `name`, null when there is none.
const MoveEntry* findMoveEntry(const std::string& name);
//! The setting of `entry` whose key or one of whose aliases is `key`, null when there is none.
const MoveSetting* findMoveSetting(const MoveEntry& entry, const std::string& key);
//! The names of the registered moves, in table order.
std::vector<std::string> getMoveNames();

//! The settings line of `move` from its entry: "key=value" per setting, one space apart ("" for
//! a move without settings). Throws std::invalid_argument for a move whose getName() is not
//! registered.
std::string formatMoveSettings(const DREAMMove& move);
//! Sets one setting of `move` (key or alias) from text. Throws std::invalid_argument for an
//! unregistered move, an unknown key (naming the known ones) or a refused value (move unchanged).
void applyMoveSetting(DREAMMove& move, const std::string& key, const std::string& value);
//! A new move named `name` with the settings of `settingsLine` ("key=value ..." as written by
//! getSettings(), aliases accepted, any order; settings not named keep their defaults). This is
//! how a run resumed from a sample file rebuilds the move it names. Throws std::invalid_argument
//! for an unknown name, a malformed item, an unknown key or a refused value.
std::unique_ptr<DREAMMove> makeMove(const std::string& name, const std::string& settingsLine = std::string());

} // namespace ZelDREAM

#endif
