#ifndef ZELDREAM_PYTHON_SIGNALCHECK_HPP
#define ZELDREAM_PYTHON_SIGNALCHECK_HPP

// Ctrl-C during a long C++ call that runs with the GIL released: Python only runs its signal
// handlers (raising KeyboardInterrupt) when some thread asks with the GIL held.

#include <pybind11/pybind11.h>

#include <chrono>

namespace ZelDREAMPython {

namespace py = pybind11;

//! Polled often by the working thread (without the GIL): at most once per interval it takes the
//! GIL and runs the pending signal handlers; when one raises (Ctrl-C: KeyboardInterrupt) it throws
//! py::error_already_set, which stops the C++ call there and reaches the caller as that exception.
//! Handlers run on the main thread only; elsewhere the poll does nothing. Threads: one object per
//! call, polled from one thread.
class SignalCheck {
public:
    //! Short enough that a call stops well within half a second of the signal; a GIL round trip
    //! that often costs nothing measurable.
    static constexpr std::chrono::milliseconds interval{50};

    //! True when the interval has passed since the last check (so poll() would check now).
    bool isDue() const { return std::chrono::steady_clock::now() >= next; }

    //! Checks when due. Needs the GIL released by this thread (it takes it).
    void poll() {
        if (!isDue())
            return;
        py::gil_scoped_acquire gil;
        checkHeld();
    }

    //! Checks when due, with the GIL already held.
    void pollHeld() {
        if (isDue())
            checkHeld();
    }

private:
    void checkHeld() {
        next = std::chrono::steady_clock::now() + interval;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }

    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now() + interval;
};

} // namespace ZelDREAMPython

#endif
