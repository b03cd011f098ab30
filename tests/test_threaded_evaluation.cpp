// Thread-parallel evaluation: slicing, bit-for-bit equality with serial evaluation, exceptions
// from slices, the sampler and posterior on top, grids loaded in parallel, and several samplers
// with evaluators of their own running at once (the suites are named Threaded* so that the
// ThreadSanitizer step picks them up).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"
#include "fixtures.hpp"
#include "zeldreamLoadGridFromModel.hpp"
#include "zeldreamSeededUniform.hpp"
#include "zeldreamSliceEvaluator.hpp"
#include "zeldreamThreadPool.hpp"
#include "zeldreamThreadedModelEvaluator.hpp"
#include "zeldreamThreadedTargetEvaluator.hpp"

namespace {

using ZelDREAM::ThreadedModelEvaluator;
using ZelDREAM::ThreadedTargetEvaluator;
using ZelDREAM::ThreadPool;

// Points are stored back to back, so point p starts at index p * kDims. PointwiseModel::outputs
// reads x[0], x[1] and x[2], so this can't go below 3 without changing that method.
constexpr int kDims = 3;
// A coordinate of this value makes the test target and model throw, naming the point.
constexpr double kPoison = 1.0e6;
// With 7 threads, the batch sizes below include fewer points than threads (1, 2, 3, 6), exactly as
// many (7), one more (8) and an uneven split (13). Size 0 covers the empty batch.
const int kThreadCounts[] = {1, 2, 7};
const std::size_t kBatchSizes[] = {0, 1, 2, 3, 6, 7, 8, 13, 64};

// Rounding-sensitive value of one point, so any mix-up of points or slices shows.
double pointValue(const double* x, int d, bool useLogForm) {
    // The shift by j inside the sine makes the coordinates non-interchangeable, so reading a point
    // at a wrong offset changes the sum. The terms are added in a fixed order, which is why the
    // same point gives the same bits on whichever thread it is computed.
    double s = 0.0;
    for (int j = 0; j < d; ++j)
        s += std::sin(1.7 * x[j] + j) * std::exp(-0.3 * x[j] * x[j]);
    return useLogForm ? s : std::exp(s);
}

// Only the first coordinate is tested, so a test poisons point p by writing to x[p * kDims]. The
// exact comparison works because the tests store this very constant. The reported number is the
// index the caller counts with, which is the position inside a slice when the caller was handed
// only a slice.
void throwIfPoisoned(const double* x, std::size_t point) {
    if (x[0] == kPoison)
        throw std::invalid_argument("poisoned point " + std::to_string(point));
}

// The values are sines, so each lies within [-1, 1], inside the box of PointwiseTarget, and can't
// equal kPoison. No randomness is involved: equal arguments give equal points.
std::vector<double> makePoints(std::size_t numPoints, int d) {
    std::vector<double> x(numPoints * static_cast<std::size_t>(d));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.37 * static_cast<double>(i) + 0.1);
    return x;
}

// Thread-safe target in kDims dimensions on [-1, 1]^d: implements the vector forms, or only the
// array forms; counts evaluated points atomically.
class PointwiseTarget : public zdtest::BoxTarget {
public:
    explicit PointwiseTarget(bool arrayForms = false) : BoxTarget(kDims, -1.0, 1.0), arrayForms(arrayForms) {}
    void evaluate(int numPoints, const double* x, double* y, bool useLogForm) override {
        // Returning with y untouched stands for a target that has no array form. The counters are
        // skipped too, so trying the unsupported form leaves no trace in the counts.
        if (!arrayForms)
            return;
        ++numCalls;
        for (int p = 0; p < numPoints; ++p) {
            // A poisoned point leaves the loop before numEvaluated is raised, so a failed call
            // counts in numCalls but adds none of its points to numEvaluated.
            throwIfPoisoned(x + p * kDims, static_cast<std::size_t>(p));
            y[p] = pointValue(x + p * kDims, kDims, useLogForm);
        }
        numEvaluated += numPoints;
    }
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        // Clearing comes before the form check, so an unsupported vector form hands back an empty
        // y even when the caller passed in old values. That makes it distinguishable from a served
        // batch of one or more points.
        y.clear();
        if (arrayForms)
            return;
        ++numCalls;
        const std::size_t numPoints = x.size() / kDims;
        for (std::size_t p = 0; p < numPoints; ++p) {
            // If this throws, y already holds the values of the points before the poisoned one, so
            // a caller that passes y on must drop this partial result itself.
            throwIfPoisoned(x.data() + p * kDims, p);
            y.push_back(pointValue(x.data() + p * kDims, kDims, useLogForm));
        }
        numEvaluated += static_cast<int>(numPoints);
    }
    void getInitialSample(double* x) override {
        for (int j = 0; j < kDims; ++j)
            x[j] = 0.1 * j - 0.05;
    }

    bool arrayForms;
    // Several slices may be inside evaluate() of the same object at once, so plain integers would
    // be a data race here. Each call adds its points in one step at the end.
    std::atomic<int> numEvaluated{0};
    std::atomic<int> numCalls{0};
};

