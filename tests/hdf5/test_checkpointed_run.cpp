// HDF5 sample files and checkpointed runs: the file holds exactly what an in-memory run collects,
// a run killed at random instants (SIGKILL, also in the middle of a checkpoint) and started
// again ends with the datasets of an uninterrupted run, and a file cut short never resumes
// wrongly.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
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

// A sampler whose every draw comes from two seeded streams, as a checkpointed run needs.
struct SeededSampler {
    explicit SeededSampler(int numChains, std::uint64_t seed = 5, Shape shape = {})
        : target(shape), samplerSource(SeededUniformSampler(seed).makeStream(0)),
          correctionSource(SeededUniformSampler(seed).makeStream(1)), correction(0.0, 0.01) {
        correction.setThreadSave(true);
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
Reference inMemory(int numChains, int burnIn, int samples, bool useLogForm = true, Shape shape = {}) {
    SeededSampler setup(numChains, 5, shape);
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
            EXPECT_NE(std::string(e.what()).find(std::string("ERROR: CheckpointedRun::run: cannot resume")),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(m.what), std::string::npos) << e.what();
        }
    }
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
        int burnIn, samples, interval, rowsPerChunk;
    };
    // Interval 1 spends most of the run inside checkpoints, so many kills land in one; one to
    // three rows a chunk make every checkpoint write into chunks of its own.
    const Case cases[] = {{"checkpoint every transition", 20, 150, 1, 0},
                          {"checkpoint every 15", 60, 900, 15, 0},
                          {"checkpoint every transition, one row a chunk", 10, 150, 1, 1},
                          {"checkpoint every transition, three rows a chunk", 10, 150, 1, 3}};
    // ZELDREAM_KILLS raises the kills per case for a longer local sweep.
    const char* asked = std::getenv("ZELDREAM_KILLS");
    const int N = 6, kills = asked != nullptr ? std::max(1, std::atoi(asked)) : 12;
    std::mt19937_64 random(2026);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
