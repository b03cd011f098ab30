#ifndef ZELDREAM_ZDRCOREPDF_HPP
#define ZELDREAM_ZDRCOREPDF_HPP

// Uniform sources, univariate distributions, likelihoods and the default priors of a sparse grid.
//
// Ownership: every pointer handed to these classes stays the caller's and must outlive its use,
// except where a class says it owns what it points to.
// Threads: objects that share nothing (each distribution with its own source) may be used on
// different threads at once; one object, or one source, serves one thread at a time.

#include <algorithm>
#include <cmath>
#include <vector>

namespace ZelGrid {
class ZelvarionSparseGrid;
}

namespace ZelDREAM {

// ---------------------------------------------------------------------------------------------
// Uniform sources
// ---------------------------------------------------------------------------------------------

//! Source of uniform draws on [0, 1]. getSample01() is const but advances the source, so an
//! implementation keeps its state mutable.
class BaseUniform {
public:
    virtual ~BaseUniform() = default;
    //! One draw in [0, 1]; advances the source.
    virtual double getSample01() const = 0;
};

//! The default source: the C library's rand() divided by 2147483647.0, so both 0.0 and 1.0 can
//! occur. Never seeds the generator (that is the caller's business, via srand). Every instance
//! draws from the one process-wide stream, which rand() need not guard against threads: give each
//! thread its own source instead.
class CppUniformSampler : public BaseUniform {
public:
    CppUniformSampler() = default;
    ~CppUniformSampler() override = default;
    double getSample01() const override;
};

// ---------------------------------------------------------------------------------------------
// Distributions
// ---------------------------------------------------------------------------------------------

//! Kind of a distribution, as returned by BasePDF::getType(). There is no code 3.
enum TypeDensity {
    density_uniform = 0,
    density_gaussian = 1,
    density_truncated_gaussian = 2,
    density_exponential = 4,
    density_beta = 5,
    density_gamma = 6
};

//! A univariate distribution: density, log-density, support and draws.
//! Densities are not tested against the support: outside it they return their formula's value.
//! Constructors do not check their parameters; each class says which are valid. With valid
//! parameters and a source in [0, 1] every draw lies in the closed support (an unbounded end may
//! be reached as an infinity where the draw overflows); invalid ones give the values stated there.
class BasePDF {
public:
    virtual ~BasePDF() = default;
    //! Draws from now on come from `source` (not owned; must outlive the draws). Throws
    //! std::invalid_argument for a null source, and then keeps the current one.
    virtual void overwriteBaseUnifrom(const BaseUniform* source) = 0;
    virtual bool isBoundedBelow() const = 0;
    virtual bool isBoundedAbove() const = 0;
    //! Lower end of the support; meaningful only when isBoundedBelow(), 0.0 otherwise.
    virtual double getBoundBelow() const = 0;
    //! Upper end of the support; meaningful only when isBoundedAbove(), 0.0 otherwise.
    virtual double getBoundAbove() const = 0;
    //! One draw, taking its uniforms from the current source.
    virtual double getSample() const = 0;
    virtual double getDensity(double x) const = 0;
    //! Natural logarithm of the density, by its own formula (not log(getDensity(x))).
    virtual double getDensityLog(double x) const = 0;
    virtual TypeDensity getType() const = 0;
};

//! Uniform on [lower, upper]. Draw: lower + u * width (one uniform), kept in [lower, upper]
//! where it rounds past the upper end; a width that overflows is drawn as (1 - u) lower + u upper.
//! Valid: finite lower < upper. Otherwise the densities are those of the formulas (lower > upper
//! gives a negative density, lower == upper an infinite one) and draws may be NaN.
//!
//! Draws common to the distributions below: u, u1, u2 are successive getSample01() results of the
//! current source. Wherever a draw's logarithm is taken, a draw of exactly 0.0 is discarded and
//! drawn again (so no infinity leaves a distribution); 64 zeros in a row mean a broken source and
//! throw std::runtime_error. Nothing else throws.
namespace PDFDetail {
//! x forced into [lower, upper]: affine maps of a draw in [0, 1] can round just past an end.
inline double clampToInterval(double x, double lower, double upper) {
    return std::min(std::max(x, lower), upper);
}
//! The point at fraction t of [lower, upper] (width = upper - lower), never outside it. A width
//! that overflows is replaced by the two ends weighted separately.
inline double pointOfInterval(double lower, double upper, double width, double t) {
    const double x = std::isinf(width) ? (1.0 - t) * lower + t * upper : lower + t * width;
    return clampToInterval(x, lower, upper);
}
} // namespace PDFDetail

class UniformPDF : public BasePDF {
public:
    UniformPDF(double lower, double upper);
    ~UniformPDF() override = default;
    UniformPDF(const UniformPDF&) = delete;
    UniformPDF& operator=(const UniformPDF&) = delete;

