#ifndef ZELDREAM_ZELDREAMPOPULATIONFIT_HPP
#define ZELDREAM_ZELDREAMPOPULATIONFIT_HPP

// A mixture of multivariate Student-t densities fitted to a cloud of points (a population or an
// archive of past states): the independence proposal of the fitted move and a proposal for
// bridge-sampling estimates of the evidence.
// Threads: the const operations (logDensity, draw, getters) keep no mutable state, so one fit may
// serve several threads at once; fit() and setParameters() must not run beside any other call.

#include <cstddef>
#include <vector>

#include "zeldreamProposalDensity.hpp"

namespace ZelDREAM {

//! q(x) = sum_k w_k t_nu(x; mu_k, Sigma_k): K components sharing the degrees of freedom nu, each
//! Sigma_k = L_k L_k^T kept by its Cholesky factor L_k (lower triangular).
//!
//! fit() estimates it by expectation-maximisation for t mixtures (McLachlan and Peel, 2000): the
//! t weights (nu + d) / (nu + delta^2) down-weight outlying points, nu is chosen in every
//! iteration from a grid (2, 3, 5, 10, 20, 50, 100) by likelihood, and each Sigma_k gets a floor
//! of covarianceFloor times the points' variance of every coordinate. The number of components
//! The correlations of each component are shrunk towards zero by the Ledoit-Wolf intensity
//! (computed with the EM weights and effectiveSampleFraction), so that few points for d keep the
//! variances and little of the correlations they cannot estimate.
//! K = 1..maxComponents is chosen by the Bayesian information criterion; a mixture is tried only
//! with at least 2 points per parameter (2 K (d + d (d + 1) / 2) points). Starts are deterministic (points
//! split into K groups along the leading principal axis), so one set of points gives one fit.
//!
//! Cost: one logDensity() is K triangular solves (K d^2 / 2 multiplications); one draw() a
//! triangular product and one Gamma variate. A fit is O(iterations * n K d^2).
class PopulationFit : public ProposalDensity {
public:
    struct Options {
        //! Largest K tried, >= 1.
        int maxComponents = 3;
        //! Relative floor of the covariances, >= 0: Sigma_k gets floor * var_j added to entry (j, j).
        double covarianceFloor = 1e-6;
        //! EM iterations per K at most, >= 1.
        int maxIterations = 50;
        //! n_eff / n of the points, in (0, 1]: below 1 for correlated points (states of Markov
        //! chains), which the correlations' shrinkage then weighs as fewer.
        double effectiveSampleFraction = 1.0;
    };

    //! An empty fit (getNumDimensions() 0); logDensity and draw need a fit first.
    PopulationFit() = default;

    //! Fits the mixture to `numPoints` points of `numDimensions` coordinates (point-major). Returns
    //! false, leaving the fit as it was, when the points cannot carry one: fewer than
    //! numDimensions + 2 points, a non-finite coordinate, or a coordinate without spread (all
    //! points equal in it). Throws std::invalid_argument ("ERROR: ...") for options out of range
    //! or numDimensions 0.
    bool fit(const double* points, std::size_t numPoints, std::size_t numDimensions, const Options& options);

    //! Sets the mixture directly: weights (K, positive, normalised here), means (K d), covariances
    //! (K d d, row-major, symmetric positive definite) and nu > 0. Throws std::invalid_argument for
    //! sizes that do not fit, or a covariance without a Cholesky factor; the fit is then unchanged.
    void setComponents(const std::vector<double>& weights, const std::vector<double>& means,
                       const std::vector<double>& covariances, double degreesOfFreedom);

    std::size_t getNumDimensions() const override { return numDimensions; }
    //! log q(x). Needs a fit (throws std::logic_error otherwise).
    double logDensity(const double* x) const override;
    //! One draw: a component (one uniform when K > 1), d standard normals (Box-Muller, two
    //! uniforms per pair, d rounded up to even) and a Gamma(nu / 2) variate. Needs a fit (throws
    //! std::logic_error otherwise).
    void draw(const BaseUniform& source, double* x) const override;

    //! A Gaussian step L_k z: a component k by weight (one uniform when K > 1) and d standard
    //! normals as in draw(); no mean, no Gamma scale. Needs a fit (throws std::logic_error).
    void drawStep(const BaseUniform& source, double* x) const;

    bool isFitted() const { return numDimensions > 0; }
    std::size_t getNumComponents() const { return weights.size(); }
    double getDegreesOfFreedom() const { return nu; }
    double getWeight(std::size_t k) const { return weights[k]; }
    //! Mean of component k (d values).
    const double* getMean(std::size_t k) const { return &means[k * numDimensions]; }
    //! Cholesky factor of component k, d x d row-major, zero above the diagonal.
    const double* getCholesky(std::size_t k) const { return &factors[k * numDimensions * numDimensions]; }

    //! The parameters as doubles: d, K, nu, then per component its weight, mean and factor.
    void getParameters(std::vector<double>& out) const;
    //! Reads `length` doubles written by getParameters() (an empty fit is d = 0). Throws
    //! std::invalid_argument for a layout that does not fit; the fit is then unchanged.
    void setParameters(const double* in, std::size_t length);
    //! The number of doubles of getParameters() that start at `in` (at most `available`); throws
    //! std::invalid_argument when they do not fit.
    static std::size_t getParametersLength(const double* in, std::size_t available);

private:
    void computeConstants();
    std::size_t drawStandardised(const BaseUniform& source, double* x) const;

    std::size_t numDimensions = 0;
    double nu = 0.0;
    std::vector<double> weights;
    std::vector<double> means;
    std::vector<double> factors;
    std::vector<double> logConstants; // per component: log w_k + log normaliser - log |L_k|
};

} // namespace ZelDREAM

#endif
