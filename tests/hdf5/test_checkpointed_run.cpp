// HDF5 sample files and checkpointed runs: the file holds exactly what an in-memory run collects,
// a run killed at random instants (SIGKILL, also in the middle of a checkpoint) and started
// again ends with the datasets of an uninterrupted run, and a file cut short never resumes
// wrongly.

#include <gtest/gtest.h>

#include <limits>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZELDREAM_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELDREAM_LEAK_CHECKS 1
#endif
#endif
#ifdef ZELDREAM_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

#include <hdf5.h>

#include "../fixtures.hpp"
#include "ZelvarionDREAM.hpp"
#include "zeldreamAdaptiveMove.hpp"
#include "zeldreamArchiveMove.hpp"
#include "zeldreamCheckpointedRun.hpp"
#include "zeldreamSampleFile.hpp"
#include "zeldreamSeededUniform.hpp"

using namespace ZelDREAM;

namespace {

constexpr int kDims = 3;

// What a test target looks like: mean, box half-width, and whether all standard deviations are 1.
struct Shape {
    double mean = 0.0;
    double halfWidth = 3.0;
    bool unitScales = false;
};

// Independent Gaussian with standard deviations 1, 0.5, 2 (or all 1) inside a box the chains
// may leave.
class Gaussian : public zdtest::BoxTarget {
public:
    explicit Gaussian(Shape shape = {}) : BoxTarget(kDims, -shape.halfWidth, shape.halfWidth), shape(shape) {}
    using ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        y.resize(x.size() / kDims);
        for (std::size_t p = 0; p < y.size(); ++p) {
            double q = 0.0;
            for (int j = 0; j < kDims; ++j) {
                const double sd = shape.unitScales || j == 0 ? 1.0 : (j == 1 ? 0.5 : 2.0);
                const double z = (x[p * kDims + static_cast<std::size_t>(j)] - shape.mean) / sd;
                q += z * z;
            }
            y[p] = useLogForm ? -0.5 * q : std::exp(-0.5 * q);
        }
    }
    void getInitialSample(double* x) override {
        for (int j = 0; j < kDims; ++j)
            x[j] = -1.0 + 2.0 * start.getSample01();
    }
    SeededUniformSampler start{99};
    Shape shape;
};

// The Gaussian above that throws at its `failAt`-th evaluation batch (0: never).
struct Failing : Gaussian {
    using ProbabilityWeightFunction::evaluate;
    void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
        if (++calls == failAt)
            throw std::runtime_error("stop");
        Gaussian::evaluate(x, y, useLogForm);
    }
    int calls = 0, failAt = 0;
};

// A sampler whose every draw comes from two seeded streams, as a checkpointed run needs.
struct SeededSampler {
    // pairedDraws: the correction in its default mode, keeping the second draw of each pair.
    explicit SeededSampler(int numChains, std::uint64_t seed = 5, Shape shape = {}, bool pairedDraws = false)
        : target(shape), samplerSource(SeededUniformSampler(seed).makeStream(0)),
          correctionSource(SeededUniformSampler(seed).makeStream(1)), correction(0.0, 0.01) {
        correction.setThreadSave(!pairedDraws);
        correction.overwriteBaseUnifrom(&correctionSource);
        sampler.overwriteBaseUnifrom(&samplerSource);
        sampler.setProbabilityWeightFunction(&target);
        sampler.setNumChains(numChains);
        sampler.setCorrectionAll(&correction);
    }
    void runInto(const std::string& path, int burnIn, int samples, int interval, bool useLogForm = true,
                 int rowsPerChunk = 0) {
        CheckpointedRun run(sampler, path);
        run.setCheckpointInterval(interval);
        run.setRowsPerChunk(rowsPerChunk);
        run.addUniformSource(&samplerSource);
        run.addUniformSource(&correctionSource);
        run.run(burnIn, samples, useLogForm);
    }
    Gaussian target;
    SeededUniformSampler samplerSource, correctionSource;
    GaussianPDF correction;
    ZelvarionDREAM sampler;
};

struct Reference {
    std::vector<double> samples, logDensity;
};

// The same run in memory, in one collection.
Reference inMemory(int numChains, int burnIn, int samples, bool useLogForm = true, Shape shape = {},
                   bool pairedDraws = false) {
    SeededSampler setup(numChains, 5, shape, pairedDraws);
    Reference r;
    setup.sampler.collectSamples(burnIn, samples, r.samples, useLogForm);
    setup.sampler.getPDFHistory(r.logDensity);
    if (!useLogForm)
        for (double& v : r.logDensity)
            v = std::log(v);
    return r;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool isPrefix(const std::vector<double>& prefix, const std::vector<double>& whole) {
    return prefix.size() <= whole.size() &&
           (prefix.empty() || std::memcmp(prefix.data(), whole.data(), prefix.size() * sizeof(double)) == 0);
}

std::string temporaryPath(const std::string& name) {
    const std::string path =
        ::testing::TempDir() + "zeldream_" + name + "_" + std::to_string(getpid()) + ".h5";
    std::remove(path.c_str());
    return path;
}

bool fileExists(const std::string& path) {
    return std::ifstream(path, std::ios::binary).good();
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes, std::size_t length) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(length));
}

// The committed part of a file is a prefix of the reference and its checkpoint is the state after
// the last committed row.
void expectConsistentPrefix(const SampleFileContents& contents, const Reference& reference, int numChains) {
    EXPECT_TRUE(isPrefix(contents.samples, reference.samples));
    EXPECT_TRUE(isPrefix(contents.logDensity, reference.logDensity));
    const auto rowValues = static_cast<std::size_t>(numChains * kDims);
    if (contents.checkpoint.transitions > 0) {
        const std::vector<double> lastRow(contents.samples.end() - static_cast<std::ptrdiff_t>(rowValues),
                                          contents.samples.end());
        EXPECT_TRUE(sameBits(contents.checkpoint.chainState, lastRow));
    }
}

} // namespace

