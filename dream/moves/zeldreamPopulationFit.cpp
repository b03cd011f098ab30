/*
 * Fits a mixture of multivariate t distributions to a cloud of points, then evaluates its log
 * density and draws from it. fit() runs EM for one component and for more while the data and the
 * work bound allow, and keeps the result with the lowest BIC; setComponents() and setParameters()
 * install given components instead. Each path that installs components ends in computeConstants(),
 * whose results logDensity() relies on. Scale matrices are held as lower Cholesky factors, which
 * serve both the distances in the density and the linear map in the draws. Until components are in
 * place, evaluating and drawing throw.
 */
#include "zeldreamPopulationFit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorMessage.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamCholesky.hpp"
#include "zeldreamNumerics.hpp"
#include "zeldreamRandomVariates.hpp"

namespace ZelDREAM {

namespace {

const double kLogPi = 1.1447298858494002;
const double kTwoPi = 6.283185307179586;
// Degrees of freedom tried in every EM iteration: heavy tails first, near-Gaussian last.
const double kDegreesGrid[] = {2.0, 3.0, 5.0, 10.0, 20.0, 50.0, 100.0};
// A mixture is tried only with this many points per parameter of its components: states of a
// chain are correlated, and BIC on too few of them splits a single mode into clusters.
constexpr double kPointsPerParameter = 2.0;
// Relative change of the log-likelihood below which EM stops.
constexpr double kTolerance = 1e-9;
// A fit of more components is tried only while n K d^2 stays below this (about a second of EM).
constexpr double kMixtureWork = 2e9;
// logDensity() keeps its scratch vector on the stack up to this many dimensions and allocates
// above it.
constexpr std::size_t kStackDimensions = 128;

[[noreturn]] void refuse(const char* method, const std::string& what) {
    throw std::invalid_argument(ZelError::message(std::string("PopulationFit::") + method + "()", what));
}

// fitComponents() fills only the lower triangle of `a`, so the factorisation has to work from that
// half. Callers take false to mean that the matrix is not positive definite.
bool cholesky(const double* a, std::size_t d, double* l) {
    return detail::choleskyLower(a, d, l);
}

// sum_k a[k] b[k] over k < n with four partial sums: independent additions the processor can
// overlap (the order is fixed, so the result is the same on every run).
inline double dot(const double* a, const double* b, std::size_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
    }
    // The last one to three terms go to s0: with n = 6 the main loop covers k = 0 to 3 and this
    // one k = 4 and 5.
    for (; k < n; ++k)
        s0 += a[k] * b[k];
    return (s0 + s1) + (s2 + s3);
}

// |L^-1 (x - mu)|^2, with z (d values) as scratch.
double mahalanobis(const double* x, const double* mu, const double* l, std::size_t d, double* z) {
    double total = 0.0;
    for (std::size_t i = 0; i < d; ++i) {
        const double* row = l + i * d;
        // Forward substitution: row i needs z_0 to z_(i-1), already found, and divides by the
        // diagonal, which must not be 0. With L = [2 0; 1 1] and x - mu = (2, 3), z is (1, 2) and
        // the result is 5.
        z[i] = (x[i] - mu[i] - dot(row, z, i)) / row[i];
        total += z[i] * z[i];
    }
    return total;
}

// Gives half the log determinant of L L^T, which is the amount the density subtracts. A diagonal
// of 2 and 3 gives log 6, where the matrix itself has determinant 36.
double logDeterminantOfFactor(const double* l, std::size_t d) {
    double sum = 0.0;
    for (std::size_t i = 0; i < d; ++i)
        sum += std::log(l[i * d + i]);
    return sum;
}

// Log of the t density's constant without the determinant: Gamma((nu + d) / 2) / (Gamma(nu / 2)
// (nu pi)^(d / 2)). Working with lgamma keeps it finite for several hundred dimensions, where the
// gamma function itself would overflow.
double tNormaliser(double nu, std::size_t d) {
    const double dd = static_cast<double>(d);
    return std::lgamma(0.5 * (nu + dd)) - std::lgamma(0.5 * nu) - 0.5 * dd * (std::log(nu) + kLogPi);
}

// Ledoit-Wolf shrinkage of the correlations towards zero (Ledoit and Wolf, 2004), with the
// component's EM weights c_i = tau_ik u_ik / sum(tau_ik u_ik): intensity
// lambda = min(1, sum_i c_i^2 |z_i z_i^T - R|_off^2 / |R|_off^2) (off-diagonal parts), z_i the standardised
// points, R the correlations. With few points for d (the burn-in of a large problem) the fit then keeps the
// variances it can estimate and little of the correlations it cannot.
void shrinkTowardsDiagonal(const double* x, std::size_t n, std::size_t d, std::size_t K, std::size_t k,
                           const std::vector<double>& tau, const std::vector<double>& u, const double* mu,
                           std::vector<double>& cov, std::vector<double>& z, double effectiveFraction) {
    if (d < 2)
        return;
    std::vector<double> sd(d), r(d * d, 0.0);
    for (std::size_t a = 0; a < d; ++a) {
        sd[a] = std::sqrt(cov[a * d + a]);
        // A zero or NaN deviation leaves the correlations undefined, so cov is returned as it came
        // and the caller goes on to add its floor.
        if (!(sd[a] > 0.0))
            return;
    }
    double offDiagonal = 0.0, normR = 0.0;
    for (std::size_t a = 0; a < d; ++a)
        for (std::size_t b = 0; b <= a; ++b) {
            const double v = cov[a * d + b] / (sd[a] * sd[b]);
            r[a * d + b] = r[b * d + a] = v;
            // The loop visits the lower triangle only, so an off-diagonal entry counts twice to
            // give the norm of the full matrix.
            const double twice = a == b ? 1.0 : 2.0;
            normR += twice * v * v;
            if (a != b)
                offDiagonal += 2.0 * v * v;
        }
    // Without correlations there is nothing to shrink, and the division for lambda would be by 0.
    if (!(offDiagonal > 0.0))
        return;
    double total = 0.0;
    // The caller has checked that this component's sum is positive, so it can divide below and
    // make the weights c add up to 1.
    for (std::size_t i = 0; i < n; ++i)
        total += tau[i * K + k] * u[i * K + k];
    double spread = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double c = tau[i * K + k] * u[i * K + k] / total;
        // Under the hard start, points of the other groups have weight exactly 0; skipping them
        // saves the d * d product.
        if (c == 0.0)
            continue;
        double norm = 0.0, diagonal = 0.0;
        for (std::size_t a = 0; a < d; ++a) {
            z[a] = (x[i * d + a] - mu[a]) / sd[a];
            norm += z[a] * z[a];
            // R has 1 on its diagonal, so z z^T - R has z_a^2 - 1 there. These squares are
            // collected to be taken off again, which leaves the correlations alone in the spread.
            diagonal += (z[a] * z[a] - 1.0) * (z[a] * z[a] - 1.0);
        }
        double quadratic = 0.0;
        for (std::size_t a = 0; a < d; ++a)
            quadratic += z[a] * dot(&r[a * d], z.data(), d);
        // The off-diagonal part of |z z^T - R|^2 = |z|^4 - 2 z^T R z + |R|^2.
        spread += c * c * (norm * norm - 2.0 * quadratic + normR - diagonal);
    }
    // The diagonal of R is 1 and stays; only the correlations shrink.
    // Correlated points carry less information than their number: the spread scales with 1 / n_eff.
    const double lambda = std::min(1.0, std::max(0.0, spread / (effectiveFraction * offDiagonal)));
    // A spread of 0.02, an offDiagonal of 0.5 and an effectiveFraction of 0.1 give lambda = 0.4,
    // so a covariance of 1.0 becomes 0.6. Only the lower triangle is scaled, the half that is
    // filled and factorised.
    for (std::size_t a = 0; a < d; ++a)
        for (std::size_t b = 0; b < a; ++b)
            cov[a * d + b] *= 1.0 - lambda;
}

