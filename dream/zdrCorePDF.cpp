// Uniform sources, the six univariate distributions, the Gaussian likelihood and the default
// priors of a sparse grid's domain.
//
// Every number below is produced in the order the formulas state (sums ascending, products left
// to right); the build forbids FMA contraction, so samples and likelihoods reproduce bit for bit.

#include "zdrCorePDF.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ErrorMessage.hpp"
#include "ZelvarionSparseGrid.hpp"

namespace ZelDREAM {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrtHalf = 0.70710678118654752440;     // 1/sqrt(2)
constexpr double kLogSqrtTwoPi = 0.91893853320467274178; // ln sqrt(2 pi)
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Below this Gaussian mass the truncated Gaussian leaves plain rejection (1/Z attempts) for a
// method of bounded cost.
constexpr double kTinyMass = 1e-3;

// A sound source returns exactly 0.0 with probability 2^-31 or less; this many in a row is a
// broken source, and drawing on would never end.
constexpr int kMaxZeroDraws = 64;

// From this shape on a gamma draw uses Marsaglia and Tsang's method (about 1.03 attempts of
// three uniforms); below it the exponential-envelope rejection, whose ~1.08 sqrt(shape) attempts
// stay below 35 there.
constexpr double kLargeGammaShape = 1000.0;

//! Throws every exception of this file: where names the refusing call, what the reason.
template <class Exception> [[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw Exception(ZelError::message(where, what));
}

std::string show(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

//! A draw whose logarithm will be taken: exactly 0.0 is drawn again.
double drawNonZero(const BaseUniform* source) {
    for (int attempt = 0; attempt < kMaxZeroDraws; ++attempt) {
        const double u = source->getSample01();
        if (u != 0.0)
            return u;
    }
    fail<std::runtime_error>("BasePDF::getSample()", "the uniform source returned 0.0 " +
                                                         std::to_string(kMaxZeroDraws) + " times in a row");
}

//! The source a distribution is asked to draw from from now on; a null one is refused.
const BaseUniform* requireSource(const BaseUniform* source, const char* distribution) {
    if (source == nullptr)
        fail<std::invalid_argument>(std::string(distribution) + "::overwriteBaseUnifrom()",
                                    "needs a uniform source, got a null pointer");
    return source;
}

//! ln|Gamma(x)|. lgamma() stores the sign in the global signgam, a data race between threads
//! that construct distributions at once; lgamma_r() gives the same value and keeps the sign local.
double logGamma(double x) {
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) ||               \
    defined(__OpenBSD__) || defined(__sun)
    int sign = 0;
    return ::lgamma_r(x, &sign);
#else
    static std::mutex signLock; // serialises at least this library's own calls
    const std::lock_guard<std::mutex> guard(signLock);
    return std::lgamma(x);
#endif
}

using ZelDREAM::PDFDetail::clampToInterval;
using ZelDREAM::PDFDetail::pointOfInterval;

// ---- Gaussian mass of an interval ------------------------------------------------------------

//! Q(x) = 1 - Phi(x), accurate in the upper tail.
double upperTail(double x) {
    return 0.5 * std::erfc(x * kSqrtHalf);
}

//! ln Q(x) for x >= 0, also where Q(x) underflows.
double logUpperTail(double x) {
    if (x < 37.0)
        return std::log(upperTail(x));
    // Q(x) = phi(x)/x * (1 - 1/x^2 + 3/x^4 - 15/x^6 + ...); at x >= 37 the terms fall fast.
    const double x2 = x * x;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 30 && std::fabs(term) > 1e-18; ++k) {
        term *= -(2.0 * k - 1.0) / x2;
        sum += term;
    }
    return -0.5 * x2 - kLogSqrtTwoPi - std::log(x) + std::log(sum);
}

//! Mass Z (and ln Z) of [near, near + width] for a standard Gaussian, near >= 0.
void upperSideMass(double near, double width, double& mass, double& logMass) {
    const double far = near + width;
    if (width * std::max(far, 1.0) <= 0.125) {
        // Narrow interval: erfc differences would cancel. Z = phi(near) * I with
        // I = integral over [0, width] of exp(-near*y - y^2/2), smooth enough there for 5-point
        // Gauss-Legendre to reach full precision.
        static const double node[5] = {-0.9061798459386639928, -0.5384693101056830910, 0.0,
                                       0.5384693101056830910, 0.9061798459386639928};
        static const double weight[5] = {0.2369268850561890875, 0.4786286704993664680, 0.5688888888888888889,
                                         0.4786286704993664680, 0.2369268850561890875};
        const double half = 0.5 * width;
        double integral = 0.0;
        for (int i = 0; i < 5; ++i) {
            const double y = half * (1.0 + node[i]);
            integral += weight[i] * std::exp(-near * y - 0.5 * y * y);
        }
        integral *= half;
        const double logPhi = -0.5 * near * near - kLogSqrtTwoPi;
        mass = std::exp(logPhi) * integral;
        logMass = logPhi + std::log(integral);
        return;
    }
    mass = upperTail(near) - upperTail(far);
    if (mass >= DBL_MIN) {
        logMass = std::log(mass);
    } else {
        const double logNear = logUpperTail(near);
        logMass = logNear + std::log1p(-std::exp(logUpperTail(far) - logNear));
    }
}

//! Mass of [a, b] for a standard Gaussian (a <= b), width = b - a computed by the caller from
//! the unstandardised bounds. Tails are always taken on their own side, so nothing cancels.
void intervalMass(double a, double b, double width, double& mass, double& logMass) {
    if (a >= 0.0) {
        upperSideMass(a, width, mass, logMass);
    } else if (b <= 0.0) {
        upperSideMass(-b, width, mass, logMass);
    } else {
        mass = 0.5 * (std::erf(b * kSqrtHalf) + std::erf(-a * kSqrtHalf));
        logMass = std::log(mass);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CppUniformSampler
// ---------------------------------------------------------------------------------------------

double CppUniformSampler::getSample01() const {
    return static_cast<double>(std::rand()) / 2147483647.0;
}

// ---------------------------------------------------------------------------------------------
// UniformPDF
// ---------------------------------------------------------------------------------------------

UniformPDF::UniformPDF(double lower, double upper)
    : boundBelow(lower), boundAbove(upper), width(upper - lower), logDensity(-std::log(width)),
      uniformSource(&defaultUniform) {}

void UniformPDF::overwriteBaseUnifrom(const BaseUniform* source) {
    uniformSource = requireSource(source, "UniformPDF");
}

double UniformPDF::getSample() const {
    return getSampleFrom(*uniformSource);
}

double UniformPDF::getDensity(double) const {
    return 1.0 / width;
}

double UniformPDF::getDensityLog(double) const {
    return logDensity;
}

// ---------------------------------------------------------------------------------------------
// GaussianPDF
// ---------------------------------------------------------------------------------------------

GaussianPDF::GaussianPDF(double mean, double variance)
    : mean(mean), variance(variance), stdDeviation(std::sqrt(this->variance)),
      normalization(1.0 / std::sqrt(kTwoPi * this->variance)),
      exponentScale(-1.0 / (this->variance + this->variance)), cachedSample(0.0), hasCached(false),
      threadSave(false), logNormalization(std::log(normalization)), uniformSource(&defaultUniform) {}

void GaussianPDF::overwriteBaseUnifrom(const BaseUniform* source) {
    uniformSource = requireSource(source, "GaussianPDF");
}

void GaussianPDF::setThreadSave(bool threadSafe) {
    threadSave = threadSafe;
}

void GaussianPDF::getState(std::vector<double>& state) const {
    state.assign({hasCached ? 1.0 : 0.0, hasCached ? cachedSample : 0.0});
}

void GaussianPDF::setState(const std::vector<double>& state) {
    const bool none = state.size() == 2 && state[0] == 0.0 && state[1] == 0.0;
    const bool pending = state.size() == 2 && state[0] == 1.0 && std::isfinite(state[1]);
    if (!none && !pending)
        throw std::invalid_argument(
            ZelError::message("GaussianPDF::setState()", "needs {0, 0} or {1, a finite pending draw}"));
    hasCached = pending;
    cachedSample = pending ? state[1] : 0.0;
}

double GaussianPDF::getSample() const {
    Run<BaseUniform> run(*this, *uniformSource);
    return run.next();
}

void GaussianPDF::refuseZeroDraws() {
    static_assert(kMaxZeroDraws == ::ZelDREAM::kMaxZeroDraws, "one limit for every distribution");
    fail<std::runtime_error>("BasePDF::getSample()", "the uniform source returned 0.0 " +
                                                         std::to_string(kMaxZeroDraws) + " times in a row");
}

double GaussianPDF::getDensity(double x) const {
    const double d = x - mean;
    return normalization * std::exp(exponentScale * (d * d));
}

double GaussianPDF::getDensityLog(double x) const {
    const double d = x - mean;
    return logNormalization + exponentScale * (d * d);
}

// ---------------------------------------------------------------------------------------------
// TruncatedGaussianPDF
// ---------------------------------------------------------------------------------------------

TruncatedGaussianPDF::TruncatedGaussianPDF(double mean, double variance, double lower, double upper)
    : mean(mean), variance(variance), boundBelow(lower), boundAbove(upper),
      stdDeviation(std::sqrt(this->variance)), normalization(0.0),
      exponentScale(-1.0 / (this->variance + this->variance)), logNormalization(0.0),
      drawMethod(DrawMethod::rejection), nearBound(lower), nearDistance(0.0), scaledWidth(0.0),
      direction(1.0), uniformSource(&defaultUniform) {
    double mass = 0.0, logMass = 0.0;
    intervalMass((lower - mean) / stdDeviation, (upper - mean) / stdDeviation, (upper - lower) / stdDeviation,
                 mass, logMass);
    normalization = 1.0 / (std::sqrt(kTwoPi * variance) * mass);
    if (mass >= DBL_MIN && std::isfinite(normalization))
        logNormalization = std::log(normalization);
    else
        logNormalization = -0.5 * std::log(kTwoPi * variance) - logMass;

    // Degenerate parameters first: with a variance of -0.0 the standardised bounds swap sides,
    // and a reversed interval can show a large "mass" to a rejection loop that never accepts.
    if (std::isnan(mean) || std::isnan(lower) || std::isnan(upper) || !(lower <= upper) ||
        !(variance >= 0.0) || std::isinf(variance)) {
        drawMethod = DrawMethod::undefined;
        return;
    }
    if (variance == 0.0) { // -0.0 included
        drawMethod = DrawMethod::pointMass;
        nearBound = std::min(std::max(mean, lower), upper);
        return;
    }
    if (mass >= kTinyMass) // also false for NaN: never enter a loop that cannot end
        return;
    if (lower >= mean) {
        nearBound = lower;
        direction = 1.0;
        nearDistance = (lower - mean) / stdDeviation;
    } else if (upper <= mean) {
        nearBound = upper;
        direction = -1.0;
        nearDistance = (mean - upper) / stdDeviation;
    } else {
        nearBound = lower; // straddles the mean: the narrow case below
        nearDistance = 0.0;
    }
    scaledWidth = (upper - lower) / stdDeviation;
    if (std::isnan(nearDistance) || std::isnan(scaledWidth))
        drawMethod = DrawMethod::undefined;
    else if (std::isinf(nearDistance))
        drawMethod = DrawMethod::pointMass;
    else if (nearDistance >= 1.0)
        drawMethod = DrawMethod::exponentialProposal;
    else
        // Z < 1e-3 with the interval reaching within one standard deviation of the mean forces
        // a standardised width below 0.02, where a flat proposal is accepted 98% of the time.
        drawMethod = DrawMethod::uniformProposal;
}

void TruncatedGaussianPDF::overwriteBaseUnifrom(const BaseUniform* source) {
    uniformSource = requireSource(source, "TruncatedGaussianPDF");
}

double TruncatedGaussianPDF::getSample() const {
    switch (drawMethod) {
        case DrawMethod::rejection:
            for (;;) {
                const double u1 = drawNonZero(uniformSource);
                const double u2 = uniformSource->getSample01();
                const double x = mean + std::sqrt(-2.0 * std::log(u1)) * stdDeviation * std::cos(kTwoPi * u2);
                if (boundBelow <= x && x <= boundAbove)
                    return x;
            }
        case DrawMethod::exponentialProposal: {
            // Tangent exponential envelope of exp(-(a + y)^2/2) at the near bound a >= 1. An
            // attempt is accepted with probability at least (1 - 1/e) exp(-1/2) > 1/3: a step
            // below 1/a is proposed with probability 1 - 1/e (or always, when a * width < 1) and
            // then accepted with probability exp(-y^2/2) >= exp(-1/2).
            const double rateTimesWidth = nearDistance * scaledWidth;
            const double truncatedScale = std::expm1(-rateTimesWidth);
            for (;;) {
                double y;
                if (rateTimesWidth >= 1.0)
                    y = -std::log(drawNonZero(uniformSource)) / nearDistance;
                else
                    y = -std::log1p(uniformSource->getSample01() * truncatedScale) / nearDistance;
                const double u2 = uniformSource->getSample01();
                if (y <= scaledWidth && u2 <= std::exp(-0.5 * y * y)) {
                    const double x = nearBound + direction * (stdDeviation * y);
                    return std::min(std::max(x, boundBelow), boundAbove);
                }
            }
        }
        case DrawMethod::uniformProposal:
            for (;;) {
                const double x = std::min(
                    boundBelow + uniformSource->getSample01() * (boundAbove - boundBelow), boundAbove);
                const double u2 = uniformSource->getSample01();
                const double a = std::fabs(x - mean) / stdDeviation;
                if (u2 <= std::exp(-0.5 * (a - nearDistance) * (a + nearDistance)))
                    return x;
            }
        case DrawMethod::pointMass:
            return nearBound;
        case DrawMethod::undefined:
            break;
    }
    return kNaN;
}

double TruncatedGaussianPDF::getDensity(double x) const {
    const double d = x - mean;
    if (std::isinf(normalization)) // Z underflowed: only the logarithm carries the scale
        return std::exp(logNormalization + exponentScale * (d * d));
    return normalization * std::exp(exponentScale * (d * d));
}

double TruncatedGaussianPDF::getDensityLog(double x) const {
    const double d = x - mean;
    return logNormalization + exponentScale * (d * d);
}

// ---------------------------------------------------------------------------------------------
// ExponentialPDF
// ---------------------------------------------------------------------------------------------

ExponentialPDF::ExponentialPDF(double rate, double lower)
    : rate(rate), boundBelow(lower), logRate(std::log(rate)), uniformSource(&defaultUniform) {}

void ExponentialPDF::overwriteBaseUnifrom(const BaseUniform* source) {
    uniformSource = requireSource(source, "ExponentialPDF");
}

double ExponentialPDF::getSample() const {
    return boundBelow - std::log(drawNonZero(uniformSource)) / rate;
}

double ExponentialPDF::getDensity(double x) const {
    return rate * std::exp(-rate * (x - boundBelow));
}

double ExponentialPDF::getDensityLog(double x) const {
    return logRate - rate * (x - boundBelow);
}

// ---------------------------------------------------------------------------------------------
// GammaPDF
// ---------------------------------------------------------------------------------------------

GammaPDF::GammaPDF(double lower, double shape, double rate)
    : boundBelow(lower), shape(shape), rate(rate), shapeMinusOne(shape - 1.0),
      normalization(std::pow(rate, shape) / std::tgamma(shape)),
      logNormalization(shape * std::log(rate) - logGamma(shape)), uniformSource(&defaultUniform) {}

void GammaPDF::overwriteBaseUnifrom(const BaseUniform* source) {
    uniformSource = requireSource(source, "GammaPDF");
}

double GammaPDF::drawUnitRate(double& logBoost) const {
    logBoost = 0.0;
    if (!(shape > 0.0 && shape < kInf)) // no gamma distribution; NaN or inf would never be accepted
        return kNaN;
    if (shape >= kLargeGammaShape)
        return drawLargeShape();
    // For shape < 1 the envelope test is only exact with a shape of 1 or more: draw with
    // shape + 1 and scale by u^(1/shape).
    const bool boosted = shape < 1.0;
    const double a = boosted ? shape + 1.0 : shape;
    const double aMinusOne = boosted ? a - 1.0 : shapeMinusOne;
    double e1;
    for (;;) {
        e1 = -std::log(drawNonZero(uniformSource));
        const double e2 = -std::log(drawNonZero(uniformSource));
        if (aMinusOne * (e1 - std::log(e1) - 1.0) < e2)
            break;
    }
    if (boosted)
        logBoost = std::log(drawNonZero(uniformSource)) / shape;
    return a * e1;
}

double GammaPDF::drawLargeShape() const {
    // Marsaglia and Tsang: with d = shape - 1/3, w = z / sqrt(9d) for a standard normal z and
    // v = (1 + w)^3, d v is accepted when ln u < z^2/2 + d (1 - v + ln v). Each attempt draws u1
    // (again while 0.0), u2 (z by Box-Muller, cosine branch), then u (again while 0.0).
    // The bracket cancels to O(w^2) while d grows like 1/w^2: it is formed from
    // 1 - v + ln v = 3 log1p(w) - w (3 + 3w + w^2), and for tiny w from its series, whose leading
    // term -9w^2/2 cancels z^2/2 exactly, leaving 3d (-w^4/4 + w^5/5 - ...).
    constexpr double kSeriesLimit = 1e-3;
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / (3.0 * std::sqrt(d)); // 9d would overflow for the largest shapes
    for (;;) {
        const double u1 = drawNonZero(uniformSource);
        const double u2 = uniformSource->getSample01();
        const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
        const double w = c * z;
        if (!(w > -1.0))
            continue;
        double excess; // z^2/2 + d (1 - v + ln v)
        if (std::fabs(w) > kSeriesLimit) {
            excess = 0.5 * z * z + d * (3.0 * std::log1p(w) - w * (3.0 + w * (3.0 + w)));
        } else {
            const double w2 = w * w;
            const double tail = -0.25 + w * (0.2 - w * (1.0 / 6.0 - w * (1.0 / 7.0 - w * (0.125 - w / 9.0))));
            excess = 3.0 * ((d * w2) * w2) * tail; // d w^2 = z^2/9 cannot overflow
        }
        const double logU = std::log(drawNonZero(uniformSource));
        if (logU < excess) {
            const double root = 1.0 + w;
            return d * (root * root * root);
        }
    }
}

double GammaPDF::getSample() const {
    double logBoost;
    const double core = drawUnitRate(logBoost);
    if (shape >= 1.0)
        return boundBelow + core / rate;
    return boundBelow + core * std::exp(logBoost) / rate;
}

double GammaPDF::getDensity(double x) const {
    const double y = x - boundBelow;
    return normalization * std::pow(y, shapeMinusOne) * std::exp(-rate * y);
}

double GammaPDF::getDensityLog(double x) const {
    const double y = x - boundBelow;
    return shapeMinusOne * std::log(y) + logNormalization - rate * y;
}

// ---------------------------------------------------------------------------------------------
// BetaPDF
// ---------------------------------------------------------------------------------------------

BetaPDF::BetaPDF(double lower, double upper, double alpha, double beta)
    : boundBelow(lower), boundAbove(upper), alpha(alpha), beta(beta),
      normalization(std::tgamma(alpha + beta) / (std::tgamma(alpha) * std::tgamma(beta))),
      logNormalization(logGamma(alpha + beta) - logGamma(alpha) - logGamma(beta)), gammaAlpha(nullptr),
      gammaBeta(nullptr) {
    std::unique_ptr<GammaPDF> first(new GammaPDF(0.0, alpha, 1.0));
    gammaBeta = new GammaPDF(0.0, beta, 1.0);
    gammaAlpha = first.release();
}

BetaPDF::~BetaPDF() {
    delete gammaAlpha;
    delete gammaBeta;
}

void BetaPDF::overwriteBaseUnifrom(const BaseUniform* source) {
    requireSource(source, "BetaPDF");
    gammaAlpha->overwriteBaseUnifrom(source);
    gammaBeta->overwriteBaseUnifrom(source);
}

double BetaPDF::getSample() const {
    const double width = boundAbove - boundBelow;
    if (alpha >= 1.0 && beta >= 1.0) {
        const double x = gammaAlpha->getSample();
        const double y = gammaBeta->getSample();
        const double z = boundBelow + width * x / (x + y);
        if (std::isfinite(z))
            return clampToInterval(z, boundBelow, boundAbove);
        // The width, the product or the sum overflowed (huge shapes or bounds): halve the draws
        // and map the fraction on its own.
        return pointOfInterval(boundBelow, boundAbove, width, (0.5 * x) / (0.5 * x + 0.5 * y));
    }
    // A shape below 1 scales its gamma draw by u^(1/shape), which can underflow to 0 for both
    // draws at once: form X/(X + Y) from the logarithms instead.
    double boostX, boostY;
    const double coreX = gammaAlpha->drawUnitRate(boostX);
    const double coreY = gammaBeta->drawUnitRate(boostY);
    const double logX = std::log(coreX) + boostX;
    const double logY = std::log(coreY) + boostY;
    const double top = std::max(logX, logY);
    if (top == -kInf) {
        // Both shapes so small that even the logarithms overflowed: Beta(a, b) tends to mass
        // a/(a + b) at the upper end and the rest at the lower one; one more uniform picks.
        const double u = gammaAlpha->uniformSource->getSample01();
        return u * (alpha + beta) < alpha ? boundAbove : boundBelow;
    }
    const double x = std::exp(logX - top);
    const double y = std::exp(logY - top);
    return pointOfInterval(boundBelow, boundAbove, width, x / (x + y));
}

double BetaPDF::getDensity(double x) const {
    const double t = (x - boundBelow) / (boundAbove - boundBelow);
    return normalization * std::pow(t, alpha - 1.0) * std::pow(1.0 - t, beta - 1.0);
}

double BetaPDF::getDensityLog(double x) const {
    const double t = (x - boundBelow) / (boundAbove - boundBelow);
    return (alpha - 1.0) * std::log(t) + logNormalization + (beta - 1.0) * std::log(1.0 - t);
}

// ---------------------------------------------------------------------------------------------
// GaussianLikelihood
// ---------------------------------------------------------------------------------------------

namespace {

//! 1/c for a variance c that must be positive, finite and have a finite reciprocal.
double reciprocalVariance(double c, const std::string& which) {
    const double inverse = 1.0 / c;
    if (!(c > 0.0) || std::isinf(c) || std::isinf(inverse))
        fail<std::invalid_argument>("GaussianLikelihood::GaussianLikelihood()",
                                    which + " is " + show(c) + ", a variance must be positive and finite");
    return inverse;
}

} // namespace

GaussianLikelihood::GaussianLikelihood(int outputs, TypeLikelihood type, const double* covariance,
                                       int numData, const double* data)
    : numOutputs(outputs), quadraticFactor(0.0), likelihoodType(type), covarianceData(nullptr),
      twiceDataTotal(nullptr) {
    if (outputs < 1)
        fail<std::invalid_argument>("GaussianLikelihood::GaussianLikelihood()",
                                    "needs at least one output, got " + std::to_string(outputs));
    if (numData < 1)
        fail<std::invalid_argument>("GaussianLikelihood::GaussianLikelihood()",
                                    "needs at least one data sample, got numData = " +
                                        std::to_string(numData));
    if (type != covariance_scalar && type != covariance_diagonal && type != covariance_full)
        fail<std::invalid_argument>("GaussianLikelihood::GaussianLikelihood()",
                                    "unknown TypeLikelihood " + std::to_string(static_cast<int>(type)));
    if (covariance == nullptr)
        fail<std::invalid_argument>("GaussianLikelihood::GaussianLikelihood()",
                                    "the covariance pointer is null");
    if (data == nullptr)
        fail<std::invalid_argument>("GaussianLikelihood::GaussianLikelihood()", "the data pointer is null");

    const std::size_t n = static_cast<std::size_t>(outputs);
    quadraticFactor = -static_cast<double>(numData);

    std::unique_ptr<double[]> inverse; // released into covarianceData once complete
    if (type == covariance_scalar) {
        inverse.reset(new double[1]);
        inverse[0] = reciprocalVariance(covariance[0], "the scalar variance");
        quadraticFactor = inverse[0] * quadraticFactor;
    } else if (type == covariance_diagonal) {
        inverse.reset(new double[n]);
        for (std::size_t k = 0; k < n; ++k)
            inverse[k] = reciprocalVariance(covariance[k], "diagonal variance " + std::to_string(k));
    } else {
        inverse.reset(new double[n * n]);
        double* a = inverse.get();
        std::copy(covariance, covariance + n * n, a);
        // In-place Cholesky, column by column without pivoting; each entry is reduced by
        // subtracting its products one by one, m ascending. A pivot that is not a positive
        // finite number means the matrix is not positive definite.
        for (std::size_t k = 0; k < n; ++k) {
            double* rowK = a + k * n;
            const double pivot = rowK[k];
            if (!(pivot > 0.0) || std::isinf(pivot))
                fail<std::invalid_argument>("GaussianLikelihood::GaussianLikelihood()",
                                            "the full covariance is not positive definite "
                                            "(pivot " +
                                                std::to_string(k) + " of the Cholesky factorisation is " +
                                                show(pivot) + ")");
            const double diagonal = std::sqrt(pivot);
            rowK[k] = diagonal;
            for (std::size_t i = k + 1; i < n; ++i) {
                double* rowI = a + i * n;
                double entry = rowI[k];
                for (std::size_t m = 0; m < k; ++m)
                    entry -= rowK[m] * rowI[m];
                rowI[k] = entry / diagonal;
            }
            if (k + 1 < n) {
                double* rowNext = a + (k + 1) * n;
                double next = rowNext[k + 1];
                for (std::size_t m = 0; m <= k; ++m)
                    next -= rowNext[m] * rowNext[m];
                rowNext[k + 1] = next;
            }
        }
    }

    std::unique_ptr<double[]> twice(new double[n]);
    for (std::size_t k = 0; k < n; ++k)
        twice[k] = 2.0 * data[k];
    for (std::size_t d = 1; d < static_cast<std::size_t>(numData); ++d) {
        const double* sample = data + d * n;
        for (std::size_t k = 0; k < n; ++k)
            twice[k] += 2.0 * sample[k];
    }

    covarianceData = inverse.release();
    twiceDataTotal = twice.release();
}

GaussianLikelihood::~GaussianLikelihood() {
    delete[] covarianceData;
    delete[] twiceDataTotal;
}

void GaussianLikelihood::getLikelihood(int numModel, const double* model, std::vector<double>& result, int,
                                       const double*, bool useLogForm) {
    if (numModel < 0)
        fail<std::invalid_argument>("GaussianLikelihood::getLikelihood()",
                                    "numModel must not be negative, got " + std::to_string(numModel));
    if (numModel > 0 && model == nullptr)
        fail<std::invalid_argument>("GaussianLikelihood::getLikelihood()", "the model pointer is null");
    const std::size_t count = static_cast<std::size_t>(numModel);
    const std::size_t n = static_cast<std::size_t>(numOutputs);
    const double* total = twiceDataTotal;
    result.resize(count);
    double* out = result.data();

    if (likelihoodType == covariance_scalar) {
        const double inverse = covarianceData[0];
        for (std::size_t j = 0; j < count; ++j) {
            const double* m = model + j * n;
            double linear = 0.0, square = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                linear += m[k] * total[k];
                square += m[k] * m[k];
            }
            out[j] = inverse * linear + quadraticFactor * square;
        }
    } else if (likelihoodType == covariance_diagonal) {
        const double* inverse = covarianceData;
        for (std::size_t j = 0; j < count; ++j) {
            const double* m = model + j * n;
            double square = 0.0, linear = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                const double z = m[k] * inverse[k];
                square += m[k] * z;
                linear += z * total[k];
            }
            out[j] = quadraticFactor * square + linear;
        }
    } else {
        // Each triangular solve is one long chain of dependent operations. Four evaluations
        // advance side by side (evaluation r of a group in lane r, work[k * kLanes + r]) so that
        // their chains overlap; every lane performs exactly the operations of a lone evaluation,
        // in the same order. A short last group repeats its last evaluation in the spare lanes.
        constexpr std::size_t kLanes = 4;
        const double* factor = covarianceData;
        std::vector<double> work(n * kLanes);
        double* z = work.data();
        for (std::size_t first = 0; first < count; first += kLanes) {
            const double* m[kLanes];
            for (std::size_t r = 0; r < kLanes; ++r)
                m[r] = model + std::min(first + r, count - 1) * n;
            // L y = m, row by row, the products subtracted one by one.
            for (std::size_t i = 0; i < n; ++i) {
                const double* row = factor + i * n;
                double entry[kLanes];
                for (std::size_t r = 0; r < kLanes; ++r)
                    entry[r] = m[r][i];
                for (std::size_t k = 0; k < i; ++k) {
                    const double l = row[k];
                    for (std::size_t r = 0; r < kLanes; ++r)
                        entry[r] -= l * z[k * kLanes + r];
                }
                for (std::size_t r = 0; r < kLanes; ++r)
                    z[i * kLanes + r] = entry[r] / row[i];
            }
            // L^T z = y, column by column: row k of L is column k of L^T.
            for (std::size_t r = 0; r < kLanes; ++r)
                z[(n - 1) * kLanes + r] /= factor[(n - 1) * n + (n - 1)];
            for (std::size_t k = n - 1; k >= 1; --k) {
                const double* row = factor + k * n;
                double zk[kLanes];
                for (std::size_t r = 0; r < kLanes; ++r)
                    zk[r] = z[k * kLanes + r];
                for (std::size_t i = k; i-- > 0;)
                    for (std::size_t r = 0; r < kLanes; ++r)
                        z[i * kLanes + r] -= row[i] * zk[r];
                for (std::size_t r = 0; r < kLanes; ++r)
                    z[(k - 1) * kLanes + r] /= factor[(k - 1) * n + (k - 1)];
            }
            for (std::size_t r = 0; r < kLanes && first + r < count; ++r) {
                double square = 0.0, linear = 0.0;
                for (std::size_t k = 0; k < n; ++k) {
                    square += m[r][k] * z[k * kLanes + r];
                    linear += z[k * kLanes + r] * total[k];
                }
                out[first + r] = quadraticFactor * square + linear;
            }
        }
    }

    if (!useLogForm)
        for (std::size_t j = 0; j < count; ++j)
            out[j] = std::exp(out[j]);
}

// ---------------------------------------------------------------------------------------------
// Default priors of a sparse grid's domain
// ---------------------------------------------------------------------------------------------

void SparseGridDomainToPDF::assumeDefaultPDF(const ZelGrid::ZelvarionSparseGrid* grid,
                                             std::vector<BasePDF*>& priors) {
    if (grid == nullptr)
        fail<std::invalid_argument>("SparseGridDomainToPDF::assumeDefaultPDF()",
                                    "needs a grid, got a null pointer");
    const int dimensions = grid->getNumDimensions();
    const std::size_t d = dimensions > 0 ? static_cast<std::size_t>(dimensions) : 0;
    const int rule = static_cast<int>(grid->getRule());

    std::vector<double> a, b;
    const bool transformed = grid->isSetDomainTransfrom();
    if (transformed) {
        grid->getDomainTransform(a, b);
        if (a.size() < d || b.size() < d)
            fail<std::runtime_error>("SparseGridDomainToPDF::assumeDefaultPDF()",
                                     "the grid's domain transform holds fewer than " + std::to_string(d) +
                                         " values");
    }

    // Everything is created before the vector changes, so a failing allocation leaks nothing
    // and leaves the caller's vector as it was.
    std::vector<std::unique_ptr<BasePDF>> created(d);
    for (std::size_t j = 0; j < d; ++j) {
        if (rule == 32 || rule == 33)
            created[j].reset(transformed ? new ExponentialPDF(b[j], a[j]) : new ExponentialPDF(1.0, 0.0));
        else if (rule == 34 || rule == 35)
            created[j].reset(transformed ? new GaussianPDF(a[j], b[j]) : new GaussianPDF(0.0, 1.0));
        else if (rule == 2 || rule == 38)
            created[j].reset(transformed ? new BetaPDF(a[j], b[j], 2.0, 2.0)
                                         : new BetaPDF(-1.0, 1.0, 2.0, 2.0));
        else
            created[j].reset(transformed ? new UniformPDF(a[j], b[j]) : new UniformPDF(-1.0, 1.0));
    }
    if (priors.size() < d)
        priors.resize(d, nullptr);
    for (std::size_t j = 0; j < d; ++j)
        priors[j] = created[j].release();
}

} // namespace ZelDREAM
