// MPI batch evaluation: equality with serial evaluation for any number of ranks (also more ranks
// than points), failures on one rank, a caller's own communicator, the sampler, the posterior and
// grid loading on top. Run by mpiexec: every rank runs every test; rank 0 asks for batches and
// checks, the others serve.

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "zeldreamLoadGridFromModel.hpp"
#include "zeldreamMPIModelEvaluator.hpp"
#include "zeldreamMPITargetEvaluator.hpp"
#include "zeldreamSeededUniform.hpp"

namespace {

using ZelDREAM::MPIModelEvaluator;
using ZelDREAM::MPITargetEvaluator;

// Points are stored one after another, kDims coordinates each. The formulas below read x[0] and
// x[1] directly, so a larger value would leave the extra coordinates unused and a smaller one
// would read past a point.
constexpr int kDims = 2;
// Small sizes leave some ranks without points (with 4 ranks, 1 to 3 points cannot reach them all),
// and sizes such as 5 and 13 do not divide evenly among several ranks.
const std::size_t kBatchSizes[] = {1, 2, 3, 5, 8, 13};

// The rank in MPI_COMM_WORLD, whatever communicator an evaluator uses. MPI must be initialised
// before the first call, which includes constructing the models below.
int worldRank() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

int worldSize() {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return size;
}

// Both forms describe one function: the log form returns s, the other exp(s). At the origin s =
// sin(0.2), about 0.199, and the plain form gives about 1.22.
double pointValue(const double* x, bool useLogForm) {
    const double s = std::sin(1.3 * x[0] + 0.2) * std::exp(-0.4 * x[1] * x[1]) - 0.5 * x[0] * x[0];
    return useLogForm ? s : std::exp(s);
}

// No random numbers are involved, so repeated calls give the same points, and a shorter batch is
// the beginning of a longer one. Coordinates stay within [-0.9, 0.9], inside the box of
// PointwiseTarget; the first point is about (0.266, 0.711).
std::vector<double> makePoints(std::size_t numPoints) {
    std::vector<double> x(numPoints * kDims);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.9 * std::sin(0.61 * static_cast<double>(i) + 0.3);
    return x;
}

// Compares bytes, not values: 0.0 and -0.0 differ here, while NaNs with the same bits agree. A
// size mismatch ends only this helper, before memcmp could read past the shorter vector; the
// calling test goes on.
void expectSameBits(const std::vector<double>& expected, const std::vector<double>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    // An empty vector may return a null data(), which memcmp must not be given even for zero
    // bytes.
    if (!expected.empty()) {
        EXPECT_EQ(0, std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(double)));
    }
}

// Two outputs per point; vector or array form. Throws on the rank numbered failOnRank (of the
// world) for every point it gets.
class PointwiseModel : public ZelDREAM::CustomModelWrapper {
public:
    // Each rank decides at construction whether it is the failing one, so the same constructor
    // call on all ranks yields one failing model. The default of -1 matches no rank.
    explicit PointwiseModel(bool arrayForm = false, int failOnRank = -1)
        : arrayForm(arrayForm), fails(failOnRank == worldRank()) {}
    int getNumDimensions() const override { return kDims; }
    int getNumOutputs() const override { return 2; }
    // Writes into storage the caller has already sized, two outputs per point. In vector form it
    // leaves y untouched, so outputs that arrive must have come from the other overload.
    void evaluate(const double* x, int numPoints, double* y) const override {
        if (arrayForm)
            for (int p = 0; p < numPoints; ++p)
                outputs(x + p * kDims, y + 2 * p);
    }
    // In array form y comes back empty, which leaves the array overload as the only source of
    // outputs.
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        y.clear();
        if (arrayForm)
            return;
        y.resize(x.size() / kDims * 2);
        for (std::size_t p = 0; p < x.size() / kDims; ++p)
            outputs(x.data() + p * kDims, y.data() + 2 * p);
    }
    void outputs(const double* x, double* y) const {
        // The check sits in the per-point function, so a rank that gets no points does not fail.
        // The rank in the text lets the tests tell whose message reached rank 0.
        if (fails)
            throw std::domain_error("model failure on rank " + std::to_string(worldRank()));
        y[0] = pointValue(x, true);
        y[1] = std::cos(x[0] - 2.0 * x[1]);
    }

