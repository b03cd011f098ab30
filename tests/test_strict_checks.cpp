// Strict verification checks: their statistics on inputs with known answers, the run's
// reproducibility and family-wise threshold, and their power against wrong samplers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "power_wrappers.hpp"
#include "zeldreamExternalTests.hpp"
#include "zeldreamStrictChecks.hpp"

using ZelDREAM::StrictCheckResult;
using ZelDREAM::StrictChecks;

namespace {

// The quick cases of the power tests: 1-D targets and one SBC model with the plain move, the beta
// target with the other modes (their runs are longer), a few seconds together.
struct QuickRun {
    std::vector<std::string> modes, cases;
};
const std::vector<QuickRun> quickRuns = {{{"plain"}, {"Beta 1D", "Gamma 1D", "SBC normal mean"}},
                                         {{"adaptive", "archive"}, {"Beta 1D"}}};

// The README's rates were measured over these seeds of the full run of all three modes
// (bench/strict_sweep.sh): the exact targets failed on seed 108 only (one adaptive-mode variance
// on the 10-D Gaussian), both wrong samplers on every seed. The tests run the first three, on the
// quick cases.
constexpr std::uint64_t firstMeasuredSeed = 1, numMeasuredSeeds = 200;
const std::vector<std::uint64_t> powerSeeds = {firstMeasuredSeed, firstMeasuredSeed + 1,
                                               firstMeasuredSeed + 2};
static_assert(numMeasuredSeeds >= 3, "the tested seeds are among the measured ones");

std::vector<StrictCheckResult> runQuick(std::uint64_t seed, const std::vector<std::string>& cases,
                                        StrictChecks::TargetWrapper wrapper = {},
                                        const std::vector<std::string>& modes = {}) {
    StrictChecks checks(seed);
    checks.setCases(cases);
    checks.setModes(modes);
    checks.setTargetWrapper(std::move(wrapper));
    return checks.run();
}

bool allPass(const std::vector<StrictCheckResult>& results) {
    for (const StrictCheckResult& r : results)
        if (!r.pass)
            return false;
    return !results.empty();
}

void expectInvalid(void (*call)()) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()).rfind("ERROR:", 0), 0u) << error.what();
    }
}

} // namespace

TEST(StrictStatistics, NormalQuantilesAndZThresholds) {
    struct Case {
        double p, quantile;
    };
    // Reference values of Phi^-1 to 15 digits.
    for (Case c : {Case{0.5, 0.0}, Case{0.975, 1.959963984540054}, Case{0.995, 2.5758293035489},
                   Case{1e-10, -6.361340902404056}, Case{0.9999, 3.719016485455709}}) {
        EXPECT_NEAR(ZelDREAM::computeNormalQuantile(c.p), c.quantile, 1e-12) << c.p;
        EXPECT_NEAR(ZelDREAM::computeNormalCdf(c.quantile), c.p, 1e-14 + 1e-12 * c.p) << c.p;
    }
    EXPECT_NEAR(ZelDREAM::computeZThreshold(0.05), 1.959963984540054, 1e-12);
    EXPECT_NEAR(ZelDREAM::computeZThreshold(0.01), 2.5758293035489, 1e-12);
}