    void overwriteBaseUnifrom(const BaseUniform* source) override;
    bool isBoundedBelow() const override { return true; }
    bool isBoundedAbove() const override { return true; }
    double getBoundBelow() const override { return boundBelow; }
    double getBoundAbove() const override { return boundAbove; }
    double getSample() const override;
    double getDensity(double x) const override;
    double getDensityLog(double x) const override;
    TypeDensity getType() const override { return density_uniform; }

    //! The source the draws come from (not owned).
    const BaseUniform* getBaseUniform() const { return uniformSource; }
    //! getSample() with its one draw taken through `source`, which must be getBaseUniform() seen
    //! as its own type: the same draw and value, inlined for a caller that knows that type.
    template <class Uniform> double getSampleFrom(const Uniform& source) const {
        return PDFDetail::pointOfInterval(boundBelow, boundAbove, width, source.getSample01());
    }

private:
    double boundBelow, boundAbove, width;
    double logDensity; // -ln(width)
    const BaseUniform* uniformSource;
    CppUniformSampler defaultUniform;
};

//! Gaussian with the given mean and variance (not standard deviation), unbounded.
//! Draws by Box-Muller: u1 (drawn again while 0.0), then u2; r = sqrt(-2 ln u1) * stdDeviation.
//! By default one pair of uniforms serves two calls: mean + r cos(2 pi u2) is returned and
//! mean + r sin(2 pi u2) kept for the next call, which draws nothing (state mutated under const,
//! so one object must not be drawn from by two threads). setThreadSave(true) makes every call
//! use two fresh uniforms and leave the object untouched.
//! Valid: finite mean, positive finite variance. Variance 0 draws the mean (with infinite
//! densities); a negative or NaN variance gives NaN densities and draws.
class GaussianPDF : public BasePDF {
public:
    GaussianPDF(double mean, double variance);
    ~GaussianPDF() override = default;
    GaussianPDF(const GaussianPDF&) = delete;
    GaussianPDF& operator=(const GaussianPDF&) = delete;

    void overwriteBaseUnifrom(const BaseUniform* source) override;
    bool isBoundedBelow() const override { return false; }
    bool isBoundedAbove() const override { return false; }
    double getBoundBelow() const override { return 0.0; }
    double getBoundAbove() const override { return 0.0; }
    double getSample() const override;
    double getDensity(double x) const override;
    double getDensityLog(double x) const override;
    TypeDensity getType() const override { return density_gaussian; }

