#ifndef ZELDREAM_ZELDREAMCHECKPOINTEDRUN_HPP
#define ZELDREAM_ZELDREAMCHECKPOINTEDRUN_HPP

// A sampling run that lives in an HDF5 sample file: the draws go to the file as they are
// collected, a checkpoint every K transitions, and a run started again on the same file resumes
// from its last checkpoint. Part of libzeldream_hdf5; layout and commit protocol in
// zeldreamSampleFile.hpp.
// Threads: a run belongs to one thread; distinct runs on distinct files may run at once (the
// library's HDF5 calls take turns, zeldreamSampleFile.hpp). run() into the file at
// the constructor's path writes from a helper thread of its own (the sampler's thread goes on
// sampling meanwhile); it has ended, and made no HDF5 call since, when run() returns or throws.

#include <cstdint>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamRunState.hpp"
#include "zeldreamSampleFile.hpp"
#include "zeldreamSeededUniform.hpp"

namespace ZelDREAM {

//! Drives a configured sampler and records it in a file.
//!
//! Exact resume: a run resumed from a checkpoint continues bit for bit as the uninterrupted run,
//! so its final file holds the same datasets, when everything random the run consumes comes from
//! the uniform sources registered with addUniformSource() (the sampler's own source and those of
//! the corrections) and from the sampler's Gaussian corrections. The sampler must therefore draw
//! from a SeededUniformSampler (overwriteBaseUnifrom()); a GaussianPDF correction's pending
//! Box-Muller draw is part of each checkpoint (RunState), so the default corrections resume
//! exactly, and other corrections must be stateless apart from their source. The move's state
//! (getMove()->getState()) is saved and restored; its name and settings must match the file's.
//! Chain positions and values are restored from the checkpoint. Each checkpoint is a RunState
//! committed to a SampleStore: the HDF5 file at the constructor's path (SampleFileStore), or
//! one given to run(SampleStore&, ...). A file written before the corrections' states were kept
//! resumes with no pending draw and first gains room for them (a copy of the file).
//!
//! Stale files: before resuming, the target is evaluated again at the checkpoint's chain
//! positions (one batch of N points) and the file is refused when a value differs beyond
//! rounding (relative 1e-9), as when the seed (setSeed()), the target's bounds, the move or its
//! settings differ from the file's; files of earlier versions store no seed or bounds, and only
//! what they store is compared. setFileMode(FileMode::overwrite) starts afresh instead.
//!
//! The sampler, the sources and the move are not owned and must outlive run(). Not thread-safe.
class CheckpointedRun {
public:
    //! Default checkpoint interval, in transitions.
    static constexpr int defaultCheckpointInterval = 100;

    //! What run() does with an existing file.
    enum class FileMode {
        resume,   //!< resume it (refusing one of another set-up), or start when there is none
        overwrite //!< replace it by a new file
    };

    //! `sampler` must have its target, chain count, corrections, source and move set.
    CheckpointedRun(ZelvarionDREAM& sampler, std::string path);

    //! Transitions between checkpoints (burn-in and collected alike), >= 1; throws
    //! std::invalid_argument otherwise. Does not change the draws, only how much a crash costs
    //! (the file's writer may lag the sampler by intervals holding at most 64 MiB of draws, and
    //! at most 1024 intervals, usually by none: a kill loses those too). At most four checkpoint
    //! states are kept at once (the one being committed, those waiting and the one being
    //! captured): while the writer lags by more, the newest waiting one gives way to the next,
    //! whose commit then covers the rows of both, so the writer commits the newest states it can
    //! reach (every one when it keeps up; the last one always).
    void setCheckpointInterval(int transitions);
    int getCheckpointInterval() const;
    //! Rows per HDF5 chunk of a new file (see SampleFileLayout::rowsPerChunk); >= 0, else
    //! std::invalid_argument. The default 0 takes the checkpoint interval or 64 KiB of rows,
    //! whichever is more.
    void setRowsPerChunk(int rows);
    //! One name per dimension, stored as the attribute parameter_names of a new file.
    void setParameterNames(std::vector<std::string> names);
    //! The run's seed, stored in a new file and compared with a resumed file's (when it has one).
    void setSeed(std::uint64_t seed);
    //! FileMode::resume by default.
    void setFileMode(FileMode mode);
    FileMode getFileMode() const;
    //! Waits for the disk at every commit (SampleFile::setSyncToDisk); off by default.
    void setSyncToDisk(bool sync);
    //! A source whose state each checkpoint saves, in the order of the calls (not owned).
    //! Throws std::invalid_argument for null.
    void addUniformSource(SeededUniformSampler* source);

