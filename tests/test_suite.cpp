// The verification suite: its generator, the two goodness-of-fit checks, the reference targets,
// the report texts, and a full run that must pass.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamExternalTests.hpp"
#include "zeldreamTestPDFs.hpp"

namespace {

// Checks the statistical test driver and its building blocks from the outside, by comparing return
// values and captured output with texts and numbers rebuilt here. Helpers in the unnamed namespace
// assemble the expected report from rows, banners and statistic lines, so a changed space or digit
// in the real output fails a comparison. The tests climb from the random generator through the two
// histogram checks and the reference densities to whole reports. Two sources of randomness matter:
// the driver's own seeded generator and the C library generator, which tests reset with std::srand
// before they depend on its draws.
const int modulus = 2097165;

// ---------------------------------------------------------------------------------------------
// Expected texts, built independently of the code under test
// ---------------------------------------------------------------------------------------------

std::string padLeft(const std::string& text, std::size_t width) {
    // Text that already fills the width is returned whole, not cut, and the early choice also
    // keeps width - text.size() from wrapping around, since both are unsigned.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The three columns take 15 + 30 + 15 characters, so with the newline a row is 61 characters long
// as long as no text overflows its column. VerboseRunShowsEveryCheck relies on that length.
std::string row(const std::string& category, const std::string& name, const std::string& result) {
    return padLeft(category, 15) + padLeft(name, 30) + padLeft(result, 15) + "\n";
}

// Default stream formatting gives six significant digits, unlike std::to_string with its six
// decimals. For example, 1.63 * sqrt(0.2) becomes 0.728958, and an infinite statistic prints as
// inf.
std::string num(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The widths of these three constants are pinned in BannerAndSummaryTexts, so a slip made here
// shows up there and not as a puzzling mismatch in a long report.
const std::string dashes(69, '-');
const std::string title = std::string(10, ' ') + "Zelvarion DREAM Module: Functionality Test";
// Fourteen words of four letters and thirteen spaces make 69 characters, the same width as the
// dashed line.
const std::string fails = "FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL";

// The two leading newlines and the blank line at the end belong to the compared text. Full-report
// tests place this in front of the scenario rows and add one more newline before the summary.
std::string banner() {
    return "\n\n" + dashes + "\n" + title + "\n" + dashes + "\n\n";
}

std::string successSummary() {
    return dashes + "\n" + std::string(11, ' ') + "All Tests Completed Successfully*\n" +
           std::string(11, ' ') + "* this module is still in experimental phase\n" + dashes + "\n\n";
}

// The explanatory paragraph is compared word for word and ends in a blank line, so a rewording in
// the driver has to be repeated here.
std::string failureSummary() {
    return fails + "\n" + std::string(9, ' ') + "Some Tests Have Failed\n" + fails + "\n\n" +
           "The random nature of probability distributions and Monte Carlo sampling\n"
           "makes testing very difficult. While we work on this problem, you can\n"
           "try running the tests again to see if the fail is persistent or just random.\n\n";
}

// The critical value is passed in by the caller, who works it out as 1.63 * sqrt((n + m) / (n *
// m)) for totals n and m. The wording, spelling included, has to equal the driver's output.
std::string ksLines(double distance, int numCells, double critical) {
    return "Komogorov-Smirnov test value = " + num(distance) + " num cells: " + std::to_string(numCells) +
           "\nCritical K-S value = " + num(critical) + "\n";
}

// The count printed is the number of cells, while the critical value belongs to one degree of
// freedom fewer: 16 cells go with 30.578, the entry for 15.
std::string chiLines(double chi2, int numCells, double critical) {
    return "Chi-Squared test value = " + num(chi2) + " num cells: " + std::to_string(numCells) +
           "\nCritical Chi-Squared value = " + num(critical) + "\n";
}

// Expected on standard error, whereas the statistic lines go to standard output. Tests therefore
// compare the two streams separately.
const std::string chiError = "ERROR: unhanded number of degrees of freedom!\n";

} // namespace

// ---------------------------------------------------------------------------------------------
// TestRNG
// ---------------------------------------------------------------------------------------------

TEST(TestRNG, FollowsItsRecurrenceInWideArithmetic) {
    // 200000 steps visit states near the modulus, where a narrower product would overflow.
    for (int seed : {0, 12, modulus - 1}) {
        // The seeds cover the two ends of the state range, 0 and modulus - 1, and one value in
        // between.
        TestRNG rng(seed);
        std::int64_t state = seed;
        for (int step = 0; step < 200000; ++step) {
            // The state advances before it is compared, so the first draw already differs from the
            // seed. Seed modulus - 1, for instance, acts like -1: 511 * -1 + 127 = -384, which is
            // 2096781 after reduction.
            state = (511 * state + 127) % modulus;
            // Exact equality is fair here because both sides divide the same integer by the same
            // constant. ASSERT stops at the first difference; one wrong state would otherwise
            // produce up to 200000 messages.
            ASSERT_EQ(rng.getSample01(), static_cast<double>(state) / 2097165.0)
                << "seed " << seed << " step " << step;
        }
    }
}

// The first states can be followed by hand: seed 0 gives 127, then 511 * 127 + 127 = 65024, and
// seed 12 gives 6259. These are all below the modulus, so the reduction changes none of them.
TEST(TestRNG, FirstValues) {
    TestRNG zero(0);
    EXPECT_EQ(zero.getSample01(), 127 / 2097165.0);
    EXPECT_EQ(zero.getSample01(), ((511 * 127 + 127) % modulus) / 2097165.0);
    EXPECT_EQ(TestRNG(12).getSample01(), (511 * 12 + 127) / 2097165.0);
}

TEST(TestRNG, SeedIsReducedToItsNonNegativeRemainder) {
    struct Case {
        int seed, equivalent;
    };
    // The remainder operator of C++ keeps the sign of the left operand, so negative seeds need the
    // modulus added. INT_MIN leaves -2083853, which becomes 13312, while -modulus has to end at 0
    // and not at modulus.
    const Case cases[] = {
        {12 + modulus, 12},
        {3 * modulus + 5, 5},
        {-1, modulus - 1},
        {-modulus, 0},
        {-12, modulus - 12},
        {INT_MIN, static_cast<int>((static_cast<long long>(INT_MIN) % modulus + modulus) % modulus)},
        {INT_MAX, INT_MAX % modulus}};
    for (const Case& c : cases) {
        TestRNG reduced(c.seed), plain(c.equivalent);
        // Five draws are enough: equal states stay equal under the recurrence, so agreement on the
        // first draw carries on to the later ones.
        for (int step = 0; step < 5; ++step) {
            double value = reduced.getSample01();
            // The range checks below guard the interval [0, 1), which a state left negative by the
            // reduction would break.
            EXPECT_EQ(value, plain.getSample01()) << "seed " << c.seed;
            EXPECT_GE(value, 0.0);
            EXPECT_LT(value, 1.0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The checks
// ---------------------------------------------------------------------------------------------

TEST(SuiteChecks, ChiCriticalValues) {
    ExternalTester tester(1000);
    // The keys are degrees of freedom, one less than the number of cells, so 9 serves a histogram
    // of 10 cells and 124 one of 125 cells.
    const std::pair<int, double> table[] = {{9, 21.666}, {15, 30.578}, {19, 36.191},  {20, 37.566},
                                            {24, 42.98}, {49, 74.919}, {99, 134.642}, {124, 163.546}};
    zdtest::StreamCapture capture;
    for (const auto& entry : table)
        EXPECT_EQ(tester.getChiValue(entry.first), entry.second) << entry.first;
    EXPECT_EQ(capture.cerr(), "");
    // These keys miss the table in different ways: 10 and 16 lie just after listed entries, 125
    // lies past the last one, and -1 is what a histogram without cells leads to. The answer is
    // -1.0 plus one error line.
    for (int dof : {0, 10, 16, -1, 125}) {
        zdtest::StreamCapture unknown;
        EXPECT_EQ(tester.getChiValue(dof), -1.0);
        EXPECT_EQ(unknown.cerr(), chiError) << dof;
        EXPECT_EQ(unknown.cout(), "");
    }
}

// Each case runs both checks on one pair of histograms and compares the verdicts and every line.
TEST(SuiteChecks, SmallHistograms) {
    struct Case {
        const char* what;
        std::vector<int> first, second;
        bool verbose;
        bool ksPass;
        std::string ksOut;
        bool chiPass;
        std::string chiOut, chiErr;
    };
    // Two totals of 10 give sqrt((10 + 10) / (10 * 10)), so the critical distance is about 0.729.
    // The largest possible distance of 1 exceeds it.
    const double k10 = 1.63 * std::sqrt(20.0 / 100.0);
    // The ramp totals 136 and its double 272. Both have the same shape, so a check that compared
    // raw counts instead of shares would wrongly fail this pair.
    std::vector<int> ramp(16), doubled(16);
    for (int i = 0; i < 16; ++i) {
        ramp[i] = i + 1;
        doubled[i] = 2 * (i + 1);
    }
    // With equal totals the statistic adds (a - b)^2 / (a + b) over the cells. Two cells with 10
    // against 0 give 100 / 10 each, which is 20.
    std::vector<int> peakA(10, 0), peakB(10, 0);
    peakA[0] = 10, peakB[1] = 10; // chi2 = 10 + 10 = 20 < 21.666
    std::vector<int> peakC(10, 0), peakD(10, 0);
    peakC[0] = 11, peakD[1] = 11; // chi2 = 22 > 21.666
    std::vector<int> flat(16, 1);

    // A quiet pass prints nothing, while a failure prints its lines even when quiet. Two totals of
    // 5 give a critical distance of 1.63 * sqrt(10 / 25) = 1.031, so even distance 1 passes;
    // totals of 6 give 0.941 and it fails. Cell counts without a table entry fail the chi-squared
    // check even at statistic 0, with the error line expected twice. An empty histogram turns the
    // critical distance into 0 and the chi-squared statistic into infinity, and both checks fail.
    const std::vector<Case> cases = {
        {"identical, quiet", flat, flat, false, true, "", true, "", ""},
        {"identical, verbose: totals first", flat, flat, true, true,
         "Totals: 16  16\n" + ksLines(0, 16, 1.63 * std::sqrt(32.0 / 256.0)), true,
         "Totals: 16  16\n" + chiLines(0, 16, 30.578), ""},
        {"unequal totals, same shape", ramp, doubled, false, true, "", true, "", ""},
        {"chi2 20 below 21.666; KS D = 1 fails", peakA, peakB, false, false, ksLines(1, 10, k10), true, "",
         ""},
        {"chi2 22 above 21.666", peakC, peakD, false, false, ksLines(1, 10, 1.63 * std::sqrt(22.0 / 121.0)),
         false, chiLines(22, 10, 21.666), ""},
        {"KS passes on small totals",
         {5, 0},
         {0, 5},
         false,
         true,
         "",
         false,
         chiLines(10, 2, -1),
         chiError + chiError},
        {"KS fails one count later",
         {6, 0},
         {0, 6},
         false,
         false,
         ksLines(1, 2, 1.63 * std::sqrt(12.0 / 36.0)),
         false,
         chiLines(12, 2, -1),
         chiError + chiError},
        {"11 cells have no chi-squared value", std::vector<int>(11, 3), std::vector<int>(11, 3), false, true,
         "", false, chiLines(0, 11, -1), chiError + chiError},
        {"empty second histogram", flat, std::vector<int>(16, 0), false, false, ksLines(1, 16, 0), false,
         chiLines(INFINITY, 16, 30.578), ""},
        {"empty first histogram, verbose", std::vector<int>(16, 0), flat, true, false,
         "Totals: 0  16\n" + ksLines(1, 16, 0), false, "Totals: 0  16\n" + chiLines(INFINITY, 16, 30.578),
         ""},
        {"both empty", std::vector<int>(10, 0), std::vector<int>(10, 0), false, false, ksLines(0, 10, 0),
         false, chiLines(INFINITY, 10, 21.666), ""},
        {"no cells",
         {},
         {},
         false,
         false,
         ksLines(0, 0, 0),
         false,
         chiLines(INFINITY, 0, -1),
         chiError + chiError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both checks get one cell count for two arrays, so unequal lengths would let them read
        // past the shorter one.
        ASSERT_EQ(c.first.size(), c.second.size());
        const int numCells = static_cast<int>(c.first.size());
        ExternalTester tester(1000);
        tester.setVerbose(c.verbose);
        {
            // A separate capture for each check keeps their texts apart, so a line printed by the
            // wrong check cannot hide among the other's output.
            zdtest::StreamCapture capture;
            EXPECT_EQ(tester.testKS(numCells, c.first.data(), c.second.data()), c.ksPass);
            EXPECT_EQ(capture.cout(), c.ksOut);
            EXPECT_EQ(capture.cerr(), "");
        }
        {
            zdtest::StreamCapture capture;
            EXPECT_EQ(tester.testChi(numCells, c.first.data(), c.second.data()), c.chiPass);
            EXPECT_EQ(capture.cout(), c.chiOut);
            // The statistic lines and the lookup error go to different streams, so a case can
            // expect text on both at once.
            EXPECT_EQ(capture.cerr(), c.chiErr);
        }
    }
}

TEST(SuiteChecks, KolmogorovSmirnovMaximumAndLargeTotals) {
    ExternalTester tester(1000);
    tester.setVerbose(true);
    {
        // Running shares differ most after cell 1: 2/6 - 0/6.
        const int first[] = {1, 1, 2, 2}, second[] = {0, 0, 3, 3};
        // The running shares differ by 1/6, 2/6, 1/6 and 0 after the four cells. The distance must
        // be that maximum, 0.333, and not the last difference; it stays below the critical 0.941.
        zdtest::StreamCapture capture;
        EXPECT_TRUE(tester.testKS(4, first, second));
        EXPECT_EQ(capture.cout(), "Totals: 6  6\n" + ksLines(2.0 / 6.0, 4, 1.63 * std::sqrt(12.0 / 36.0)));
    }
    {
        // The product of the totals (10^10) exceeds int; the critical value must not.
        const int first[] = {50000, 50000}, second[] = {50000, 50000};
        zdtest::StreamCapture capture;
        EXPECT_TRUE(tester.testKS(2, first, second));
        // The expected value uses the simplified form 2 / 100000, which equals 200000 / 10^10, so
        // no large product is needed on this side. It comes to about 0.00729.
        EXPECT_EQ(capture.cout(),
                  "Totals: 100000  100000\n" + ksLines(0, 2, 1.63 * std::sqrt(2.0 / 100000.0)));
    }
}

// ---------------------------------------------------------------------------------------------
// Reference targets
// ---------------------------------------------------------------------------------------------

TEST(ReferenceTargets, DimensionsAndBounds) {
    UnscaledUniform1D uniform;
    Gamma1D gamma;
    Gaussian2D gaussian;
    struct Case {
        const char* name;
        ZelDREAM::ProbabilityWeightFunction* target;
        std::vector<bool> lowerFlag, upperFlag;
        std::vector<double> lower, upper;
    };
    // The gamma target is open above: its upper flag is false and the value reported with it is
    // 0.0. Beta1D is not listed because its vector bounds come back empty, as
    // BetaAnswersOnlyThroughArrayForms shows.
    const Case cases[] = {{"uniform", &uniform, {true}, {true}, {-1.0}, {1.0}},
                          {"gamma", &gamma, {true}, {false}, {-2.0}, {0.0}},
                          {"gaussian", &gaussian, {true, true}, {true, true}, {-1.0, -1.0}, {1.0, 1.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.target->getNumDimensions(), static_cast<int>(c.lower.size()));
        std::vector<bool> lowerFlag, upperFlag;
        std::vector<double> lower, upper;
        // The element type of the vectors chooses the overload: bool asks whether a bound exists,
        // double asks for its value. Both pairs start empty, so the comparisons also prove that
        // the target sizes them to its dimension.
        c.target->getDomainBounds(lowerFlag, upperFlag);
        c.target->getDomainBounds(lower, upper);
        EXPECT_EQ(lowerFlag, c.lowerFlag);
        EXPECT_EQ(upperFlag, c.upperFlag);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
        // Longer vectors keep their length; only the leading entries are written.
        std::vector<bool> longFlags(4, false), longUpper(4, false);
        std::vector<double> longLower(4, 7.0), longUpperValues(4, 7.0);
        c.target->getDomainBounds(longFlags, longUpper);
        c.target->getDomainBounds(longLower, longUpperValues);
        // The size must hold before index 3 is read. That entry lies beyond even the
        // two-dimensional target, so it has to keep its starting value.
        ASSERT_EQ(longFlags.size(), 4u);
        ASSERT_EQ(longLower.size(), 4u);
        EXPECT_EQ(longLower[0], c.lower[0]);
        EXPECT_EQ(longLower[3], 7.0);
        EXPECT_EQ(longFlags[0], c.lowerFlag[0]);
        EXPECT_FALSE(longFlags[3]);
    }
}

TEST(ReferenceTargets, UniformIsOneInBothForms) {
    UnscaledUniform1D uniform;
    const std::vector<double> x = {-0.9, 0.0, 1.0};
    // The log form is also expected to answer 1.0, not log(1) = 0. A constant added to a log
    // weight does not change the comparison between two points.
    for (bool useLog : {true, false}) {
        std::vector<double> y;
        uniform.evaluate(x, y, useLog);
        EXPECT_EQ(y, std::vector<double>(3, 1.0));
    }
    // The vector is longer than the batch, so the last two entries show whether the target writes
    // past its three points or shrinks the output.
    std::vector<double> y(5, 7.0);
    uniform.evaluate(x, y, false);
    EXPECT_EQ(y, (std::vector<double>{1.0, 1.0, 1.0, 7.0, 7.0}));
}

TEST(ReferenceTargets, BetaAnswersOnlyThroughArrayForms) {
    Beta1D beta;
    ZelDREAM::BetaPDF reference(-1.0, 1.0, 2.0, 5.0);
    EXPECT_EQ(beta.getNumDimensions(), 1);
    EXPECT_EQ(beta.getAPIversion(), 5);

    const std::vector<double> x = {-0.95, -0.6, -0.2, 0.3, 0.9};
    std::vector<double> y;
    beta.evaluate(x, y, false);
    // An empty result is how this target shows that it does not answer the vector form. Callers
    // that hold only this form get no values and no exception.
    EXPECT_TRUE(y.empty());
    std::vector<bool> lowerFlag(1, false), upperFlag(1, false);
    std::vector<double> lower(1, 0.0), upper(1, 0.0);
    beta.getDomainBounds(lowerFlag, upperFlag);
    beta.getDomainBounds(lower, upper);
    EXPECT_TRUE(lower.empty());

    for (bool useLog : {false, true}) {
        // One slot more than the points acts as a guard: it has to stay 0.0 after the call.
        std::vector<double> out(x.size() + 1, 0.0);
        beta.evaluate(static_cast<int>(x.size()), x.data(), out.data(), useLog);
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_EQ(out[i], useLog ? reference.getDensityLog(x[i]) : reference.getDensity(x[i])) << x[i];
        EXPECT_EQ(out[x.size()], 0.0);
    }
    // A batch of zero or negative size must write nothing, so a single double is enough as output
    // even though x holds five points.
    double untouched = 3.0;
    beta.evaluate(0, x.data(), &untouched, false);
    beta.evaluate(-2, x.data(), &untouched, false);
    EXPECT_EQ(untouched, 3.0);

    // The array forms take plain pointers, one element per dimension, so the addresses of two
    // neighbouring elements serve as the lower and the upper array of a one-dimensional target.
    bool flags[2] = {false, false};
    double values[2] = {0.0, 0.0};
    beta.getDomainBounds(&flags[0], &flags[1]);
    beta.getDomainBounds(&values[0], &values[1]);
    EXPECT_TRUE(flags[0] && flags[1]);
    EXPECT_EQ(values[0], -1.0);
    EXPECT_EQ(values[1], 1.0);
}

TEST(ReferenceTargets, GammaAndGaussianDensities) {
    Gamma1D gamma;
    ZelDREAM::GammaPDF gammaReference(-2.0, 9.0, 2.0);
    const std::vector<double> x = {-1.5, 0.5, 2.5, 7.0};
    for (bool useLog : {false, true}) {
        std::vector<double> y;
        gamma.evaluate(x, y, useLog);
        // The loop below indexes y by the points of x, so a short result has to end the test
        // first.
        ASSERT_EQ(y.size(), x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_EQ(y[i], useLog ? gammaReference.getDensityLog(x[i]) : gammaReference.getDensity(x[i]));
    }

    Gaussian2D gaussian;
    // The target treats its two coordinates as independent with the same density. One reference
    // object therefore serves both: densities multiply, and log densities add.
    ZelDREAM::TruncatedGaussianPDF coordinate(-0.5, 0.1, -1.0, 1.0);
    const double peak = coordinate.getDensity(-0.5), logPeak = coordinate.getDensityLog(-0.5);
    std::vector<double> y;
    gaussian.evaluate({-0.5, -0.5}, y, false);
    EXPECT_EQ(y, std::vector<double>{peak * peak});
    // Emptying the vector makes the second call size it again; the value left from the density
    // form could otherwise stand in for a missing answer.
    y.clear();
    gaussian.evaluate({-0.5, -0.5}, y, true);
    EXPECT_EQ(y, std::vector<double>{logPeak + logPeak});

    std::vector<double> longY(10, 7.0);
    // Four numbers are two points stored one after the other, (0.2, -0.9) and (-0.5, 0.4). Four
    // different coordinates make a swapped layout visible.
    gaussian.evaluate({0.2, -0.9, -0.5, 0.4}, longY, false);
    ASSERT_EQ(longY.size(), 10u);
    EXPECT_EQ(longY[0], coordinate.getDensity(0.2) * coordinate.getDensity(-0.9));
    EXPECT_EQ(longY[1], coordinate.getDensity(-0.5) * coordinate.getDensity(0.4));
    EXPECT_EQ(longY[2], 7.0);
    // The opposite case to longY: a vector shorter than the batch has to grow from one entry to
    // two.
    std::vector<double> shortY(1, 7.0);
    gaussian.evaluate({0.2, -0.9, -0.5, 0.4}, shortY, false);
    EXPECT_EQ(shortY.size(), 2u);
}

TEST(ReferenceTargets, InitialSamplesComeFromTheCLibraryGenerator) {
    UnscaledUniform1D uniform;
    Beta1D beta;
    Gamma1D gamma;
    Gaussian2D gaussian;
    struct Case {
        const char* name;
        ZelDREAM::ProbabilityWeightFunction* target;
        double scale, offset;
    };
    // Scale and offset give the range of the starting points: [-1, 1] for three targets and [-1,
    // 9] for the gamma one, which is not bounded above.
    const Case cases[] = {{"uniform", &uniform, 2.0, -1.0},
                          {"beta", &beta, 2.0, -1.0},
                          {"gamma", &gamma, 10.0, -1.0},
                          {"gaussian", &gaussian, 2.0, -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int d = c.target->getNumDimensions();
        // The expected values are drawn first, in coordinate order, with the same calls the target
        // should make. The second reset to the same seed replays the sequence for the target
        // itself.
        std::srand(4242);
        std::vector<double> expected(static_cast<std::size_t>(d));
        for (double& value : expected)
            value = c.scale * (std::rand() / 2147483647.0) + c.offset;
        std::srand(4242);
        // The filler 99.0 lies outside the ranges in the table, so a coordinate the target leaves
        // unwritten cannot match.
        std::vector<double> x(static_cast<std::size_t>(d), 99.0);
        c.target->getInitialSample(x.data());
        EXPECT_EQ(x, expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------------------------

TEST(SuiteReport, BannerAndSummaryTexts) {
    EXPECT_EQ(dashes.size(), 69u);
    EXPECT_EQ(title.size(), 52u);
    EXPECT_EQ(fails.size(), 69u);
    ExternalTester tester(1000);
    // These values, cast to the enumeration, select no scenario. The report then has a banner and
    // a summary with no rows between them, and the verdict is true.
    for (int value : {3, 4, 1000, -1, INT_MIN}) {
        zdtest::StreamCapture capture;
        EXPECT_TRUE(tester.Test(static_cast<TestList>(value))) << value;
        EXPECT_EQ(capture.cout(), banner() + "\n" + successSummary()) << value;
        EXPECT_EQ(capture.cerr(), "");
    }
}

// Too few samples for one transition: the sample histograms stay empty and every check fails,
// which makes the whole report exact.
TEST(SuiteReport, StarvedRunFailsEveryScenario) {
    // One empty histogram against a filled one gives distance 1 and critical value 0. The cell
    // counts differ by scenario: 16 for the uniform, 10 for the beta and 21 for the gamma target.
    const std::string ks1D = ksLines(1, 16, 0) + row("Distribution", "Uniform 1D", "FAIL") +
                             ksLines(1, 10, 0) + row("Distribution", "Beta 1D", "FAIL") + ksLines(1, 21, 0) +
                             row("Distribution", "Gamma 1D", "FAIL");
    // Both comparisons appear although the first has already failed, so the scenario must not stop
    // early. They share a single result row at the end.
    const std::string gauss =
        chiLines(INFINITY, 16, 30.578) +
        "FAIL: mismatch between true Gaussian PDF and dream samples from Gaussian PFD\n" +
        chiLines(INFINITY, 16, 30.578) +
        "FAIL: mismatch between true Gaussian PDF and dream samples from interpolated Gaussian PFD\n" +
        row("Distribution", "Truncated Gaussian 2D", "FAIL");
    const std::string inference =
        "FAIL: could not identify the frequency and correction for the inference test\n" +
        row("Inference", "Signal Frequency 2D", "FAIL");
    {
        // This selection runs the four distribution scenarios and no inference, which is why the
        // expected text has no inference row.
        ExternalTester tester(49);
        zdtest::StreamCapture capture;
        EXPECT_FALSE(tester.Test(test_distributions));
        EXPECT_EQ(capture.cout(), banner() + ks1D + gauss + "\n" + failureSummary());
        EXPECT_EQ(capture.cerr(), "");
    }
    {
        ExternalTester tester(9);
        zdtest::StreamCapture capture;
        EXPECT_FALSE(tester.Test(test_inference));
        EXPECT_EQ(capture.cout(), banner() + inference + "\n" + failureSummary());
    }
    {
        ExternalTester tester(9);
        tester.setVerbose(true);
        zdtest::StreamCapture capture;
        // Calling a scenario directly gives its lines and its row without banner or summary. With
        // no samples collected, the inferred values print as nan.
        EXPECT_FALSE(tester.testModelLikelihoodAlpha());
        EXPECT_EQ(capture.cout(), "inferred frequency: nan   actual: 1.0\n"
                                  "inferred correction: nan   actual: 0.942478\n" +
                                      inference);
    }
    {
        // At size 0 the reference histogram is empty as well, so the distance is 0 and not 1 as
        // with 49 samples. The check still fails, because the critical value is 0 too.
        ExternalTester tester(0);
        tester.setVerbose(true);
        zdtest::StreamCapture capture;
        EXPECT_FALSE(tester.testUniform1D());
        EXPECT_EQ(capture.cout(),
                  "Totals: 0  0\n" + ksLines(0, 16, 0) + row("Distribution", "Uniform 1D", "FAIL"));
    }
}

// The whole suite at its default size with the fixed seed. The starting points come from the C
// library generator, so it is put in the state of a fresh process first.
TEST(SuiteReport, DefaultRunPasses) {
    std::srand(1);
    ExternalTester tester(1000);
    zdtest::StreamCapture capture;
    // The verdict is stored and checked later, so the run itself stays inside the capture and both
    // streams can be compared as a whole.
    const bool verdict = tester.Test(test_all);
    // A quiet run that passes prints no statistic lines, so the report consists of the five rows
    // alone between banner and summary.
    const std::string expected =
        banner() + row("Distribution", "Uniform 1D", "Pass") + row("Distribution", "Beta 1D", "Pass") +
        row("Distribution", "Gamma 1D", "Pass") + row("Distribution", "Truncated Gaussian 2D", "Pass") +
        row("Inference", "Signal Frequency 2D", "Pass") + "\n" + successSummary();
    EXPECT_TRUE(verdict);
    EXPECT_EQ(capture.cout(), expected);
    EXPECT_EQ(capture.cerr(), "");
    // This pins the helper itself against spelled-out padding: 15 - 12 = 3, 30 - 10 = 20 and 15 -
    // 4 = 11 spaces. Without it, a mistake in row() would be hard to tell from one in the driver.
    EXPECT_EQ(row("Distribution", "Uniform 1D", "Pass"), std::string(3, ' ') + "Distribution" +
                                                             std::string(20, ' ') + "Uniform 1D" +
                                                             std::string(11, ' ') + "Pass\n");
}

TEST(SuiteReport, VerboseRunShowsEveryCheck) {
    std::srand(1);
    ExternalTester tester(1000);
    tester.setVerbose(true);
    zdtest::StreamCapture capture;
    tester.testUniform1D();
    const std::string out = capture.cout();
    // Totals first, both histograms holding all 1000 values, then the statistic lines and the row.
    EXPECT_EQ(out.rfind("Totals: 1000  1000\nKomogorov-Smirnov test value = ", 0), 0u) << out;
    // Two totals of 1000 give sqrt(2000 / 10^6), so the printed critical value is about 0.0729.
    EXPECT_NE(out.find("\nCritical K-S value = " + num(1.63 * std::sqrt(2000.0 / 1e6)) + "\n"),
              std::string::npos);
    // The last 61 characters are exactly one row, which shows that nothing is printed after it.
    EXPECT_EQ(out.substr(out.size() - 61), row("Distribution", "Uniform 1D", "Pass"));
}