// One fitted candidate in the layout PopulationFit stores: K weights, K d means and K d d factor
// entries, component after component, so fit() can move the winner's vectors straight into the
// members.
struct Mixture {
    double nu = 10.0;
    std::vector<double> weights, means, factors;
    double logLikelihood = -std::numeric_limits<double>::infinity();
};

// EM for a K-component t mixture from the hard start `group` (one component index per point).
bool fitComponents(const double* x, std::size_t n, std::size_t d, std::size_t numComponents,
                   const std::vector<std::size_t>& group, const std::vector<double>& floorDiagonal,
                   int maxIterations, double effectiveFraction, Mixture& out) {
    const std::size_t K = numComponents;
    // With u at 1 the first M-step takes the ordinary mean and scatter of each starting group; the
    // weights against distant points come in with the first E-step.
    std::vector<double> tau(n * K, 0.0), u(n * K, 1.0), delta(n * K, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        tau[i * K + group[i]] = 1.0;
    // The work goes on in a local and reaches `out` at the end only, so a failed fit leaves `out`
    // untouched.
    Mixture m;
    m.weights.assign(K, 0.0);
    m.means.assign(K * d, 0.0);
    m.factors.assign(K * d * d, 0.0);
    std::vector<double> cov(d * d), z(d), logDet(K), terms(K);
    double previous = -std::numeric_limits<double>::infinity();
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        // M-step: weighted means and scatter matrices.
        for (std::size_t k = 0; k < K; ++k) {
            double sumTau = 0.0, sumTauU = 0.0;
            double* mu = &m.means[k * d];
            std::fill(mu, mu + d, 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                // t is the point's share in the component and w the same share scaled down for
                // distant points, which keeps outliers from pulling the mean.
                const double t = tau[i * K + k], w = t * u[i * K + k];
                sumTau += t;
                sumTauU += w;
                for (std::size_t j = 0; j < d; ++j)
                    mu[j] += w * x[i * d + j];
            }
            // A component must hold the weight of at least d + 1 points: for d = 3 a share sum of
            // 3.9 gives up the whole fit at this K. The negated form also catches NaN.
            if (!(sumTau >= static_cast<double>(d + 1)) || !(sumTauU > 0.0))
                return false; // a collapsed component
            for (std::size_t j = 0; j < d; ++j)
                mu[j] /= sumTauU;
            std::fill(cov.begin(), cov.end(), 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                const double w = tau[i * K + k] * u[i * K + k];
                if (w == 0.0)
                    continue;
                for (std::size_t a = 0; a < d; ++a)
                    z[a] = x[i * d + a] - mu[a];
                for (std::size_t a = 0; a < d; ++a) {
                    const double wa = w * z[a];
                    double* row = &cov[a * d];
                    for (std::size_t b = 0; b <= a; ++b)
                        row[b] += wa * z[b];
                }
            }
            // Divides by the sum of the shares and not by the sum of w as the mean does; this is
            // the EM update for the scale matrix of a t distribution.
            for (std::size_t a = 0; a < d; ++a)
                for (std::size_t b = 0; b <= a; ++b)
                    cov[a * d + b] /= sumTau;
            shrinkTowardsDiagonal(x, n, d, K, k, tau, u, mu, cov, z, effectiveFraction);
            // The floor is added after the shrinkage and before the factorisation. It is a
            // fraction of each coordinate's overall variance, so when it is above 0 a component
            // that has gone flat in one direction can still be factorised.
            for (std::size_t a = 0; a < d; ++a)
                cov[a * d + a] += floorDiagonal[a];
            if (!cholesky(cov.data(), d, &m.factors[k * d * d]))
                return false;
            m.weights[k] = sumTau / static_cast<double>(n);
            logDet[k] = logDeterminantOfFactor(&m.factors[k * d * d], d);
        }
        // E-step: distances, then nu by likelihood, then responsibilities and t weights.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < K; ++k)
                delta[i * K + k] =
                    mahalanobis(x + i * d, &m.means[k * d], &m.factors[k * d * d], d, z.data());
        // The distances do not depend on nu, so the whole grid is scored from `delta` without
        // solving again.
        double best = -std::numeric_limits<double>::infinity();
        for (double nu : kDegreesGrid) {
            const double c = tNormaliser(nu, d), power = 0.5 * (nu + static_cast<double>(d));
            double ll = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t k = 0; k < K; ++k)
                    terms[k] =
                        std::log(m.weights[k]) + c - logDet[k] - power * std::log1p(delta[i * K + k] / nu);
                ll += numerics::logSumExp(terms.data(), K);
            }
            // The strict comparison keeps the smaller nu on a tie, and a NaN likelihood cannot
            // win.
            if (ll > best) {
                best = ll;
                m.nu = nu;
            }
        }
        // Stops before an unusable likelihood can reach the shares and the next M-step.
        if (!std::isfinite(best))
            return false;
        const double c = tNormaliser(m.nu, d), power = 0.5 * (m.nu + static_cast<double>(d));
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < K; ++k)
                terms[k] =
                    std::log(m.weights[k]) + c - logDet[k] - power * std::log1p(delta[i * K + k] / m.nu);
            const double total = numerics::logSumExp(terms.data(), K);
            for (std::size_t k = 0; k < K; ++k) {
                // Subtracting the log total before the exponential lets a point's shares sum to 1
                // even where all its densities would underflow to 0.
                tau[i * K + k] = std::exp(terms[k] - total);
                // Falls with distance: nu = 3 and d = 2 give 5 / 3 at the centre and 5 / 10 = 0.5
                // at a squared distance of 7.
                u[i * K + k] = (m.nu + static_cast<double>(d)) / (m.nu + delta[i * K + k]);
            }
        }
        m.logLikelihood = best;
        // The test is relative: near a log-likelihood of -1000, EM stops once a step changes it by
        // 1e-6 or less. The first pass cannot stop here, since `previous` is still -infinity.
        if (std::fabs(best - previous) <= kTolerance * std::fabs(best))
            break;
        previous = best;
    }
    // Running out of iterations is no failure; the latest parameters are handed over. Their
    // likelihood matches them, because it was computed after the M-step that set them.
    out = std::move(m);
    return true;
}