TEST(CheckpointedRun, FileHoldsWhatAnInMemoryRunCollects) {
    const int N = 6, burnIn = 45, S = 130, interval = 20;
    for (bool useLogForm : {true, false}) {
        SCOPED_TRACE(useLogForm ? "log form" : "density form");
        const std::string path = temporaryPath("in_memory");
        SeededSampler setup(N);
        CheckpointedRun run(setup.sampler, path);
        run.setCheckpointInterval(interval);
        run.setParameterNames({"a", "b", "c"});
        run.addUniformSource(&setup.samplerSource);
        run.addUniformSource(&setup.correctionSource);
        run.run(burnIn, S, useLogForm);
        EXPECT_FALSE(run.hasResumed());
        EXPECT_EQ(run.getTransitionsDone(), static_cast<std::uint64_t>(S));

        const Reference reference = inMemory(N, burnIn, S, useLogForm);
        const SampleFileContents contents = readSampleFile(path);
        EXPECT_TRUE(sameBits(contents.samples, reference.samples));
        EXPECT_TRUE(sameBits(contents.logDensity, reference.logDensity));
        EXPECT_EQ(contents.layout.numChains, N);
        EXPECT_EQ(contents.layout.numDimensions, kDims);
        EXPECT_EQ(contents.layout.logForm, useLogForm);
        EXPECT_EQ(contents.layout.numBurnIn, burnIn);
        EXPECT_EQ(contents.layout.samplingMode, "plain");
        EXPECT_EQ(contents.layout.libraryVersion, ZelvarionDREAM::getVersion());
        EXPECT_EQ(contents.layout.parameterNames, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(contents.checkpoint.transitions, static_cast<std::uint64_t>(S));
        EXPECT_EQ(contents.checkpoint.burnInDone, static_cast<std::uint64_t>(burnIn));
        std::remove(path.c_str());
    }
}

TEST(CheckpointedRun, DrawsCollectedIntoTheCallersArraysAreTheFilesRows) {
    // The arrays have room for fewer rows than the run collects (the rest goes to the file
    // only), in both value forms; a resumed run fills the rows from where the file stood.
    const int N = 4, burnIn = 15, S = 90, interval = 20, room = 70;
    const double unset = -12345.0;
    for (bool useLogForm : {true, false}) {
        SCOPED_TRACE(useLogForm ? "log form" : "density form");
        const std::string path = temporaryPath("collect_into");
        std::vector<double> samples(static_cast<std::size_t>(room * N * kDims), unset),
            logDensity(static_cast<std::size_t>(room * N), unset);
        {
            SeededSampler setup(N);
            CheckpointedRun run(setup.sampler, path);
            run.setCheckpointInterval(interval);
            run.addUniformSource(&setup.samplerSource);
            run.addUniformSource(&setup.correctionSource);
            run.setCollectInto(samples.data(), logDensity.data(), static_cast<std::uint64_t>(room));
            run.run(burnIn, 50, useLogForm);
            EXPECT_EQ(run.getFirstRowOfRun(), 0u);
            // Moves counted by the writer: rows 1 .. 49 against the row before.
            std::vector<std::uint64_t> moves(static_cast<std::size_t>(N), 0);
            for (std::size_t r = 1; r < 50; ++r)
                for (std::size_t c = 0; c < static_cast<std::size_t>(N); ++c)
                    for (std::size_t j = 0; j < static_cast<std::size_t>(kDims); ++j)
                        if (samples[(r * N + c) * kDims + j] != samples[((r - 1) * N + c) * kDims + j]) {
                            ++moves[c];
                            break;
                        }
            EXPECT_EQ(run.getKeptMoves(), moves);
            run.run(burnIn, S, useLogForm); // resumed: rows 50 .. 69 filled, 70 .. 89 file only
            EXPECT_TRUE(run.hasResumed());
            EXPECT_EQ(run.getFirstRowOfRun(), 50u);
            EXPECT_THROW(run.setCollectInto(samples.data(), nullptr, 1), std::invalid_argument);
        }
        const SampleFileContents contents = readSampleFile(path);
        const Reference reference = inMemory(N, burnIn, S, useLogForm);
        EXPECT_TRUE(sameBits(contents.samples, reference.samples));
        EXPECT_TRUE(isPrefix(samples, contents.samples));
        EXPECT_TRUE(isPrefix(logDensity, contents.logDensity));
        std::remove(path.c_str());
    }
}

// Rows of 1000 chains fill about 1 MiB every 32 transitions: the last interval of 100 reaches
// the writer in pieces, committed once, into the file alone and into the caller's arrays alike.
TEST(CheckpointedRun, ALastIntervalWrittenInPiecesHoldsTheInMemoryRun) {
    const int N = 1000, burnIn = 5, S = 250, interval = 100;
    const Reference reference = inMemory(N, burnIn, S);
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept in the caller's arrays" : "file only");
        const std::string path = temporaryPath("pieces");
        std::vector<double> samples(static_cast<std::size_t>(S * N * kDims)),
            logDensity(static_cast<std::size_t>(S * N));
        SeededSampler setup(N);
        CheckpointedRun run(setup.sampler, path);
        run.setCheckpointInterval(interval);
        run.addUniformSource(&setup.samplerSource);
        run.addUniformSource(&setup.correctionSource);
        if (keep)
            run.setCollectInto(samples.data(), logDensity.data(), static_cast<std::uint64_t>(S));
        run.run(burnIn, S, true);
        const SampleFileContents contents = readSampleFile(path);
        EXPECT_TRUE(sameBits(contents.samples, reference.samples));
        EXPECT_TRUE(sameBits(contents.logDensity, reference.logDensity));
        EXPECT_EQ(contents.checkpoint.transitions, static_cast<std::uint64_t>(S));
        if (keep) {
            EXPECT_TRUE(sameBits(samples, reference.samples));
            EXPECT_TRUE(sameBits(logDensity, reference.logDensity));
            std::uint64_t moved = 0, expected = 0;
            for (std::uint64_t m : run.getKeptMoves())
                moved += m;
            for (std::size_t r = 1; r < static_cast<std::size_t>(S); ++r)
                for (std::size_t c = 0; c < static_cast<std::size_t>(N); ++c)
                    for (std::size_t j = 0; j < static_cast<std::size_t>(kDims); ++j)
                        if (samples[(r * N + c) * kDims + j] != samples[((r - 1) * N + c) * kDims + j]) {
                            ++expected;
                            break;
                        }
            EXPECT_EQ(moved, expected);
        }
        std::remove(path.c_str());
    }
}

TEST(CheckpointedRun, ATargetMayReadSampleFilesWhileTheRunsWriterGrowsItsFile) {
    // 1000 chains outgrow the first reservation twice while the target reads another sample
    // file at every evaluation: the writer thread's HDF5 calls and the target's take turns.
    struct Reading : Gaussian {
        using ProbabilityWeightFunction::evaluate;
        void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
            reads += readSampleFile(other).checkpoint.transitions > 0 ? 1 : 0;
            Gaussian::evaluate(x, y, useLogForm);
        }
        std::string other;
        int reads = 0;
    };
    const int N = 1000, burnIn = 5, S = 2500, interval = 10;
    const std::string other = temporaryPath("read_by_target"), path = temporaryPath("grown_while_read");
    SeededSampler(4).runInto(other, 0, 30, 10);
    SeededSampler setup(N);
    Reading reading;
    reading.other = other;
    setup.sampler.setProbabilityWeightFunction(&reading);
    setup.sampler.setNumChains(N);
    setup.sampler.setCorrectionAll(&setup.correction);
    setup.runInto(path, burnIn, S, interval);
    EXPECT_GT(reading.reads, S);
    const Reference reference = inMemory(N, burnIn, S);
    const SampleFileContents contents = readSampleFile(path);
    EXPECT_TRUE(sameBits(contents.samples, reference.samples));
    EXPECT_TRUE(sameBits(contents.logDensity, reference.logDensity));
    std::remove(path.c_str());
    std::remove(other.c_str());
}

