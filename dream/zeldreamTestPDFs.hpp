#ifndef ZELDREAM_ZELDREAMTESTPDFS_HPP
#define ZELDREAM_ZELDREAMTESTPDFS_HPP

// Reference targets of the verification suite: four small densities known in closed form, which
// the suite samples with the DREAM sampler and compares with direct draws.
//
// Each target owns the distributions it creates (deleted by its destructor) and keeps its own
// default uniform source, which serves getInitialSample() only: the chains' starting points
// therefore come from the C library generator. Targets are neither copied nor assigned.
// Threads: distinct targets may evaluate on different threads at once; getInitialSample() draws
// from rand(), which is not shared safely, and one target serves one thread at a time.

#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zdrCorePDF.hpp"

//! Constant weight 1 on [-1, 1] (plain and log form alike). Implements the vector forms.
class UnscaledUniform1D : public ZelDREAM::ProbabilityWeightFunction {
public:
    UnscaledUniform1D();
    ~UnscaledUniform1D() override;
    UnscaledUniform1D(const UnscaledUniform1D&) = delete;
    UnscaledUniform1D& operator=(const UnscaledUniform1D&) = delete;

    //! 1.
    int getNumDimensions() const override;
    using ZelDREAM::ProbabilityWeightFunction::evaluate;
    //! Grows y to x.size() if shorter, then sets y[i] = 1.0 for every i below x.size().
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override;
    using ZelDREAM::ProbabilityWeightFunction::getDomainBounds;
    //! Bounded on both sides; an empty vector first gets one element.
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override;
    //! lower[0] = -1, upper[0] = 1; an empty vector first gets one element.
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override;
    //! x[0] = 2u - 1 with u from the target's own default source.
    void getInitialSample(double* x) override;

private:
    ZelDREAM::CppUniformSampler defaultUniform;
};

//! Beta(2, 5) stretched over [-1, 1] (density of BetaPDF(-1, 1, 2, 5)). Implements only the array
//! forms of evaluate() and getDomainBounds(): the vector forms keep their defaults, which leave
//! the output empty, so a sampler must fall back to the array forms.
class Beta1D : public ZelDREAM::ProbabilityWeightFunction {
public:
    Beta1D();
    ~Beta1D() override;
    Beta1D(const Beta1D&) = delete;
    Beta1D& operator=(const Beta1D&) = delete;

    //! 1.
    int getNumDimensions() const override;
    using ZelDREAM::ProbabilityWeightFunction::evaluate;
    //! y[i] = density (or log-density) at x[i] for i in [0, numPoints); nothing when numPoints <= 0.
    void evaluate(int numPoints, const double* x, double* y, bool useLogForm) override;
    using ZelDREAM::ProbabilityWeightFunction::getDomainBounds;
    //! lower[0] = upper[0] = true.
    void getDomainBounds(bool* lower, bool* upper) override;
    //! lower[0] = -1, upper[0] = 1.
    void getDomainBounds(double* lower, double* upper) override;
    //! x[0] = 2u - 1 with u from the target's own default source.
    void getInitialSample(double* x) override;

    //! 5; a version tag of this target, not used by the library.
    int getAPIversion() const;

private:
    ZelDREAM::BasePDF* pdf; // owned
    ZelDREAM::CppUniformSampler defaultUniform;
};

//! Gamma with shape 9 and rate 2 shifted to start at -2 (GammaPDF(-2, 9, 2)); bounded below only.
//! Implements the vector forms.
class Gamma1D : public ZelDREAM::ProbabilityWeightFunction {
public:
    Gamma1D();
    ~Gamma1D() override;
    Gamma1D(const Gamma1D&) = delete;
    Gamma1D& operator=(const Gamma1D&) = delete;

    //! 1.
    int getNumDimensions() const override;
    using ZelDREAM::ProbabilityWeightFunction::evaluate;
    //! Grows y to x.size() if shorter, then y[i] = density (or log-density) at x[i].
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override;
    using ZelDREAM::ProbabilityWeightFunction::getDomainBounds;
    //! lower[0] = true, upper[0] = false; an empty vector first gets one element.
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override;
    //! lower[0] = -2, upper[0] = 0 (a placeholder: the upper side is unbounded).
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override;
    //! x[0] = 10u - 1, a value in [-1, 9], with u from the target's own default source.
    void getInitialSample(double* x) override;

private:
    ZelDREAM::BasePDF* pdf; // owned
    ZelDREAM::CppUniformSampler defaultUniform;
};

//! Product of two TruncatedGaussianPDF(-0.5, 0.1, -1, 1), one per coordinate, on [-1, 1]^2.
//! Implements the vector forms.
class Gaussian2D : public ZelDREAM::ProbabilityWeightFunction {
public:
    Gaussian2D();
    ~Gaussian2D() override;
    Gaussian2D(const Gaussian2D&) = delete;
    Gaussian2D& operator=(const Gaussian2D&) = delete;

    //! 2.
    int getNumDimensions() const override;
    using ZelDREAM::ProbabilityWeightFunction::evaluate;
    //! n = x.size()/2 points. If y is shorter than x, y is resized to exactly n values, otherwise
    //! it keeps its length; y[i] is the product of the two densities at point i (the sum of the
    //! log-densities in the log form).
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override;
    using ZelDREAM::ProbabilityWeightFunction::getDomainBounds;
    //! Pads shorter vectors with false to 2, then sets elements 0 and 1 of both to true.
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override;
    //! Pads shorter vectors with 0.0 to 2, then lower = (-1, -1) and upper = (1, 1).
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override;
    //! x[0] = 2u - 1, x[1] = 2u' - 1 with two successive draws of the target's own source.
    void getInitialSample(double* x) override;

private:
    ZelDREAM::BasePDF* pdfFirst;  // owned
    ZelDREAM::BasePDF* pdfSecond; // owned
    ZelDREAM::CppUniformSampler defaultUniform;
};

#endif
