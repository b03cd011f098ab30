// The sampler against hostile input: a null source, NaN bounds, starting points outside the bounds
// or NaN, NaN starting values and sizes beyond memory are refused without changing anything; a
// failed collection keeps exactly its completed transitions. Also thinned collections and the
// progress callback, whose throwing must leave the same consistent state.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "zeldreamSeededUniform.hpp"

using zdtest::messageOf;
using zdtest::RecordingTarget;
using zdtest::ThrowingTarget;
using ZelDREAM::SamplingProgress;
using ZelDREAM::SeededUniformSampler;
using ZelDREAM::ZelvarionDREAM;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Log weight is -|x|²/2 without a normalizing constant, so the origin gives 0 in log form and 1
// otherwise. A NaN coordinate carries through the sum into the result.
double gaussWeight(const double* x, int d, bool useLogForm) {
    double s = 0.0;
    for (int j = 0; j < d; ++j)
        s -= 0.5 * x[j] * x[j];
    return useLogForm ? s : std::exp(s);
}

// NaN wherever the first coordinate is above 0.5, so one chosen starting point has a NaN value.
double nanAboveHalf(const double* x, int d, bool useLogForm) {
    // The comparison is strict: x[0] = 0.5 still gets a finite value. A NaN x[0] compares false,
    // yet gaussWeight then returns NaN anyway.
    return x[0] > 0.5 ? kNaN : gaussWeight(x, d, useLogForm);
}

//! Recording target inside [-1, 1]^d whose starting points differ from chain to chain (or are
//! `start` when set, for every chain), and which throws on its k-th vector-form evaluate().
class StartTarget : public ThrowingTarget {
public:
    StartTarget(int d, Weight weight) : ThrowingTarget(d, weight) {}
    void getInitialSample(double* x) override {
        // Raised before use, so the first call works with 1: coordinate 0 gets 0.1 * (7 % 13) -
        // 0.6 = 0.1 and coordinate 1 gets 0.1 * (10 % 13) - 0.6 = 0.4.
        ++initialSampleCalls;
        // The remainder lies in 0..12, which keeps each coordinate within [-0.6, 0.6] and so
        // inside the bounds. A `start` shorter than d is repeated cyclically.
        for (int j = 0; j < d; ++j)
            x[j] = start.empty() ? 0.1 * static_cast<double>((initialSampleCalls * 7 + j * 3) % 13) - 0.6
                                 : start[static_cast<std::size_t>(j) % start.size()];
    }
};

//! A seeded sampler of N chains on a d-dimensional Gaussian in [-1, 1]^d with small Gaussian
//! corrections; two of the same seed run the same transitions.
struct SeededSampler {
    // Two instances built with equal arguments behave as twins: a test disturbs one and uses the
    // other as the reference for what an undisturbed run gives.
    SeededSampler(int d, int n, std::uint64_t seed, RecordingTarget::Weight weight = gaussWeight)
        : target(d, weight), source(seed), correction(0.0, 0.01) {
        correction.setThreadSave(true);
        // The correction and the sampler draw from the same source, so comparing source.getState()
        // between two runs covers the draws of both.
        correction.overwriteBaseUnifrom(&source);
        sampler.overwriteBaseUnifrom(&source);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setNumChains(n);
        sampler.setCorrectionAll(&correction);
    }
    std::vector<double> state() const { return zdtest::chainState(sampler); }
    std::vector<double> values() const { return zdtest::chainValues(sampler); }
    std::vector<double> history() const { return zdtest::pdfHistory(sampler); }
    std::vector<double> rates() const { return zdtest::acceptanceRates(sampler); }
    // The order of these members matters: the sampler is given the addresses of the three before
    // it, and being declared last it is destroyed first, while they still exist.
    StartTarget target;
    SeededUniformSampler source;
    ZelDREAM::GaussianPDF correction;
    ZelvarionDREAM sampler;
};

