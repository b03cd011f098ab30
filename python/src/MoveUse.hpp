#ifndef ZELDREAM_PYTHON_MOVEUSE_HPP
#define ZELDREAM_PYTHON_MOVEUSE_HPP

// Which moves a running sampler call is using. A move's state changes during every transition,
// so reading or changing it meanwhile (from a callback of that collection, or from another thread
// while the GIL is released) would race the sampler; so would a second sampler running the same
// move. Both are refused with an error instead. Every function here needs the GIL.

#include "zeldreamMove.hpp"

namespace ZelDREAMPython {

//! Marks `move` in use for the lifetime of this object (nothing for a null move). Throws
//! std::runtime_error when another sampler call already uses it.
class MoveUse {
public:
    explicit MoveUse(const ZelDREAM::DREAMMove* move);
    ~MoveUse();
    MoveUse(const MoveUse&) = delete;
    MoveUse& operator=(const MoveUse&) = delete;

    //! Throws std::runtime_error while a sampler call uses `move`.
    static void requireIdle(const ZelDREAM::DREAMMove& move);

private:
    const ZelDREAM::DREAMMove* move;
};

} // namespace ZelDREAMPython

#endif
