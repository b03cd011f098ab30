// The DREAM sampler: configuration and state, proposals and the order of random draws, the domain
// test, the evaluation fallbacks, the Metropolis rule, layouts, errors, exception safety,
// monitoring and resuming, and a statistical check on a correlated Gaussian.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "zeldreamSeededUniform.hpp"

using zdtest::chainState;
using zdtest::chainValues;
using zdtest::messageOf;
using zdtest::pdfHistory;
using zdtest::RecordingTarget;
using zdtest::ScriptedUniform;
using zdtest::ThrowingTarget;
using ZelDREAM::BasePDF;
using ZelDREAM::BaseUniform;
using ZelDREAM::ZelvarionDREAM;

namespace {

// Runs the sampler against targets and random sources that are fixed in advance, then compares
// positions, values, batches and draw counts with figures worked out by hand or with a twin
// sampler. A uniform source feeds partner picks, corrections and acceptance draws, the weight
// functions below turn positions into values, and the recording targets keep the batches they were
// asked to evaluate. Batch counts therefore start with the batch of starting values unless a test
// restores those values itself. The helpers are linked by plain pointers, so sources, corrections
// and targets have to outlive the runs that draw from them.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Weights: plain form and its logarithm.
double zeroWeight(const double*, int, bool) {
    // The same number means opposite things in the two forms. As a logarithm it is a flat density,
    // so current and proposed values tie and a draw below 1 accepts; in plain form the ratio is
    // 0/0, which rejects whatever the draw.
    return 0.0;
}
// The logarithm is the plain sum, so values can be checked by eye: (-1.875, 3.375) gives 1.5. A
// scripted shift of +0.5 in two coordinates raises the log value by exactly 1.
double sumWeight(const double* x, int d, bool useLogForm) {
    double s = 0.0;
    for (int j = 0; j < d; ++j)
        s += x[j];
    return useLogForm ? s : std::exp(s);
}
// The exponent lacks the usual factor of one half, so the variance is 0.5 per coordinate. For
// (0.5, -0.25) the log form gives -0.3125.
double gaussWeight(const double* x, int d, bool useLogForm) {
    double s = 0.0;
    for (int j = 0; j < d; ++j)
        s -= x[j] * x[j];
    return useLogForm ? s : std::exp(s);
}
// Shared state between fixedWeight() and the tests that use it. It has to be set before the target
// is evaluated, and it keeps its value afterwards: MetropolisRule leaves its last proposed value
// behind, so a later test sets its own.
double fixedValue = 0.0;
// Ignores position and form, so the caller decides which form the number stands for. This lets a
// test propose a NaN or a tie without moving the chain.
double fixedWeight(const double*, int, bool) {
    return fixedValue;
}

//! Correction whose draw is offset + scale * u, u from its source; counts its calls. With its own
//! strict ScriptedUniform it returns scripted values and throws when the script runs out.
class ShiftPDF : public BasePDF {
public:
    // Keeps the pointer without owning the source. With scale 0 the shift is just the offset, but
    // a draw still takes one value from the source, so draw counts stay meaningful.
    explicit ShiftPDF(const BaseUniform* source, double scale = 1.0, double offset = 0.0)
        : source(source), scale(scale), offset(offset) {}
    // Swaps the source alone; scale, offset and the call count carry on. The exception test relies
    // on this to change from a warm-up source to a script between two collections.
    void overwriteBaseUnifrom(const BaseUniform* s) override { source = s; }
    // Both flags are false, so the two 0.0 limits below carry no meaning.
    bool isBoundedBelow() const override { return false; }
    bool isBoundedAbove() const override { return false; }
    double getBoundBelow() const override { return 0.0; }
    double getBoundAbove() const override { return 0.0; }
    double getSample() const override {
        // Counted before the source is asked, so a draw that throws is counted too.
        ++calls;
        return offset + scale * source->getSample01();
    }
    // The density is 1 whatever the scale and offset, and the log form returns the matching ln 1 =
    // 0.
    double getDensity(double) const override { return 1.0; }
    double getDensityLog(double) const override { return 0.0; }
    ZelDREAM::TypeDensity getType() const override { return ZelDREAM::density_uniform; }

