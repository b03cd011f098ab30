// Independent objects of every class built and used on several threads at once give exactly what
// they give alone, and the objects the headers allow to share (a loaded grid, a Gaussian
// likelihood, a distribution's densities) can be shared. Run under ThreadSanitizer by the tsan
// preset, where a data race fails the test (lgamma's global sign would race in the Gamma and
// Beta constructors).

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamDiagnostics.hpp"
#include "zeldreamExternalTests.hpp"
#include "zeldreamSeededUniform.hpp"
#include "zeldreamTestPDFs.hpp"

namespace {

using namespace ZelDREAM;
using Workload = std::function<std::vector<double>(std::uint64_t seed)>;

// Also the number of seeds, 100 to 103, since each thread gets one.
constexpr int kThreads = 4;

//! Runs the workload alone for every seed, then on kThreads threads at once (one seed each, all
//! started before any is joined), and expects the same numbers bit for bit.
void expectSameOnThreads(const Workload& work) {
    // Both vectors get their full size before any thread starts. Each thread then writes one
    // element of its own, so the helper itself needs no lock.
    std::vector<std::vector<double>> alone(kThreads), together(kThreads);
    // The reference runs come first and one after another on this thread.
    for (int t = 0; t < kThreads; ++t)
        alone[static_cast<std::size_t>(t)] = work(static_cast<std::uint64_t>(100 + t));
    std::vector<std::thread> threads;
    // t is captured by value: the loop variable moves on while the threads run, and a reference
    // would read a changing index.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t] { together[static_cast<std::size_t>(t)] = work(static_cast<std::uint64_t>(100 + t)); });
    // The results may be read only after all threads are joined.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        const std::vector<double>& a = alone[static_cast<std::size_t>(t)];
        const std::vector<double>& b = together[static_cast<std::size_t>(t)];
        // A length mismatch stops the comparison before the element loop could read past the
        // shorter vector.
        ASSERT_EQ(a.size(), b.size());
        // Two NaNs count as equal, which a plain == would deny, so workloads may contain undefined
        // values as long as they appear in the same places.
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))
                << i << ": " << a[i] << " " << b[i];
    }
}

//! One of every distribution, built here (so construction runs concurrently too).
std::vector<std::unique_ptr<BasePDF>> everyDistribution(double shift) {
    // The shift moves the parameters a little, so successive rounds construct different objects.
    // The Gamma and Beta entries repeat with very different parameters, from 0.3 up to 1e6.
    std::vector<std::unique_ptr<BasePDF>> all;
    all.emplace_back(new UniformPDF(-1.0 + shift, 2.0));
    all.emplace_back(new GaussianPDF(shift, 4.0));
    all.emplace_back(new TruncatedGaussianPDF(shift, 1.0, 8.0, 9.0));
    all.emplace_back(new ExponentialPDF(2.0, shift));
    all.emplace_back(new GammaPDF(shift, 0.5, 2.0));
    all.emplace_back(new GammaPDF(shift, 9.0, 2.0));
    all.emplace_back(new GammaPDF(shift, 1e6, 2.0));
    all.emplace_back(new BetaPDF(shift, 3.0, 0.3, 2.0));
    all.emplace_back(new BetaPDF(shift, 3.0, 2.0, 5.0));
    return all;
}

TEST(ConcurrentDistributions, ConstructAndDrawAsAlone) {
    expectSameOnThreads([](std::uint64_t seed) {
        std::vector<double> out;
        // Twenty rounds of construction make it likely that constructors on different threads
        // overlap.
        for (int round = 0; round < 20; ++round) {
            // Both kinds of seeded source: the generator and the suite's TestRNG.
            SeededUniformSampler seeded(seed + static_cast<std::uint64_t>(round));
            TestRNG suiteSource(static_cast<int>(seed) + round);
            // Bound as a reference to the base class, so one loop serves both generators: even
            // rounds use the seeded sampler, odd rounds TestRNG.
            const BaseUniform& source =
                round % 2 == 0 ? static_cast<const BaseUniform&>(seeded) : suiteSource;
            // Declared after the sources, so the distributions, which are handed a pointer to one
            // of them, are destroyed first.
            const std::vector<std::unique_ptr<BasePDF>> all = everyDistribution(0.01 * round);
            for (const std::unique_ptr<BasePDF>& pdf : all) {
                pdf->overwriteBaseUnifrom(&source);
                // Each draw is recorded with its log density, so a disturbed constant in the
                // density shows up even where the draw agrees.
                for (int i = 0; i < 50; ++i) {
                    const double x = pdf->getSample();
                    out.push_back(x);
                    out.push_back(pdf->getDensityLog(x));
                }
                // A fixed point, the same for each distribution whether or not it lies in its
                // support.
                out.push_back(pdf->getDensity(0.5));
            }
        }
        return out;
    });
}