// Thread-safe model: kDims inputs, two outputs per point; vector or array form.
class PointwiseModel : public ZelDREAM::CustomModelWrapper {
public:
    explicit PointwiseModel(bool arrayForm = false) : arrayForm(arrayForm) {}
    int getNumDimensions() const override { return kDims; }
    int getNumOutputs() const override { return 2; }
    void evaluate(const double* x, int numPoints, double* y) const override {
        // As in PointwiseTarget, exactly one of the two overloads does work, chosen at
        // construction. This one leaves y as it was when the model has only the vector form.
        if (!arrayForm)
            return;
        for (int p = 0; p < numPoints; ++p)
            outputs(x + p * kDims, static_cast<std::size_t>(p), y + 2 * p);
        numEvaluated += numPoints;
    }
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        y.clear();
        if (arrayForm)
            return;
        const std::size_t numPoints = x.size() / kDims;
        // The size must be set before the loop, because outputs() writes through a raw pointer at
        // offset 2 * p and can't grow the vector.
        y.resize(2 * numPoints);
        for (std::size_t p = 0; p < numPoints; ++p)
            outputs(x.data() + p * kDims, p, y.data() + 2 * p);
        numEvaluated += static_cast<int>(numPoints);
    }

    bool arrayForm;
    // Mutable because the model's evaluate() is const, and atomic because slices raise it
    // concurrently.
    mutable std::atomic<int> numEvaluated{0};

    // Being static, this lets the tests compute expected outputs without going through a model
    // object, so the reference values don't raise numEvaluated. The second output mixes all three
    // coordinates, so a misaligned point shows there as well.
    static void outputs(const double* x, std::size_t point, double* y) {
        throwIfPoisoned(x, point);
        y[0] = pointValue(x, kDims, true);
        y[1] = std::cos(x[0] * x[1] - x[2]);
    }
};

// Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as different, and a NaN
// matches a NaN of the same bits. A size mismatch ends only this helper, not the test that called
// it.
void expectSameBits(const std::vector<double>& expected, const std::vector<double>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    // An empty vector may return a null data pointer, which memcmp must not be given even for a
    // length of zero.
    if (!expected.empty()) {
        EXPECT_EQ(0, std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(double)));
    }
}

// --------------------------------------------------------------------------------------------

TEST(ThreadedSlices, SlicesAreContiguousEvenAndCoverTheBatch) {
    // The sizes include fewer points than slices: 5 points in 7 slices must give sizes 1, 1, 1, 1,
    // 1, 0, 0. With 65 points in 8 slices, the first slice has 9 points and the other seven have
    // 8.
    for (std::size_t numPoints : {0u, 1u, 5u, 7u, 64u, 65u})
        for (std::size_t numSlices : {1u, 2u, 3u, 7u, 8u}) {
            SCOPED_TRACE(std::to_string(numPoints) + " points in " + std::to_string(numSlices) + " slices");
            EXPECT_EQ(0u, ZelDREAM::SliceEvaluator::getSliceBegin(numPoints, numSlices, 0));
            // Asking for the begin of slice numSlices, one past the last, gives the end of the
            // batch. The size of slice s can therefore be taken as begin(s + 1) - begin(s) for the
            // last slice too.
            EXPECT_EQ(numPoints, ZelDREAM::SliceEvaluator::getSliceBegin(numPoints, numSlices, numSlices));
            for (std::size_t s = 0; s < numSlices; ++s) {
                const std::size_t size =
                    ZelDREAM::SliceEvaluator::getSliceBegin(numPoints, numSlices, s + 1) -
                    ZelDREAM::SliceEvaluator::getSliceBegin(numPoints, numSlices, s);
                EXPECT_TRUE(size == numPoints / numSlices || size == numPoints / numSlices + 1);
                // Larger slices come first, so sizes never grow along the batch.
                if (s > 0) {
                    EXPECT_LE(size, ZelDREAM::SliceEvaluator::getSliceBegin(numPoints, numSlices, s) -
                                        ZelDREAM::SliceEvaluator::getSliceBegin(numPoints, numSlices, s - 1));
                }
            }
        }
}

