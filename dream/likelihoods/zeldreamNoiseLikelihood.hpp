#ifndef ZELDREAM_ZELDREAMNOISELIKELIHOOD_HPP
#define ZELDREAM_ZELDREAMNOISELIKELIHOOD_HPP

// Likelihoods whose noise parameters are sampled together with the model's parameters.
//
// Each turns a batch of model outputs f (n per evaluation) and, for every evaluation, its own k
// noise parameters phi into the full normalised log density of the data y given (f, phi): the
// 1/2 and log-scale terms are kept, because they decide where the posterior of phi sits.
//
// Data: numData replicate observations of the n outputs, sample-major (replicate s, output i at
// s*n + i). Each replicate is an independent draw of the noise; the log likelihood is the sum
// over replicates. The data are copied at construction; the caller's array is not kept.
// Residuals are r_si = y_si - f_i.
//
// Support: a phi outside its parameter's support (or NaN, or infinite) gives log likelihood -inf
// (plain form 0.0), never NaN. Only model outputs that are not finite can make it NaN.
// Constructors throw std::invalid_argument ("ERROR: ...") for outputs < 1, numData < 1, a null
// data pointer, data that are not finite, or the class's own invalid settings.
// Drawing: drawResiduals() simulates one replicate of residuals from the same error model, for
// posterior predictive bands; drawObservations() turns them into simulated data.
// Threads: getLikelihood() is const and touches no shared state; one object may serve
// several threads at once. The draws are const too; they advance only the caller's uniform
// source, which serves one thread at a time.

#include <cstddef>
#include <vector>

namespace ZelDREAM {

class BaseUniform;

//! A likelihood of n outputs with k noise parameters of its own, for JointPosteriorFromModel.
//! Implement it for a noise model of your own; the classes below are the common ones.
class NoiseLikelihood {
public:
    virtual ~NoiseLikelihood() = default;
    //! n, the number of model outputs per evaluation.
    virtual int getNumOutputs() const = 0;
    //! k, the number of noise parameters per evaluation.
    virtual int getNumParameters() const = 0;
    //! model: numModel * n outputs, evaluation-major; parameters: numModel * k values,
    //! evaluation-major. result is resized to numModel: log likelihoods (useLogForm) or their
    //! exponentials. The classes below throw std::invalid_argument for numModel < 0, or a null
    //! model or parameters pointer with numModel > 0.
    virtual void getLikelihood(int numModel, const double* model, const double* parameters,
                               std::vector<double>& result, bool useLogForm) const = 0;
    //! One replicate of residuals r = y - f (n values into `residuals`, the caller's array), drawn
    //! from the density getLikelihood() evaluates, for the model outputs f (n values) and noise
    //! parameters phi (k values); the uniforms come from `uniform`. The classes below throw
    //! std::invalid_argument for phi outside its support and std::runtime_error when the source
    //! keeps returning 0 or 1 (draws need the open interval); the default throws
    //! std::logic_error: a likelihood of your own overrides it to support predictive draws.
    virtual void drawResiduals(const double* f, const double* phi, const BaseUniform& uniform,
                               double* residuals) const;
    //! One replicate of simulated data y for outputs f and noise parameters phi: f + residuals
    //! by default; a likelihood of transformed data maps its draws back to the data's scale.
    //! Throws as drawResiduals().
    virtual void drawObservations(const double* f, const double* phi, const BaseUniform& uniform,
                                  double* observations) const;
};

//! The replicate observations of the classes below, checked, copied and condensed once.
class NoiseData {
public:
    //! Throws as described in the header comment; `owner` names the class in the messages.
    NoiseData(const char* owner, int outputs, int numData, const double* data);
    int getNumOutputs() const { return numOutputs; }
    int getNumData() const { return numData; }
    //! The copied data, sample-major.
    const std::vector<double>& getValues() const { return values; }
    //! ybar_i, the mean of output i over the replicates.
    const std::vector<double>& getMean() const { return mean; }
    //! sum_s (y_si - ybar_i)^2 per output: with it, sum_s r_si^2 = N (ybar_i - f_i)^2 + spread_i,
    //! exact and free of the cancellation of expanding the squares.
    const std::vector<double>& getSpread() const { return spread; }

private:
    int numOutputs;
    int numData;
    std::vector<double> values;
    std::vector<double> mean;
    std::vector<double> spread;
};

//! Independent Gaussian noise with unknown standard deviation: one sigma for all outputs, or one
//! per group of outputs. phi = (sigma_0, ..., sigma_{G-1}), each in (0, inf).
//!   log L = sum_g [ -N n_g (log sigma_g + log(2 pi)/2) - sum_{s, i in g} r_si^2 / (2 sigma_g^2) ]
//! with n_g the outputs of group g. Cost per evaluation O(n) plus G logarithms, whatever N.
class GaussianNoiseLikelihood : public NoiseLikelihood {
public:
    //! One sigma shared by all outputs (k = 1).
    GaussianNoiseLikelihood(int outputs, int numData, const double* data);
    //! groupOfOutput[i] in [0, G) names the sigma of output i (n = its size, k = G, the largest
    //! entry + 1). Throws std::invalid_argument for an empty vector, a negative entry, or a group
    //! without output.
    GaussianNoiseLikelihood(const std::vector<int>& groupOfOutput, int numData, const double* data);

