#ifndef ZELDREAM_ZELDREAMPLAINMOVE_HPP
#define ZELDREAM_ZELDREAMPLAINMOVE_HPP

// The default move: x_i + (x_a - x_b) + correction, partners from the whole population.
// Threads: a move runs on its sampler's thread; distinct moves may run on different threads.

#include <string>
#include <vector>

#include "zeldreamMove.hpp"

namespace ZelDREAM {

//! The sampler's default move, with the draw order documented on ZelvarionDREAM. It has no
//! settings and no state.
class PlainMove final : public DREAMMove {
public:
    const char* getName() const override { return "plain"; }
    std::string getSettings() const override { return std::string(); }
    void getState(std::vector<double>& state) const override { state.clear(); }
    void setState(const std::vector<double>& state) override;
};

} // namespace ZelDREAM

#endif