    //! The source the draws come from (not owned).
    const BaseUniform* getBaseUniform() const { return uniformSource; }
    //! A run of getSample() calls with the uniforms drawn through `source`, which must be
    //! getBaseUniform() seen as its own type (or a local copy of it that stands in for it): the
    //! same draws and values as getSample(), inlined
    //! for a caller that knows that type, with the pending draw held in the run and put back when
    //! it ends (also by an exception). The distribution must not be drawn from otherwise while a
    //! run is open. Errors as getSample().
    template <class Uniform> class Run {
    public:
        Run(const GaussianPDF& pdf, const Uniform& source)
            : pdf(pdf), source(source), mean(pdf.mean), stdDeviation(pdf.stdDeviation), keep(!pdf.threadSave),
              has(pdf.hasCached), pending(pdf.cachedSample) {}
        ~Run() {
            pdf.hasCached = has;
            pdf.cachedSample = pending;
        }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        double next() {
            if (keep && has) {
                has = false;
                return pending;
            }
            double u1 = source.getSample01();
            for (int attempt = 1; u1 == 0.0; ++attempt) {
                if (attempt == kMaxZeroDraws)
                    refuseZeroDraws();
                u1 = source.getSample01();
            }
            const double u2 = source.getSample01();
            const double r = std::sqrt(-2.0 * std::log(u1)) * stdDeviation;
            const double angle = kTwoPiGaussian * u2;
            // Both computed unconditionally so the compiler can fuse them into one sincos call;
            // the values are the same as from separate calls.
            const double sine = std::sin(angle);
            const double cosine = std::cos(angle);
            // Kept only once both draws succeeded, so a throwing source leaves the state intact.
            if (keep) {
                pending = mean + r * sine;
                has = true;
            }
            return mean + r * cosine;
        }

    private:
        const GaussianPDF& pdf;
        const Uniform& source;
        const double mean, stdDeviation;
        const bool keep;
        bool has;
        double pending;
    };

    //! true: no cached partner value is used or made. A pending value survives the switch.
    void setThreadSave(bool threadSafe);
    //! The pending second draw as resumable state: {1, value} when one is kept for the next
    //! call, {0, 0} when none. Saved beside the source's state, it lets a run in the default mode
    //! (both halves of every Box-Muller pair used) resume bit for bit, so checkpoints need no
    //! setThreadSave(true).
    void getState(std::vector<double>& state) const;
    //! Restores a getState() vector; throws std::invalid_argument (changing nothing) for one that
    //! is not {0, 0} or {1, finite value}.
    void setState(const std::vector<double>& state);

private:
    static constexpr double kTwoPiGaussian = 6.283185307179586;
    //! Draws of exactly 0.0 in a row that make a source broken (as for every distribution).
    static constexpr int kMaxZeroDraws = 64;
    [[noreturn]] static void refuseZeroDraws();

    double mean, variance, stdDeviation, normalization, exponentScale;
    mutable double cachedSample;
    mutable bool hasCached;
    bool threadSave;
    double logNormalization; // ln(normalization)
    const BaseUniform* uniformSource;
    CppUniformSampler defaultUniform;
};

//! Gaussian(mean, variance) truncated to [lower, upper], normalised over that interval.
//! Z, the Gaussian mass of the interval, is computed from same-tail differences of erfc (or a
//! quadrature on very narrow intervals), so intervals far in a tail keep an accurate Z; where Z
//! underflows the densities are evaluated through the logarithm of the normalisation.
//! Draws, with every draw inside [lower, upper]:
//!  - Z >= 1e-3: rejection from the untruncated Gaussian. Each attempt draws u1 (again while
//!    0.0), then u2, and proposes mean + sqrt(-2 ln u1) * stdDeviation * cos(2 pi u2); accepted
//!    when lower <= x <= upper.
//!  - Z < 1e-3: an exact rejection method that accepts more than 1/3 of its attempts (in place
//!    of the ~1/Z attempts above). Each attempt draws u1, then u2. If the interval lies at least
//!    one standard deviation beyond the mean, the proposal is the nearest bound plus an
//!    exponential step with rate (standardised distance of that bound), by inversion of u1
//!    (truncated to the interval when the rate times the standardised width is below 1, else
//!    untruncated with u1 drawn again while 0.0 and rejected beyond the interval), accepted when
//!    u2 <= exp(-y^2/2) for the standardised step y. Otherwise the interval is narrow: the
//!    proposal is lower + u1 * (upper - lower), accepted when u2 <= exp(-(a^2 - m^2)/2) with a
//!    and m the standardised distances of the proposal and of the interval from the mean.
//!  - Degenerate parameters draw nothing: a variance of 0 (-0.0 too) gives the mean clamped to
//!    the interval, an interval infinitely many standard deviations away its nearest bound, and
//!    NaN parameters, a negative or infinite variance or lower > upper give NaN.
//! Valid: finite mean, positive finite variance, lower <= upper (either may be infinite, not
//! both on the same side). The densities of degenerate parameters are those of the formulas.
class TruncatedGaussianPDF : public BasePDF {
public:
    TruncatedGaussianPDF(double mean, double variance, double lower, double upper);
    ~TruncatedGaussianPDF() override = default;
    TruncatedGaussianPDF(const TruncatedGaussianPDF&) = delete;
    TruncatedGaussianPDF& operator=(const TruncatedGaussianPDF&) = delete;