TEST(CheckpointedRun, RunStoppedAtACheckpointResumesAndExtendsBitForBit) {
    const int N = 5, burnIn = 30, interval = 25;
    const std::string path = temporaryPath("extend");
    {
        SeededSampler first(N);
        first.runInto(path, burnIn, 60, interval);
    }
    SeededSampler resumed(N, 777); // other seeds: the file's states replace them
    CheckpointedRun run(resumed.sampler, path);
    run.setCheckpointInterval(7); // the interval does not change the draws
    run.addUniformSource(&resumed.samplerSource);
    run.addUniformSource(&resumed.correctionSource);
    run.run(burnIn, 140, true);
    EXPECT_TRUE(run.hasResumed());
    const Reference reference = inMemory(N, burnIn, 140);
    const SampleFileContents contents = readSampleFile(path);
    EXPECT_TRUE(sameBits(contents.samples, reference.samples));
    EXPECT_TRUE(sameBits(contents.logDensity, reference.logDensity));

    // A different set-up is refused and leaves the committed content alone.
    struct Mismatch {
        const char* what;
        int chains, burnIn;
        bool logForm;
        int sources;
    };
    const Mismatch mismatches[] = {
        {"chain count", N + 1, burnIn, true, 2},
        {"burn-in", N, burnIn + 1, true, 2},
        {"value form", N, burnIn, false, 2},
        {"number of uniform sources", N, burnIn, true, 1},
    };
    for (const Mismatch& m : mismatches) {
        SCOPED_TRACE(m.what);
        SeededSampler other(m.chains);
        CheckpointedRun refused(other.sampler, path);
        refused.addUniformSource(&other.samplerSource);
        if (m.sources > 1)
            refused.addUniformSource(&other.correctionSource);
        try {
            refused.run(m.burnIn, 200, m.logForm);
            ADD_FAILURE() << "resumed a file of another set-up";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("ERROR: CheckpointedRun::run(): cannot resume")),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(m.what), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(sameBits(readSampleFile(path).samples, reference.samples));
    std::remove(path.c_str());
}

// A store in memory: CheckpointedRun needs nothing of a store but the interface.
class MemoryStore final : public SampleStore {
public:
    explicit MemoryStore(SampleLayout given) : layout(std::move(given)) {
        layout.reservedRows = std::numeric_limits<std::uint64_t>::max();
    }
    const SampleLayout& getLayout() const override { return layout; }
    bool hasCheckpoint() const override { return committed; }
    const RunState& getLastCheckpoint() const override { return last; }
    void reserve(std::uint64_t) override {}
    void append(const double* samples, const double* logDensity, std::size_t transitions) override {
        const auto n = static_cast<std::size_t>(layout.numChains),
                   d = static_cast<std::size_t>(layout.numDimensions);
        pendingSamples.insert(pendingSamples.end(), samples, samples + transitions * n * d);
        pendingLogDensity.insert(pendingLogDensity.end(), logDensity, logDensity + transitions * n);
    }
    void commit(const RunState& state) override {
        rows.samples.insert(rows.samples.end(), pendingSamples.begin(), pendingSamples.end());
        rows.logDensity.insert(rows.logDensity.end(), pendingLogDensity.begin(), pendingLogDensity.end());
        pendingSamples.clear();
        pendingLogDensity.clear();
        last = state;
        committed = true;
    }
    void close() override { ++closed; }
    Reference rows;
    int closed = 0;

private:
    SampleLayout layout;
    RunState last;
    bool committed = false;
    std::vector<double> pendingSamples, pendingLogDensity;
};

TEST(CheckpointedRun, RunsIntoAnySampleStoreAndResumesFromIt) {
    const int N = 5, burnIn = 30;
    const Reference reference = inMemory(N, burnIn, 140, true, {}, true);
    SampleLayout layout;
    layout.numChains = N;
    layout.numDimensions = kDims;
    layout.numBurnIn = burnIn;
    layout.samplingMode = "plain";
    layout.numUniformSources = 2;
    layout.numCorrectionStates = 1;
    layout.settings = SeededSampler(N).sampler.getMove()->getSettings();
    MemoryStore store(layout);
    {
        SeededSampler first(N, 5, {}, true);
        CheckpointedRun run(first.sampler, "unused");
        run.setCheckpointInterval(9);
        run.addUniformSource(&first.samplerSource);
        run.addUniformSource(&first.correctionSource);
        run.run(store, burnIn, 67, true);
        EXPECT_FALSE(run.hasResumed());
        EXPECT_EQ(store.closed, 1);
    }
    SeededSampler resumed(N, 777, {}, true);
    CheckpointedRun run(resumed.sampler, "unused");
    run.addUniformSource(&resumed.samplerSource);
    run.addUniformSource(&resumed.correctionSource);
    run.run(store, burnIn, 140, true);
    EXPECT_TRUE(run.hasResumed());
    EXPECT_TRUE(sameBits(store.rows.samples, reference.samples));
    EXPECT_TRUE(sameBits(store.rows.logDensity, reference.logDensity));
    EXPECT_FALSE(std::ifstream("unused").good());

    // The store's layout is checked as a file's.
    SeededSampler other(N + 1, 5, {}, true);
    CheckpointedRun refused(other.sampler, "unused");
    refused.addUniformSource(&other.samplerSource);
    refused.addUniformSource(&other.correctionSource);
    EXPECT_THROW(refused.run(store, burnIn, 200, true), std::invalid_argument);
}

// Every checkpoint holds the move's state as getState() gives it at that moment, through the
// archive's growth in burn-in, its trim at the first collected transition and the cap's thinning
// (between them a checkpoint's capture rewrites only the head and the new points).
TEST(CheckpointedRun, EveryCheckpointHoldsTheMovesFreshState) {
    class CheckingStore final : public SampleStore {
    public:
        CheckingStore(SampleLayout layout, const DREAMMove& move) : inner(std::move(layout)), move(move) {}
        const SampleLayout& getLayout() const override { return inner.getLayout(); }
        bool hasCheckpoint() const override { return inner.hasCheckpoint(); }
        const RunState& getLastCheckpoint() const override { return inner.getLastCheckpoint(); }
        void reserve(std::uint64_t rows) override { inner.reserve(rows); }
        void append(const double* samples, const double* logDensity, std::size_t transitions) override {
            inner.append(samples, logDensity, transitions);
        }
        void commit(const RunState& state) override {
            // Runs into a store commit on the sampler's thread, at the checkpoint.
            ++commits;
            if (!sameBits(state.moveState, zdtest::moveState(move)))
                ++stale;
            inner.commit(state);
        }
        void close() override { inner.close(); }
        MemoryStore inner;
        const DREAMMove& move;
        int commits = 0, stale = 0;
    };
    const int N = 5, burnIn = 120, samples = 200, interval = 7;
    for (std::size_t cap : {std::size_t{0}, std::size_t{60}}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        SeededSampler run(N, 5, {}, true);
        ArchiveMove move;
        move.setArchiveCap(cap);
        run.sampler.setMove(&move);
        SampleLayout layout;
        layout.numChains = N;
        layout.numDimensions = kDims;
        layout.numBurnIn = burnIn;
        layout.samplingMode = "archive";
        layout.numUniformSources = 2;
        layout.numCorrectionStates = 1;
        layout.settings = move.getSettings();
        CheckingStore store(layout, move);
        CheckpointedRun checkpointed(run.sampler, "unused");
        checkpointed.setCheckpointInterval(interval);
        checkpointed.addUniformSource(&run.samplerSource);
        checkpointed.addUniformSource(&run.correctionSource);
        checkpointed.run(store, burnIn, samples, true);
        EXPECT_EQ(store.commits, (burnIn + interval - 1) / interval + (samples + interval - 1) / interval);
        EXPECT_EQ(store.stale, 0);
        if (cap > 0) {
            EXPECT_LE(move.getArchiveSize(), cap);
        }
    }
}

// A Gaussian correction in its default mode keeps the second draw of a pair for the next call;
// the checkpoint keeps it too, so a run stopped while one is pending, or killed anywhere, and
// resumed draws what the uninterrupted run draws.
TEST(CheckpointedRun, PendingDrawsOfDefaultGaussianCorrectionsResumeBitForBit) {
    const int N = 5, burnIn = 30, interval = 5;
    const Reference reference = inMemory(N, burnIn, 140, true, {}, true);
    const std::string path = temporaryPath("paired");
    bool sawPending = false;
    for (int stop : {35, 50, 65, 80}) {
        // Resumed parts get other seeds: the file's states replace them.
        SeededSampler part(N, stop == 35 ? 5 : 777, {}, true);
        part.runInto(path, burnIn, stop, interval);
        const SampleFileContents contents = readSampleFile(path);
        ASSERT_EQ(contents.checkpoint.correctionStates.size(), 2u);
        sawPending = sawPending || contents.checkpoint.correctionStates[0] == 1.0;
        EXPECT_TRUE(isPrefix(contents.samples, reference.samples)) << stop;
    }
    EXPECT_TRUE(sawPending) << "no stop fell on a pending draw: the case shows nothing";
    SeededSampler last(N, 777, {}, true);
    last.runInto(path, burnIn, 140, interval);
    EXPECT_TRUE(sameBits(readSampleFile(path).samples, reference.samples));
    EXPECT_TRUE(sameBits(readSampleFile(path).logDensity, reference.logDensity));

    // Killed at random instants and resumed until one child finishes.
    std::remove(path.c_str());
    std::mt19937_64 random(7);
    bool finished = false;
    for (int attempt = 0; attempt < 40 && !finished; ++attempt) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = 0;
            try {
                SeededSampler(N, 5, {}, true).runInto(path, burnIn, 140, 1);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "resumed run failed: %s\n", e.what());
                code = 3;
            }
            _exit(code);
        }
        if (attempt < 20) {
            std::uniform_real_distribution<double> delay(0.0, 0.02);
            std::this_thread::sleep_for(std::chrono::duration<double>(delay(random)));
            kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    }
    ASSERT_TRUE(finished);
    EXPECT_TRUE(sameBits(readSampleFile(path).samples, reference.samples));
    std::remove(path.c_str());
}

// The moves that adapt or keep an archive resume from the file's move state: stopped at a
// checkpoint and extended twice, the run ends with the bits of one uninterrupted run.
TEST(CheckpointedRun, AdaptiveAndArchiveMovesResumeFromTheirStateBitForBit) {
    struct MoveCase {
        const char* name;
        std::function<std::unique_ptr<DREAMMove>()> make;
    };
    const MoveCase cases[] = {
        {"adaptive", [] { return std::unique_ptr<DREAMMove>(new AdaptiveMove()); }},
        {"archive", [] { return std::unique_ptr<DREAMMove>(new ArchiveMove()); }},
    };
    const int N = 5, burnIn = 40, interval = 10;
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeededSampler whole(N);
        const std::unique_ptr<DREAMMove> wholeMove = c.make();
        whole.sampler.setMove(wholeMove.get());
        Reference reference;
        whole.sampler.collectSamples(burnIn, 120, reference.samples, true);
        whole.sampler.getPDFHistory(reference.logDensity);

        const std::string path = temporaryPath(std::string("move_") + c.name);
        {
            SeededSampler first(N);
            const std::unique_ptr<DREAMMove> firstMove = c.make();
            first.sampler.setMove(firstMove.get());
            first.runInto(path, burnIn, 30, interval);
        }
        for (int samples : {80, 120}) {
            SeededSampler part(N, 777); // other seeds: the file's states replace them
            const std::unique_ptr<DREAMMove> move = c.make();
            part.sampler.setMove(move.get());
            CheckpointedRun run(part.sampler, path);
            run.setCheckpointInterval(interval);
            run.addUniformSource(&part.samplerSource);
            run.addUniformSource(&part.correctionSource);
            run.run(burnIn, samples, true);
            EXPECT_TRUE(run.hasResumed());
        }
        const SampleFileContents contents = readSampleFile(path);
        EXPECT_EQ(contents.layout.samplingMode, std::string(c.name));
        EXPECT_TRUE(sameBits(contents.samples, reference.samples));
        EXPECT_TRUE(sameBits(contents.logDensity, reference.logDensity));
        std::remove(path.c_str());
    }
}