    //! numBurnIn discarded transitions, then collected ones until the file holds numSamples
    //! (asked again with a larger count, a finished file is extended). A new file reserves rows
    //! for about 16 MiB of draws (at least a chunk and a checkpoint interval, at most
    //! numSamples), so creating or resuming it takes the same time whatever numSamples is; once
    //! half of it is used (or the next rows do not fit), the reservation doubles (at most to
    //! numSamples, and to numSamples at once when four times the reservation reaches it) right
    //! after a checkpoint, by a copy of the file (SampleFile::reserve()) made
    //! while the sampler goes on. A finished file's datasets
    //! therefore hold exactly numSamples rows. When the file exists it is
    //! resumed from its last checkpoint: its chain count, dimension, value form, burn-in count,
    //! move name and settings, source count, seed and bounds (those the file stores) and the
    //! target's values at the checkpoint's positions must match this run's, else
    //! std::invalid_argument ("ERROR: CheckpointedRun::run: cannot resume '...': " naming what
    //! differs) and the file is left alone. When it does not exist (or in FileMode::overwrite) it
    //! is created, and the sampler starts as it stands; the new file is put in place by the
    //! writer's first write (SampleFile::Placement::atFirstWrite), so the sampler does not wait
    //! for the disk, and a kill before it leaves the file that was there. Throws std::invalid_argument for
    //! negative counts, std::runtime_error for an unreadable or damaged file, a file in use by another writer
    //! or a failed write (a full disk: "no space left on the device"), and passes on what the sampler throws;
    //! the file then holds everything up to the last checkpoint. Writes run on a helper thread while the
    //! sampler computes the next intervals, so a failed write is thrown at the end of a later interval (the
    //! sampler has then run past the file's last checkpoint; resuming the file continues from that
    //! checkpoint, bit for bit).
    void run(int numBurnIn, int numSamples, bool useLogForm);

    //! Collected transitions committed to the file by the last run() (0 before one).
    std::uint64_t getTransitionsDone() const;
    //! True when the last run() started from a checkpoint in an existing file.
    bool hasResumed() const;
    //! Collected rows the file held when the last run() started (0 for a new file).
    std::uint64_t getFirstRowOfRun() const;
    //! The layout of the store the last run() finished, as a reader of it sees it (empty before
    //! a run() that ended normally).
    const SampleLayout& getFileLayout() const;

    //! Keeps the draws in memory too, without a copy: collected row r of the file (counted from
    //! its first row) with r < rows goes to samples + r N d (N x d values) and logDensity + r N
    //! (N natural logarithms, whatever the value form), collected there by the sampler and
    //! written to the file from there. Rows a resumed file held before run() are not filled
    //! (getFirstRowOfRun()); rows past `rows` go to the file only. Not owned: the arrays must
    //! outlive run() and not be touched during it. Null (both) or rows 0 stops it; one null and
    //! not the other throws std::invalid_argument.
    void setCollectInto(double* samples, double* logDensity, std::uint64_t rows);
    //! Per chain, after a run() with setCollectInto(): the kept rows r (r >= 1, r - 1 kept too)
    //! where the chain's position differs from row r - 1 in any coordinate (compared as numbers),
    //! counted by the file's writer as it writes them; empty without setCollectInto(). Divided
    //! by the kept rows less one, the acceptance rates read from the draws.
    const std::vector<std::uint64_t>& getKeptMoves() const;

    //! As run() above, into `store` (not owned; closed at the end) in place of the file at the
    //! constructor's path, which is then unused: a store holding a checkpoint is resumed from it
    //! under the same checks, an empty one is filled. The store's layout must be this run's
    //! (its reservedRows the room it has).
    void run(SampleStore& store, int numBurnIn, int numSamples, bool useLogForm);

private:
    SampleLayout layoutFor(int numBurnIn, bool useLogForm) const;
    void requireRunnable(int numBurnIn, int numSamples) const;
    void requireResumable(const SampleLayout& file, const SampleLayout& run, bool hasCheckpoint,
                          const RunState& checkpoint) const;
    void drive(SampleStore& store, int numBurnIn, int numSamples, bool useLogForm, bool inBackground);
    void countMoves(std::uint64_t first, std::uint64_t count, std::uint64_t rowValues);

    ZelvarionDREAM& sampler;
    std::string path;
    int interval = defaultCheckpointInterval;
    int rowsPerChunk = 0;
    std::vector<std::string> parameterNames;
    std::vector<SeededUniformSampler*> sources;
    bool hasSeed = false;
    std::uint64_t seed = 0;
    FileMode fileMode = FileMode::resume;
    bool syncToDisk = false;
    std::uint64_t transitionsDone = 0, firstRowOfRun = 0;
    bool resumed = false;
    SampleLayout fileLayout;
    double* intoSamples = nullptr;
    double* intoLogDensity = nullptr;
    std::uint64_t intoRows = 0;
    std::vector<std::uint64_t> keptMoves;
};

} // namespace ZelDREAM

#endif