private:
    bool arrayForm;
    bool fails;
};

// The target in kDims dimensions on [-1, 1]^d, vector forms.
class PointwiseTarget : public zdtest::BoxTarget {
public:
    PointwiseTarget() : BoxTarget(kDims, -1.0, 1.0) {}
    using ProbabilityWeightFunction::evaluate;
    // One value per point: the size of y follows from x, so an empty x gives an empty y.
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        y.resize(x.size() / kDims);
        for (std::size_t p = 0; p < y.size(); ++p)
            y[p] = pointValue(x.data() + p * kDims, useLogForm);
    }
    // A fixed point inside the box that takes no random draw, so repeated runs can start alike.
    void getInitialSample(double* x) override {
        x[0] = 0.1;
        x[1] = -0.2;
    }
};

// Rank 0 runs `checks` and then stops the workers; the other ranks serve meanwhile.
template <class Evaluator, class Checks> void onRootWhileWorkersServe(Evaluator& evaluator, Checks checks) {
    // The rank is that of the evaluator's communicator, so with split communicators each group has
    // its own root. The checks must catch the exceptions they expect, because stopWorkers() has to
    // be reached for serve() to return on the other ranks. A fatal assertion inside the checks
    // only leaves the lambda, and the stop still follows.
    if (evaluator.getRank() == 0) {
        checks();
        evaluator.stopWorkers();
    } else {
        evaluator.serve();
    }
}

// Calls outputs() directly and bypasses both evaluate() overloads, so the reference is the same
// for the vector and the array form and involves no MPI.
std::vector<double> serialOutputs(const PointwiseModel& model, const std::vector<double>& x) {
    std::vector<double> y(x.size() / kDims * 2);
    for (std::size_t p = 0; p < x.size() / kDims; ++p)
        model.outputs(x.data() + p * kDims, y.data() + 2 * p);
    return y;
}

// --------------------------------------------------------------------------------------------

TEST(MPIModelEvaluation, EqualsSerialBitForBitWhateverTheNumberOfRanks) {
    for (bool arrayForm : {false, true}) {
        PointwiseModel model(arrayForm);
        // Constructed on every rank, in the same order of forms, before the roles split into
        // asking and serving.
        MPIModelEvaluator parallel(&model, MPI_COMM_WORLD);
        EXPECT_EQ(worldSize(), parallel.getNumRanks());
        onRootWhileWorkersServe(parallel, [&] {
            for (std::size_t numPoints : kBatchSizes) {
                SCOPED_TRACE(std::string(arrayForm ? "array" : "vector") +
                             " form, P=" + std::to_string(numPoints));
                const std::vector<double> x = makePoints(numPoints);
                const std::vector<double> expected = serialOutputs(model, x);
                // The array overload gets only a raw pointer, so its result needs full size
                // beforehand; the vector result starts empty and has to be sized by the evaluator.
                std::vector<double> viaVector, viaArray(expected.size(), 0.0);
                parallel.evaluate(x, viaVector);
                expectSameBits(expected, viaVector);
                parallel.evaluate(x.data(), static_cast<int>(numPoints), viaArray.data());
                expectSameBits(expected, viaArray);
            }
            // An empty batch stays on rank 0 and the next batch still works.
            std::vector<double> y;
            parallel.evaluate(std::vector<double>(), y);
            EXPECT_TRUE(y.empty());
            parallel.evaluate(makePoints(3), y);
            EXPECT_EQ(6u, y.size());
        });
    }
}

TEST(MPITargetEvaluation, EqualsSerialBitForBitInBothForms) {
    PointwiseTarget target;
    MPITargetEvaluator parallel(&target, MPI_COMM_WORLD);
    onRootWhileWorkersServe(parallel, [&] {
        for (bool useLog : {false, true})
            for (std::size_t numPoints : kBatchSizes) {
                const std::vector<double> x = makePoints(numPoints);
                std::vector<double> expected, actual;
                // The reference comes from rank 0's own target without the evaluator; the workers
                // are waiting in serve() meanwhile.
                target.evaluate(x, expected, useLog);
                parallel.evaluate(x, actual, useLog);
                expectSameBits(expected, actual);
            }
    });
}