// An archive's state grows by its points at every checkpoint, from a first room of a few values:
// the slots keep chunks of thousands of values (HDF5 1.10 maps every chunk at each growth by
// walking its index from the start, so chunks as small as the first room made a run of a few
// thousand transitions take minutes), and both slots stay whole. A state captured into a reused
// RunState is the fresh one.
TEST(CheckpointedRun, AGrowingMoveStateKeepsLargeChunksAndReusedCapturesAreFresh) {
    const std::string path = temporaryPath("growing_state");
    // 7200 values at first, 300 more a checkpoint: the state fills blocks of 8192 values one
    // after another, so most of it stays as it was while its end changes.
    const auto archiveMove = [] {
        auto move = std::make_unique<ArchiveMove>();
        move->setInitialArchiveSize(2400);
        move->setAppendInterval(1);
        return move;
    };
    SeededSampler setup(10);
    const std::unique_ptr<ArchiveMove> archive = archiveMove();
    setup.sampler.setMove(archive.get());
    setup.runInto(path, 0, 400, 10);
    const SampleFileContents contents = readSampleFile(path);
    ASSERT_GT(contents.checkpoint.moveState.size(), 2 * 8192u) << "the state did not fill blocks";
    {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        for (const char* slot : {"checkpoint/slot0/move_state", "checkpoint/slot1/move_state"}) {
            const hid_t dataset = H5Dopen2(file, slot, H5P_DEFAULT);
            const hid_t create = H5Dget_create_plist(dataset);
            hsize_t chunk = 0, room = 0;
            EXPECT_EQ(H5Pget_chunk(create, 1, &chunk), 1);
            const hid_t space = H5Dget_space(dataset);
            H5Sget_simple_extent_dims(space, &room, nullptr);
            EXPECT_GE(chunk, 4096u) << slot;
            EXPECT_GE(room, contents.checkpoint.moveState.size()) << slot;
            H5Sclose(space);
            H5Pclose(create);
            H5Dclose(dataset);
        }
        H5Fclose(file);
    }
    // The slot of the commit before the newest is whole too (a commit writes only the blocks of
    // the state that changed since the slot was written): with the newest slot damaged, a resume
    // falls back to it and ends as the uninterrupted run.
    {
        std::uint64_t records[16] = {};
        haddr_t address = HADDR_UNDEF;
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        const hid_t recordSet = H5Dopen2(file, "checkpoint/records", H5P_DEFAULT);
        H5Dread(recordSet, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, records);
        H5Dclose(recordSet);
        const std::uint64_t newestSlot = records[0] > records[8] ? records[3] : records[11];
        const std::string name = "checkpoint/slot" + std::to_string(newestSlot) + "/move_state";
        const hid_t dataset = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
        hsize_t origin = 0, size = 0;
        unsigned filters = 0;
        ASSERT_GE(H5Dget_chunk_info_by_coord(dataset, &origin, &filters, &address, &size), 0);
        H5Dclose(dataset);
        H5Fclose(file);
        std::string bytes = fileBytes(path);
        bytes[static_cast<std::size_t>(address) + 5] ^= 0x10;
        writeBytes(path, bytes, bytes.size());
    }
    {
        SeededSampler resumed(10, 777);
        const std::unique_ptr<ArchiveMove> move = archiveMove();
        resumed.sampler.setMove(move.get());
        resumed.runInto(path, 0, 460, 10);
        SeededSampler whole(10);
        const std::unique_ptr<ArchiveMove> wholeMove = archiveMove();
        whole.sampler.setMove(wholeMove.get());
        Reference reference;
        whole.sampler.collectSamples(0, 460, reference.samples, true);
        EXPECT_TRUE(sameBits(readSampleFile(path).samples, reference.samples));
    }
    // Reused: a state of a larger run with more sources (every vector longer than this one's).
    RunState reused = contents.checkpoint;
    reused.uniformStates.resize(5);
    reused.correctionStates.assign(9, 1.0);
    reused.moveState.resize(reused.moveState.size() + 100, 7.0);
    const std::vector<SeededUniformSampler*> sources{&setup.samplerSource, &setup.correctionSource};
    RunState::capture(reused, setup.sampler, sources, 3, 4);
    const RunState fresh = RunState::capture(setup.sampler, sources, 3, 4);
    EXPECT_EQ(reused.transitions, 3u);
    EXPECT_EQ(reused.burnInDone, 4u);
    EXPECT_TRUE(sameBits(reused.chainState, fresh.chainState));
    EXPECT_TRUE(sameBits(reused.chainValues, fresh.chainValues));
    EXPECT_TRUE(sameBits(reused.moveState, fresh.moveState));
    EXPECT_TRUE(sameBits(reused.correctionStates, fresh.correctionStates));
    EXPECT_EQ(reused.uniformStates, fresh.uniformStates);
    EXPECT_EQ(reused.logForm, fresh.logForm);
    std::remove(path.c_str());
}

TEST(CheckpointedRun, RefusesFilesThatAreNotSampleFiles) {
    const std::string path = temporaryPath("not_a_sample_file");
    writeBytes(path, std::string(4096, 'z'), 4096);
    try {
        readSampleFile(path);
        ADD_FAILURE() << "read garbage";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("ERROR: sample file '" + path + "': cannot open", 0), 0u)
            << e.what();
    }
    SeededSampler setup(4);
    EXPECT_THROW(setup.runInto(path, 0, 10, 5), std::runtime_error);
    std::remove(path.c_str());
    EXPECT_THROW(readSampleFile(path), std::runtime_error);
}

// Kills a child running the checkpointed run at random instants, starting it again after each
// kill, until one finishes; the file then holds the uninterrupted run's datasets.
TEST(CheckpointedRun, KilledAtRandomInstantsAndResumedEqualsAnUninterruptedRun) {
    struct Case {
        const char* name;
        int chains, burnIn, samples, interval, rowsPerChunk;
    };
    // Interval 1 spends most of the run inside checkpoints, so many kills land in one; one to
    // three rows a chunk make every checkpoint write into chunks of its own. Rows of 1000 chains
    // outgrow the first reservation of a new file twice, so kills land in the copies too.
    const Case cases[] = {{"checkpoint every transition", 6, 20, 150, 1, 0},
                          {"checkpoint every 15", 6, 60, 900, 15, 0},
                          {"checkpoint every transition, one row a chunk", 6, 10, 150, 1, 1},
                          {"checkpoint every transition, three rows a chunk", 6, 10, 150, 1, 3},
                          {"growing the file", 1000, 10, 3000, 10, 0}};
    // ZELDREAM_KILLS raises the kills per case for a longer local sweep.
    const char* asked = std::getenv("ZELDREAM_KILLS");
    const int kills = asked != nullptr ? std::max(1, std::atoi(asked)) : 12;
    std::mt19937_64 random(2026);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int N = c.chains;
        const Reference reference = inMemory(N, c.burnIn, c.samples);
        // How long an uninterrupted child takes, to spread the kills over a run's life.
        const std::string timing = temporaryPath("kill_timing");
        const auto t0 = std::chrono::steady_clock::now();
        SeededSampler(N).runInto(timing, c.burnIn, c.samples, c.interval, true, c.rowsPerChunk);
        const double runSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::size_t wholeSize = fileBytes(timing).size();
        std::remove(timing.c_str());

        // Episodes from an empty file, each killed again and again until a child finishes, until
        // enough kills have landed.
        const std::string path = temporaryPath("kill");
        int killed = 0;
        for (int episode = 0; episode < 4 * kills && killed < kills; ++episode) {
            std::remove(path.c_str());
            bool finished = false;
            for (int attempt = 0; attempt < 4 * kills && !finished; ++attempt) {
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    int code = 0;
                    try {
                        SeededSampler(N).runInto(path, c.burnIn, c.samples, c.interval, true, c.rowsPerChunk);
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "resumed run failed: %s\n", e.what());
                        code = 3;
                    }
                    _exit(code);
                }
                if (attempt < 2 * kills) { // then let it finish
                    std::uniform_real_distribution<double> delay(0.0, runSeconds);
                    std::this_thread::sleep_for(std::chrono::duration<double>(delay(random)));
                    kill(child, SIGKILL);
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                if (WIFSIGNALED(status)) {
                    ++killed;
                    // Whatever the instant, the file (once made) opens and holds a committed prefix.
                    if (std::ifstream(path).good())
                        expectConsistentPrefix(readSampleFile(path), reference, N);
                    continue;
                }
                ASSERT_TRUE(WIFEXITED(status));
                ASSERT_EQ(WEXITSTATUS(status), 0) << "a resumed run failed";
                finished = true;
            }
            ASSERT_TRUE(finished);
            const SampleFileContents contents = readSampleFile(path);
            EXPECT_TRUE(sameBits(contents.samples, reference.samples)) << "episode " << episode;
            EXPECT_TRUE(sameBits(contents.logDensity, reference.logDensity)) << "episode " << episode;
            // Kills add no space: the file is as large as an uninterrupted run's.
            EXPECT_EQ(fileBytes(path).size(), wholeSize) << "episode " << episode;
        }
        EXPECT_GE(killed, kills);
        std::remove(path.c_str());
    }
}