TEST(ThreadedPool, RunsEverySliceOnceOnItsOwnThread) {
    ThreadPool pool(7);
    EXPECT_EQ(7, pool.getNumThreads());
    // Starting at 0 checks that a run without slices returns without calling the function, and
    // ending at 7 uses the full pool.
    for (std::size_t numSlices = 0; numSlices <= 7; ++numSlices) {
        std::vector<std::thread::id> ids(numSlices);
        std::vector<int> runs(numSlices, 0);
        // Each slice writes only the elements with its own index, so no lock is needed. The
        // vectors are read again only after run() has returned, when the slices are done.
        pool.run(numSlices, [&](std::size_t s) {
            ids[s] = std::this_thread::get_id();
            ++runs[s];
        });
        for (std::size_t s = 0; s < numSlices; ++s) {
            EXPECT_EQ(1, runs[s]);
            // Both sides are booleans: slice 0 has to run on the calling thread, and no other
            // slice may. The inner loop then checks that the remaining slices didn't share a
            // thread among themselves.
            EXPECT_EQ(s == 0, ids[s] == std::this_thread::get_id()) << "slice " << s;
            for (std::size_t t = 0; t < s; ++t)
                EXPECT_NE(ids[t], ids[s]);
        }
    }
    // One slice more than the pool has threads is refused rather than queued, since this pool
    // gives each slice a thread of its own.
    EXPECT_THROW(pool.run(8, [](std::size_t) {}), std::invalid_argument);
    EXPECT_THROW(ThreadPool(0), std::invalid_argument);
}

TEST(ThreadedPool, SlicesRunAtTheSameTime) {
    // Each slice waits (bounded) until all have started: only concurrent slices all see the
    // full count.
    constexpr std::size_t kSlices = 4;
    ThreadPool pool(static_cast<int>(kSlices));
    std::mutex mutex;
    std::condition_variable allStarted;
    std::size_t started = 0;
    // Integers rather than vector<bool>, whose packed bits would make writes to neighbouring
    // elements from different threads a data race. The same holds for the other per-slice flags in
    // these tests.
    std::vector<int> sawAll(kSlices, 0);
    pool.run(kSlices, [&](std::size_t s) {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        allStarted.notify_all();
        // The wait releases the mutex, which lets the other slices get in and raise the count; the
        // last to arrive finds the condition already true. If the slices ran one after another,
        // the first would wait alone with a count of 1, time out and store 0, so the test would
        // fail instead of hanging.
        sawAll[s] = allStarted.wait_for(lock, std::chrono::seconds(30), [&] { return started == kSlices; });
    });
    EXPECT_EQ(std::vector<int>(kSlices, 1), sawAll);
}

TEST(ThreadedPool, NestedRunOnTheSamePoolThrowsInsteadOfWaitingForItself) {
    ThreadPool pool(3);
    std::vector<int> refused(3, 0);
    pool.run(3, [&](std::size_t s) {
        try {
            // Even a single inner slice, which would need no worker, has to be refused. The
            // exception is caught within the slice, so the outer run ends normally and the flags
            // can be checked afterwards.
            pool.run(1, [](std::size_t) {});
        } catch (const std::logic_error& e) {
            // rfind with start position 0 can match only at the beginning, so this tests the
            // prefix of the message.
            refused[s] = std::string(e.what()).rfind("ERROR:", 0) == 0;
        }
    });
    EXPECT_EQ(std::vector<int>(3, 1), refused);
}