TEST(MPIModelEvaluation, FailureOnOneRankNamesTheRankAndTheWorkersStayReady) {
    // The last rank fails. In a run with a single rank that is rank 0 itself, hence the two
    // branches below.
    const int failing = worldSize() - 1;
    PointwiseModel model(false, failing);
    MPIModelEvaluator parallel(&model, MPI_COMM_WORLD);
    onRootWhileWorkersServe(parallel, [&] {
        // Enough points for every rank to get some.
        const std::vector<double> x = makePoints(static_cast<std::size_t>(2 * worldSize()));
        // Starts with one element so that the emptiness check after the failure shows that
        // evaluate() cleared it, rather than that it was empty all along.
        std::vector<double> y(1, 0.0);
        // The second round can only end the same way if the workers went back to waiting after the
        // first failure.
        for (int round = 0; round < 2; ++round) {
            if (failing == 0) {
                // Rank 0's own failure passes on unchanged.
                EXPECT_THROW(parallel.evaluate(x, y), std::domain_error);
            } else {
                try {
                    parallel.evaluate(x, y);
                    ADD_FAILURE() << "no exception";
                } catch (const std::runtime_error& e) {
                    const std::string message = e.what();
                    // Searching backwards from position 0 can match only at the start, so this
                    // tests for a prefix.
                    EXPECT_EQ(0u, message.rfind("ERROR:", 0)) << message;
                    EXPECT_NE(std::string::npos,
                              message.find("rank " + std::to_string(failing) + ": model failure on rank " +
                                           std::to_string(failing)))
                        << message;
                }
            }
            EXPECT_TRUE(y.empty());
        }
        // More ranks than points: the failing last rank gets none, so the batch succeeds.
        if (failing > 0) {
            // With 4 ranks this asks for 3 points and expects 6 outputs.
            parallel.evaluate(makePoints(static_cast<std::size_t>(failing)), y);
            EXPECT_EQ(static_cast<std::size_t>(2 * failing), y.size());
        }
    });
}

TEST(MPIModelEvaluation, FailuresOnRankZeroAndAWorkerGiveRankZerosException) {
    if (worldSize() < 2)
        GTEST_SKIP() << "needs a worker rank";
    // Every rank fails.
    class AlwaysFailing : public PointwiseModel {
    public:
        using PointwiseModel::evaluate;
        // Throws std::length_error, a type the other tests' models do not use, so catching it on
        // rank 0 shows that the original exception arrived and not a std::runtime_error made from
        // a worker's message.
        void evaluate(const std::vector<double>&, std::vector<double>&) const override {
            throw std::length_error("failed on rank " + std::to_string(worldRank()));
        }
    } model;
    MPIModelEvaluator parallel(&model, MPI_COMM_WORLD);
    onRootWhileWorkersServe(parallel, [&] {
        std::vector<double> y;
        try {
            parallel.evaluate(makePoints(8), y);
            ADD_FAILURE() << "no exception";
        } catch (const std::length_error& e) {
            EXPECT_STREQ("failed on rank 0", e.what());
        }
    });
}

TEST(MPIModelEvaluation, WorksOnACommunicatorOfTheCallersOwn) {
    // Two groups, even and odd world ranks, each with its own rank 0 and its own batches.
    MPI_Comm half = MPI_COMM_NULL;
    // The world rank as key keeps the order within each group: of 5 ranks, 0, 2 and 4 form one
    // group and 1 and 3 the other, with world ranks 0 and 1 as their roots.
    ASSERT_EQ(MPI_SUCCESS, MPI_Comm_split(MPI_COMM_WORLD, worldRank() % 2, worldRank(), &half));
    {
        // This block ends the evaluator's life before its communicator is freed below.
        PointwiseModel model;
        MPIModelEvaluator parallel(&model, half);
        int halfSize = 0;
        MPI_Comm_size(half, &halfSize);
        EXPECT_EQ(halfSize, parallel.getNumRanks());
        onRootWhileWorkersServe(parallel, [&] {
            // The two roots ask for different batches, 7 points on world rank 0 and 8 on world
            // rank 1, so results that crossed between the groups would not match.
            const std::vector<double> x = makePoints(7 + static_cast<std::size_t>(worldRank()));
            std::vector<double> y;
            parallel.evaluate(x, y);
            expectSameBits(serialOutputs(model, x), y);
        });
    }
    MPI_Comm_free(&half);
}