// A run asked for many draws reserves a few MiB at first and doubles the reservation as the rows
// need it: creating the file takes the same time whatever the count, and a finished file holds
// exactly the draws, also when a larger count extends it later.
TEST(CheckpointedRun, ReservationGrowsWithTheRunNotWithTheDrawsAskedFor) {
    // A target that fails at its `failAt`-th evaluation stops a run asked for far more draws.
    {
        const std::string path = temporaryPath("reserve_bounded");
        const int N = 6, interval = 50, asked = 2000000;
        SeededSampler setup(N);
        Failing failing;
        failing.failAt = 300;
        setup.sampler.setProbabilityWeightFunction(&failing);
        setup.sampler.setNumChains(N);
        setup.sampler.setCorrectionAll(&setup.correction);
        try {
            setup.runInto(path, 0, asked, interval);
            ADD_FAILURE() << "the run did not stop";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "stop");
        }
        const SampleFileContents contents = readSampleFile(path);
        EXPECT_GT(contents.checkpoint.transitions, 0u);
        EXPECT_LT(contents.layout.reservedRows, std::uint64_t{1} << 18);
        EXPECT_LT(fileBytes(path).size(), std::size_t{64} << 20); // 384 MB with every row reserved
        std::remove(path.c_str());
    }
    const int N = 1000, burnIn = 5, interval = 10;
    const std::string path = temporaryPath("reserve_grow");
    for (int S : {2500, 6000}) { // outgrows the first reservation, then extends the finished file
        SCOPED_TRACE(S);
        if (S > 2500) { // the half-made copy of a growth cut by a kill
            const std::string whole = fileBytes(path);
            writeBytes(path + ".tmp", whole, whole.size() / 2);
        }
        SeededSampler(N).runInto(path, burnIn, S, interval);
        EXPECT_FALSE(std::ifstream(path + ".tmp").good());
        const Reference reference = inMemory(N, burnIn, S);
        const SampleFileContents contents = readSampleFile(path);
        EXPECT_TRUE(sameBits(contents.samples, reference.samples));
        EXPECT_TRUE(sameBits(contents.logDensity, reference.logDensity));
        EXPECT_EQ(contents.checkpoint.transitions, static_cast<std::uint64_t>(S));
        EXPECT_EQ(contents.layout.reservedRows, static_cast<std::uint64_t>(S)); // no rows to spare
    }
    std::remove(path.c_str());
}

// A file cut at any length of the bytes its last checkpoint added either is refused or resumes
// from a correct earlier checkpoint and ends with the uninterrupted run's datasets. Small chunks
// make the last checkpoint add a block of its own at the end of the file.
TEST(CheckpointedRun, FileCutShortNeverResumesWrongly) {
    const int N = 4, burnIn = 10, S = 60, interval = 20, rowsPerChunk = 4;
    const Reference reference = inMemory(N, burnIn, S);
    const std::string path = temporaryPath("cut");
    SeededSampler(N).runInto(path, burnIn, S - interval, interval, true, rowsPerChunk);
    const std::size_t before = fileBytes(path).size();
    SeededSampler(N).runInto(path, burnIn, S, interval, true, rowsPerChunk);
    const std::string whole = fileBytes(path);
    ASSERT_GT(whole.size(), before);

    const std::string cut = temporaryPath("cut_copy");
    int refused = 0, resumed = 0;
    // Longest first, each cut made by truncate(): a refused file is left as it was, so the copy is
    // rewritten only after a resume changed it.
    writeBytes(cut, whole, whole.size());
    for (std::size_t length = whole.size() - 1; length + 1 > before; --length) {
        ASSERT_EQ(truncate(cut.c_str(), static_cast<off_t>(length)), 0);
        try {
            expectConsistentPrefix(readSampleFile(cut), reference, N);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("ERROR: ", 0), 0u);
        }
        try {
            SeededSampler(N).runInto(cut, burnIn, S, interval, true, rowsPerChunk);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("ERROR: ", 0), 0u);
            ++refused;
            continue;
        }
        // A resumed cut file must end with the uninterrupted datasets.
        const SampleFileContents finished = readSampleFile(cut);
        EXPECT_TRUE(sameBits(finished.samples, reference.samples)) << "cut at " << length;
        EXPECT_TRUE(sameBits(finished.logDensity, reference.logDensity)) << "cut at " << length;
        ++resumed;
        writeBytes(cut, whole, whole.size());
    }
    EXPECT_EQ(static_cast<std::size_t>(refused + resumed), whole.size() - before);
    std::remove(cut.c_str());
    std::remove(path.c_str());
}

#ifdef ZELDREAM_LEAK_CHECKS
// HDF5 1.10 leaks parts of a damaged object header it fails to load, also on the run's writer
// thread, which no per-thread exemption reaches: blocks HDF5 allocated are left out of the leak
// check in this program (as in the sample-file fuzzer). That every file and object the library
// opens is closed again is checked after each test instead (HDF5ObjectsClosed below).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libhdf5\n";
}
#endif