// The densities and bounds of one distribution may be read by several threads at once.
TEST(ConcurrentDistributions, ShareDensitiesOfOneObject) {
    // Built once on the main thread before any other starts; the workload calls nothing but the
    // density and bound getters.
    const std::vector<std::unique_ptr<BasePDF>> shared = everyDistribution(0.0);
    expectSameOnThreads([&](std::uint64_t seed) {
        std::vector<double> out;
        for (int i = 0; i < 200; ++i) {
            // Walks a grid of step 0.01 in [0, 3). Seed 100 runs from 1.00 to 2.99, and seed 103
            // starts at 1.21 and wraps round to 0, so the threads read different but overlapping
            // points.
            const double x = 0.01 * static_cast<double>((seed * 7 + static_cast<std::uint64_t>(i)) % 300);
            for (const std::unique_ptr<BasePDF>& pdf : shared) {
                out.push_back(pdf->getDensity(x));
                out.push_back(pdf->getDensityLog(x));
                // Opposite infinite bounds add up to NaN, which the comparison accepts when it
                // occurs in both runs.
                out.push_back(pdf->getBoundBelow() + pdf->getBoundAbove());
            }
        }
        return out;
    });
}

// The source, the model values and the result are local to the call, so when several threads pass
// the same likelihood it is the one thing they share.
std::vector<double> gaussianLikelihoods(GaussianLikelihood& likelihood, std::uint64_t seed, int outputs) {
    SeededUniformSampler source(seed);
    std::vector<double> model(static_cast<std::size_t>(9 * outputs)), result, out;
    for (int batch = 0; batch < 20; ++batch) {
        for (double& v : model)
            v = source.getSample01();
        // Nine model outputs per batch, with the log form on even batches and the plain form on
        // odd ones, so both paths run.
        likelihood.getLikelihood(9, model.data(), result, 0, nullptr, batch % 2 == 0);
        out.insert(out.end(), result.begin(), result.end());
    }
    return out;
}

TEST(ConcurrentLikelihoods, ConstructAndEvaluateAsAlone) {
    expectSameOnThreads([](std::uint64_t seed) {
        const double scalar = 0.5;
        const std::vector<double> diagonal = {0.5, 1.0, 2.0};
        const std::vector<double> full = {2.0, 0.3, 0.1, 0.3, 1.0, 0.2, 0.1, 0.2, 1.5};
        // Four observations of three outputs each. The value depends on the seed (1.25 for seed
        // 100), so each thread's likelihood holds different data and a mix-up between objects
        // would change the numbers.
        const std::vector<double> data(12, 0.25 + 0.01 * static_cast<double>(seed));
        // One likelihood of each covariance kind; the outputs are joined in the order scalar,
        // diagonal, full.
        GaussianLikelihood a(3, covariance_scalar, &scalar, 4, data.data());
        GaussianLikelihood b(3, covariance_diagonal, diagonal.data(), 4, data.data());
        GaussianLikelihood c(3, covariance_full, full.data(), 4, data.data());
        std::vector<double> out = gaussianLikelihoods(a, seed, 3);
        for (GaussianLikelihood* l : {&b, &c}) {
            const std::vector<double> more = gaussianLikelihoods(*l, seed, 3);
            out.insert(out.end(), more.begin(), more.end());
        }
        return out;
    });
}

TEST(ConcurrentLikelihoods, ShareOneGaussianLikelihood) {
    const std::vector<double> full = {2.0, 0.3, 0.1, 0.3, 1.0, 0.2, 0.1, 0.2, 1.5};
    const std::vector<double> data(12, 0.25);
    // Uses the full covariance, and is constructed before the threads start.
    GaussianLikelihood shared(3, covariance_full, full.data(), 4, data.data());
    expectSameOnThreads([&](std::uint64_t seed) { return gaussianLikelihoods(shared, seed, 3); });
}

//! A loaded two-output grid over a transformed domain.
void makeGrid(ZelGrid::ZelvarionSparseGrid& grid, bool sequence, std::uint64_t seed) {
    // Covers two kinds of grid, a sequence grid on Leja points and a global one on Clenshaw-Curtis
    // points.
    if (sequence)
        grid.makeSequenceGrid(2, 2, 5, ZelGrid::depth_total_degree, ZelGrid::rule_leja);
    else
        grid.makeGlobalGrid(2, 2, 4, ZelGrid::depth_level, ZelGrid::rule_clenshaw_curtis);
    // The seed stretches the second side, to 11 for seed 100 and 1.1 for seed 1, so the threads
    // work on different domains. The transform has to precede getNeededPoints(), whose points are
    // used as model inputs.
    grid.setDomainTransform(std::vector<double>{-1.0, 0.0}, std::vector<double>{2.0, 1.0 + 0.1 * seed});
    std::vector<double> points, values;
    grid.getNeededPoints(points);
    // Two coordinates in and two values out per point, in the grid's order.
    for (std::size_t i = 0; i < points.size(); i += 2) {
        values.push_back(std::exp(0.3 * points[i]) + points[i + 1]);
        values.push_back(points[i] * points[i + 1]);
    }
    grid.loadNeededPoints(values);
}