TEST(MPIModelEvaluation, MisuseIsRefused) {
    PointwiseModel model;
    MPIModelEvaluator parallel(&model, MPI_COMM_WORLD);
    std::vector<double> y;
    if (parallel.getRank() == 0) {
        // Rank 0 must get the exception instead of waiting as a worker; a blocked serve() here
        // would keep the stop below from being sent.
        EXPECT_THROW(parallel.serve(), std::logic_error);
        parallel.stopWorkers();
        parallel.stopWorkers(); // a second stop does nothing
        EXPECT_THROW(parallel.evaluate(makePoints(2), y), std::logic_error);
    } else {
        // A refused call on a worker must leave it able to serve, since it still has to take rank
        // 0's stop in the next step.
        EXPECT_THROW(parallel.evaluate(makePoints(2), y), std::logic_error);
        parallel.serve();
        parallel.serve(); // already stopped: returns at once
    }
    // These run on every rank, after the workers have returned from serve().
    EXPECT_THROW(MPIModelEvaluator(nullptr, MPI_COMM_WORLD), std::invalid_argument);
    EXPECT_THROW(MPIModelEvaluator(&model, MPI_COMM_NULL), std::invalid_argument);
}

// --------------------------------------------------------------------------------------------

std::vector<double> runSampler(ZelDREAM::ProbabilityWeightFunction& target, std::vector<double>& history) {
    // A new source with the same seed and a new sampler for each call, so two calls differ only in
    // the target they are given. The source is declared first and therefore outlives the sampler
    // that draws from it.
    ZelDREAM::SeededUniformSampler source(17);
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    sampler.setNumChains(9);
    std::vector<double> samples;
    sampler.collectSamples(5, 30, samples, true);
    // The history is compared as well as the samples, so a wrong target value shows even where it
    // did not change which proposals were accepted.
    sampler.getPDFHistory(history);
    return samples;
}

// The sampler's samples and values on `parallel` equal the serial run's on `target`, bit for bit.
void expectSameRunAsSerial(ZelDREAM::ProbabilityWeightFunction& target,
                           ZelDREAM::ProbabilityWeightFunction& parallel) {
    std::vector<double> serialHistory, parallelHistory;
    const std::vector<double> serial = runSampler(target, serialHistory);
    const std::vector<double> distributed = runSampler(parallel, parallelHistory);
    expectSameBits(serial, distributed);
    expectSameBits(serialHistory, parallelHistory);
}

TEST(MPISampler, SamplesOnAnMPITargetEqualTheSerialRun) {
    PointwiseTarget target;
    MPITargetEvaluator parallel(&target, MPI_COMM_WORLD);
    onRootWhileWorkersServe(parallel, [&] { expectSameRunAsSerial(target, parallel); });
}

TEST(MPITimeout, PointToPointBatchesEqualTheSerialRunAndNameAFailingRank) {
    // A timeout far beyond any batch: the point-to-point protocol, same results as serial.
    PointwiseTarget target;
    MPITargetEvaluator parallel(&target, MPI_COMM_WORLD, 60.0);
    EXPECT_EQ(60.0, parallel.getTimeout());
    onRootWhileWorkersServe(parallel, [&] { expectSameRunAsSerial(target, parallel); });
    // The last rank again, now under the timeout protocol, whose message has its own wording. With
    // a single rank only the exception and the cleared y are checked.
    const int failing = worldSize() - 1;
    PointwiseModel model(false, failing);
    MPIModelEvaluator models(&model, MPI_COMM_WORLD, 60.0);
    onRootWhileWorkersServe(models, [&] {
        const std::vector<double> x = makePoints(static_cast<std::size_t>(2 * worldSize()));
        std::vector<double> y;
        for (int round = 0; round < 2; ++round) {
            try {
                models.evaluate(x, y);
                ADD_FAILURE() << "no exception";
            } catch (const std::exception& e) {
                if (failing > 0) {
                    EXPECT_NE(std::string::npos,
                              std::string(e.what()).find("failed on MPI rank " + std::to_string(failing)))
                        << e.what();
                }
            }
            EXPECT_TRUE(y.empty());
        }
    });
    // A negative timeout is refused on every rank.
    EXPECT_THROW(MPIModelEvaluator(&model, MPI_COMM_WORLD, -1.0), std::invalid_argument);
}