namespace {

// After the tests of a process: no HDF5 file or object the library opened is left open, whatever
// the test did to its files (every handle is scoped, on the caller's and the writer's thread).
class HDF5ObjectsClosed : public ::testing::Environment {
public:
    void TearDown() override {
        EXPECT_EQ(H5Fget_obj_count(static_cast<hid_t>(H5F_OBJ_ALL), H5F_OBJ_ALL), 0)
            << "HDF5 files or objects left open";
    }
};
[[maybe_unused]] ::testing::Environment* const hdf5ObjectsClosed =
    ::testing::AddGlobalTestEnvironment(new HDF5ObjectsClosed);

// HDF5 1.10 leaks parts of a damaged object header it fails to load: what it allocates while it
// reads files with flipped bits is left out of the leak check under AddressSanitizer (the
// library's own objects are all closed, which HDF5ObjectsClosed checks).
class HDF5DamageLeaksIgnored {
public:
    HDF5DamageLeaksIgnored() {
#ifdef ZELDREAM_LEAK_CHECKS
        __lsan_disable();
#endif
    }
    ~HDF5DamageLeaksIgnored() {
#ifdef ZELDREAM_LEAK_CHECKS
        __lsan_enable();
#endif
    }
    HDF5DamageLeaksIgnored(const HDF5DamageLeaksIgnored&) = delete;
    HDF5DamageLeaksIgnored& operator=(const HDF5DamageLeaksIgnored&) = delete;
};

std::string dataFile(const char* name) {
    return std::string(ZELDREAM_HDF5_TEST_DATA) + "/" + name;
}

// A copy of a data file to work on.
std::string copyOf(const char* name) {
    const std::string path = temporaryPath(std::string("copy_") + name);
    const std::string bytes = fileBytes(dataFile(name));
    writeBytes(path, bytes, bytes.size());
    return path;
}

std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// A file resumed by a run whose target, seed or bounds changed would continue from a stale
// state: each is refused naming what differs, and the file is left as it was. Overwrite starts
// afresh.
TEST(CheckpointedRun, StaleFilesAreRefusedNamingWhatDiffers) {
    const int N = 5, burnIn = 10, S = 40, interval = 10;
    const std::string path = temporaryPath("stale");
    {
        SeededSampler first(N);
        CheckpointedRun run(first.sampler, path);
        run.setCheckpointInterval(interval);
        run.setSeed(5);
        run.addUniformSource(&first.samplerSource);
        run.addUniformSource(&first.correctionSource);
        run.run(burnIn, S / 2, true);
    }
    const std::string before = fileBytes(path);
    EXPECT_EQ(readSampleFile(path).layout.seed, 5u);
    EXPECT_EQ(readSampleFile(path).layout.lowerBounds, std::vector<double>(kDims, -3.0));
    struct Stale {
        const char* what;
        std::uint64_t seed;
        Shape shape;
    };
    const Stale cases[] = {
        {"the target changed", 5, Shape{3.0, 3.0, false}}, // the model's mean moved
        {"the target changed", 5, Shape{0.0, 3.0, true}},  // its scales changed
        {"the seed is 5 in the file and 6 in this run", 6, Shape{}},
        {"the lower bound of dimension 0 is -3 in the file and -4 in this run", 5, Shape{0.0, 4.0, false}},
    };
    for (const Stale& c : cases) {
        SCOPED_TRACE(c.what);
        SeededSampler other(N, 5, c.shape);
        CheckpointedRun run(other.sampler, path);
        run.setSeed(c.seed);
        run.addUniformSource(&other.samplerSource);
        run.addUniformSource(&other.correctionSource);
        const std::string message = messageOf([&] { run.run(burnIn, S, true); });
        EXPECT_EQ(message.rfind("ERROR: CheckpointedRun::run(): cannot resume '" + path + "': ", 0), 0u)
            << message;
        EXPECT_TRUE(contains(message, c.what)) << message;
        EXPECT_EQ(fileBytes(path), before);
    }
    // The same set-up resumes; overwrite replaces the file by a run of the new target.
    {
        SeededSampler same(N);
        CheckpointedRun run(same.sampler, path);
        run.setSeed(5);
        run.addUniformSource(&same.samplerSource);
        run.addUniformSource(&same.correctionSource);
        run.run(burnIn, S, true);
        EXPECT_TRUE(run.hasResumed());
        EXPECT_TRUE(sameBits(readSampleFile(path).samples, inMemory(N, burnIn, S).samples));
    }
    const Shape moved{3.0, 3.0, false};
    SeededSampler replaced(N, 5, moved);
    CheckpointedRun run(replaced.sampler, path);
    run.setFileMode(CheckpointedRun::FileMode::overwrite);
    run.addUniformSource(&replaced.samplerSource);
    run.addUniformSource(&replaced.correctionSource);
    run.run(burnIn, S, true);
    EXPECT_FALSE(run.hasResumed());
    EXPECT_TRUE(sameBits(readSampleFile(path).samples, inMemory(N, burnIn, S, true, moved).samples));
    EXPECT_FALSE(readSampleFile(path).layout.hasSeed);
    std::remove(path.c_str());
}

// Files written by the previous version (format 1: no checksums, variable-length strings, one
// commit record) read as they are, also one whose writer was killed and whose stored end of file
// lies past its length, and resume into format 2 bit for bit; a changed target is refused for
// them too. Their damaged string heaps are refused instead of crashing or hanging HDF5.
TEST(CheckpointedRun, FilesOfTheFirstFormatReadAndResume) {
    const int N = 4, burnIn = 10;
    const Shape unit{0.0, 3.0, true};
    const Reference reference = inMemory(N, burnIn, 60, true, unit);
    const SampleFileContents finished = readSampleFile(dataFile("v1-finished.h5"));
    EXPECT_EQ(finished.layout.formatVersion, 1);
    EXPECT_FALSE(finished.verified);
    EXPECT_EQ(finished.layout.parameterNames, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(finished.checkpoint.transitions, 30u);
    EXPECT_TRUE(isPrefix(finished.samples, reference.samples));

    // A killed writer's stored end of file may lie past the bytes that reached the disk (here 64).
    const std::string killed = copyOf("v1-killed-eof-past-end.h5");
    EXPECT_EQ(readSampleFile(killed).checkpoint.transitions, 20u);
    // Committed rows cut off, which a file without checksums would read as zeros, are refused.
    const std::string cut = copyOf("v1-killed.h5");
    ASSERT_EQ(truncate(cut.c_str(), static_cast<off_t>(fileBytes(cut).size() - 64)), 0);
    EXPECT_TRUE(contains(messageOf([&] { readSampleFile(cut); }), "lies outside the file"));
    std::remove(cut.c_str());
    {
        SeededSampler changed(N, 5, Shape{1.0, 3.0, true});
        CheckpointedRun run(changed.sampler, killed);
        run.setCheckpointInterval(10);
        run.addUniformSource(&changed.samplerSource);
        run.addUniformSource(&changed.correctionSource);
        EXPECT_TRUE(contains(messageOf([&] { run.run(burnIn, 60, true); }), "the target changed"));
        EXPECT_EQ(readSampleFile(killed).layout.formatVersion, 1); // left as it was
    }
    SeededSampler resumed(N, 777, unit);
    CheckpointedRun run(resumed.sampler, killed);
    run.setCheckpointInterval(10);
    run.addUniformSource(&resumed.samplerSource);
    run.addUniformSource(&resumed.correctionSource);
    run.run(burnIn, 60, true);
    EXPECT_TRUE(run.hasResumed());
    const SampleFileContents contents = readSampleFile(killed);
    EXPECT_EQ(contents.layout.formatVersion, 2);
    EXPECT_TRUE(contents.verified);
    EXPECT_EQ(contents.layout.parameterNames, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(sameBits(contents.samples, reference.samples));
    EXPECT_TRUE(sameBits(contents.logDensity, reference.logDensity));
    std::remove(killed.c_str());

    for (const char* name : {"v1-damaged-heap-loop.h5", "v1-damaged-heap-overflow.h5"}) {
        SCOPED_TRACE(name);
        const std::string copy = copyOf(name);
        for (const std::string& message : {messageOf([&] { readSampleFile(copy); }),
                                           messageOf([&] { SeededSampler(N).runInto(copy, 10, 60, 10); })})
            EXPECT_EQ(message.rfind("ERROR: sample file '" + copy + "': corrupted: a string", 0), 0u)
                << message;
        std::remove(copy.c_str());
    }
}

namespace {

// A small committed file, made once: 4 chains, 3 rows a chunk, a checkpoint every 4 transitions.
struct CommittedFile {
    static constexpr int N = 4, burnIn = 6, S = 22, interval = 4, rowsPerChunk = 3;
    CommittedFile() : reference(inMemory(N, burnIn, S)) {
        const std::string path = temporaryPath("committed");
        SeededSampler(N).runInto(path, burnIn, S, interval, true, rowsPerChunk);
        bytes = fileBytes(path);
        std::remove(path.c_str());
    }
    Reference reference;
    std::string bytes;
};

const CommittedFile& committedFile() {
    static const CommittedFile file;
    return file;
}

// Either refused with "ERROR: sample file 'path': ..." or read as exactly the committed run (its
// full length: nothing committed may go missing without a word).
void expectRefusedOrWhole(const std::string& path, const CommittedFile& file, const char* what) {
    try {
        const SampleFileContents contents = readSampleFile(path);
        EXPECT_TRUE(sameBits(contents.samples, file.reference.samples)) << what;
        EXPECT_TRUE(sameBits(contents.logDensity, file.reference.logDensity)) << what;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("ERROR: sample file '" + path + "': ", 0), 0u)
            << what << e.what();
    }
}

// Resumed (asked for more draws), the file either is refused or ends as the uninterrupted run.
bool resumesSoundly(const std::string& path, const CommittedFile& file, const Reference& longer,
                    const char* what) {
    try {
        SeededSampler(CommittedFile::N)
            .runInto(path, CommittedFile::burnIn, CommittedFile::S + 4, CommittedFile::interval, true,
                     CommittedFile::rowsPerChunk);
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("ERROR: ", 0), 0u) << what << e.what();
        return false;
    }
    const SampleFileContents contents = readSampleFile(path);
    EXPECT_TRUE(sameBits(contents.samples, longer.samples)) << what;
    EXPECT_TRUE(sameBits(contents.logDensity, longer.logDensity)) << what;
    (void)file;
    return true;
}

} // namespace

// A committed file cut at every length is refused by readers and by a resumed run, at once.
TEST(CheckpointedRun, FileCutAtEveryLengthIsRefused) {
    const CommittedFile& file = committedFile();
    const std::string path = temporaryPath("cut_every");
    for (std::size_t length = 0; length < file.bytes.size(); ++length) {
        writeBytes(path, file.bytes, length);
        const std::string read = messageOf([&] { readSampleFile(path); });
        ASSERT_EQ(read.rfind("ERROR: sample file '" + path + "': ", 0), 0u)
            << "cut at " << length << ": " << read;
        const std::string resumed = messageOf([&] {
            SeededSampler(CommittedFile::N)
                .runInto(path, CommittedFile::burnIn, CommittedFile::S, CommittedFile::interval, true,
                         CommittedFile::rowsPerChunk);
        });
        ASSERT_EQ(resumed.rfind("ERROR: sample file '" + path + "': ", 0), 0u)
            << "cut at " << length << ": " << resumed;
    }
    std::remove(path.c_str());
}

// Single-bit flips anywhere in a committed file: every read either refuses or returns the exact
// committed draws, and every resume either refuses or ends as the uninterrupted run. The bits are
// a fixed sample (ZELDREAM_FLIPS=all flips every bit).
TEST(CheckpointedRun, SingleBitFlipsAreRefusedOrHarmless) {
    // HDF5 hands blocks of its free lists from one object to the next: the whole test is exempt.
    const HDF5DamageLeaksIgnored ignored;
    const CommittedFile& file = committedFile();
    const Reference longer = inMemory(CommittedFile::N, CommittedFile::burnIn, CommittedFile::S + 4);
    const std::string path = temporaryPath("flip");
    const std::size_t bits = file.bytes.size() * 8;
    const char* asked = std::getenv("ZELDREAM_FLIPS");
    const bool all = asked != nullptr && std::string(asked) == "all";
    std::mt19937_64 random(7);
    int refused = 0, tried = 0;
    for (std::size_t k = 0; k < (all ? bits : std::min<std::size_t>(bits, 1500)); ++k) {
        const std::size_t bit = all ? k : std::uniform_int_distribution<std::size_t>(0, bits - 1)(random);
        std::string flipped = file.bytes;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        writeBytes(path, flipped, flipped.size());
        const std::string what = "bit " + std::to_string(bit);
        expectRefusedOrWhole(path, file, what.c_str());
        refused += resumesSoundly(path, file, longer, what.c_str()) ? 0 : 1;
        ++tried;
        if (::testing::Test::HasFailure())
            break;
    }
    // The draws and the checkpoint are most of the written bytes: many flips must be caught.
    EXPECT_GT(refused, 0);
    std::printf("%d of %d flips refused on resume\n", refused, tried);
    std::remove(path.c_str());
}

// A damaged block of rows is named; the other rows stay readable on request.
TEST(CheckpointedRun, DamagedRowsAreNamedAndTheIntactOnesReadable) {
    const CommittedFile& file = committedFile();
    const std::string path = temporaryPath("damaged_rows");
    // Row 7 (in the block of rows 6-8) holds these bytes: find them in the file and change one.
    const auto rowValues = static_cast<std::size_t>(CommittedFile::N * kDims);
    const std::string row(reinterpret_cast<const char*>(file.reference.samples.data() + 7 * rowValues),
                          rowValues * sizeof(double));
    const std::size_t at = file.bytes.find(row);
    ASSERT_NE(at, std::string::npos);
    std::string damaged = file.bytes;
    damaged[at + 3] = static_cast<char>(damaged[at + 3] ^ 0x10);
    writeBytes(path, damaged, damaged.size());
    const std::string message = messageOf([&] { readSampleFile(path); });
    EXPECT_TRUE(contains(message, "rows 6-8 of 22 fail their checksum; intact rows: 0-5, 9-21")) << message;
    const SampleFileContents contents = readSampleFile(path, DamagedRows::markNaN);
    ASSERT_EQ(contents.damagedRows.size(), 1u);
    EXPECT_EQ(contents.damagedRows[0].first, 6u);
    EXPECT_EQ(contents.damagedRows[0].end, 9u);
    for (std::size_t r = 0; r < 22; ++r)
        for (std::size_t v = 0; v < rowValues; ++v) {
            const double got = contents.samples[r * rowValues + v];
            if (r >= 6 && r < 9)
                EXPECT_TRUE(std::isnan(got));
            else
                EXPECT_EQ(got, file.reference.samples[r * rowValues + v]);
        }
    EXPECT_TRUE(
        contains(messageOf([&] {
                     SeededSampler(CommittedFile::N).runInto(path, CommittedFile::burnIn, 40, 4, true, 3);
                 }),
                 "rows 6-8 of 22 fail their checksum; the file cannot be resumed"));
    std::remove(path.c_str());
}

// A second writer on a file is refused while the first has it open, naming the file.
TEST(CheckpointedRun, ASecondWriterIsRefused) {
    const std::string path = temporaryPath("second_writer");
    SeededSampler(4).runInto(path, 0, 10, 5);
    SampleFile first = SampleFile::openForResume(path);
    const std::string message = messageOf([&] { SeededSampler(4).runInto(path, 0, 20, 5); });
    EXPECT_EQ(message.rfind("ERROR: sample file '" + path + "': in use by another writer (", 0), 0u)
        << message;
    SeededSampler other(4);
    CheckpointedRun overwrite(other.sampler, path);
    overwrite.setFileMode(CheckpointedRun::FileMode::overwrite);
    EXPECT_TRUE(contains(messageOf([&] { overwrite.run(0, 10, true); }), "in use by another writer"));
    first.close();
    SeededSampler(4).runInto(path, 0, 20, 5);
    EXPECT_EQ(readSampleFile(path).checkpoint.transitions, 20u);
    std::remove(path.c_str());
}

// A file created to be put in place at its first write: until then the path keeps the file it
// replaces, whole and locked against other writers, and a kill (here: a child that never writes)
// leaves that file; the first commit, or a close without one, puts the new file in place.
TEST(CheckpointedRun, ANewFileGoesInPlaceAtItsFirstWrite) {
    const std::string path = temporaryPath("placement");
    SeededSampler(4).runInto(path, 0, 20, 5);
    std::string before = fileBytes(path);
    SampleFileLayout layout = readSampleFile(path).layout;
    layout.reservedRows = 10;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SampleFile killed = SampleFile::create(path, layout, SampleFile::Placement::atFirstWrite);
        std::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(fileBytes(path) == before);

    for (bool commits : {true, false}) {
        SCOPED_TRACE(commits ? "first write a commit" : "closed without a write");
        before = fileBytes(path);
        const std::uint64_t held = readSampleFile(path).checkpoint.transitions;
        SampleFile created = SampleFile::create(path, layout, SampleFile::Placement::atFirstWrite);
        EXPECT_TRUE(fileBytes(path) == before);
        EXPECT_EQ(readSampleFile(path).checkpoint.transitions, held);
        EXPECT_TRUE(
            contains(messageOf([&] { SampleFile::openForResume(path); }), "in use by another writer"));
        if (commits) {
            SeededSampler state(4);
            std::vector<double> draws, values;
            state.sampler.collectSamples(0, 1, draws, true);
            state.sampler.getPDFHistory(values);
            created.append(draws.data(), values.data(), 1);
            created.commit(
                RunState::capture(state.sampler, {&state.samplerSource, &state.correctionSource}, 1, 0));
        } else {
            created.close();
        }
        EXPECT_EQ(readSampleFile(path).checkpoint.transitions, commits ? 1u : 0u);
        EXPECT_FALSE(fileExists(path + ".tmp"));
    }
    std::remove(path.c_str());
}

// A full disk, on a small tmpfs mounted in a mount namespace of a child process (needs root or
// user namespaces; skipped where neither works): the run stops with an error that says so and
// names the file, the process then exits cleanly, the file holds its last commit, and once
// there is room the run resumes to the uninterrupted draws. A device too small for a new file
// is refused before anything is written.
TEST(CheckpointedRun, DiskFullStopsCleanlyAndResumes) {
    const int N = 100, S = 1000, interval = 10;
    const Reference reference = inMemory(N, 0, S);
    char directory[] = "/tmp/zeldream_full_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", directory, "tmpfs", 0, "size=2m") != 0)
            _exit(77);
        const std::string path = std::string(directory) + "/run.h5";
        const std::string message = messageOf([&] { SeededSampler(N).runInto(path, 0, S, interval); });
        EXPECT_EQ(message.rfind("ERROR: sample file '" + path + "': no space left on the device (", 0), 0u)
            << message;
        const SampleFileContents partial = readSampleFile(path);
        EXPECT_GT(partial.checkpoint.transitions, 0u);
        EXPECT_LT(partial.checkpoint.transitions, static_cast<std::uint64_t>(S));
        expectConsistentPrefix(partial, reference, N);
        EXPECT_EQ(mount(nullptr, directory, nullptr, MS_REMOUNT, "size=16m"), 0);
        SeededSampler(N).runInto(path, 0, S, interval);
        const SampleFileContents whole = readSampleFile(path);
        EXPECT_TRUE(sameBits(whole.samples, reference.samples));
        EXPECT_TRUE(sameBits(whole.logDensity, reference.logDensity));
        std::remove(path.c_str());
        EXPECT_EQ(mount(nullptr, directory, nullptr, MS_REMOUNT, "size=256k"), 0);
        const std::string tiny = std::string(directory) + "/tiny.h5";
        const std::string refused = messageOf([&] { SeededSampler(N).runInto(tiny, 0, S, interval); });
        EXPECT_EQ(refused.rfind("ERROR: sample file '" + tiny + "': no space left on the device (", 0), 0u)
            << refused;
        // exit(), not _exit(): HDF5's shutdown runs and must find nothing left to flush.
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    rmdir(directory);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot mount a tmpfs here (no mount namespace)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
}

