#ifndef ZELDREAM_TESTS_FIXTURES_HPP
#define ZELDREAM_TESTS_FIXTURES_HPP

// Fixtures shared by the test files: a scripted uniform source, a recording target and a
// capture of std::cout / std::cerr; the sampler tests' throwing target, state accessors,
// exception message helpers, a seeded flat-prior run of a joint posterior and bases of
// unbounded and box targets.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamCallbackTarget.hpp"
#include "zeldreamJointPosteriorFromModel.hpp"

namespace zdtest {

//! The usual set-up of a run: the sampler's source, its target, its move and `chains` chains, in
//! the order the sampler takes them. Nothing is owned; each must outlive the sampler's use.
inline void setUpSampler(ZelDREAM::ZelvarionDREAM& sampler, const ZelDREAM::BaseUniform* source,
                         ZelDREAM::ProbabilityWeightFunction* target, ZelDREAM::DREAMMove* move, int chains) {
    sampler.overwriteBaseUnifrom(source);
    sampler.setProbabilityWeightFunction(target);
    sampler.setMove(move);
    sampler.setNumChains(chains);
}

//! Returns the scripted values in order (then repeats the last one, or throws when `strict`),
//! and counts its calls.
class ScriptedUniform : public ZelDREAM::BaseUniform {
public:
    explicit ScriptedUniform(std::vector<double> values, bool strict = true)
        : values(std::move(values)), strict(strict) {}
    double getSample01() const override {
        if (calls >= values.size()) {
            if (strict || values.empty())
                throw std::runtime_error("ScriptedUniform: script exhausted");
            ++calls;
            return values.back();
        }
        return values[calls++];
    }
    std::size_t numCalls() const { return calls; }
    void reset(std::vector<double> next) {
        values = std::move(next);
        calls = 0;
    }

private:
    std::vector<double> values;
    bool strict;
    mutable std::size_t calls = 0;
};

//! Target in d dimensions with a caller-supplied weight; records every evaluate() batch.
//! Implements the vector forms unless `arrayForms` is set, in which case it implements only the
//! array forms (vector forms left at their defaults).
class RecordingTarget : public ZelDREAM::ProbabilityWeightFunction {
public:
    using Weight = double (*)(const double* x, int d, bool useLogForm);

    RecordingTarget(int d, Weight weight, bool arrayForms = false)
        : d(d), weight(weight), arrayForms(arrayForms) {
        lower.assign(static_cast<std::size_t>(d), -1.0);
        upper.assign(static_cast<std::size_t>(d), 1.0);
        boundedLower.assign(static_cast<std::size_t>(d), true);
        boundedUpper.assign(static_cast<std::size_t>(d), true);
    }

    int getNumDimensions() const override { return d; }

    void evaluate(int numPoints, const double* x, double* y, bool useLogForm) override {
        if (!arrayForms)
            return;
        std::vector<double> preset(y, y + numPoints);
        arrayPresets.push_back(preset);
        batches.emplace_back(x, x + static_cast<std::size_t>(numPoints) * static_cast<std::size_t>(d));
        forms.push_back(useLogForm);
        for (int p = 0; p < numPoints; ++p)
            y[p] = weight(x + static_cast<std::size_t>(p) * static_cast<std::size_t>(d), d, useLogForm);
    }
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        if (arrayForms) {
            y.clear();
            return;
        }
        batches.push_back(x);
        forms.push_back(useLogForm);
        std::size_t numPoints = x.size() / static_cast<std::size_t>(d);
        y.resize(numPoints);
        for (std::size_t p = 0; p < numPoints; ++p)
            y[p] = weight(x.data() + p * static_cast<std::size_t>(d), d, useLogForm);
    }
    void getDomainBounds(bool* lo, bool* up) override {
        if (!arrayForms)
            return;
        for (int j = 0; j < d; ++j) {
            lo[j] = boundedLower[static_cast<std::size_t>(j)];
            up[j] = boundedUpper[static_cast<std::size_t>(j)];
        }
    }
    void getDomainBounds(double* lo, double* up) override {
        if (!arrayForms)
            return;
        for (int j = 0; j < d; ++j) {
            lo[j] = lower[static_cast<std::size_t>(j)];
            up[j] = upper[static_cast<std::size_t>(j)];
        }
    }
    void getDomainBounds(std::vector<bool>& lo, std::vector<bool>& up) override {
        if (arrayForms) {
            lo.clear();
            up.clear();
            return;
        }
        lo = boundedLower;
        up = boundedUpper;
    }
    void getDomainBounds(std::vector<double>& lo, std::vector<double>& up) override {
        if (arrayForms) {
            lo.clear();
            up.clear();
            return;
        }
        lo = lower;
        up = upper;
    }
    void getInitialSample(double* x) override {
        ++initialSampleCalls;
        for (int j = 0; j < d; ++j)
            x[j] = start.empty() ? 0.0 : start[static_cast<std::size_t>(j) % start.size()];
    }

    int d;
    Weight weight;
    bool arrayForms;
    std::vector<double> lower, upper;
    std::vector<bool> boundedLower, boundedUpper;
    std::vector<double> start; // coordinates handed out by getInitialSample (cycled), zeros if empty
    int initialSampleCalls = 0;
    std::vector<std::vector<double>> batches;
    std::vector<std::vector<double>> arrayPresets;
    std::vector<bool> forms;
};

