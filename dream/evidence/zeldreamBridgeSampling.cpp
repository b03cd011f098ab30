/*
 * Estimates the log of a target's integral from posterior draws by weighing them against draws
 * from a proposal density. The shorter overload of the estimator fits a Student-t or normal
 * proposal to the first half of the transitions and passes the remainder to the longer one, so no
 * draw serves both purposes. There, both sets of points become log ratios of target to proposal,
 * and a fixed-point iteration on the log scale turns these ratios into log Z. The ratios of the
 * last iterate then give the standard error. Arrays of posterior terms keep the
 * transition-by-chain order throughout, because the effective sample sizes are computed from that
 * layout.
 */
#include "zeldreamBridgeSampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "ErrorMessage.hpp"
#include "zeldreamCholesky.hpp"
#include "zeldreamDiagnostics.hpp"
#include "zeldreamDomainBounds.hpp"
#include "zeldreamMove.hpp"
#include "zeldreamNumerics.hpp"
#include "zeldreamRandomVariates.hpp"
#include "zeldreamSliceEvaluator.hpp"

namespace ZelDREAM {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLogPi = 1.1447298858494002;

//! `method` names the refusing call as "Class::method()" or "function()".
[[noreturn]] void refuse(const char* method, const std::string& what) {
    throw std::invalid_argument(ZelError::message(method, what));
}

//! Var / mean^2 of exp(logValues) (sample variance), computed after a shift by the largest value.
double relativeVariance(const std::vector<double>& logValues) {
    // Dividing all values by the largest leaves Var / mean^2 unchanged but keeps exp() from
    // overflowing, and the scaled mean is then at least 1/n. For log values 1000 and 1000 + log 3
    // the scaled values are 1/3 and 1, their mean 2/3 and their sample variance 2/9, which gives
    // 0.5, the same as for the plain values 1 and 3.
    double high = -kInfinity;
    for (double v : logValues)
        high = std::max(high, v);
    const std::size_t n = logValues.size();
    // All values are zero (or there are none), so there is no spread to report; going on would
    // compute -inf - (-inf) = NaN in the exponent.
    if (high == -kInfinity)
        return 0.0;
    if (n < 2)
        return kInfinity; // one draw says nothing of its spread: no error bound, not a zero one
    double mean = 0.0;
    for (double v : logValues)
        mean += std::exp(v - high);
    mean /= static_cast<double>(n);
    double squares = 0.0;
    for (double v : logValues) {
        const double deviation = std::exp(v - high) - mean;
        squares += deviation * deviation;
    }
    return squares / static_cast<double>(n - 1) / (mean * mean);
}

// Sizes l to d x d and fills it with the lower factor of the row-major matrix a. Callers read a
// false result as "not positive definite" and must not use l then.
bool choleskyFactor(const std::vector<double>& a, std::size_t d, std::vector<double>& l) {
    l.resize(d * d);
    return detail::choleskyLower(a.data(), d, l.data());
}

//! The target's domain as flat limits, read as the sampler reads it.
void readLimits(ProbabilityWeightFunction& target, std::size_t d, std::vector<double>& lower,
                std::vector<double>& upper) {
    // The domain is read as flags and separate bound lists, then flattened to one lower and one
    // upper limit per coordinate, so that isInside() can test coordinate j by index alone.
    std::vector<bool> below, above;
    std::vector<double> lowerBounds, upperBounds;
    detail::readDomainBounds(target, d, below, above, lowerBounds, upperBounds,
                             "estimateLogEvidenceBridge()");
    detail::flatDomainLimits(below, above, lowerBounds, upperBounds, lower, upper);
}

// Takes the number of coordinates from lower, so x must hold at least that many values. One
// coordinate outside its limits is enough to reject the point.
bool isInside(const double* x, const std::vector<double>& lower, const std::vector<double>& upper) {
    for (std::size_t j = 0; j < lower.size(); ++j)
        if (!isInsideLimits(x[j], lower[j], upper[j]))
            return false;
    return true;
}

//! Log values of the target at the points (count points of d), -inf outside the bounds without
//! evaluating there.
std::vector<double> evaluateInside(ProbabilityWeightFunction& target, const std::vector<double>& points,
                                   std::size_t d, const std::vector<double>& lower,
                                   const std::vector<double>& upper) {
    const std::size_t count = points.size() / d;
    // Inside points are packed into one contiguous block for a single evaluation, and the flags
    // remember where each came from. With four points of which the second is outside, the block
    // holds points 0, 2 and 3.
    std::vector<char> inside(count);
    std::vector<double> packed;
    packed.reserve(points.size());
    for (std::size_t i = 0; i < count; ++i) {
        inside[i] = isInside(points.data() + i * d, lower, upper);
        if (inside[i])
            packed.insert(packed.end(), points.begin() + i * d, points.begin() + (i + 1) * d);
    }
    const std::size_t numInside = packed.size() / d;
    if (numInside > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error(
            ZelError::message("estimateLogEvidenceBridge()", "more points than the target's int counts"));
    std::vector<double> values;
    evaluateBothForms(target, packed, numInside, values, true);
    // The count must be right before the results are unpacked: the loop below reads one value per
    // inside point and would run past the end of a shorter vector.
    if (values.size() != numInside)
        throw std::runtime_error(ZelError::message(
            "estimateLogEvidenceBridge()", "the target returned " + std::to_string(values.size()) +
                                               " values for " + std::to_string(numInside) + " points"));
    // Starts with zero density (-inf) everywhere and overwrites the inside points in the order in
    // which they were packed. In the example of four points, values 0, 1 and 2 go to results 0, 2
    // and 3, and result 1 stays -inf.
    std::vector<double> result(count, -kInfinity);
    for (std::size_t i = 0, m = 0; i < count; ++i)
        if (inside[i])
            result[i] = values[m++];
    return result;
}

} // namespace

FittedStudentTProposal::FittedStudentTProposal(std::vector<double> location_,
                                               const std::vector<double>& scale, double degreesOfFreedom)
    : location(std::move(location_)), nu(degreesOfFreedom) {
    const char* method = "FittedStudentTProposal::FittedStudentTProposal()";
    const std::size_t d = location.size();
    if (d == 0)
        refuse(method, "the location has no coordinates");
    if (scale.size() != d * d)
        refuse(method, "the scale matrix needs " + std::to_string(d * d) + " entries, got " +
                           std::to_string(scale.size()));
    // Written as a negated comparison so that NaN is refused too; +infinity passes and selects the
    // normal density.
    if (!(nu > 0.0))
        refuse(method, "the degrees of freedom must be > 0, got " + std::to_string(nu));
    for (double v : location)
        if (!std::isfinite(v))
            refuse(method, "the location is not finite");
    for (double v : scale)
        if (!std::isfinite(v))
            refuse(method, "the scale matrix is not finite");
    // The comparison is exact, without a tolerance. fit() meets it because it copies each lower
    // entry to its mirror position; a caller's matrix must be symmetrised the same way.
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (scale[i * d + j] != scale[j * d + i])
                refuse(method, "the scale matrix is not symmetric");
    if (!choleskyFactor(scale, d, cholesky))
        refuse(method, "the scale matrix is not positive definite");
    // The sum of the logs of L's diagonal is log det L, which is half of log det S, hence no
    // factor 1/2 where it is subtracted below.
    double logDet = 0.0;
    for (std::size_t i = 0; i < d; ++i)
        logDet += std::log(cholesky[i * d + i]);
    const double dd = static_cast<double>(d);
    // The normal needs its own branch, since the lgamma difference would be inf - inf at infinite
    // nu. For d = 1 and scale 4, L is 2 and the constant is -0.919 - 0.693 = -1.612.
    if (nu == kInfinity)
        logNormaliser = -0.5 * dd * (std::log(2.0) + kLogPi) - logDet;
    else
        logNormaliser = std::lgamma(0.5 * (nu + dd)) - std::lgamma(0.5 * nu) -
                        0.5 * dd * (std::log(nu) + kLogPi) - logDet;
}

FittedStudentTProposal FittedStudentTProposal::fit(const double* points, int numPoints, int numDimensions,
                                                   double degreesOfFreedom) {
    const char* method = "FittedStudentTProposal::fit()";
    if (points == nullptr)
        refuse(method, "the points are null");
    if (numDimensions < 1)
        refuse(method, "needs at least 1 dimension");
    // Deviations from the mean of n points span at most n - 1 directions, so with n <= d the
    // covariance would be singular and could not be factored.
    if (numPoints <= numDimensions)
        refuse(method, "needs more points than dimensions (" + std::to_string(numDimensions) + "), got " +
                           std::to_string(numPoints));
    if (!(degreesOfFreedom > 0.0))
        refuse(method, "the degrees of freedom must be > 0");
    const std::size_t d = static_cast<std::size_t>(numDimensions), n = static_cast<std::size_t>(numPoints);
    // Two passes over the points: the mean must be complete before the deviations from it are
    // summed. Only the lower triangle is accumulated.
    std::vector<double> mean(d, 0.0), covariance(d * d, 0.0);
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t j = 0; j < d; ++j) {
            if (!std::isfinite(points[p * d + j]))
                refuse(method, "point " + std::to_string(p) + " is not finite");
            mean[j] += points[p * d + j];
        }
    for (double& m : mean)
        m /= static_cast<double>(n);
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t i = 0; i < d; ++i)
            for (std::size_t j = 0; j <= i; ++j)
                covariance[i * d + j] += (points[p * d + i] - mean[i]) * (points[p * d + j] - mean[j]);
    // A Student-t with scale S has covariance S nu / (nu - 2), so the draws' covariance is shrunk
    // by the inverse factor, 0.6 for nu = 5. At nu <= 2 no finite covariance exists to match, and
    // at infinite nu the quotient would be inf / inf, so both use 1.
    const double factor = degreesOfFreedom > 2.0 && degreesOfFreedom < kInfinity
                              ? (degreesOfFreedom - 2.0) / degreesOfFreedom
                              : 1.0;
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            covariance[i * d + j] *= factor / static_cast<double>(n - 1);
            // Mirrors the finished entry, so the two triangles are bitwise equal as the
            // constructor's symmetry check demands.
            covariance[j * d + i] = covariance[i * d + j];
        }
    std::vector<double> l;
    // This factor only tests the matrix, so that a failure is reported in terms of the draws; the
    // constructor computes the factor that is kept.
    if (!choleskyFactor(covariance, d, l))
        refuse(method, "the draws' covariance is not positive definite (a coordinate that does not vary, or "
                       "linearly dependent coordinates)");
    return FittedStudentTProposal(std::move(mean), covariance, degreesOfFreedom);
}