TEST(ThreadedPool, RethrowsTheFirstFailingSliceAfterAllFinished) {
    ThreadPool pool(4);
    for (int round = 0; round < 2; ++round) { // the pool serves again after a failure
        std::atomic<int> finished{0};
        try {
            pool.run(4, [&](std::size_t s) {
                // Counted before the throw, so the failing slices are included. A total of 4 shows
                // that the failure of slice 1 didn't keep the others from running.
                ++finished;
                if (s == 1 || s == 3)
                    throw std::out_of_range("slice " + std::to_string(s));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            // Slices 1 and 3 both throw, in an order that depends on timing. The lower slice index
            // has to win, not the earlier throw.
            EXPECT_STREQ("slice 1", e.what());
        }
        EXPECT_EQ(4, finished.load());
    }
}

TEST(ThreadedTargetEvaluation, EqualsSerialBitForBitForAnyThreadCountAndBatchSize) {
    for (bool arrayForms : {false, true})
        for (int numThreads : kThreadCounts)
            for (std::size_t numPoints : kBatchSizes)
                for (bool useLog : {false, true}) {
                    SCOPED_TRACE(std::string(arrayForms ? "array" : "vector") + " form, T=" +
                                 std::to_string(numThreads) + ", P=" + std::to_string(numPoints));
                    PointwiseTarget wrapped(arrayForms);
                    ThreadedTargetEvaluator threaded(&wrapped, numThreads);
                    const std::vector<double> x = makePoints(numPoints, kDims);
                    // viaVector starts empty because the vector form sets the size itself, while
                    // viaArray needs its full size beforehand because the array form gets only a
                    // pointer.
                    std::vector<double> expected(numPoints), viaVector, viaArray(numPoints, 0.0);
                    for (std::size_t p = 0; p < numPoints; ++p)
                        expected[p] = pointValue(x.data() + p * kDims, kDims, useLog);

                    threaded.evaluate(x, viaVector, useLog);
                    if (numPoints > 0) {
                        expectSameBits(expected, viaVector);
                    } else {
                        EXPECT_TRUE(viaVector.empty());
                    }
                    threaded.evaluate(static_cast<int>(numPoints), x.data(), viaArray.data(), useLog);
                    expectSameBits(expected, viaArray);
                    // Each of the two calls must evaluate each point exactly once, whichever form
                    // the wrapped target offers: 13 points give 26. A point done twice, or a batch
                    // repeated after trying the unsupported form, would show here even though the
                    // values matched.
                    EXPECT_EQ(2 * static_cast<int>(numPoints), wrapped.numEvaluated.load());
                    // Empty batches still reach the wrapped target, as a serial call would.
                    if (numPoints == 0) {
                        EXPECT_GE(wrapped.numCalls.load(), 1);
                    }
                }
}

TEST(ThreadedModelEvaluation, EqualsSerialBitForBitForAnyThreadCountAndBatchSize) {
    for (bool arrayForm : {false, true})
        for (int numThreads : kThreadCounts)
            for (std::size_t numPoints : kBatchSizes) {
                SCOPED_TRACE(std::string(arrayForm ? "array" : "vector") +
                             " form, T=" + std::to_string(numThreads) + ", P=" + std::to_string(numPoints));
                PointwiseModel wrapped(arrayForm);
                ThreadedModelEvaluator threaded(&wrapped, numThreads);
                EXPECT_EQ(kDims, threaded.getNumDimensions());
                EXPECT_EQ(2, threaded.getNumOutputs());
                const std::vector<double> x = makePoints(numPoints, kDims);
                // Two outputs per point lie next to each other, so point p owns elements 2 * p and
                // 2 * p + 1. A slice written at the wrong offset would break the comparison.
                std::vector<double> expected(2 * numPoints, 0.0), viaVector, viaArray(2 * numPoints, 0.0);
                for (std::size_t p = 0; p < numPoints; ++p)
                    PointwiseModel::outputs(x.data() + p * kDims, p, expected.data() + 2 * p);

                threaded.evaluate(x, viaVector);
                if (numPoints > 0) {
                    expectSameBits(expected, viaVector);
                } else {
                    EXPECT_TRUE(viaVector.empty());
                }
                threaded.evaluate(x.data(), static_cast<int>(numPoints), viaArray.data());
                expectSameBits(expected, viaArray);
                EXPECT_EQ(2 * static_cast<int>(numPoints), wrapped.numEvaluated.load());
            }
}

TEST(ThreadedTargetEvaluation, ExceptionOfTheFirstFailingSlicePassesOnAndTheNextBatchWorks) {
    PointwiseTarget wrapped;
    ThreadedTargetEvaluator threaded(&wrapped, 7);
    // The slice positions worked out below hold only for fixed balancing; the default is dynamic,
    // which cuts the batch into smaller chunks.
    threaded.setBalancing(ZelDREAM::BatchBalancing::fixed);
    // y starts with five stale values, so the check after the failure proves that it was cleared
    // and not just left alone.
    std::vector<double> x = makePoints(13, kDims), y(5, 1.0);
    // 13 points in 7 slices: slice 2 holds points 4 and 5, slice 5 points 10 and 11; both fail,
    // and the point index in the message is the position inside its slice.
    x[5 * kDims] = kPoison;
    x[10 * kDims] = kPoison;
    try {
        threaded.evaluate(x, y, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        // The slices begin at 0, 2, 4, 6, 8, 10 and 12. Point 5 is at position 1 of slice 2, while
        // point 10 is at position 0 of slice 5, so "point 1" identifies the first failing slice
        // and "point 0" would mean the later one was passed on.
        EXPECT_STREQ("poisoned point 1", e.what());
    }
    EXPECT_TRUE(y.empty());

    x[5 * kDims] = 0.25;
    x[10 * kDims] = 0.5;
    threaded.evaluate(x, y, true);
    ASSERT_EQ(13u, y.size());
    EXPECT_EQ(pointValue(x.data() + 10 * kDims, kDims, true), y[10]);
}

TEST(ThreadedTargetEvaluation, DynamicBalancingRethrowsTheFailureFirstInTheBatch) {
    // 40 points in 4 x kChunksPerThread chunks, taken by whichever thread is free: the exception
    // passed on is that of the first failing chunk in the batch, whoever ran it (the message
    // gives the point's position inside its chunk).
    PointwiseTarget wrapped;
    ThreadedTargetEvaluator threaded(&wrapped, 4);
    ASSERT_EQ(ZelDREAM::BatchBalancing::dynamic, threaded.getBalancing());
    const std::size_t numPoints = 40, numChunks = 4 * ZelDREAM::ThreadPool::kChunksPerThread;
    // Uses the evaluator's own splitting rule, so the poisoned positions follow along if
    // kChunksPerThread changes.
    auto chunkBegin = [&](std::size_t c) {
        return ZelDREAM::SliceEvaluator::getSliceBegin(numPoints, numChunks, c);
    };
    // The last point of chunk 3, and of two chunks after it.
    const std::size_t poisoned[] = {chunkBegin(4) - 1, chunkBegin(9) - 1, numPoints - 1};
    std::vector<double> x = makePoints(numPoints, kDims), y;
    for (std::size_t p : poisoned)
        x[p * kDims] = kPoison;
    const std::string expected = "poisoned point " + std::to_string(chunkBegin(4) - 1 - chunkBegin(3));
    // Which thread takes which chunk varies from run to run, so the batch is repeated to give a
    // wrong choice of exception a chance to appear.
    for (int run = 0; run < 20; ++run) {
        try {
            threaded.evaluate(x, y, true);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(expected, e.what());
        }
        EXPECT_TRUE(y.empty());
    }
    // The replacements lie between 0 and 0.75, inside the box, and lift the poison so that the
    // same evaluator can be checked on a full batch.
    for (std::size_t p : poisoned)
        x[p * kDims] = 0.125 * static_cast<double>(p % 7);
    threaded.evaluate(x, y, true);
    ASSERT_EQ(numPoints, y.size());
    for (std::size_t p = 0; p < numPoints; ++p)
        EXPECT_EQ(pointValue(x.data() + p * kDims, kDims, true), y[p]) << "point " << p;
}

// A target or model that calls the parallel evaluator wrapping it, from inside its own batch.
class ReentrantTarget : public PointwiseTarget {
public:
    // Set after construction, because the evaluator needs this target's address before it exists
    // itself. It isn't owned, and it must be set before the first batch.
    ZelDREAM::ProbabilityWeightFunction* outer = nullptr;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        std::vector<double> inner;
        // The inner result is thrown away; only whether this call is refused matters. A refusal
        // leaves through this method as an exception of the slice, and if the call is allowed, the
        // target goes on to deliver its own values.
        outer->evaluate(x, inner, useLogForm);
        PointwiseTarget::evaluate(x, y, useLogForm);
    }
    using PointwiseTarget::evaluate;
};

class ReentrantModel : public PointwiseModel {
public:
    const ZelDREAM::CustomModelWrapper* outer = nullptr;
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        std::vector<double> inner;
        outer->evaluate(x, inner);
        PointwiseModel::evaluate(x, y);
    }
    using PointwiseModel::evaluate;
};

TEST(ThreadedEvaluation, ACallbackThatCallsItsOwnEvaluatorIsRefusedNotDeadlocked) {
    // On the caller's thread (T = 1 and every piece the caller takes) and on the workers, for
    // both balancings; afterwards the evaluator serves ordinary batches again.
    const std::string expected = "called from inside one of its own batches";
    // With T = 1 there is no worker, so the nested call comes from the caller's thread. The larger
    // counts add nested calls from workers.
    for (int numThreads : {1, 2, 5})
        for (auto balancing : {ZelDREAM::BatchBalancing::dynamic, ZelDREAM::BatchBalancing::fixed}) {
            SCOPED_TRACE("T=" + std::to_string(numThreads));
            ReentrantTarget target;
            ThreadedTargetEvaluator threadedTarget(&target, numThreads);
            threadedTarget.setBalancing(balancing);
            target.outer = &threadedTarget;
            ReentrantModel model;
            ThreadedModelEvaluator threadedModel(&model, numThreads);
            threadedModel.setBalancing(balancing);
            model.outer = &threadedModel;
            const std::vector<double> x = makePoints(11, kDims);
            std::vector<double> y;
            try {
                threadedTarget.evaluate(x, y, true);
                ADD_FAILURE() << "no exception";
            } catch (const std::logic_error& e) {
                // std::invalid_argument is a logic_error too, so the type alone wouldn't prove the
                // cause. The prefix and the text searched for below pin it down.
                EXPECT_EQ(0u, std::string(e.what()).rfind("ERROR: ThreadedTargetEvaluator::evaluate(): ", 0));
                EXPECT_NE(std::string::npos, std::string(e.what()).find(expected)) << e.what();
            }
            try {
                threadedModel.evaluate(x, y);
                ADD_FAILURE() << "no exception";
            } catch (const std::logic_error& e) {
                EXPECT_EQ(0u, std::string(e.what()).rfind("ERROR: ThreadedModelEvaluator::evaluate(): ", 0));
            }
            PointwiseTarget plain; // another target called from inside: allowed
            // Swapping the pointer is fine here because the failed batch has ended and no slice is
            // using it any more. The same evaluator must now deliver all 11 values.
            target.outer = &plain;
            threadedTarget.evaluate(x, y, true);
            EXPECT_EQ(11u, y.size());
        }
}

TEST(ThreadedModelEvaluation, ExceptionOfASlicePassesOnUnchanged) {
    PointwiseModel wrapped;
    ThreadedModelEvaluator threaded(&wrapped, 2);
    std::vector<double> x = makePoints(3, kDims), y;
    x[2 * kDims] = kPoison; // the last point, in the second slice
    EXPECT_THROW(threaded.evaluate(x, y), std::invalid_argument);
    EXPECT_TRUE(y.empty());
}

// A model whose vector form answers with one output too few.
class ShortModel : public PointwiseModel {
public:
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const override {
        // A call with 4 points returns 7 values instead of 8. Since each call is one short, the
        // error occurs however the batch is divided.
        y.assign(2 * (x.size() / kDims) - 1, 0.0);
    }
    using PointwiseModel::evaluate;
};

TEST(ThreadedModelEvaluation, WrongOutputCountOfASliceIsAnError) {
    ShortModel wrapped;
    ThreadedModelEvaluator threaded(&wrapped, 2);
    std::vector<double> y;
    try {
        threaded.evaluate(makePoints(4, kDims), y);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(0u, std::string(e.what()).rfind("ERROR:", 0));
    }
}

TEST(ThreadedTargetEvaluation, RefusesNullArguments) {
    PointwiseTarget target;
    PointwiseModel model;
    EXPECT_THROW(ThreadedTargetEvaluator(nullptr, 2), std::invalid_argument);
    // The cast selects the constructor that takes a pool, as opposed to the one that takes a
    // thread count.
    EXPECT_THROW(ThreadedTargetEvaluator(&target, static_cast<ThreadPool*>(nullptr)), std::invalid_argument);
    EXPECT_THROW(ThreadedTargetEvaluator(&target, 0), std::invalid_argument);
    EXPECT_THROW(ThreadedModelEvaluator(nullptr, 2), std::invalid_argument);
    EXPECT_THROW(ThreadedModelEvaluator(&model, static_cast<ThreadPool*>(nullptr)), std::invalid_argument);
}

// --------------------------------------------------------------------------------------------
// The sampler and the posterior on top

struct SamplerRun {
    std::vector<double> samples, history, state;
};

// Everything except the target and the seed is fixed, so two runs with the same seed may differ
// only through the values the target returns. The source is declared before the sampler that gets
// its address, and so outlives it.
SamplerRun runSampler(ZelDREAM::ProbabilityWeightFunction& target, std::uint64_t seed, int numSamples = 40) {
    ZelDREAM::SeededUniformSampler source(seed);
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&target);
    // 13 isn't a multiple of 2 or 7, so a full batch of one point per chain splits unevenly for
    // those thread counts.
    sampler.setNumChains(13);
    SamplerRun run;
    sampler.collectSamples(10, numSamples, run.samples, true);
    sampler.getPDFHistory(run.history);
    sampler.getChainState(run.state);
    return run;
}