// Hard start for K groups: quantiles of the projections on the leading principal axis.
std::vector<std::size_t> principalSplit(const double* x, std::size_t n, std::size_t d, std::size_t K,
                                        const std::vector<double>& mean, const std::vector<double>& sd) {
    // Coordinates are standardised so that one measured in large units does not decide the axis.
    // The sum is not divided by n, as only its direction matters here.
    std::vector<double> cov(d * d, 0.0), centred(d);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t a = 0; a < d; ++a)
            centred[a] = (x[i * d + a] - mean[a]) / sd[a];
        for (std::size_t a = 0; a < d; ++a)
            for (std::size_t b = 0; b < d; ++b)
                cov[a * d + b] += centred[a] * centred[b];
    }
    std::vector<double> v(d), next(d);
    for (std::size_t a = 0; a < d; ++a)
        v[a] = 1.0 + 0.01 * static_cast<double>(a); // not orthogonal to a generic axis
    // Power iteration: repeated multiplication turns v towards the axis of largest spread. There
    // is no convergence test, since the axis serves only to seed EM.
    for (int it = 0; it < 100; ++it) {
        double norm = 0.0;
        for (std::size_t a = 0; a < d; ++a) {
            double s = 0.0;
            for (std::size_t b = 0; b < d; ++b)
                s += cov[a * d + b] * v[b];
            next[a] = s;
            norm += s * s;
        }
        norm = std::sqrt(norm);
        // A zero product cannot be normalised, so v keeps its last value.
        if (!(norm > 0.0))
            break;
        for (std::size_t a = 0; a < d; ++a)
            v[a] = next[a] / norm;
    }
    std::vector<double> projection(n);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::size_t a = 0; a < d; ++a)
            s += v[a] * (x[i * d + a] - mean[a]) / sd[a];
        projection[i] = s;
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    // A stable sort keeps tied points in their given order, so the same points give the same
    // start.
    std::stable_sort(order.begin(), order.end(),
                     [&projection](std::size_t a, std::size_t b) { return projection[a] < projection[b]; });
    std::vector<std::size_t> group(n);
    // Splits the ranks into nearly equal groups: with n = 10 and K = 3, ranks 0 to 3 go to group
    // 0, 4 to 6 to group 1 and 7 to 9 to group 2.
    for (std::size_t r = 0; r < n; ++r)
        group[order[r]] = r * K / n;
    return group;
}

} // namespace