// A target that calls the evaluator that runs it from inside its first slice on each rank.
class ReentrantTarget : public PointwiseTarget {
public:
    using PointwiseTarget::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        // The pointer is cleared before the nested call, so each rank re-enters just once. The
        // refusal then leaves this function as an exception, and the next batch is evaluated
        // normally.
        if (ZelDREAM::ProbabilityWeightFunction* once = outer) {
            outer = nullptr;
            std::vector<double> inner;
            once->evaluate(x, inner, useLogForm);
        }
        PointwiseTarget::evaluate(x, y, useLogForm);
    }
    ZelDREAM::ProbabilityWeightFunction* outer = nullptr;
};

TEST(MPITargetEvaluation, ATargetCallingItsOwnEvaluatorIsRefusedAndTheWorkersStayReady) {
    // Runs with a zero timeout and with a long one, because the refusal has to hold in both modes.
    for (double timeout : {0.0, 60.0}) {
        ReentrantTarget target;
        MPITargetEvaluator parallel(&target, MPI_COMM_WORLD, timeout);
        // Set on every rank before any batch, so that whichever rank gets a slice makes the nested
        // call.
        target.outer = &parallel;
        onRootWhileWorkersServe(parallel, [&] {
            std::vector<double> y;
            try {
                parallel.evaluate(makePoints(static_cast<std::size_t>(2 * worldSize())), y, true);
                ADD_FAILURE() << "no exception";
            } catch (const std::logic_error& e) {
                EXPECT_EQ(0u, std::string(e.what()).rfind("ERROR: MPITargetEvaluator::evaluate(): ", 0))
                    << e.what();
            }
            parallel.evaluate(makePoints(5), y, true);
            EXPECT_EQ(5u, y.size());
        });
    }
}

