// Convergence diagnostics: R-hat on agreeing and disagreeing chains, ESS and tau of AR(1) chains
// against their exact values, flags for short or degenerate chains, and layout errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "zeldreamDiagnostics.hpp"
#include "zeldreamNumerics.hpp"
#include "zeldreamSeededUniform.hpp"

using namespace ZelDREAM;

namespace {

const double pi = 3.14159265358979323846;

class StandardNormal {
public:
    explicit StandardNormal(std::uint64_t seed) : uniform(seed) {}
    double operator()() {
        double r = std::sqrt(-2.0 * std::log(uniform.getSample01()));
        return r * std::cos(2.0 * pi * uniform.getSample01());
    }

private:
    SeededUniformSampler uniform;
};

// Stationary AR(1) chains, one coefficient per coordinate, in the sampler's layout
// (s * N + c) * d + j. In coordinate `perturbed`, chain 0 is multiplied by `scale` and shifted
// by `shift`, and the second half of every chain is shifted by `drift`.
struct ChainSetup {
    int S, N;
    std::vector<double> rho;
    int perturbed = -1;
    double shift = 0.0, scale = 1.0, drift = 0.0;
};

std::vector<double> ar1Samples(const ChainSetup& setup, std::uint64_t seed) {
    const std::size_t S = static_cast<std::size_t>(setup.S), N = static_cast<std::size_t>(setup.N);
    const std::size_t d = setup.rho.size();
    StandardNormal normal(seed);
    std::vector<double> samples(S * N * d);
    for (std::size_t c = 0; c < N; ++c)
        for (std::size_t j = 0; j < d; ++j) {
            const double rho = setup.rho[j], innovation = std::sqrt(1.0 - rho * rho);
            double x = normal();
            for (std::size_t s = 0; s < S; ++s) {
                if (s > 0)
                    x = rho * x + innovation * normal();
                double value = x;
                if (static_cast<int>(j) == setup.perturbed) {
                    if (c == 0)
                        value = setup.scale * value + setup.shift;
                    if (2 * s >= S)
                        value += setup.drift;
                }
                samples[(s * N + c) * d + j] = value;
            }
        }
    return samples;
}

using ZelDREAM::numerics::normalCdf;

// Integrated autocorrelation time of the indicator x <= q of a stationary Gaussian AR(1): by
// Plackett's identity, P(X <= q, Y <= q) - p^2 = integral over s from 0 to r of the bivariate
// normal density at (q, q) with correlation s, r = rho^t the correlation at lag t.
double indicatorTau(double rho, double q) {
    const double p = normalCdf(q);
    auto covariance = [&](double r) {
        const int steps = 200; // Simpson's rule
        double sum = 0.0;
        for (int i = 0; i <= steps; ++i) {
            const double s = r * i / steps;
            const double f = std::exp(-q * q / (1.0 + s)) / (2.0 * pi * std::sqrt(1.0 - s * s));
            sum += f * (i == 0 || i == steps ? 1.0 : (i % 2 ? 4.0 : 2.0));
        }
        return sum * r / (3.0 * steps);
    };
    double tau = 1.0, r = rho;
    for (int t = 1; std::fabs(r) > 1e-14; ++t, r *= rho)
        tau += 2.0 * covariance(r) / (p * (1.0 - p));
    return tau;
}

double normalQuantile(double p) {
    double lo = -10.0, hi = 10.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (normalCdf(mid) < p ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

using Diagnostic = std::function<DiagnosticValues(const std::vector<double>&, int, int, int)>;

const std::vector<std::pair<std::string, Diagnostic>>& allDiagnostics() {
    static const std::vector<std::pair<std::string, Diagnostic>> all = {
        {"split R-hat", computeSplitRHat},   {"folded R-hat", computeFoldedSplitRHat},
        {"bulk ESS", computeBulkESS},        {"tail ESS", computeTailESS},
        {"tau", computeAutocorrelationTime}, {"acceptance", computeAcceptanceRate},
        {"mean ESS", computeMeanESS}};
    return all;
}

} // namespace

TEST(Diagnostics, RHatSeesShiftedAndScaledChains) {
    // Coordinate 0 is always clean, coordinate 1 has chain 0 perturbed. A shift also moves the
    // folded draws a little, so that case leaves folded R-hat unchecked.
    enum Expect { near1, high, unchecked };
    struct Case {
        const char* name;
        double shift, scale, drift;
        Expect bulk, folded;
    };
    const Case cases[] = {
        {"independent", 0.0, 1.0, 0.0, near1, near1},
        {"one chain shifted by one sd", 1.0, 1.0, 0.0, high, unchecked},
        {"one chain three times wider", 0.0, 3.0, 0.0, near1, high},
        {"every chain drifts by one sd", 0.0, 1.0, 1.0, high, unchecked}, // only halves disagree
    };
    auto check = [](double value, Expect expect, const std::string& what) {
        if (expect == near1) {
            EXPECT_LT(value, 1.01) << what;
            EXPECT_GT(value, 0.99) << what;
        } else if (expect == high) {
            EXPECT_GT(value, 1.05) << what;
        }
    };
    for (const Case& c : cases) {
        ChainSetup setup{1000, 4, {0.0, 0.0}, 1, c.shift, c.scale, c.drift};
        const std::vector<double> samples = ar1Samples(setup, 11);
        const DiagnosticValues bulk = computeSplitRHat(samples, setup.S, setup.N, 2);
        const DiagnosticValues folded = computeFoldedSplitRHat(samples, setup.S, setup.N, 2);
        ASSERT_EQ(bulk.values.size(), 2u);
        EXPECT_TRUE(bulk.allReliable() && folded.allReliable()) << c.name;
        check(bulk.values[0], near1, std::string(c.name) + ", clean coordinate, split");
        check(folded.values[0], near1, std::string(c.name) + ", clean coordinate, folded");
        check(bulk.values[1], c.bulk, std::string(c.name) + ", split");
        check(folded.values[1], c.folded, std::string(c.name) + ", folded");
    }
}

TEST(Diagnostics, RankBasedDiagnosticsIgnoreMonotoneTransforms) {
    // Rank normalisation sees only the order of the draws: exp() of the draws changes nothing.
    ChainSetup setup{600, 3, {0.7}, 0, 0.5, 1.0};
    const std::vector<double> samples = ar1Samples(setup, 3);
    std::vector<double> transformed = samples;
    for (double& x : transformed)
        x = std::exp(3.0 * x);
    const Diagnostic rankBased[] = {computeSplitRHat, computeBulkESS, computeTailESS};
    for (const Diagnostic& diagnostic : rankBased)
        EXPECT_EQ(diagnostic(samples, setup.S, setup.N, 1).values[0],
                  diagnostic(transformed, setup.S, setup.N, 1).values[0]);
    // The plain autocorrelation time does see the transform.
    EXPECT_NE(computeAutocorrelationTime(samples, setup.S, setup.N, 1).values[0],
              computeAutocorrelationTime(transformed, setup.S, setup.N, 1).values[0]);
}

TEST(Diagnostics, EssAndTauOfAr1ChainsMatchExactValues) {
    // One coordinate per coefficient; averages over replicates with fixed seeds.
    const std::vector<double> rhos = {-0.3, 0.0, 0.5, 0.9};
    const int S = 4000, N = 4, replicates = 20;
    const double T = static_cast<double>(S) * N;
    const double q = normalQuantile(0.95); // the 5 % and 95 % indicators have the same tau
    std::vector<double> bulk(rhos.size(), 0.0), tail(rhos.size(), 0.0), tau(rhos.size(), 0.0);
    for (int r = 0; r < replicates; ++r) {
        const ChainSetup setup{S, N, rhos};
        const std::vector<double> samples = ar1Samples(setup, 1000 + static_cast<std::uint64_t>(r));
        const int d = static_cast<int>(rhos.size());
        const DiagnosticValues b = computeBulkESS(samples, S, N, d);
        const DiagnosticValues t = computeTailESS(samples, S, N, d);
        const DiagnosticValues a = computeAutocorrelationTime(samples, S, N, d);
        ASSERT_TRUE(b.allReliable() && t.allReliable() && a.allReliable()) << "replicate " << r;
        for (std::size_t j = 0; j < rhos.size(); ++j) {
            bulk[j] += b.values[j] / replicates;
            tail[j] += t.values[j] / replicates;
            tau[j] += a.values[j] / replicates;
        }
    }
    for (std::size_t j = 0; j < rhos.size(); ++j) {
        const double rho = rhos[j], exactTau = (1.0 + rho) / (1.0 - rho);
        const double exactTail = T / indicatorTau(rho, q);
        EXPECT_NEAR(bulk[j] / (T / exactTau), 1.0, 0.10) << "bulk ESS, rho " << rho;
        EXPECT_NEAR(tail[j] / exactTail, 1.0, 0.10) << "tail ESS, rho " << rho;
        EXPECT_NEAR(tau[j] / exactTau, 1.0, 0.10) << "tau, rho " << rho;
    }
}

TEST(Diagnostics, MeanEssSeesTheValuesWhereBulkEssSeesOnlyTheirRanks) {
    // y = exp(s x) of a stationary Gaussian AR(1) x: corr(y_0, y_t) = (e^(s^2 rho^t) - 1) / (e^(s^2) - 1),
    // so the ESS of y's mean differs from x's, which the rank-normalised bulk ESS reports for both.
    const double rho = 0.8, s = 2.0;
    const int S = 5000, N = 8, replicates = 10;
    const double T = static_cast<double>(S) * N;
    double exactTau = 1.0;
    for (double r = rho; r > 1e-16; r *= rho)
        exactTau += 2.0 * std::expm1(s * s * r) / std::expm1(s * s);
    double mean = 0.0, bulk = 0.0, plain = 0.0;
    for (int r = 0; r < replicates; ++r) {
        const ChainSetup setup{S, N, {rho}};
        std::vector<double> samples = ar1Samples(setup, 500 + static_cast<std::uint64_t>(r));
        plain += computeMeanESS(samples, S, N, 1).values[0] / replicates;
        for (double& x : samples)
            x = std::exp(s * x);
        const DiagnosticValues e = computeMeanESS(samples, S, N, 1);
        ASSERT_TRUE(e.allReliable()) << "replicate " << r;
        mean += e.values[0] / replicates;
        bulk += computeBulkESS(samples, S, N, 1).values[0] / replicates;
    }
    EXPECT_NEAR(mean / (T / exactTau), 1.0, 0.15);
    EXPECT_NEAR(plain / (T * (1.0 - rho) / (1.0 + rho)), 1.0, 0.10);
    EXPECT_NEAR(bulk / (T * (1.0 - rho) / (1.0 + rho)), 1.0, 0.10);
}

// ESS of the mean as its definition reads: split chains, autocovariance sums by the double loop
// over every lag, Geyer's initial monotone sequence. Its own arithmetic, so only close.
double referenceMeanEss(const std::vector<double>& samples, int S, int N) {
    const std::size_t n = static_cast<std::size_t>(S / 2), M = 2 * static_cast<std::size_t>(N);
    std::vector<std::vector<double>> chains(M);
    for (std::size_t c = 0; c < static_cast<std::size_t>(N); ++c)
        for (std::size_t t = 0; t < n; ++t) {
            chains[2 * c].push_back(samples[t * N + c]);
            chains[2 * c + 1].push_back(samples[(S - n + t) * N + c]);
        }
    std::vector<double> means(M), variances(M);
    for (std::size_t m = 0; m < M; ++m) {
        for (double x : chains[m])
            means[m] += x / n;
        for (double x : chains[m])
            variances[m] += (x - means[m]) * (x - means[m]) / (n - 1);
    }
    double W = 0.0, grand = 0.0, B = 0.0;
    for (std::size_t m = 0; m < M; ++m) {
        W += variances[m] / M;
        grand += means[m] / M;
    }
    for (double mean : means)
        B += (mean - grand) * (mean - grand) / (M - 1);
    const double pooled = (n - 1.0) / n * W + B;
    const auto rho = [&](std::size_t t) {
        double sum = 0.0;
        for (std::size_t m = 0; m < M; ++m)
            for (std::size_t i = 0; i + t < n; ++i)
                sum += (chains[m][i] - means[m]) * (chains[m][i + t] - means[m]);
        return 1.0 - (W - sum / (M * (n - 1.0))) / pooled;
    };
    double tau = -1.0, previous = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; 2 * k + 1 < n; ++k) {
        const double P = rho(2 * k) + rho(2 * k + 1);
        if (!(P > 0.0))
            break;
        previous = std::min(previous, P);
        tau += 2.0 * previous;
    }
    return static_cast<double>(M * n) / tau;
}

TEST(Diagnostics, EssEqualsItsDefinitionWhereverTheAutocorrelationSumEnds) {
    // The sum ends within a few lags (independent draws), in the second block of directly summed
    // lags, and far beyond them (where the sums come from a transform); odd lengths and an odd
    // number of chains as well.
    for (const double rho : {0.0, 0.7, 0.9, 0.99})
        for (const auto& [S, N] : {std::pair<int, int>{400, 4}, {301, 3}, {2000, 1}}) {
            SCOPED_TRACE(testing::Message() << "rho " << rho << ", S " << S << ", N " << N);
            const std::vector<double> samples = ar1Samples({S, N, {rho}}, 11);
            const double ess = computeMeanESS(samples, S, N, 1).values[0];
            EXPECT_NEAR(ess / referenceMeanEss(samples, S, N), 1.0, 1e-9);
        }
}

TEST(Diagnostics, AcceptanceRateCountsMovesPerCoordinate) {
    // N = 2, d = 2, S = 9: chain 0 moves in both coordinates at every step; chain 1 moves
    // coordinate 0 on every second step and never coordinate 1.
    const int S = 9, N = 2, d = 2;
    std::vector<double> samples(static_cast<std::size_t>(S * N * d));
    for (int s = 0; s < S; ++s) {
        samples[static_cast<std::size_t>((s * N + 0) * d + 0)] = s;
        samples[static_cast<std::size_t>((s * N + 0) * d + 1)] = -s;
        samples[static_cast<std::size_t>((s * N + 1) * d + 0)] = s / 2;
        samples[static_cast<std::size_t>((s * N + 1) * d + 1)] = 7.0;
    }
    const DiagnosticValues rate = computeAcceptanceRate(samples, S, N, d);
    ASSERT_EQ(rate.values.size(), 2u);
    EXPECT_DOUBLE_EQ(rate.values[0], 12.0 / 16.0);
    EXPECT_DOUBLE_EQ(rate.values[1], 8.0 / 16.0);
    EXPECT_TRUE(rate.allReliable());
}

TEST(Diagnostics, ShortOrDegenerateChainsAreFlaggedNotThrown) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        int S, N;
        std::function<double(int s, int c)> value;
    };
    const Case cases[] = {
        {"no transitions", 0, 3, [](int, int) { return 0.0; }},
        {"one transition", 1, 3, [](int s, int c) { return s + 0.1 * c; }},
        {"three transitions", 3, 3, [](int s, int c) { return std::sin(s + 3.0 * c); }},
        {"seven transitions", 7, 3, [](int s, int c) { return std::sin(s + 3.0 * c); }},
        {"one chain of three", 3, 1, [](int s, int) { return std::sin(s); }},
        {"all draws equal", 50, 3, [](int, int) { return 2.5; }},
        {"each chain constant", 50, 3, [](int, int c) { return c; }},
        {"a NaN draw", 50, 3, [&](int s, int c) { return s == 20 && c == 1 ? nan : std::sin(s + 3.0 * c); }},
    };
    for (const Case& c : cases) {
        std::vector<double> samples;
        for (int s = 0; s < c.S; ++s)
            for (int chain = 0; chain < c.N; ++chain)
                samples.push_back(c.value(s, chain));
        for (const auto& [name, diagnostic] : allDiagnostics()) {
            DiagnosticValues result;
            ASSERT_NO_THROW(result = diagnostic(samples, c.S, c.N, 1)) << c.name << ", " << name;
            ASSERT_EQ(result.values.size(), 1u) << c.name << ", " << name;
            ASSERT_EQ(result.reliable.size(), 1u) << c.name << ", " << name;
            // Acceptance rates of constant or NaN-holding chains are exact counts.
            const bool countable = name == "acceptance" && c.S >= 8;
            EXPECT_EQ(result.reliable[0], countable) << c.name << ", " << name;
        }
    }
    // Short chains still give an estimate; chains constant at different values disagree
    // infinitely.
    std::vector<double> seven;
    for (int s = 0; s < 7; ++s)
        for (int chain = 0; chain < 3; ++chain)
            seven.push_back(std::sin(s + 3.0 * chain));
    EXPECT_TRUE(std::isfinite(computeSplitRHat(seven, 7, 3, 1).values[0]));
    EXPECT_TRUE(std::isfinite(computeBulkESS(seven, 7, 3, 1).values[0]));
    std::vector<double> separate;
    for (int s = 0; s < 50; ++s)
        for (int chain = 0; chain < 3; ++chain)
            separate.push_back(chain);
    EXPECT_EQ(computeSplitRHat(separate, 50, 3, 1).values[0], std::numeric_limits<double>::infinity());

    // Long chains that are still too short for their correlation: tau is flagged.
    const ChainSetup slow{400, 4, {0.99}};
    const DiagnosticValues tau = computeAutocorrelationTime(ar1Samples(slow, 5), slow.S, slow.N, 1);
    EXPECT_FALSE(tau.reliable[0]);
}