TEST(ThreadedSampler, SamplesEqualTheSerialRunBitForBit) {
    PointwiseTarget serialTarget;
    const SamplerRun serial = runSampler(serialTarget, 7);
    for (int numThreads : kThreadCounts) {
        SCOPED_TRACE("T=" + std::to_string(numThreads));
        PointwiseTarget wrapped;
        ThreadedTargetEvaluator threaded(&wrapped, numThreads);
        const SamplerRun parallel = runSampler(threaded, 7);
        // Accepting a proposal depends on its value, so one wrong value can send a chain down
        // another path. Comparing whole runs therefore also catches errors that a single batch
        // might hide.
        expectSameBits(serial.samples, parallel.samples);
        expectSameBits(serial.history, parallel.history);
    }
}

TEST(ThreadedSampler, PosteriorOnAThreadedModelOrThreadedItselfEqualsTheSerialPosterior) {
    // The full covariance groups evaluations inside the likelihood: slicing must not change them.
    const std::vector<double> covariance = {0.5, 0.1, 0.1, 0.4};
    const std::vector<double> data = {0.3, 0.8};
    ZelDREAM::GaussianLikelihood likelihood(2, ZelDREAM::covariance_full, covariance.data(), 1, data.data());
    ZelDREAM::UniformPDF prior(-1.0, 1.0);
    PointwiseModel model;
    ThreadPool pool(7);
    ThreadedModelEvaluator threadedModel(&model, &pool);

    // Serial; the model on threads; the whole posterior on threads.
    SamplerRun runs[3];
    // The third run uses the plain model on purpose. With threadedModel inside threadedPosterior,
    // a slice of the pool would start a run on that same pool, which the pool refuses.
    const ZelDREAM::CustomModelWrapper* models[3] = {&model, &threadedModel, &model};
    for (int k = 0; k < 3; ++k) {
        // The starting points come from the prior: the same seeded source for every run.
        ZelDREAM::SeededUniformSampler priorSource(13);
        // The source lives for one pass only while the prior outlives the loop, so it has to be
        // installed anew in each pass, before the posterior draws its starting points.
        prior.overwriteBaseUnifrom(&priorSource);
        ZelDREAM::PosteriorFromModel posterior(models[k]);
        posterior.setLikelihood(&likelihood);
        for (int j = 0; j < kDims; ++j)
            posterior.overwritePDF(j, &prior);
        // Built in each pass but used only for k == 2. It shares the pool with threadedModel,
        // which is idle in that pass.
        ThreadedTargetEvaluator threadedPosterior(&posterior, &pool);
        runs[k] = runSampler(
            k == 2 ? static_cast<ZelDREAM::ProbabilityWeightFunction&>(threadedPosterior) : posterior, 11);
    }
    for (int k = 1; k < 3; ++k) {
        expectSameBits(runs[0].samples, runs[k].samples);
        expectSameBits(runs[0].history, runs[k].history);
    }
}