// Copies the half-open range [from, from + count). The caller must ensure that from + count does
// not exceed v.size(); nothing here checks it.
std::vector<double> slice(const std::vector<double>& v, std::size_t from, std::size_t count) {
    return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(from),
                               v.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Equal bit for bit, so that NaN entries compare too.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    // With == a NaN would differ from itself. Comparing bytes also tells 0.0 from -0.0, so it is
    // stricter there. The empty check keeps a possibly null data() away from memcmp.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Searching backwards from position 0 can match at the very start alone, so this is a prefix test.
// It also fails for "<no exception>", which is what messageOf yields when the call returns
// normally.
void expectMentions(const std::string& message, const std::vector<std::string>& words) {
    EXPECT_EQ(message.rfind("ERROR: ", 0), 0u) << message;
    for (const std::string& word : words)
        EXPECT_NE(message.find(word), std::string::npos) << "'" << word << "' missing in: " << message;
}

// The ways to start a collection, each into fresh storage that a refusal must leave untouched.
enum class Entry { vectorForm, arrayForm, newArray, thinnedVector, thinnedArray, advance };
// Kept in step with Entry by hand: an enumerator missing here is silently left out of the loops
// over the entry points.
const Entry kEntries[] = {Entry::vectorForm,    Entry::arrayForm,    Entry::newArray,
                          Entry::thinnedVector, Entry::thinnedArray, Entry::advance};

const char* entryName(Entry e) {
    switch (e) {
        case Entry::vectorForm:
            return "vector form";
        case Entry::arrayForm:
            return "array form";
        case Entry::newArray:
            return "new array";
        case Entry::thinnedVector:
            return "thinned vector form";
        case Entry::thinnedArray:
            return "thinned array form";
        case Entry::advance:
            return "advanceMCMCDREAM";
    }
    return "";
}

//! Starts a collection of numSamples through `entry` into `vec` or `array` (array entry points need
//! `array` to be large enough; advanceMCMCDREAM ignores numSamples).
void startThrough(Entry entry, ZelvarionDREAM& s, int numSamples, std::vector<double>& vec, double* array) {
    // The burn-in is 1, the thinning 2 and the target is asked for its log form. Each entry uses
    // at most one of `vec` and `array`; the other must stay as it was in any case.
    switch (entry) {
        case Entry::vectorForm:
            s.collectSamples(1, numSamples, vec, true);
            break;
        case Entry::arrayForm:
            s.collectSamples(1, numSamples, array, true);
            break;
        case Entry::newArray:
            // If the call throws, no pointer was handed out and delete[] is not reached; if it
            // returns, the array is the caller's to free.
            delete[] s.collectSamples(1, numSamples, true);
            break;
        case Entry::thinnedVector:
            s.collectSamples(1, numSamples, 2, vec, true);
            break;
        case Entry::thinnedArray:
            s.collectSamples(1, numSamples, 2, array, true);
            break;
        case Entry::advance:
            s.advanceMCMCDREAM(true);
            break;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------------------------

TEST(SamplerInputs, NullSourceIsRefusedAndTheSourceKept) {
    SeededSampler run(2, 4, 31), twin(2, 4, 31);
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { run.sampler.overwriteBaseUnifrom(nullptr); }),
              "ERROR: ZelvarionDREAM::overwriteBaseUnifrom(): needs a uniform source, not a null pointer");
    // Equal samples show that the refused call left the seeded source in place: with any other
    // source, `run` would drift away from its twin.
    std::vector<double> samples, twinSamples;
    run.sampler.collectSamples(3, 4, samples, true);
    twin.sampler.collectSamples(3, 4, twinSamples, true);
    EXPECT_EQ(samples, twinSamples);
}

TEST(SamplerInputs, NaNBoundsAreRefusedWhenTheTargetIsInstalled) {
    for (bool arrayForms : {false, true})
        for (bool lowerSide : {false, true})
            for (bool enforced : {false, true}) {
                SCOPED_TRACE(std::string(arrayForms ? "array forms" : "vector forms") +
                             (lowerSide ? ", lower" : ", upper") +
                             (enforced ? ", enforced" : ", not enforced"));
                RecordingTarget target(3, gaussWeight, arrayForms);
                (lowerSide ? target.lower : target.upper)[1] = kNaN;
                (lowerSide ? target.boundedLower : target.boundedUpper)[1] = enforced;
                ZelvarionDREAM s;
                // messageOf returns the text of the expected exception, or "<no exception>" when
                // the call completes, so one string serves both branches below.
                const std::string message =
                    messageOf<std::invalid_argument>([&] { s.setProbabilityWeightFunction(&target); });
                if (enforced) {
                    EXPECT_EQ(message,
                              std::string("ERROR: ZelvarionDREAM::setProbabilityWeightFunction(): the "
                                          "target reports a NaN ") +
                                  (lowerSide ? "lower" : "upper") + " bound for dimension 1");
                    EXPECT_EQ(s.getNumDimensions(), -1); // left cleared
                } else {
                    // A value whose side is not enforced is never read.
                    EXPECT_EQ(message, "<no exception>");
                    EXPECT_EQ(s.getNumDimensions(), 3);
                }
            }
}

TEST(SamplerInputs, BadStartsAreRefusedAtTheStartAndChangeNothing) {
    // d = 2, N = 3, bounds [-1, 1] (dimension 1 unbounded where a case says so). A first good
    // collection leaves chains, values and a history; each case then sets up a bad start, and
    // every way to start a collection must refuse it before touching anything.
    struct Case {
        const char* name;
        // Runs after the first good collection and before the snapshots, so its own changes to the
        // sampler count as the state to be preserved.
        std::function<void(SeededSampler&)> setUp;
        std::vector<std::string> words; // in the message
        // Coordinates are checked before the target is evaluated, so this is true just for the
        // case whose points are all valid and whose value is bad.
        bool evaluates;                 // the refusal comes after evaluating the starting points
    };
    const std::vector<Case> cases = {
        {"drawn start outside",
         [](SeededSampler& r) {
             // `start` has an effect when a point is drawn. Setting the chain count again, even to
             // the same 3, discards the chains of the first collection and makes the next start
             // draw.
             r.target.start = {0.25, 1.5};
             r.sampler.setNumChains(3);
         },
         {"chain 0", "coordinate 1", "getInitialSample()", "1.5", "outside the target's bounds [-1, 1]"},
         false},
        {"set state outside, one chain",
         [](SeededSampler& r) {
             // States are flat, chain after chain: coordinate j of chain c is at index c * d + j.
             // Index 2 is therefore chain 1, coordinate 0.
             r.sampler.setChainState(std::vector<double>{0.0, 0.0, -1.25, 0.5, 0.0, 0.0});
         },
         {"chain 1", "coordinate 0", "setChainState()", "-1.25"},
         false},
        {"restored state and values outside",
         [](SeededSampler& r) {
             // The smallest double above 1, at index 5 (chain 2, coordinate 1): the bound is
             // compared without tolerance. Supplying finite values along with the state does not
             // bypass the check of the coordinates.
             r.sampler.setChainState(std::vector<double>{0.0, 0.0, 0.0, 0.0, 0.0, std::nextafter(1.0, 2.0)},
                                     std::vector<double>{0.0, 0.0, 0.0}, true);
         },
         {"chain 2", "coordinate 1"},
         false},
        {"array state outside",
         [](SeededSampler& r) {
             // The pointer overload receives no length, so the array has to hold all N * d = 6
             // doubles. Index 1 is chain 0, coordinate 1.
             const double state[] = {0.0, -7.0, 0.0, 0.0, 0.0, 0.0};
             r.sampler.setChainState(state);
         },
         {"chain 0", "coordinate 1", "-7"},
         false},
        {"NaN coordinate of an unbounded dimension",
         [](SeededSampler& r) {
             // With neither side enforced there is no bound left to violate, so the NaN has to be
             // caught by a test of its own. The target is installed again after its flags change,
             // and the corrections are set again after that.
             r.target.boundedLower[1] = r.target.boundedUpper[1] = false;
             r.sampler.setProbabilityWeightFunction(&r.target);
             r.sampler.setCorrectionAll(&r.correction);
             r.sampler.setChainState(std::vector<double>{0.0, 0.0, 0.0, kNaN, 0.0, 0.0});
         },
         {"chain 1", "coordinate 1", "is NaN"},
         false},
        {"drawn NaN coordinate",
         [](SeededSampler& r) {
             r.target.start = {kNaN, 0.0};
             r.sampler.setNumChains(3);
         },
         {"chain 0", "coordinate 0", "is NaN"},
         false},
        {"NaN starting value",
         [](SeededSampler& r) {
             // Index 4 is chain 2, coordinate 0. The point 0.75 is within the bounds, but
             // nanAboveHalf gives NaN above 0.5, so the refusal has to wait for the evaluation.
             r.sampler.setChainState(std::vector<double>{0.0, 0.0, 0.0, 0.0, 0.75, 0.0});
         },
         {"chain 2", "value", "NaN"},
         true},
    };
    for (const Case& c : cases) {
        for (Entry entry : kEntries) {
            SCOPED_TRACE(std::string(c.name) + ", " + entryName(entry));
            // A fresh sampler for each pair of case and entry, so no refusal can affect the next.
            // Its three drawn starts have first coordinates 0.1, -0.5 and 0.2, none above 0.5, so
            // the first collection starts from finite values.
            SeededSampler run(2, 3, 5, nanAboveHalf);
            std::vector<double> first;
            run.sampler.collectSamples(0, 2, first, true);
            c.setUp(run);
            const std::vector<double> state = run.state(), values = run.values(), history = run.history();
            const SeededUniformSampler::State source = run.source.getState();
            const int initialCalls = run.target.initialSampleCalls;
            const std::size_t batches = run.target.batches.size();
            // The array needs room for 2 samples * 3 chains * 2 dimensions = 12 doubles, should a
            // start be accepted by mistake. The 7.0 entries reveal any write or resize.
            std::vector<double> vec(5, 7.0), array(20, 7.0);

            const std::string message = messageOf<std::runtime_error>(
                [&] { startThrough(entry, run.sampler, 2, vec, array.data()); });
            expectMentions(message, c.words);
            // Compared by bits because one case puts a NaN into the state, which == would report
            // as a change.
            EXPECT_TRUE(sameBits(run.state(), state));
            EXPECT_EQ(run.values(), values);
            EXPECT_EQ(run.history(), history);
            // An unchanged generator state shows that the refusal came before any random number
            // was drawn.
            EXPECT_EQ(run.source.getState(), source);
            EXPECT_EQ(vec, std::vector<double>(5, 7.0));
            EXPECT_EQ(array, std::vector<double>(20, 7.0));
            // The starting points of all chains are evaluated together, so a refusal that follows
            // the evaluation adds exactly one batch.
            EXPECT_EQ(run.target.batches.size(), batches + (c.evaluates ? 1u : 0u));
            // A refused drawn start is not adopted: the next start draws again.
            if (run.target.initialSampleCalls != initialCalls) {
                // Together with the comparison above, this means the state was already empty
                // before the attempt: the chains had been discarded and the rejected points were
                // not stored.
                EXPECT_TRUE(run.state().empty());
            }
        }
    }
}

// Values the sampler would refuse from its own evaluation are refused when given, and change
// nothing.
TEST(SamplerInputs, ValuesGivenToSetChainStateAreCheckedAsEvaluatedOnes) {
    struct Case {
        const char* name;
        std::vector<double> values;
        bool logForm;
        const char* message; // null: accepted
    };
    // One finite log value is enough for acceptance, even with the other chains at -inf. The
    // refusal of zero density everywhere is pinned for log values; three plain weights of 0 are
    // accepted.
    const Case cases[] = {
        {"NaN",
         {0.0, kNaN, 0.0},
         true,
         "ERROR: ZelvarionDREAM::setChainState(): got a NaN target value for chain 1"},
        {"all -inf",
         {-kInf, -kInf, -kInf},
         true,
         "ERROR: ZelvarionDREAM::setChainState(): every chain starts at zero density (all 3 log values are "
         "-inf); "
         "start at least one chain where the target is positive"},
        {"one finite", {-kInf, -1.0, -kInf}, true, nullptr},
        {"all zero weights", {0.0, 0.0, 0.0}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeededSampler run(2, 3, 5);
        std::vector<double> samples;
        run.sampler.collectSamples(0, 1, samples, true);
        const std::vector<double> state = run.state(), values = run.values();
        // Six zeros are 3 chains * 2 coordinates, well inside the bounds, so a refusal can come
        // from the values alone.
        auto set = [&] { run.sampler.setChainState(std::vector<double>(6, 0.0), c.values, c.logForm); };
        // An accepted call replaces state and values, so the checks for an unchanged sampler below
        // do not apply.
        if (c.message == nullptr) {
            EXPECT_NO_THROW(set());
            continue;
        }
        EXPECT_EQ(messageOf<std::invalid_argument>(set), c.message);
        EXPECT_EQ(run.state(), state);
        EXPECT_EQ(run.values(), values);
    }
}

TEST(SamplerInputs, SizesBeyondMemoryAreRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        int chains, dims, samples;
    };
    // With no samples the chains alone are too large: INT_MAX * 1000 doubles are about 1.7e13
    // bytes. In the last case the element count, about 4.6e21, already exceeds 2^64 (about
    // 1.8e19), so a plain product would wrap and could look small.
    const std::vector<Case> cases = {
        {"INT_MAX chains", INT_MAX, 1000, 1},
        {"INT_MAX chains, no samples", INT_MAX, 1000, 0},
        {"INT_MAX samples of 1000 chains in 1000 dimensions", 1000, 1000, INT_MAX},
        {"product beyond size_t", INT_MAX, 1000, INT_MAX},
    };
    for (const Case& c : cases) {
        for (Entry entry : kEntries) {
            // advanceMCMCDREAM ignores the sample count. With 1000 chains in 1000 dimensions it
            // would need just 8 MB for a state, which is no reason to refuse.
            if (entry == Entry::advance && c.samples != 0)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + entryName(entry));
            RecordingTarget target(c.dims, gaussWeight);
            ZelvarionDREAM s;
            s.setProbabilityWeightFunction(&target);
            s.setNumChains(c.chains);
            std::vector<double> vec(5, 7.0);
            // Far too small for a real collection, which is acceptable here because the refusal
            // has to come before anything is written.
            double array[1] = {7.0};
            const std::string message =
                messageOf<std::length_error>([&] { startThrough(entry, s, c.samples, vec, array); });
            // The message for advanceMCMCDREAM counts 0 samples, as it stores none.
            const std::string samples = std::to_string(entry == Entry::advance ? 0 : c.samples);
            expectMentions(message, {samples + " samples", std::to_string(c.chains) + " chains",
                                     std::to_string(c.dims) + " dimensions",
                                     std::to_string(ZelvarionDREAM::kMaxCollectionBytes)});
            // No starting point may be requested either: the size check precedes the start of the
            // chains.
            EXPECT_EQ(target.initialSampleCalls, 0);
            EXPECT_EQ(vec, std::vector<double>(5, 7.0));
            // The refused chain count stays set; the sampler does not fall back to another one.
            EXPECT_EQ(s.getNumChains(), c.chains);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A failed collection
// ---------------------------------------------------------------------------------------------

TEST(SamplerInputs, FailedCollectionKeepsExactlyItsCompletedTransitions) {
    // N = 3, d = 2. A first collection of 6 transitions leaves a longer history; the second
    // fails at the target's evaluation in transition `failAt` (counted over burn-in and collected
    // transitions from 0). A twin runs the second collection without a failure.
    struct Case {
        int burnIn, samples, thinning, failAt;
        std::size_t stored; // stored transitions completed before the failure
    };
    // Once burn-in is over, `stored` is (failAt - burnIn) / thinning rounded down. For {1, 4, 3,
    // 7} that is 6 / 3 = 2, and for {0, 4, 3, 11}, which fails in the last of 12 transitions, 11 /
    // 3 = 3.
    const std::vector<Case> cases = {
        {2, 5, 1, 0, 0}, {2, 5, 1, 1, 0}, {2, 5, 1, 2, 0}, {2, 5, 1, 5, 3},
        {2, 5, 1, 6, 4}, {0, 4, 3, 7, 2}, {1, 4, 3, 7, 2}, {0, 4, 3, 11, 3},
    };
    const std::size_t n = 3, d = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE("burn-in " + std::to_string(c.burnIn) + ", thinning " + std::to_string(c.thinning) +
                     ", failure in transition " + std::to_string(c.failAt));
        SeededSampler run(2, 3, 77), twin(2, 3, 77);
        std::vector<double> samples(static_cast<std::size_t>(c.samples) * n * d, 0.0), twinSamples;
        // Six transitions of 3 chains leave 18 history values, more than any case stores
        // afterwards, so leftovers of this collection would show up in the comparison of
        // histories.
        for (SeededSampler* r : {&run, &twin}) {
            std::vector<double> first;
            r->sampler.collectSamples(0, 6, first, true);
        }
        // Each transition makes one evaluation and throwOn counts from 1, hence the + 1: failAt =
        // 0 fails at the very next evaluation. The chains continue from the first collection, so
        // no evaluation of starting points comes in between.
        run.target.throwOn = run.target.evaluations + c.failAt + 1;
        EXPECT_EQ(messageOf<std::runtime_error>(
                      [&] { run.sampler.collectSamples(c.burnIn, c.samples, c.thinning, samples, true); }),
                  "target failed");
        twin.sampler.collectSamples(c.burnIn, c.samples, c.thinning, twinSamples, true);

        // The left side is the whole history, so this checks its length as well as its content. Of
        // the samples, just the completed part is compared.
        EXPECT_EQ(run.history(), slice(twin.history(), 0, c.stored * n));
        EXPECT_EQ(slice(samples, 0, c.stored * n * d), slice(twinSamples, 0, c.stored * n * d));
        // The acceptance rates cover the completed collected transitions.
        const std::size_t collected = c.failAt > c.burnIn ? static_cast<std::size_t>(c.failAt - c.burnIn) : 0;
        // A chain accepts or rejects once per transition, so its rate times the number of
        // transitions must be whole. Thinned-out transitions count too: for {0, 4, 3, 7} the
        // divisor is 7, although 2 were stored.
        for (double rate : run.rates()) {
            const double accepted = rate * static_cast<double>(collected);
            EXPECT_NEAR(accepted, std::round(accepted), 1e-9);
        }
        // A failure during burn-in or in the first collected transition leaves nothing to form a
        // rate from, and the list is empty rather than filled with zeros or NaN.
        EXPECT_EQ(run.rates().size(), collected > 0 ? n : 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Thinning
// ---------------------------------------------------------------------------------------------

TEST(SamplerThinning, KeepsEveryKthTransitionAndCountsAllForAcceptance) {
    const int burnIn = 4, count = 5;
    const std::size_t n = 4, d = 3, perTransition = n * d;
    for (int thinning : {1, 2, 5}) {
        for (bool arrayForm : {false, true}) {
            SCOPED_TRACE("thinning " + std::to_string(thinning) +
                         (arrayForm ? ", array form" : ", vector form"));
            SeededSampler thinned(3, 4, 12), full(3, 4, 12);
            // The array form writes 5 * 12 = 60 doubles and cannot resize, so the storage is made
            // larger beforehand. The vector form must cut it to the exact size.
            std::vector<double> kept(1000, 7.0), all;
            if (arrayForm)
                thinned.sampler.collectSamples(burnIn, count, thinning, kept.data(), true);
            else
                thinned.sampler.collectSamples(burnIn, count, thinning, kept, true);
            // Collecting count * thinning transitions without thinning runs the same chain moves
            // and stores each of them, giving the reference to pick from.
            full.sampler.collectSamples(burnIn, count * thinning, all, true);
            if (!arrayForm) {
                EXPECT_EQ(kept.size(), count * perTransition);
            }
            const std::vector<double> history = thinned.history(), fullHistory = full.history();
            // An ASSERT, since the slices below would read past the end of a shorter history.
            ASSERT_EQ(history.size(), count * n);
            for (std::size_t s = 0; s < static_cast<std::size_t>(count); ++s) {
                // The last transition of each group of `thinning` is the one kept. With thinning
                // 5, s = 0 maps to t = 4 and s = 4 to t = 24, the final transition of the full
                // run.
                const std::size_t t = (s + 1) * static_cast<std::size_t>(thinning) - 1;
                EXPECT_EQ(slice(kept, s * perTransition, perTransition),
                          slice(all, t * perTransition, perTransition));
                EXPECT_EQ(slice(history, s * n, n), slice(fullHistory, t * n, n));
            }
            // Equal rates show that the transitions dropped by thinning still count as proposals.
            EXPECT_EQ(thinned.rates(), full.rates());
            EXPECT_EQ(thinned.state(), full.state());
            EXPECT_EQ(thinned.source.getState(), full.source.getState());
        }
    }
}

TEST(SamplerThinning, ThinningBelowOneIsRefused) {
    for (int thinning : {0, -1, INT_MIN}) {
        SCOPED_TRACE(thinning);
        SeededSampler run(2, 3, 5);
        // One sample would need 3 * 2 = 6 doubles, more than the 4 here, so the refusal must come
        // before any write.
        std::vector<double> vec(4, 7.0), array(4, 7.0);
        const std::string expected =
            "ERROR: ZelvarionDREAM::collectSamples(): needs a thinning of at least 1";
        EXPECT_EQ(
            messageOf<std::invalid_argument>([&] { run.sampler.collectSamples(0, 1, thinning, vec, true); }),
            expected);
        EXPECT_EQ(messageOf<std::invalid_argument>(
                      [&] { run.sampler.collectSamples(0, 1, thinning, array.data(), true); }),
                  expected);
        EXPECT_EQ(vec, std::vector<double>(4, 7.0));
        EXPECT_EQ(array, std::vector<double>(4, 7.0));
        EXPECT_EQ(run.target.initialSampleCalls, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Progress callback
// ---------------------------------------------------------------------------------------------

TEST(SamplerProgress, ReportsEveryKthTransitionAndTheLastWithoutChangingTheRun) {
    // 3 burn-in and 4 * 2 collected transitions: 11 in all, reported at 3, 6, 9 and 11.
    const std::size_t n = 4;
    SeededSampler run(2, 4, 8), twin(2, 4, 8);
    std::vector<SamplingProgress> reports;
    run.sampler.setProgressCallback([&](const SamplingProgress& p) { reports.push_back(p); }, 3);
    std::vector<double> samples, twinSamples;
    run.sampler.collectSamples(3, 4, 2, samples, true);
    twin.sampler.collectSamples(3, 4, 2, twinSamples, true);
    // Equal samples and an equal generator state show that reporting neither draws random numbers
    // nor alters the chains.
    EXPECT_EQ(samples, twinSamples);
    EXPECT_EQ(run.source.getState(), twin.source.getState());

    // An ASSERT, because done[] below has four entries and a further report would index past it.
    ASSERT_EQ(reports.size(), 4u);
    const std::size_t done[] = {3, 6, 9, 11};
    for (std::size_t r = 0; r < reports.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(reports[r].doneTransitions, done[r]);
        EXPECT_EQ(reports[r].totalTransitions, 11u);
        EXPECT_EQ(reports[r].burnInTransitions, 3u);
        // At transition 3 burn-in has just ended and no proposal has been counted, so there is no
        // acceptance to give and NaN says so.
        if (done[r] <= 3) {
            EXPECT_TRUE(std::isnan(reports[r].acceptance));
        } else {
            // A whole number of accepted proposals among N per collected transition.
            const double proposals = static_cast<double>(n * (done[r] - 3));
            // The report after transition 6 covers 3 collected transitions of 4 chains, so its
            // acceptance is a multiple of 1/12.
            const double accepted = reports[r].acceptance * proposals;
            EXPECT_NEAR(accepted, std::round(accepted), 1e-9);
        }
    }
    // Each chain makes the same number of proposals, so the plain mean of the chain rates equals
    // the overall acceptance in the last report, up to rounding in the sum.
    double mean = 0.0;
    for (double rate : run.rates())
        mean += rate / static_cast<double>(n);
    EXPECT_NEAR(reports.back().acceptance, mean, 1e-15);

    // Every transition with k = 1; an empty callback removes it; k < 1 is refused and keeps it.
    reports.clear();
    run.sampler.setProgressCallback([&](const SamplingProgress& p) { reports.push_back(p); });
    // A null callback would remove the current one, but the interval of 0 is refused first. The
    // two reports counted after the next collection show that the old callback survived.
    EXPECT_EQ(
        messageOf<std::invalid_argument>([&] { run.sampler.setProgressCallback(nullptr, 0); }),
        "ERROR: ZelvarionDREAM::setProgressCallback(): needs a report interval of at least 1 transition");
    run.sampler.collectSamples(0, 2, samples, true);
    EXPECT_EQ(reports.size(), 2u);
    run.sampler.setProgressCallback(nullptr);
    run.sampler.collectSamples(0, 2, samples, true);
    EXPECT_EQ(reports.size(), 2u);
}

TEST(SamplerProgress, ThrowingCallbackLeavesAConsistentSamplerThatContinues) {
    // 2 burn-in and 5 collected transitions; the callback throws after transition 6 (the 4th
    // collected one). The twin runs 2 + 4, then both continue with 3 more.
    const std::size_t n = 3, d = 2;
    SeededSampler run(2, 3, 19), twin(2, 3, 19);
    // The callback runs once its transition is complete and recorded, so the fourth collected
    // transition counts although the callback throws: 2 burn-in + 4 = 6.
    run.sampler.setProgressCallback([](const SamplingProgress& p) {
        if (p.doneTransitions == 6)
            throw std::runtime_error("stop requested");
    });
    std::vector<double> samples, twinSamples;
    EXPECT_EQ(messageOf<std::runtime_error>([&] { run.sampler.collectSamples(2, 5, samples, true); }),
              "stop requested");
    twin.sampler.collectSamples(2, 4, twinSamples, true);
    EXPECT_EQ(run.history(), twin.history());
    // Four transitions of 3 chains in 2 dimensions are 24 doubles, the exact size of the twin's
    // vector. Entries of `samples` beyond them are not compared.
    EXPECT_EQ(slice(samples, 0, 4 * n * d), twinSamples);
    EXPECT_EQ(run.state(), twin.state());
    EXPECT_EQ(run.values(), twin.values());
    EXPECT_EQ(run.rates(), twin.rates());

    run.sampler.setProgressCallback(nullptr);
    // Without burn-in both runs go straight on from their current chains, so equal results show
    // that the interrupted run also resumed with the same generator state.
    run.sampler.collectSamples(0, 3, samples, true);
    twin.sampler.collectSamples(0, 3, twinSamples, true);
    EXPECT_EQ(samples, twinSamples);
    EXPECT_EQ(run.history(), twin.history());
}
