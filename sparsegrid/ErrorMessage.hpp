#ifndef ZELDREAM_ERRORMESSAGE_HPP
#define ZELDREAM_ERRORMESSAGE_HPP

// Internal to the libraries (not installed): the one shape of the messages their exceptions
// carry, "ERROR: Class::method(): what". Texts fixed by the libraries' documentation keep their
// own wording and are written out where they are thrown.
// Threads: plain functions of their arguments.

#include <cstring>
#include <string>

namespace ZelError {

//! "ERROR: where: what". `where` names the refusing call as "Class::method()" (a constructor as
//! "Class::Class()", a free function as "function()"); `what` says what was wrong, in lower case.
inline std::string message(const std::string& where, const std::string& what) {
    return "ERROR: " + where + ": " + what;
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