// Throws on the call numbered failAt (counting calls of the vector form), on one of its points.
class FailingOnceTarget : public PointwiseTarget {
public:
    explicit FailingOnceTarget(int failAt) : failAt(failAt) {}
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        // The size test comes first, so empty batches don't advance the count. fetch_add returns
        // the value before the increment, so calls are numbered from 0, and exactly one of several
        // concurrent slices can receive the number failAt.
        if (x.size() >= kDims && calls.fetch_add(1) == failAt)
            throw std::runtime_error("model failure");
        PointwiseTarget::evaluate(x, y, useLogForm);
    }
    using PointwiseTarget::evaluate;
    int failAt;
    std::atomic<int> calls{0};
};

TEST(ThreadedSampler, ChainsAreRestoredWhenASliceThrows) {
    // With fixed balancing a batch makes at most 7 calls, so three batches use at most numbers 0
    // to 20, and call 25 can't come before the fourth. The short first run thus passes, and the
    // long one fails midway.
    FailingOnceTarget wrapped(25);
    ThreadedTargetEvaluator threaded(&wrapped, 7);
    threaded.setBalancing(ZelDREAM::BatchBalancing::fixed); // one call per slice: the count is known
    ZelDREAM::SeededUniformSampler source(3);
    ZelDREAM::ZelvarionDREAM sampler;
    sampler.overwriteBaseUnifrom(&source);
    sampler.setProbabilityWeightFunction(&threaded);
    sampler.setNumChains(13);
    std::vector<double> samples, stateBefore, valuesBefore, state, values;
    sampler.collectSamples(0, 1, samples, true);
    sampler.getChainState(stateBefore);
    sampler.getChainValues(valuesBefore);
    EXPECT_THROW(sampler.collectSamples(0, 50, samples, true), std::runtime_error);
    sampler.getChainState(state);
    sampler.getChainValues(values);
    // The chains are at the last accepted positions with their values, not at proposals.
    ASSERT_EQ(13u, values.size());
    // Recomputing the value from the stored position checks that the two belong together. A chain
    // moved to a proposal without its new value, or the reverse, would differ here. The log form
    // is used because the chains were sampled with it.
    for (std::size_t c = 0; c < values.size(); ++c)
        EXPECT_EQ(pointValue(state.data() + c * kDims, kDims, true), values[c]) << "chain " << c;
    // The call count only grows, so failAt is not met a second time and the wrapped target works
    // normally.
    sampler.collectSamples(0, 5, samples, true); // and sampling goes on
}

