// The seeded xoshiro256** source: reference outputs, seeding, the open interval, state round
// trips and independent streams.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "zeldreamSeededUniform.hpp"

using ZelDREAM::SeededUniformSampler;
using State = SeededUniformSampler::State;

namespace {

std::uint64_t rotateRight(std::uint64_t x, int k) {
    return (x >> k) | (x << (64 - k));
}

// Inverse of an odd number modulo 2^64 by Newton's iteration (each step doubles the good bits).
std::uint64_t inverseOdd(std::uint64_t a) {
    std::uint64_t y = a;
    for (int i = 0; i < 6; ++i)
        y *= 2u - a * y;
    return y;
}

// A state whose next raw output is r: the output is rotl(s1 * 5, 7) * 9 and depends on s1 alone.
State stateWithNextOutput(std::uint64_t r) {
    std::uint64_t s1 = rotateRight(r * inverseOdd(9u), 7) * inverseOdd(5u);
    return {0x0123456789abcdefu, s1, 0u, 0u};
}

// The generator's state transition as a 256 x 256 matrix over GF(2), stored by columns.
using Bits = std::array<std::uint64_t, 4>;
using Matrix = std::vector<Bits>;

Bits applyMatrix(const Matrix& m, const Bits& v) {
    Bits out{0u, 0u, 0u, 0u};
    for (std::size_t i = 0; i < 256; ++i)
        if ((v[i / 64] >> (i % 64)) & 1u)
            for (std::size_t w = 0; w < 4; ++w)
                out[w] ^= m[i][w];
    return out;
}

Matrix oneStepMatrix() {
    Matrix m(256);
    for (std::size_t i = 0; i < 256; ++i) {
        Bits unit{0u, 0u, 0u, 0u};
        unit[i / 64] = std::uint64_t{1} << (i % 64);
        SeededUniformSampler g(unit);
        g.next();
        m[i] = g.getState();
    }
    return m;
}

} // namespace

TEST(SeededUniform, ReferenceOutputsFromState1234) {
    // Published first outputs of xoshiro256** started from the state {1, 2, 3, 4}.
    SeededUniformSampler g(State{1u, 2u, 3u, 4u});
    const std::uint64_t expected[] = {11520u, 0u, 1509978240u, 1215971899390074240u};
    for (std::uint64_t e : expected)
        EXPECT_EQ(g.next(), e);
}

TEST(SeededUniform, SeedGoesThroughSplitMix64) {
    // Published first outputs of splitmix64 started at 1234567.
    SeededUniformSampler g(1234567u);
    State expected{6457827717110365317u, 3203168211198807973u, 9817491932198370423u, 4593380528125082431u};
    EXPECT_EQ(g.getState(), expected);
    EXPECT_NE(SeededUniformSampler(0u).getState(), (State{0u, 0u, 0u, 0u}));
}

TEST(SeededUniform, DrawsStayInsideTheOpenInterval) {
    // Raw outputs at the extremes of the 53-bit grid and the value each must give.
    struct Case {
        std::uint64_t raw;
        double expected;
    };
    const Case cases[] = {
        {0u, 0x1.0p-54},                      // zero maps above 0
        {0x7ffu, 0x1.0p-54},                  // only discarded low bits set
        {std::uint64_t{1} << 11, 0x1.0p-53},  // smallest nonzero k
        {std::uint64_t{1} << 63, 0.5},        // top bit alone
        {~std::uint64_t{0}, 1.0 - 0x1.0p-53}, // all ones stays below 1
    };
    for (const Case& c : cases) {
        SeededUniformSampler g(stateWithNextOutput(c.raw));
        SeededUniformSampler copy(g);
        ASSERT_EQ(copy.next(), c.raw);
        EXPECT_EQ(g.getSample01(), c.expected) << "raw output " << c.raw;
        EXPECT_EQ(g.getState(), copy.getState()) << "one draw is one step";
    }
    // The reference sequence's second output is exactly 0: through the virtual call it must not
    // give 0.0, where a caller would take a logarithm.
    SeededUniformSampler g(State{1u, 2u, 3u, 4u});
    const ZelDREAM::BaseUniform& source = g;
    source.getSample01();
    EXPECT_GT(source.getSample01(), 0.0);
}

TEST(SeededUniform, StateRoundTripRepeatsTheStream) {
    SeededUniformSampler g(99u);
    for (int i = 0; i < 17; ++i)
        g.getSample01();
    SeededUniformSampler restored(1u);
    restored.setState(g.getState());
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(restored.next(), g.next()) << "draw " << i;
}

TEST(SeededUniform, AllZeroStateIsRefused) {
    const State zero{0u, 0u, 0u, 0u};
    SeededUniformSampler g(5u);
    const State before = g.getState();
    try {
        g.setState(zero);
        FAIL() << "setState accepted the all-zero state";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("ERROR:", 0), 0u) << e.what();
    }
    EXPECT_EQ(g.getState(), before);
    EXPECT_THROW(SeededUniformSampler{zero}, std::invalid_argument);
}

TEST(SeededUniform, JumpAdvancesBy2To128Steps) {
    // Square the one-step matrix 128 times and compare its action with jump().
    Matrix m = oneStepMatrix();
    for (int i = 0; i < 128; ++i) {
        Matrix squared(256);
        for (std::size_t c = 0; c < 256; ++c)
            squared[c] = applyMatrix(m, m[c]);
        m.swap(squared);
    }
    for (std::uint64_t seed : {1u, 42u}) {
        SeededUniformSampler g(seed);
        const Bits expected = applyMatrix(m, g.getState());
        g.jump();
        EXPECT_EQ(g.getState(), expected) << "seed " << seed;
    }
}

TEST(SeededUniform, StreamsAreDistinctAndReproducible) {
    const SeededUniformSampler parent(2024u);
    const State parentState = parent.getState();
    std::vector<SeededUniformSampler> streams;
    for (std::uint64_t k = 0; k < 4; ++k)
        streams.push_back(parent.makeStream(k));
    EXPECT_EQ(parent.getState(), parentState) << "makeStream must not move the parent";
    EXPECT_EQ(streams[0].getState(), parentState);

    SeededUniformSampler twoJumps(parent);
    twoJumps.jump();
    twoJumps.jump();
    EXPECT_EQ(streams[2].getState(), twoJumps.getState());

    // Same seed, same streams; different streams, different draws.
    const SeededUniformSampler again = SeededUniformSampler(2024u).makeStream(3);
    EXPECT_EQ(again.getState(), streams[3].getState());
    for (std::size_t a = 0; a < streams.size(); ++a)
        for (std::size_t b = a + 1; b < streams.size(); ++b) {
            SeededUniformSampler x(streams[a]), y(streams[b]);
            int equal = 0;
            for (int i = 0; i < 64; ++i)
                equal += x.next() == y.next();
            EXPECT_EQ(equal, 0) << "streams " << a << " and " << b;
        }
}
