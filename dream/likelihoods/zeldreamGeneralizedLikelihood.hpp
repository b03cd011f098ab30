#ifndef ZELDREAM_ZELDREAMGENERALIZEDLIKELIHOOD_HPP
#define ZELDREAM_ZELDREAMGENERALIZEDLIKELIHOOD_HPP

// The generalized likelihood of Schoups and Vrugt (2010, Water Resources Research 46, W10531):
// residuals that are skewed, heavy- or light-tailed, correlated in time and growing with the
// signal. Residuals e_t = y_t - f_t along the n outputs (a time series) pass an autoregressive
// filter of order p; the innovations, scaled by sigma_t = sigma0 + sigma1 f_t, are independent
// draws of the standardised skew exponential power density SEP(beta, xi) (zero mean, unit
// variance):
//   Phi_p(B) e_t = sigma_t a_t,  a_t ~ SEP(beta, xi).
// Optionally data and outputs are Box-Cox transformed first, with the Jacobian of the transform
// added, so that the density stays one of the data.
//
// Threads: every method is const and keeps its work in locals; one object may serve several
// threads at once (each draw advances only the caller's uniform source).

#include <optional>
#include <string>
#include <vector>

#include "zeldreamNoiseLikelihood.hpp"

namespace ZelDREAM {

//! The standardised skew exponential power density SEP(beta, xi) of zero mean and unit variance:
//! kurtosis beta in (-1, 1] (0 Gaussian, 1 Laplace, towards -1 uniform), skew xi in (0, inf)
//! (1 symmetric, > 1 skewed to the right). With z = mu_xi + sigma_xi a and
//! a_xi = z / xi for z >= 0, z xi below,
//!   p(a) = 2 sigma_xi omega_beta / (xi + 1/xi) exp(-c_beta |a_xi|^(2 / (1 + beta))).
//! The constants are in docs/generalized-likelihood.md. A plain value type; copyable.
class SkewExponentialPower {
public:
    //! Throws std::invalid_argument ("ERROR: SkewExponentialPower(): ...") for beta outside
    //! (-1, 1], xi outside (0, inf), NaN, or a xi so extreme (beyond about 1e150 or below 1e-150)
    //! that the constants overflow.
    SkewExponentialPower(double beta, double xi);
    //! The density, or nothing where the constructor would throw.
    static std::optional<SkewExponentialPower> tryMake(double beta, double xi);

    double getBeta() const { return beta; }
    double getXi() const { return xi; }
    //! mu_xi and sigma_xi: z = mu_xi + sigma_xi a is the unstandardised variate.
    double getShift() const { return shift; }
    double getSpread() const { return spread; }
    //! log(2 sigma_xi omega_beta / (xi + 1/xi)), the log density at the mode's level.
    double getLogNormaliser() const { return logNormaliser; }
    //! 2 / (1 + beta), the power of |a_xi|.
    double getPower() const { return power; }
    //! c_beta^(1/power): c_beta |x|^power = |root x|^power, which never meets 0 * inf.
    double getRoot() const { return root; }

    //! log p(a); -inf far in the tails where the power overflows, NaN only for a NaN.
    double logDensity(double a) const;
    //! One draw (two or more uniforms of `uniform`): a gamma variate gives the exponential
    //! power's magnitude, one uniform the side of the skew. Throws std::runtime_error when the
    //! source keeps returning 0 or 1.
    double draw(const BaseUniform& uniform) const;

private:
    SkewExponentialPower() = default;