// Bad options throw, while points that cannot be fitted give false. In both cases the earlier
// density stays as it was, because the members are assigned only after a winner has been found.
bool PopulationFit::fit(const double* points, std::size_t numPoints, std::size_t d, const Options& options) {
    if (d == 0)
        refuse("fit", "needs numDimensions >= 1");
    // The floating-point ranges are written as negated conditions so that NaN is refused too.
    if (options.maxComponents < 1 || options.maxIterations < 1 ||
        !(options.covarianceFloor >= 0.0 && std::isfinite(options.covarianceFloor)) ||
        !(options.effectiveSampleFraction > 0.0 && options.effectiveSampleFraction <= 1.0))
        refuse("fit", "needs maxComponents >= 1, maxIterations >= 1, a finite covarianceFloor >= 0 and an "
                      "effectiveSampleFraction in (0, 1]");
    const std::size_t n = numPoints;
    if (points == nullptr || n < d + 2)
        return false;
    std::vector<double> mean(d, 0.0), variance(d, 0.0), sd(d), floorDiagonal(d);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) {
            if (!std::isfinite(points[i * d + j]))
                return false;
            mean[j] += points[i * d + j];
        }
    for (std::size_t j = 0; j < d; ++j)
        mean[j] /= static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) {
            const double e = points[i * d + j] - mean[j];
            variance[j] += e * e;
        }
    for (std::size_t j = 0; j < d; ++j) {
        variance[j] /= static_cast<double>(n);
        // A coordinate on which all points agree has no scale to standardise by, and an overflowed
        // variance is no better; neither can be fitted.
        if (!(variance[j] > 0.0) || !std::isfinite(variance[j]))
            return false;
        sd[j] = std::sqrt(variance[j]);
        floorDiagonal[j] = options.covarianceFloor * variance[j];
    }

    const double logN = std::log(static_cast<double>(n));
    const double dd = static_cast<double>(d);
    double bestCriterion = std::numeric_limits<double>::infinity();
    Mixture best;
    bool found = false;
    for (std::size_t K = 1; K <= static_cast<std::size_t>(options.maxComponents); ++K) {
        // For d = 2 a component has 2 + 3 = 5 parameters, so two components need at least 20
        // points. One component is tried whatever the count. Breaking off is enough because a
        // larger K only makes both conditions harder to meet.
        if (K > 1 && (static_cast<double>(n) <
                          kPointsPerParameter * static_cast<double>(K) * (dd + 0.5 * dd * (dd + 1.0)) ||
                      static_cast<double>(n) * static_cast<double>(K) * dd * dd > kMixtureWork))
            break;
        const std::vector<std::size_t> group =
            K == 1 ? std::vector<std::size_t>(n, 0) : principalSplit(points, n, d, K, mean, sd);
        Mixture m;
        // A failure at this K does not end the search: the next K starts from a different split
        // and may still succeed.
        if (!fitComponents(points, n, d, K, group, floorDiagonal, options.maxIterations,
                           options.effectiveSampleFraction, m))
            continue;
        // Counts the means and covariances of each component, K - 1 free weights and one shared
        // nu: d = 2 and K = 2 give 10 + 1 + 1 = 12.
        const double parameters =
            static_cast<double>(K) * (dd + 0.5 * dd * (dd + 1.0)) + static_cast<double>(K - 1) + 1.0;
        const double criterion = -2.0 * m.logLikelihood + parameters * logN;
        // Each extra parameter has to earn log(n) in twice the log-likelihood. On a tie the
        // earlier fit, with fewer components, stays.
        if (criterion < bestCriterion) {
            bestCriterion = criterion;
            best = std::move(m);
            found = true;
        }
    }
    if (!found)
        return false;
    // From here on nothing is refused, so the members change together.
    numDimensions = d;
    nu = best.nu;
    weights = std::move(best.weights);
    means = std::move(best.means);
    factors = std::move(best.factors);
    computeConstants();
    return true;
}

