#include "MoveUse.hpp"

#include <set>
#include <stdexcept>

namespace ZelDREAMPython {

namespace {
//! The moves of the sampler calls running now; read and changed with the GIL held only.
std::set<const ZelDREAM::DREAMMove*>& movesInUse() {
    static std::set<const ZelDREAM::DREAMMove*> moves;
    return moves;
}
} // namespace

MoveUse::MoveUse(const ZelDREAM::DREAMMove* move) : move(move) {
    if (move == nullptr)
        return;
    if (!movesInUse().insert(move).second)
        throw std::runtime_error("ERROR: this move is in use by another sampler's running call; one move "
                                 "serves one sampler at a time");
}

MoveUse::~MoveUse() {
    if (move != nullptr)
        movesInUse().erase(move);
}

void MoveUse::requireIdle(const ZelDREAM::DREAMMove& move) {
    if (movesInUse().count(&move) != 0)
        throw std::runtime_error("ERROR: the move is in use by a running sampler call; read or change it "
                                 "after that call returns");
}

} // namespace ZelDREAMPython