    void overwriteBaseUnifrom(const BaseUniform* source) override;
    bool isBoundedBelow() const override { return true; }
    bool isBoundedAbove() const override { return true; }
    double getBoundBelow() const override { return boundBelow; }
    double getBoundAbove() const override { return boundAbove; }
    double getSample() const override;
    double getDensity(double x) const override;
    double getDensityLog(double x) const override;
    TypeDensity getType() const override { return density_truncated_gaussian; }

private:
    enum class DrawMethod { rejection, uniformProposal, exponentialProposal, pointMass, undefined };

    double mean, variance, boundBelow, boundAbove, stdDeviation, normalization, exponentScale;
    double logNormalization; // accurate even where normalization overflows
    DrawMethod drawMethod;
    // Tiny-mass sampler: x = nearBound + direction * stdDeviation * y, y >= 0 standardised.
    double nearBound, nearDistance, scaledWidth, direction;
    const BaseUniform* uniformSource;
    CppUniformSampler defaultUniform;
};

//! Exponential with the given rate (inverse scale) starting at `lower`; mean lower + 1/rate.
//! Note the parameter order: rate first. Draw: lower - ln(u)/rate (u drawn again while 0.0).
//! Valid: finite lower, positive finite rate (a tiny rate can overflow a draw to +inf). A rate
//! of 0 or below gives draws at or below `lower` and NaN or negative densities.
class ExponentialPDF : public BasePDF {
public:
    ExponentialPDF(double rate, double lower);
    ~ExponentialPDF() override = default;
    ExponentialPDF(const ExponentialPDF&) = delete;
    ExponentialPDF& operator=(const ExponentialPDF&) = delete;

    void overwriteBaseUnifrom(const BaseUniform* source) override;
    bool isBoundedBelow() const override { return true; }
    bool isBoundedAbove() const override { return false; }
    double getBoundBelow() const override { return boundBelow; }
    double getBoundAbove() const override { return 0.0; }
    double getSample() const override;
    double getDensity(double x) const override;
    double getDensityLog(double x) const override;
    TypeDensity getType() const override { return density_exponential; }

private:
    double rate, boundBelow;
    double logRate;
    const BaseUniform* uniformSource;
    CppUniformSampler defaultUniform;
};

//! Gamma with the given shape and rate (inverse scale), shifted to start at `lower`; mean
//! lower + shape/rate. Note the parameter order: lower first.
//! Draws by rejection from an exponential envelope: each attempt draws u1, then u2 (each again
//! while 0.0), E1 = -ln u1, E2 = -ln u2, and accepts when (a - 1)(E1 - ln E1 - 1) < E2.
//!  - shape >= 1: a = shape; the draw is lower + shape * E1 / rate.
//!  - shape < 1 (where that test would be wrong): a = shape + 1, then one more uniform u (again
//!    while 0.0); the draw is lower + a * E1 * u^(1/shape) / rate.
//!  - shape >= 1000, where that envelope would need about 1.08 sqrt(shape) attempts:
//!    Marsaglia and Tsang's method instead, about 1.03 attempts of three uniforms each (u1
//!    again while 0.0, u2, u again while 0.0; z = sqrt(-2 ln u1) cos(2 pi u2)).
//!  - a shape that is not a positive finite number gives NaN and draws nothing.
//! Valid: finite lower, shape in (0, 1e300], positive finite rate. A rate of 0 or below gives
//! draws at or below `lower` and NaN or negative densities.
//! getDensity uses tgamma and overflows for very large shapes; getDensityLog stays accurate.
class GammaPDF : public BasePDF {
public:
    GammaPDF(double lower, double shape, double rate);
    ~GammaPDF() override = default;
    GammaPDF(const GammaPDF&) = delete;
    GammaPDF& operator=(const GammaPDF&) = delete;