// Installs given components after checking them all, so a refusal keeps the earlier density. The
// matrices are the scale matrices of the t distribution: for nu > 2 the covariance of the draws is
// nu / (nu - 2) times as large, for example twice at nu = 4.
void PopulationFit::setComponents(const std::vector<double>& w, const std::vector<double>& mu,
                                  const std::vector<double>& covariances, double degreesOfFreedom) {
    const std::size_t K = w.size();
    // K is tested first because the remainder by 0 would be undefined.
    if (K == 0 || mu.size() % K != 0 || mu.size() == 0)
        refuse("setComponents", "needs K >= 1 weights and K d means");
    const std::size_t d = mu.size() / K;
    if (covariances.size() != K * d * d)
        refuse("setComponents", "needs K d d covariance entries");
    if (!(degreesOfFreedom > 0.0) || !std::isfinite(degreesOfFreedom))
        refuse("setComponents", "needs finite degrees of freedom > 0");
    double total = 0.0;
    for (double v : w) {
        if (!(v > 0.0) || !std::isfinite(v))
            refuse("setComponents", "needs positive finite weights");
        total += v;
    }
    for (double v : mu)
        if (!std::isfinite(v))
            refuse("setComponents", "needs finite means");
    std::vector<double> l(K * d * d);
    // Factorised into a local, so a matrix refused late in the list does not leave a half-changed
    // object.
    for (std::size_t k = 0; k < K; ++k)
        if (!cholesky(&covariances[k * d * d], d, &l[k * d * d]))
            refuse("setComponents", "covariance " + std::to_string(k) + " is not positive definite");
    numDimensions = d;
    nu = degreesOfFreedom;
    weights = w;
    // The weights need not sum to 1 on entry: 1 and 3 become 0.25 and 0.75.
    for (double& v : weights)
        v /= total;
    means = mu;
    factors = std::move(l);
    computeConstants();
}

