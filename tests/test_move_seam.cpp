// The move seam: a throw from any hook or the target leaves the run exactly as after the last
// completed transition; several candidates per chain, the post-evaluation hook, extra batches and
// recorded chains; the refusal of +inf values and of starts at zero density; NaN counting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "fixtures.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamArchiveMove.hpp"
#include "zeldreamFittedMove.hpp"
#include "zeldreamMultiTryMove.hpp"
#include "zeldreamSeededUniform.hpp"
#include "zeldreamTemperedMove.hpp"

namespace {

using namespace ZelDREAM;
using zdtest::acceptanceRates;
using zdtest::chainState;
using zdtest::chainValues;
using zdtest::messageOf;
using zdtest::moveState;
using zdtest::pdfHistory;

const double kInf = std::numeric_limits<double>::infinity();

//! Log density given point-wise, starting points from its own seeded source, and a throw on the
//! throwOn-th batch (counting from 1, the starting values' batch included; 0: never).
class PointTarget : public zdtest::UnboundedTarget {
public:
    PointTarget(int d, std::function<double(const double*)> f, std::uint64_t seed)
        : zdtest::UnboundedTarget(d), f(std::move(f)), starts(seed) {}
    using ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        if (++batches == throwOn)
            throw std::runtime_error("target failed");
        const std::size_t d = static_cast<std::size_t>(getNumDimensions());
        batchSizes.push_back(x.size() / d);
        y.resize(x.size() / d);
        for (std::size_t p = 0; p < y.size(); ++p) {
            const double v = f(x.data() + p * d);
            y[p] = useLogForm ? v : std::exp(v);
        }
    }
    void getInitialSample(double* x) override {
        for (int j = 0; j < getNumDimensions(); ++j)
            x[j] = 4.0 * starts.getSample01() - 2.0;
    }
    std::function<double(const double*)> f;
    SeededUniformSampler starts;
    int batches = 0;
    int throwOn = 0;
    std::vector<std::size_t> batchSizes;
};

//! Six chains in two dimensions, all with x0 below 0.
const std::vector<double> kStart = {-1.0, 0.3, -0.5, -0.2, -1.5, 0.1, -0.8, 0.9, -0.2, -0.7, -1.2, 0.4};

double gaussian(const double* x) {
    return -0.5 * (x[0] * x[0] + x[1] * x[1]);
}

enum Hook { beginHook, proposeHook, afterEvaluationHook, endHook, targetHook };

//! Forwards every hook to an inner move and throws from one of them in the transition numbered
//! throwAt (from 0, burn-in included), after the inner hook ran, so the inner move has advanced.
class ThrowingMove : public DREAMMove {
public:
    ThrowingMove(DREAMMove& inner, Hook hook, int throwAt) : inner(inner), hook(hook), throwAt(throwAt) {}
    const char* getName() const override { return inner.getName(); }
    std::string getSettings() const override { return inner.getSettings(); }
    void getState(std::vector<double>& state) const override { inner.getState(state); }
    void setState(const std::vector<double>& state) override { inner.setState(state); }
    void saveUndoPoint() override {
        ++transition;
        // The transition's first batch fails (there may be more than one per transition).
        if (hook == targetHook && transition == throwAt && target != nullptr)
            target->throwOn = target->batches + 1;
        inner.saveUndoPoint();
    }
    PointTarget* target = nullptr;
    void undoTransition() override {
        inner.undoTransition();
        if (undoFails)
            throw std::logic_error("undo failed");
    }
    void beginTransition(const DREAMMoveContext& context) override {
        inner.beginTransition(context);
        failAt(beginHook);
    }
    bool undoFails = false;
    bool propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                 double& logProposalRatio) override {
        const bool inside = inner.propose(context, chain, proposal, logProposalRatio);
        if (chain == 1)
            failAt(proposeHook);
        return inside;
    }
    std::size_t getNumCandidates(const DREAMMoveContext& context) const override {
        return inner.getNumCandidates(context);
    }
    bool proposeCandidate(const DREAMMoveContext& context, std::size_t chain, std::size_t candidate,
                          double* proposal, double& logProposalRatio) override {
        const bool inside = inner.proposeCandidate(context, chain, candidate, proposal, logProposalRatio);
        if (chain == 1)
            failAt(proposeHook);
        return inside;
    }
    bool afterEvaluation(const DREAMMoveContext& context, DREAMEvaluation& evaluation) override {
        const bool again = inner.afterEvaluation(context, evaluation);
        failAt(afterEvaluationHook);
        return again;
    }
    void endTransition(const DREAMMoveContext& context, const char* accepted, double* positions,
                       double* values) override {
        inner.endTransition(context, accepted, positions, values);
        failAt(endHook);
    }