    void overwriteBaseUnifrom(const BaseUniform* source) override;
    bool isBoundedBelow() const override { return true; }
    bool isBoundedAbove() const override { return false; }
    double getBoundBelow() const override { return boundBelow; }
    double getBoundAbove() const override { return 0.0; }
    double getSample() const override;
    double getDensity(double x) const override;
    double getDensityLog(double x) const override;
    TypeDensity getType() const override { return density_gamma; }

private:
    friend class BetaPDF;
    //! One unit-rate, unshifted draw as (returned value) * exp(logBoost), in the draw order above;
    //! logBoost is 0 for shape >= 1.
    double drawUnitRate(double& logBoost) const;
    //! One unit-rate, unshifted draw for shape >= 1000 (Marsaglia and Tsang).
    double drawLargeShape() const;

    double boundBelow, shape, rate, shapeMinusOne, normalization, logNormalization;
    const BaseUniform* uniformSource;
    CppUniformSampler defaultUniform;
};

//! Beta(alpha, beta) stretched over [lower, upper]. The density is the standard beta density at
//! t = (x - lower)/(upper - lower), *not* divided by the interval length (over [-1, 1] it
//! integrates to 2). Owns two inner GammaPDF objects, GammaPDF(0, alpha, 1) and
//! GammaPDF(0, beta, 1), and draws lower + (upper - lower) * X/(X + Y) from X, then Y, each by
//! its gamma's method. With alpha or beta below 1 the ratio is formed from the logarithms of X
//! and Y, so draws that underflow to 0 still give the right ratio; where even those overflow
//! (both shapes below about 1e-307) one more uniform u picks upper when u (alpha + beta) < alpha,
//! else lower, the limit of the distribution. Draws are kept in [lower, upper].
//! Valid: finite lower < upper, alpha and beta in (0, 1e300]. A shape that is not a positive
//! finite number gives NaN draws; the densities follow their formulas.
class BetaPDF : public BasePDF {
public:
    BetaPDF(double lower, double upper, double alpha, double beta);
    ~BetaPDF() override;
    BetaPDF(const BetaPDF&) = delete;
    BetaPDF& operator=(const BetaPDF&) = delete;

    //! Passes the source to both inner gamma distributions.
    void overwriteBaseUnifrom(const BaseUniform* source) override;
    bool isBoundedBelow() const override { return true; }
    bool isBoundedAbove() const override { return true; }
    double getBoundBelow() const override { return boundBelow; }
    double getBoundAbove() const override { return boundAbove; }
    double getSample() const override;
    double getDensity(double x) const override;
    double getDensityLog(double x) const override;
    TypeDensity getType() const override { return density_beta; }

private:
    double boundBelow, boundAbove, alpha, beta, normalization, logNormalization;
    GammaPDF* gammaAlpha;
    GammaPDF* gammaBeta;
};

// ---------------------------------------------------------------------------------------------
// Likelihoods
// ---------------------------------------------------------------------------------------------

//! Covariance form of GaussianLikelihood.
enum TypeLikelihood {
    covariance_scalar = 0,   //!< c*I: one variance shared by all outputs (reads 1 double)
    covariance_diagonal = 1, //!< diag(c_0..c_{n-1}) (reads n doubles)
    covariance_full = 2      //!< symmetric positive definite n x n, row-major (lower triangle read)
};

//! Turns a batch of model outputs into likelihood values, one per model evaluation.
class BaseLikelihood {
public:
    //! getNumOutputs() of a likelihood that does not say how many outputs it reads.
    static constexpr int unknownOutputs = -1;

