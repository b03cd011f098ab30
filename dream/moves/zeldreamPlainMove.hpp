#ifndef ZELDREAM_ZELDREAMPLAINMOVE_HPP
#define ZELDREAM_ZELDREAMPLAINMOVE_HPP

// The default move: x_i + (x_a - x_b) + correction, partners from the whole population.
// Threads: a move runs on its sampler's thread; distinct moves may run on different threads.

#include <cstddef>
#include <string>
#include <vector>

#include "zdrCorePDF.hpp"
#include "zeldreamMove.hpp"

namespace ZelDREAM {

//! The sampler's default move, with the draw order documented on ZelvarionDREAM. It has no
//! settings and no state. The sampler calls proposeAll() directly (no hooks); propose() serves
//! a PlainMove driven as any other move and draws the same.
class PlainMove final : public DREAMMove {
public:
    const char* getName() const override { return "plain"; }
    std::string getSettings() const override { return std::string(); }
    void getState(std::vector<double>& state) const override { state.clear(); }
    void setState(const std::vector<double>& state) override;

    //! Two partner draws, then one correction draw per coordinate up to and including the first
    //! coordinate outside the limits (a NaN coordinate is outside); returns false there.
    bool propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                 double& logProposalRatio) override {
        (void)logProposalRatio;
        const std::size_t n = context.numChains, d = context.numDimensions;
        const double u1 = context.source->getSample01();
        const double u2 = context.source->getSample01();
        // Burn-in lets a chain pick itself (a copy or reflection move that frees chains stuck in
        // far modes); collected transitions pick among the other chains only, so the move stays
        // symmetric and the recorded samples follow the target.
        const double all = static_cast<double>(n), others = static_cast<double>(n - 1);
        const std::size_t a = context.collected ? pickOtherChain(u1, others, chain) : pickChain(u1, all);
        const std::size_t b = context.collected ? pickOtherChain(u2, others, chain) : pickChain(u2, all);
        const double* xa = context.population + a * d;
        const double* xb = context.population + b * d;
        BasePDF* const* correction = context.corrections;
        for (std::size_t j = 0; j < d; ++j) {
            double x = (xa[j] - xb[j]) + proposal[j];
            if (correction[j] != nullptr)
                x += correction[j]->getSample();
            proposal[j] = x;
            if (!isInsideLimits(x, context.lowerLimits[j], context.upperLimits[j]))
                return false;
        }
        return true;
    }

    //! propose() for every chain in chain order, over `state` (the chains' positions on entry,
    //! the proposals on return); flag[c] becomes 1 for a proposal inside the limits. Returns their
    //! number. The sampler's fast path: one call per transition whose loop holds the context's
    //! fields in registers (a function of its own, so the sampler's other steps do not crowd them).
    static std::size_t proposeAll(const DREAMMoveContext& context, double* state, char* flag);

    //! Partner of the unrestricted rule among `count` chains: trunc(u*count), a draw of exactly 1.0
    //! lowered to count-1. Draws outside [0, 1] (a faulty source) are clamped, never read out of
    //! range. The clamps compile to min/max and the signed conversion to one instruction, which
    //! matters because this runs twice per chain and transition.
    static std::size_t pickChain(double u, double count) {
        double scaled = u * count;
        scaled = scaled < count ? scaled : count - 1.0;
        scaled = scaled > 0.0 ? scaled : 0.0;
        return static_cast<std::size_t>(static_cast<long long>(scaled));
    }

    //! Partner among the chains other than i: a pick among count = N-1 chains, raised by one from
    //! i on. A lone chain (count 0) is its own partner.
    static std::size_t pickOtherChain(double u, double count, std::size_t i) {
        if (count < 1.0)
            return 0;
        const std::size_t a = pickChain(u, count);
        return a + (a >= i ? 1 : 0);
    }
};

} // namespace ZelDREAM

#endif