// Takes the grid as const and keeps its buffers local, which is what lets several threads pass the
// same grid.
std::vector<double> gridValues(const ZelGrid::ZelvarionSparseGrid& grid, std::uint64_t seed) {
    SeededUniformSampler source(seed);
    std::vector<double> x(2 * 50), y, out;
    for (int batch = 0; batch < 10; ++batch) {
        // Points in the unit square lie inside the transformed domain for each seed used here.
        for (double& v : x)
            v = source.getSample01();
        grid.evaluateBatch(x, y);
        out.insert(out.end(), y.begin(), y.end());
    }
    return out;
}

TEST(ConcurrentGrids, MakeLoadAndEvaluateAsAlone) {
    expectSameOnThreads([](std::uint64_t seed) {
        std::vector<double> out;
        for (bool sequence : {false, true}) {
            // A fresh grid for each kind, so making, loading and evaluating all run concurrently.
            ZelGrid::ZelvarionSparseGrid grid;
            makeGrid(grid, sequence, seed);
            const std::vector<double> values = gridValues(grid, seed);
            out.insert(out.end(), values.begin(), values.end());
        }
        return out;
    });
}

TEST(ConcurrentGrids, ShareOneLoadedGrid) {
    ZelGrid::ZelvarionSparseGrid shared;
    // Made and loaded here on the main thread; the threads only evaluate.
    makeGrid(shared, true, 1);
    expectSameOnThreads([&](std::uint64_t seed) { return gridValues(shared, seed); });
}

//! Weight of a standard Gaussian in two dimensions on [-5, 5]^2; starting points from its own source.
class OwnGaussian : public ProbabilityWeightFunction {
public:
    // The object owns its random source, so each thread needs a target of its own.
    explicit OwnGaussian(std::uint64_t seed) : source(seed) {}
    int getNumDimensions() const override { return 2; }
    using ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        // Sizes y to the number of points and overwrites it, so leftover contents do not matter.
        y.resize(x.size() / 2);
        for (std::size_t p = 0; p < y.size(); ++p) {
            const double q = -0.5 * (x[2 * p] * x[2 * p] + x[2 * p + 1] * x[2 * p + 1]);
            y[p] = useLogForm ? q : std::exp(q);
        }
    }
    using ProbabilityWeightFunction::getDomainBounds;
    void getDomainBounds(std::vector<bool>& lower, std::vector<bool>& upper) override {
        lower.assign(2, true);
        upper.assign(2, true);
    }
    void getDomainBounds(std::vector<double>& lower, std::vector<double>& upper) override {
        lower.assign(2, -5.0);
        upper.assign(2, 5.0);
    }
    void getInitialSample(double* x) override {
        // Starts lie in [-1, 1) in both coordinates, well inside the box.
        x[0] = 2.0 * source.getSample01() - 1.0;
        x[1] = 2.0 * source.getSample01() - 1.0;
    }

private:
    SeededUniformSampler source;
};

//! Collects from `target` with a sampler, source and correction of its own; returns samples,
//! history, acceptance rates and the bulk ESS of the samples.
std::vector<double> sample(ProbabilityWeightFunction& target, std::uint64_t seed, bool useLogForm) {
    // One stream feeds both the sampler and the correction. Their draws interleave in a fixed
    // order within the call, so the result depends on the seed alone.
    SeededUniformSampler source(seed);
    GaussianPDF correction(0.0, 1e-4);
    correction.overwriteBaseUnifrom(&source);
    ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    const int d = target.getNumDimensions();
    const int chains = 6;
    std::vector<double> start(static_cast<std::size_t>(chains * d));
    // The starts lie between 0.1 and 0.3, inside the domain of each target used below, and differ
    // between chains and coordinates so that differences of chains are not zero.
    for (std::size_t i = 0; i < start.size(); ++i)
        start[i] = 0.2 + 0.1 * std::sin(static_cast<double>(i + seed));
    sampler.setChainState(start);
    sampler.setCorrectionAll(&correction);
    const int transitions = 200;
    std::vector<double> out, history, rates;
    sampler.collectSamples(20, transitions, out, useLogForm);
    // Must be computed before the appends below: it expects exactly transitions * chains * d
    // numbers, 2400 for d = 2.
    const DiagnosticValues ess = computeBulkESS(out, transitions, chains, d);
    sampler.getPDFHistory(history);
    sampler.getAcceptanceRates(rates);
    // The history, rates and ESS join the samples in one vector, so a difference in any of them
    // fails the comparison.
    out.insert(out.end(), history.begin(), history.end());
    out.insert(out.end(), rates.begin(), rates.end());
    out.insert(out.end(), ess.values.begin(), ess.values.end());
    return out;
}