// Has to run after every change of the weights, factors or nu, because logDensity() uses the
// stored constants without checking that they still fit.
void PopulationFit::computeConstants() {
    const std::size_t K = weights.size(), d = numDimensions;
    logConstants.resize(K);
    const double c = tNormaliser(nu, d);
    for (std::size_t k = 0; k < K; ++k)
        logConstants[k] = std::log(weights[k]) + c - logDeterminantOfFactor(&factors[k * d * d], d);
}

double PopulationFit::logDensity(const double* x) const {
    if (numDimensions == 0)
        throw std::logic_error(
            ZelError::message("PopulationFit::logDensity()", "the density has not been fitted"));
    const std::size_t d = numDimensions, K = weights.size();
    double stack[kStackDimensions];
    std::vector<double> heap;
    double* z = stack;
    if (d > kStackDimensions) {
        heap.resize(d);
        z = heap.data();
    }
    const double power = 0.5 * (nu + static_cast<double>(d));
    double top = -std::numeric_limits<double>::infinity(), sum = 0.0;
    // A running log-sum-exp: K is small, so the terms need no second pass.
    for (std::size_t k = 0; k < K; ++k) {
        const double term = logConstants[k] -
                            power * std::log1p(mahalanobis(x, &means[k * d], &factors[k * d * d], d, z) / nu);
        // A NaN, for instance from a NaN coordinate in x, is reported as zero density, so the
        // caller does not get a NaN back.
        if (!(term == term))
            return -std::numeric_limits<double>::infinity();
        // `sum` holds the terms relative to the largest so far and is rescaled when a larger one
        // turns up. Terms log 1 and then log 3 give sum = 1 / 3 + 1, and log 3 + log(4 / 3) = log
        // 4.
        if (term > top) {
            sum = sum * std::exp(top - term) + 1.0;
            top = term;
        } else {
            sum += std::exp(term - top);
        }
    }
    // If every term is -infinity, `sum` has become NaN through the difference of two infinities,
    // so `top` is returned alone.
    return std::isfinite(top) ? top + std::log(sum) : top;
}

