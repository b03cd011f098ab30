/*
 * Evaluates, inverts and samples a noise model for residuals between data and model outputs: a
 * scale linear in the output, an optional autoregressive filter, skew exponential power
 * innovations and an optional Box-Cox transform. The constructor decides which parameter slots are
 * sampled and precomputes what the fixed ones allow. Each evaluation expands the sampled vector
 * with fill(), tests it with supportedNoise() and then runs the filter. Outside the support
 * logLikelihood() returns minus infinity, while getInnovations() and the draw methods throw.
 * drawResiduals() runs backwards the filter that getInnovations() applies.
 */
#include "zeldreamGeneralizedLikelihood.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include "ErrorMessage.hpp"
#include "zeldreamNoiseBatch.hpp"
#include "zeldreamNumerics.hpp"
#include "zeldreamRandomVariates.hpp"

namespace ZelDREAM {

namespace {

constexpr double kLogTwo = 0.69314718055994530942;
const double kMinusInfinity = -std::numeric_limits<double>::infinity();
// Serves as the upper bound that excludes infinity in the sigma1 tests, and as the cap on
// back-transformed draws.
const double kLargest = std::numeric_limits<double>::max();

// The slots of the full parameter list; phi_2 and lambda keep their slots whatever p is.
enum Slot { slotSigma0, slotSigma1, slotBeta, slotXi, slotPhi1, slotPhi2, slotLambda, numSlots };
// Indexed by Slot, so the order must follow the enum; getParameterNames() would otherwise label
// the sampled values wrongly.
const char* const kSlotNames[numSlots] = {"sigma0", "sigma1", "beta", "xi", "phi_1", "phi_2", "lambda"};

using numerics::isPositiveFinite;

//! The first-term constants of the AR filter: innovations a_1 = e_1 m_1 / sigma_1 and (p = 2)
//! a_2 = (e_2 - r e_1) m_2 / sigma_2, and sum_t log m_t, the log Jacobian of that start.
struct FilterStart {
    // The defaults leave a residual unchanged, which is what order 0 relies on; order 1 replaces
    // only m1 and logJacobian.
    double m1 = 1.0, r = 0.0, m2 = 1.0, logJacobian = 0.0;
};

//! False outside the stationary region (or for a NaN); otherwise fills `start`.
bool stationaryStart(int order, double phi1, double phi2, FilterStart& start) {
    if (order == 0)
        return true;
    if (order == 1) {
        // Written as a negated test so that NaN fails it as well.
        if (!(phi1 > -1.0 && phi1 < 1.0))
            return false;
        // (1 - phi)(1 + phi) keeps its digits near |phi| = 1.
        const double inverseVariance = (1.0 - phi1) * (1.0 + phi1);
        // For phi1 = 0.6 this is 0.4 * 1.6 = 0.64, so m1 = 0.8: the first residual is shrunk to
        // the innovation scale, because a stationary residual varies more than its innovation.
        start.m1 = std::sqrt(inverseVariance);
        start.logJacobian = 0.5 * std::log(inverseVariance);
        return true;
    }
    // The stationary region is a triangle in (phi1, phi2). The point (0.5, 0.3) lies inside; (0.8,
    // 0.5) does not, because its sum is 1.3.
    if (!(phi1 + phi2 < 1.0 && phi2 - phi1 < 1.0 && phi2 > -1.0 && phi2 < 1.0))
        return false;
    // The stationary variance of a unit-innovation AR(2) is
    // (1 - phi2) / ((1 + phi2)(1 - phi2 - phi1)(1 - phi2 + phi1)); e_2 given e_1 has mean
    // phi1 / (1 - phi2) e_1 and variance 1 / (1 - phi2^2).
    const double inverseVariance = (1.0 + phi2) * (1.0 - phi2 - phi1) * (1.0 - phi2 + phi1) / (1.0 - phi2);
    const double inverseConditional = (1.0 - phi2) * (1.0 + phi2);
    // Close to the edge of the triangle rounding can still bring a product to 0; its log would be
    // -inf, and drawResiduals() would divide by a zero m1 or m2.
    if (!(inverseVariance > 0.0) || !(inverseConditional > 0.0))
        return false;
    // For phi1 = 0.5 and phi2 = 0.3 the inverse variance is 1.3 * 0.2 * 0.8 / 0.7 = 0.297, giving
    // m1 = 0.545, r = 0.714 and m2 = sqrt(0.91) = 0.954.
    start.m1 = std::sqrt(inverseVariance);
    start.r = phi1 / (1.0 - phi2);
    start.m2 = std::sqrt(inverseConditional);
    start.logJacobian = 0.5 * (std::log(inverseVariance) + std::log(inverseConditional));
    return true;
}

//! The Box-Cox transform of v + K given log(v + K).
double boxCoxFromLog(double logShifted, double lambda) {
    // expm1 keeps the digits when lambda times the log is tiny, and lambda = 0 takes the limit,
    // the log itself. For v + K = 4 and lambda = 0.5 the result is expm1(0.693) / 0.5 = 2.
    return lambda == 0.0 ? logShifted : std::expm1(lambda * logShifted) / lambda;
}

// The three forms of |x|^power, chosen once per evaluation.
enum PowerKind { powerSquare, powerAbsolute, powerGeneral };

// Kind is a template argument, so the choice is settled at compile time and the inner loop pays
// for std::pow only in the general case.
template <int Kind> double powerOf(double x, double power) {
    if (Kind == powerSquare)
        return x * x;
    if (Kind == powerAbsolute)
        return std::fabs(x);
    return std::pow(std::fabs(x), power);
}

//! Innovation t of a residual series: e_t less its autoregressive part after the start, the
//! first p terms standardised by the stationary start. `previous` and `beforePrevious` are the
//! residuals e_{t-1} and e_{t-2} (0 where there are none).
inline double filterInnovation(std::size_t t, std::size_t order, double e, double previous,
                               double beforePrevious, double phi1, double phi2, const FilterStart& start) {
    // Orders 0 and 1 use this same line: the constructor fixes the unused phi slots at 0, so their
    // terms vanish.
    if (t >= order)
        return e - phi1 * previous - phi2 * beforePrevious;
    if (t == 0)
        return e * start.m1;
    return (e - start.r * previous) * start.m2;
}

// One replicate's sum of c |a_xi,t|^power over its n innovations.
template <int Kind>
double innovationSum(const double* y, const double* f, std::size_t n, std::size_t order, double sigma0,
                     double sigma1, const FilterStart& start, double phi1, double phi2,
                     const SkewExponentialPower& sep) {
    const double mu = sep.getShift(), spread = sep.getSpread(), power = sep.getPower();
    // root folds c_beta into the argument; the two sides scale by 1/xi and xi.
    const double right = sep.getRoot() / sep.getXi(), left = sep.getRoot() * sep.getXi();
    double sum = 0.0;
    // These carry the raw residuals of one replicate and start at 0 for each call, so no replicate
    // influences the next.
    double previous = 0.0, beforePrevious = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        const double e = y[t] - f[t];
        const double innovation = filterInnovation(t, order, e, previous, beforePrevious, phi1, phi2, start);
        // No check on the scale here: logLikelihood() has already rejected outputs for which it is
        // not positive.
        const double z = mu + spread * (innovation / (sigma0 + sigma1 * f[t]));
        // The sign of z, not of the innovation, picks the side, since the mode of the skewed
        // density sits at z = 0.
        sum += powerOf<Kind>(z * (z >= 0.0 ? right : left), power);
        // Shift before overwriting; the other order would lose e_{t-1}. The stored values are
        // unscaled residuals because the filter acts before the division by sigma_t.
        beforePrevious = previous;
        previous = e;
    }
    return sum;
}

// Why one output has no Box-Cox transform.
enum TransformStatus { transformed, belowShift, overflowed };

//! The Box-Cox transform of one output f into `out`, or why it has none: f + K <= 0 (or NaN)
//! lies outside the transform's domain, and an infinite transform would turn residuals into
//! inf - inf downstream.
TransformStatus boxCoxOutput(double f, double shift, double lambda, double& out) {
    if (!(f + shift > 0.0))
        return belowShift;
    out = boxCoxFromLog(std::log(f + shift), lambda);
    // Small shifted outputs overflow too when lambda is negative: f + K = 1e-200 with lambda = -2
    // asks for expm1(921), which is infinite.
    return std::isfinite(out) ? transformed : overflowed;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SkewExponentialPower
// ---------------------------------------------------------------------------------------------

std::optional<SkewExponentialPower> SkewExponentialPower::tryMake(double beta, double xi) {
    // beta = -1 is excluded because b would be 0 and the power 2 / b infinite. beta = 0 gives the
    // normal shape with power 2, and beta = 1 the Laplace shape with power 1.
    if (!(beta > -1.0 && beta <= 1.0) || !isPositiveFinite(xi))
        return std::nullopt;
    SkewExponentialPower sep;
    sep.beta = beta;
    sep.xi = xi;
    const double b = 1.0 + beta;
    // Logs of the gamma function are used throughout, because the gamma function itself grows
    // without bound as b nears 0.
    const double logGammaHalf = std::lgamma(0.5 * b), logGammaThreeHalves = std::lgamma(1.5 * b);
    // M1 = E|w| of the unit-variance symmetric exponential power w.
    const double m1 = std::exp(std::lgamma(b) - 0.5 * (logGammaThreeHalves + logGammaHalf));
    const double logOmega = 0.5 * logGammaThreeHalves - std::log(b) - 1.5 * logGammaHalf;
    const double inverse = 1.0 / xi;
    // The variance of the skewed variable before standardising. At xi = 1 it reduces to 2 (1 -
    // m1^2) + 2 m1^2 - 1 = 1, so the shift is 0 and the spread 1.
    const double variance = (1.0 - m1 * m1) * (xi * xi + inverse * inverse) + 2.0 * m1 * m1 - 1.0;
    sep.shift = m1 * (xi - inverse);
    sep.spread = std::sqrt(variance);
    sep.power = 2.0 / b;
    // The square root form lets the argument be scaled before the power is taken. For beta = 0 it
    // is sqrt(0.5), so (root * z)^2 is the familiar z^2 / 2.
    sep.root = std::exp(0.5 * (logGammaThreeHalves - logGammaHalf));
    // With beta = 0 and xi = 1 the two log 2 terms cancel and -0.919 remains, the log of 1 /
    // sqrt(2 pi).
    sep.logNormaliser = kLogTwo + std::log(sep.spread) + logOmega - std::log(xi + inverse);
    // Tested after the arithmetic, because an extreme xi passes the first test but overflows xi *
    // xi or its inverse square; infinities and NaN then show up here.
    if (!(variance > 0.0) || !std::isfinite(sep.shift) || !std::isfinite(sep.spread) ||
        !std::isfinite(sep.logNormaliser) || !isPositiveFinite(sep.root))
        return std::nullopt;
    return sep;
}

// Goes through tryMake() so that both ways of building the object accept exactly the same
// parameters; this one throws where tryMake() returns nothing.
SkewExponentialPower::SkewExponentialPower(double beta, double xi) {
    const std::optional<SkewExponentialPower> made = tryMake(beta, xi);
    if (!made)
        throw std::invalid_argument(ZelError::message(
            "SkewExponentialPower::SkewExponentialPower()",
            "needs -1 < beta <= 1 and 0 < xi < inf (within about 1e-150 .. 1e150), got beta " +
                std::to_string(beta) + ", xi " + std::to_string(xi)));
    *this = *made;
}

double SkewExponentialPower::logDensity(double a) const {
    // Maps the standardised innovation back to the unstandardised skewed variable; the matching
    // Jacobian, log(spread), is already in logNormaliser. innovationSum() repeats this arithmetic
    // without the normaliser, so the two must change together.
    const double z = shift + spread * a;
    const double x = root * z * (z >= 0.0 ? 1.0 / xi : xi);
    return logNormaliser - std::pow(std::fabs(x), power);
}

double SkewExponentialPower::draw(const BaseUniform& uniform) const {
    // |w| = (G / c)^(b/2) with G ~ Gamma(b/2): c |w|^power is then that gamma variate.
    const double halfB = 0.5 * (1.0 + beta);
    // Stays on the log scale until the end, since a gamma variate of small shape can underflow. At
    // beta = 0 the magnitude is sqrt(2 G) with G ~ Gamma(1/2), the absolute value of a standard
    // normal.
    const double magnitude = std::exp(halfB * RandomVariates::logGamma01(halfB, uniform)) / root;
    // The right side with probability xi^2 / (1 + xi^2), stretched by xi; the left squeezed.
    const double inverse = 1.0 / xi;
    // Dividing by 1 + 1 / xi^2 avoids a ratio of two huge numbers when xi is large. At xi = 2 the
    // right side is chosen with probability 1 / 1.25 = 0.8.
    const double right = 1.0 / (1.0 + inverse * inverse);
    const double z = RandomVariates::openUniform(uniform) < right ? xi * magnitude : -magnitude * inverse;
    // The inverse of the map in logDensity(), which gives the draw mean 0 and variance 1.
    return (z - shift) / spread;
}

// ---------------------------------------------------------------------------------------------
// GeneralizedLikelihood
// ---------------------------------------------------------------------------------------------

namespace {

const char kConstructor[] = "GeneralizedLikelihood::GeneralizedLikelihood()";

//! Throws the constructor's message for a fixed value outside its support.
void refuseFixed(const char* name, double value) {
    throw std::invalid_argument(ZelError::message(
        kConstructor, std::string("got a fixed ") + name + " outside its support: " + std::to_string(value)));
}

//! The support test of one evaluation's full parameters, shared by the density, the innovations
//! and the draws: sigma0 in (0, inf), sigma1 in [0, inf), a finite lambda under Box-Cox, a valid
//! SEP(beta, xi) and a stationary filter. Returns the SEP to use (the fixed one when given, else
//! one made into `sampled`) and fills `start`; null outside the support.
const SkewExponentialPower* supportedNoise(const double* full, bool boxCox, int arOrder,
                                           const std::optional<SkewExponentialPower>& fixedSep,
                                           std::optional<SkewExponentialPower>& sampled, FilterStart& start) {
    // The returned pointer refers either to the likelihood's fixed SEP or to the caller's
    // `sampled`, so the caller must keep `sampled` alive and unchanged while using it.
    const double sigma0 = full[slotSigma0], sigma1 = full[slotSigma1];
    if (!isPositiveFinite(sigma0) || !(sigma1 >= 0.0 && sigma1 <= kLargest) ||
        (boxCox && !std::isfinite(full[slotLambda])))
        return nullptr;
    // The gamma functions are recomputed only when beta or xi is sampled; with both fixed, the
    // object made by the constructor is reused.
    if (!fixedSep) {
        sampled = SkewExponentialPower::tryMake(full[slotBeta], full[slotXi]);
        if (!sampled)
            return nullptr;
    }
    if (!stationaryStart(arOrder, full[slotPhi1], full[slotPhi2], start))
        return nullptr;
    return fixedSep ? &*fixedSep : &*sampled;
}

//! The SEP supportedNoise() returned, or `method`'s refusal of parameters outside the support.
const SkewExponentialPower& requireSupported(const SkewExponentialPower* sep, const char* method) {
    if (sep == nullptr)
        throw std::invalid_argument(
            ZelError::message(method, "the noise parameters lie outside their support"));
    return *sep;
}

//! Throws `method`'s refusal of outputs whose Box-Cox transform is missing, unless it is there.
void requireTransformed(TransformStatus status, const char* method, std::size_t t) {
    // A NaN output also arrives here, since boxCoxOutput() reports whatever fails its positivity
    // test as belowShift.
    if (status == belowShift)
        throw std::invalid_argument(
            ZelError::message(method, "needs outputs above -K for the Box-Cox transform"));
    if (status == overflowed)
        throw std::invalid_argument(
            ZelError::message(method, "the Box-Cox transform of output " + std::to_string(t) + " overflows"));
}

//! Throws `method`'s refusal of a scale sigma_t that is not positive.
void requirePositiveScale(double sigma, const char* method, std::size_t t) {
    // Reached when a negative output, possibly a transformed one, outweighs sigma0: sigma0 = 0.1,
    // sigma1 = 0.2 and an output of -1 give -0.1.
    if (!(sigma > 0.0))
        throw std::invalid_argument(ZelError::message(
            method, "sigma_t = sigma0 + sigma1 f_t is not positive at output " + std::to_string(t)));
}

} // namespace

GeneralizedLikelihood::GeneralizedLikelihood(int outputs, int numData, const double* observed,
                                             const GeneralizedLikelihoodSettings& settings)
    : data("GeneralizedLikelihood", outputs, numData, observed), arOrder(settings.arOrder),
      boxCox(settings.boxCox), shift(settings.boxCoxShift), numSampled(0), sumLogShifted(0.0) {
    // Checked before arOrder is cast to an unsigned size or used to choose slots.
    if (arOrder < 0 || arOrder > 2)
        throw std::invalid_argument(ZelError::message(
            kConstructor, "needs an autoregressive order of 0, 1 or 2, got " + std::to_string(arOrder)));
    // An empty list leaves every phi of the chosen order to be sampled; otherwise each lag needs
    // an entry, and an entry without a value is sampled.
    if (!settings.phi.empty() && settings.phi.size() != static_cast<std::size_t>(arOrder))
        throw std::invalid_argument(ZelError::message(kConstructor, "needs " + std::to_string(arOrder) +
                                                                        " phi entries (or none), got " +
                                                                        std::to_string(settings.phi.size())));
    if (!std::isfinite(shift))
        throw std::invalid_argument(ZelError::message(kConstructor, "needs a finite Box-Cox shift"));
    // Listed in Slot order, because the loop below indexes it by slot.
    const std::optional<double> given[numSlots] = {settings.sigma0,
                                                   settings.sigma1,
                                                   settings.beta,
                                                   settings.xi,
                                                   settings.phi.size() > 0 ? settings.phi[0] : std::nullopt,
                                                   settings.phi.size() > 1 ? settings.phi[1] : std::nullopt,
                                                   settings.lambda};
    for (int slot = 0; slot < numSlots; ++slot) {
        // Slots the settings leave unused are fixed at their neutral value.
        const bool used = (slot < slotPhi1) || (slot == slotPhi1 && arOrder >= 1) ||
                          (slot == slotPhi2 && arOrder >= 2) || (slot == slotLambda && boxCox);
        // An unused slot counts as fixed at 0, so fill() can write all slots without knowing the
        // configuration. With order 1, no Box-Cox, and sigma1 and xi given, the sampled slots are
        // sigma0, beta and phi_1, in that order.
        isFixed[slot] = !used || given[slot].has_value();
        fixedValue[slot] = used && given[slot] ? *given[slot] : 0.0;
        if (!isFixed[slot])
            slotOfSampled[numSampled++] = slot;
    }
    if (isFixed[slotSigma0] && !isPositiveFinite(fixedValue[slotSigma0]))
        refuseFixed("sigma0", fixedValue[slotSigma0]);
    if (isFixed[slotSigma1] && !(fixedValue[slotSigma1] >= 0.0 && fixedValue[slotSigma1] <= kLargest))
        refuseFixed("sigma1", fixedValue[slotSigma1]);
    if (isFixed[slotBeta] && !(fixedValue[slotBeta] > -1.0 && fixedValue[slotBeta] <= 1.0))
        refuseFixed("beta", fixedValue[slotBeta]);
    if (isFixed[slotXi] && !isPositiveFinite(fixedValue[slotXi]))
        refuseFixed("xi", fixedValue[slotXi]);
    // The SEP can be prepared only when both shape parameters are known. A fixed xi that is finite
    // but too extreme passes the test above and is refused here.
    if (isFixed[slotBeta] && isFixed[slotXi]) {
        fixedSep = SkewExponentialPower::tryMake(fixedValue[slotBeta], fixedValue[slotXi]);
        if (!fixedSep)
            refuseFixed("xi", fixedValue[slotXi]);
    }
    // A fixed phi alone must be able to lie in the region: |phi_2| < 1, and phi_1 alone at p = 1.
    if (arOrder >= 1 && isFixed[slotPhi1] && !(fixedValue[slotPhi1] > -2.0 && fixedValue[slotPhi1] < 2.0))
        refuseFixed("phi_1", fixedValue[slotPhi1]);
    // At order 2 a phi_1 of 1.5 is possible, for example with phi_2 = -0.7; at order 1 it is not,
    // hence the tighter bound.
    if (arOrder == 1 && isFixed[slotPhi1] && !(fixedValue[slotPhi1] > -1.0 && fixedValue[slotPhi1] < 1.0))
        refuseFixed("phi_1", fixedValue[slotPhi1]);
    if (arOrder == 2 && isFixed[slotPhi2] && !(fixedValue[slotPhi2] > -1.0 && fixedValue[slotPhi2] < 1.0))
        refuseFixed("phi_2", fixedValue[slotPhi2]);
    FilterStart start;
    // Two values that pass alone can fail together, such as 0.8 and 0.5. With only one of them
    // fixed, the joint test waits until each evaluation.
    if (arOrder == 2 && isFixed[slotPhi1] && isFixed[slotPhi2] &&
        !stationaryStart(2, fixedValue[slotPhi1], fixedValue[slotPhi2], start))
        throw std::invalid_argument(
            ZelError::message(kConstructor, "got fixed phi_1, phi_2 outside the stationary region"));
    if (boxCox) {
        if (isFixed[slotLambda] && !std::isfinite(fixedValue[slotLambda]))
            refuseFixed("lambda", fixedValue[slotLambda]);
        const std::vector<double>& values = data.getValues();
        logShifted.resize(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The logs need a strictly positive argument; the negated test also refuses NaN.
            if (!(values[i] + shift > 0.0))
                throw std::invalid_argument(
                    ZelError::message(kConstructor, "needs data above -K for the Box-Cox transform, entry " +
                                                        std::to_string(i) + " is not"));
            logShifted[i] = std::log(values[i] + shift);
            // Sums over every replicate, so logLikelihood() must add it once and not multiply it
            // by the number of replicates.
            sumLogShifted += logShifted[i];
        }
        // A fixed lambda lets the data be transformed once; transformedValues() then returns this
        // buffer on every call.
        if (isFixed[slotLambda]) {
            transformedData.resize(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                transformedData[i] = boxCoxFromLog(logShifted[i], fixedValue[slotLambda]);
                // An overflowing transform would turn residuals into inf - inf downstream.
                if (!std::isfinite(transformedData[i]))
                    refuseFixed("lambda", fixedValue[slotLambda]);
            }
        }
    }
}

int GeneralizedLikelihood::getNumOutputs() const {
    return data.getNumOutputs();
}

int GeneralizedLikelihood::getNumParameters() const {
    return numSampled;
}

int GeneralizedLikelihood::getArOrder() const {
    return arOrder;
}

bool GeneralizedLikelihood::hasBoxCox() const {
    return boxCox;
}

std::vector<std::string> GeneralizedLikelihood::getParameterNames() const {
    std::vector<std::string> names;
    // Follows slotOfSampled, so name j belongs to entry j of the parameter vector that fill()
    // reads.
    for (int j = 0; j < numSampled; ++j)
        names.emplace_back(kSlotNames[slotOfSampled[j]]);
    return names;
}

// `full` must have room for numSlots values. `phi` is read only for sampled slots, so it may be
// null when nothing is sampled.
void GeneralizedLikelihood::fill(const double* phi, double* full) const {
    for (int slot = 0; slot < numSlots; ++slot)
        full[slot] = fixedValue[slot];
    for (int j = 0; j < numSampled; ++j)
        full[slotOfSampled[j]] = phi[j];
}

std::vector<double> GeneralizedLikelihood::getFullParameters(const double* phi) const {
    double full[numSlots];
    fill(phi, full);
    // Relies on the four slots before phi_1 always being reported and on the phi slots being
    // adjacent. Order 1 with Box-Cox returns 5 values plus lambda, 6 in all.
    std::vector<double> list(full, full + slotPhi1 + arOrder);
    if (boxCox)
        list.push_back(full[slotLambda]);
    return list;
}

// Returns either the buffer filled by the constructor, ignoring `lambda` and `scratch`, or a
// pointer into `scratch`, which the caller must keep alive. Null means that a transformed value
// overflowed. Call it only with Box-Cox on, since otherwise the buffer is empty.
const double* GeneralizedLikelihood::transformedValues(double lambda, std::vector<double>& scratch) const {
    if (isFixed[slotLambda])
        return transformedData.data();
    scratch.resize(logShifted.size());
    for (std::size_t i = 0; i < logShifted.size(); ++i) {
        scratch[i] = boxCoxFromLog(logShifted[i], lambda);
        if (!std::isfinite(scratch[i]))
            return nullptr;
    }
    return scratch.data();
}

double GeneralizedLikelihood::logLikelihood(const double* f, const double* phi) const {
    double full[numSlots];
    fill(phi, full);
    std::optional<SkewExponentialPower> sampledSep;
    FilterStart start;
    const SkewExponentialPower* noise = supportedNoise(full, boxCox, arOrder, fixedSep, sampledSep, start);
    // Reports zero density instead of throwing, so parameters outside the support are an ordinary
    // result for the caller.
    if (noise == nullptr)
        return kMinusInfinity;
    const SkewExponentialPower& sep = *noise;
    const double sigma0 = full[slotSigma0], sigma1 = full[slotSigma1], lambda = full[slotLambda];

    const std::size_t n = static_cast<std::size_t>(data.getNumOutputs());
    const std::size_t replicates = static_cast<std::size_t>(data.getNumData());
    const double* outputs = f;
    const double* values = data.getValues().data();
    std::vector<double> transformedOutputs, transformedScratch;
    // Outputs and data must be transformed with the same lambda, because the residuals are formed
    // on the transformed scale; `f` itself stays unchanged.
    if (boxCox) {
        transformedOutputs.resize(n);
        for (std::size_t t = 0; t < n; ++t)
            if (boxCoxOutput(f[t], shift, lambda, transformedOutputs[t]) != transformed)
                return kMinusInfinity;
        outputs = transformedOutputs.data();
        values = transformedValues(lambda, transformedScratch);
        if (values == nullptr)
            return kMinusInfinity;
    }
    // The scales: all positive, or outside the support.
    double logScales;
    // A constant scale needs one logarithm and no further check, as sigma0 is already known to be
    // positive. Otherwise every sigma_t is tested here, before innovationSum() divides by it.
    if (sigma1 == 0.0) {
        logScales = static_cast<double>(n) * std::log(sigma0);
    } else {
        logScales = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const double sigma = sigma0 + sigma1 * outputs[t];
            if (!(sigma > 0.0))
                return kMinusInfinity;
            logScales += std::log(sigma);
        }
    }
    const std::size_t order = static_cast<std::size_t>(arOrder);
    const double phi1 = full[slotPhi1], phi2 = full[slotPhi2];
    const double power = sep.getPower();
    double terms = 0.0;
    for (std::size_t s = 0; s < replicates; ++s) {
        const double* y = values + s * n;
        // The exact comparison works because 2 / (1 + beta) is exactly 2 at beta = 0 and exactly 1
        // at beta = 1; other values take the general path.
        if (power == 2.0)
            terms += innovationSum<powerSquare>(y, outputs, n, order, sigma0, sigma1, start, phi1, phi2, sep);
        else if (power == 1.0)
            terms +=
                innovationSum<powerAbsolute>(y, outputs, n, order, sigma0, sigma1, start, phi1, phi2, sep);
        else
            terms +=
                innovationSum<powerGeneral>(y, outputs, n, order, sigma0, sigma1, start, phi1, phi2, sep);
    }
    const double count = static_cast<double>(replicates);
    // Differs from `order` only for a series shorter than the filter. With one output at order 2
    // the factor m2 is never applied, so its log must not be counted.
    const std::size_t started = n < order ? n : order;
    // Only the first `started` terms carry the start's Jacobian; at p = 2 with n = 1 that is m1.
    const double logJacobian = started == order ? start.logJacobian : std::log(start.m1);
    // All replicates share the same outputs and therefore the same scales and Jacobian, which are
    // multiplied by their number; `terms` already runs over all replicates.
    double value =
        count * (static_cast<double>(n) * sep.getLogNormaliser() - logScales + logJacobian) - terms;
    // The log Jacobian of the transform on the data, which keeps densities at different lambda
    // comparable on the original scale. At lambda = 1 it is 0.
    if (boxCox)
        value += (lambda - 1.0) * sumLogShifted;
    return value;
}

void GeneralizedLikelihood::getLikelihood(int numModel, const double* model, const double* parameters,
                                          std::vector<double>& result, bool useLogForm) const {
    // Passes logLikelihood() itself as the kernel, with numSampled as the parameter length, so
    // batch and single evaluations share one density.
    detail::runNoiseBatch("GeneralizedLikelihood", numModel, model, parameters,
                          static_cast<std::size_t>(data.getNumOutputs()),
                          static_cast<std::size_t>(numSampled), result, useLogForm,
                          [this](const double* f, const double* phi) { return logLikelihood(f, phi); });
}

std::vector<double> GeneralizedLikelihood::getInnovations(const double* f, const double* phi) const {
    const char* const method = "GeneralizedLikelihood::getInnovations()";
    // A null `phi` is accepted when every parameter is fixed, because fill() then does not read
    // it.
    if (f == nullptr || (numSampled > 0 && phi == nullptr))
        throw std::invalid_argument(
            ZelError::message(method, "needs outputs and parameters, not null pointers"));
    double full[numSlots];
    fill(phi, full);
    std::optional<SkewExponentialPower> sampledSep;
    FilterStart start;
    requireSupported(supportedNoise(full, boxCox, arOrder, fixedSep, sampledSep, start), method);
    const double sigma0 = full[slotSigma0], sigma1 = full[slotSigma1], lambda = full[slotLambda];
    const std::size_t n = static_cast<std::size_t>(data.getNumOutputs());
    const std::size_t replicates = static_cast<std::size_t>(data.getNumData());
    // Begins as a copy of `f`; under Box-Cox each entry is overwritten by its transform.
    std::vector<double> outputs(f, f + n), transformedScratch;
    const double* values = data.getValues().data();
    if (boxCox) {
        for (std::size_t t = 0; t < n; ++t)
            requireTransformed(boxCoxOutput(f[t], shift, lambda, outputs[t]), method, t);
        values = transformedValues(lambda, transformedScratch);
        if (values == nullptr)
            throw std::invalid_argument(ZelError::message(
                method, "the Box-Cox transform of the data overflows at lambda " + std::to_string(lambda)));
    }
    const std::size_t order = static_cast<std::size_t>(arOrder);
    std::vector<double> innovations(n * replicates);
    for (std::size_t s = 0; s < replicates; ++s) {
        double previous = 0.0, beforePrevious = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const double sigma = sigma0 + sigma1 * outputs[t];
            requirePositiveScale(sigma, method, t);
            const double e = values[s * n + t] - outputs[t];
            // Filters first and divides by sigma_t second, as innovationSum() does. At order 1
            // with phi_1 = 0.5, residuals 2 then 3 and sigma_t = 4, the second innovation is (3 -
            // 1) / 4 = 0.5.
            innovations[s * n + t] = filterInnovation(t, order, e, previous, beforePrevious, full[slotPhi1],
                                                      full[slotPhi2], start) /
                                     sigma;
            beforePrevious = previous;
            previous = e;
        }
    }
    return innovations;
}