private:
    void failAt(Hook at) const {
        if (at == hook && transition == throwAt)
            throw std::runtime_error("hook failed");
    }
    DREAMMove& inner;
    Hook hook;
    int throwAt;
    int transition = -1;
};

enum MoveKind { adaptiveKind, archiveKind, temperedKind, fittedKind, multiTryKind };
const char* const kMoveKindNames[] = {"adaptive", "archive", "tempered", "fitted", "multiple-try"};

//! A run of the Gaussian with an adaptive, archive or tempered move, seeded alike every time;
//! each adapts or records something in every transition (outlier tests every 2nd, appends and
//! thinning, swaps and ladder steps every transition).
struct SeamRun {
    explicit SeamRun(MoveKind kind, Hook hook = targetHook, int throwAt = -1)
        : target(2, gaussian, 11), source(12) {
        int chains = 5;
        if (kind == archiveKind) {
            auto* a = new ArchiveMove();
            a->setAppendInterval(1);
            // The burn-in doubles the archive (trimmed at the first collected transition), and
            // thinning happens within the collection.
            a->setArchiveCap(60);
            archive = a;
            inner.reset(a);
        } else if (kind == adaptiveKind) {
            auto* a = new AdaptiveMove();
            a->setOutlierInterval(2);
            inner.reset(a);
        } else if (kind == fittedKind) {
            auto* f = new FittedMove();
            f->setRefitInterval(5); // the refit is transition 4's
            f->setMaxComponents(1);
            inner.reset(f);
        } else if (kind == multiTryKind) {
            auto* m = new MultiTryMove();
            m->setNumTries(3);
            inner.reset(m);
        } else {
            auto* t = new TemperedMove();
            AdaptiveMove rung;
            rung.setOutlierInterval(2);
            t->setRungProposal(rung);
            t->setNumRungs(3);
            t->setSwapInterval(1);
            inner.reset(t);
            chains = 9;
        }
        auto* throwing = new ThrowingMove(*inner, hook, throwAt);
        throwing->target = &target;
        move.reset(throwing);
        zdtest::setUpSampler(sampler, &source, &target, move.get(), chains);
    }
    PointTarget target;
    SeededUniformSampler source;
    std::unique_ptr<DREAMMove> inner, move;
    ArchiveMove* archive = nullptr;
    ZelvarionDREAM sampler;
};