// A component by weight, then x = L_k z in place; returns k.
std::size_t PopulationFit::drawStandardised(const BaseUniform& source, double* x) const {
    // Leaves plain standard normals in x; draw() and drawStep() apply the factor of the returned
    // component themselves.
    const std::size_t d = numDimensions, K = weights.size();
    std::size_t k = 0;
    // A single component uses up no uniform for the choice, so the number of draws depends on K.
    if (K > 1) {
        const double u = source.getSample01();
        double cumulative = weights[0];
        // Weights 0.25 and 0.75 with u = 0.25 choose component 1, since equality steps on. The
        // bound on k stops at the last component even if rounding leaves the cumulative weight
        // just below u.
        while (k + 1 < K && u >= cumulative)
            cumulative += weights[++k];
    }
    // Box-Muller pairs: two uniforms, two normals (the last one unused when d is odd).
    for (std::size_t j = 0; j < d; j += 2) {
        // The radius takes its uniform from openUniform() because log(0) would make it infinite;
        // an angle of 0 does no harm.
        const double radius = std::sqrt(-2.0 * std::log(RandomVariates::openUniform(source)));
        const double angle = kTwoPi * source.getSample01();
        x[j] = radius * std::cos(angle);
        if (j + 1 < d)
            x[j + 1] = radius * std::sin(angle);
    }
    return k;
}

void PopulationFit::draw(const BaseUniform& source, double* x) const {
    if (numDimensions == 0)
        throw std::logic_error(ZelError::message("PopulationFit::draw()", "the density has not been fitted"));
    const std::size_t d = numDimensions;
    // The draws come in a fixed order, first the component and the normals, then the gamma
    // variate. Changing it would change the points a seeded source gives.
    const std::size_t k = drawStandardised(source, x);
    // chi^2_nu / nu = 2 G / nu with G ~ Gamma(nu / 2).
    const double scale = std::exp(-0.5 * (RandomVariates::logGamma01(0.5 * nu, source) + std::log(2.0 / nu)));
    // The one scale applies to all coordinates of the point, which makes the draw jointly t
    // distributed: a small gamma variate sends the whole point far out.
    const double* l = &factors[k * d * d];
    const double* mu = &means[k * d];
    // x = mu + L z scale, in place from the last row up (row i reads z_0..z_i only).
    for (std::size_t i = d; i-- > 0;)
        x[i] = mu[i] + scale * dot(l + i * d, x, i + 1);
}

// Draws L z for a component chosen by weight, leaving out the mean and the t scale. The step is
// therefore centred on 0 and Gaussian within the chosen component.
void PopulationFit::drawStep(const BaseUniform& source, double* x) const {
    if (numDimensions == 0)
        throw std::logic_error(
            ZelError::message("PopulationFit::drawStep()", "the density has not been fitted"));
    const std::size_t d = numDimensions;
    const double* l = &factors[drawStandardised(source, x) * d * d];
    for (std::size_t i = d; i-- > 0;)
        x[i] = dot(l + i * d, x, i + 1);
}