TEST(ConcurrentSampling, OwnTargetsSampleAsAlone) {
    expectSameOnThreads([](std::uint64_t seed) {
        // The same target serves both runs, first in log form and then in plain form with another
        // seed.
        OwnGaussian target(seed);
        std::vector<double> out = sample(target, seed, true);
        const std::vector<double> plain = sample(target, seed + 1000, false);
        out.insert(out.end(), plain.begin(), plain.end());
        return out;
    });
}

// Posterior and likelihood targets built on each thread's own grid: their constructors create
// the default priors (Beta, Exponential, Gaussian, Uniform) concurrently.
TEST(ConcurrentSampling, GridPosteriorsSampleAsAlone) {
    expectSameOnThreads([](std::uint64_t seed) {
        // The grid and the likelihood are handed over by pointer and are declared before the
        // posterior, so they outlive it.
        ZelGrid::ZelvarionSparseGrid grid;
        makeGrid(grid, true, seed);
        const double variance = 0.5;
        // Two observations of the grid's two outputs, four numbers in all.
        const std::vector<double> data = {1.2, 0.3, 1.1, 0.25};
        GaussianLikelihood likelihood(2, covariance_scalar, &variance, 2, data.data());
        PosteriorFromModel posterior(&grid);
        posterior.setLikelihood(&likelihood);
        std::vector<double> out = sample(posterior, seed, true);

        // A second grid with one output, whose values are read as the likelihood itself and not as
        // a model. It has no domain transform.
        ZelGrid::ZelvarionSparseGrid single;
        single.makeGlobalGrid(2, 1, 3, ZelGrid::depth_level, ZelGrid::rule_clenshaw_curtis_interior);
        std::vector<double> points, values;
        single.getNeededPoints(points);
        for (std::size_t i = 0; i < points.size(); i += 2)
            values.push_back(-points[i] * points[i] - 0.5 * points[i + 1] * points[i + 1]);
        single.loadNeededPoints(values);
        // The loaded values -x0^2 - x1^2 / 2 are zero or negative, so they are a log-likelihood;
        // the flag says so.
        LikelihoodZSG fromGrid(&single, true);
        const std::vector<double> more = sample(fromGrid, seed, true);
        out.insert(out.end(), more.begin(), more.end());
        return out;
    });
}

// The verification suite's reference targets build their distributions in their constructors.
TEST(ConcurrentSampling, ReferenceTargetsConstructAndEvaluateAsAlone) {
    expectSameOnThreads([](std::uint64_t seed) {
        std::vector<double> out;
        for (int round = 0; round < 10; ++round) {
            UnscaledUniform1D uniform;
            Beta1D beta;
            Gamma1D gamma;
            Gaussian2D gaussian;
            // The first point varies with the seed: 100 % 7 = 2 gives 0.2 and seed 103 gives 0.5.
            // These are three one-dimensional points, while x2 holds two points in two dimensions.
            const std::vector<double> x1 = {0.1 * static_cast<double>(seed % 7), 0.3, 0.7};
            const std::vector<double> x2 = {0.1, 0.2, -0.3, 0.4};
            std::vector<double> y;
            for (ProbabilityWeightFunction* target :
                 std::vector<ProbabilityWeightFunction*>{&uniform, &beta, &gamma, &gaussian}) {
                const std::vector<double>& x = target->getNumDimensions() == 1 ? x1 : x2;
                // Needed for the test below: values left over from the previous target would make
                // an array-form target look as if it had answered.
                y.clear();
                target->evaluate(x, y, true);
                // A target that overrides just the array form leaves y empty here. That form
                // writes into storage supplied by the caller, so y is sized first, to 3 points in
                // one dimension or 2 in two.
                if (y.empty()) { // a target of the array forms
                    y.assign(x.size() / static_cast<std::size_t>(target->getNumDimensions()), 0.0);
                    target->evaluate(static_cast<int>(y.size()), x.data(), y.data(), true);
                }
                out.insert(out.end(), y.begin(), y.end());
            }
        }
        return out;
    });
}

} // namespace