// --------------------------------------------------------------------------------------------

TEST(ThreadedGrid, ParallelLoadingGivesTheSerialGrid) {
    for (int numThreads : kThreadCounts) {
        SCOPED_TRACE("T=" + std::to_string(numThreads));
        PointwiseModel model;
        ZelGrid::ZelvarionSparseGrid serial, parallel;
        // Both grids are made with the same arguments, so they need the same points. The two
        // outputs match PointwiseModel; the test below shows that another count is refused.
        serial.makeGlobalGrid(kDims, 2, 3, ZelGrid::depth_level, ZelGrid::rule_clenshaw_curtis);
        parallel.makeGlobalGrid(kDims, 2, 3, ZelGrid::depth_level, ZelGrid::rule_clenshaw_curtis);
        ZelDREAM::loadGridFromModel(serial, model);
        ThreadPool pool(numThreads);
        ZelDREAM::loadGridFromModel(parallel, model, pool);
        EXPECT_EQ(0, parallel.getNumNeeded());
        const std::vector<double> x = makePoints(9, kDims);
        std::vector<double> expected, actual;
        serial.evaluateBatch(x, expected);
        parallel.evaluateBatch(x, actual);
        expectSameBits(expected, actual);
        ZelDREAM::loadGridFromModel(parallel, model, pool); // nothing needed any more: no-op
    }
}