// Draws one replicate of n residuals; under Box-Cox they live on the transformed scale, and
// drawObservations() maps them back.
void GeneralizedLikelihood::drawResiduals(const double* f, const double* phi, const BaseUniform& uniform,
                                          double* residuals) const {
    const char* const method = "GeneralizedLikelihood::drawResiduals()";
    double full[numSlots];
    fill(phi, full);
    std::optional<SkewExponentialPower> sampledSep;
    FilterStart start;
    const SkewExponentialPower& sep =
        requireSupported(supportedNoise(full, boxCox, arOrder, fixedSep, sampledSep, start), method);
    const double sigma0 = full[slotSigma0], sigma1 = full[slotSigma1], lambda = full[slotLambda];
    const std::size_t n = static_cast<std::size_t>(data.getNumOutputs());
    // Check every scale before the first draw, so that a refusal leaves the source untouched.
    std::vector<double> sigmas(n);
    for (std::size_t t = 0; t < n; ++t) {
        double output = f[t];
        if (boxCox)
            requireTransformed(boxCoxOutput(f[t], shift, lambda, output), method, t);
        sigmas[t] = sigma0 + sigma1 * output;
        requirePositiveScale(sigmas[t], method, t);
    }
    // The filter inverted: e_t = phi_1 e_{t-1} + phi_2 e_{t-2} + sigma_t a_t after the start.
    for (std::size_t t = 0; t < n; ++t) {
        // Exactly one SEP draw per output, in time order, since each residual builds on the ones
        // before it.
        const double scaled = sigmas[t] * sep.draw(uniform);
        // The guards on t keep orders 0 and 1 from reading before the start of the array; the phi
        // multiplied there is 0 anyway. The two start branches undo m1, r and m2 of
        // filterInnovation().
        if (t >= static_cast<std::size_t>(arOrder))
            residuals[t] = scaled + full[slotPhi1] * (t >= 1 ? residuals[t - 1] : 0.0) +
                           full[slotPhi2] * (t >= 2 ? residuals[t - 2] : 0.0);
        else if (t == 0)
            residuals[t] = scaled / start.m1;
        else
            residuals[t] = start.r * residuals[t - 1] + scaled / start.m2;
    }
}