TEST(StrictStatistics, ZScore) {
    EXPECT_DOUBLE_EQ(ZelDREAM::computeZScore(1.3, 1.0, 0.1), 3.0);
    EXPECT_DOUBLE_EQ(ZelDREAM::computeZScore(-0.5, 0.0, 0.25), -2.0);
    // No usable standard error: NaN, which fails every threshold.
    for (double se : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_TRUE(std::isnan(ZelDREAM::computeZScore(1.0, 0.0, se))) << se;
}

TEST(StrictStatistics, SidakLevelGivesTheFamilyRate) {
    EXPECT_DOUBLE_EQ(ZelDREAM::computeSidakLevel(0.01, 1), 0.01);
    for (int m : {2, 56, 112, 1000}) {
        double level = ZelDREAM::computeSidakLevel(0.01, m);
        EXPECT_NEAR(1.0 - std::pow(1.0 - level, m), 0.01, 1e-12) << m;
        EXPECT_GT(level, 0.01 / m); // Sidak is slightly less strict than Bonferroni
    }
    EXPECT_NEAR(ZelDREAM::computeSidakLevel(0.01, 50), 2.009865165734e-4, 1e-15);
}

TEST(StrictStatistics, ChiSquaredTailMatchesTheSuiteTable) {
    // The suite's 0.99 quantiles, three to five digits.
    ExternalTester tester(1);
    for (int dof : {9, 15, 19, 20, 24, 49, 99, 124}) {
        double tabled = tester.getChiValue(dof);
        EXPECT_NEAR(ZelDREAM::computeChiSquaredUpperTail(tabled, dof), 0.01, 2e-6) << dof;
        EXPECT_NEAR(ZelDREAM::computeChiSquaredCritical(0.01, dof), tabled, 2e-3) << dof;
    }
    // Closed forms: 2 degrees of freedom give exp(-x/2); 1 gives erfc(sqrt(x/2)).
    for (double x : {0.1, 1.0, 5.0, 30.0}) {
        EXPECT_NEAR(ZelDREAM::computeChiSquaredUpperTail(x, 2), std::exp(-0.5 * x), 1e-14) << x;
        EXPECT_NEAR(ZelDREAM::computeChiSquaredUpperTail(x, 1), std::erfc(std::sqrt(0.5 * x)), 1e-13) << x;
    }
    EXPECT_EQ(ZelDREAM::computeChiSquaredUpperTail(0.0, 5), 1.0);
}

TEST(StrictStatistics, RanksAndRankHistogram) {
    EXPECT_EQ(ZelDREAM::computeRank(0.5, {0.1, 0.7, 0.3}), 2);
    EXPECT_EQ(ZelDREAM::computeRank(-1.0, {0.1, 0.7, 0.3}), 0);
    EXPECT_EQ(ZelDREAM::computeRank(1.0, {0.1, 0.7, 0.3}), 3);
    EXPECT_EQ(ZelDREAM::computeRankHistogram({0, 2, 2, 1, 3}, 4), (std::vector<int>{1, 1, 2, 1}));
    EXPECT_DOUBLE_EQ(ZelDREAM::computeUniformityStatistic({10, 10, 10, 10}), 0.0);
    // Expected 10 per cell: (10^2 + 10^2 + 0 + 0) / 10.
    EXPECT_DOUBLE_EQ(ZelDREAM::computeUniformityStatistic({20, 0, 10, 10}), 20.0);
}

TEST(StrictStatistics, ArgumentsOutsideTheirRangesAreRefused) {
    expectInvalid([] { ZelDREAM::computeSidakLevel(0.0, 3); });
    expectInvalid([] { ZelDREAM::computeSidakLevel(0.01, 0); });
    expectInvalid([] { ZelDREAM::computeNormalQuantile(1.0); });
    expectInvalid([] { ZelDREAM::computeNormalQuantile(std::nan("")); });
    expectInvalid([] { ZelDREAM::computeChiSquaredUpperTail(1.0, 0); });
    expectInvalid([] { ZelDREAM::computeChiSquaredUpperTail(std::nan(""), 3); });
    expectInvalid([] { ZelDREAM::computeRankHistogram({0, 4}, 4); });
    expectInvalid([] { ZelDREAM::computeRankHistogram({-1}, 4); });
    expectInvalid([] { ZelDREAM::computeUniformityStatistic({0, 0}); });
    expectInvalid([] { StrictChecks(1).setCases({"Gamma 1D", "Gama 1D"}); });
    expectInvalid([] { StrictChecks(1).setModes({"plain", "adaptiv"}); });
}

TEST(StrictChecksRun, NamesModesAndCases) {
    std::vector<std::string> modes = StrictChecks::getModeNames();
    EXPECT_EQ(modes, (std::vector<std::string>{"plain", "adaptive", "archive"}));
    std::vector<std::string> cases = StrictChecks::getCaseNames();
    for (const char* name : {"Uniform 1D", "Beta 1D", "Gamma 1D", "Gaussian 2D", "Correlated Gaussian 10D",
                             "Banana 2D", "Mixture 2D", "SBC normal mean", "SBC beta-binomial"})
        EXPECT_NE(std::find(cases.begin(), cases.end(), name), cases.end()) << name;
}

TEST(StrictChecksRun, SeedReproducesAndSubsetsKeepTheirStreams) {
    // Every mode, the archive's starting archive included, draws from the seeded streams only.
    std::vector<StrictCheckResult> one = runQuick(7, {"Beta 1D"});
    std::vector<StrictCheckResult> again = runQuick(7, {"Beta 1D"});
    std::vector<StrictCheckResult> wider = runQuick(7, {"Uniform 1D", "Beta 1D"});
    std::vector<StrictCheckResult> other = runQuick(8, {"Beta 1D"});
    std::vector<StrictCheckResult> alone = runQuick(7, {"Beta 1D"}, {}, {"archive"});
    ASSERT_EQ(one.size(), 3u * StrictChecks::getModeNames().size());
    ASSERT_EQ(wider.size(), 2 * one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].value, again[i].value) << one[i].name;
        // The case's statistics do not depend on which other cases run (only the threshold does).
        auto same = std::find_if(wider.begin(), wider.end(),
                                 [&](const StrictCheckResult& r) { return r.name == one[i].name; });
        ASSERT_NE(same, wider.end()) << one[i].name;
        EXPECT_EQ(one[i].value, same->value) << one[i].name;
        EXPECT_NE(one[i].value, other[i].value) << one[i].name;
    }
    // A mode run alone repeats its statistics of the run of every mode.
    ASSERT_EQ(alone.size(), 3u);
    for (const StrictCheckResult& r : alone) {
        auto same = std::find_if(one.begin(), one.end(),
                                 [&](const StrictCheckResult& full) { return full.name == r.name; });
        ASSERT_NE(same, one.end()) << r.name;
        EXPECT_EQ(r.value, same->value) << r.name;
    }
}

