/*
 * Draws the plain move's proposals for all chains in one pass: each chain's position plus the
 * difference of two partner chains and an optional correction. proposeAll() settles the type of
 * the uniform source, proposeAllFrom() the form of the corrections and proposeAllWith() whether
 * limits need testing, so the inner loop runs with these choices already made. They are meant to
 * change the cost and not the draws, whose order has to stay that of propose().
 */
#include "zeldreamPlainMove.hpp"
#include "ErrorMessage.hpp"

#include <cmath>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "zeldreamSeededUniform.hpp"

namespace ZelDREAM {

namespace {

// No correction on any dimension.
struct NoCorrection {
    double operator()(std::size_t) { return 0.0; }
    // Lets the loop leave out the addition of a correction at compile time.
    static constexpr bool kDraws = false;
};

// One Gaussian correction on every dimension, drawing from the sampler's own source, called
// without virtual dispatch.
template <class Uniform> struct SharedGaussian {
    SharedGaussian(const GaussianPDF& pdf, const Uniform& source) : run(pdf, source) {}
    double operator()(std::size_t) { return run.next(); }
    typename GaussianPDF::template Run<Uniform> run;
    static constexpr bool kDraws = true;
};

// Any corrections, through their virtual getSample().
struct AnyCorrections {
    BasePDF* const* correction;
    // A null entry means no correction on that coordinate and uses up no draw.
    double operator()(std::size_t j) { return correction[j] != nullptr ? correction[j]->getSample() : 0.0; }
    static constexpr bool kDraws = true;
};

// Unbounded: every limit infinite, where the domain test is only the NaN test (no loads).
template <bool Unbounded, class Uniform, class Correction>
std::size_t proposeAllWith(const DREAMMoveContext& context, const Uniform& source, Correction&& correct,
                           double* state, char* flag) {
    const std::size_t n = context.numChains, d = context.numDimensions;
    // Partners are read from here and not from `state`, whose rows turn into proposals as the loop
    // goes on.
    const double* const population = context.population;
    const double* const lowLimit = context.lowerLimits;
    const double* const highLimit = context.upperLimits;
    const bool collected = context.collected;
    const double all = static_cast<double>(n), others = static_cast<double>(n - 1);
    std::size_t numInDomain = n;
    for (std::size_t i = 0; i < n; ++i) {
        const double u1 = source.getSample01();
        const double u2 = source.getSample01();
        // With 4 chains, i = 1 and u1 = 0.5, a collected transition picks trunc(0.5 * 3) = 1 and
        // raises it to chain 2. The two partners are picked independently and may be the same
        // chain, in which case only the correction moves chain i.
        const std::size_t a =
            collected ? PlainMove::pickOtherChain(u1, others, i) : PlainMove::pickChain(u1, all);
        const std::size_t b =
            collected ? PlainMove::pickOtherChain(u2, others, i) : PlainMove::pickChain(u2, all);
        const double* xa = population + a * d;
        const double* xb = population + b * d;
        double* xi = state + i * d;
        flag[i] = 1;
        for (std::size_t j = 0; j < d; ++j) {
            // The difference is formed before the position is added, as in propose(); another
            // order could round differently and give other proposals.
            double x = (xa[j] - xb[j]) + xi[j];
            if (Correction::kDraws)
                x += correct(j);
            xi[j] = x;
            if (Unbounded ? !(x == x) : !isInsideLimits(x, lowLimit[j], highLimit[j])) {
                // The loop leaves the chain at its first failing coordinate: the later ones keep
                // the old position and their corrections are not drawn, just as in propose().
                flag[i] = 0;
                --numInDomain;
                break;
            }
        }
    }
    return numInDomain;
}

template <class Uniform, class Correction>
std::size_t proposeAllWith(const DREAMMoveContext& context, const Uniform& source, Correction&& correct,
                           double* state, char* flag) {
    bool unbounded = true;
    // One finite limit on any coordinate is enough to need the tested loop.
    for (std::size_t j = 0; j < context.numDimensions && unbounded; ++j)
        unbounded = context.lowerLimits[j] == -HUGE_VAL && context.upperLimits[j] == HUGE_VAL;
    if (unbounded)
        return proposeAllWith<true>(context, source, std::forward<Correction>(correct), state, flag);
    return proposeAllWith<false>(context, source, std::forward<Correction>(correct), state, flag);
}

// The draw loop on `source` with the cheapest form of the corrections that gives the same draws.
template <class Uniform>
std::size_t proposeAllFrom(const DREAMMoveContext& context, const Uniform& source, double* state,
                           char* flag) {
    BasePDF* const* const correction = context.corrections;
    const std::size_t d = context.numDimensions;
    // With no dimensions `first` is null, so the run counts as one without corrections.
    BasePDF* const first = d > 0 ? correction[0] : nullptr;
    bool shared = true;
    // Compares pointers, not parameters: two separate Gaussians with equal settings are not shared
    // and take the virtual path.
    for (std::size_t j = 1; j < d && shared; ++j)
        shared = correction[j] == first;
    if (shared && first == nullptr)
        return proposeAllWith(context, source, NoCorrection(), state, flag);
    // Only the exact type: a derived distribution may draw differently.
    if (shared && typeid(*first) == typeid(GaussianPDF)) {
        const GaussianPDF* gaussian = static_cast<const GaussianPDF*>(first);
        // The Gaussian must already draw from the sampler's own source. If it had another one,
        // taking its draws from `source` would change both streams and with them the proposals.
        if (gaussian->getBaseUniform() == context.source)
            return proposeAllWith(context, source, SharedGaussian<Uniform>(*gaussian, source), state, flag);
    }
    return proposeAllWith(context, source, AnyCorrections{correction}, state, flag);
}

} // namespace

std::size_t PlainMove::proposeAll(const DREAMMoveContext& context, double* state, char* flag) {
    // The library's seeded source is called directly: the draws are most of the transition's work.
    if (const auto* seeded = asSeededSource(context.source))
        return proposeAllFrom(context, *seeded, state, flag);
    // A source that is not the seeded type is used through its base interface.
    return proposeAllFrom(context, *context.source, state, flag);
}

void PlainMove::setState(const std::vector<double>& state) {
    // getState() gives an empty vector, so a state with values in it cannot have come from this
    // move and is refused rather than ignored.
    if (!state.empty())
        throw std::invalid_argument(ZelError::message(
            "PlainMove::setState()", "the plain move has no state, it needs an empty vector"));
}

} // namespace ZelDREAM