TEST(Diagnostics, WrongLayoutIsACallerError) {
    const std::vector<double> samples(24, 0.5);
    struct Case {
        int S, N, d;
    };
    const Case cases[] = {{5, 2, 2}, {3, 2, 2}, {-2, -3, 4}, {12, 2, -1}, {1 << 30, 1 << 30, 1 << 30}};
    for (const Case& c : cases)
        for (const auto& [name, diagnostic] : allDiagnostics()) {
            try {
                diagnostic(samples, c.S, c.N, c.d);
                ADD_FAILURE() << name << " accepted S=" << c.S << " N=" << c.N << " d=" << c.d;
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()).rfind("ERROR:", 0), 0u) << e.what();
            }
        }
}

TEST(Diagnostics, ResultHelpers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DiagnosticValues r{{1.2, 0.9, 1.0}, {true, false, true}};
    EXPECT_EQ(r.maxValue(), 1.2);
    EXPECT_EQ(r.minValue(), 0.9);
    EXPECT_FALSE(r.allReliable());
    r.values[2] = nan;
    EXPECT_TRUE(std::isnan(r.maxValue()));
    EXPECT_TRUE(std::isnan(r.minValue()));
    EXPECT_TRUE(DiagnosticValues{}.allReliable());
    EXPECT_TRUE(std::isnan(DiagnosticValues{}.maxValue()));
}

