#ifndef ZELDREAM_ZELDREAMSAMPLEFILE_HPP
#define ZELDREAM_ZELDREAMSAMPLEFILE_HPP

// HDF5 sample files: the draws of a run, written as the collection goes, and the checkpoints a
// run resumes from. Part of the optional library libzeldream_hdf5 (target ZelDREAM::zeldream_hdf5).
//
// Layout (every dataset float64 unless said otherwise; C = rows allocated, T = committed
// collected transitions, N chains, d dimensions, B = checksum_block_rows):
//   /samples              (C, N, d) chunked (B rows a chunk), extendible along the first axis
//   /log_density          (C, N)    chunked, extendible; natural logarithm of the target's value
//   root attributes       num_chains, num_dimensions (int64), value_form ("log" or "density"),
//                         sampling_mode (the move's name), settings (the move's settings line),
//                         num_burn_in (int64), num_uniform_sources (int64), library_version,
//                         format_version (int64, 2), parameter_names (strings, only when given),
//                         checksum_block_rows (int64 B), seed (uint64, only when given),
//                         lower_bounds, upper_bounds (float64 [d], -inf/+inf for an open side,
//                         only when given). Strings are fixed-length UTF-8, stored in the root's
//                         object header, which HDF5 covers with its checksum.
//   /checkpoint/records   uint64 (2, 8): two commit records, the one of sequence s at row s % 2:
//                         sequence, T, burn-in transitions done, slot (0 or 1), length M of the
//                         slot's move_state, CRC-32 of the slot, CRC-32 of the rows of the last
//                         incomplete checksum block (rows B*floor(T/B) .. T-1), CRC-32 of the
//                         record's first seven words (56 bytes, little-endian)
//   /checkpoint/row_checksums  uint32 (ceil(C/B)): entry i is the CRC-32 of rows B*i .. B*i+B-1,
//                         each row's /samples bytes followed by its /log_density bytes
//                         (little-endian); valid for the blocks below T
//   /checkpoint/commit    uint64 [5]: sequence, T, burn-in done, slot, M of the newest record (a
//                         copy for readers of the first format; it may lag one commit behind)
//   /checkpoint/slotK     chain_state (N, d), chain_values (N, in the value form),
//                         uniform_states (S, 4) uint64, move_state (first M values): the state
//                         to resume from. The slot's CRC-32 runs over these four in this order.
//                         correction_states (G, 2) and correction_crc uint32 [1], only in files
//                         whose run has G >= 1 Gaussian corrections: their pending Box-Muller
//                         draws ({0, 0} or {1, draw}); correction_crc is the CRC-32 of the
//                         slot's CRC (4 bytes, little-endian) followed by correction_states, so
//                         readers that know only the four datasets above ignore them.
// All CRCs are CRC-32 of IEEE 802.3 (zlib's crc32). No dataset carries a filter.
//
// Write protocol: the file's structure is made complete by HDF5 once, in a copy renamed into
// place, with every chunk allocated up front (sparse until written); the writer then closes HDF5
// and writes rows, checksums, slots and records straight into the allocated chunks. HDF5's
// metadata is therefore never written while a run is live, and a kill at any instant, at any
// chunk size and checkpoint interval, leaves a file every HDF5 reader opens without special
// modes. A commit writes the rows first, then the checkpoint into the slot the newest record
// does not name, then the record of the next sequence into the row the newest record does not
// use: the previous commit stays whole until the new one is. Readers take the newest record
// whose CRC and slot CRC hold. Growing past C (or past the move_state room) builds a copy with
// larger datasets (holes stay holes) and renames it into place; a kill during it leaves the file
// as it was, and kills add no space. While a writer works on a file it holds an
// open-file-description lock on it; a second writer is refused with "in use by another writer".
// Files of format 1 (written by earlier versions) are read as they are (without checksums; their
// variable-length strings are checked first, best effort) and converted to format 2 when resumed.
//
// Errors: std::runtime_error or std::invalid_argument with a message beginning "ERROR:" and
// naming the file; a full disk says "no space left on the device".
// Threads: HDF5 is used without its thread-safe build; use one file object from one thread
// and no two writers on one path. Every call of this library that may use HDF5 holds one lock of
// the library's own, so files may be read and written on several threads at once (a
// CheckpointedRun's writer thread, a reader in the run's target); HDF5 calls made elsewhere in
// the process must not overlap them (a CheckpointedRun makes them while its file grows).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zeldreamRunState.hpp"
#include "zeldreamSeededUniform.hpp"

