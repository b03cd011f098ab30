#ifndef ZELDREAM_ZELDREAMSEEDEDUNIFORM_HPP
#define ZELDREAM_ZELDREAMSEEDEDUNIFORM_HPP

// A fast, seeded uniform source with its own state, for reproducible runs and resumable sampling.
// Threads: distinct objects may be drawn from on different threads at once; one serves one thread.

#include <array>
#include <cstdint>
#include <typeinfo>

#include "zdrCorePDF.hpp"

namespace ZelDREAM {

//! Uniform source on the open interval (0, 1) driven by xoshiro256** (Blackman and Vigna), a
//! 64-bit generator with 256 bits of state and period 2^256 - 1.
//!
//! Seeding: the four state words are the first four outputs of splitmix64 started at the seed,
//! so every 64-bit seed (0 included) gives a valid, well-mixed state.
//!
//! Draws: getSample01() takes the top 53 bits k of one 64-bit output and returns k * 2^-53, except
//! that k = 0 returns 2^-54; the result lies in [2^-54, 1 - 2^-53], never 0.0 or 1.0, so callers
//! may take its logarithm. Each getSample01() and next() call advances the state by one step.
//!
//! Several samplers or distributions: give each its own object. For streams that provably do not
//! overlap, derive them from one seeded generator with makeStream(k) (k jumps of 2^128 steps).
//!
//! The state lives in the object (mutable, because BaseUniform draws through a const call); one
//! object must not be drawn from by two threads at once. Copying an object copies its state.
class SeededUniformSampler final : public BaseUniform {
public:
    //! The four 64-bit state words, in the generator's order s[0..3].
    using State = std::array<std::uint64_t, 4>;

    //! State from splitmix64(seed), as described above.
    explicit SeededUniformSampler(std::uint64_t seed);
    //! State given directly. Throws std::invalid_argument for the all-zero state.
    explicit SeededUniformSampler(const State& state);
    ~SeededUniformSampler() override;
    SeededUniformSampler(const SeededUniformSampler&) = default;
    SeededUniformSampler& operator=(const SeededUniformSampler&) = default;

    //! One draw in (0, 1) with 53 random bits; advances the state by one step.
    double getSample01() const override {
        // Shifting by 11 leaves k < 2^53, so the conversion and the product are exact.
        double k = static_cast<double>(next() >> 11);
        return (k > 0.0 ? k : 0.5) * 0x1.0p-53;
    }

    //! The next raw 64-bit output; advances the state by one step.
    std::uint64_t next() const {
        const std::uint64_t result = rotateLeft(s[1] * 5u, 7) * 9u;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotateLeft(s[3], 45);
        return result;
    }

    //! The current state; a generator set to it later repeats every following draw exactly.
    State getState() const;
    //! Replaces the state. Throws std::invalid_argument for the all-zero state (which the
    //! generator never leaves), leaving the object unchanged.
    void setState(const State& state);

    //! Advances the state by 2^128 steps at the cost of 256 steps.
    void jump();
    //! A copy of this generator advanced by k jumps (k * 2^128 steps); this object is unchanged.
    //! Streams 0, 1, ..., K-1 of one generator are disjoint runs of 2^128 draws each; stream 0 is
    //! a copy of the generator itself, so draw from the streams, not from the parent as well.
    //! Costs k jumps.
    SeededUniformSampler makeStream(std::uint64_t k) const;

private:
    static std::uint64_t rotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    mutable std::uint64_t s[4];
};

//! `source` as the library's seeded source where it is one, else null (also for null). The class
//! is final, so a comparison of the dynamic type does what a dynamic_cast does, at a fraction of
//! its cost in a per-transition path.
inline const SeededUniformSampler* asSeededSource(const BaseUniform* source) {
    return source != nullptr && typeid(*source) == typeid(SeededUniformSampler)
               ? static_cast<const SeededUniformSampler*>(source)
               : nullptr;
}

} // namespace ZelDREAM

#endif