TEST(MoveSeam, AThrowFromAnyHookOrTheTargetLeavesTheLastCompletedTransition) {
    const int burnIn = 6, collected = 8;
    for (MoveKind kind : {adaptiveKind, archiveKind, temperedKind, fittedKind, multiTryKind}) {
        for (Hook hook : {beginHook, proposeHook, afterEvaluationHook, endHook, targetHook}) {
            for (int throwAt : {4, burnIn, 10}) {
                SCOPED_TRACE(std::string(kMoveKindNames[kind]) + ", hook " + std::to_string(hook) +
                             ", transition " + std::to_string(throwAt));
                SeamRun failing(kind, hook, throwAt);
                std::vector<double> samples;
                EXPECT_THROW(failing.sampler.collectSamples(burnIn, collected, samples, true),
                             std::runtime_error);

                // The same run stopped after the completed transitions.
                SeamRun reference(kind);
                std::vector<double> referenceSamples;
                if (throwAt < burnIn)
                    reference.sampler.collectSamples(throwAt, 0, referenceSamples, true);
                else
                    reference.sampler.collectSamples(burnIn, throwAt - burnIn, referenceSamples, true);
                if (reference.archive != nullptr && throwAt == burnIn) {
                    // Not trimmed yet: the failing transition's trim is undone.
                    EXPECT_EQ(failing.archive->getArchiveSize(), 50u);
                }
                EXPECT_EQ(chainState(failing.sampler), chainState(reference.sampler));
                EXPECT_EQ(chainValues(failing.sampler), chainValues(reference.sampler));
                EXPECT_EQ(moveState(*failing.inner), moveState(*reference.inner));
                if (throwAt >= burnIn) {
                    EXPECT_EQ(acceptanceRates(failing.sampler), acceptanceRates(reference.sampler));
                    EXPECT_EQ(pdfHistory(failing.sampler), pdfHistory(reference.sampler));
                    EXPECT_TRUE(
                        std::equal(referenceSamples.begin(), referenceSamples.end(), samples.begin()));
                }
            }
        }
    }
}

// The tempered move's record of log-likelihoods starts afresh when the chain count changed; a
// transition that fails after that restart leaves the earlier record as it was.
TEST(MoveSeam, AFailedTransitionAfterAChainCountChangeKeepsTheTemperedRecord) {
    SeamRun failing(temperedKind, endHook, 5);
    auto& tempered = static_cast<TemperedMove&>(*failing.inner);
    std::vector<double> samples;
    failing.sampler.collectSamples(2, 3, samples, true); // transitions 0 to 4
    std::vector<std::vector<double>> before;
    for (std::size_t r = 0; r < 3; ++r)
        before.push_back(tempered.getRungLogLikelihoods(r));
    ASSERT_EQ(tempered.getNumRecordedTransitions(), 3u);
    failing.sampler.setNumChains(12);
    EXPECT_THROW(failing.sampler.collectSamples(0, 2, samples, true), std::runtime_error);
    EXPECT_EQ(tempered.getNumChainsPerRung(), 3u);
    EXPECT_EQ(tempered.getNumRecordedTransitions(), 3u);
    for (std::size_t r = 0; r < 3; ++r)
        EXPECT_EQ(tempered.getRungLogLikelihoods(r), before[r]);
}

// A move derived from the adaptive one with state of its own (here: its proposals counted in
// propose()) has all of it undone, as every move's whole getState() is by default.
class CountingAdaptiveMove : public AdaptiveMove {
public:
    bool propose(const DREAMMoveContext& context, std::size_t chain, double* proposal,
                 double& logProposalRatio) override {
        ++proposals;
        return AdaptiveMove::propose(context, chain, proposal, logProposalRatio);
    }
    void getState(std::vector<double>& state) const override {
        AdaptiveMove::getState(state);
        state.push_back(proposals);
    }
    void setState(const std::vector<double>& state) override {
        if (state.empty())
            throw std::invalid_argument("ERROR: CountingAdaptiveMove::setState(): empty");
        AdaptiveMove::setState(std::vector<double>(state.begin(), state.end() - 1));
        proposals = state.back();
    }
    double proposals = 0.0;
};

TEST(MoveSeam, ADerivedAdaptiveMovesOwnStateIsUndoneWithTheTransition) {
    for (int burnIn : {2, 0}) {
        SCOPED_TRACE(burnIn);
        PointTarget target(2, gaussian, 41);
        SeededUniformSampler source(42);
        CountingAdaptiveMove move;
        ZelvarionDREAM s;
        zdtest::setUpSampler(s, &source, &target, &move, 5);
        std::vector<double> samples;
        s.collectSamples(3, 2, samples, true);
        const std::vector<double> before = moveState(move);
        target.throwOn = target.batches + 1;
        EXPECT_THROW(s.collectSamples(burnIn, 2, samples, true), std::runtime_error);
        EXPECT_EQ(moveState(move), before);
    }
}