    double beta, xi;
    double shift, spread, logNormaliser, power, root;
};

//! Which parameters of a GeneralizedLikelihood are sampled and which are fixed, and the optional
//! Box-Cox transform. An empty optional is sampled; a value is fixed (and checked against the
//! parameter's support at construction).
struct GeneralizedLikelihoodSettings {
    //! p, the autoregressive order: 0, 1 or 2.
    int arOrder = 0;
    //! sigma_t = sigma0 + sigma1 f_t: sigma0 in (0, inf), sigma1 in [0, inf).
    std::optional<double> sigma0, sigma1;
    //! SEP kurtosis in (-1, 1] and skew in (0, inf).
    std::optional<double> beta, xi;
    //! phi_1 .. phi_p: empty (all sampled) or p entries. Together in the stationary region
    //! (p = 1: |phi_1| < 1; p = 2: phi_1 + phi_2 < 1, phi_2 - phi_1 < 1, |phi_2| < 1).
    std::vector<std::optional<double>> phi;
    //! Box-Cox transform of data and outputs, v -> ((v + K)^lambda - 1) / lambda (log(v + K) at
    //! lambda = 0), with the shift K = boxCoxShift and lambda any finite value, sampled when
    //! `lambda` is empty. Every data value needs y + K > 0.
    bool boxCox = false;
    std::optional<double> lambda;
    double boxCoxShift = 0.0;
};

//! The generalized likelihood as a NoiseLikelihood. The noise parameters, in this order, with the
//! fixed ones left out: (sigma0, sigma1, beta, xi, phi_1, ..., phi_p, lambda), lambda only with
//! the Box-Cox transform and when it is sampled.
//!
//! With E_t the residuals (of the transformed values under Box-Cox, and sigma_t = sigma0 +
//! sigma1 F_t of the transformed output F_t), each replicate series gives innovations
//!   a_t = (e_t - phi_1 e_{t-1} - ... - phi_p e_{t-p}) / sigma_t          for t > p,
//! while the first p terms, which have no past, are standardised by the stationary law of the
//! filter: a_1 = e_1 / (sigma_1 s_1) and, for p = 2, a_2 = (e_2 - r e_1) / (sigma_2 s_2), with
//! s_1^2 the stationary variance of a unit-innovation AR(p), r = phi_1 / (1 - phi_2) and
//! s_2^2 = 1 / (1 - phi_2^2) (for p = 1, s_1^2 = 1 / (1 - phi_1^2)). With Gaussian innovations
//! (beta = 0, xi = 1) and sigma1 = 0 this is the exact likelihood of a stationary AR(p) series.
//!   log L = sum_{replicates} sum_t [ log K_SEP - log sigma_t - log s_t - c_beta |a_xi,t|^power ]
//!           + (lambda - 1) sum_{replicates, t} log(y_t + K)            (with Box-Cox only)
//! Outside the support (a parameter out of range or NaN, non-stationary phi, some sigma_t <= 0,
//! an output with f + K <= 0 under Box-Cox) it is -inf; never NaN unless an output is.
//!
//! Cost per evaluation: O(N n) with one power per residual (a square at beta = 0, an absolute
//! value at beta = 1), one logarithm per output unless sigma1 = 0, three lgamma when beta or xi
//! is sampled, and one expm1 per value under a sampled lambda.
class GeneralizedLikelihood : public NoiseLikelihood {
public:
    //! Data as the other noise likelihoods (numData replicate series of `outputs` values,
    //! sample-major, copied). Throws std::invalid_argument ("ERROR: GeneralizedLikelihood() ...")
    //! for the data errors of NoiseData, an order outside {0, 1, 2}, a phi list of the wrong
    //! length, a fixed value outside its support (jointly for phi), a shift that is not finite,
    //! data with y + K <= 0 under Box-Cox, or a fixed lambda whose transform of the data overflows.
    GeneralizedLikelihood(int outputs, int numData, const double* data,
                          const GeneralizedLikelihoodSettings& settings = GeneralizedLikelihoodSettings());

    int getNumOutputs() const override;
    int getNumParameters() const override;
    //! The autoregressive order p.
    int getArOrder() const;
    bool hasBoxCox() const;
    //! Names of the k sampled parameters in order: "sigma0", "sigma1", "beta", "xi", "phi_1",
    //! "phi_2", "lambda".
    std::vector<std::string> getParameterNames() const;
    //! The full parameter list (sigma0, sigma1, beta, xi, phi_1 .. phi_p[, lambda]) for the k
    //! sampled values phi, the fixed ones filled in.
    std::vector<double> getFullParameters(const double* phi) const;

    void getLikelihood(int numModel, const double* model, const double* parameters,
                       std::vector<double>& result, bool useLogForm) const override;
    //! One replicate series: SEP innovations through the inverse filter (the first p terms from
    //! the stationary start above), on the transformed scale under Box-Cox. Throws as
    //! NoiseLikelihood::drawResiduals(), and std::invalid_argument, before the first draw, where
    //! sigma_t <= 0 (under Box-Cox also for f + K <= 0 or an output whose transform overflows).
    void drawResiduals(const double* f, const double* phi, const BaseUniform& uniform,
                       double* residuals) const override;
    //! f + residuals; under Box-Cox the transformed draw mapped back, v = (1 + lambda V)^(1/lambda)
    //! - K. Draws beyond the range of the transform (1 + lambda V <= 0) are set to its boundary:
    //! -K for lambda > 0, the largest double for lambda < 0.
    void drawObservations(const double* f, const double* phi, const BaseUniform& uniform,
                          double* observations) const override;
    //! The standardised innovations a_t of every replicate (numData * n values, sample-major) at
    //! outputs f and parameters phi: under a correct error model they are independent SEP(beta,
    //! xi) draws, so they are what a residual check looks at. Throws std::invalid_argument for
    //! phi outside the support or outputs with sigma_t <= 0 (under Box-Cox also for f + K <= 0,
    //! and where the transform of an output or of the data overflows: the density is zero there).
    std::vector<double> getInnovations(const double* f, const double* phi) const;

private:
    //! One evaluation's full parameters (7 slots) from the k sampled ones.
    void fill(const double* phi, double* full) const;
    double logLikelihood(const double* f, const double* phi) const;
    //! The data under the Box-Cox transform of `lambda`: the kept transform of a fixed lambda,
    //! else computed into `scratch`; null where a value's transform overflows.
    const double* transformedValues(double lambda, std::vector<double>& scratch) const;

    NoiseData data;
    int arOrder;
    bool boxCox;
    double shift;
    int numSampled;
    int slotOfSampled[7]; // full slot of sampled parameter j
    double fixedValue[7]; // the fixed values, by full slot
    bool isFixed[7];
    std::optional<SkewExponentialPower> fixedSep; // when beta and xi are both fixed
    std::vector<double> logShifted;               // log(y + K) per data value (Box-Cox)
    double sumLogShifted;
    std::vector<double> transformedData; // the data transformed by a fixed lambda
};

} // namespace ZelDREAM

#endif