double FittedStudentTProposal::logDensity(const double* x) const {
    const std::size_t d = location.size();
    // Forward substitution: z = L^-1 (x - m); the squared Mahalanobis distance is |z|^2.
    double squared = 0.0;
    // The work vector is local to the call, which lets several threads evaluate the same proposal
    // at once.
    std::vector<double> z(d);
    for (std::size_t i = 0; i < d; ++i) {
        double sum = x[i] - location[i];
        for (std::size_t k = 0; k < i; ++k)
            sum -= cholesky[i * d + k] * z[k];
        z[i] = sum / cholesky[i * d + i];
        squared += z[i] * z[i];
    }
    // Infinite coordinates can lead to inf - inf in the substitution; such a point gets zero
    // density instead of passing NaN on to the caller.
    if (std::isnan(squared))
        return -kInfinity;
    if (nu == kInfinity)
        return logNormaliser - 0.5 * squared;
    // log1p keeps precision when the squared distance is small against nu. For nu = 5, d = 1 and a
    // squared distance of 5 this subtracts 3 log 2 = 2.079 from the constant.
    return logNormaliser - 0.5 * (nu + static_cast<double>(d)) * std::log1p(squared / nu);
}

void FittedStudentTProposal::draw(const BaseUniform& source, double* x) const {
    const std::size_t d = location.size();
    // All normals are taken from the source before the Gamma draw. Changing this order would
    // change the points that a given seed produces.
    std::vector<double> z(d);
    for (std::size_t i = 0; i < d; ++i)
        z[i] = RandomVariates::standardNormal(source);
    // A t variate is a normal one divided by sqrt(w), w ~ Gamma(nu/2, rate nu/2).
    const double scale =
        nu == kInfinity
            ? 1.0
            : std::exp(-0.5 * (RandomVariates::logGamma01(0.5 * nu, source) + std::log(2.0 / nu)));
    // Multiplying by L gives the vector the covariance L L^T. The same scale applies to all
    // coordinates, which makes this a multivariate t and not a set of separate t variates: with nu
    // = 5 and a unit-rate Gamma draw of 10, w is 4 and the whole offset is halved.
    for (std::size_t i = 0; i < d; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k <= i; ++k)
            sum += cholesky[i * d + k] * z[k];
        x[i] = location[i] + scale * sum;
    }
}

