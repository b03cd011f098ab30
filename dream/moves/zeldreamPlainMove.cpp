#include "zeldreamPlainMove.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>

namespace ZelDREAM {

std::size_t PlainMove::proposeAll(const DREAMMoveContext& context, double* state, char* flag) {
    const std::size_t n = context.numChains, d = context.numDimensions;
    const BaseUniform* const source = context.source;
    const double* const population = context.population;
    const double* const lowLimit = context.lowerLimits;
    const double* const highLimit = context.upperLimits;
    BasePDF* const* const correction = context.corrections;
    const bool collected = context.collected;
    const double all = static_cast<double>(n), others = static_cast<double>(n - 1);
    std::size_t numInDomain = n;
    for (std::size_t i = 0; i < n; ++i) {
        const double u1 = source->getSample01();
        const double u2 = source->getSample01();
        const std::size_t a = collected ? pickOtherChain(u1, others, i) : pickChain(u1, all);
        const std::size_t b = collected ? pickOtherChain(u2, others, i) : pickChain(u2, all);
        const double* xa = population + a * d;
        const double* xb = population + b * d;
        double* xi = state + i * d;
        flag[i] = 1;
        for (std::size_t j = 0; j < d; ++j) {
            double x = (xa[j] - xb[j]) + xi[j];
            if (correction[j] != nullptr)
                x += correction[j]->getSample();
            xi[j] = x;
            if (!isInsideLimits(x, lowLimit[j], highLimit[j])) {
                flag[i] = 0;
                --numInDomain;
                break;
            }
        }
    }
    return numInDomain;
}

void PlainMove::setState(const std::vector<double>& state) {
    if (!state.empty())
        throw std::invalid_argument(ZelError::message(
            "PlainMove::setState()", "the plain move has no state, it needs an empty vector"));
}

} // namespace ZelDREAM