TEST(StrictChecksRun, ThresholdFollowsTheNumberOfChecks) {
    for (const std::vector<std::string>& cases :
         {std::vector<std::string>{"SBC normal mean"}, std::vector<std::string>{"Beta 1D", "Gamma 1D"}}) {
        std::vector<StrictCheckResult> results = runQuick(3, cases, {}, {"plain"});
        const double level =
            ZelDREAM::computeSidakLevel(StrictChecks::familyLevel, static_cast<int>(results.size()));
        for (const StrictCheckResult& r : results) {
            if (r.statistic == "|z|")
                EXPECT_DOUBLE_EQ(r.threshold, ZelDREAM::computeZThreshold(level)) << r.name;
            else
                EXPECT_NEAR(ZelDREAM::computeChiSquaredUpperTail(r.threshold, 20), level, 1e-9 * level)
                    << r.name;
            EXPECT_EQ(r.pass, r.value <= r.threshold) << r.name;
        }
    }
}

TEST(StrictChecksRun, ReportHasOneLinePerCheckAndAVerdict) {
    StrictChecks checks(1);
    checks.setCases({"Gamma 1D"});
    checks.setTargetWrapper(zdtest::poweredWrapper());
    std::ostringstream out;
    bool pass = checks.runAndReport(out);
    std::string text = out.str();
    EXPECT_FALSE(pass);
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    ASSERT_EQ(all.size(), 2u + 3u * StrictChecks::getModeNames().size()) << text;
    EXPECT_EQ(all.front().rfind("Strict checks: seed 1, ", 0), 0u) << all.front();
    EXPECT_NE(all[1].find("plain/Gamma 1D/x1 mean"), std::string::npos) << all[1];
    EXPECT_NE(text.find("FAIL"), std::string::npos);
    EXPECT_EQ(all.back().rfind("Strict checks: FAIL, ", 0), 0u) << all.back();
}

// Power: the exact targets pass, the wrong samplers fail, on every listed seed. The README gives
// the rates of the full run over 200 seeds.
TEST(StrictChecksPower, WrongSamplersFailWhereTheExactOnePasses) {
    for (const QuickRun& quick : quickRuns)
        for (std::uint64_t seed : powerSeeds) {
            const std::string where = quick.modes.front() + ", seed " + std::to_string(seed);
            EXPECT_TRUE(allPass(runQuick(seed, quick.cases, {}, quick.modes))) << where;
            EXPECT_FALSE(allPass(runQuick(seed, quick.cases, zdtest::poweredWrapper(), quick.modes)))
                << where;
            EXPECT_FALSE(allPass(runQuick(seed, quick.cases, zdtest::stretchedWrapper(), quick.modes)))
                << where;
        }
}

// The wrappers themselves: p^1.25 and a stretch about the centre, through either form of the
// exact target (Beta1D has only the array forms).
TEST(StrictChecksPower, WrappersTransformTheExactTarget) {
    Beta1D beta;
    zdtest::PoweredTarget powered(beta, 1.25);
    zdtest::StretchedTarget stretched(beta, {-0.5}, 2.0);
    std::vector<double> x = {-0.5, 0.0}, exact(2, 0.0), y;
    beta.evaluate(2, x.data(), exact.data(), true);
    powered.evaluate(x, y, true);
    ASSERT_EQ(y.size(), 2u);
    EXPECT_DOUBLE_EQ(y[1], 1.25 * exact[1]);
    // Stretched by 2 about -0.5: the point 0.5 maps back to 0.0, the centre stays.
    stretched.evaluate({-0.5, 0.5}, y, true);
    EXPECT_DOUBLE_EQ(y[0], exact[0]);
    EXPECT_DOUBLE_EQ(y[1], exact[1]);
    std::vector<double> lower, upper;
    stretched.getDomainBounds(lower, upper);
    EXPECT_EQ(lower, std::vector<double>{-1.5});
    EXPECT_EQ(upper, std::vector<double>{2.5});
    std::vector<bool> lowerFlag, upperFlag;
    stretched.getDomainBounds(lowerFlag, upperFlag);
    EXPECT_EQ(lowerFlag, std::vector<bool>{true});
    EXPECT_EQ(upperFlag, std::vector<bool>{true});
}