// A file written before the corrections' states were kept resumes (no draw pending, as its
// thread-safe correction never left one), gains room for them, and then keeps them.
TEST(CheckpointedRun, FilesWithoutCorrectionStatesResume) {
    const int N = 4, burnIn = 10;
    const Shape unit{0.0, 3.0, true};
    const std::string path = copyOf("v2-without-correction-states.h5");
    const SampleFileContents old = readSampleFile(path);
    EXPECT_EQ(old.layout.formatVersion, 2);
    EXPECT_FALSE(old.layout.hasCorrectionStates);
    EXPECT_TRUE(old.checkpoint.correctionStates.empty());
    EXPECT_EQ(old.checkpoint.transitions, 30u);
    const Reference reference = inMemory(N, burnIn, 60, true, unit);
    EXPECT_TRUE(isPrefix(old.samples, reference.samples));
    {
        SeededSampler resumed(N, 777, unit);
        CheckpointedRun run(resumed.sampler, path);
        run.setCheckpointInterval(10);
        run.addUniformSource(&resumed.samplerSource);
        run.addUniformSource(&resumed.correctionSource);
        run.run(burnIn, 45, true);
        EXPECT_TRUE(run.hasResumed());
    }
    const SampleFileContents grown = readSampleFile(path);
    EXPECT_TRUE(grown.layout.hasCorrectionStates);
    EXPECT_EQ(grown.layout.numCorrectionStates, 1);
    EXPECT_EQ(grown.checkpoint.correctionStates.size(), 2u);
    SeededSampler again(N, 777, unit);
    CheckpointedRun run(again.sampler, path);
    run.setCheckpointInterval(10);
    run.addUniformSource(&again.samplerSource);
    run.addUniformSource(&again.correctionSource);
    run.run(burnIn, 60, true);
    const SampleFileContents contents = readSampleFile(path);
    EXPECT_TRUE(sameBits(contents.samples, reference.samples));
    EXPECT_TRUE(sameBits(contents.logDensity, reference.logDensity));
    std::remove(path.c_str());
}