void GeneralizedLikelihood::drawObservations(const double* f, const double* phi, const BaseUniform& uniform,
                                             double* observations) const {
    // Writes the residuals into `observations` and then converts them in place. `f` is read again
    // afterwards, so the two arrays must not overlap. The call also does the support checks, which
    // is why the logs below have positive arguments.
    drawResiduals(f, phi, uniform, observations);
    const std::size_t n = static_cast<std::size_t>(data.getNumOutputs());
    if (!boxCox) {
        for (std::size_t t = 0; t < n; ++t)
            observations[t] += f[t];
        return;
    }
    double full[numSlots];
    fill(phi, full);
    const double lambda = full[slotLambda];
    for (std::size_t t = 0; t < n; ++t) {
        const double logOutput = std::log(f[t] + shift);
        const double transformed = boxCoxFromLog(logOutput, lambda) + observations[t];
        if (lambda == 0.0) {
            // The inverse of the log transform; the cap keeps an overflowing exponential finite.
            observations[t] = std::fmin(std::exp(transformed), kLargest) - shift;
            continue;
        }
        // Solves the transform for v + K. With lambda = 0.5, f + K = 4 and a residual of 1, the
        // transformed value is 2 + 1 = 3, the base 2.5 and the result 2.5^2 - K = 6.25 - K.
        const double base = 1.0 + lambda * transformed;
        // No original value has such a transform, because the transform is bounded by -1 / lambda:
        // from below for positive lambda, from above for negative. The draw is set to the matching
        // end of the range, -K or the largest double. In the example above, a residual of -5 gives
        // a base of -0.5 and the result -K.
        if (!(base > 0.0))
            observations[t] = lambda > 0.0 ? -shift : kLargest;
        else
            observations[t] = std::fmin(std::exp(std::log(base) / lambda), kLargest) - shift;
    }
}

} // namespace ZelDREAM