TEST(Diagnostics, ConvergenceDiagnosticsEqualTheFourFunctionsBitForBit) {
    // Ties (repeated draws, as rejected proposals leave them), odd and tiny lengths, a constant
    // and a non-finite coordinate: the shared sort and score table must change nothing.
    struct Case {
        const char* name;
        int S, N;
        double roundTo;  // 0: no rounding; else draws rounded to multiples of it (ties)
        int constantDim; // -1: none
        int nanDim;      // -1: none
    };
    const Case cases[] = {
        {"continuous", 401, 5, 0.0, -1, -1},        {"many ties", 300, 4, 0.25, -1, -1},
        {"constant coordinate", 64, 3, 0.0, 1, -1}, {"a NaN draw", 64, 3, 0.0, -1, 0},
        {"three transitions", 3, 4, 0.0, -1, -1},   {"one chain", 50, 1, 0.1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainSetup setup{c.S, c.N, {0.9, 0.3}, 0, 0.5, 2.0, 0.2};
        std::vector<double> samples = ar1Samples(setup, 5);
        const std::size_t d = 2;
        for (std::size_t k = 0; k < samples.size(); ++k) {
            if (c.roundTo > 0.0)
                samples[k] = c.roundTo * std::round(samples[k] / c.roundTo);
            if (static_cast<int>(k % d) == c.constantDim)
                samples[k] = 1.5;
        }
        if (c.nanDim >= 0)
            samples[static_cast<std::size_t>(c.nanDim)] = std::numeric_limits<double>::quiet_NaN();
        const ConvergenceDiagnostics all = computeConvergenceDiagnostics(samples, c.S, c.N, 2);
        // The early-stopping check decides as the whole figures do, for limits on either side.
        for (const ConvergenceLimits& limits :
             {ConvergenceLimits{1.01, 400.0, 400.0}, ConvergenceLimits{2.0, 1.0, 1.0},
              ConvergenceLimits{2.0, 1.0, 1e9}, ConvergenceLimits{1.0, 1.0, 1.0}}) {
            bool whole = true;
            for (std::size_t j = 0; j < 2; ++j)
                whole = whole && all.splitRHat.reliable[j] && all.foldedSplitRHat.reliable[j] &&
                        all.bulkESS.reliable[j] && all.tailESS.reliable[j] &&
                        all.splitRHat.values[j] <= limits.maxRHat &&
                        all.foldedSplitRHat.values[j] <= limits.maxRHat &&
                        all.bulkESS.values[j] >= limits.minBulkESS &&
                        all.tailESS.values[j] >= limits.minTailESS;
            ConvergenceDiagnostics seen;
            EXPECT_EQ(meetsConvergenceLimits(samples, c.S, c.N, 2, limits, &seen), whole) << limits.maxRHat;
            if (whole) {
                EXPECT_EQ(seen.bulkESS.values, all.bulkESS.values);
            }
        }
        const std::pair<const DiagnosticValues*, Diagnostic> pairs[] = {
            {&all.splitRHat, computeSplitRHat},
            {&all.foldedSplitRHat, computeFoldedSplitRHat},
            {&all.bulkESS, computeBulkESS},
            {&all.tailESS, computeTailESS}};
        for (const auto& [fused, single] : pairs) {
            const DiagnosticValues alone = single(samples, c.S, c.N, 2);
            ASSERT_EQ(fused->values.size(), 2u);
            for (std::size_t j = 0; j < 2; ++j) {
                if (std::isnan(alone.values[j]))
                    EXPECT_TRUE(std::isnan(fused->values[j]));
                else
                    EXPECT_EQ(fused->values[j], alone.values[j]) << "coordinate " << j;
            }
            EXPECT_EQ(fused->reliable, alone.reliable);
        }
    }
    EXPECT_THROW(computeConvergenceDiagnostics(std::vector<double>(5), 2, 1, 2), std::invalid_argument);
}

TEST(Diagnostics, LimitsAtTheFiguresThemselvesAreMetAndJustAboveAreNot) {
    // Anticorrelated chains put the ESS at its cap T log10(T), where a shortcut on the cap must
    // still let a limit equal to the figure pass.
    for (const double rho : {-0.9, 0.5}) {
        SCOPED_TRACE(testing::Message() << "rho " << rho);
        const std::vector<double> samples = ar1Samples({400, 4, {rho, rho}}, 3);
        const ConvergenceDiagnostics all = computeConvergenceDiagnostics(samples, 400, 4, 2);
        ASSERT_TRUE(all.splitRHat.allReliable() && all.foldedSplitRHat.allReliable() &&
                    all.bulkESS.allReliable() && all.tailESS.allReliable());
        const ConvergenceLimits atFigures{std::max(all.splitRHat.maxValue(), all.foldedSplitRHat.maxValue()),
                                          all.bulkESS.minValue(), all.tailESS.minValue()};
        EXPECT_TRUE(meetsConvergenceLimits(samples, 400, 4, 2, atFigures));
        for (double ConvergenceLimits::*limit :
             {&ConvergenceLimits::minBulkESS, &ConvergenceLimits::minTailESS}) {
            ConvergenceLimits above = atFigures;
            above.*limit *= 1.0 + 1e-12;
            EXPECT_FALSE(meetsConvergenceLimits(samples, 400, 4, 2, above));
        }
    }
}

TEST(Diagnostics, ConvergenceDiagnosticsEqualTheFourFunctionsOnRandomInputs) {
    // Random layouts (1-2 draws, odd and even lengths, up to many chains, on both sides of the
    // sort's switch to bytes) and draws from small value sets, so that ties, -0 beside +0,
    // infinities, NaN and constant coordinates all occur.
    SeededUniformSampler uniform(2027);
    const auto below = [&](int n) { return static_cast<int>(uniform.getSample01() * n); };
    const double inf = std::numeric_limits<double>::infinity();
    const double special[] = {-0.0, 0.0,   -0.0,    0.0, 1.0,  -1.0,
                              2.5,  1e300, -1e-300, inf, -inf, std::numeric_limits<double>::quiet_NaN()};
    // One workspace serves every round: what it keeps from a call of another layout must not leak.
    ConvergenceWorkspace workspace;
    for (int round = 0; round < 300; ++round) {
        const int lengths[] = {1, 2, 3, 4, 5, 8, 9, 17, 64, 101, 256, 513};
        const int S = lengths[below(12)], N = 1 + below(round % 3 == 0 ? 200 : 6), d = 1 + below(3);
        // Per coordinate: continuous, few distinct values, zeros of both signs, or constant;
        // sometimes one special value planted.
        std::vector<double> samples(static_cast<std::size_t>(S) * N * d);
        std::vector<int> kind(static_cast<std::size_t>(d));
        for (int& k : kind)
            k = below(4);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const int k = kind[i % static_cast<std::size_t>(d)];
            const double u = uniform.getSample01();
            samples[i] = k == 0   ? u - 0.5
                         : k == 1 ? std::floor(4.0 * u) - 1.0
                         : k == 2 ? (u < 0.5 ? -0.0 : 0.0) + (u > 0.9 ? 1.0 : 0.0)
                                  : 3.0;
        }
        if (below(3) == 0)
            samples[static_cast<std::size_t>(below(static_cast<int>(samples.size())))] = special[below(12)];
        SCOPED_TRACE(testing::Message() << "round " << round << ": S " << S << ", N " << N << ", d " << d);
        const ConvergenceDiagnostics all = computeConvergenceDiagnostics(samples, S, N, d);
        const ConvergenceDiagnostics reused = computeConvergenceDiagnostics(samples, S, N, d, workspace);
        const std::pair<const DiagnosticValues*, Diagnostic> pairs[] = {
            {&all.splitRHat, computeSplitRHat},
            {&all.foldedSplitRHat, computeFoldedSplitRHat},
            {&all.bulkESS, computeBulkESS},
            {&all.tailESS, computeTailESS}};
        const DiagnosticValues* const reusedFigures[] = {&reused.splitRHat, &reused.foldedSplitRHat,
                                                         &reused.bulkESS, &reused.tailESS};
        for (std::size_t p = 0; p < 4; ++p) {
            const auto& [fused, single] = pairs[p];
            const DiagnosticValues alone = single(samples, S, N, d);
            ASSERT_EQ(fused->values.size(), static_cast<std::size_t>(d));
            for (int j = 0; j < d; ++j) {
                const double a = fused->values[j], b = alone.values[j], c = reusedFigures[p]->values[j];
                EXPECT_TRUE((std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0)
                    << "coordinate " << j << ": " << a << " vs " << b;
                EXPECT_TRUE((std::isnan(a) && std::isnan(c)) || std::memcmp(&a, &c, sizeof a) == 0)
                    << "with the workspace, coordinate " << j << ": " << c << " vs " << a;
            }
            EXPECT_EQ(fused->reliable, alone.reliable);
            EXPECT_EQ(reusedFigures[p]->reliable, alone.reliable);
        }
        // The early-stopping check takes the same decision, and a met one reports every figure.
        const ConvergenceLimits limits{1.5, 2.0, 2.0};
        bool whole = true;
        for (int j = 0; j < d; ++j)
            whole = whole && all.splitRHat.reliable[j] && all.foldedSplitRHat.reliable[j] &&
                    all.bulkESS.reliable[j] && all.tailESS.reliable[j] &&
                    all.splitRHat.values[j] <= limits.maxRHat &&
                    all.foldedSplitRHat.values[j] <= limits.maxRHat &&
                    all.bulkESS.values[j] >= limits.minBulkESS && all.tailESS.values[j] >= limits.minTailESS;
        ConvergenceDiagnostics seen;
        EXPECT_EQ(meetsConvergenceLimits(samples, S, N, d, limits, &seen), whole);
        EXPECT_EQ(meetsConvergenceLimits(samples, S, N, d, limits, nullptr, workspace), whole);
        if (whole) {
            EXPECT_EQ(seen.tailESS.values, all.tailESS.values);
        }
    }
}