// A write error in the file's writer thread (here the process's file-size limit, which needs no
// privileges) stops the run with an error naming the file, never a crash, a hang or a run
// reported as done; the file holds a committed prefix and, once the writes succeed, resumes to
// the uninterrupted draws.
TEST(CheckpointedRun, AWriteErrorOfTheWriterThreadReachesTheCaller) {
    const int N = 1000, S = 2500, interval = 10;
    const std::string path = temporaryPath("write_error");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Growing past the first reservation (about 16 MiB of rows) writes beyond the limit.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t{24} << 20, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(77);
        SeededSampler setup(N);
        CheckpointedRun run(setup.sampler, path);
        run.setCheckpointInterval(interval);
        run.addUniformSource(&setup.samplerSource);
        run.addUniformSource(&setup.correctionSource);
        const std::string message = messageOf([&] { run.run(0, S, true); });
        EXPECT_EQ(message.rfind("ERROR: sample file '" + path + "': ", 0), 0u) << message;
        const SampleFileContents partial = readSampleFile(path);
        EXPECT_GT(partial.checkpoint.transitions, 0u);
        EXPECT_LT(partial.checkpoint.transitions, static_cast<std::uint64_t>(S));
        EXPECT_EQ(run.getTransitionsDone(), partial.checkpoint.transitions);
        expectConsistentPrefix(partial, inMemory(N, 0, S), N);
        // A limit below a new file's first reservation refuses it before anything is written.
        const rlimit tiny{rlim_t{4} << 20, RLIM_INFINITY};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const std::string small = temporaryPath("write_error_new");
        const std::string refused = messageOf([&] { SeededSampler(N).runInto(small, 0, S, interval); });
        EXPECT_EQ(refused.rfind("ERROR: sample file '" + small + "': ", 0), 0u) << refused;
        EXPECT_FALSE(std::ifstream(small).good());
        // exit(), not _exit(): HDF5's shutdown runs and must find no file it failed to close.
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot limit the file size here";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
    SeededSampler(N).runInto(path, 0, S, interval);
    const Reference reference = inMemory(N, 0, S);
    const SampleFileContents whole = readSampleFile(path);
    EXPECT_TRUE(sameBits(whole.samples, reference.samples));
    EXPECT_TRUE(sameBits(whole.logDensity, reference.logDensity));
    std::remove(path.c_str());
}

// A target that throws while the writer thread lags the sampler (another thread keeps the
// library's HDF5 calls busy) ends the run with the target's exception only after every
// checkpoint the sampler completed is in the file; the file then resumes bit for bit.
TEST(CheckpointedRun, AThrowWhileTheWriterLagsLeavesEveryCompletedCheckpoint) {
    const int N = 6, burnIn = 7, S = 400, interval = 5;
    const Reference reference = inMemory(N, burnIn, S);
    const std::string busy = temporaryPath("busy"), path = temporaryPath("throw_lagging");
    SeededSampler(N).runInto(busy, 0, 2000, 100);
    // One evaluation for the starting points, then one per transition: the throw comes in
    // collected transition 263, after 52 completed checkpoints of collected rows.
    const int failAt = 1 + burnIn + 263;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            readSampleFile(busy);
            std::this_thread::yield();
        }
    });
    SeededSampler setup(N);
    Failing failing;
    failing.failAt = failAt;
    setup.sampler.setProbabilityWeightFunction(&failing);
    setup.sampler.setNumChains(N);
    setup.sampler.setCorrectionAll(&setup.correction);
    CheckpointedRun run(setup.sampler, path);
    run.setCheckpointInterval(interval);
    run.addUniformSource(&setup.samplerSource);
    run.addUniformSource(&setup.correctionSource);
    EXPECT_EQ(messageOf([&] { run.run(burnIn, S, true); }), "stop");
    stop = true;
    reader.join();
    EXPECT_EQ(run.getTransitionsDone(), 260u);
    const SampleFileContents cut = readSampleFile(path);
    EXPECT_EQ(cut.checkpoint.transitions, 260u);
    expectConsistentPrefix(cut, reference, N);
    SeededSampler(N, 777).runInto(path, burnIn, S, interval);
    const SampleFileContents whole = readSampleFile(path);
    EXPECT_TRUE(sameBits(whole.samples, reference.samples));
    EXPECT_TRUE(sameBits(whole.logDensity, reference.logDensity));
    std::remove(path.c_str());
    std::remove(busy.c_str());
}

// Resuming evaluates the target at the checkpoint's positions; a target that reads sample files
// on threads of its own (here one per evaluation) must not wait forever for the resuming run.
TEST(CheckpointedRun, ATargetReadingFilesOnItsOwnThreadsMayResumeAFile) {
    struct ReadingOnAThread : Gaussian {
        using ProbabilityWeightFunction::evaluate;
        void evaluate(const std::vector<double>& x, std::vector<double>& y, bool useLogForm) override {
            std::thread reader([this] { reads += readSampleFile(other).checkpoint.transitions > 0 ? 1 : 0; });
            reader.join();
            Gaussian::evaluate(x, y, useLogForm);
        }
        std::string other;
        int reads = 0;
    };
    const int N = 4, burnIn = 5, S = 40, interval = 10;
    const std::string other = temporaryPath("read_on_a_thread"), path = temporaryPath("resumed_by_reader");
    SeededSampler(N).runInto(other, 0, 20, 10);
    SeededSampler(N).runInto(path, burnIn, S / 2, interval);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SeededSampler setup(N, 777);
        ReadingOnAThread reading;
        reading.other = other;
        setup.sampler.setProbabilityWeightFunction(&reading);
        setup.sampler.setNumChains(N);
        setup.sampler.setCorrectionAll(&setup.correction);
        CheckpointedRun run(setup.sampler, path);
        run.setCheckpointInterval(interval);
        run.addUniformSource(&setup.samplerSource);
        run.addUniformSource(&setup.correctionSource);
        run.run(burnIn, S, true);
        _exit(run.hasResumed() && reading.reads > S / 2 ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 600 && ended == 0; ++waited) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the resume still waited 30 s after it started";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Reference reference = inMemory(N, burnIn, S);
    const SampleFileContents contents = readSampleFile(path);
    EXPECT_TRUE(sameBits(contents.samples, reference.samples));
    EXPECT_TRUE(sameBits(contents.logDensity, reference.logDensity));
    std::remove(path.c_str());
    std::remove(other.c_str());
}
