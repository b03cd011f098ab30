#ifndef ZELDREAM_ZELDREAMNOISEBATCH_HPP
#define ZELDREAM_ZELDREAMNOISEBATCH_HPP

// Internal to libzeldream (not installed): the batch loop every NoiseLikelihood of the library
// runs in getLikelihood().
// Threads: a plain function of its arguments; as safe as the callable it runs.

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorMessage.hpp"

namespace ZelDREAM {
namespace detail {

//! The argument checks and the loop of getLikelihood(): numModel evaluations of n outputs and k
//! parameters each (evaluation-major), one call of `logLikelihood(f, phi)` per evaluation,
//! exponentiated for the plain form; result is resized to numModel. Throws
//! std::invalid_argument ("ERROR: <owner>::getLikelihood(): ...") for numModel < 0 or a null
//! model (or, with k > 0, parameters) pointer with numModel > 0.
template <class LogLikelihood>
void runNoiseBatch(const char* owner, int numModel, const double* model, const double* parameters,
                   std::size_t n, std::size_t k, std::vector<double>& result, bool useLogForm,
                   LogLikelihood logLikelihood) {
    if (numModel < 0)
        throw std::invalid_argument(
            ZelError::message(std::string(owner) + "::getLikelihood()",
                              "needs numModel >= 0, got " + std::to_string(numModel)));
    if (numModel > 0 && (model == nullptr || (k > 0 && parameters == nullptr)))
        throw std::invalid_argument(
            ZelError::message(std::string(owner) + "::getLikelihood()",
                              "needs model outputs and parameters, not null pointers"));
    const std::size_t count = static_cast<std::size_t>(numModel);
    result.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        const double value = logLikelihood(model + j * n, parameters + j * k);
        result[j] = useLogForm ? value : std::exp(value);
    }
}

} // namespace detail
} // namespace ZelDREAM

#endif
