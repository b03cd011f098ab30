#ifndef ZELDREAM_ZDRCOREPDF_HPP
#define ZELDREAM_ZDRCOREPDF_HPP

// Uniform sources, univariate distributions, likelihoods and the default priors of a sparse grid.
//
// Ownership: every pointer handed to these classes stays the caller's and must outlive its use,
// except where a class says it owns what it points to.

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
//! draws from the one process-wide stream.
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
class BasePDF {
public:
    virtual ~BasePDF() = default;
    //! Draws from now on come from `source` (not owned; must outlive the draws, never null).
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

//! Uniform on [lower, upper]. Draw: lower + u * width (one uniform).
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

private:
    double boundBelow, boundAbove, width;
    const BaseUniform* uniformSource;
    CppUniformSampler defaultUniform;
};

//! Gaussian with the given mean and variance (not standard deviation), unbounded.
//! Draws by Box-Muller. By default one pair of uniforms serves two calls: the cosine value is
//! returned and the sine value kept for the next call (state mutated under const, so one object
//! must not be drawn from by two threads). setThreadSave(true) makes every call use two fresh
//! uniforms and leave the object untouched.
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

    //! true: no cached partner value is used or made. A pending value survives the switch.
    void setThreadSave(bool threadSafe);

private:
    double mean, variance, stdDeviation, normalization, exponentScale;
    mutable double cachedSample;
    mutable bool hasCached;
    bool threadSave;
    const BaseUniform* uniformSource;
    CppUniformSampler defaultUniform;
};

//! Gaussian(mean, variance) truncated to [lower, upper], normalised over that interval.
//! Draws by rejection from the untruncated Gaussian (two uniforms per attempt); when the
//! interval's mass is tiny an exact inversion with bounded cost is used instead.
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
    double mean, variance, boundBelow, boundAbove, stdDeviation, normalization, exponentScale;
    const BaseUniform* uniformSource;
    CppUniformSampler defaultUniform;
};

//! Exponential with the given rate (inverse scale) starting at `lower`; mean lower + 1/rate.
//! Note the parameter order: rate first. Draw: lower - ln(u)/rate.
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
    const BaseUniform* uniformSource;
    CppUniformSampler defaultUniform;
};

//! Gamma with the given shape and rate (inverse scale), shifted to start at `lower`; mean
//! lower + shape/rate. Note the parameter order: lower first.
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
    double boundBelow, shape, rate, shapeMinusOne, normalization, logNormalization;
    const BaseUniform* uniformSource;
    CppUniformSampler defaultUniform;
};

//! Beta(alpha, beta) stretched over [lower, upper]. The density is the standard beta density at
//! t = (x - lower)/(upper - lower), *not* divided by the interval length (over [-1, 1] it
//! integrates to 2). Owns two inner GammaPDF objects and draws X/(X+Y) from them.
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
    virtual ~BaseLikelihood() = default;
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
//! Throws std::invalid_argument from the constructor for numData < 1, an unknown type, a
//! variance that is not positive, or a full covariance that is not positive definite.
class GaussianLikelihood : public BaseLikelihood {
public:
    //! covariance: 1, n or n*n doubles by `type`; data: numData * n doubles, sample-major.
    GaussianLikelihood(int outputs, TypeLikelihood type, const double* covariance, int numData,
                       const double* data);
    ~GaussianLikelihood() override;
    GaussianLikelihood(const GaussianLikelihood&) = delete;
    GaussianLikelihood& operator=(const GaussianLikelihood&) = delete;

    void getLikelihood(int numModel, const double* model, std::vector<double>& result, int numData,
                       const double* data, bool useLogForm) override;

private:
    int numOutputs;
    double quadraticFactor;
    TypeLikelihood likelihoodType;
    double* covarianceData; // owned (array new)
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
//! The caller owns the created objects.
void assumeDefaultPDF(const ZelGrid::ZelvarionSparseGrid* grid, std::vector<BasePDF*>& priors);
} // namespace SparseGridDomainToPDF

} // namespace ZelDREAM

#endif
