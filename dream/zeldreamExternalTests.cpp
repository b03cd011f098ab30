/*
 * Checks the sampler statistically on problems whose answer is known beforehand. A distribution
 * scenario seeds one generator, draws reference values from it, lets the sampler draw from the
 * same generator, thins the chains and compares the two histograms by a Kolmogorov-Smirnov or
 * chi-squared test. The inference scenario instead compares posterior means with the parameters
 * that made the data. Because the generator is shared within a scenario, the order of draws
 * matters: moving one changes the numbers that follow. Test() runs the chosen groups and combines
 * their verdicts.
 */
#include "zeldreamExternalTests.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"

namespace {

// getSample01() repeats this value as a floating-point literal; the two must stay equal for
// samples to remain below 1.
constexpr int testRngModulus = 2097165; // 2^21 + 13
constexpr int fixedSeed = 12;
constexpr double pi = 3.14159265358979323846;

const char* const dashLine = "---------------------------------------------------------------------";
const char* const failLine = "FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL FAIL";

//! Counts below zero behave as zero: no draws, no transitions.
int nonNegative(int count) {
    return count > 0 ? count : 0;
}

//! 3N burn-in transitions, saturated instead of overflowing int.
int threeTimes(int count) {
    // The largest count that is still multiplied is 715827882, which gives 2147483646, one less
    // than INT_MAX.
    return count > INT_MAX / 3 ? INT_MAX : 3 * count;
}

//! The kept part of a thinned collection: of every block of thinningFactor collected transitions
//! (perTransition values each) only the last one, blocks back to back.
std::vector<double> keepThinned(const double* collected, int numKept, std::size_t perTransition) {
    const std::size_t factor = static_cast<std::size_t>(ExternalTester::thinningFactor);
    std::vector<double> kept(static_cast<std::size_t>(numKept) * perTransition);
    for (std::size_t k = 0; k < static_cast<std::size_t>(numKept); ++k) {
        // Skips k whole blocks and then factor - 1 transitions. Were the factor 4, k = 0 would
        // take transition 3 and k = 1 transition 7, so the source must hold at least factor *
        // numKept transitions.
        const double* block = collected + (k * factor + factor - 1) * perTransition;
        std::copy(block, block + perTransition,
                  kept.begin() + static_cast<std::ptrdiff_t>(k * perTransition));
    }
    return kept;
}

//! Points the sampler at `target` with `numChains` chains and `correction` on every dimension,
//! the sampler and the correction both drawing from the scenario's generator; a non-empty
//! `interruptCheck` runs after every transition.
void setUpSampler(ZelDREAM::ZelvarionDREAM& sampler, const TestRNG& rng,
                  ZelDREAM::ProbabilityWeightFunction& target, int numChains,
                  ZelDREAM::GaussianPDF& correction, const std::function<void()>& interruptCheck) {
    // An empty std::function throws when called, so the callback is installed only for a non-empty
    // one. The lambda keeps a reference, not a copy: the caller's function object must outlive the
    // sampler's runs, which the tester's own member does.
    if (interruptCheck)
        sampler.setProgressCallback(
            [&interruptCheck](const ZelDREAM::SamplingProgress&) { interruptCheck(); });
    sampler.overwriteBaseUnifrom(&rng);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setNumChains(numChains);
    correction.overwriteBaseUnifrom(&rng);
    sampler.setCorrectionAll(&correction);
}

//! Collects thinningFactor * numKept transitions after `burnIn` into a vector and keeps the thinned
//! part (perTransition values per kept transition).
std::vector<double> collectThinned(ZelDREAM::ZelvarionDREAM& sampler, int burnIn, int numKept,
                                   std::size_t perTransition, bool useLogForm) {
    std::vector<double> collected;
    sampler.collectSamples(burnIn, ExternalTester::thinningFactor * numKept, collected, useLogForm);
    return keepThinned(collected.data(), numKept, perTransition);
}

//! Counts one value whose scaled position (before rounding down) is `scaled`. Values below the
//! first cell and NaN are never counted; values past the last cell are counted in it only when
//! `lastTakesAbove`, and dropped otherwise. Comparing in double keeps the int conversion defined.
void countCell(int* histogram, int numCells, double scaled, bool lastTakesAbove) {
    // Rounding down, not truncating, matters just below the first cell: -0.1 becomes -1 and is
    // rejected, whereas a plain int conversion would put it in cell 0.
    double cell = std::floor(scaled);
    // The negated comparison also catches NaN, for which every ordered comparison is false.
    if (!(cell >= 0.0))
        return;
    if (cell >= static_cast<double>(numCells)) {
        if (!lastTakesAbove)
            return;
        cell = static_cast<double>(numCells - 1);
    }
    ++histogram[static_cast<int>(cell)];
}

//! One coordinate of the 4 x 4 grid over [-1, 1]^2: squares of side 0.5, the value 1 in the last.
int squareIndex(double v) {
    // Needs v in [-1, 1]. For example 0.3 gives floor(2.6) = 2, while v = 1 gives 4, which the
    // minimum brings back to 3 so that the upper edge belongs to the last square.
    return std::min(3, static_cast<int>(std::floor(2.0 * (v + 1.0))));
}

//! Counts the point (x0, x1) in the 4 x 4 histogram; a point outside [-1, 1]^2 (or with a NaN
//! coordinate) is reported on its bad-value line and not counted.
void countSquare(int* histogram, double x0, double x1) {
    // Asking for "inside" and negating the answer sends NaN to the error branch. It also keeps the
    // index below within 0 to 15.
    if (!(std::fabs(x0) <= 1.0 && std::fabs(x1) <= 1.0)) {
        std::cout << "ERROR: bad value: " << x0 << "  " << x1 << std::endl;
        return;
    }
    // x0 picks the row and x1 the column: (0.3, -1) lands in cell 4 * 2 + 0 = 8.
    ++histogram[4 * squareIndex(x0) + squareIndex(x1)];
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TestRNG
// ---------------------------------------------------------------------------------------------

TestRNG::TestRNG(int seed) : state(seed % testRngModulus) {
    // The remainder of a negative seed is negative in C++. Seed -5 becomes 2097160, so the state
    // always starts within 0 to 2097164, as the overflow bound in getSample01() requires.
    if (state < 0)
        state += testRngModulus;
}

TestRNG::~TestRNG() = default;

// Advances the state even though the method is const, so everything holding this generator shares
// one sequence. Seed 12 moves to state 511 * 12 + 127 = 6259 and returns about 0.00298. Results
// lie in [0, 1).
double TestRNG::getSample01() const {
    // state < 2097165, so 511 * state + 127 < 2^31: no overflow.
    state = (511 * state + 127) % testRngModulus;
    return static_cast<double>(state) / 2097165.0;
}

// ---------------------------------------------------------------------------------------------
// ExternalTester: settings and checks
// ---------------------------------------------------------------------------------------------

ExternalTester::ExternalTester(int numTestSamples) : numTestSamples(numTestSamples), randomSeed(-1) {
    widthCategory = 15;
    widthCase = 30;
    widthResult = 15;
    verbose = false;
}

ExternalTester::~ExternalTester() = default;

void ExternalTester::setVerbose(bool verbose) {
    this->verbose = verbose;
}

void ExternalTester::resetRandomSeed() {
    // Replaces the fixed seed by the current time, so later scenarios differ from run to run;
    // without this call they repeat the same draws.
    randomSeed = static_cast<int>(std::time(nullptr));
}

int ExternalTester::scenarioSeed() const {
    // The value -1 set by the constructor means "no reseed". Each scenario builds its own
    // generator from this seed, so its draws do not depend on which scenarios ran before it. A
    // negative seed is acceptable, because TestRNG folds it into range.
    return randomSeed == -1 ? fixedSeed : randomSeed;
}

// Sums in long long, since int cells may add up to more than an int holds. The result tells the
// callers whether both histograms have samples, that is, whether they may divide by the totals.
bool ExternalTester::computeTotals(int numCells, const int* first, const int* second, long long& totalFirst,
                                   long long& totalSecond) {
    totalFirst = 0;
    totalSecond = 0;
    for (int i = 0; i < numCells; ++i) {
        totalFirst += first[i];
        totalSecond += second[i];
    }
    if (verbose)
        std::cout << "Totals: " << totalFirst << "  " << totalSecond << std::endl;
    return totalFirst > 0 && totalSecond > 0;
}

// Finds the largest gap between the two cumulative shares, so totals may differ. Cells {2, 2}
// against {1, 3} give shares 0.5 and 0.25 after the first cell, hence a distance of 0.25.
bool ExternalTester::testKS(int numCells, const int* first, const int* second) {
    long long a = 0, b = 0;
    bool nonEmpty = computeTotals(numCells, first, second, a, b);

    // The cumulative share of an empty histogram counts as 0, and its critical value as 0: the
    // lines stay meaningful and the check fails without dividing by zero.
    double maxDistance = 0.0;
    long long runningFirst = 0, runningSecond = 0;
    for (int i = 0; i < numCells; ++i) {
        runningFirst += first[i];
        runningSecond += second[i];
        double shareFirst = a > 0 ? static_cast<double>(runningFirst) / static_cast<double>(a) : 0.0;
        double shareSecond = b > 0 ? static_cast<double>(runningSecond) / static_cast<double>(b) : 0.0;
        maxDistance = std::max(maxDistance, std::fabs(shareFirst - shareSecond));
    }
    double critical = 0.0;
    if (nonEmpty) {
        double da = static_cast<double>(a), db = static_cast<double>(b);
        // The threshold shrinks as samples grow: two totals of 1000 give 1.63 * sqrt(2000 /
        // 1000000), about 0.073.
        critical = 1.63 * std::sqrt((da + db) / (da * db));
    }

    // The comparison has to stay strict: with two empty histograms both numbers are 0, and "not
    // greater" would let the check pass.
    bool pass = maxDistance < critical;
    if (!pass || verbose) {
        std::cout << "Komogorov-Smirnov test value = " << maxDistance << " num cells: " << numCells
                  << std::endl;
        std::cout << "Critical K-S value = " << critical << std::endl;
    }
    return pass;
}

// Two-sample chi-squared test: squared differences of the rescaled counts, each divided by the
// cell's combined count, are summed and held against the critical value for numCells - 1 degrees
// of freedom.
bool ExternalTester::testChi(int numCells, const int* first, const int* second) {
    long long a = 0, b = 0;
    bool nonEmpty = computeTotals(numCells, first, second, a, b);

    // Without samples on one side there is no evidence of a match: the statistic is infinite.
    double chi2 = std::numeric_limits<double>::infinity();
    if (nonEmpty) {
        double da = static_cast<double>(a), db = static_cast<double>(b);
        // The factors make unequal totals comparable. With totals 100 and 400 they are 2 and 0.5,
        // so a cell holding 10 and 40 gives 20 - 20 = 0 and adds nothing to the statistic.
        double scaleFirst = std::sqrt(db / da), scaleSecond = std::sqrt(da / db);
        chi2 = 0.0;
        for (int i = 0; i < numCells; ++i) {
            // Widened before the addition, as two large int counts could overflow together.
            long long both = static_cast<long long>(first[i]) + second[i];
            // A cell empty on both sides would compute 0 / 0, and the NaN would spoil the whole
            // sum and fail the test.
            if (both < 1)
                continue;
            double diff = first[i] * scaleFirst - second[i] * scaleSecond;
            chi2 += diff * diff / static_cast<double>(both);
        }
    }

    // 16 cells mean 15 degrees of freedom and a limit of 30.578. An infinite statistic is below no
    // limit, so a missing sample set fails here.
    bool pass = chi2 < getChiValue(numCells - 1);
    if (!pass || verbose) {
        std::cout << "Chi-Squared test value = " << chi2 << " num cells: " << numCells << std::endl;
        double critical = getChiValue(numCells - 1);
        std::cout << "Critical Chi-Squared value = " << critical << std::endl;
    }
    return pass;
}

double ExternalTester::getChiValue(int degreesOfFreedom) {
    // Only these degrees of freedom are known, so a histogram with another cell count needs its
    // own case first. The fallback of -1 makes testChi() fail, because its statistic is never
    // negative.
    switch (degreesOfFreedom) {
        case 9:
            return 21.666;
        case 15:
            return 30.578;
        case 19:
            return 36.191;
        case 20:
            return 37.566;
        case 24:
            return 42.98;
        case 49:
            return 74.919;
        case 99:
            return 134.642;
        case 124:
            return 163.546;
        default:
            std::cerr << "ERROR: unhanded number of degrees of freedom!" << std::endl;
            return -1.0;
    }
}

void ExternalTester::printResult(const char* category, const char* name, bool pass) {
    // std::setw acts on the next output only, hence one per column. A text longer than its column
    // is printed in full and shifts the rest of the line.
    std::cout << std::setw(widthCategory) << category;
    std::cout << std::setw(widthCase) << name;
    std::cout << std::setw(widthResult) << (pass ? "Pass" : "FAIL");
    std::cout << std::endl;
}

// ---------------------------------------------------------------------------------------------
// One-dimensional scenarios: 50 chains, N reference draws against N thinned samples
// ---------------------------------------------------------------------------------------------

bool ExternalTester::testUniform1D() {
    const int numChains = 50, numCells = 16;
    const int count = nonNegative(numTestSamples);
    // Each kept transition yields one value per chain, so the division rounds the sample down to
    // whole transitions. A count of 1020 gives 20 kept transitions and 1000 samples against 1020
    // references; testKS() compares shares, so the difference does no harm.
    const int numKept = count / numChains;
    const int numSamples = numKept * numChains;
    TestRNG rng(scenarioSeed());

    std::vector<double> reference(static_cast<std::size_t>(count));
    // Maps [0, 1) to [-1, 1). These draws come before the sampler touches the generator, so their
    // number also fixes where the sampler's own sequence begins.
    for (double& value : reference)
        value = 2.0 * rng.getSample01() - 1.0;

    ZelDREAM::ZelvarionDREAM sampler;
    ZelDREAM::GaussianPDF correction(0.0, 0.01);
    setUpSampler(sampler, rng, uniform1D, numChains, correction, interruptCheck);

    std::vector<double> samples = collectThinned(sampler, threeTimes(count), numKept, numChains, false);

    std::vector<int> referenceCounts(numCells, 0), sampleCounts(numCells, 0);
    for (int i = 0; i < count; ++i) {
        // Sixteen cells of width 1/8 start at -1: 0.3 gives 10.4 and lands in cell 10. A value of
        // exactly 1 gives 16 and is dropped, as are values outside the interval.
        countCell(referenceCounts.data(), numCells, (reference[i] + 1.0) * 8.0, false);
        if (i < numSamples)
            countCell(sampleCounts.data(), numCells, (samples[i] + 1.0) * 8.0, false);
    }

    bool pass = testKS(numCells, referenceCounts.data(), sampleCounts.data());
    printResult("Distribution", "Uniform 1D", pass);
    return pass;
}

bool ExternalTester::testBeta1D() {
    const int numChains = 50, numCells = 10;
    const int count = nonNegative(numTestSamples);
    const int numKept = count / numChains;
    const int numSamples = numKept * numChains;
    TestRNG rng(scenarioSeed());

    ZelDREAM::BetaPDF distribution(-1.0, 1.0, 2.0, 5.0);
    // The distribution must get the scenario's generator before the first getSample(), or the
    // references would not follow from the seed.
    distribution.overwriteBaseUnifrom(&rng);
    std::vector<double> reference(static_cast<std::size_t>(count));
    for (double& value : reference)
        value = distribution.getSample();

    ZelDREAM::ZelvarionDREAM sampler;
    ZelDREAM::GaussianPDF correction(0.0, 0.0009);
    setUpSampler(sampler, rng, beta1D, numChains, correction, interruptCheck);

    std::vector<double> samples = collectThinned(sampler, threeTimes(count), numKept, numChains, false);

    // The cell rule divides by 0.2 (not multiplies by 5): the two differ on some boundaries.
    std::vector<int> referenceCounts(numCells, 0), sampleCounts(numCells, 0);
    for (int i = 0; i < count; ++i) {
        // Ten cells of width 0.2 cover [-1, 1]: 0.3 gives about 6.5 and lands in cell 6.
        // References and samples must use the same expression, or a value on a boundary could be
        // counted in different cells.
        countCell(referenceCounts.data(), numCells, (reference[i] + 1.0) / 0.2, false);
        if (i < numSamples)
            countCell(sampleCounts.data(), numCells, (samples[i] + 1.0) / 0.2, false);
    }

    bool pass = testKS(numCells, referenceCounts.data(), sampleCounts.data());
    printResult("Distribution", "Beta 1D", pass);
    return pass;
}

bool ExternalTester::testGamma1D() {
    const int numChains = 50, numCells = 21;
    const int count = nonNegative(numTestSamples);
    const int numKept = count / numChains;
    const int numSamples = numKept * numChains;
    TestRNG rng(scenarioSeed());

    ZelDREAM::GammaPDF distribution(-2.0, 9.0, 2.0);
    distribution.overwriteBaseUnifrom(&rng);
    std::vector<double> reference(static_cast<std::size_t>(count));
    for (double& value : reference)
        value = distribution.getSample();

    ZelDREAM::ZelvarionDREAM sampler;
    ZelDREAM::GaussianPDF correction(0.0, 0.04);
    setUpSampler(sampler, rng, gamma1D, numChains, correction, interruptCheck);

    // This scenario uses the form of collectSamples() that returns a raw array, so the vector and
    // the array form are both exercised. The unique_ptr takes ownership and frees the array even
    // if thinning throws.
    std::unique_ptr<double[]> collected(
        sampler.collectSamples(threeTimes(count), thinningFactor * numKept, false));
    std::vector<double> samples = keepThinned(collected.get(), numKept, numChains);
    // The thinned copy is all that is needed from here on, so the much longer collection is
    // released before the counting.
    collected.reset();

    // Cells of width 0.5 from -2; the last one also holds every value of 8 or more.
    std::vector<int> referenceCounts(numCells, 0), sampleCounts(numCells, 0);
    for (int i = 0; i < count; ++i) {
        // Cell 20 starts at 8, since (8 + 2) * 2 = 20; a value of 12 gives 28 and is counted there
        // too, so the long upper tail stays in the totals.
        countCell(referenceCounts.data(), numCells, (reference[i] + 2.0) * 2.0, true);
        if (i < numSamples) {
            countCell(sampleCounts.data(), numCells, (samples[i] + 2.0) * 2.0, true);
            // countCell() drops such a value silently, so it is reported here. The message alone
            // does not fail the scenario; the verdict rests on testKS().
            if (samples[i] < -2.0)
                std::cout << "ERROR: bad value: " << samples[i] << std::endl;
        }
    }

    bool pass = testKS(numCells, referenceCounts.data(), sampleCounts.data());
    printResult("Distribution", "Gamma 1D", pass);
    return pass;
}

// ---------------------------------------------------------------------------------------------
// Two-dimensional scenario and inference: 100 chains
// ---------------------------------------------------------------------------------------------

bool ExternalTester::testGaussian2D() {
    const int numChains = 100, numCells = 16;
    const int count = nonNegative(numTestSamples);
    const int numKept = count / numChains;
    const int numSamples = numKept * numChains;
    TestRNG rng(scenarioSeed());

    ZelDREAM::TruncatedGaussianPDF distribution(-0.5, 0.1, -1.0, 1.0);
    distribution.overwriteBaseUnifrom(&rng);
    // The two coordinates are independent draws from one distribution, stored as consecutive
    // pairs: point i occupies entries 2i and 2i + 1.
    std::vector<double> reference(2 * static_cast<std::size_t>(count));
    for (double& value : reference)
        value = distribution.getSample();

    ZelDREAM::ZelvarionDREAM sampler;
    ZelDREAM::GaussianPDF correction(0.0, 0.0001);
    setUpSampler(sampler, rng, gaussian2D, numChains, correction, interruptCheck);

    // A transition now holds two coordinates for each of the 100 chains, so thinning must move
    // blocks of 200 values. With 100 here it would cut transitions in half.
    std::vector<double> samples = collectThinned(sampler, threeTimes(count), numKept, 2 * numChains, false);

    std::vector<int> referenceCounts(numCells, 0), sampleCounts(numCells, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        countSquare(referenceCounts.data(), reference[2 * i], reference[2 * i + 1]);
        if (i < static_cast<std::size_t>(numSamples))
            countSquare(sampleCounts.data(), samples[2 * i], samples[2 * i + 1]);
    }
    bool exactPass = testChi(numCells, referenceCounts.data(), sampleCounts.data());
    if (!exactPass)
        std::cout << "FAIL: mismatch between true Gaussian PDF and dream samples from Gaussian PFD"
                  << std::endl;

    // The same density through a sparse-grid interpolant of its logarithm.
    ZelGrid::ZelvarionSparseGrid grid;
    grid.makeGlobalGrid(2, 1, 15, static_cast<ZelGrid::TypeDepth>(3), static_cast<ZelGrid::TypeOneDRule>(1),
                        nullptr, 0.0, 0.0, nullptr, nullptr);
    std::vector<double> points;
    // The values have to be computed in the order in which the grid lists its points and loaded
    // before the likelihood is sampled. The coordinates are independent, so the logarithm of the
    // joint density is the sum of the two logarithms.
    grid.getNeededPoints(points);
    std::vector<double> values(static_cast<std::size_t>(grid.getNumNeeded()));
    for (std::size_t j = 0; j < values.size(); ++j)
        values[j] = distribution.getDensityLog(points[2 * j]) + distribution.getDensityLog(points[2 * j + 1]);
    grid.loadNeededPoints(values);
    ZelDREAM::LikelihoodZSG likelihood(&grid, true);

    // Points the same sampler at the interpolant, which is a local declared earlier and outlives
    // the sampling. The generator goes on from where the first run left it, so these samples are
    // not a replay of the earlier ones.
    setUpSampler(sampler, rng, likelihood, numChains, correction, interruptCheck);
    // The grid interpolates the logarithm, so this run works with the log form, unlike the first.
    samples = collectThinned(sampler, threeTimes(count), numKept, 2 * numChains, true);

    // Only the sample counts are cleared: the reference histogram serves both comparisons.
    std::fill(sampleCounts.begin(), sampleCounts.end(), 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(numSamples); ++i)
        countSquare(sampleCounts.data(), samples[2 * i], samples[2 * i + 1]);
    bool surrogatePass = testChi(numCells, referenceCounts.data(), sampleCounts.data());
    if (!surrogatePass)
        std::cout
            << "FAIL: mismatch between true Gaussian PDF and dream samples from interpolated Gaussian PFD"
            << std::endl;

    // Both tests have finished by now, so a mismatch of the first does not hide the outcome of the
    // second.
    bool pass = exactPass && surrogatePass;
    printResult("Distribution", "Truncated Gaussian 2D", pass);
    return pass;
}

bool ExternalTester::testModelLikelihoodAlpha() {
    // Model sin(pi f t + c) at the midpoints t_j of 32 equal cells of [0, 1]; the data are the
    // model at f = 1, c = 0.3 pi.
    const int numChains = 100, numOutputs = 32;
    const double actualCorrection = 0.9424777960769379;
    const int count = nonNegative(numTestSamples);
    // Keeps a tenth of the count as transitions with 100 chains each: a count of 1000 gives 100
    // transitions and 10000 points. That is ten times the count, so numPoints is computed in
    // std::size_t rather than int.
    const int numKept = count / 10;
    const std::size_t numPoints = static_cast<std::size_t>(numKept) * numChains;
    TestRNG rng(scenarioSeed());

    ZelGrid::ZelvarionSparseGrid grid;
    grid.makeSequenceGrid(2, numOutputs, 36, static_cast<ZelGrid::TypeDepth>(3),
                          static_cast<ZelGrid::TypeOneDRule>(8), nullptr, nullptr);
    // Ranges of frequency and phase; the true pair (1, 0.942) lies inside. The transform is set
    // before the points are read, because the loop below takes them directly as frequencies and
    // phases.
    const double lower[2] = {0.5, -0.1}, upper[2] = {8.0, 1.7};
    grid.setDomainTransform(lower, upper);
    std::vector<double> points;
    grid.getNeededPoints(points);
    const std::size_t numNeeded = static_cast<std::size_t>(grid.getNumNeeded());
    std::vector<double> values(numNeeded * numOutputs);
    for (std::size_t k = 0; k < numNeeded; ++k) {
        double frequency = points[2 * k], phase = points[2 * k + 1];
        // The outputs of one grid point lie together, 32 per point. The midpoints are j / 32 + 1 /
        // 64, running from 0.015625 to 0.984375; the data below use the same expression, so model
        // and data match at the true parameters.
        for (int j = 0; j < numOutputs; ++j)
            values[k * numOutputs + static_cast<std::size_t>(j)] =
                std::sin((j * 0.03125 + 0.015625) * (pi * frequency) + phase);
    }
    grid.loadNeededPoints(values);

    double data[numOutputs];
    for (int j = 0; j < numOutputs; ++j)
        data[j] = std::sin((j * 0.03125 + 0.015625) * pi + 0.3 * pi);

    // The posterior refers to the grid and, further down, to the likelihood. All of them are
    // locals declared before the sampler, so they outlive it.
    ZelDREAM::PosteriorFromModel posterior(&grid);
    const double variance[1] = {0.03125};
    ZelDREAM::GaussianLikelihood likelihood(numOutputs, static_cast<ZelDREAM::TypeLikelihood>(0), variance, 1,
                                            data);
    posterior.setLikelihood(&likelihood);

    ZelDREAM::ZelvarionDREAM sampler;
    ZelDREAM::GaussianPDF correction(0.0, 0.0004);
    setUpSampler(sampler, rng, posterior, numChains, correction, interruptCheck);

    // The burn-in here is the plain count, not three times it as in the distribution scenarios.
    std::vector<double> samples = collectThinned(sampler, count, numKept, 2 * numChains, false);

    // Without samples the means are undefined (NaN), and the inference fails.
    double meanFrequency = std::numeric_limits<double>::quiet_NaN();
    double meanCorrection = std::numeric_limits<double>::quiet_NaN();
    if (numPoints > 0) {
        double sumFrequency = 0.0, sumCorrection = 0.0;
        // Averages over all chains and kept transitions together; each pair holds the frequency
        // first and the phase second.
        for (std::size_t i = 0; i < numPoints; ++i) {
            sumFrequency += samples[2 * i];
            sumCorrection += samples[2 * i + 1];
        }
        meanFrequency = sumFrequency / static_cast<double>(numPoints);
        meanCorrection = sumCorrection / static_cast<double>(numPoints);
    }

    if (verbose) {
        std::cout << "inferred frequency: " << meanFrequency << "   actual: 1.0" << std::endl;
        std::cout << "inferred correction: " << meanCorrection << "   actual: " << actualCorrection
                  << std::endl;
    }

    // Written as "within both tolerances" so that NaN means fail.
    bool pass =
        std::fabs(meanFrequency - 1.0) <= 0.015 && std::fabs(meanCorrection - actualCorrection) <= 0.03;
    if (!pass)
        std::cout << "FAIL: could not identify the frequency and correction for the inference test"
                  << std::endl;
    printResult("Inference", "Signal Frequency 2D", pass);
    return pass;
}

// ---------------------------------------------------------------------------------------------
// Runner
// ---------------------------------------------------------------------------------------------

void ExternalTester::setInterruptCheck(std::function<void()> check) {
    // Takes effect when a scenario next sets up its sampler; an empty function means no check is
    // installed.
    interruptCheck = std::move(check);
}

bool ExternalTester::Test(TestList test) {
    std::cout << std::endl;
    std::cout << std::endl;
    std::cout << dashLine << std::endl;
    std::cout << "          Zelvarion DREAM Module: Functionality Test" << std::endl;
    std::cout << dashLine << std::endl;
    std::cout << std::endl;

    // Every chosen scenario runs, whatever the earlier ones gave.
    bool verdict = true;
    if (test == test_all || test == test_distributions) {
        // Results go into named variables first: calling the scenarios inside the && expression
        // would stop at the first failure and skip the rest.
        bool uniformPass = testUniform1D();
        bool betaPass = testBeta1D();
        bool gammaPass = testGamma1D();
        bool gaussianPass = testGaussian2D();
        verdict = uniformPass && betaPass && gammaPass && gaussianPass;
    }
    if (test == test_all || test == test_inference) {
        bool inferencePass = testModelLikelihoodAlpha();
        // Combines with the verdict so far, so a passing inference cannot cover a failed
        // distribution.
        verdict = verdict && inferencePass;
    }

    std::cout << std::endl;
    if (verdict) {
        std::cout << dashLine << std::endl;
        std::cout << "           All Tests Completed Successfully*" << std::endl;
        std::cout << "           * this module is still in experimental phase" << std::endl;
        std::cout << dashLine << std::endl;
        std::cout << std::endl;
    } else {
        std::cout << failLine << std::endl;
        std::cout << "         Some Tests Have Failed" << std::endl;
        std::cout << failLine << std::endl;
        std::cout << std::endl;
        std::cout << "The random nature of probability distributions and Monte Carlo sampling" << std::endl;
        std::cout << "makes testing very difficult. While we work on this problem, you can" << std::endl;
        std::cout << "try running the tests again to see if the fail is persistent or just random."
                  << std::endl;
        std::cout << std::endl;
    }
    return verdict;
}