    virtual ~BaseLikelihood() = default;
    //! n, the model outputs read per evaluation, or unknownOutputs (the default) when the
    //! likelihood does not say; PosteriorFromModel refuses a known count other than its model's.
    virtual int getNumOutputs() const { return unknownOutputs; }
    //! model: numModel * n outputs, evaluation-major. result is resized to exactly numModel
    //! entries. numData/data: data given at the call, for likelihoods that take them there.
    //! useLogForm true: natural logarithms of the likelihood values.
    virtual void getLikelihood(int numModel, const double* model, std::vector<double>& result, int numData,
                               const double* data, bool useLogForm) = 0;
};

//! Gaussian likelihood of N data samples v_s (each n outputs) given model output m:
//!   l(m) = -N m'Wm + m'W S,  S = 2 sum_s v_s,  W = inverse covariance,
//! i.e. -sum_s (v_s - m)'W(v_s - m) + sum_s v_s'W v_s: no factor 1/2 and no normalising constant.
//! The data are condensed at construction; neither pointer is kept. The numData and data
//! arguments of getLikelihood() are ignored.
//! Cost per model evaluation: O(n) for the scalar and diagonal forms, two triangular solves with
//! the Cholesky factor (computed once, in the constructor) for the full form.
//! The constructor throws std::invalid_argument ("ERROR: ...") for outputs < 1, numData < 1, an
//! unknown type, a null pointer, a variance that is not positive and finite (scalar, diagonal),
//! or a full covariance that is not positive definite (a pivot of its Cholesky factorisation
//! that is not a positive finite number).
//! getLikelihood() changes nothing in the object: several threads may call it at once.
class GaussianLikelihood : public BaseLikelihood {
public:
    //! covariance: 1, n or n*n doubles by `type` (full: row-major, only the lower triangle is
    //! used); data: numData * n doubles, sample-major.
    GaussianLikelihood(int outputs, TypeLikelihood type, const double* covariance, int numData,
                       const double* data);
    ~GaussianLikelihood() override;
    GaussianLikelihood(const GaussianLikelihood&) = delete;
    GaussianLikelihood& operator=(const GaussianLikelihood&) = delete;

    //! n, the `outputs` given at construction.
    int getNumOutputs() const override { return numOutputs; }

    //! Throws std::invalid_argument for numModel < 0, or a null model with numModel > 0.
    void getLikelihood(int numModel, const double* model, std::vector<double>& result, int numData,
                       const double* data, bool useLogForm) override;

private:
    int numOutputs;
    double quadraticFactor;
    TypeLikelihood likelihoodType;
    double* covarianceData; // owned: {1/c}, the 1/c_k, or n*n with L in the lower triangle
    double* twiceDataTotal; // owned (array new), n entries
};

// ---------------------------------------------------------------------------------------------
// Default priors of a sparse grid's domain
// ---------------------------------------------------------------------------------------------

namespace SparseGridDomainToPDF {
//! Writes one newly created prior per grid dimension into priors[0..d-1] (growing the vector to
//! d if shorter; entries from d on are left alone; old entries are overwritten, not deleted).
//! Rules 32/33: ExponentialPDF(rate b_j, lower a_j); 34/35: GaussianPDF(mean a_j, variance b_j);
//! 2/38: BetaPDF(a_j, b_j, 2, 2); others: UniformPDF(a_j, b_j). Without a domain transform the
//! canonical domain is used: rate 1 from 0, standard normal, or [-1, 1].
//! The caller owns the created objects. Reads the grid through getNumDimensions(), getRule(),
//! isSetDomainTransfrom() and getDomainTransform() only. Throws std::invalid_argument for a null
//! grid; on any exception the vector is left unchanged.
void assumeDefaultPDF(const ZelGrid::ZelvarionSparseGrid* grid, std::vector<BasePDF*>& priors);
} // namespace SparseGridDomainToPDF

} // namespace ZelDREAM

#endif