// Writes d, K and nu, then for each component its weight, d means and d d factor entries: d = 2
// and K = 1 give 3 + 7 = 10 values. Storing factors and not covariances lets setParameters() take
// them back without factorising again.
void PopulationFit::getParameters(std::vector<double>& out) const {
    const std::size_t d = numDimensions, K = weights.size();
    out.clear();
    out.push_back(static_cast<double>(d));
    out.push_back(static_cast<double>(d == 0 ? 0 : K));
    out.push_back(nu);
    // A density that has not been fitted is saved as these three values alone, the length
    // getParametersLength() gives for d = 0.
    if (d == 0)
        return;
    for (std::size_t k = 0; k < K; ++k) {
        out.push_back(weights[k]);
        out.insert(out.end(), means.begin() + static_cast<std::ptrdiff_t>(k * d),
                   means.begin() + static_cast<std::ptrdiff_t>((k + 1) * d));
        out.insert(out.end(), factors.begin() + static_cast<std::ptrdiff_t>(k * d * d),
                   factors.begin() + static_cast<std::ptrdiff_t>((k + 1) * d * d));
    }
}

// Works out from the first values how long a saved fit is, so it can be cut out of a longer
// vector; `available` may be larger than the result.
std::size_t PopulationFit::getParametersLength(const double* in, std::size_t available) {
    // Turns away negative, fractional, NaN and very large values before the casts below, so the
    // counts are whole numbers in range.
    const auto isCount = [](double v) { return v >= 0.0 && v <= 1e9 && std::floor(v) == v; };
    if (available < 3 || !isCount(in[0]) || !isCount(in[1]))
        refuse("setParameters", "got a vector that is not a fit's parameters");
    const std::size_t d = static_cast<std::size_t>(in[0]), K = static_cast<std::size_t>(in[1]);
    if (d == 0)
        return 3;
    if (K == 0 || d > available || K > available)
        refuse("setParameters", "got a vector that is not a fit's parameters");
    const std::size_t per = 1 + d + d * d;
    // Divides the space and does not multiply K by `per`, so the product cannot wrap round. With
    // 20 values available and d = 2, `per` is 7 and at most (20 - 3) / 7 = 2 components fit.
    if (per > available || K > (available - 3) / per)
        refuse("setParameters", "got a vector that is not a fit's parameters");
    return 3 + K * per;
}

void PopulationFit::setParameters(const double* in, std::size_t length) {
    // Here the length has to match exactly; values left over are refused.
    if (getParametersLength(in, length) != length)
        refuse("setParameters", "got a vector that is not a fit's parameters");
    const std::size_t d = static_cast<std::size_t>(in[0]), K = static_cast<std::size_t>(in[1]);
    // The record of an unfitted density puts the object back to its default state, and the stored
    // nu is not read.
    if (d == 0) {
        *this = PopulationFit();
        return;
    }
    const double v = in[2];
    if (!(v > 0.0) || !std::isfinite(v))
        refuse("setParameters", "got a vector that is not a fit's parameters");
    // Everything is read into locals first, so a refusal part of the way through leaves the object
    // as it was.
    std::vector<double> w(K), mu(K * d), l(K * d * d);
    const double* p = in + 3;
    for (std::size_t k = 0; k < K; ++k) {
        w[k] = *p++;
        // Saved weights are already normalised, so none may be above 1; NaN fails as well.
        if (!(w[k] > 0.0) || !(w[k] <= 1.0))
            refuse("setParameters", "got a vector that is not a fit's parameters");
        std::copy(p, p + d, &mu[k * d]);
        p += d;
        std::copy(p, p + d * d, &l[k * d * d]);
        p += d * d;
        // mahalanobis() divides by these diagonal entries and computeConstants() takes their
        // logarithms, so each must be positive and finite.
        for (std::size_t i = 0; i < d; ++i)
            if (!(l[k * d * d + i * d + i] > 0.0) || !std::isfinite(l[k * d * d + i * d + i]))
                refuse("setParameters", "got a vector that is not a fit's parameters");
    }
    numDimensions = d;
    nu = v;
    weights = std::move(w);
    means = std::move(mu);
    factors = std::move(l);
    // The constants are not part of the saved vector and are derived again from what was read.
    computeConstants();
}

} // namespace ZelDREAM