    int getNumOutputs() const override;
    int getNumParameters() const override;

    void getLikelihood(int numModel, const double* model, const double* parameters,
                       std::vector<double>& result, bool useLogForm) const override;
    void drawResiduals(const double* f, const double* phi, const BaseUniform& uniform,
                       double* residuals) const override;

private:
    double logLikelihood(const double* f, const double* phi) const;

    NoiseData data;
    int numGroups;
    std::vector<std::size_t> groupStart;    // G + 1 offsets into the two lists below
    std::vector<std::size_t> memberOutputs; // the outputs, group by group
    std::vector<double> memberMeans;        // their data means, in the same order
    std::vector<double> groupCount;         // N n_g per group
    std::vector<double> groupSpread;        // the data spread summed per group
};

//! Independent Student-t noise with unknown scale s and degrees of freedom nu, fixed or unknown:
//!   log L = sum_{s,i} [ lgamma((nu+1)/2) - lgamma(nu/2) - log(nu pi)/2 - log s
//!                       - (nu+1)/2 log(1 + r_si^2 / (nu s^2)) ]
//! phi = (s) with nu given at construction, or phi = (s, nu) when nu is sampled; s and nu in
//! (0, inf). Heavy tails make it robust to outliers. Cost per evaluation: one log1p per residual.
class StudentTNoiseLikelihood : public NoiseLikelihood {
public:
    //! degreesOfFreedom > 0 and finite: fixed nu (k = 1); 0.0: nu is sampled (k = 2). Throws
    //! std::invalid_argument for a negative, NaN or infinite value.
    StudentTNoiseLikelihood(int outputs, double degreesOfFreedom, int numData, const double* data);

    int getNumOutputs() const override;
    int getNumParameters() const override;

    void getLikelihood(int numModel, const double* model, const double* parameters,
                       std::vector<double>& result, bool useLogForm) const override;
    void drawResiduals(const double* f, const double* phi, const BaseUniform& uniform,
                       double* residuals) const override;

private:
    double logLikelihood(const double* f, const double* phi) const;

    NoiseData data;
    double fixedDegrees;  // 0.0 when sampled
    double fixedConstant; // lgamma((nu+1)/2) - lgamma(nu/2) - log(nu pi)/2 of the fixed nu
};

//! Independent Gaussian noise whose standard deviation grows with the output's magnitude:
//! sigma_i = a + b |f_i|, phi = (a, b) with a in (0, inf) and b in [0, inf).
//!   log L = sum_i [ -N (log sigma_i + log(2 pi)/2) - sum_s r_si^2 / (2 sigma_i^2) ]
//! Cost per evaluation: one logarithm per output.
class HeteroscedasticGaussianLikelihood : public NoiseLikelihood {
public:
    HeteroscedasticGaussianLikelihood(int outputs, int numData, const double* data);

    int getNumOutputs() const override;
    int getNumParameters() const override;

    void getLikelihood(int numModel, const double* model, const double* parameters,
                       std::vector<double>& result, bool useLogForm) const override;
    void drawResiduals(const double* f, const double* phi, const BaseUniform& uniform,
                       double* residuals) const override;

private:
    double logLikelihood(const double* f, const double* phi) const;

    NoiseData data;
};

//! Gaussian noise with first-order autoregressive residuals along the outputs (a time series):
//! r_1 ~ N(0, sigma^2 / (1 - rho^2)) from the stationary distribution, r_t = rho r_{t-1} + e_t
//! with e_t ~ N(0, sigma^2). phi = (sigma, rho): sigma the innovation standard deviation in
//! (0, inf), rho in (-1, 1). The exact log likelihood of one series, summed over replicates:
//!   log L = -n (log sigma + log(2 pi)/2) + log(1 - rho^2)/2
//!           - [ (1 - rho^2) r_1^2 + sum_{t>=2} (r_t - rho r_{t-1})^2 ] / (2 sigma^2)
//! Cost per evaluation O(N n) plus two logarithms.
class AR1GaussianLikelihood : public NoiseLikelihood {
public:
    AR1GaussianLikelihood(int outputs, int numData, const double* data);

    int getNumOutputs() const override;
    int getNumParameters() const override;

    void getLikelihood(int numModel, const double* model, const double* parameters,
                       std::vector<double>& result, bool useLogForm) const override;
    void drawResiduals(const double* f, const double* phi, const BaseUniform& uniform,
                       double* residuals) const override;

private:
    double logLikelihood(const double* f, const double* phi) const;

    NoiseData data;
};

} // namespace ZelDREAM

#endif
