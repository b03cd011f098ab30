#include "zeldreamSeededUniform.hpp"
#include "ErrorMessage.hpp"

#include <stdexcept>

namespace ZelDREAM {

namespace {

// splitmix64 (Steele, Lea and Flood): a counter with a strong output mix. Consecutive outputs
// come from distinct counters through a bijection, so four of them are never all zero.
std::uint64_t splitMix64(std::uint64_t& counter) {
    counter += 0x9e3779b97f4a7c15u;
    std::uint64_t z = counter;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

bool isAllZero(const SeededUniformSampler::State& state) {
    return (state[0] | state[1] | state[2] | state[3]) == 0u;
}

} // namespace

SeededUniformSampler::SeededUniformSampler(std::uint64_t seed) {
    std::uint64_t counter = seed;
    for (std::uint64_t& word : s)
        word = splitMix64(counter);
}

SeededUniformSampler::SeededUniformSampler(const State& state) : s{1u, 0u, 0u, 0u} {
    setState(state);
}

SeededUniformSampler::~SeededUniformSampler() = default;

SeededUniformSampler::State SeededUniformSampler::getState() const {
    return {s[0], s[1], s[2], s[3]};
}

void SeededUniformSampler::setState(const State& state) {
    if (isAllZero(state))
        throw std::invalid_argument(
            ZelError::message("SeededUniformSampler::setState()", "the state must not be all zero"));
    for (int i = 0; i < 4; ++i)
        s[i] = state[static_cast<std::size_t>(i)];
}

void SeededUniformSampler::jump() {
    // Coefficients of the polynomial x^(2^128) modulo the generator's characteristic polynomial:
    // the state after 2^128 steps is the sum over GF(2) of the states at the steps whose bit is set.
    static const std::uint64_t jumpPolynomial[4] = {0x180ec6d33cfd0abau, 0xd5a61266f0c9392cu,
                                                    0xa9582618e03fc9aau, 0x39abdc4529b1661cu};
    std::uint64_t acc[4] = {0u, 0u, 0u, 0u};
    for (std::uint64_t word : jumpPolynomial) {
        for (int bit = 0; bit < 64; ++bit) {
            if ((word >> bit) & 1u) {
                for (int i = 0; i < 4; ++i)
                    acc[i] ^= s[i];
            }
            next();
        }
    }
    for (int i = 0; i < 4; ++i)
        s[i] = acc[i];
}

SeededUniformSampler SeededUniformSampler::makeStream(std::uint64_t k) const {
    SeededUniformSampler stream(*this);
    for (std::uint64_t i = 0; i < k; ++i)
        stream.jump();
    return stream;
}

} // namespace ZelDREAM