    const BaseUniform* source;
    double scale, offset;
    // Mutable because getSample() is const in the base interface and still has to count.
    mutable int calls = 0;
};

//! A correction whose draws are the given values (throws once they are used up).
struct ScriptedPDF {
    explicit ScriptedPDF(std::vector<double> values) : source(std::move(values)), pdf(&source) {}
    // The correction holds the address of this member, so the object has to stay where it was
    // built: a member-wise copy would have a correction that still draws from the original's
    // script.
    ScriptedUniform source;
    ShiftPDF pdf;
};

//! Open-interval uniform source with copyable state, independent of rand().
class MtUniform : public BaseUniform {
public:
    explicit MtUniform(std::uint64_t seed) : engine(seed) {}
    // Shifting by 11 keeps the top 53 of 64 bits, as many as a double's significand holds. The
    // added half step keeps the result above zero, so its logarithm is finite: a raw 0 becomes
    // 2^-54.
    double getSample01() const override { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; }

private:
    // Mutable so that the const draw can advance it. Copying the object copies the engine's
    // position in the stream, which the resuming test uses to continue a run.
    mutable std::mt19937_64 engine;
};

//! Recording target that overrides neither form of the bound flags.
class NoFlagTarget : public RecordingTarget {
public:
    using RecordingTarget::getDomainBounds;
    using RecordingTarget::RecordingTarget;
    // Leaves the caller's flags as they were, so the outcome depends on what the sampler put there
    // before the call.
    void getDomainBounds(bool*, bool*) override {}
    void getDomainBounds(std::vector<bool>& lo, std::vector<bool>& up) override {
        // Hands back empty vectors, even if the caller passed filled ones. The sampler has to read
        // empty flags as no bounds at all instead of indexing into them.
        lo.clear();
        up.clear();
    }
};

// Sizes the bounds from t.d and puts them far beyond what the scripts reach, so no proposal is
// dropped by the domain test. The partner test goes furthest, to 16 + 16 = 32.
void setWideBounds(RecordingTarget& t) {
    t.lower.assign(static_cast<std::size_t>(t.d), -1e3);
    t.upper.assign(static_cast<std::size_t>(t.d), 1e3);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Configuration and state
// ---------------------------------------------------------------------------------------------

TEST(SamplerState, VersionAndStateTable) {
    // The text and the two numbers are checked separately, so a version change has to touch all
    // three expectations.
    EXPECT_STREQ(ZelvarionDREAM::getVersion(), "6.0");
    EXPECT_EQ(ZelvarionDREAM::getVersionMajor(), 6);
    EXPECT_EQ(ZelvarionDREAM::getVersionMinor(), 0);

    RecordingTarget target(2, gaussWeight);
    ZelvarionDREAM s;
    std::vector<double> samples;
    // After each call: d, N, jump scale, whether state and values are ready (seen through the
    // monitoring accessors, which are empty while not ready).
    struct Step {
        // In a step, -1 stands for a dimension or chain count that is not set.
        const char* call;
        std::function<void()> run;
        int d, n;
        double jump;
        bool stateReady, valuesReady;
    };
    // The steps are one sequence on one sampler, so their order matters. 120 values in 2
    // dimensions make 60 chains whatever count was set before, and new positions drop the old
    // values until the next collection. setNumChains(50) drops the positions as well. The jump
    // scale is 1.0 after construction but 0.0 after a target is installed or clear() is called, so
    // 2.5 does not survive a new target.
    const std::vector<Step> steps = {
        {"construction", [] {}, -1, -1, 1.0, false, false},
        {"setJumpScale", [&] { s.setJumpScale(2.5); }, -1, -1, 2.5, false, false},
        {"setProbabilityWeightFunction", [&] { s.setProbabilityWeightFunction(&target); }, 2, -1, 0.0, false,
         false},
        {"setNumChains", [&] { s.setNumChains(3); }, 2, 3, 0.0, false, false},
        {"collectSamples", [&] { s.collectSamples(0, 1, samples, false); }, 2, 3, 0.0, true, true},
        {"setChainState 120 values", [&] { s.setChainState(std::vector<double>(120, 0.0)); }, 2, 60, 0.0,
         true, false},
        {"setChainState 120 values again", [&] { s.setChainState(std::vector<double>(120, 0.5)); }, 2, 60,
         0.0, true, false},
        {"collectSamples again", [&] { s.collectSamples(0, 1, samples, true); }, 2, 60, 0.0, true, true},
        {"setNumChains", [&] { s.setNumChains(50); }, 2, 50, 0.0, false, false},
        {"setChainState 100 values", [&] { s.setChainState(std::vector<double>(100, 0.0)); }, 2, 50, 0.0,
         true, false},
        {"clear", [&] { s.clear(); }, -1, -1, 0.0, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.call);
        step.run();
        EXPECT_EQ(s.getNumDimensions(), step.d);
        EXPECT_EQ(s.getNumChains(), step.n);
        EXPECT_EQ(s.getJumpScale(), step.jump);
        // An unset count of -1 is mapped to 0 first; cast directly it would wrap to a huge size.
        const std::size_t n = static_cast<std::size_t>(step.n > 0 ? step.n : 0);
        EXPECT_EQ(chainState(s).size(), step.stateReady ? n * 2 : 0u);
        EXPECT_EQ(chainValues(s).size(), step.valuesReady ? n : 0u);
    }
}

// Shows what a change of target resets and what it leaves alone, using draw counts as the
// evidence. The sampler and the correction have separate sources, so one count cannot hide a
// change in the other.
TEST(SamplerState, NewTargetDropsCorrectionsAndChainsButKeepsSourceAndHistory) {
    RecordingTarget first(2, zeroWeight), second(3, zeroWeight);
    ScriptedUniform source({0.5}, false), correctionSource({0.5}, false);
    ShiftPDF correction(&correctionSource, 0.0);
    ZelvarionDREAM s;
    s.overwriteBaseUnifrom(&source);
    s.setProbabilityWeightFunction(&first);
    s.setCorrectionAll(&correction);
    s.setNumChains(2);
    std::vector<double> samples;
    s.collectSamples(0, 2, samples, false);
    ASSERT_EQ(source.numCalls(), 12u); // 2 transitions x 2 chains x (2 partners + 1 acceptance)
    // 2 transitions x 2 chains x 2 dimensions. Both partner draws are 0.5 and pick the same chain,
    // so the differences cancel, and with scale 0 the chains stay at their starting points inside
    // the domain, where no correction is skipped.
    EXPECT_EQ(correction.calls, 8);

    s.setProbabilityWeightFunction(&second);
    EXPECT_EQ(s.getNumChains(), -1);
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(s.getCorrection(j), nullptr);
    // 2 samples of 2 chains. The history belongs to the last collection, and neither the new
    // target nor clear() below empties it.
    EXPECT_EQ(pdfHistory(s).size(), 4u);
    s.clear();
    EXPECT_EQ(pdfHistory(s).size(), 4u);
    // The form without an argument returns a new array that the caller has to release, hence the
    // unique_ptr.
    std::unique_ptr<double[]> copy(s.getPDFHistory());
    EXPECT_EQ(std::vector<double>(copy.get(), copy.get() + 4), pdfHistory(s));

    // The scripted source survived both calls: the next collection draws from it.
    s.setProbabilityWeightFunction(&second);
    s.setNumChains(1);
    s.collectSamples(0, 1, samples, false);
    // One chain for one transition adds 2 partner draws and 1 acceptance draw to the earlier 12.
    // The correction count below stays at 8 because installing the target removed the correction.
    EXPECT_EQ(source.numCalls(), 15u);
    EXPECT_EQ(correction.calls, 8);
}

// Setting the chain count discards restored positions even when the count is the same, so the
// positions from setChainState() must not show up in the result.
TEST(SamplerState, SetChainStateThenSetNumChainsDrawsNewStartingPoints) {
    RecordingTarget target(2, gaussWeight);
    target.start = {0.25, -0.5};
    ScriptedUniform source({0.5}, false);
    ZelvarionDREAM s;
    s.overwriteBaseUnifrom(&source);
    s.setProbabilityWeightFunction(&target);
    s.setNumChains(2);
    s.setChainState(std::vector<double>{0.1, 0.2, 0.3, 0.4});
    s.setNumChains(2);
    std::vector<double> samples;
    // With no burn-in and no samples there are no transitions, yet the collection still fetches
    // the starting points, one getInitialSample() call per chain. The chains are therefore exactly
    // at target.start.
    s.collectSamples(0, 0, samples, true);
    EXPECT_EQ(target.initialSampleCalls, 2);
    EXPECT_EQ(chainState(s), (std::vector<double>{0.25, -0.5, 0.25, -0.5}));

    // The array form reads exactly N*d values and needs no getInitialSample().
    const double positions[] = {0.5, 0.5, -0.5, -0.5, 99.0};
    // A plain array carries no length, so the chain count has to be known already; it is still 2
    // from the last setNumChains().
    s.setChainState(positions);
    s.collectSamples(0, 0, samples, true);
    EXPECT_EQ(target.initialSampleCalls, 2);
    EXPECT_EQ(chainState(s), (std::vector<double>{0.5, 0.5, -0.5, -0.5}));
}

// ---------------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------------

TEST(SamplerErrors, MessagesAndTypes) {
    // Selects which exception type the call must throw; the table uses runtime for missing setup
    // and invalid for bad arguments.
    enum Kind { runtime, invalid };
    struct Case {
        const char* name;
        int targetDims; // -1: no target
        int chains;     // 0: setNumChains not called
        // Makes the one call under test on a sampler that the loop has set up from the two numbers
        // above.
        std::function<void(ZelvarionDREAM&)> call;
        Kind kind;
        const char* message; // nullptr: own text, only the prefix is checked
    };
    // Six values serve two kinds of case. In 2 dimensions they are 3 valid chains, so 2 values are
    // the wrong count; in 4 dimensions they are not a whole number of points.
    std::vector<double> vec(6, 1.0);
    // Large enough for the 2 chains x 2 dimensions that a collection would write if a call were
    // not refused.
    double array[8] = {};
    const char* noChains = "ERROR: must call setNumChains() before collectSamples()";
    const char* noTarget =
        "ERROR: ZelvarionDREAM::collectSamples(): must call setProbabilityWeightFunction() first";
    // Several cases fix the order of the checks: a missing target is reported before a bad index,
    // and missing chains before a missing target. The calls that return a new array delete it, so
    // nothing leaks if one of them succeeds.
    const std::vector<Case> cases = {
        {"setCorrectionAll without target", -1, 0, [](ZelvarionDREAM& s) { s.setCorrectionAll(nullptr); },
         runtime, "ERROR: cannot setCorrectionAll() before setProbabilityWeightFunction()"},
        {"setCorrectionAll with zero dimensions", 0, 0,
         [](ZelvarionDREAM& s) { s.setCorrectionAll(nullptr); }, runtime,
         "ERROR: cannot setCorrectionAll() before setProbabilityWeightFunction()"},
        {"setCorrection without target", -1, 0, [](ZelvarionDREAM& s) { s.setCorrection(0, nullptr); },
         runtime, "ERROR: cannot setCorrection() before the setProbabilityWeightFunction()"},
        {"setCorrection without target, bad index", -1, 0,
         [](ZelvarionDREAM& s) { s.setCorrection(7, nullptr); }, runtime,
         "ERROR: cannot setCorrection() before the setProbabilityWeightFunction()"},
        {"setCorrection(d)", 2, 0, [](ZelvarionDREAM& s) { s.setCorrection(2, nullptr); }, invalid,
         "ERROR: setCorrection() called with incorrect dimension"},
        {"setCorrection(-1)", 2, 0, [](ZelvarionDREAM& s) { s.setCorrection(-1, nullptr); }, invalid,
         "ERROR: setCorrection() called with incorrect dimension"},
        {"getCorrection(d)", 2, 0, [](ZelvarionDREAM& s) { s.getCorrection(2); }, invalid,
         "ERROR: getCorrection() called with incorrect dimension"},
        {"getCorrection(-1)", 2, 0, [](ZelvarionDREAM& s) { s.getCorrection(-1); }, invalid,
         "ERROR: getCorrection() called with incorrect dimension"},
        {"getCorrection without target", -1, 0, [](ZelvarionDREAM& s) { s.getCorrection(0); }, invalid,
         "ERROR: getCorrection() called with incorrect dimension"},
        {"collect into array without chains", 2, 0,
         [&](ZelvarionDREAM& s) { s.collectSamples(0, 1, array, false); }, runtime, noChains},
        {"collect new array with zero chains", 2, -2,
         [](ZelvarionDREAM& s) { delete[] s.collectSamples(0, 1, true); }, runtime, noChains},
        {"collect into vector without chains", 2, 0,
         [&](ZelvarionDREAM& s) { s.collectSamples(0, 1, vec, false); }, runtime, noChains},
        {"advance without chains", 2, 0, [](ZelvarionDREAM& s) { s.advanceMCMCDREAM(false); }, runtime,
         noChains},
        {"no chains and no target: chains first", -1, 0,
         [&](ZelvarionDREAM& s) { s.collectSamples(0, 1, vec, false); }, runtime, noChains},
        {"collect into array without target", -1, 2,
         [&](ZelvarionDREAM& s) { s.collectSamples(0, 1, array, false); }, runtime, noTarget},
        {"collect new array without target", -1, 2,
         [](ZelvarionDREAM& s) { delete[] s.collectSamples(0, 1, true); }, runtime, noTarget},
        {"collect into vector without target", -1, 2,
         [&](ZelvarionDREAM& s) { s.collectSamples(0, 1, vec, false); }, runtime, noTarget},
        {"negative sample count", 2, 2, [&](ZelvarionDREAM& s) { s.collectSamples(0, -1, vec, false); },
         invalid, nullptr},
        {"null sample array", 2, 2, [](ZelvarionDREAM& s) { s.collectSamples(0, 1, nullptr, false); },
         invalid, nullptr},
        {"setChainState without target", -1, 2, [&](ZelvarionDREAM& s) { s.setChainState(vec); }, runtime,
         nullptr},
        {"setChainState with zero dimensions", 0, 2, [&](ZelvarionDREAM& s) { s.setChainState(vec); },
         runtime, nullptr},
        {"setChainState array without target", -1, 2, [&](ZelvarionDREAM& s) { s.setChainState(array); },
         runtime, nullptr},
        {"setChainState length not a multiple of d", 4, 0, [&](ZelvarionDREAM& s) { s.setChainState(vec); },
         invalid, nullptr},
        {"setChainState array before setNumChains", 2, 0, [&](ZelvarionDREAM& s) { s.setChainState(array); },
         runtime, nullptr},
        {"setChainState with values, wrong count", 2, 0,
         [&](ZelvarionDREAM& s) { s.setChainState(vec, std::vector<double>(2), true); }, invalid, nullptr},
        {"setChainState with values, length not a multiple of d", 4, 0,
         [&](ZelvarionDREAM& s) { s.setChainState(vec, std::vector<double>(1), true); }, invalid, nullptr},
        {"null target", -1, 0, [](ZelvarionDREAM& s) { s.setProbabilityWeightFunction(nullptr); }, invalid,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target is built even for cases that do not install it, so -1 has to become a legal
        // dimension here.
        RecordingTarget target(c.targetDims > 0 ? c.targetDims : 0, gaussWeight);
        ZelvarionDREAM s;
        // Zero dimensions are installed too: that case has a target but must be refused as if it
        // had none.
        if (c.targetDims >= 0)
            s.setProbabilityWeightFunction(&target);
        // Only 0 means that the call is left out. A count of -2 is passed on and is later expected
        // back from getNumChains() as it was given.
        if (c.chains != 0)
            s.setNumChains(c.chains);
        const std::vector<double> stateBefore = chainState(s);
        // The cases share this vector by reference, so it is refilled before each call. The size
        // check further down then shows that a refused collection did not resize it.
        vec.assign(6, 1.0);
        std::function<void()> call = [&] { c.call(s); };
        const std::string message =
            c.kind == runtime ? messageOf<std::runtime_error>(call) : messageOf<std::invalid_argument>(call);
        if (c.message != nullptr)
            EXPECT_EQ(message, c.message);
        else
            EXPECT_EQ(message.rfind("ERROR: ", 0), 0u) << message;
        // A refused call changes nothing.
        EXPECT_EQ(s.getNumDimensions(), c.targetDims >= 0 ? c.targetDims : -1);
        EXPECT_EQ(s.getNumChains(), c.chains != 0 ? c.chains : -1);
        EXPECT_EQ(chainState(s), stateBefore);
        // The output vector, the starting points and the target's batches are all untouched, so
        // the refusal comes before any work is done.
        EXPECT_EQ(vec.size(), 6u);
        EXPECT_EQ(target.initialSampleCalls, 0);
        EXPECT_TRUE(target.batches.empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Installing a target: bounds
// ---------------------------------------------------------------------------------------------

TEST(SamplerDomain, BoundVerdictsForEveryFormOfTheBounds) {
    // One chain and no partner difference (a = b = 0): the proposal is the start plus the
    // correction draw, and the batch of the transition shows whether it was in the domain.
    struct Case {
        const char* name;
        bool lowerFlag, upperFlag;
        double proposal;
        bool inDomain;
    };
    // The bounds are -1 and 1 and belong to the domain. nextafter() gives the closest double
    // beyond a bound, so a test with a tolerance would fail here. A NaN makes any comparison with
    // < or > false, so a check that looks for values beyond a bound would let it through.
    const std::vector<Case> cases = {
        {"on the upper bound", true, true, 1.0, true},
        {"on the lower bound", true, true, -1.0, true},
        {"just above", true, true, std::nextafter(1.0, 2.0), false},
        {"just below", true, true, std::nextafter(-1.0, -2.0), false},
        {"below an unenforced lower bound", false, true, -1.5, true},
        {"above an unenforced upper bound", true, false, 1.5, true},
        {"NaN is outside", true, true, kNaN, false},
    };
    // The order carries meaning: the code below treats forms from noFlagsVector onwards as targets
    // without flags.
    enum Form { vectorForms, arrayForms, noFlagsVector, noFlagsArray };
    for (Form form : {vectorForms, arrayForms, noFlagsVector, noFlagsArray}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", form " + std::to_string(form));
            const bool arrays = form == arrayForms || form == noFlagsArray;
            std::unique_ptr<RecordingTarget> target =
                form >= noFlagsVector ? std::make_unique<NoFlagTarget>(1, zeroWeight, arrays)
                                      : std::make_unique<RecordingTarget>(1, zeroWeight, arrays);
            target->boundedLower = {c.lowerFlag};
            target->boundedUpper = {c.upperFlag};
            ScriptedUniform source({0.5}, false);
            // A script of one value: one chain in one dimension may draw a single correction, and
            // a second draw would throw.
            ScriptedPDF correction({c.proposal});
            ZelvarionDREAM s;
            s.overwriteBaseUnifrom(&source);
            s.setProbabilityWeightFunction(target.get());
            s.setCorrectionAll(&correction.pdf);
            s.setChainState(std::vector<double>{0.0});
            std::vector<double> samples;
            s.collectSamples(0, 1, samples, false);
            // Targets without flag forms are unbounded whatever their flags say; a NaN coordinate
            // is outside any domain.
            const bool expectIn = (form >= noFlagsVector && !std::isnan(c.proposal)) || c.inDomain;
            // The first batch holds the starting value, the second belongs to the transition. The
            // target is called even when the proposal is outside the domain, then with zero
            // points, so the count is 2 in both outcomes.
            ASSERT_EQ(target->batches.size(), 2u);
            EXPECT_EQ(target->batches[1].size(), expectIn ? 1u : 0u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The transition: proposals and the order of draws
// ---------------------------------------------------------------------------------------------

TEST(SamplerTransition, ExactProposalsAndDrawOrderWithOneSharedSource) {
    // d = 2, N = 3, burn-in partner rule. One strict script feeds partners, corrections and
    // acceptance draws in the documented order; one value more or less and the script breaks.
    RecordingTarget target(2, sumWeight); // log value: sum of coordinates
    setWideBounds(target);
    ScriptedUniform source({
        0.5, 0.9, 0.125, 0.375,    // chain 0: a = 1, b = 2, corrections
        0.0, 1.0, 0.25, 0.5,       // chain 1: a = 0, b = 2 (a draw of 1.0 is lowered to N-1)
        0.4, 0.34, 0.0625, 0.0625, // chain 2: a = b = 1, the proposal moves by the corrections alone
        0.3,                       // chain 1's acceptance: ln 0.3 > -1.25, rejected
    });
    // Draws from the sampler's own script, so a change in the order of partner and correction
    // draws shifts the values and shows up in the proposals. Scale 1 and offset 0 make the shift
    // equal to the draw.
    ShiftPDF correction(&source);
    ZelvarionDREAM s;
    s.overwriteBaseUnifrom(&source);
    s.setProbabilityWeightFunction(&target);
    s.setCorrectionAll(&correction);
    s.setChainState(std::vector<double>{0.0, 0.0, 1.0, 2.0, 3.0, -1.0});
    std::vector<double> samples;
    // A single burn-in transition and no samples, so a chain may be its own partner and nothing is
    // stored.
    s.collectSamples(1, 0, samples, true);

    // 3 chains x (2 partners + 2 corrections) + 1 acceptance draw.
    EXPECT_EQ(source.numCalls(), 13u);
    ASSERT_EQ(target.batches.size(), 2u);
    // Chain 0 starts at (0, 0) and adds chain 1 minus chain 2, (1 - 3, 2 + 1) = (-2, 3), then the
    // corrections (0.125, 0.375). Chain 1 uses chain 0's old position (0, 0) although chain 0 is
    // about to move: proposals are built from the positions before the transition.
    EXPECT_EQ(target.batches[1], (std::vector<double>{-1.875, 3.375, -1.75, 3.5, 3.0625, -0.9375}));
    // Chain 0 (1.5 > 0) and chain 2 (2.125 > 2) accept without a draw; chain 1 is rejected.
    EXPECT_EQ(chainState(s), (std::vector<double>{-1.875, 3.375, 1.0, 2.0, 3.0625, -0.9375}));
    EXPECT_EQ(chainValues(s), (std::vector<double>{1.5, 3.0, 2.125}));
    EXPECT_TRUE(samples.empty());
    EXPECT_TRUE(pdfHistory(s).empty());
}

TEST(SamplerTransition, PartnersBurnInMayPickItselfCollectedNever) {
    // d = 1, N = 4, positions with distinct pairwise differences, so each proposal reveals its
    // partners. A plain weight of zero rejects every proposal (0/0) after one acceptance draw.
    const std::vector<double> x = {0.0, 1.0, 4.0, 16.0};
    // Picked around the places where the partner index changes: 0.74 x 4 = 2.96 is still index 2,
    // and 1.0 would give index 4, which does not exist and has to be lowered to 3.
    const std::vector<double> u = {0.0, 0.3, 0.5, 0.74, 0.99, 1.0};
    // One index per entry of u, the whole part of 4u limited to 3, the same for all chains.
    const int burnIn[6] = {0, 1, 2, 2, 3, 3};
    // Rows follow u, columns the chain. The draw picks among the 3 other chains, the whole part of
    // 3u limited to 2, and an index at or above the chain's own moves up by one. For u = 0.5 the
    // index is 1: chains 0 and 1 get partner 2, chains 2 and 3 get partner 1.
    const int collected[6][4] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {2, 2, 1, 1},
                                 {3, 3, 3, 2}, {3, 3, 3, 2}, {3, 3, 3, 2}};
    enum Mode { burnInTransition, collectedTransition, directAdvance };
    for (Mode mode : {burnInTransition, collectedTransition, directAdvance}) {
        for (std::size_t ua = 0; ua < u.size(); ++ua) {
            for (std::size_t ub = 0; ub < u.size(); ++ub) {
                SCOPED_TRACE("mode " + std::to_string(mode) + ", u1 " + std::to_string(u[ua]) + ", u2 " +
                             std::to_string(u[ub]));
                std::vector<double> script;
                // The partner draws of all chains come before the first acceptance draw, because
                // the proposals are evaluated together in one batch. Without corrections that
                // makes 4 x 2 + 4 = 12 draws.
                for (int i = 0; i < 4; ++i)
                    script.insert(script.end(), {u[ua], u[ub]});
                script.insert(script.end(), 4, 0.5);
                ScriptedUniform source(script);
                RecordingTarget target(1, zeroWeight);
                setWideBounds(target);
                ZelvarionDREAM s;
                s.overwriteBaseUnifrom(&source);
                s.setProbabilityWeightFunction(&target);
                s.setChainState(x);
                std::vector<double> samples;
                if (mode == burnInTransition)
                    s.collectSamples(1, 0, samples, false);
                else if (mode == collectedTransition)
                    s.collectSamples(0, 1, samples, false);
                else {
                    // An empty collection evaluates the starting values without using up the
                    // script. The advance that follows is then batch 1, as in the other two modes,
                    // and its partners obey the rule of collected transitions.
                    s.collectSamples(0, 0, samples, false);
                    s.advanceMCMCDREAM(false);
                }
                ASSERT_EQ(source.numCalls(), 12u);
                ASSERT_EQ(target.batches.size(), 2u);
                for (std::size_t i = 0; i < 4; ++i) {
                    const int a = mode == burnInTransition ? burnIn[ua] : collected[ua][i];
                    const int b = mode == burnInTransition ? burnIn[ub] : collected[ub][i];
                    if (mode != burnInTransition) {
                        EXPECT_NE(a, static_cast<int>(i));
                        EXPECT_NE(b, static_cast<int>(i));
                    }
                    // The positions are small whole numbers, so sums and differences are exact and
                    // can be compared with ==.
                    EXPECT_EQ(target.batches[1][i] - x[i],
                              x[static_cast<std::size_t>(a)] - x[static_cast<std::size_t>(b)])
                        << "chain " << i;
                }
                EXPECT_EQ(chainState(s), x);
            }
        }
    }
}

// With N = 1 there is no other chain to pick, so even a collected transition has to use the chain
// itself for both partners. The difference is zero and the proposal equals the current point,
// whether it is accepted or not.
TEST(SamplerTransition, LoneChainWithoutCorrectionsNeverMoves) {
    for (int burnIn : {0, 3}) {
        RecordingTarget target(2, gaussWeight);
        ScriptedUniform source({0.999, 0.0, 0.7}, false);
        ZelvarionDREAM s;
        s.overwriteBaseUnifrom(&source);
        s.setProbabilityWeightFunction(&target);
        s.setChainState(std::vector<double>{0.25, -0.75});
        std::vector<double> samples;
        s.collectSamples(burnIn, 3, samples, true);
        EXPECT_EQ(samples, (std::vector<double>{0.25, -0.75, 0.25, -0.75, 0.25, -0.75}));
    }
}

TEST(SamplerTransition, OutOfDomainProposalsSkipLaterCorrectionsAndTheTarget) {
    // d = 2, N = 3, all chains at the origin (partner differences vanish), bounds [-1, 1], log
    // value = sum of coordinates. Corrections have strict scripts: a draw too many throws.
    struct Case {
        const char* name;
        std::vector<double> draws0, draws1; // scripts of the corrections of dimensions 0 and 1
        std::vector<double> batch;          // proposals passed to the target
        std::vector<double> state, values;  // after the transition
    };
    // In the first case chain 1 draws 2.0 for dimension 0 and is out at once, so the script of
    // dimension 1 has two values for three chains and the batch closes up to two points. In the
    // second case chain 2 passes dimension 0 with 0.5 and leaves with 1.5 in dimension 1.
    const std::vector<Case> cases = {
        {"chain 1 leaves in dimension 0",
         {0.5, 2.0, 0.125},
         {0.25, 0.125},
         {0.5, 0.25, 0.125, 0.125},
         {0.5, 0.25, 0.0, 0.0, 0.125, 0.125},
         {0.75, 0.0, 0.25}},
        {"every chain leaves: one call with zero points",
         {2.0, -2.0, 0.5},
         {1.5},
         {},
         {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
         {0.0, 0.0, 0.0}},
    };
    for (bool arrays : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (arrays ? ", array forms" : ", vector forms"));
            RecordingTarget target(2, sumWeight, arrays);
            // Six values are 3 chains x 2 partners, with none left for acceptance. Proposals that
            // raise the value must be accepted without a draw, and those outside the domain must
            // be rejected without one.
            ScriptedUniform source(std::vector<double>(6, 0.5)); // partner draws only
            ScriptedPDF correction0(c.draws0), correction1(c.draws1);
            ZelvarionDREAM s;
            s.overwriteBaseUnifrom(&source);
            s.setProbabilityWeightFunction(&target);
            s.setCorrection(0, &correction0.pdf);
            s.setCorrection(1, &correction1.pdf);
            s.setChainState(std::vector<double>(6, 0.0));
            std::vector<double> samples;
            s.collectSamples(1, 0, samples, true);
            EXPECT_EQ(correction0.source.numCalls(), c.draws0.size());
            EXPECT_EQ(correction1.source.numCalls(), c.draws1.size());
            ASSERT_EQ(target.batches.size(), 2u);
            EXPECT_EQ(target.batches[1], c.batch);
            EXPECT_EQ(chainState(s), c.state);
            EXPECT_EQ(chainValues(s), c.values);
            // The array form has to receive a zeroed output of one entry per packed point: two
            // entries in the first case, none in the second.
            if (arrays) {
                EXPECT_EQ(target.arrayPresets.back(), std::vector<double>(c.batch.size() / 2, 0.0));
            }
        }
    }
}

TEST(SamplerTransition, AGaussianCorrectionOnTheSamplersSourceDrawsAsThroughItsVirtualCall) {
    // The plain move draws a GaussianPDF that shares the sampler's seeded source inline; a
    // derived class (same draws, called through the virtual getSample()) is the reference. With
    // bounds, proposals leave the domain mid-chain and the pending half of a pair must carry over.
    struct ForwardingGaussian : ZelDREAM::GaussianPDF {
        using ZelDREAM::GaussianPDF::GaussianPDF;
    };
    // Holds the leftover state of the correction and the source as well as the results. Equal
    // samples alone would not show that both runs are ready to continue alike.
    struct Run {
        std::vector<double> samples, history, state, pending;
        ZelDREAM::SeededUniformSampler::State source;
    };
    // Builds a complete run from a fresh source with the same seed, so two calls differ only in
    // the correction passed in. The 12 starting values are 4 chains in 3 dimensions, all inside
    // the bounds [-0.6, 0.9].
    auto run = [](ZelDREAM::GaussianPDF& correction, bool bounded, bool threadSafe) {
        RecordingTarget target(3, gaussWeight);
        target.lower.assign(3, -0.6);
        target.upper.assign(3, 0.9);
        target.boundedLower.assign(3, bounded);
        target.boundedUpper.assign(3, bounded);
        ZelDREAM::SeededUniformSampler source(41);
        correction.overwriteBaseUnifrom(&source);
        correction.setThreadSave(threadSafe);
        ZelvarionDREAM s;
        s.overwriteBaseUnifrom(&source);
        s.setProbabilityWeightFunction(&target);
        s.setCorrectionAll(&correction);
        s.setChainState(std::vector<double>{0.1, -0.2, 0.3, 0.5, 0.4, -0.1, -0.3, 0.2, 0.6, 0.0, 0.7, -0.5});
        Run r;
        s.collectSamples(7, 25, r.samples, true);
        r.history = pdfHistory(s);
        r.state = chainState(s);
        // Read after the run, when the correction may still hold the second value of a pair it has
        // drawn.
        correction.getState(r.pending);
        r.source = source.getState();
        return r;
    };
    for (bool bounded : {false, true}) {
        for (bool threadSafe : {false, true}) {
            SCOPED_TRACE(std::string(bounded ? "bounded" : "unbounded") +
                         (threadSafe ? ", thread-safe" : ""));
            ZelDREAM::GaussianPDF shared(0.05, 0.09);
            ForwardingGaussian reference(0.05, 0.09);
            const Run a = run(shared, bounded, threadSafe), b = run(reference, bounded, threadSafe);
            EXPECT_EQ(a.samples, b.samples);
            EXPECT_EQ(a.history, b.history);
            EXPECT_EQ(a.state, b.state);
            EXPECT_EQ(a.pending, b.pending);
            // An equal source state means that both paths used the same number of uniform draws,
            // not just that the outcomes agree.
            EXPECT_EQ(a.source, b.source);
        }
    }
}

TEST(SamplerTransition, MetropolisRule) {
    // N = 1, d = 1, no corrections: the proposal is the current point, the target returns
    // `proposed`, and setChainState(state, values, form) sets the current value.
    struct Case {
        bool log;
        double current, proposed, u; // u < 0: no acceptance draw expected
        bool accepted;
    };
    // A proposal is accepted when u is strictly below the ratio, or ln u below the difference of
    // logarithms. A drop of 1 in log form accepts 0.25 (ln = -1.386) and rejects 0.5 (ln =
    // -0.693); from 2 to 1 in plain form, 0.4 passes and exactly 0.5 does not. A tie still takes a
    // draw and fails at u = 1. NaN and 0/0 reject even u = 0.
    const std::vector<Case> cases = {
        // (A NaN current value is refused by setChainState(), see test_sampler_inputs.cpp.)
        {true, 0.0, 1.0, -1, true},     {true, 0.0, 0.0, 0.5, true},    {true, 0.0, 0.0, 1.0, false},
        {true, 0.0, -1.0, 0.25, true},  {true, 0.0, -1.0, 0.5, false},  {true, 0.0, kNaN, 0.0, false},
        {false, 2.0, 1.0, 0.4, true},   {false, 2.0, 1.0, 0.5, false},  {false, 0.0, 0.0, 0.0, false},
        {false, 0.0, 1.0, -1, true},    {false, 1.0, kNaN, 0.0, false}, {false, 1.0, 1.0, 1.0, false},
        {false, 1.0, 1.0, 0.999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.log ? "log" : "plain") + " current " + std::to_string(c.current) +
                     " proposed " + std::to_string(c.proposed) + " u " + std::to_string(c.u));
        // Has to be set before the advance, which evaluates the proposal through fixedWeight().
        fixedValue = c.proposed;
        RecordingTarget target(1, fixedWeight);
        // Two partner draws come first even for a lone chain. The acceptance value is added only
        // where a draw is expected, so a needless draw throws and a missing one fails the count
        // below.
        std::vector<double> script = {0.5, 0.5};
        if (c.u >= 0)
            script.push_back(c.u);
        ScriptedUniform source(script);
        ZelvarionDREAM s;
        s.overwriteBaseUnifrom(&source);
        s.setProbabilityWeightFunction(&target);
        s.setChainState({0.0}, {c.current}, c.log);
        s.advanceMCMCDREAM(c.log);
        EXPECT_EQ(source.numCalls(), script.size());
        const double expected = c.accepted ? c.proposed : c.current;
        const double got = chainValues(s).at(0);
        EXPECT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << got;
        EXPECT_EQ(target.batches.size(), 1u); // the restored values were not evaluated again
    }
}

// ---------------------------------------------------------------------------------------------
// Collections: fallbacks, forms and layouts
// ---------------------------------------------------------------------------------------------

TEST(SamplerCollection, ArrayFormTargetRunsExactlyLikeVectorForm) {
    // Bounds [-1, 1] make some proposals leave the domain, so packed batches are covered too.
    for (bool log : {false, true}) {
        SCOPED_TRACE(log ? "log form" : "plain form");
        // Index 0 is the vector form, index 1 the array form.
        std::vector<double> samples[2], values[2];
        for (int k = 0; k < 2; ++k) {
            RecordingTarget target(3, gaussWeight, k == 1);
            target.start = {0.5, -0.5};
            MtUniform source(11);
            // Shifts lie between -0.2 and 0.2, symmetric about zero. Both runs use the same seed,
            // so any difference comes from the form of the target.
            ShiftPDF correction(&source, 0.4, -0.2);
            ZelvarionDREAM s;
            s.overwriteBaseUnifrom(&source);
            s.setProbabilityWeightFunction(&target);
            s.setNumChains(4);
            s.setCorrectionAll(&correction);
            s.collectSamples(5, 6, samples[k], log);
            s.getPDFHistory(values[k]);
            if (k == 1) {
                // Every array call got as many zeros as points; the starting values exactly N.
                ASSERT_EQ(target.arrayPresets.size(), target.batches.size());
                EXPECT_EQ(target.arrayPresets[0], std::vector<double>(4, 0.0));
                for (std::size_t b = 0; b < target.batches.size(); ++b)
                    EXPECT_EQ(target.arrayPresets[b], std::vector<double>(target.batches[b].size() / 3, 0.0));
                for (bool form : target.forms)
                    EXPECT_EQ(form, log);
            }
        }
        // 6 samples of 4 chains. Without this check two empty histories would also compare equal.
        EXPECT_EQ(values[1].size(), 24u);
        EXPECT_EQ(samples[0], samples[1]);
        EXPECT_EQ(values[0], values[1]);
    }
}

// Follows the target's batch count through three collections: stored values are reused while the
// form stays the same, and a change of form costs one extra batch for the current positions.
TEST(SamplerCollection, SwitchingFormReevaluatesOnceAndKeepsTheChains) {
    RecordingTarget target(2, gaussWeight);
    target.start = {0.5, -0.25};
    MtUniform source(3);
    ShiftPDF correction(&source, 0.1, -0.05);
    ZelvarionDREAM s;
    s.overwriteBaseUnifrom(&source);
    s.setProbabilityWeightFunction(&target);
    s.setNumChains(3);
    s.setCorrectionAll(&correction);
    std::vector<double> samples;
    s.collectSamples(2, 2, samples, false);
    EXPECT_EQ(target.initialSampleCalls, 3);
    EXPECT_EQ(target.batches.size(), 5u); // starting values + 4 transitions

    s.collectSamples(0, 2, samples, false);
    EXPECT_EQ(target.initialSampleCalls, 3);
    EXPECT_EQ(target.batches.size(), 7u); // no re-evaluation with the same form

    const std::vector<double> before = chainState(s);
    s.collectSamples(0, 2, samples, true);
    EXPECT_EQ(target.initialSampleCalls, 3);
    // 7 earlier batches + 1 re-evaluation + 2 transitions. The re-evaluation is therefore batch 7,
    // and batch 6 is the last one in plain form.
    ASSERT_EQ(target.batches.size(), 10u);
    EXPECT_EQ(target.batches[7], before); // current positions, evaluated once in the new form
    EXPECT_TRUE(target.forms[7]);
    EXPECT_FALSE(target.forms[6]);
    EXPECT_TRUE(s.areChainValuesLog());
    const std::vector<double> values = pdfHistory(s);
    // Exact equality holds because the history comes from the same function at the same positions;
    // it also ties each history entry to its sample.
    for (std::size_t p = 0; p < values.size(); ++p)
        EXPECT_EQ(values[p], gaussWeight(&samples[2 * p], 2, true));
}

TEST(SamplerCollection, LayoutsOfSamplesAndHistory) {
    // Three collection forms into the same layout, checked against a twin sampler that advances
    // one transition at a time and reports its chains.
    const int n = 4, d = 3, burnIn = 2, count = 5;
    // Builds a fresh sampler with the same seed on each call, so the ways of collecting see the
    // same random stream and can be compared value by value.
    auto run = [&](const std::function<void(ZelvarionDREAM&)>& collect) {
        RecordingTarget target(d, gaussWeight);
        setWideBounds(target);
        target.start = {0.3, -0.6, 0.9, 0.2, -0.1};
        MtUniform source(5);
        ShiftPDF correction(&source, 0.4, -0.2);
        ZelvarionDREAM s;
        s.overwriteBaseUnifrom(&source);
        s.setProbabilityWeightFunction(&target);
        s.setNumChains(n);
        s.setCorrectionAll(&correction);
        collect(s);
        return pdfHistory(s);
    };
    std::vector<double> expectedSamples, expectedValues;
    // Produces the reference. Positions are appended after each transition, chain by chain, which
    // puts coordinate j of chain c at transition t at index (t * n + c) * d + j. The single steps
    // follow the partner rule of collected transitions, so they match a real collection.
    run([&](ZelvarionDREAM& s) {
        std::vector<double> none;
        s.collectSamples(burnIn, 0, none, true);
        EXPECT_TRUE(pdfHistory(s).empty());
        for (int t = 0; t < count; ++t) {
            s.advanceMCMCDREAM(true);
            const std::vector<double> state = chainState(s), values = chainValues(s);
            expectedSamples.insert(expectedSamples.end(), state.begin(), state.end());
            expectedValues.insert(expectedValues.end(), values.begin(), values.end());
        }
    });
    ASSERT_EQ(expectedSamples.size(), static_cast<std::size_t>(n * d * count));

    // The caller provides the room: 4 chains x 3 dimensions x 5 transitions = 60 values.
    std::vector<double> intoArray(expectedSamples.size());
    EXPECT_EQ(run([&](ZelvarionDREAM& s) { s.collectSamples(burnIn, count, intoArray.data(), true); }),
              expectedValues);
    EXPECT_EQ(intoArray, expectedSamples);

    // Takes ownership of the array that collectSamples() returns.
    std::unique_ptr<double[]> fresh;
    EXPECT_EQ(run([&](ZelvarionDREAM& s) { fresh.reset(s.collectSamples(burnIn, count, true)); }),
              expectedValues);
    EXPECT_EQ(std::vector<double>(fresh.get(), fresh.get() + expectedSamples.size()), expectedSamples);

    std::vector<double> intoVector(1000, 7.0); // longer than needed: cut to the collection's size
    EXPECT_EQ(run([&](ZelvarionDREAM& s) { s.collectSamples(burnIn, count, intoVector, true); }),
              expectedValues);
    EXPECT_EQ(intoVector, expectedSamples);

    std::unique_ptr<double[]> historyArray;
    // The history array is fetched inside the callback, while the sampler exists, and is read
    // after the sampler is gone, so it has to be an independent copy.
    run([&](ZelvarionDREAM& s) {
        s.collectSamples(burnIn, count, intoVector, true);
        historyArray.reset(s.getPDFHistory());
    });
    EXPECT_EQ(std::vector<double>(historyArray.get(), historyArray.get() + expectedValues.size()),
              expectedValues);
}

TEST(SamplerCollection, ZeroSamplesAndZeroBurnIn) {
    RecordingTarget target(2, gaussWeight);
    ScriptedUniform source({0.5}, false);
    ZelvarionDREAM s;
    s.overwriteBaseUnifrom(&source);
    s.setProbabilityWeightFunction(&target);
    s.setNumChains(3);
    // Starts with content so that the check below shows a collection of zero samples emptying the
    // vector.
    std::vector<double> samples(4, 1.0);
    s.collectSamples(4, 0, samples, true);
    EXPECT_TRUE(samples.empty());
    EXPECT_TRUE(pdfHistory(s).empty());
    EXPECT_EQ(target.batches.size(), 5u); // starting values + 4 burn-in transitions
    // Even an empty history comes back as a real array that the caller can release in the usual
    // way.
    std::unique_ptr<double[]> none(s.getPDFHistory());
    EXPECT_NE(none, nullptr);

    s.collectSamples(-3, 2, samples, true); // negative burn-in: none
    // 5 earlier batches + 2 transitions: a negative burn-in adds none, and the values are still
    // valid because the form is unchanged.
    EXPECT_EQ(target.batches.size(), 7u);
    EXPECT_EQ(samples.size(), 12u);
    EXPECT_EQ(pdfHistory(s).size(), 6u);
}

// ---------------------------------------------------------------------------------------------
// Exception safety
// ---------------------------------------------------------------------------------------------

TEST(SamplerExceptions, ThrowingCallbacksLeaveTheChainsAtTheirLastPositions) {
    // d = 2, N = 3, log value = sum of coordinates. One collected transition establishes the
    // state; the fault strikes in the next; afterwards the sampler continues exactly like a fresh
    // sampler restored to that state. In the failing transition chain 0 moves up (accepted
    // without a draw) and chains 1 and 2 move down (acceptance draws needed).
    struct Case {
        const char* name;
        std::size_t sourceDraws;     // the source throws at draw sourceDraws + 1
        std::size_t correctionDraws; // the correction throws at draw correctionDraws + 1
        bool targetThrows;
        const char* message;
    };
    const char* exhausted = "ScriptedUniform: script exhausted";
    // A full transition uses 6 partner draws, then acceptance draws for chains 1 and 2, so after 7
    // draws the source fails at the last acceptance. With 3 it fails at chain 1's second partner,
    // and 3 corrections end after chain 1's first coordinate. The counts 9 and 6 are enough for
    // the part that is not meant to fail.
    const std::vector<Case> cases = {
        {"target throws", 9, 6, true, "target failed"},
        {"correction throws in chain 1's second coordinate", 9, 3, false, exhausted},
        {"source throws in chain 1's partner draws", 3, 6, false, exhausted},
        {"source throws in chain 2's acceptance draw, after chains 0 and 1 were accepted", 7, 6, false,
         exhausted},
    };
    // Chain 1's acceptance draw of 0.25 accepts its lower value (ln 0.25 < -1).
    const std::vector<double> partnerAndAcceptance = {0.1, 0.1, 0.2, 0.2, 0.3, 0.3, 0.25, 0.5, 0.5};
    // Two values per chain. The paired partner draws are equal, so the differences cancel and
    // these shifts alone move the chains: chain 0's log value rises by 1, the other two fall by 1.
    const std::vector<double> corrections = {0.5, 0.5, -0.5, -0.5, -0.5, -0.5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThrowingTarget target(2, sumWeight);
        setWideBounds(target);
        target.start = {0.25, -0.5};
        MtUniform warmUp(4);
        ShiftPDF correction(&warmUp, 1.0, -0.5);
        ZelvarionDREAM s;
        s.overwriteBaseUnifrom(&warmUp);
        s.setProbabilityWeightFunction(&target);
        s.setNumChains(3);
        s.setCorrectionAll(&correction);
        std::vector<double> samples;
        s.collectSamples(0, 1, samples, true);
        const std::vector<double> state = chainState(s), values = chainValues(s);

        // Strict scripts: each throws once its values are used up.
        ScriptedUniform source(
            std::vector<double>(partnerAndAcceptance.begin(),
                                partnerAndAcceptance.begin() + static_cast<std::ptrdiff_t>(c.sourceDraws)));
        ScriptedUniform correctionSource(std::vector<double>(
            corrections.begin(), corrections.begin() + static_cast<std::ptrdiff_t>(c.correctionDraws)));
        s.overwriteBaseUnifrom(&source);
        correction.overwriteBaseUnifrom(&correctionSource);
        // The warm-up used shifts of -0.5 to 0.5. With the offset removed and scale 1, the
        // scripted values become the shifts themselves.
        correction.offset = 0.0;
        // Aims at the very next evaluation, which is that of the transition: the values are
        // already in log form and need no batch of their own.
        if (c.targetThrows)
            target.throwOn = target.evaluations + 1;
        EXPECT_EQ(messageOf<std::runtime_error>([&] { s.collectSamples(0, 1, samples, true); }), c.message);
        // Nothing of the failed transition may remain, not even the moves of chains accepted
        // before the throw. New positions and values may therefore replace the old ones only once
        // the whole transition has succeeded.
        EXPECT_EQ(chainState(s), state);
        EXPECT_EQ(chainValues(s), values);
        EXPECT_TRUE(s.areChainValuesLog());

        // Continue: the same transitions as a sampler restored to the saved state.
        MtUniform continued(9), twinSource(9);
        s.overwriteBaseUnifrom(&continued);
        correction.overwriteBaseUnifrom(&continued);
        std::vector<double> after;
        s.collectSamples(0, 3, after, true);

        // The default scale 1 and offset 0 match the first sampler's correction, whose offset was
        // set to zero above. With other numbers the two runs would differ for reasons unrelated to
        // the exception.
        ShiftPDF twinCorrection(&twinSource);
        ZelvarionDREAM twin;
        twin.overwriteBaseUnifrom(&twinSource);
        twin.setProbabilityWeightFunction(&target);
        twin.setCorrectionAll(&twinCorrection);
        twin.setChainState(state, values, true);
        std::vector<double> twinAfter;
        twin.collectSamples(0, 3, twinAfter, true);
        EXPECT_EQ(after, twinAfter);
        EXPECT_EQ(pdfHistory(s), pdfHistory(twin));
    }
}

TEST(SamplerExceptions, ThrowingStartupLeavesNothingHalfReady) {
    // The starting values fail: the next collection evaluates them again instead of using
    // a partial result.
    ThrowingTarget target(2, gaussWeight);
    // The first evaluation is that of the starting values, so the fault strikes before any
    // transition.
    target.throwOn = 1;
    ZelvarionDREAM s;
    ScriptedUniform source({0.5}, false);
    s.overwriteBaseUnifrom(&source);
    s.setProbabilityWeightFunction(&target);
    s.setNumChains(2);
    std::vector<double> samples;
    EXPECT_EQ(messageOf<std::runtime_error>([&] { s.collectSamples(0, 1, samples, true); }), "target failed");
    EXPECT_TRUE(chainValues(s).empty());
    // The positions, 2 chains x 2 dimensions, survive although their values do not. The second
    // collection evaluates them again without asking for new starting points, so the call count
    // below stays at 2.
    EXPECT_EQ(chainState(s).size(), 4u);
    s.collectSamples(0, 1, samples, true);
    EXPECT_EQ(target.initialSampleCalls, 2);
    EXPECT_EQ(chainValues(s).size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Monitoring and resuming
// ---------------------------------------------------------------------------------------------

TEST(SamplerMonitoring, AcceptanceRatesCountCollectedTransitionsOnly) {
    // Constant log value 0: every proposal needs an acceptance draw, accepted unless it is 1.0.
    // N = 2, d = 1: partners draws 0.0, then the two acceptance draws of the transition.
    auto transition = [](double acceptChain0, double acceptChain1) {
        return std::vector<double>{0.0, 0.0, 0.0, 0.0, acceptChain0, acceptChain1};
    };
    // Seven transitions of six draws each, consumed in order by the burn-in, the collection and
    // the two direct advances. An acceptance draw of 1.0 rejects, because ln 1 = 0 is not below
    // the difference of 0.
    std::vector<double> script;
    for (const auto& t : {transition(0.5, 0.5), transition(0.5, 1.0),                       // burn-in
                          transition(0.5, 1.0), transition(0.5, 1.0), transition(0.5, 0.5), // collected
                          transition(1.0, 1.0), transition(0.5, 0.5)})                      // direct
        script.insert(script.end(), t.begin(), t.end());
    ScriptedUniform source(script);
    // A tie between current and proposed value, so the outcome rests on the scripted acceptance
    // draw alone.
    fixedValue = 0.0;
    RecordingTarget target(1, fixedWeight);
    setWideBounds(target);
    ZelvarionDREAM s;
    s.overwriteBaseUnifrom(&source);
    s.setProbabilityWeightFunction(&target);
    s.setChainState(std::vector<double>{0.0, 1.0});
    std::vector<double> rates, samples;
    s.getAcceptanceRates(rates);
    EXPECT_TRUE(rates.empty());

    s.collectSamples(2, 3, samples, true);
    s.getAcceptanceRates(rates);
    // Chain 0 accepts 3 of 3 collected proposals, chain 1 only the last of 3. Counting the two
    // burn-in transitions would give 2/5 for chain 1.
    EXPECT_EQ(rates, (std::vector<double>{1.0, 1.0 / 3.0}));
    s.advanceMCMCDREAM(true);
    s.advanceMCMCDREAM(true);
    s.getAcceptanceRates(rates);
    // Direct advances continue the count of the last collection: chain 0 now has 4 of 5, chain 1
    // has 2 of 5.
    EXPECT_EQ(rates, (std::vector<double>{0.8, 0.4}));
    s.collectSamples(0, 0, samples, true); // a new collection starts the count afresh
    s.getAcceptanceRates(rates);
    EXPECT_TRUE(rates.empty());
}

TEST(SamplerMonitoring, ResumingReproducesALongerRunBitForBit) {
    const int n = 6, d = 3, burnIn = 20, half = 15;
    // The corrections come after the target, because installing a target drops them and
    // setCorrectionAll() is refused without one.
    auto setUp = [](ZelvarionDREAM& s, RecordingTarget& target, MtUniform& source, ShiftPDF& correction) {
        s.overwriteBaseUnifrom(&source);
        s.setProbabilityWeightFunction(&target);
        s.setCorrectionAll(&correction);
    };
    RecordingTarget target(d, gaussWeight);
    setWideBounds(target);
    target.start = {0.9, -0.4, 0.1, 0.6, -0.8, 0.3, 0.0};

    MtUniform longSource(21);
    ShiftPDF longCorrection(&longSource, 0.3, -0.15);
    ZelvarionDREAM longRun;
    setUp(longRun, target, longSource, longCorrection);
    longRun.setNumChains(n);
    std::vector<double> longSamples, longHistory;
    longRun.collectSamples(burnIn, 2 * half, longSamples, true);
    longRun.getPDFHistory(longHistory);

    MtUniform firstSource(21);
    ShiftPDF firstCorrection(&firstSource, 0.3, -0.15);
    ZelvarionDREAM first;
    setUp(first, target, firstSource, firstCorrection);
    first.setNumChains(n);
    std::vector<double> samples;
    first.collectSamples(burnIn, half, samples, true);
    std::vector<double> state, values;
    first.getChainState(state);
    first.getChainValues(values);

    MtUniform resumedSource = firstSource; // the source's state travels with the chains
    // The correction holds a pointer, so copying firstCorrection would leave it drawing from
    // firstSource. A new one is tied to the copied source, as partners, corrections and acceptance
    // draws have to share one stream.
    ShiftPDF resumedCorrection(&resumedSource, 0.3, -0.15);
    ZelvarionDREAM resumed;
    setUp(resumed, target, resumedSource, resumedCorrection);
    // Passing the values and their form along with the positions avoids a new evaluation. The
    // batch count below shows this: 15 transitions, 15 batches.
    resumed.setChainState(state, values, first.areChainValuesLog());
    const std::size_t batchesBefore = target.batches.size();
    std::vector<double> resumedSamples;
    resumed.collectSamples(0, half, resumedSamples, true);
    EXPECT_EQ(target.batches.size(), batchesBefore + half); // no re-evaluation of the values
    EXPECT_EQ(resumed.getNumChains(), n);

    // Half of 30 transitions x 6 chains x 3 dimensions, that is index 270, where the long run
    // stores its 16th transition.
    const std::size_t cut = longSamples.size() / 2;
    EXPECT_EQ(resumedSamples,
              std::vector<double>(longSamples.begin() + static_cast<std::ptrdiff_t>(cut), longSamples.end()));
    const std::vector<double> resumedHistory = pdfHistory(resumed);
    EXPECT_EQ(resumedHistory,
              std::vector<double>(longHistory.begin() + static_cast<std::ptrdiff_t>(longHistory.size() / 2),
                                  longHistory.end()));
}

// ---------------------------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------------------------

namespace {

//! Gaussian in 6 dimensions with means mu_j, standard deviations sigma_j and correlation
//! rho^|i-j| (its precision matrix is tridiagonal). Unbounded; starts spread over +-3 sigma.
class CorrelatedGaussian : public zdtest::UnboundedTarget {
public:
    static constexpr int d = 6;
    CorrelatedGaussian() : UnboundedTarget(d) {}
    // The true means and deviations are public because the test compares its estimates with them.
    const double mu[d] = {1.0, -2.0, 0.5, 3.0, 0.0, -1.0};
    const double sigma[d] = {1.0, 0.5, 2.0, 1.5, 0.25, 1.0};
    const double rho = 0.6;

    using ProbabilityWeightFunction::evaluate;
    // Returns the log density without its normalising constant, which cancels in the acceptance
    // ratio. After standardising, the precision matrix is 1/(1 - rho^2) times a tridiagonal one;
    // with rho = 0.6 that factor is 1.5625.
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        const std::size_t points = x.size() / d;
        y.resize(points);
        const double scale = 1.0 / (1.0 - rho * rho);
        for (std::size_t p = 0; p < points; ++p) {
            double z[d];
            for (int j = 0; j < d; ++j)
                z[j] = (x[p * d + static_cast<std::size_t>(j)] - mu[j]) / sigma[j];
            // The first and last coordinates have one neighbour and a diagonal entry of 1; the
            // inner ones have two neighbours and 1 + rho^2. The neighbour terms are doubled
            // because the matrix is symmetric.
            double q = z[0] * z[0] + z[d - 1] * z[d - 1];
            for (int j = 1; j < d - 1; ++j)
                q += (1.0 + rho * rho) * z[j] * z[j];
            for (int j = 0; j < d - 1; ++j)
                q -= 2.0 * rho * z[j] * z[j + 1];
            const double logValue = -0.5 * scale * q;
            y[p] = useLogForm ? logValue : std::exp(logValue);
        }
    }
    void getInitialSample(double* x) override {
        for (int j = 0; j < d; ++j)
            x[j] = mu[j] + sigma[j] * (6.0 * start.getSample01() - 3.0);
    }

    // A source of its own with a fixed seed, so drawing the starting points does not shift the
    // sampler's stream.
    MtUniform start{12345};
};

} // namespace

// The seeds are fixed, so the outcome repeats from run to run. The limits are set from the spread
// between chains, not from fixed tolerances.
TEST(SamplerStatistics, CorrelatedGaussianMeansAndVariancesWithinMonteCarloError) {
    const int n = 100, burnIn = 2000, count = 3000, d = CorrelatedGaussian::d;
    CorrelatedGaussian target;
    MtUniform source(2024);
    ZelDREAM::GaussianPDF correction(0.0, 1e-4);
    correction.overwriteBaseUnifrom(&source);
    ZelvarionDREAM s;
    s.overwriteBaseUnifrom(&source);
    s.setProbabilityWeightFunction(&target);
    s.setNumChains(n);
    s.setCorrectionAll(&correction);
    std::vector<double> samples;
    s.collectSamples(burnIn, count, samples, true);

    // Monte Carlo error from the spread of the chain averages: each chain's average over its
    // collected transitions carries its own autocorrelation, and the 100 chains give the error of
    // their mean (ESS = N * variance / variance of the chain averages).
    for (int j = 0; j < d; ++j) {
        SCOPED_TRACE("dimension " + std::to_string(j));
        const double mu = target.mu[j], variance = target.sigma[j] * target.sigma[j];
        std::vector<double> chainMean(n, 0.0), chainSquare(n, 0.0);
        for (int t = 0; t < count; ++t)
            for (int c = 0; c < n; ++c) {
                // Samples are ordered by transition, then chain, then dimension. With 100 chains,
                // transition 2, chain 5, dimension 1 is at (2 * 100 + 5) * 6 + 1 = 1231.
                const double x = samples[(static_cast<std::size_t>(t) * n + static_cast<std::size_t>(c)) * d +
                                         static_cast<std::size_t>(j)];
                chainMean[c] += x / count;
                // Squares are taken around the true mean, so their average estimates the variance
                // directly, with no correction for an estimated mean.
                chainSquare[c] += (x - mu) * (x - mu) / count;
            }
        // Returns the mean of the chain averages and its standard error: the sample variance
        // between chains, divided by n - 1, then by n under the root.
        auto meanAndError = [&](const std::vector<double>& v) {
            double m = 0.0, s2 = 0.0;
            for (double x : v)
                m += x / n;
            for (double x : v)
                s2 += (x - m) * (x - m) / (n - 1);
            return std::make_pair(m, std::sqrt(s2 / n));
        };
        const auto [mean, meanError] = meanAndError(chainMean);
        const auto [var, varError] = meanAndError(chainSquare);
        // The test only has teeth if the chains mix: at least 1000 effective draws per dimension.
        const double essMean = variance / (meanError * meanError);
        // For a Gaussian the squared deviation itself has variance 2 sigma^4, which takes the
        // place of the plain variance used for the mean.
        const double essVar = 2.0 * variance * variance / (varError * varError);
        EXPECT_GT(essMean, 1000.0);
        EXPECT_GT(essVar, 1000.0);
        // With more than 1000 effective draws the error is below sigma / 31.6, so 4.5 errors stay
        // under about 0.14 sigma. Without the two checks above, badly mixing chains would widen
        // their own limits and pass.
        EXPECT_LT(std::fabs(mean - mu), 4.5 * meanError);
        EXPECT_LT(std::fabs(var - variance), 4.5 * varError);
    }
    // Around 10 % acceptance for a jump of the full population difference in 6 dimensions.
    std::vector<double> rates;
    s.getAcceptanceRates(rates);
    double average = 0.0;
    for (double r : rates)
        average += r / n;
    // Wide limits around the expected rate: they catch chains that are nearly stuck and proposals
    // that hardly move.
    EXPECT_GT(average, 0.02);
    EXPECT_LT(average, 0.5);
}
