#ifndef ZELDREAM_ZELDREAMEXTERNALTESTS_HPP
#define ZELDREAM_ZELDREAMEXTERNALTESTS_HPP

// The statistical verification suite: scenarios that sample known distributions and a small
// Bayesian inference problem with the DREAM sampler, compare the samples with direct draws by
// goodness-of-fit checks, and print a pass or fail report on std::cout.
//
// Every scenario seeds its own TestRNG (seed 12, or the value taken by resetRandomSeed()) and
// hands it to every sampler and distribution it creates; only the chains' starting points come
// from the C library generator (the targets' own default sources).
//
// Each collection runs ExternalTester::thinningFactor times as many transitions as it uses and
// keeps every thinningFactor-th one (the last of each block), so that the checks, whose critical
// values assume independent samples, see nearly independent ones.
//
// Nothing here throws of its own; exceptions of the sampler, distributions, grid and likelihoods
// pass through. Every line printed ends with std::endl.
// Threads: a tester prints on std::cout and its targets draw starting points from rand(), so run
// one tester at a time; a TestRNG serves one thread at a time.

#include <functional>

#include "zdrCorePDF.hpp"
#include "zeldreamTestPDFs.hpp"

//! Deterministic uniform source of the suite: the linear congruential generator
//! state <- (511 state + 127) mod 2097165, returning state / 2097165.0, a value in [0, 1).
class TestRNG : public ZelDREAM::BaseUniform {
public:
    //! The state starts at the non-negative remainder of seed modulo 2097165 (so seed and
    //! seed + 2097165 give the same sequence, and a negative seed is reduced into range too).
    explicit TestRNG(int seed);
    ~TestRNG() override;
    //! Advances the state and returns state / 2097165.0.
    double getSample01() const override;

private:
    mutable int state;
};

//! Which scenarios ExternalTester::Test() runs. Any other value of the underlying int runs none.
enum TestList : int {
    test_all = 0,           //!< the four distribution scenarios, then the inference
    test_distributions = 1, //!< uniform, beta, gamma and the two-dimensional Gaussian
    test_inference = 2      //!< the signal-frequency inference only
};

//! The verification suite. Owns its four reference targets; neither copied nor assigned.
//! numTestSamples (N) scales every scenario: N reference draws, 3N burn-in transitions (N for the
//! inference) and N/50 (1-D), N/100 (2-D) or N/10 (inference) kept transitions of 50 or 100
//! chains. When N is not a multiple of 50, 100 or 10, only whole transitions are used: the N
//! reference draws are compared with floor(N/50)*50 samples (floor(N/100)*100 points in 2-D), and
//! the inference averages floor(N/10)*100 points. With no sample at all (N <= 0, or fewer than one
//! transition's worth) a histogram stays empty and its scenario fails. Keep N below 10^7, where
//! the sampler's int sample counts still fit.
class ExternalTester {
public:
    //! Collected transitions per transition used: one in thinningFactor is kept.
    static constexpr int thinningFactor = 10;

    explicit ExternalTester(int numTestSamples);
    ~ExternalTester();
    ExternalTester(const ExternalTester&) = delete;
    ExternalTester& operator=(const ExternalTester&) = delete;

    //! Print the "Totals: " and statistic lines of every check, and the inference's means, even
    //! when they pass.
    void setVerbose(bool verbose);
    //! Seed every later scenario from the current calendar time in seconds (instead of 12).
    void resetRandomSeed();
    //! Called after every transition of every collection the scenarios run, on the thread that
    //! runs Test(), so a caller can stop a long suite: what it throws stops the suite there and
    //! passes on. An empty function (the default) is never called; the check changes no draw.
    void setInterruptCheck(std::function<void()> check);

    //! Prints the banner, runs the chosen scenarios (every one, even after a failure), prints the
    //! summary and returns the verdict: true when every scenario run passed.
    bool Test(TestList test);

    //! Two-sample Kolmogorov-Smirnov check at the 1 % level of two histograms over the same
    //! numCells cells (first: reference counts, second: sampler counts). True for pass. Prints its
    //! statistic lines when it fails or in verbose mode. An empty histogram fails the check.
    bool testKS(int numCells, const int* first, const int* second);
    //! Two-sample chi-squared check at the 1 % level (numCells - 1 degrees of freedom, which must
    //! be in the table of getChiValue()). True for pass; prints as testKS(). An empty histogram
    //! fails the check.
    bool testChi(int numCells, const int* first, const int* second);
    //! 0.99 quantile of chi-squared for 9, 15, 19, 20, 24, 49, 99 or 124 degrees of freedom;
    //! any other argument prints an error line on std::cerr and returns -1.0.
    double getChiValue(int degreesOfFreedom);

    //! The scenarios. Each prints its lines and one result row, and returns whether it passed.
    bool testUniform1D();
    bool testBeta1D();
    bool testGamma1D();
    //! Exact and sparse-grid-interpolated targets; passes when both chi-squared checks pass.
    bool testGaussian2D();
    //! Posterior means of frequency and phase of a sparse-grid signal model.
    bool testModelLikelihoodAlpha();

private:
    //! The seed of a scenario's TestRNG: 12 until resetRandomSeed().
    int scenarioSeed() const;
    //! "Totals: " line (verbose only); returns false when either histogram is empty.
    bool computeTotals(int numCells, const int* first, const int* second, long long& totalFirst,
                       long long& totalSecond);
    //! Prints one result row with the three field widths.
    void printResult(const char* category, const char* name, bool pass);

    int numTestSamples;
    int widthCategory;
    int widthCase;
    int widthResult;
    bool verbose;
    int randomSeed;
    std::function<void()> interruptCheck;
    ZelDREAM::CppUniformSampler defaultUniform;
    UnscaledUniform1D uniform1D;
    Beta1D beta1D;
    Gamma1D gamma1D;
    Gaussian2D gaussian2D;
};

#endif