// A target that, on one rank, stops answering at its `silentCall`-th batch until rank 0 sends it
// a word on MPI_COMM_WORLD: a rank that hangs (or died, for all rank 0 can tell).
class SilentTarget : public PointwiseTarget {
public:
    SilentTarget(int silentRank, int silentCall)
        : silent(worldRank() == silentRank), silentCall(silentCall) {}
    using PointwiseTarget::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        // The short-circuit means that only the silent rank counts its batches. With silentCall =
        // 4, calls 1 to 3 answer normally and the fourth blocks in MPI_Recv.
        if (silent && ++calls == silentCall) {
            int word = 0;
            MPI_Recv(&word, 1, MPI_INT, 0, kWakeTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
        PointwiseTarget::evaluate(x, y, useLogForm);
    }
    static constexpr int kWakeTag = 99;

private:
    bool silent;
    int silentCall;
    int calls = 0;
};

TEST(MPITimeout, ASilentRankIsNamedAfterTheTimeoutWithTheChainsRestored) {
    if (worldSize() < 2)
        GTEST_SKIP() << "needs a worker rank";
    // The last rank is never rank 0 here, because the test is skipped with fewer than two ranks.
    // Rank 0 has to stay free to notice the silence and send the wake-up word.
    const int silentRank = worldSize() - 1;
    // The first batch starts the chains, the next two are transitions; the fourth hangs.
    SilentTarget target(silentRank, 4);
    MPITargetEvaluator parallel(&target, MPI_COMM_WORLD, 0.5);
    // The workers, the silent one included, stay in serve() until the stop at the end of the test;
    // everything below runs on rank 0 alone.
    if (parallel.getRank() != 0) {
        parallel.serve();
        return;
    }
    ZelDREAM::SeededUniformSampler source(5);
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&parallel);
    sampler.setNumChains(3 * worldSize());
    std::vector<double> samples, stateBefore, valuesBefore, state, values;
    // Uses up three batches, the chains' start and two transitions, so the state saved next is the
    // last one before the hang.
    sampler.collectSamples(0, 2, samples, true);
    sampler.getChainState(stateBefore);
    sampler.getChainValues(valuesBefore);
    try {
        // The first of these five transitions is the fourth batch, so none completes and the
        // chains must still be at the saved state.
        sampler.collectSamples(0, 5, samples, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("ERROR: MPITargetEvaluator::evaluate(): MPI rank " + std::to_string(silentRank) +
                      " did not answer within 0.5 s",
                  std::string(e.what()));
    }
    sampler.getChainState(state);
    sampler.getChainValues(values);
    expectSameBits(stateBefore, state);
    expectSameBits(valuesBefore, values);
    // Spent: a later batch is refused at once.
    std::vector<double> y;
    EXPECT_THROW(parallel.evaluate(makePoints(4), y, true), std::logic_error);
    // Wake the silent rank, which then finishes the abandoned batch and takes the stop.
    int word = 1;
    // Has to come before the end of the test: until this word arrives the silent rank is blocked
    // inside evaluate() and cannot return to serve() to take the stop.
    MPI_Send(&word, 1, MPI_INT, silentRank, SilentTarget::kWakeTag, MPI_COMM_WORLD);
    parallel.stopWorkers();
}

TEST(MPISampler, PosteriorOnAnMPIModelEqualsTheSerialPosterior) {
    PointwiseModel model;
    MPIModelEvaluator parallel(&model, MPI_COMM_WORLD);
    onRootWhileWorkersServe(parallel, [&] {
        const double variance = 0.4;
        const std::vector<double> data = {0.2, 0.7};
        ZelDREAM::GaussianLikelihood likelihood(2, ZelDREAM::covariance_scalar, &variance, 1, data.data());
        ZelDREAM::UniformPDF prior(-1.0, 1.0);
        std::vector<double> samples[2], history[2];
        // The first pass evaluates the model on rank 0 alone, the second spreads it over the
        // ranks; all else in the loop is the same for both.
        const ZelDREAM::CustomModelWrapper* models[2] = {&model, &parallel};
        for (int k = 0; k < 2; ++k) {
            // A new source with the same seed in each pass. One shared by both passes would go on
            // from where the serial run ended and give the second run other draws.
            ZelDREAM::SeededUniformSampler priorSource(23);
            prior.overwriteBaseUnifrom(&priorSource);
            ZelDREAM::PosteriorFromModel posterior(models[k]);
            posterior.setLikelihood(&likelihood);
            for (int j = 0; j < kDims; ++j)
                posterior.overwritePDF(j, &prior);
            samples[k] = runSampler(posterior, history[k]);
        }
        expectSameBits(samples[0], samples[1]);
        expectSameBits(history[0], history[1]);
    });
}

TEST(MPIGrid, GridLoadedOverTheRanksEqualsTheSerialGrid) {
    PointwiseModel model;
    MPIModelEvaluator parallel(&model, MPI_COMM_WORLD);
    onRootWhileWorkersServe(parallel, [&] {
        ZelGrid::ZelvarionSparseGrid serial, distributed;
        // Both grids are built with identical arguments, and the 2 outputs must agree with the
        // model's getNumOutputs().
        serial.makeSequenceGrid(kDims, 2, 4, ZelGrid::depth_level, ZelGrid::rule_leja);
        distributed.makeSequenceGrid(kDims, 2, 4, ZelGrid::depth_level, ZelGrid::rule_leja);
        ZelDREAM::loadGridFromModel(serial, model);
        ZelDREAM::loadGridFromModel(distributed, parallel);
        std::vector<double> expected, actual;
        // Compares the grids by what they return at five points, so both the loaded values and
        // their order over the grid's points matter.
        serial.evaluateBatch(makePoints(5), expected);
        distributed.evaluateBatch(makePoints(5), actual);
        expectSameBits(expected, actual);
    });
}

} // namespace

int main(int argc, char** argv) {
    // Comes before the tests because they ask for the world rank and size, as does the printer
    // choice below.
    MPI_Init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (worldRank() != 0) {
        ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
        // Release() hands ownership to the caller, hence the delete. Only rank 0 then prints
        // results; failures on other ranks show through the exit code.
        delete listeners.Release(listeners.default_result_printer());
    }
    // All ranks must run the same tests in the same order, since each batch on rank 0 relies on
    // the others serving in the same test.
    int result = RUN_ALL_TESTS();
    int worst = 0;
    // The largest result goes to every rank: results of 0, 1 and 0 make all three exit with 1, so
    // a check that failed only on a worker still fails the run. It is a collective call and has to
    // precede MPI_Finalize().
    MPI_Allreduce(&result, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return worst;
}
