/*
 * Accepts only an empty state, the one getState() produces, and throws std::invalid_argument for
 * anything else.
 */
#include "zeldreamPlainMove.hpp"

#include <stdexcept>

namespace ZelDREAM {

void PlainMove::setState(const std::vector<double>& state) {
    if (!state.empty())
        throw std::invalid_argument("ERROR: the plain move has no state, setState() needs an empty vector");
}

} // namespace ZelDREAM
