/*
 * Supplies the default draws of the base class, the checked data container and four noise models:
 * grouped Gaussian, Student-t, Gaussian with a scale that grows with the output, and first-order
 * autoregressive. NoiseData copies the observations once and reduces them to a mean and a squared
 * spread per output. The two Gaussian models without time correlation work from these alone, so
 * their cost does not depend on the number of replicates, while the other two go through every raw
 * value. Each model passes its logLikelihood() to the shared batch loop, which calls it once per
 * evaluation. Parameters outside the support give minus infinity as log density but an exception
 * when drawing.
 */
#include "zeldreamNoiseLikelihood.hpp"
#include "ErrorMessage.hpp"

#include "zeldreamNoiseBatch.hpp"
#include "zeldreamNumerics.hpp"
#include "zeldreamRandomVariates.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace ZelDREAM {

namespace {

constexpr double kHalfLogTwoPi = 0.91893853320467274178; // log(2 pi) / 2
constexpr double kLogPi = 1.14472988584940017414;
// From this half degree of freedom x on, lgamma(x + 1/2) - lgamma(x) loses more digits to
// cancellation (an ulp of x log x) than its asymptotic series below errs (under 1e-16).
constexpr double kLargeHalfDegrees = 30.0;

const double kMinusInfinity = -std::numeric_limits<double>::infinity();

//! x, or the smallest positive double where x underflowed to zero: a square that vanishes keeps
//! 0 / variance at 0 instead of NaN, and changes nothing where the value is finite.
//! (x is never NaN here; the comparison compiles to one instruction where std::fmax is a call.)
double nonZero(double x) {
    // With sigma = 1e-170 the square underflows. A squared error of 1 over the smallest double
    // (about 4.9e-324) then overflows to infinity, so the log density becomes -inf, while an error
    // of exactly 0 still contributes 0.
    const double tiny = std::numeric_limits<double>::denorm_min();
    return x > tiny ? x : tiny;
}

using numerics::isPositiveFinite;

//! lgamma((nu+1)/2) - lgamma(nu/2) - log(nu pi)/2, the Student-t log normaliser.
double studentLogNormaliser(double nu) {
    const double half = 0.5 * nu;
    double gammaRatio;
    // The switch falls at nu = 60. There the leading correction is -1/240, about -0.0042, beside
    // log(30)/2, about 1.70.
    if (half >= kLargeHalfDegrees) {
        // log Gamma(x + 1/2) - log Gamma(x)
        //   = log(x)/2 - 1/(8x) + 1/(192 x^3) - 1/(640 x^5) + 17/(14336 x^7) + O(x^-9).
        const double inverse = 1.0 / half, square = inverse * inverse;
        // Nested in powers of 1/x^2, so each further term costs one multiplication and one
        // addition and no power is formed by itself.
        const double series =
            inverse *
            (-1.0 / 8.0 + square * (1.0 / 192.0 + square * (-1.0 / 640.0 + square * (17.0 / 14336.0))));
        gammaRatio = 0.5 * std::log(half) + series;
    } else {
        // For nu = 1 this is lgamma(1) - lgamma(0.5) = -log(pi)/2, and the return line takes off
        // another log(pi)/2: the result -log(pi) is the Cauchy normaliser.
        gammaRatio = std::lgamma(half + 0.5) - std::lgamma(half);
    }
    // The logarithms are added instead of taking log(nu * pi), because that product would overflow
    // for nu close to the largest double.
    return gammaRatio - 0.5 * (std::log(nu) + kLogPi);
}

//! Throws the drawing methods' error for a phi outside its support.
void requireDrawable(bool inside, const char* owner) {
    if (!inside)
        throw std::invalid_argument(ZelError::message(std::string(owner) + "::drawResiduals()",
                                                      "the noise parameters lie outside their support"));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// NoiseLikelihood
// ---------------------------------------------------------------------------------------------

void NoiseLikelihood::drawResiduals(const double*, const double*, const BaseUniform&, double*) const {
    // A likelihood without draws needs no override: it can still be evaluated, and only a request
    // for draws fails. drawObservations() fails the same way, as it starts with this call.
    throw std::logic_error(
        ZelError::message("NoiseLikelihood::drawResiduals()", "this likelihood has no residual draws"));
}

void NoiseLikelihood::drawObservations(const double* f, const double* phi, const BaseUniform& uniform,
                                       double* observations) const {
    // The caller's output array first holds the residuals, so no buffer is needed. It must not
    // overlap f, or the draws would overwrite outputs before they are added. The call is virtual,
    // so a subclass that overrides only drawResiduals() gets matching observations.
    drawResiduals(f, phi, uniform, observations);
    const std::size_t n = static_cast<std::size_t>(getNumOutputs());
    for (std::size_t i = 0; i < n; ++i)
        observations[i] += f[i];
}

// ---------------------------------------------------------------------------------------------
// NoiseData
// ---------------------------------------------------------------------------------------------

NoiseData::NoiseData(const char* owner, int outputs, int replicates, const double* observed)
    : numOutputs(outputs), numData(replicates) {
    // The owner's name is used twice to spell its constructor, as in
    // AR1GaussianLikelihood::AR1GaussianLikelihood(), so errors name the class the caller built
    // and not this helper.
    const std::string prefix = ZelError::prefix(std::string(owner) + "::" + owner + "()");
    // Both counts are checked before they are cast and multiplied; a negative one would otherwise
    // ask for an enormous array.
    if (outputs < 1)
        throw std::invalid_argument(prefix + "needs at least one output, got " + std::to_string(outputs));
    if (replicates < 1)
        throw std::invalid_argument(prefix + "needs at least one data sample, got " +
                                    std::to_string(replicates));
    if (observed == nullptr)
        throw std::invalid_argument(prefix + "needs data, not a null pointer");
    const std::size_t n = static_cast<std::size_t>(outputs);
    const std::size_t total = n * static_cast<std::size_t>(replicates); // two ints: no overflow
    // A private copy, so the caller's array may be released once construction is done.
    values.assign(observed, observed + total);
    // With finite data, a NaN residual can only come from the model's outputs, which is why the
    // densities below do not test the data again.
    for (std::size_t i = 0; i < total; ++i)
        if (!std::isfinite(values[i]))
            throw std::invalid_argument(prefix + "needs finite data, entry " + std::to_string(i) + " is not");
    // Two passes: the mean, then the spread about it, so the spread is accurate.
    mean.assign(n, 0.0);
    // Holds the plain sum of squared deviations, not divided by the replicate count; the
    // likelihoods add it directly to the squared error of the mean.
    spread.assign(n, 0.0);
    for (std::size_t s = 0; s < static_cast<std::size_t>(replicates); ++s)
        for (std::size_t i = 0; i < n; ++i)
            mean[i] += values[s * n + i];
    for (std::size_t i = 0; i < n; ++i)
        mean[i] /= static_cast<double>(replicates);
    for (std::size_t s = 0; s < static_cast<std::size_t>(replicates); ++s)
        for (std::size_t i = 0; i < n; ++i) {
            const double deviation = values[s * n + i] - mean[i];
            spread[i] += deviation * deviation;
        }
}

// ---------------------------------------------------------------------------------------------
// GaussianNoiseLikelihood
// ---------------------------------------------------------------------------------------------

namespace {
// One group holding every output: the single-sigma form.
std::vector<int> singleGroup(int outputs) {
    // Checked here although NoiseData does so too: this vector is sized before NoiseData is
    // constructed, and a negative count would become a huge size.
    if (outputs < 1)
        throw std::invalid_argument(ZelError::prefix("GaussianNoiseLikelihood::GaussianNoiseLikelihood()") +
                                    "needs at least one output, got " + std::to_string(outputs));
    return std::vector<int>(static_cast<std::size_t>(outputs), 0);
}

// The output count of a grouping, refused when an int cannot hold it.
int groupedOutputCount(const std::vector<int>& groupOfOutput) {
    // Evaluated in the initializer list, ahead of the cast. An empty grouping passes as 0 and is
    // then refused by NoiseData for having no output.
    if (groupOfOutput.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument(ZelError::message("GaussianNoiseLikelihood::GaussianNoiseLikelihood()",
                                                      "got more outputs than an int counts"));
    return static_cast<int>(groupOfOutput.size());
}
} // namespace

GaussianNoiseLikelihood::GaussianNoiseLikelihood(int outputs, int numData, const double* observed)
    : GaussianNoiseLikelihood(singleGroup(outputs), numData, observed) {}

GaussianNoiseLikelihood::GaussianNoiseLikelihood(const std::vector<int>& groups, int numData,
                                                 const double* observed)
    : data("GaussianNoiseLikelihood", groupedOutputCount(groups), numData, observed), numGroups(0) {
    // NoiseData has already refused an empty grouping, so at least one output exists and 0 is a
    // valid starting maximum.
    int largest = 0;
    for (int group : groups) {
        if (group < 0)
            throw std::invalid_argument(ZelError::message(
                "GaussianNoiseLikelihood::GaussianNoiseLikelihood()", "got a negative group index"));
        // n outputs fill at most n groups: a larger index leaves one empty (and would size the
        // tables by a caller's typo).
        if (static_cast<std::size_t>(group) >= groups.size())
            throw std::invalid_argument(
                ZelError::message("GaussianNoiseLikelihood::GaussianNoiseLikelihood()",
                                  "group " + std::to_string(group) + " leaves a group without output"));
        largest = group > largest ? group : largest;
    }
    numGroups = largest + 1;
    const std::size_t g = static_cast<std::size_t>(numGroups);
    // Outputs listed group by group, so that each group's sum runs over its own range.
    groupStart.assign(g + 1, 0);
    // Counts are stored one slot late so that the running sum below turns them into start offsets
    // in place. For groups {0, 1, 0} the table goes from {0, 2, 1} to {0, 2, 3}: group 0 owns
    // positions 0 and 1, group 1 owns position 2.
    for (int group : groups)
        ++groupStart[static_cast<std::size_t>(group) + 1];
    for (std::size_t group = 0; group < g; ++group) {
        // The test has to come before the sum is added: afterwards the entry of an empty group
        // would equal its predecessor's offset and no longer show as 0.
        if (groupStart[group + 1] == 0)
            throw std::invalid_argument(
                ZelError::message("GaussianNoiseLikelihood::GaussianNoiseLikelihood()",
                                  "group " + std::to_string(group) + " has no output"));
        groupStart[group + 1] += groupStart[group];
    }
    memberOutputs.assign(groups.size(), 0);
    memberMeans.assign(groups.size(), 0.0);
    groupCount.assign(g, 0.0);
    groupSpread.assign(g, 0.0);
    // The next free position of each group. Outputs are placed in ascending order, so groups {0,
    // 1, 0} give memberOutputs {0, 2, 1}, and a single group gives the identity order.
    std::vector<std::size_t> next(groupStart.begin(), groupStart.end() - 1);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::size_t group = static_cast<std::size_t>(groups[i]);
        const std::size_t position = next[group]++;
        memberOutputs[position] = i;
        memberMeans[position] = data.getMean()[i];
        groupSpread[group] += data.getSpread()[i];
    }
    // The number of data values that share one sigma, replicates included: 2 outputs with 5
    // replicates count 10. It is kept as a double because it multiplies the log terms.
    for (std::size_t group = 0; group < g; ++group)
        groupCount[group] =
            static_cast<double>(numData) * static_cast<double>(groupStart[group + 1] - groupStart[group]);
}

int GaussianNoiseLikelihood::getNumOutputs() const {
    return data.getNumOutputs();
}

int GaussianNoiseLikelihood::getNumParameters() const {
    return numGroups;
}

double GaussianNoiseLikelihood::logLikelihood(const double* f, const double* phi) const {
    const std::size_t g = static_cast<std::size_t>(numGroups);
    // All sigmas are checked before any sum, so no logarithm is taken of a zero, negative or NaN
    // scale.
    for (std::size_t group = 0; group < g; ++group)
        if (!isPositiveFinite(phi[group]))
            return kMinusInfinity;
    const double replicates = static_cast<double>(data.getNumData());
    const std::size_t* output = memberOutputs.data();
    const double* mean = memberMeans.data();
    // With one group the member order equals the output order, so f can be indexed directly,
    // without the lookup through output[].
    if (g == 1) { // every output in order: no gather
        double squares = 0.0;
        for (std::size_t i = 0; i < memberMeans.size(); ++i) {
            const double r = mean[i] - f[i];
            squares += r * r;
        }
        const double sigma = phi[0];
        // The squared error over all replicates equals N (mean - f)^2 + spread. For data 1 and 3
        // the mean is 2 and the spread 2; at f = 5 this gives 2 * 9 + 2 = 20, the same as 16 + 4.
        // With sigma = 2 the result is -2 (0.693 + 0.919) - 20 / 8, about -5.72.
        const double total = replicates * squares + groupSpread[0];
        return -groupCount[0] * (std::log(sigma) + kHalfLogTwoPi) - total / nonZero(2.0 * sigma * sigma);
    }
    double value = 0.0;
    for (std::size_t group = 0; group < g; ++group) {
        double squares = 0.0;
        for (std::size_t m = groupStart[group]; m < groupStart[group + 1]; ++m) {
            // The means were already stored in member order by the constructor; only f still comes
            // in output order and needs the lookup.
            const double r = mean[m] - f[output[m]];
            squares += r * r;
        }
        const double sigma = phi[group];
        const double total = replicates * squares + groupSpread[group];
        value -= groupCount[group] * (std::log(sigma) + kHalfLogTwoPi) + total / nonZero(2.0 * sigma * sigma);
    }
    return value;
}

void GaussianNoiseLikelihood::getLikelihood(int numModel, const double* model, const double* parameters,
                                            std::vector<double>& result, bool useLogForm) const {
    // The two widths set the strides of the batch: evaluation j reads its outputs from j times the
    // output count and its sigmas from j times the group count.
    detail::runNoiseBatch("GaussianNoiseLikelihood", numModel, model, parameters,
                          static_cast<std::size_t>(data.getNumOutputs()), static_cast<std::size_t>(numGroups),
                          result, useLogForm,
                          [this](const double* f, const double* phi) { return logLikelihood(f, phi); });
}

// ---------------------------------------------------------------------------------------------
// StudentTNoiseLikelihood
// ---------------------------------------------------------------------------------------------

StudentTNoiseLikelihood::StudentTNoiseLikelihood(int outputs, double degreesOfFreedom, int numData,
                                                 const double* observed)
    : data("StudentTNoiseLikelihood", outputs, numData, observed), fixedDegrees(degreesOfFreedom),
      fixedConstant(0.0) {
    // Written as a negated condition so that NaN, which satisfies neither part, is refused as
    // well. Exactly 0 is the mark for a sampled nu, and the other methods tell the two modes apart
    // by fixedDegrees > 0.
    if (!(degreesOfFreedom == 0.0 || isPositiveFinite(degreesOfFreedom)))
        throw std::invalid_argument(
            ZelError::message("StudentTNoiseLikelihood::StudentTNoiseLikelihood()",
                              "needs degrees of freedom that are positive and finite, or 0 to sample them"));
    // A fixed nu needs its normaliser only once, which saves the gamma functions in every
    // evaluation.
    if (fixedDegrees > 0.0)
        fixedConstant = studentLogNormaliser(fixedDegrees);
}

int StudentTNoiseLikelihood::getNumOutputs() const {
    return data.getNumOutputs();
}

int StudentTNoiseLikelihood::getNumParameters() const {
    return fixedDegrees > 0.0 ? 1 : 2;
}

double StudentTNoiseLikelihood::logLikelihood(const double* f, const double* phi) const {
    const double scale = phi[0];
    // phi[1] may be read only when nu is sampled; with a fixed nu each evaluation has a single
    // parameter, and the next entry belongs to another evaluation or lies past the end.
    const double nu = fixedDegrees > 0.0 ? fixedDegrees : phi[1];
    if (!isPositiveFinite(scale) || !isPositiveFinite(nu))
        return kMinusInfinity;
    const double constant = fixedDegrees > 0.0 ? fixedConstant : studentLogNormaliser(nu);
    const std::size_t n = static_cast<std::size_t>(data.getNumOutputs());
    const std::size_t replicates = static_cast<std::size_t>(data.getNumData());
    // Each residual enters through its own logarithm, so the replicates cannot be condensed into a
    // mean and a spread as in the Gaussian case.
    const double* y = data.getValues().data();
    const double inverse = 1.0 / (nu * scale * scale);
    double tails = 0.0;
    // With nu = 4 and a scale of 1e-170 the product underflows to 0 and its inverse is infinite; a
    // zero residual would then give 0 * inf, a NaN.
    if (std::isfinite(inverse)) {
        for (std::size_t s = 0; s < replicates; ++s, y += n)
            for (std::size_t i = 0; i < n; ++i) {
                const double r = y[i] - f[i];
                tails += std::log1p(r * r * inverse);
            }
    } else {
        // A scale so small that nu s^2 underflows: residuals in units of s, so the tails grow
        // without bound instead of stopping at a cap while -log s keeps rising (a false peak).
        for (std::size_t s = 0; s < replicates; ++s, y += n)
            for (std::size_t i = 0; i < n; ++i) {
                const double r = y[i] - f[i];
                const double q = r / scale;
                tails += r == 0.0 ? 0.0 : std::log1p(q * q / nu);
            }
    }
    const double count = static_cast<double>(n * replicates);
    // Each value contributes constant - log s - (nu + 1)/2 * log(1 + r^2 / (nu s^2)). For nu = 4,
    // s = 1 and r = 2 the last logarithm is log 2, so the tail term takes off 2.5 * 0.693, about
    // 1.73.
    return count * (constant - std::log(scale)) - 0.5 * (nu + 1.0) * tails;
}

void GaussianNoiseLikelihood::drawResiduals(const double*, const double* phi, const BaseUniform& uniform,
                                            double* residuals) const {
    // Every sigma is checked before the first draw, so a refusal leaves both the uniform source
    // and the residual array untouched.
    for (int group = 0; group < numGroups; ++group)
        requireDrawable(isPositiveFinite(phi[group]), "GaussianNoiseLikelihood");
    // Uniforms are consumed group by group, not output by output: groups {0, 1, 0} fill outputs 0,
    // 2 and 1 in that order. Changing the loop would change the residuals obtained from a given
    // uniform stream.
    for (std::size_t group = 0; group < static_cast<std::size_t>(numGroups); ++group)
        for (std::size_t m = groupStart[group]; m < groupStart[group + 1]; ++m)
            residuals[memberOutputs[m]] = phi[group] * RandomVariates::standardNormal(uniform);
}

void StudentTNoiseLikelihood::getLikelihood(int numModel, const double* model, const double* parameters,
                                            std::vector<double>& result, bool useLogForm) const {
    // The parameter stride is 1 or 2, depending on whether nu is fixed, so it is asked from
    // getNumParameters() and not written as a constant.
    detail::runNoiseBatch("StudentTNoiseLikelihood", numModel, model, parameters,
                          static_cast<std::size_t>(data.getNumOutputs()),
                          static_cast<std::size_t>(getNumParameters()), result, useLogForm,
                          [this](const double* f, const double* phi) { return logLikelihood(f, phi); });
}

void StudentTNoiseLikelihood::drawResiduals(const double*, const double* phi, const BaseUniform& uniform,
                                            double* residuals) const {
    const double scale = phi[0];
    const double nu = fixedDegrees > 0.0 ? fixedDegrees : phi[1];
    requireDrawable(isPositiveFinite(scale) && isPositiveFinite(nu), "StudentTNoiseLikelihood");
    // t = Z / sqrt(V / nu) with V = 2 G, G ~ Gamma(nu / 2): the chi-square mixture of normals.
    const double logHalfNu = std::log(0.5 * nu);
    const std::size_t n = static_cast<std::size_t>(data.getNumOutputs());
    for (std::size_t i = 0; i < n; ++i) {
        // The normal variate is drawn before the gamma variate, in separate statements, which
        // fixes the order in which the uniforms are used. Every output gets its own pair, so the
        // residuals are independent.
        const double z = RandomVariates::standardNormal(uniform);
        // This is log(V / nu), since 2G / nu = G / (nu / 2). Staying in logs avoids a gamma
        // variate that underflows to 0 at small nu. For nu = 4 and G = 8 the ratio is 4, and the
        // factor exp(-0.5 log 4) halves the normal draw.
        const double logMixing = RandomVariates::logGamma01(0.5 * nu, uniform) - logHalfNu;
        residuals[i] = scale * z * std::exp(-0.5 * logMixing);
    }
}

// ---------------------------------------------------------------------------------------------
// HeteroscedasticGaussianLikelihood
// ---------------------------------------------------------------------------------------------

HeteroscedasticGaussianLikelihood::HeteroscedasticGaussianLikelihood(int outputs, int numData,
                                                                     const double* observed)
    : data("HeteroscedasticGaussianLikelihood", outputs, numData, observed) {}

int HeteroscedasticGaussianLikelihood::getNumOutputs() const {
    return data.getNumOutputs();
}

int HeteroscedasticGaussianLikelihood::getNumParameters() const {
    return 2;
}

double HeteroscedasticGaussianLikelihood::logLikelihood(const double* f, const double* phi) const {
    const double a = phi[0], b = phi[1];
    // b == inf would give inf/inf below; b <= max keeps every sigma_i finite or +inf only
    // through f, which the model owns.
    if (!isPositiveFinite(a) || !(b >= 0.0 && b <= std::numeric_limits<double>::max()))
        return kMinusInfinity;
    const std::size_t n = static_cast<std::size_t>(data.getNumOutputs());
    const double* mean = data.getMean().data();
    const double* spread = data.getSpread().data();
    const double replicates = static_cast<double>(data.getNumData());
    double logScales = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The absolute value keeps sigma at or above a, hence positive, for negative outputs too:
        // a = 0.5, b = 0.1 and f = -20 give 2.5.
        const double sigma = a + b * std::fabs(f[i]);
        const double r = mean[i] - f[i];
        logScales += std::log(sigma);
        // All replicates of one output share its sigma, so their squared errors again reduce to N
        // r^2 + spread before the division.
        squares += (replicates * r * r + spread[i]) / nonZero(sigma * sigma);
    }
    // The log scales were summed once over the outputs, but every replicate contributes them,
    // hence the factor in front.
    return -replicates * (logScales + static_cast<double>(n) * kHalfLogTwoPi) - 0.5 * squares;
}

void HeteroscedasticGaussianLikelihood::getLikelihood(int numModel, const double* model,
                                                      const double* parameters, std::vector<double>& result,
                                                      bool useLogForm) const {
    detail::runNoiseBatch("HeteroscedasticGaussianLikelihood", numModel, model, parameters,
                          static_cast<std::size_t>(data.getNumOutputs()), 2, result, useLogForm,
                          [this](const double* f, const double* phi) { return logLikelihood(f, phi); });
}

void HeteroscedasticGaussianLikelihood::drawResiduals(const double* f, const double* phi,
                                                      const BaseUniform& uniform, double* residuals) const {
    const double a = phi[0], b = phi[1];
    // The same support as in logLikelihood(): b = 0 is allowed and gives a constant scale, while
    // NaN fails the comparisons.
    requireDrawable(isPositiveFinite(a) && b >= 0.0 && b <= std::numeric_limits<double>::max(),
                    "HeteroscedasticGaussianLikelihood");
    const std::size_t n = static_cast<std::size_t>(data.getNumOutputs());
    for (std::size_t i = 0; i < n; ++i)
        residuals[i] = (a + b * std::fabs(f[i])) * RandomVariates::standardNormal(uniform);
}

// ---------------------------------------------------------------------------------------------
// AR1GaussianLikelihood
// ---------------------------------------------------------------------------------------------

AR1GaussianLikelihood::AR1GaussianLikelihood(int outputs, int numData, const double* observed)
    : data("AR1GaussianLikelihood", outputs, numData, observed) {}

int AR1GaussianLikelihood::getNumOutputs() const {
    return data.getNumOutputs();
}

int AR1GaussianLikelihood::getNumParameters() const {
    return 2;
}

double AR1GaussianLikelihood::logLikelihood(const double* f, const double* phi) const {
    const double sigma = phi[0], rho = phi[1];
    // The bounds on rho are strict because the stationary variance sigma^2 / (1 - rho^2) is
    // infinite at -1 and 1; a NaN is rejected too.
    if (!isPositiveFinite(sigma) || !(rho > -1.0 && rho < 1.0))
        return kMinusInfinity;
    const std::size_t n = static_cast<std::size_t>(data.getNumOutputs());
    const std::size_t replicates = static_cast<std::size_t>(data.getNumData());
    const double* y = data.getValues().data();
    // (1 - rho)(1 + rho) keeps its digits as |rho| approaches 1, where 1 - rho^2 would not.
    const double stationary = (1.0 - rho) * (1.0 + rho);
    double squares = 0.0;
    // Every replicate is a series of its own: it starts from the stationary law again and carries
    // no correlation over from the one before.
    for (std::size_t s = 0; s < replicates; ++s, y += n) {
        double previous = y[0] - f[0];
        double innovations = 0.0;
        for (std::size_t t = 1; t < n; ++t) {
            const double r = y[t] - f[t];
            const double e = r - rho * previous;
            innovations += e * e;
            // The recursion links residuals, so the raw r is carried forward and not the
            // innovation e.
            previous = r;
        }
        // The first residual has variance sigma^2 / (1 - rho^2), so its square is weighted by 1 -
        // rho^2. With rho = 0.5 and residuals 2 and 3, the innovation is 3 - 0.5 * 2 = 2 and the
        // sum is 0.75 * 4 + 4 = 7. With a single output only this first term remains.
        const double first = y[0] - f[0];
        squares += stationary * first * first + innovations;
    }
    const double count = static_cast<double>(n * replicates);
    // The wider first residual of each replicate adds half of log(1 - rho^2) to the normaliser,
    // hence the factor of replicates and not of count.
    return -count * (std::log(sigma) + kHalfLogTwoPi) +
           0.5 * static_cast<double>(replicates) * std::log(stationary) -
           squares / nonZero(2.0 * sigma * sigma);
}

void AR1GaussianLikelihood::getLikelihood(int numModel, const double* model, const double* parameters,
                                          std::vector<double>& result, bool useLogForm) const {
    detail::runNoiseBatch("AR1GaussianLikelihood", numModel, model, parameters,
                          static_cast<std::size_t>(data.getNumOutputs()), 2, result, useLogForm,
                          [this](const double* f, const double* phi) { return logLikelihood(f, phi); });
}

void AR1GaussianLikelihood::drawResiduals(const double*, const double* phi, const BaseUniform& uniform,
                                          double* residuals) const {
    const double sigma = phi[0], rho = phi[1];
    // Once this passes, the square root below has a positive argument, and the first entry exists
    // because NoiseData requires at least one output.
    requireDrawable(isPositiveFinite(sigma) && rho > -1.0 && rho < 1.0, "AR1GaussianLikelihood");
    // The first residual from the stationary distribution, each next one from the recursion.
    residuals[0] = sigma / std::sqrt((1.0 - rho) * (1.0 + rho)) * RandomVariates::standardNormal(uniform);
    const std::size_t n = static_cast<std::size_t>(data.getNumOutputs());
    // Each step reads the residual just written, so the order is essential. The variance stays
    // stationary: for sigma = 3 and rho = 0.8 the first draw has standard deviation 5, and 0.64 *
    // 25 + 9 is 25 again.
    for (std::size_t t = 1; t < n; ++t)
        residuals[t] = rho * residuals[t - 1] + sigma * RandomVariates::standardNormal(uniform);
}

} // namespace ZelDREAM
