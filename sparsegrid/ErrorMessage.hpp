#ifndef ZELDREAM_ERRORMESSAGE_HPP
#define ZELDREAM_ERRORMESSAGE_HPP

// Internal to the libraries (not installed): the one shape of the messages their exceptions
// carry, "ERROR: Class::method(): what". Texts fixed by the libraries' documentation keep their
// own wording and are written out where they are thrown.
// Threads: plain functions of their arguments.

#include <cstring>
#include <string>

namespace ZelError {

//! "ERROR: where: ", the start of a message whose text is assembled piece by piece. `where` names
//! the refusing call as "Class::method()" (a constructor as "Class::Class()", a free function as
//! "function()").
inline std::string prefix(const std::string& where) {
    return "ERROR: " + where + ": ";
}

//! "ERROR: where: what", with `where` as for prefix() and `what` saying in lower case what was
//! wrong (and, where it helps, the value refused).
inline std::string message(const std::string& where, const std::string& what) {
    return prefix(where) + what;
}

//! A lower layer's message without its leading "ERROR:" (and the blank after it), for quoting
//! inside another message, so that a wrapped error reads "ERROR:" once.
inline std::string quoted(const char* text) {
    static const char kPrefix[] = "ERROR:";
    const std::size_t n = sizeof kPrefix - 1;
    if (std::strncmp(text, kPrefix, n) != 0)
        return text;
    text += n;
    while (*text == ' ')
        ++text;
    return text;
}

} // namespace ZelError

#endif