// Arguments and posterior draws are checked before the first proposal draw, so a call refused with
// std::invalid_argument for one of them has taken nothing from the source.
LogEvidenceEstimate estimateLogEvidenceBridge(ProbabilityWeightFunction& target, const double* draws,
                                              int numTransitions, int numChains,
                                              const ProposalDensity& proposal, const BaseUniform& source,
                                              const BridgeSamplingSettings& settings,
                                              BridgeSamplingDetails* details) {
    const char* method = "estimateLogEvidenceBridge()";
    if (draws == nullptr)
        refuse(method, "the draws are null");
    if (numTransitions < 2 || numChains < 1)
        refuse(method, "needs at least 2 transitions of at least 1 chain, got " +
                           std::to_string(numTransitions) + " of " + std::to_string(numChains));
    const int targetDimensions = target.getNumDimensions();
    if (targetDimensions < 1 || proposal.getNumDimensions() != static_cast<std::size_t>(targetDimensions))
        refuse(method, "the proposal has " + std::to_string(proposal.getNumDimensions()) +
                           " dimensions, the target " + std::to_string(targetDimensions));
    // The negated test also refuses a NaN tolerance. Zero is refused because the stopping test is
    // a strict "less than", which even an unchanged log r would not meet.
    if (settings.numProposalDraws < 0 || !(settings.tolerance > 0.0) || settings.maxIterations < 1)
        refuse(method, "numProposalDraws must be >= 0, tolerance > 0 and maxIterations >= 1");
    const std::size_t d = static_cast<std::size_t>(targetDimensions);
    // The factors are widened before multiplying, so the number of points is not limited by int
    // arithmetic here.
    const std::size_t n1 = static_cast<std::size_t>(numTransitions) * static_cast<std::size_t>(numChains);
    const std::size_t n2 =
        settings.numProposalDraws > 0 ? static_cast<std::size_t>(settings.numProposalDraws) : n1;
    std::vector<double> lower, upper;
    readLimits(target, d, lower, upper);

    // Posterior draws: log(target / proposal).
    const std::vector<double> posterior(draws, draws + n1 * d);
    // The whole set is tested before the target is evaluated. After this, evaluateInside()
    // evaluates each posterior draw, and a -inf in l1 can only come from the target itself.
    for (std::size_t i = 0; i < n1; ++i)
        if (!isInside(posterior.data() + i * d, lower, upper))
            refuse(method, "draw " + std::to_string(i) + " lies outside the target's domain bounds");
    std::vector<double> l1 = evaluateInside(target, posterior, d, lower, upper);
    for (std::size_t i = 0; i < n1; ++i) {
        // A draw of the target cannot have zero density, so -inf is refused here, whereas at a
        // proposal draw it is an ordinary outcome.
        if (!std::isfinite(l1[i]))
            refuse(method, "the target's log value at draw " + std::to_string(i) + " is " +
                               std::to_string(l1[i]) + ", so it is not a draw of the target");
        l1[i] -= proposal.logDensity(posterior.data() + i * d);
    }

    // Proposal draws: log(target / proposal), -inf where the target is zero.
    std::vector<double> drawn(n2 * d);
    for (std::size_t i = 0; i < n2; ++i)
        proposal.draw(source, drawn.data() + i * d);
    std::vector<double> l2 = evaluateInside(target, drawn, d, lower, upper);
    int outside = 0;
    for (std::size_t i = 0; i < n2; ++i) {
        if (std::isnan(l2[i]) || l2[i] == kInfinity)
            throw std::runtime_error(ZelError::message(
                method, "the target's log value at a proposal draw is " + std::to_string(l2[i])));
        // Zero-density draws stay at -inf and are only counted. Subtracting the proposal's log
        // density is skipped, as it could turn -inf into NaN if that were -inf as well.
        if (l2[i] == -kInfinity)
            ++outside;
        else
            l2[i] -= proposal.logDensity(drawn.data() + i * d);
    }
    // With every l2 at -inf the first iterate would be log 0. Stopping here names the cause
    // instead of reporting a failed iteration.
    if (static_cast<std::size_t>(outside) == n2)
        throw std::runtime_error(ZelError::message(
            method, "no proposal draw fell where the target is positive; the proposal misses "
                    "the posterior"));

    // The optimal bridge weighs the posterior draws by their effective number.
    const DiagnosticValues ess = computeBulkESS(posterior, numTransitions, numChains, targetDimensions);
    // Coordinates without a finite ESS are left out of the median. If none remains, the plain
    // count n1 is used.
    std::vector<double> finite;
    for (double v : ess.values)
        if (std::isfinite(v))
            finite.push_back(v);
    double n1Effective = static_cast<double>(n1);
    if (!finite.empty()) {
        // Takes the middle element, the upper one of the two for an even count, and holds it
        // between 1 and n1: ESS values of 300, 500 and 900 give 500.
        std::nth_element(finite.begin(), finite.begin() + finite.size() / 2, finite.end());
        n1Effective = std::min(n1Effective, std::max(1.0, finite[finite.size() / 2]));
    }
    // Shares of the two samples in the bridge, which add up to 1. With 500 effective posterior
    // draws and 1000 proposal draws they are 1/3 and 2/3.
    const double logS1 = std::log(n1Effective / (n1Effective + static_cast<double>(n2)));
    const double logS2 = std::log(static_cast<double>(n2) / (n1Effective + static_cast<double>(n2)));
    // The averages divide by the full counts, not the effective one, because each sum runs over
    // all terms.
    const double logN1 = std::log(static_cast<double>(n1)), logN2 = std::log(static_cast<double>(n2));

    // The median log ratio is the starting value; a few extreme ratios hardly move it. It is found
    // on a copy, since nth_element reorders its input and l1 has to keep the chain layout for the
    // ESS of the terms.
    std::vector<double> l1Sorted(l1);
    std::nth_element(l1Sorted.begin(), l1Sorted.begin() + n1 / 2, l1Sorted.end());
    double logR = l1Sorted[n1 / 2];
    // A proposal density of zero at a posterior draw makes that ratio infinite. If the median is
    // affected, the iteration starts from r = 1 instead.
    if (!std::isfinite(logR))
        logR = 0.0;
    std::vector<double> numeratorTerms(n2), denominatorTerms(n1);
    // Fills both term vectors for the current r, in logs: numerator l2 / (s1 l2 + s2 r) for
    // proposal draws, denominator 1 / (s1 l1 + s2 r) for posterior draws. A proposal draw of zero
    // target density adds nothing to the sum but still counts in logN2, which is how mass outside
    // the domain lowers the mean.
    auto updateTerms = [&](double logRate) {
        for (std::size_t j = 0; j < n2; ++j)
            numeratorTerms[j] = l2[j] == -kInfinity
                                    ? -kInfinity
                                    : l2[j] - numerics::logAddExp(logS1 + l2[j], logS2 + logRate);
        for (std::size_t i = 0; i < n1; ++i)
            denominatorTerms[i] = -numerics::logAddExp(logS1 + l1[i], logS2 + logRate);
    };
    int iteration = 0;
    bool converged = false;
    while (iteration < settings.maxIterations) {
        updateTerms(logR);
        // The new log r is the log of the numerators' mean minus that of the denominators' mean.
        // If the proposal is proportional to the target, every ratio is the same c, the median
        // start is already c, and the first pass returns c and stops.
        const double next =
            (numerics::logSumExp(numeratorTerms) - logN2) - (numerics::logSumExp(denominatorTerms) - logN1);
        ++iteration;
        // Leaves the loop with converged still false, so a NaN or infinite iterate ends in the
        // exception below and not in a result.
        if (!std::isfinite(next))
            break;
        const bool done = std::fabs(next - logR) < settings.tolerance;
        // The newer value is stored before the loop can end, so the result is the last iterate and
        // not the one before it.
        logR = next;
        if (done) {
            converged = true;
            break;
        }
    }
    if (!converged)
        throw std::runtime_error(ZelError::message(method, "the bridge iteration did not converge in " +
                                                               std::to_string(iteration) + " iterations"));

    // Relative mean squared error (Frühwirth-Schnatter 2004): the proposal terms are independent,
    // the posterior terms count by their effective sample size.
    updateTerms(logR);
    // The terms were just recomputed because the loop left them at the previous r. Shifting by the
    // largest makes it 1 and prevents overflow; a common factor does not change an ESS. The order
    // stays that of the draws, so the terms form one coordinate in the sampler's layout.
    std::vector<double> shifted(n1);
    double high = -kInfinity;
    for (double v : denominatorTerms)
        high = std::max(high, v);
    for (std::size_t i = 0; i < n1; ++i)
        shifted[i] = std::exp(denominatorTerms[i] - high);
    // The ESS of a mean, not rank-normalised: the error is that of the terms' mean.
    const DiagnosticValues termESS = computeMeanESS(shifted, numTransitions, numChains, 1);
    // Held between 1 and n1 like the ESS in the weights; without a finite ESS the terms count as
    // independent.
    double essTerms = static_cast<double>(n1);
    if (std::isfinite(termESS.values[0]))
        essTerms = std::min(essTerms, std::max(1.0, termESS.values[0]));
    // Each relative variance is divided by the number of draws it effectively rests on. For
    // example, 0.5 over 1000 proposal draws and 0.4 over an ESS of 200 give 0.0005 + 0.002 =
    // 0.0025, a standard error of 0.05.
    const double relativeMSE = relativeVariance(numeratorTerms) / static_cast<double>(n2) +
                               relativeVariance(denominatorTerms) / essTerms;

    // Filled only once the estimate exists; when the call throws, the caller's structure is left
    // as it was.
    if (details != nullptr) {
        details->numIterations = iteration;
        details->numBridgeDraws = static_cast<int>(n1);
        details->effectiveBridgeDraws = n1Effective;
        details->numProposalDraws = static_cast<int>(n2);
        details->numProposalDrawsOutside = outside;
        details->effectiveSampleSizeOfTerms = essTerms;
    }
    LogEvidenceEstimate estimate;
    estimate.logZ = logR;
    // To first order the relative error of Z equals the absolute error of log Z, so the root
    // applies directly to logZ.
    estimate.standardError = std::sqrt(relativeMSE);
    estimate.method = "bridge";
    return estimate;
}