// A move whose undo fails too: the error names both failures and carries the first one, and the
// chains are restored as after any failure.
TEST(MoveSeam, AThrowingUndoIsReportedWithTheFailureThatMadeItRun) {
    SeamRun failing(adaptiveKind, endHook, 4);
    static_cast<ThrowingMove&>(*failing.move).undoFails = true;
    SeamRun reference(adaptiveKind);
    std::vector<double> samples;
    reference.sampler.collectSamples(4, 0, samples, true);
    try {
        failing.sampler.collectSamples(6, 8, samples, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(
            message.rfind("ERROR: ZelvarionDREAM::collectSamples(): the move \"adaptive\" could not undo", 0),
            0u)
            << message;
        EXPECT_NE(message.find("undo failed"), std::string::npos) << message;
        EXPECT_NE(message.find("hook failed"), std::string::npos) << message;
        try {
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "the first failure is not nested";
        } catch (const std::runtime_error& first) {
            EXPECT_STREQ(first.what(), "hook failed");
        }
    }
    EXPECT_EQ(chainState(failing.sampler), chainState(reference.sampler));
    EXPECT_EQ(chainValues(failing.sampler), chainValues(reference.sampler));
}

//! The seeded source seen through the virtual call, which throws on draw number throwOn (from 1;
//! 0: never).
class ThrowingSource : public BaseUniform {
public:
    explicit ThrowingSource(SeededUniformSampler& inner) : inner(inner) {}
    double getSample01() const override {
        if (++draws == throwOn)
            throw std::runtime_error("source failed");
        return inner.getSample01();
    }
    SeededUniformSampler& inner;
    mutable std::size_t draws = 0;
    std::size_t throwOn = 0;
};

enum RetryMove {
    plainShared,
    plainEach,
    adaptiveRetry,
    archiveRetry,
    fittedRetry,
    temperedRetry,
    multiTryRetry,
    singleTryRetry
};
const char* const kRetryMoveNames[] = {"plain, one Gaussian correction",
                                       "plain, a correction per dimension",
                                       "adaptive",
                                       "archive",
                                       "fitted",
                                       "tempered",
                                       "multiple-try",
                                       "multiple-try, one try"};

//! A run of the Gaussian by one of the moves, used as they come (not wrapped); either the seeded
//! source itself (the moves' direct draws) or the same draws through ThrowingSource.
struct RetryRun {
    RetryRun(RetryMove kind, bool throughVirtualSource)
        : target(2, gaussian, 21), seeded(22), throwing(seeded), shared(0.0, 1e-4), first(0.0, 1e-4),
          second(0.0, 4e-4) {
        const BaseUniform* source =
            throughVirtualSource ? static_cast<const BaseUniform*>(&throwing) : &seeded;
        int chains = 6;
        if (kind == adaptiveRetry) {
            auto* a = new AdaptiveMove();
            a->setOutlierInterval(2);
            move.reset(a);
        } else if (kind == archiveRetry) {
            // The burn-in more than doubles the archive: the first collected transition trims it.
            auto* a = new ArchiveMove();
            a->setAppendInterval(1);
            archive = a;
            move.reset(a);
        } else if (kind == fittedRetry) {
            auto* f = new FittedMove();
            f->setRefitInterval(2);
            f->setMaxComponents(1);
            move.reset(f);
        } else if (kind == temperedRetry) {
            auto* t = new TemperedMove();
            t->setNumRungs(3);
            t->setSwapInterval(1);
            move.reset(t);
            chains = 9;
        } else if (kind == multiTryRetry || kind == singleTryRetry) {
            auto* m = new MultiTryMove();
            m->setNumTries(kind == singleTryRetry ? 1 : 3);
            move.reset(m);
        }
        for (GaussianPDF* g : {&shared, &first, &second})
            g->overwriteBaseUnifrom(source);
        zdtest::setUpSampler(sampler, source, &target, move.get(), chains);
        if (kind == plainShared)
            sampler.setCorrectionAll(&shared);
        if (kind == plainEach) {
            sampler.setCorrection(0, &first);
            sampler.setCorrection(1, &second);
        }
    }
    //! Everything random besides the chains and the move: the source and the pending draws.
    std::vector<double> randomState() const {
        std::vector<double> all, part;
        for (std::uint64_t word : seeded.getState())
            all.push_back(static_cast<double>(word));
        for (const GaussianPDF* g : {&shared, &first, &second}) {
            g->getState(part);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
    void setRandomState(const SeededUniformSampler::State& words,
                        const std::vector<std::vector<double>>& pending) {
        seeded.setState(words);
        shared.setState(pending[0]);
        first.setState(pending[1]);
        second.setState(pending[2]);
    }
    PointTarget target;
    SeededUniformSampler seeded;
    ThrowingSource throwing;
    GaussianPDF shared, first, second;
    std::unique_ptr<DREAMMove> move;
    ArchiveMove* archive = nullptr;
    ZelvarionDREAM sampler;
};

// A failed transition in burn-in, at the first collected one (where the archive trims) or later,
// from the target or from the source amid the proposals: the chains, their values and the move's
// state are those before it, and with the sources set back a retry gives the uninterrupted run.
TEST(MoveSeam, ARetryAfterAFailedTransitionGivesTheDrawsOfAnUninterruptedRun) {
    const int burnIn = 6, collected = 5;
    for (int kind = plainShared; kind <= singleTryRetry; ++kind) {
        for (bool fromSource : {false, true}) {
            for (int throwAt : {3, burnIn, burnIn + 2}) {
                SCOPED_TRACE(std::string(kRetryMoveNames[kind]) + (fromSource ? ", source" : ", target") +
                             " fails at transition " + std::to_string(throwAt));
                // Up to the failing transition, then the rest of the run.
                auto upTo = [&](ZelvarionDREAM& s, std::vector<double>& out) {
                    if (throwAt < burnIn)
                        s.collectSamples(throwAt, 0, out, true);
                    else
                        s.collectSamples(burnIn, throwAt - burnIn, out, true);
                };
                auto rest = [&](ZelvarionDREAM& s, std::vector<double>& out) {
                    if (throwAt < burnIn)
                        s.collectSamples(burnIn - throwAt, collected, out, true);
                    else
                        s.collectSamples(0, collected - (throwAt - burnIn), out, true);
                };
                RetryRun reference(static_cast<RetryMove>(kind), fromSource);
                std::vector<double> referenceSamples;
                upTo(reference.sampler, referenceSamples);
                const std::size_t archiveBefore = reference.archive ? reference.archive->getArchiveSize() : 0;
                rest(reference.sampler, referenceSamples);
                if (reference.archive != nullptr && throwAt == burnIn) {
                    // The older half dropped, then one append per collected transition.
                    EXPECT_EQ(reference.archive->getArchiveSize(),
                              (archiveBefore + 1) / 2 + static_cast<std::size_t>(collected) * 6);
                }

                RetryRun failing(static_cast<RetryMove>(kind), fromSource);
                std::vector<double> samples;
                upTo(failing.sampler, samples);
                const std::vector<double> positions = chainState(failing.sampler);
                const std::vector<double> values = chainValues(failing.sampler);
                const std::vector<double> state =
                    failing.move ? moveState(*failing.move) : std::vector<double>();
                const SeededUniformSampler::State words = failing.seeded.getState();
                std::vector<std::vector<double>> pending(3);
                failing.shared.getState(pending[0]);
                failing.first.getState(pending[1]);
                failing.second.getState(pending[2]);
                if (fromSource)
                    failing.throwing.throwOn = failing.throwing.draws + 7;
                else
                    failing.target.throwOn = failing.target.batches + 1;
                EXPECT_THROW(rest(failing.sampler, samples), std::runtime_error);
                EXPECT_EQ(chainState(failing.sampler), positions);
                EXPECT_EQ(chainValues(failing.sampler), values);
                if (failing.move) {
                    EXPECT_EQ(moveState(*failing.move), state);
                }

                failing.throwing.throwOn = 0;
                failing.target.throwOn = 0;
                failing.setRandomState(words, pending);
                rest(failing.sampler, samples);
                EXPECT_EQ(samples, referenceSamples);
                EXPECT_EQ(chainState(failing.sampler), chainState(reference.sampler));
                EXPECT_EQ(chainValues(failing.sampler), chainValues(reference.sampler));
                EXPECT_EQ(acceptanceRates(failing.sampler), acceptanceRates(reference.sampler));
                EXPECT_EQ(pdfHistory(failing.sampler), pdfHistory(reference.sampler));
                EXPECT_EQ(failing.randomState(), reference.randomState());
                if (failing.move) {
                    EXPECT_EQ(moveState(*failing.move), moveState(*reference.move));
                }
            }
        }
    }
}

// The plain move draws a Gaussian correction shared by every dimension inline, holding the pending
// half of each pair itself; a derived type is drawn through getSample() instead. When the source
// fails amid the proposals, both leave the correction's pending draw where its draws got to, so
// both runs carry on alike.
struct DerivedGaussian : GaussianPDF {
    using GaussianPDF::GaussianPDF;
};

TEST(MoveSeam, AFailedSourceLeavesTheSharedCorrectionsPendingDrawAsItsDrawsLeftIt) {
    for (std::size_t failingDraw : {4, 5, 7, 12}) {
        SCOPED_TRACE(failingDraw);
        std::vector<double> pending[2], samples[2], positions[2];
        for (int derived = 0; derived < 2; ++derived) {
            PointTarget target(3, gaussian, 31);
            SeededUniformSampler seeded(32);
            ThrowingSource source(seeded);
            std::unique_ptr<GaussianPDF> correction(derived ? new DerivedGaussian(0.0, 0.01)
                                                            : new GaussianPDF(0.0, 0.01));
            correction->overwriteBaseUnifrom(&source);
            ZelvarionDREAM s;
            zdtest::setUpSampler(s, &source, &target, nullptr, 4);
            s.setCorrectionAll(correction.get());
            s.collectSamples(1, 2, samples[derived], true);
            source.throwOn = source.draws + failingDraw;
            EXPECT_THROW(s.advanceMCMCDREAM(true), std::runtime_error);
            correction->getState(pending[derived]);
            s.collectSamples(0, 3, samples[derived], true);
            positions[derived] = chainState(s);
        }
        EXPECT_EQ(pending[0], pending[1]);
        EXPECT_EQ(samples[0], samples[1]);
        EXPECT_EQ(positions[0], positions[1]);
    }
}

//! K candidates per chain at fixed offsets from the chain; the move picks candidate `pick` and
//! asks for one extra batch of one point per chain (the chain itself), then sets the log
//! acceptance to `logAcceptance`.
class CandidateMove : public DREAMMove {
public:
    CandidateMove(std::size_t k, std::size_t pick, double logAcceptance)
        : k(k), pick(pick), logAcceptanceSet(logAcceptance) {}
    const char* getName() const override { return "candidates"; }
    std::string getSettings() const override { return std::string(); }
    void getState(std::vector<double>& state) const override { state.clear(); }
    void setState(const std::vector<double>&) override {}
    std::size_t getNumCandidates(const DREAMMoveContext&) const override { return k; }
    bool propose(const DREAMMoveContext&, std::size_t, double*, double&) override {
        ADD_FAILURE() << "propose() is for one candidate";
        return false;
    }
    bool proposeCandidate(const DREAMMoveContext& context, std::size_t, std::size_t candidate,
                          double* proposal, double&) override {
        for (std::size_t j = 0; j < context.numDimensions; ++j)
            proposal[j] += 0.125 * static_cast<double>(candidate + 1);
        return true;
    }
    bool afterEvaluation(const DREAMMoveContext& context, DREAMEvaluation& evaluation) override {
        rounds.push_back(evaluation.round);
        extraValueCounts.push_back(evaluation.extraValues->size());
        if (evaluation.round == 0) {
            EXPECT_EQ(evaluation.numCandidates, k);
            for (std::size_t c = 0; c < context.numChains; ++c) {
                evaluation.chosen[c] = pick;
                EXPECT_TRUE(std::isnan(evaluation.logAcceptance[c]));
                const double* x = context.population + c * context.numDimensions;
                evaluation.extraPoints->insert(evaluation.extraPoints->end(), x, x + context.numDimensions);
            }
            return true;
        }
        for (std::size_t c = 0; c < context.numChains; ++c) {
            // The extra batch evaluated the chains' own positions.
            EXPECT_EQ((*evaluation.extraValues)[c], context.values[c]);
            evaluation.logAcceptance[c] = logAcceptanceSet;
        }
        return false;
    }
    void getRecordedChains(std::size_t, char* recorded) const override { recorded[0] = 0; }
    std::size_t k, pick;
    double logAcceptanceSet;
    std::vector<std::size_t> rounds, extraValueCounts;
};

TEST(MoveSeam, CandidatesAreEvaluatedInOneBatchAndTheMoveDecides) {
    struct Case {
        double logAcceptance;
        bool moves;
    };
    for (const Case& c : {Case{0.5, true}, Case{-kInf, false}}) {
        SCOPED_TRACE(c.logAcceptance);
        PointTarget target(2, gaussian, 3);
        SeededUniformSampler source(4);
        CandidateMove move(3, 2, c.logAcceptance);
        ZelvarionDREAM s;
        zdtest::setUpSampler(s, &source, &target, &move, 4);
        std::vector<double> samples;
        s.collectSamples(0, 0, samples, true);
        const std::vector<double> start = chainState(s);
        s.collectSamples(0, 1, samples, true);
        // Starting values, then the 4 x 3 candidates in one batch, then the extra batch.
        EXPECT_EQ(target.batchSizes, (std::vector<std::size_t>{4, 12, 4}));
        EXPECT_EQ(move.rounds, (std::vector<std::size_t>{0, 1}));
        EXPECT_EQ(move.extraValueCounts, (std::vector<std::size_t>{0, 4}));
        std::vector<double> expected = start;
        if (c.moves)
            for (double& x : expected)
                x += 0.375;
        EXPECT_EQ(chainState(s), expected);
        EXPECT_EQ(acceptanceRates(s), std::vector<double>(4, c.moves ? 1.0 : 0.0));
        std::vector<char> recorded;
        s.getRecordedChains(recorded);
        EXPECT_EQ(recorded, (std::vector<char>{0, 1, 1, 1}));
    }
}

// ---------------------------------------------------------------------------------------------
// Values the sampler refuses or counts
// ---------------------------------------------------------------------------------------------

TEST(SamplerValues, InfiniteAndZeroDensityStartsAreRefused) {
    struct Case {
        const char* name;
        std::function<double(const double*)> f;
        bool logForm;
        const char* message;
    };
    const Case cases[] = {
        {"+inf log", [](const double*) { return kInf; }, true,
         "ERROR: ZelvarionDREAM::collectSamples(): chain 0 cannot start: the target's value at its starting "
         "position is +inf"},
        {"+inf weight", [](const double*) { return kInf; }, false,
         "ERROR: ZelvarionDREAM::collectSamples(): chain 0 cannot start: the target's value at its starting "
         "position is +inf"},
        {"+inf at one chain", [](const double* x) { return x[0] > 0.0 ? kInf : 0.0; }, true,
         "cannot start: the target's value at its starting position is +inf"},
        {"all -inf", [](const double*) { return -kInf; }, true,
         "ERROR: ZelvarionDREAM::collectSamples(): every chain starts at zero density"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointTarget target(2, c.f, 5);
        ZelvarionDREAM s;
        s.setProbabilityWeightFunction(&target);
        s.setNumChains(6);
        std::vector<double> samples;
        const std::string message =
            messageOf<std::runtime_error>([&] { s.collectSamples(0, 2, samples, c.logForm); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_TRUE(chainValues(s).empty());
    }
    // One chain with a finite log density is enough.
    PointTarget some(
        2, [](const double* x) { return x[0] > 0.0 ? 0.0 : -kInf; }, 5);
    ZelvarionDREAM s;
    s.setProbabilityWeightFunction(&some);
    s.setNumChains(6);
    std::vector<double> samples;
    EXPECT_NO_THROW(s.collectSamples(0, 2, samples, true));
}

TEST(SamplerValues, InfinityOrRaisedNaNDuringARunThrowsNamingTheChainAndRestores) {
    // +inf (or NaN) beyond x0 = 1.5; the chains start below and meet it after some transitions.
    for (const double bad : {kInf, std::nan("")}) {
        for (const bool logForm : {true, false}) {
            SCOPED_TRACE(std::to_string(bad) + (logForm ? " log" : " weight"));
            auto f = [bad](const double* x) { return x[0] > 1.5 ? bad : gaussian(x); };
            PointTarget target(2, f, 7);
            SeededUniformSampler source(8);
            ZelvarionDREAM s;
            s.overwriteBaseUnifrom(&source);
            s.setProbabilityWeightFunction(&target);
            s.setChainState(kStart);
            s.setRaiseOnNaN(true);
            std::vector<double> samples;
            s.collectSamples(0, 0, samples, logForm);
            std::vector<double> before, values;
            std::string message;
            for (int t = 0; t < 2000 && message.empty(); ++t) {
                before = chainState(s);
                values = chainValues(s);
                try {
                    s.advanceMCMCDREAM(logForm);
                } catch (const std::runtime_error& e) {
                    message = e.what();
                }
            }
            EXPECT_NE(message.find("ERROR: ZelvarionDREAM::collectSamples(): the target's value is "),
                      std::string::npos)
                << message;
            EXPECT_NE(message.find(std::isnan(bad) ? "is NaN at chain " : "is +inf at chain "),
                      std::string::npos)
                << message;
            EXPECT_EQ(chainState(s), before);
            EXPECT_EQ(chainValues(s), values);
        }
    }
}

TEST(SamplerValues, NaNValuesAreRejectedAndCountedPerRun) {
    // NaN on half the plane: counted, never entered, and the same draws as a target that
    // answers -inf there (a rejection either way, with its acceptance draw).
    auto nanHalf = [](const double* x) { return x[0] > 0.5 ? std::nan("") : gaussian(x); };
    auto infHalf = [](const double* x) { return x[0] > 0.5 ? -kInf : gaussian(x); };
    std::vector<double> runs[2];
    std::size_t counts[2];
    for (int k = 0; k < 2; ++k) {
        PointTarget target(2, k == 0 ? std::function<double(const double*)>(nanHalf) : infHalf, 9);
        SeededUniformSampler source(10);
        ZelvarionDREAM s;
        s.overwriteBaseUnifrom(&source);
        s.setProbabilityWeightFunction(&target);
        s.setChainState(kStart);
        s.collectSamples(5, 50, runs[k], true);
        counts[k] = s.getNumNaNValues();
        if (k == 0) {
            for (std::size_t p = 0; p < runs[k].size(); p += 2)
                EXPECT_LE(runs[k][p], 0.5);
            // A new run counts afresh.
            std::vector<double> more;
            s.collectSamples(0, 1, more, true);
            EXPECT_LE(s.getNumNaNValues(), 6u);
        }
    }
    EXPECT_GT(counts[0], 0u);
    EXPECT_EQ(counts[1], 0u);
    EXPECT_EQ(runs[0], runs[1]);
}

} // namespace
