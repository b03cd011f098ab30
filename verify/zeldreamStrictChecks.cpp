#include "zeldreamStrictChecks.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <iterator>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "ErrorMessage.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamArchiveMove.hpp"
#include "zeldreamCallbackTarget.hpp"
#include "zeldreamDiagnostics.hpp"
#include "zeldreamMoveRegistry.hpp"
#include "zeldreamNumerics.hpp"
#include "zeldreamSeededUniform.hpp"
#include "zeldreamTestPDFs.hpp"

namespace ZelDREAM {

namespace {

constexpr double pi = 3.14159265358979323846;
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// Exact marginals
// ---------------------------------------------------------------------------------------------

//! The exact law of one coordinate: moments, distribution function and density, and the tail
//! probability p whose quantile is checked (searched by bisection inside [searchLower, searchUpper],
//! which also bounds the integrals of the density). The standard errors use the exact variance
//! and fourth central moment: estimated ones are noisy exactly where the tails are heavy.
struct Marginal {
    double mean;
    double variance;
    double fourthCentral; //!< E (x - mean)^4; NaN: integrate the density (see completeMarginal)
    double tailProbability;
    unsigned checked; //!< which of checkMean, checkVariance, checkQuantile are made
    std::function<double(double)> cdf;
    std::function<double(double)> pdf;
    double searchLower;
    double searchUpper;
};

//! Quantile checked on every coordinate: deep enough in the tail to see a wrong spread, inside
//! the 5 %..95 % band whose indicators the tail ESS measures.
constexpr double upperTail = 0.95;
constexpr int bisectionSteps = 200;
constexpr unsigned checkMean = 1, checkVariance = 2, checkQuantile = 4;
constexpr unsigned checkAll = checkMean | checkVariance | checkQuantile;

double findQuantile(const Marginal& marginal) {
    double lo = marginal.searchLower, hi = marginal.searchUpper;
    for (int i = 0; i < bisectionSteps && hi - lo > 0.0; ++i) {
        double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi)
            break;
        (marginal.cdf(mid) < marginal.tailProbability ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

double normalDensity(double z) {
    return std::exp(-0.5 * z * z) / std::sqrt(2.0 * pi);
}

Marginal normalMarginal(double mean, double variance) {
    double sd = std::sqrt(variance);
    return {mean,
            variance,
            3.0 * variance * variance,
            upperTail,
            checkAll,
            [=](double v) { return computeNormalCdf((v - mean) / sd); },
            [=](double v) { return normalDensity((v - mean) / sd) / sd; },
            mean - 40.0 * sd,
            mean + 40.0 * sd};
}

// Simpson's rule over [a, b] with an even number of intervals.
double integrate(const std::function<double(double)>& f, double a, double b, int intervals) {
    double h = (b - a) / intervals, sum = f(a) + f(b);
    for (int i = 1; i < intervals; ++i)
        sum += f(a + i * h) * (i % 2 == 1 ? 4.0 : 2.0);
    return sum * h / 3.0;
}

// ---------------------------------------------------------------------------------------------
// Targets beyond the suite's four (log form; the plain form is exp of it)
// ---------------------------------------------------------------------------------------------

//! Correlation of neighbouring coordinates of the 10-D Gaussian: Sigma_ij = rho^|i-j|, unit
//! variances. Its precision matrix is tridiagonal, so the density costs O(d).
constexpr int correlatedDimensions = 10;
constexpr double correlation = 0.7;

double correlatedGaussianLog(const double* x) {
    const double rho = correlation, scale = 1.0 / (1.0 - rho * rho);
    double quadratic = 0.0;
    for (int j = 0; j < correlatedDimensions; ++j) {
        bool end = j == 0 || j == correlatedDimensions - 1;
        quadratic += (end ? 1.0 : 1.0 + rho * rho) * x[j] * x[j];
        if (j > 0)
            quadratic -= 2.0 * rho * x[j] * x[j - 1];
    }
    return -0.5 * scale * quadratic;
}

double bananaLog(const double* x) {
    double a = 1.0 - x[0], b = x[1] - x[0] * x[0];
    return -(a * a + 100.0 * b * b) / 20.0;
}

constexpr double modeOffset = 3.0;

double mixtureLog(const double* x) {
    double p = -0.5 * ((x[0] + modeOffset) * (x[0] + modeOffset) + (x[1] + modeOffset) * (x[1] + modeOffset));
    double q = -0.5 * ((x[0] - modeOffset) * (x[0] - modeOffset) + (x[1] - modeOffset) * (x[1] - modeOffset));
    double m = std::max(p, q);
    return m + std::log(std::exp(p - m) + std::exp(q - m));
}

// Banana: x ~ N(1, 10) and y | x ~ N(x^2, 0.1).
constexpr double bananaMeanX = 1.0, bananaVarianceX = 10.0, bananaVarianceY = 0.1;

void bananaRidge(const double* x, double* checked) {
    checked[0] = x[0];
    checked[1] = x[1] - x[0] * x[0];
}

// On the banana the plain move's population widens and narrows as a whole, slowly and together
// (autocorrelation times near 10^3 transitions), a drift the per-chain autocorrelations behind the
// ESS underrate: over 30 seeds the z-scores of the spread of x and of the moments of y scattered
// 1.3 to 2.5 times wider than N(0, 1) at every run length tried. So x is checked by its mean and
// quantile, and y through y - x^2, which is exactly N(0, 0.1) and independent of x, and mixes
// across the ridge quickly.
Marginal bananaMarginalX() {
    Marginal m = normalMarginal(bananaMeanX, bananaVarianceX);
    m.checked = checkMean | checkQuantile;
    return m;
}

Marginal mixtureMarginal() {
    auto cdf = [](double v) {
        return 0.5 * computeNormalCdf(v + modeOffset) + 0.5 * computeNormalCdf(v - modeOffset);
    };
    auto pdf = [](double v) {
        return 0.5 * normalDensity(v + modeOffset) + 0.5 * normalDensity(v - modeOffset);
    };
    return {0.0, 1.0 + modeOffset * modeOffset, notANumber, upperTail, checkAll, cdf, pdf, -50.0, 50.0};
}

// Marginals of the suite's reference targets, in closed form.
Marginal uniformMarginal() {
    return {0.0,
            1.0 / 3.0,
            1.0 / 5.0,
            upperTail,
            checkAll,
            [](double v) { return std::min(1.0, std::max(0.0, 0.5 * (v + 1.0))); },
            [](double) { return 0.5; },
            -1.0,
            1.0};
}

Marginal betaMarginal() {
    // beta(2, 5) over [-1, 1]: I_t(2, 5) = 1 - (1-t)^6 - 6 t (1-t)^5 with t = (v + 1) / 2.
    auto cdf = [](double v) {
        double t = std::min(1.0, std::max(0.0, 0.5 * (v + 1.0))), s = 1.0 - t;
        return 1.0 - std::pow(s, 6) - 6.0 * t * std::pow(s, 5);
    };
    auto pdf = [](double v) {
        double t = 0.5 * (v + 1.0);
        return 15.0 * t * std::pow(1.0 - t, 4);
    };
    return {-3.0 / 7.0, 4.0 * 10.0 / (49.0 * 8.0), notANumber, upperTail, checkAll, cdf, pdf, -1.0, 1.0};
}

Marginal gammaMarginal() {
    // Shape 9, rate 2, from -2: P(9, 2y) = 1 - exp(-2y) sum_{k<9} (2y)^k / k!.
    constexpr int shape = 9;
    constexpr double rate = 2.0, start = -2.0;
    auto cdf = [=](double v) {
        double z = rate * (v - start);
        if (z <= 0.0)
            return 0.0;
        double term = 1.0, sum = 1.0;
        for (int k = 1; k < shape; ++k)
            sum += (term *= z / k);
        return 1.0 - std::exp(-z) * sum;
    };
    auto pdf = [=](double v) {
        double z = rate * (v - start);
        return z <= 0.0 ? 0.0 : rate * std::exp((shape - 1) * std::log(z) - z - std::lgamma(shape));
    };
    return {
        start + shape / rate, shape / (rate * rate), notANumber, upperTail, checkAll, cdf, pdf, start, 100.0};
}

Marginal truncatedGaussianMarginal() {
    // N(-0.5, 0.1) truncated to [-1, 1].
    const double mean = -0.5, sd = std::sqrt(0.1), lower = -1.0, upper = 1.0;
    const double alpha = (lower - mean) / sd, beta = (upper - mean) / sd;
    const double mass = computeNormalCdf(beta) - computeNormalCdf(alpha);
    const double shift = (normalDensity(alpha) - normalDensity(beta)) / mass;
    const double variance =
        sd * sd * (1.0 + (alpha * normalDensity(alpha) - beta * normalDensity(beta)) / mass - shift * shift);
    auto cdf = [=](double v) {
        double c = (computeNormalCdf((std::min(upper, v) - mean) / sd) - computeNormalCdf(alpha)) / mass;
        return std::max(0.0, c);
    };
    auto pdf = [=](double v) { return normalDensity((v - mean) / sd) / (sd * mass); };
    return {mean + sd * shift, variance, notANumber, upperTail, checkAll, cdf, pdf, lower, upper};
}

constexpr int momentIntervals = 20000;

//! Fills a missing fourth central moment by integrating the density over the search interval.
Marginal completeMarginal(Marginal m) {
    if (std::isnan(m.fourthCentral)) {
        const double mean = m.mean;
        const std::function<double(double)>& pdf = m.pdf;
        m.fourthCentral = integrate(
            [&](double v) {
                double e = v - mean;
                return e * e * e * e * pdf(v);
            },
            m.searchLower, m.searchUpper, momentIntervals);
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// Moment cases
// ---------------------------------------------------------------------------------------------

//! How one case is sampled: numChains chains, a zero-mean Gaussian correction of the given
//! variance (0: none, for the moves that add their own noise), burnIn transitions, then numKept
//! transitions kept, one in every `thinning`.
struct RunSettings {
    int numChains;
    double correctionVariance;
    int burnIn;
    int numKept;
    int thinning;
};

//! A target with exact marginals and the plain mode's run of it (other modes may run it
//! otherwise, see samplingModes).
struct MomentCase {
    const char* name;
    std::function<std::unique_ptr<ProbabilityWeightFunction>()> makeTarget;
    std::function<std::vector<Marginal>()> makeMarginals;
    //! Writes one starting point (the target's documented initial rule) from u in (0, 1) draws.
    void (*drawStart)(const BaseUniform& source, double* x);
    RunSettings run;
    //! The quantities checked, from one point: null checks the coordinates themselves (x1, x2...).
    void (*derive)(const double* x, double* checked);
    //! With derive: the names of the checked quantities and the exact mean of every coordinate.
    std::vector<std::string> labels;
    std::vector<double> centre;
};

template <class Target> std::unique_ptr<ProbabilityWeightFunction> makeOwned() {
    return std::unique_ptr<ProbabilityWeightFunction>(new Target());
}

void startSymmetricUnit(const BaseUniform& u, double* x) {
    x[0] = 2.0 * u.getSample01() - 1.0;
}
void startGamma(const BaseUniform& u, double* x) {
    x[0] = 10.0 * u.getSample01() - 1.0;
}
void startSquare(const BaseUniform& u, double* x) {
    x[0] = 2.0 * u.getSample01() - 1.0;
    x[1] = 2.0 * u.getSample01() - 1.0;
}
void startGaussian10D(const BaseUniform& u, double* x) {
    for (int j = 0; j < correlatedDimensions; ++j)
        x[j] = 6.0 * u.getSample01() - 3.0;
}
void startBanana(const BaseUniform& u, double* x) {
    x[0] = 6.0 * u.getSample01() - 2.0;
    x[1] = 16.0 * u.getSample01();
}
void startMixture(const BaseUniform& u, double* x) {
    x[0] = 12.0 * u.getSample01() - 6.0;
    x[1] = 12.0 * u.getSample01() - 6.0;
}

// Correction variances and lengths: the plain move mixes slowly in 10-D and on the banana, so
// those runs are longer; every run keeps a bulk ESS of several thousand per coordinate.
const std::vector<MomentCase>& momentCases() {
    static const std::vector<MomentCase> cases = {
        {"Uniform 1D",
         makeOwned<UnscaledUniform1D>,
         [] { return std::vector<Marginal>{uniformMarginal()}; },
         startSymmetricUnit,
         {50, 0.01, 500, 2000, 5},
         nullptr,
         {},
         {}},
        {"Beta 1D",
         makeOwned<Beta1D>,
         [] { return std::vector<Marginal>{betaMarginal()}; },
         startSymmetricUnit,
         {50, 0.0009, 500, 2000, 5},
         nullptr,
         {},
         {}},
        {"Gamma 1D",
         makeOwned<Gamma1D>,
         [] { return std::vector<Marginal>{gammaMarginal()}; },
         startGamma,
         {50, 0.04, 500, 2000, 20},
         nullptr,
         {},
         {}},
        {"Gaussian 2D",
         makeOwned<Gaussian2D>,
         [] { return std::vector<Marginal>(2, truncatedGaussianMarginal()); },
         startSquare,
         {100, 0.0001, 500, 1000, 10},
         nullptr,
         {},
         {}},
        {"Correlated Gaussian 10D",
         [] {
             return std::unique_ptr<ProbabilityWeightFunction>(
                 new CallbackTarget(correlatedDimensions, correlatedGaussianLog));
         },
         [] { return std::vector<Marginal>(correlatedDimensions, normalMarginal(0.0, 1.0)); },
         startGaussian10D,
         {100, 0.01, 2000, 2000, 10},
         nullptr,
         {},
         {}},
        {"Banana 2D",
         [] { return std::unique_ptr<ProbabilityWeightFunction>(new CallbackTarget(2, bananaLog)); },
         [] {
             return std::vector<Marginal>{bananaMarginalX(), normalMarginal(0.0, bananaVarianceY)};
         },
         startBanana,
         {100, 1.0, 2000, 4000, 20},
         bananaRidge,
         {"x1", "x2-x1^2"},
         {bananaMeanX, bananaMeanX * bananaMeanX + bananaVarianceX}},
        {"Mixture 2D",
         [] { return std::unique_ptr<ProbabilityWeightFunction>(new CallbackTarget(2, mixtureLog)); },
         [] { return std::vector<Marginal>(2, mixtureMarginal()); },
         startMixture,
         {100, 0.01, 1000, 2000, 5},
         nullptr,
         {},
         {}},
    };
    return cases;
}

// ---------------------------------------------------------------------------------------------
// Simulation-based calibration models
// ---------------------------------------------------------------------------------------------

//! One replication of an SBC model: the true value drawn from the prior, the posterior given
//! data drawn with it, and the posterior's exact mean.
struct Replication {
    double truth;
    std::unique_ptr<ProbabilityWeightFunction> posterior;
    double posteriorMean;
};

//! mu ~ N(0, priorVariance), n observations y_i ~ N(mu, noiseVariance); the posterior depends on
//! the data through their sum only, which is drawn directly: sum ~ N(n mu, n noiseVariance).
constexpr double normalPriorVariance = 1.0, normalNoiseVariance = 1.0;
constexpr int normalObservations = 10;

Replication drawNormalMean(const BaseUniform& source) {
    GaussianPDF prior(0.0, normalPriorVariance), noise(0.0, normalObservations * normalNoiseVariance);
    prior.setThreadSave(true);
    noise.setThreadSave(true);
    prior.overwriteBaseUnifrom(&source);
    noise.overwriteBaseUnifrom(&source);
    double mu = prior.getSample();
    double sum = normalObservations * mu + noise.getSample();
    double precision = 1.0 / normalPriorVariance + normalObservations / normalNoiseVariance;
    double linear = sum / normalNoiseVariance;
    auto logDensity = [=](const double* x) { return -0.5 * precision * x[0] * x[0] + linear * x[0]; };
    return {mu, std::unique_ptr<ProbabilityWeightFunction>(new CallbackTarget(1, logDensity)),
            linear / precision};
}

void startNormalMean(const BaseUniform& source, double* x) {
    GaussianPDF prior(0.0, normalPriorVariance);
    prior.setThreadSave(true);
    prior.overwriteBaseUnifrom(&source);
    x[0] = prior.getSample();
}

//! theta ~ Beta(a, b), k ~ Binomial(n, theta); the posterior is Beta(a + k, b + n - k) on [0, 1].
constexpr double betaPriorA = 2.0, betaPriorB = 3.0;
constexpr int binomialTrials = 20;

class BetaPosterior : public ProbabilityWeightFunction {
public:
    BetaPosterior(double a, double b) : a(a), b(b) {}
    int getNumDimensions() const override { return 1; }
    using ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        y.resize(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            double value = (a - 1.0) * std::log(x[i]) + (b - 1.0) * std::log1p(-x[i]);
            y[i] = useLogForm ? value : std::exp(value);
        }
    }
    using ProbabilityWeightFunction::getDomainBounds;
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override {
        lower.assign(1, true);
        upper.assign(1, true);
    }
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override {
        lower.assign(1, 0.0);
        upper.assign(1, 1.0);
    }
    void getInitialSample(double* x) override { x[0] = a / (a + b); }

private:
    double a, b;
};

Replication drawBetaBinomial(const BaseUniform& source) {
    BetaPDF prior(0.0, 1.0, betaPriorA, betaPriorB);
    prior.overwriteBaseUnifrom(&source);
    double theta = prior.getSample();
    int successes = 0;
    for (int i = 0; i < binomialTrials; ++i)
        successes += source.getSample01() < theta ? 1 : 0;
    double a = betaPriorA + successes, b = betaPriorB + binomialTrials - successes;
    return {theta, std::unique_ptr<ProbabilityWeightFunction>(new BetaPosterior(a, b)), a / (a + b)};
}

void startBetaBinomial(const BaseUniform& source, double* x) {
    BetaPDF prior(0.0, 1.0, betaPriorA, betaPriorB);
    prior.overwriteBaseUnifrom(&source);
    x[0] = prior.getSample();
}

//! An SBC model and the plain mode's runs of it: every replication starts its chains from prior
//! draws and samples the posterior as `run` says; the rank of the truth among the
//! numChains * numKept draws is counted.
struct CalibrationCase {
    const char* name;
    Replication (*drawReplication)(const BaseUniform& source);
    void (*drawStart)(const BaseUniform& source, double* x);
    int numReplications;
    RunSettings run;
};

const std::vector<CalibrationCase>& calibrationCases() {
    static const std::vector<CalibrationCase> cases = {
        {"SBC normal mean", drawNormalMean, startNormalMean, 1000, {10, 1e-4, 400, 2, 40}},
        {"SBC beta-binomial", drawBetaBinomial, startBetaBinomial, 1000, {10, 1e-4, 400, 2, 40}},
    };
    return cases;
}

// ---------------------------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------------------------

enum class CheckKind { zScore, rankHistogram };

//! A check before its threshold is known (which needs the number of checks).
struct PendingCheck {
    StrictCheckResult result;
    CheckKind kind;
    int degreesOfFreedom;
};

// ---------------------------------------------------------------------------------------------
// The sampling modes checked. One line per mode the library offers: its name, a factory of a
// fresh move object (one per sampler) and the cases it runs otherwise than the case tables say.
// ---------------------------------------------------------------------------------------------

//! A case's run in one mode, replacing the case table's run.
struct CaseRun {
    const char* caseName;
    RunSettings run;
};

//! A mode is a registered move; the move registry's order numbers the modes' streams.
struct SamplingMode {
    const char* name;
    const std::vector<CaseRun>* runs;
    //! The move's index in the registry, which numbers its streams (moves left out keep theirs).
    std::size_t stream;
    std::unique_ptr<DREAMMove> makeMove() const { return ZelDREAM::makeMove(name); }
};

// Runs of the adaptive move: no correction (the move adds its own 1e-6 noise, and a correction of
// the plain move's size would only blur its scaled jumps), otherwise the plain move's chains and
// lengths, except for
// - the 10-D Gaussian and the banana at half the plain move's evaluations, to keep the whole run
//   within its time: the standard errors come from the ESS measured on the run, so a shorter run
//   stays calibrated and only loses power (the 1-D targets carry most of it);
// - the SBC posteriors with 200 burn-in transitions: its scaled jumps reach a 1-D posterior from
//   prior draws long before (over 12 seeds the rank statistics averaged 18.5, expected 20).
const std::vector<CaseRun> adaptiveRuns = {
    {"Uniform 1D", {50, 0.0, 500, 2000, 5}},
    {"Beta 1D", {50, 0.0, 500, 2000, 5}},
    {"Gamma 1D", {50, 0.0, 500, 2000, 20}},
    {"Gaussian 2D", {100, 0.0, 500, 1000, 10}},
    {"Correlated Gaussian 10D", {100, 0.0, 1000, 1000, 10}},
    {"Banana 2D", {100, 0.0, 2000, 2000, 20}},
    {"Mixture 2D", {100, 0.0, 1000, 2000, 5}},
    {"SBC normal mean", {10, 0.0, 200, 2, 40}},
    {"SBC beta-binomial", {10, 0.0, 200, 2, 40}},
};

// Runs of the archive move, which is meant for few chains: 10 chains, no correction, and as many
// evaluations as the plain move (half of them on the 10-D Gaussian and the banana, as above). Not
// 3 chains: the ESS behind every standard error combines the chains' halves, and with 6 halves
// its between-chain part is noisy; on the banana, 3 chains also visit the arms' far ends too
// rarely (bench_mixing: 12 standard errors off, 10 chains within 3). SBC keeps 10 chains x 2
// draws, the 21-cell histogram of the other modes, and the plain move's 400 burn-in transitions:
// the starting archive holds prior draws, whose differences make the first jumps far too long
// (at 200, the beta-binomial rank statistic averaged 23.9 over 12 seeds, 2 standard errors
// above 20).
const std::vector<CaseRun> archiveRuns = {
    {"Uniform 1D", {10, 0.0, 500, 10000, 5}},
    {"Beta 1D", {10, 0.0, 500, 10000, 5}},
    {"Gamma 1D", {10, 0.0, 500, 10000, 20}},
    {"Gaussian 2D", {10, 0.0, 500, 10000, 10}},
    {"Correlated Gaussian 10D", {10, 0.0, 2000, 10000, 10}},
    {"Banana 2D", {10, 0.0, 2000, 20000, 20}},
    {"Mixture 2D", {10, 0.0, 1000, 20000, 5}},
    {"SBC normal mean", {10, 0.0, 400, 2, 40}},
    {"SBC beta-binomial", {10, 0.0, 400, 2, 40}},
};

const std::vector<CaseRun> noRuns;

// The runs tuned for a mode; a move without an entry runs the case tables' settings.
const struct {
    const char* name;
    const std::vector<CaseRun>* runs;
} tunedRuns[] = {
    {"adaptive", &adaptiveRuns},
    {"archive", &archiveRuns},
};

//! Every registered move that takes part in the strict checks (MoveEntry::inStrictChecks), in the
//! registry's order.
const std::vector<SamplingMode>& samplingModes() {
    static const std::vector<SamplingMode> modes = [] {
        std::vector<SamplingMode> all;
        for (std::size_t index = 0; index < getMoveRegistry().size(); ++index) {
            const MoveEntry& entry = getMoveRegistry()[index];
            if (!entry.inStrictChecks)
                continue;
            SamplingMode mode{entry.name.c_str(), &noRuns, index};
            for (const auto& tuned : tunedRuns)
                if (entry.name == tuned.name)
                    mode.runs = tuned.runs;
            all.push_back(mode);
        }
        return all;
    }();
    return modes;
}

//! The run of a case in a mode: the mode's own where it has one, else the case table's.
RunSettings findRun(const SamplingMode& mode, const char* caseName, const RunSettings& tableRun) {
    for (const CaseRun& entry : *mode.runs)
        if (std::string(entry.caseName) == caseName)
            return entry.run;
    return tableRun;
}

//! Hands every call to the sampled target, except that starting points come from the case's
//! start rule and stream: the archive move draws its first archive from getInitialSample(), and
//! the suite's targets draw theirs from the unseeded default source.
class StreamStartTarget : public ProbabilityWeightFunction {
public:
    StreamStartTarget(ProbabilityWeightFunction& inner, void (*drawStart)(const BaseUniform&, double*),
                      const BaseUniform& source)
        : inner(inner), drawStart(drawStart), source(source) {}
    int getNumDimensions() const override { return inner.getNumDimensions(); }
    void evaluate(int numPoints, const double* x, double* y, bool useLogForm) override {
        inner.evaluate(numPoints, x, y, useLogForm);
    }
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        inner.evaluate(x, y, useLogForm);
    }
    void getDomainBounds(bool* lower, bool* upper) override { inner.getDomainBounds(lower, upper); }
    void getDomainBounds(double* lower, double* upper) override { inner.getDomainBounds(lower, upper); }
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override {
        inner.getDomainBounds(lower, upper);
    }
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override {
        inner.getDomainBounds(lower, upper);
    }
    void getInitialSample(double* x) override { drawStart(source, x); }

private:
    ProbabilityWeightFunction& inner;
    void (*drawStart)(const BaseUniform&, double*);
    const BaseUniform& source;
};

//! Samples `target` with the mode's move from the given starting points (further ones, which the
//! archive move asks for, drawn by drawStart): run.burnIn transitions, then run.numKept
//! transitions one in run.thinning (collectSamples' thinned form), in collectSamples order.
std::vector<double> sampleThinned(const SamplingMode& mode, ProbabilityWeightFunction& target,
                                  void (*drawStart)(const BaseUniform&, double*),
                                  const SeededUniformSampler& stream, const std::vector<double>& starts,
                                  const RunSettings& run) {
    const int burnIn = run.burnIn, numKept = run.numKept, thinning = run.thinning;
    std::unique_ptr<DREAMMove> move = mode.makeMove();
    StreamStartTarget started(target, drawStart, stream);
    ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&stream);
    sampler.setMove(move.get());
    sampler.setProbabilityWeightFunction(&started);
    sampler.setChainState(starts);
    // Built in every mode, so that a mode without correction keeps the same object lifetimes.
    GaussianPDF correction(0.0, run.correctionVariance > 0.0 ? run.correctionVariance : 1.0);
    correction.setThreadSave(true);
    correction.overwriteBaseUnifrom(&stream);
    if (run.correctionVariance > 0.0)
        sampler.setCorrectionAll(&correction);

    std::vector<double> kept;
    sampler.collectSamples(burnIn, numKept, thinning, kept, true);
    return kept;
}

std::vector<double> drawStarts(void (*drawStart)(const BaseUniform&, double*), const BaseUniform& source,
                               int numChains, int d) {
    std::vector<double> starts(static_cast<std::size_t>(numChains) * static_cast<std::size_t>(d));
    for (int c = 0; c < numChains; ++c)
        drawStart(source, starts.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(d));
    return starts;
}

double sampleQuantile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    double position = p * static_cast<double>(values.size() - 1);
    std::size_t below = static_cast<std::size_t>(std::floor(position));
    std::size_t above = std::min(below + 1, values.size() - 1);
    double weight = position - static_cast<double>(below);
    return (1.0 - weight) * values[below] + weight * values[above];
}

void addZCheck(std::vector<PendingCheck>& checks, const std::string& name, double z) {
    checks.push_back({{name, "|z|", std::fabs(z), 0.0, false}, CheckKind::zScore, 0});
}

void runMomentCase(const SamplingMode& mode, const MomentCase& item, const SeededUniformSampler& stream,
                   const StrictChecks::TargetWrapper& wrapper, std::vector<PendingCheck>& checks) {
    std::unique_ptr<ProbabilityWeightFunction> exact = item.makeTarget();
    std::vector<Marginal> marginals = item.makeMarginals();
    for (Marginal& m : marginals)
        m = completeMarginal(m);
    const int d = exact->getNumDimensions();
    std::vector<double> centre = item.centre;
    if (item.derive == nullptr)
        for (const Marginal& m : marginals)
            centre.push_back(m.mean);
    std::unique_ptr<ProbabilityWeightFunction> wrapped = wrapper ? wrapper(*exact, centre) : nullptr;
    ProbabilityWeightFunction& sampled = wrapped ? *wrapped : *exact;

    const RunSettings run = findRun(mode, item.name, item.run);
    std::vector<double> starts = drawStarts(item.drawStart, stream, run.numChains, d);
    std::vector<double> kept = sampleThinned(mode, sampled, item.drawStart, stream, starts, run);
    const int numChecked = static_cast<int>(marginals.size());
    if (item.derive != nullptr) {
        std::vector<double> derived(kept.size() / static_cast<std::size_t>(d) * marginals.size());
        for (std::size_t p = 0; p < kept.size() / static_cast<std::size_t>(d); ++p)
            item.derive(kept.data() + p * static_cast<std::size_t>(d), derived.data() + p * marginals.size());
        kept.swap(derived);
    }

    const std::size_t du = marginals.size(), total = kept.size() / du;
    std::vector<double> means(du, 0.0), variances(du, 0.0);
    for (std::size_t i = 0; i < kept.size(); ++i)
        means[i % du] += kept[i] / static_cast<double>(total);
    std::vector<double> deviations(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        double e = kept[i] - means[i % du];
        deviations[i] = e * e;
        variances[i % du] += deviations[i] / static_cast<double>(total - 1);
    }
    DiagnosticValues bulk = computeBulkESS(kept, run.numKept, run.numChains, numChecked);
    DiagnosticValues bulkSquares = computeBulkESS(deviations, run.numKept, run.numChains, numChecked);
    DiagnosticValues tail = computeTailESS(kept, run.numKept, run.numChains, numChecked);

    for (std::size_t j = 0; j < du; ++j) {
        const Marginal& m = marginals[j];
        std::vector<double> values(total);
        for (std::size_t i = 0; i < total; ++i)
            values[i] = kept[i * du + j];
        double spreadSquares = m.fourthCentral - m.variance * m.variance;
        double quantile = findQuantile(m);
        double p = m.tailProbability;

        std::string label = item.derive != nullptr ? item.labels[j] : "x" + std::to_string(j + 1);
        std::string prefix = std::string(mode.name) + "/" + item.name + "/" + label + " ";
        if (m.checked & checkMean)
            addZCheck(checks, prefix + "mean",
                      computeZScore(means[j], m.mean, std::sqrt(m.variance / bulk.values[j])));
        if (m.checked & checkVariance)
            addZCheck(
                checks, prefix + "variance",
                computeZScore(variances[j], m.variance, std::sqrt(spreadSquares / bulkSquares.values[j])));
        if (m.checked & checkQuantile)
            addZCheck(checks, prefix + "q" + std::to_string(p).substr(0, 4),
                      computeZScore(sampleQuantile(values, p), quantile,
                                    std::sqrt(p * (1.0 - p) / tail.values[j]) / m.pdf(quantile)));
    }
}

void runCalibrationCase(const SamplingMode& mode, const CalibrationCase& item,
                        const SeededUniformSampler& stream, const StrictChecks::TargetWrapper& wrapper,
                        std::vector<PendingCheck>& checks) {
    const RunSettings run = findRun(mode, item.name, item.run);
    const int numDraws = run.numChains * run.numKept;
    std::vector<int> ranks;
    ranks.reserve(static_cast<std::size_t>(item.numReplications));
    for (int r = 0; r < item.numReplications; ++r) {
        Replication replication = item.drawReplication(stream);
        std::unique_ptr<ProbabilityWeightFunction> wrapped =
            wrapper ? wrapper(*replication.posterior, {replication.posteriorMean}) : nullptr;
        ProbabilityWeightFunction& sampled = wrapped ? *wrapped : *replication.posterior;
        std::vector<double> starts = drawStarts(item.drawStart, stream, run.numChains, 1);
        std::vector<double> draws = sampleThinned(mode, sampled, item.drawStart, stream, starts, run);
        ranks.push_back(computeRank(replication.truth, draws));
    }
    std::vector<int> histogram = computeRankHistogram(ranks, numDraws + 1);
    checks.push_back(
        {{std::string(mode.name) + "/" + item.name + "/rank histogram",
          "chi2(" + std::to_string(numDraws) + ")", computeUniformityStatistic(histogram), 0.0, false},
         CheckKind::rankHistogram,
         numDraws});
}

double perCheckLevel(std::size_t numChecks) {
    return computeSidakLevel(StrictChecks::familyLevel,
                             static_cast<int>(std::max<std::size_t>(1, numChecks)));
}

void requireProbability(double p, const char* where, const char* what) {
    if (!(p > 0.0 && p < 1.0))
        throw std::invalid_argument(
            ZelError::message(where, std::string(what) + " must lie in (0, 1), got " + std::to_string(p)));
}

// Regularised lower incomplete gamma P(a, x): series for x < a + 1, else 1 - continued fraction
// (modified Lentz) of Q(a, x).
constexpr int gammaIterations = 1000;
constexpr double gammaTolerance = 1e-15;

double upperIncompleteGamma(double a, double x) {
    if (x <= 0.0)
        return 1.0;
    double logPrefix = a * std::log(x) - x - std::lgamma(a);
    if (x < a + 1.0) {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < gammaIterations && std::fabs(term) > gammaTolerance * std::fabs(sum); ++n)
            sum += (term *= x / (a + n));
        return 1.0 - sum * std::exp(logPrefix);
    }
    const double tiny = 1e-300;
    double b = x + 1.0 - a, c = 1.0 / tiny, dd = 1.0 / b, h = dd;
    for (int i = 1; i < gammaIterations; ++i) {
        double an = -i * (i - a);
        b += 2.0;
        dd = an * dd + b;
        dd = std::fabs(dd) < tiny ? tiny : dd;
        c = b + an / c;
        c = std::fabs(c) < tiny ? tiny : c;
        dd = 1.0 / dd;
        double delta = dd * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < gammaTolerance)
            break;
    }
    return std::exp(logPrefix) * h;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------------------------

double computeSidakLevel(double familyLevel, int numChecks) {
    requireProbability(familyLevel, "computeSidakLevel()", "the family-wise level");
    if (numChecks < 1)
        throw std::invalid_argument(ZelError::prefix("computeSidakLevel()") +
                                    "the number of checks must be at least 1, got " +
                                    std::to_string(numChecks));
    return -std::expm1(std::log1p(-familyLevel) / numChecks);
}

double computeNormalCdf(double x) {
    return numerics::normalCdf(x);
}

double computeNormalQuantile(double p) {
    requireProbability(p, "computeNormalQuantile()", "a probability");
    // Above 1/2 through the lower tail: 1 - p is exact there, while the upper tail of the shared
    // approximation loses digits to the rounding of p near 1.
    return p <= 0.5 ? numerics::inverseNormalCdf(p) : -numerics::inverseNormalCdf(1.0 - p);
}

double computeZThreshold(double level) {
    requireProbability(level, "computeZThreshold()", "the level");
    return -computeNormalQuantile(0.5 * level);
}

double computeZScore(double estimate, double exact, double standardError) {
    if (!(standardError > 0.0) || !std::isfinite(standardError))
        return notANumber;
    return (estimate - exact) / standardError;
}

double computeChiSquaredUpperTail(double statistic, int degreesOfFreedom) {
    if (degreesOfFreedom < 1)
        throw std::invalid_argument(ZelError::prefix("computeChiSquaredUpperTail()") +
                                    "needs at least 1 degree of freedom, got " +
                                    std::to_string(degreesOfFreedom));
    if (std::isnan(statistic))
        throw std::invalid_argument(
            ZelError::message("computeChiSquaredUpperTail()", "the chi-squared statistic is NaN"));
    return upperIncompleteGamma(0.5 * degreesOfFreedom, 0.5 * statistic);
}

double computeChiSquaredCritical(double level, int degreesOfFreedom) {
    requireProbability(level, "computeChiSquaredCritical()", "the level");
    double lo = 0.0, hi = degreesOfFreedom + 10.0;
    while (computeChiSquaredUpperTail(hi, degreesOfFreedom) > level)
        hi *= 2.0;
    for (int i = 0; i < bisectionSteps && hi - lo > 1e-12 * hi; ++i) {
        double mid = 0.5 * (lo + hi);
        (computeChiSquaredUpperTail(mid, degreesOfFreedom) > level ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

int computeRank(double truth, const std::vector<double>& draws) {
    return static_cast<int>(std::count_if(draws.begin(), draws.end(), [=](double v) { return v < truth; }));
}

std::vector<int> computeRankHistogram(const std::vector<int>& ranks, int numRanks) {
    if (numRanks < 1)
        throw std::invalid_argument(ZelError::prefix("computeRankHistogram()") +
                                    "needs at least 1 cell, got " + std::to_string(numRanks));
    std::vector<int> histogram(static_cast<std::size_t>(numRanks), 0);
    for (int r : ranks) {
        if (r < 0 || r >= numRanks)
            throw std::invalid_argument(ZelError::prefix("computeRankHistogram()") + "rank " +
                                        std::to_string(r) + " outside [0, " + std::to_string(numRanks) + ")");
        ++histogram[static_cast<std::size_t>(r)];
    }
    return histogram;
}

double computeUniformityStatistic(const std::vector<int>& histogram) {
    long long total = 0;
    for (int count : histogram)
        total += count;
    if (histogram.empty() || total <= 0)
        throw std::invalid_argument(
            ZelError::message("computeUniformityStatistic()", "needs a histogram with counts"));
    double expected = static_cast<double>(total) / static_cast<double>(histogram.size()), statistic = 0.0;
    for (int count : histogram)
        statistic += (count - expected) * (count - expected) / expected;
    return statistic;
}

// ---------------------------------------------------------------------------------------------
// StrictChecks
// ---------------------------------------------------------------------------------------------

StrictChecks::StrictChecks(std::uint64_t seed) : seed(seed) {}

std::vector<std::string> StrictChecks::getModeNames() {
    std::vector<std::string> names;
    for (const SamplingMode& mode : samplingModes())
        names.push_back(mode.name);
    return names;
}

std::vector<std::string> StrictChecks::getCaseNames() {
    std::vector<std::string> names;
    for (const MomentCase& item : momentCases())
        names.push_back(item.name);
    for (const CalibrationCase& item : calibrationCases())
        names.push_back(item.name);
    return names;
}

void StrictChecks::setCases(const std::vector<std::string>& names) {
    const std::vector<std::string> known = getCaseNames();
    for (const std::string& name : names)
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw std::invalid_argument(
                ZelError::message("StrictChecks::setCases()", "no strict check case named '" + name + "'"));
    selected = names;
}

void StrictChecks::setModes(const std::vector<std::string>& names) {
    const std::vector<std::string> known = getModeNames();
    for (const std::string& name : names)
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw std::invalid_argument(
                ZelError::message("StrictChecks::setModes()", "no sampling mode named '" + name + "'"));
    selectedModes = names;
}

void StrictChecks::setTargetWrapper(TargetWrapper wrapper) {
    this->wrapper = std::move(wrapper);
}

std::vector<StrictCheckResult> StrictChecks::run() {
    const SeededUniformSampler parent(seed);
    const std::size_t numCases = momentCases().size() + calibrationCases().size();
    auto isListed = [](const std::vector<std::string>& names, const char* name) {
        return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
    };
    auto chosen = [&](const char* name) { return isListed(selected, name); };
    // Stream k = mode * numCases + case: appending modes or cases leaves earlier streams alone.
    std::vector<PendingCheck> checks;
    for (std::size_t modeIndex = 0; modeIndex < samplingModes().size(); ++modeIndex) {
        const SamplingMode& mode = samplingModes()[modeIndex];
        if (!isListed(selectedModes, mode.name))
            continue;
        std::size_t caseIndex = 0;
        for (const MomentCase& item : momentCases()) {
            if (chosen(item.name))
                runMomentCase(mode, item, parent.makeStream(mode.stream * numCases + caseIndex), wrapper,
                              checks);
            ++caseIndex;
        }
        for (const CalibrationCase& item : calibrationCases()) {
            if (chosen(item.name))
                runCalibrationCase(mode, item, parent.makeStream(mode.stream * numCases + caseIndex), wrapper,
                                   checks);
            ++caseIndex;
        }
    }

    const double level = perCheckLevel(checks.size());
    const double zThreshold = computeZThreshold(level);
    std::vector<StrictCheckResult> results;
    for (PendingCheck& check : checks) {
        StrictCheckResult& r = check.result;
        if (check.kind == CheckKind::zScore) {
            r.threshold = zThreshold;
            r.pass = r.value <= r.threshold;
        } else {
            r.threshold = computeChiSquaredCritical(level, check.degreesOfFreedom);
            r.pass = r.value < r.threshold;
        }
        results.push_back(std::move(r));
    }
    return results;
}

bool StrictChecks::runAndReport(std::ostream& out) {
    std::vector<StrictCheckResult> results = run();
    std::size_t failed = 0;
    for (const StrictCheckResult& r : results)
        failed += r.pass ? 0 : 1;

    const std::ios_base::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    out << "Strict checks: seed " << seed << ", " << results.size()
        << " checks, family-wise false-alarm rate " << familyLevel * 100.0 << " %, per-check level "
        << std::setprecision(3) << perCheckLevel(results.size()) << std::endl;
    out << std::fixed << std::setprecision(3);
    for (const StrictCheckResult& r : results)
        out << "  " << std::left << std::setw(48) << r.name << std::right << std::setw(10) << r.statistic
            << " =" << std::setw(10) << r.value << "  limit" << std::setw(10) << r.threshold << "  "
            << (r.pass ? "Pass" : "FAIL") << std::endl;
    out.flags(flags);
    out.precision(precision);
    if (failed == 0)
        out << "Strict checks: all " << results.size() << " passed" << std::endl;
    else
        out << "Strict checks: FAIL, " << failed << " of " << results.size() << " failed" << std::endl;
    return failed == 0;
}

} // namespace ZelDREAM
