#ifndef ZELDREAM_ZELDREAMSAMPLEFILE_HPP
#define ZELDREAM_ZELDREAMSAMPLEFILE_HPP

// HDF5 sample files: the draws of a run, written as the collection goes, and the checkpoints a
// run resumes from. Part of the optional library libzeldream_hdf5 (target ZelDREAM::zeldream_hdf5).
//
// Layout (every dataset float64 unless said otherwise; T = committed collected transitions,
// N chains, d dimensions):
//   /samples              (T, N, d) chunked, extendible along T
//   /log_density          (T, N)    chunked, extendible; natural logarithm of the target's value
//   root attributes       num_chains, num_dimensions (int64), value_form ("log" or "density"),
//                         sampling_mode (the move's name), settings (the move's settings line),
//                         num_burn_in (int64), num_uniform_sources (int64), library_version,
//                         format_version (int64), parameter_names (strings, only when given)
//   /checkpoint/commit    uint64 [5]: sequence, T, burn-in transitions done, slot (0 or 1),
//                         length M of the slot's move_state
//   /checkpoint/slotK     chain_state (N, d), chain_values (N, in the value form),
//                         uniform_states (S, 4) uint64, move_state (first M values): the state
//                         to resume from
// No dataset carries a filter: a filtered chunk moves when rewritten, and a moved chunk is what
// a crash could leave half-way; unfiltered chunks are rewritten in place.
//
// Commit protocol: new draws are written and flushed first, then the checkpoint goes to the slot
// the commit record does not name, is flushed, and only then the commit record (one small
// write) advances T and names that slot. The file is written in HDF5's single-writer/multi-reader
// mode, whose ordered flushes keep its structure readable at every instant, so a process killed
// at any point leaves a file holding every draw up to the last commit. Datasets only grow (the
// single-writer mode cannot shrink them): rows of /samples beyond T hold draws of a run killed
// before its next checkpoint until a resumed run overwrites them. Readers trust T; a run that
// finishes cleanly leaves exactly T rows unless an earlier, killed run of the file had gone
// further. A resumed writer first moves the end of allocation past what the killed one may have
// allocated (HDF5 does not keep it in order), which adds a few MiB of unused (sparse) space to a
// file that was killed. A file left by a killed writer still carries HDF5's "open for
// writing" mark: readSampleFile() and SampleFile::openForResume() handle it; other readers open
// it with their single-writer/multi-reader read mode (h5py: File(path, "r", swmr=True)) or after
// `h5clear -s FILE`.
//
// Errors: std::runtime_error or std::invalid_argument with a message beginning "ERROR:".
// Threads: HDF5 is used without its thread-safe build; use one file object from one thread
// and no two writers on one path.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zeldreamSeededUniform.hpp"

namespace ZelDREAM {

//! What a file records about the run that writes it; a resumed run must match it.
struct SampleFileLayout {
    int numChains = 0;
    int numDimensions = 0;
    bool logForm = true;
    std::int64_t numBurnIn = 0;
    std::string samplingMode; //!< the move's getName()
    std::string settings;     //!< the move's getSettings()
    int numUniformSources = 0;
    std::vector<std::string> parameterNames; //!< empty, or one per dimension
    std::string libraryVersion;              //!< set when the file is written
    //! Rows (transitions) of /samples and /log_density per HDF5 chunk when the file is created,
    //! lowered to keep a chunk of /samples within 4 MiB; 0 picks about 64 KiB per chunk. Only the
    //! storage changes, never the content.
    int rowsPerChunk = 0;
};

//! Everything a run resumes from, as of one commit.
struct SampleFileCheckpoint {
    std::uint64_t sequence = 0;      //!< 0: no checkpoint has been committed yet
    std::uint64_t transitions = 0;   //!< collected transitions committed (rows of /samples)
    std::uint64_t burnInDone = 0;    //!< burn-in transitions done
    std::vector<double> chainState;  //!< N*d, chain-major
    std::vector<double> chainValues; //!< N, in the layout's value form
    std::vector<SeededUniformSampler::State> uniformStates;
    std::vector<double> moveState;
};

//! The committed content of a file.
struct SampleFileContents {
    SampleFileLayout layout;
    SampleFileCheckpoint checkpoint;
    std::vector<double> samples;    //!< checkpoint.transitions x N x d
    std::vector<double> logDensity; //!< checkpoint.transitions x N
};

//! Reads the committed draws and the last checkpoint of a file, also one left by a killed writer.
//! Throws std::runtime_error for a file that cannot be opened or is not a sample file of a known
//! format version.
SampleFileContents readSampleFile(const std::string& path);

//! An open sample file being written. Move-only; closing (or destruction) keeps what was
//! committed. Used by CheckpointedRun; usable directly to write other runs (commit at least
//! every few MiB of appended rows: a resumed writer's margin past a killed one assumes it).
class SampleFile {
public:
    //! A new file at `path` (an existing one is replaced). It is built at path + ".tmp" and
    //! renamed into place once complete, so `path` never holds a half-made file. Throws
    //! std::invalid_argument for N < 1, d < 1 or parameter names of a count other than 0 or d,
    //! std::runtime_error when HDF5 fails.
    static SampleFile create(const std::string& path, const SampleFileLayout& layout);
    //! Opens an existing file for appending after its last commit; uncommitted rows are
    //! overwritten by the next appends.
    //! Throws std::runtime_error as readSampleFile().
    static SampleFile openForResume(const std::string& path);

    SampleFile(SampleFile&&) noexcept;
    SampleFile& operator=(SampleFile&&) noexcept;
    ~SampleFile();

    const SampleFileLayout& getLayout() const;
    //! The last committed checkpoint (sequence 0 when none).
    const SampleFileCheckpoint& getCheckpoint() const;

    //! Appends `transitions` rows: samples transitions x N x d, logDensity transitions x N. They
    //! are not committed until commit(). Throws std::runtime_error when HDF5 fails.
    void append(const double* samples, const double* logDensity, std::size_t transitions);
    //! Flushes the appended rows, writes the checkpoint, then commits it. checkpoint.transitions
    //! must equal the rows written so far and the vectors must fit the layout
    //! (std::invalid_argument otherwise); its sequence is set by the file.
    void commit(const SampleFileCheckpoint& checkpoint);
    //! Closes the file (idempotent). Throws std::runtime_error when HDF5 fails.
    void close();

private:
    struct Impl;
    friend SampleFileContents readSampleFile(const std::string& path);
    explicit SampleFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace ZelDREAM

#endif