//! Density weight * (1 + x^2) on [lower, upper]; counts density calls and its own destruction.
class CountingPDF : public ZelDREAM::BasePDF {
public:
    CountingPDF(double lower, double upper, double weight, int* destroyed = nullptr)
        : lower(lower), upper(upper), weight(weight), destroyed(destroyed) {}
    ~CountingPDF() override {
        if (destroyed != nullptr)
            ++*destroyed;
    }
    void overwriteBaseUnifrom(const ZelDREAM::BaseUniform*) override {}
    bool isBoundedBelow() const override { return true; }
    bool isBoundedAbove() const override { return true; }
    double getBoundBelow() const override { return lower; }
    double getBoundAbove() const override { return upper; }
    double getSample() const override { return 0.5 * (lower + upper); }
    double getDensity(double x) const override {
        ++densityCalls;
        return weight * (1.0 + x * x);
    }
    double getDensityLog(double x) const override {
        ++densityCalls;
        return std::log(weight * (1.0 + x * x));
    }
    ZelDREAM::TypeDensity getType() const override { return ZelDREAM::density_uniform; }

    double lower, upper, weight;
    int* destroyed;
    mutable int densityCalls = 0;
};

//! Redirects std::cout and std::cerr into strings while alive (through their stream buffers).
class StreamCapture {
public:
    StreamCapture() : oldOut(std::cout.rdbuf(out.rdbuf())), oldErr(std::cerr.rdbuf(err.rdbuf())) {}
    ~StreamCapture() {
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
    }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    std::string cout() const { return out.str(); }
    std::string cerr() const { return err.str(); }

private:
    std::ostringstream out, err;
    std::streambuf* oldOut;
    std::streambuf* oldErr;
};

//! Recording target that throws std::runtime_error("target failed") on its throwOn-th
//! vector-form evaluate() (counting from 1; 0 never throws).
class ThrowingTarget : public RecordingTarget {
public:
    using RecordingTarget::evaluate;
    using RecordingTarget::RecordingTarget;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        if (++evaluations == throwOn)
            throw std::runtime_error("target failed");
        RecordingTarget::evaluate(x, y, useLogForm);
    }
    int evaluations = 0;
    int throwOn = 0;
};

//! The sampler's monitoring accessors as values (empty while not ready).
inline std::vector<double> chainState(const ZelDREAM::ZelvarionDREAM& s) {
    std::vector<double> v;
    s.getChainState(v);
    return v;
}
inline std::vector<double> chainValues(const ZelDREAM::ZelvarionDREAM& s) {
    std::vector<double> v;
    s.getChainValues(v);
    return v;
}
inline std::vector<double> pdfHistory(const ZelDREAM::ZelvarionDREAM& s) {
    std::vector<double> v;
    s.getPDFHistory(v);
    return v;
}
inline std::vector<double> acceptanceRates(const ZelDREAM::ZelvarionDREAM& s) {
    std::vector<double> v;
    s.getAcceptanceRates(v);
    return v;
}
//! A move's resumable state as a value.
inline std::vector<double> moveState(const ZelDREAM::DREAMMove& move) {
    std::vector<double> v;
    move.getState(v);
    return v;
}

//! The message of the exception of type E that call() throws, "<other exception>" for another
//! exception, "<no exception>" when it returns.
template <class E, class Call> std::string messageOf(const Call& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    } catch (...) {
        return "<other exception>";
    }
    return "<no exception>";
}

//! Expects call() to throw std::invalid_argument with a message that begins "ERROR:".
template <class Call> void expectInvalidArgument(const Call& call) {
    const std::string message = messageOf<std::invalid_argument>(call);
    EXPECT_EQ(message.rfind("ERROR:", 0), 0u) << message;
}

//! A seeded run of DREAM over a joint posterior under flat priors U(lower[j], upper[j]), one per
//! coordinate: every random number (priors, sampler, and a Gaussian kick of standard deviation
//! `kick` on every coordinate, which keeps chains from coinciding) comes from `source`; burnIn
//! transitions, then `transitions` collected in log form into `samples` and `history`. Owns the
//! priors the posterior points to, so the posterior is usable while the run lives.
class FlatPriorRun {
public:
    FlatPriorRun(ZelDREAM::JointPosteriorFromModel& posterior, const double* lower, const double* upper,
                 ZelDREAM::BaseUniform& source, int chains, int burnIn, int transitions, double kick)
        : kickPDF(0.0, kick) {
        for (int j = 0; j < posterior.getNumDimensions(); ++j) {
            priors.push_back(std::make_unique<ZelDREAM::UniformPDF>(lower[j], upper[j]));
            priors.back()->overwriteBaseUnifrom(&source);
            posterior.overwritePDF(j, priors.back().get());
        }
        ZelDREAM::ZelvarionDREAM sampler;
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&posterior);
        sampler.setNumChains(chains);
        kickPDF.overwriteBaseUnifrom(&source);
        sampler.setCorrectionAll(&kickPDF);
        sampler.collectSamples(burnIn, transitions, samples, true);
        sampler.getPDFHistory(history);
    }

    std::vector<double> samples, history;

private:
    std::vector<std::unique_ptr<ZelDREAM::UniformPDF>> priors;
    ZelDREAM::GaussianPDF kickPDF;
};

//! Base of targets over the whole of R^d: the dimension and the unbounded domain. A subclass
//! gives evaluate() (either form) and getInitialSample().
class UnboundedTarget : public ZelDREAM::CallbackTarget {
public:
    explicit UnboundedTarget(int d) : CallbackTarget(d, nullptr) {}
};

//! Base of targets on the closed box [lower, upper]^d: the dimension and the bounds. A subclass
//! gives evaluate() (either form) and getInitialSample().
class BoxTarget : public ZelDREAM::CallbackTarget {
public:
    BoxTarget(int d, double lower, double upper) : CallbackTarget(d, lower, upper, nullptr) {}
};

} // namespace zdtest

#endif
