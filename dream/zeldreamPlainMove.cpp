/*
 * Restores the state of a move that has none, so an empty vector is the one input accepted.
 */
#include "zeldreamPlainMove.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>

namespace ZelDREAM {

void PlainMove::setState(const std::vector<double>& state) {
    if (!state.empty())
        throw std::invalid_argument(ZelError::message(
            "PlainMove::setState()", "the plain move has no state, it needs an empty vector"));
}

} // namespace ZelDREAM