TEST(ThreadedGrid, ModelOfTheWrongShapeIsRefusedAndAFailureLeavesTheGridUnloaded) {
    ZelGrid::ZelvarionSparseGrid grid;
    grid.makeGlobalGrid(kDims, 1, 2, ZelGrid::depth_level, ZelGrid::rule_clenshaw_curtis);
    PointwiseModel model; // two outputs
    ThreadPool pool(2);
    EXPECT_THROW(ZelDREAM::loadGridFromModel(grid, model, pool), std::invalid_argument);
    // Points still needed mean that the refused load stored no values for them, so the grid can
    // still be loaded with a fitting model.
    EXPECT_GT(grid.getNumNeeded(), 0);
}

// --------------------------------------------------------------------------------------------

TEST(ThreadedConcurrency, ManySamplersWithTheirOwnEvaluatorsAtOnce) {
    constexpr int kSamplers = 4;
    PointwiseTarget serialTarget;
    const SamplerRun serial = runSampler(serialTarget, 5, 20);
    ThreadPool sharedPool(3);
    // Sized before the threads start, so no reallocation can happen while they write, and each
    // thread fills only its own element.
    std::vector<SamplerRun> runs(2 * kSamplers);
    std::vector<std::thread> threads;
    // k is captured by value because the loop goes on changing it while the threads run; the other
    // variables are shared by reference and live until after the joins.
    for (int k = 0; k < 2 * kSamplers; ++k)
        threads.emplace_back([&, k] {
            PointwiseTarget wrapped;
            // Half own a pool, half share one: batches on a shared pool take turns.
            if (k % 2 == 0) {
                // k = 0, 2, 4, 6 give pools of 2, 4, 3 and 2 threads. All runs use seed 5, so a
                // single serial run is the reference for every pool size.
                ThreadedTargetEvaluator threaded(&wrapped, 2 + k % 3);
                runs[static_cast<std::size_t>(k)] = runSampler(threaded, 5, 20);
            } else {
                ThreadedTargetEvaluator threaded(&wrapped, &sharedPool);
                runs[static_cast<std::size_t>(k)] = runSampler(threaded, 5, 20);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (const SamplerRun& run : runs) {
        expectSameBits(serial.samples, run.samples);
        expectSameBits(serial.history, run.history);
    }
}

TEST(ThreadedConcurrency, OneModelEvaluatorCalledFromSeveralThreads) {
    PointwiseModel model;
    ThreadedModelEvaluator threaded(&model, 3);
    const std::vector<double> x = makePoints(10, kDims);
    std::vector<double> expected;
    // The reference comes from the model directly, before any thread starts.
    model.evaluate(x, expected);
    std::vector<std::vector<double>> results(4);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < results.size(); ++k)
        threads.emplace_back([&, k] {
            // Repeating the call makes batches from the four callers likely to overlap on the
            // evaluator's single pool. Each caller has its own result vector, so x, the evaluator
            // and the model are what they share.
            for (int repeat = 0; repeat < 20; ++repeat)
                threaded.evaluate(x, results[k]);
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::vector<double>& result : results)
        expectSameBits(expected, result);
}

} // namespace