LogEvidenceEstimate estimateLogEvidenceBridge(ProbabilityWeightFunction& target, const double* draws,
                                              int numTransitions, int numChains, const BaseUniform& source,
                                              const BridgeSamplingSettings& settings,
                                              BridgeSamplingDetails* details) {
    const char* method = "estimateLogEvidenceBridge()";
    if (draws == nullptr)
        refuse(method, "the draws are null");
    // Four transitions are the least that leave two for the bridge, the minimum of the other
    // overload, after half went to the fit. An odd count gives the extra one to the bridge: 5
    // splits into 2 and 3.
    if (numTransitions < 4 || numChains < 1)
        refuse(method, "needs at least 4 transitions of at least 1 chain to fit a proposal, got " +
                           std::to_string(numTransitions) + " of " + std::to_string(numChains));
    const int d = target.getNumDimensions();
    if (d < 1)
        refuse(method, "the target has no dimensions");
    // The first half of every chain fits the proposal; the rest, in the same layout, enters the bridge.
    const int fitTransitions = numTransitions / 2;
    // Multiplied as long long, because fit() takes the number of points as an int and the product
    // must be known to fit before it is formed as one below.
    if (static_cast<long long>(fitTransitions) * numChains > std::numeric_limits<int>::max())
        refuse(method, "too many draws to fit a proposal to");
    // The layout runs transition by transition, so the first half of all chains is one leading
    // block. For 1000 transitions of 4 chains in 3 dimensions it holds 500 * 4 * 3 = 6000 values,
    // and the bridge's draws start right after it.
    const std::size_t fitValues = static_cast<std::size_t>(fitTransitions) *
                                  static_cast<std::size_t>(numChains) * static_cast<std::size_t>(d);
    const FittedStudentTProposal proposal =
        FittedStudentTProposal::fit(draws, fitTransitions * numChains, d, settings.degreesOfFreedom);
    return estimateLogEvidenceBridge(target, draws + fitValues, numTransitions - fitTransitions, numChains,
                                     proposal, source, settings, details);
}

} // namespace ZelDREAM