namespace ZelDREAM {

//! What a file records about the run that writes it (the store's layout); a resumed run must
//! match it. In a file: rowsPerChunk is lowered to keep a chunk of /samples within 4 MiB (0 picks
//! about 64 KiB a chunk) and read back as the file's; moveStateRoom is at least 64, and a larger
//! state grows the file by a copy, doubling the room; formatVersion is 1 (earlier versions: no
//! checksums, seed or bounds) or 2. A file written without correction states reads with
//! hasCorrectionStates false.
using SampleFileLayout = SampleLayout;

//! Everything a run resumes from, as of one commit: the run state and the commit's number.
struct SampleFileCheckpoint : RunState {
    std::uint64_t sequence = 0; //!< 0: no checkpoint has been committed yet
};

//! Rows [first, end) of a file.
struct SampleFileRows {
    std::uint64_t first = 0, end = 0;
};

//! The committed content of a file.
struct SampleFileContents {
    SampleFileLayout layout;
    SampleFileCheckpoint checkpoint;
    std::vector<double> samples;    //!< checkpoint.transitions x N x d
    std::vector<double> logDensity; //!< checkpoint.transitions x N
    //! True when checksums covered everything read (format 2); format 1 files have none.
    bool verified = false;
    //! Rows that failed their checksum, filled with NaN (only with DamagedRows::markNaN).
    std::vector<SampleFileRows> damagedRows;
    //! False when the last checkpoint failed its checksum (only with DamagedRows::markNaN):
    //! checkpoint then holds only its counts, no state.
    bool checkpointIntact = true;
};

//! What readSampleFile() does with committed rows that fail their checksum.
enum class DamagedRows {
    refuse, //!< throw std::runtime_error naming the damaged and the intact rows
    markNaN //!< fill them with NaN and list them in SampleFileContents::damagedRows
};

//! Reads the committed draws and the last checkpoint of a file, also one left by a killed writer
//! or being written, and verifies every checksum. Throws std::runtime_error for a file that
//! cannot be opened, is not a sample file of a known format version, has a damaged structure or
//! (with DamagedRows::refuse) checkpoint, or committed rows that fail their checksum.
SampleFileContents readSampleFile(const std::string& path, DamagedRows damaged = DamagedRows::refuse);

//! An open sample file being written. Move-only; closing (or destruction) keeps what was
//! committed. Used by CheckpointedRun; usable directly to write other runs.
class SampleFile {
public:
    //! When create() puts the new file in place.
    enum class Placement {
        now,         //!< before create() returns
        atFirstWrite //!< at the first append(), commit(), reserve(), reserveCorrectionStates() or close()
    };
    //! A new file at `path` (an existing one is replaced). It is built at path + ".tmp", written
    //! to the disk (fdatasync) and renamed into place once complete, so `path` never holds a
    //! half-made file. Placement::atFirstWrite checks the lock, the free space and the size limit
    //! at once and leaves HDF5's building of the structure, the wait for the disk and the rename
    //! to the first write or getLayout() (which may run on another thread, as the file's
    //! writer); until then the file is path + ".tmp", locked, a file it replaces stays locked
    //! too, and getCheckpoint() is the empty one; a kill before it leaves the file that was there
    //! (the copy is removed by the next run). Throws std::invalid_argument for N < 1, d < 1 or
    //! parameter names of a count other than 0 or d, std::runtime_error when HDF5 fails (with
    //! the placement deferred: from that first call, which then leaves the file closed).
    static SampleFile create(const std::string& path, const SampleFileLayout& layout,
                             Placement placement = Placement::now);
    //! Opens an existing file for appending after its last commit, once its structure and every
    //! checksum are verified; uncommitted rows are overwritten by the next appends. A file of
    //! format 1 is rewritten in format 2 first (its committed content kept). Rows are allocated
    //! for at least reserveRows. Throws std::runtime_error as readSampleFile() (any damaged row
    //! refuses), and "... in use by another writer (...)" while another writer has it open.
    //! `accept`, when given, sees the verified layout and checkpoint before anything is written
    //! and refuses the file by throwing (the file is then left as it was); it runs without the
    //! library's HDF5 lock, so it may read sample files, on any thread.
    static SampleFile openForResume(
        const std::string& path, std::uint64_t reserveRows = 0,
        const std::function<void(const SampleFileLayout&, const SampleFileCheckpoint&)>& accept = {});

    SampleFile(SampleFile&&) noexcept;
    SampleFile& operator=(SampleFile&&) noexcept;
    ~SampleFile();

    //! The file's layout as a reader sees it (for a file whose placement is deferred, it is
    //! built first, and throws as a write).
    const SampleFileLayout& getLayout() const;
    //! The last committed checkpoint (sequence 0 when none).
    const SampleFileCheckpoint& getCheckpoint() const;

    //! Appends `transitions` rows: samples transitions x N x d, logDensity transitions x N. They
    //! are not committed until commit(). Throws std::runtime_error when a write fails (a full
    //! disk: "no space left on the device"); the file then holds its last commit.
    void append(const double* samples, const double* logDensity, std::size_t transitions);
    //! Flushes the appended rows, writes the checkpoint, then commits it. checkpoint.transitions
    //! must equal the rows written so far and the vectors must fit the layout
    //! (std::invalid_argument otherwise); its sequence is set by the file.
    void commit(const RunState& checkpoint);
    //! With true, every commit waits until its rows and state are on the disk (fdatasync before
    //! and after the record), so a power cut keeps it too. The default false keeps every commit
    //! through a killed process; a power cut may then lose the latest ones, which the checksums
    //! reveal (never a silent mix).
    void setSyncToDisk(bool sync);
    //! Makes room for `rows` rows (a copy of the file when they exceed what is allocated).
    void reserve(std::uint64_t rows);
    //! As reserve(rows), with room for move states of `moveStateValues` values in both
    //! checkpoint slots too, in one copy when either exceeds what is allocated (a state that
    //! outgrows its room otherwise grows the file at its commit).
    void reserve(std::uint64_t rows, std::uint64_t moveStateValues);
    //! Gives a file written without correction states (getLayout().hasCorrectionStates false)
    //! room for `count` Gaussian corrections' pending draws, by a copy of the file; the committed
    //! checkpoint then says that none is pending. A no-op for 0 or a file that has them. Throws
    //! std::invalid_argument for a negative count, std::runtime_error as reserve().
    void reserveCorrectionStates(int count);
    //! Closes the file and releases the writer's lock (idempotent); what was committed stays.
    void close();

    struct Impl; //!< opaque: the library's own state of an open file

private:
    friend SampleFileContents readSampleFile(const std::string& path, DamagedRows damaged);
    explicit SampleFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace ZelDREAM

#endif
