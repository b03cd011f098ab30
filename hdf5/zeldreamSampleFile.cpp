/*
 * Stores a sampler's draws and checkpoints in an HDF5 file, with HDF5 building and reading the
 * structure and plain positioned writes filling the chunks. A new file is built at path + ".tmp";
 * once its chunk addresses are mapped, HDF5 is closed and the writer works through one locked
 * descriptor until the file must grow. append() writes rows and their block checksums, then
 * commit() fills a checkpoint slot and lastly writes the record that names it, so a kill in
 * between leaves the previous checkpoint in force. Growth works on a copy that is renamed into
 * place. Readers pick the newest usable record and compare the rows it covers with their
 * checksums. Rows must be appended before the commit that counts them, and calls that use HDF5
 * hold one process-wide lock.
 */
#include "zeldreamSampleFile.hpp"

#include <hdf5.h>
#include <zlib.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "ErrorMessage.hpp"
#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {

namespace {

// Files of this version can be read, and openForResume() rewrites them in the newer format before
// anything is appended; the writer refuses to work on them in place.
constexpr std::int64_t legacyFormatVersion = 1;
constexpr std::int64_t formatVersion = 2;
// Rows of /samples per chunk: about this many bytes, so that one chunk is written per flush
// at typical checkpoint intervals.
constexpr std::size_t samplesChunkBytes = std::size_t{64} << 10;
// Bounds the row count chosen automatically and the one carried over from a format 1 file. With 4
// chains of 2 dimensions a row takes 64 bytes, and 64 KiB / 64 gives exactly these 1024 rows.
constexpr hsize_t maxRowsPerChunk = 1024;
// Largest chunk rowsPerChunk may ask for; larger requests get fewer rows.
constexpr std::size_t maxChunkBytes = std::size_t{4} << 20;
// move_state: room for at least this many values, in chunks of moveStateChunk values whatever
// the first room, so a state that grows (an archive) keeps few chunks: HDF5 1.10 maps a chunk by
// walking the index from its start, and a growth maps them all.
constexpr hsize_t minMoveStateRoom = 64;
constexpr hsize_t moveStateChunk = 4096;
// A commit compares, sums and writes the move state in blocks of this many values: a state that
// changes in a few places (an archive that grew by its last points) costs a commit those blocks.
constexpr std::size_t moveBlockValues = 8192;
// Rounds a number of values up to full chunks: 64 and 4096 both give 4096, 4097 gives 8192, and 0
// stays 0.
hsize_t wholeMoveStateChunks(hsize_t values) {
    return (values + moveStateChunk - 1) / moveStateChunk * moveStateChunk;
}
// Entries per chunk of row_checksums. An entry covers one block of rows, so a single chunk of this
// dataset serves 1024 row blocks.
constexpr hsize_t checksumChunk = 1024;
// Largest N*d: one row of /samples must fit an HDF5 chunk (below 4 GiB) many times over.
constexpr std::size_t maxRowValues = std::size_t{1} << 26;
// In order: sequence, transitions, burn-in done, slot, move-state length. Format 2 files still
// carry this dataset as a copy of the newest record, and readCheckpoint() uses it to tell a cut
// write from damage.
constexpr std::size_t legacyCommitWords = 5;
// In order: sequence, transitions, burn-in done, slot, move-state length, CRC of the slot, CRC of
// the rows in the unfinished block, and the CRC of the seven words before it.
constexpr std::size_t recordWords = 8;
// slotCrc() copies this many words into each SeededUniformSampler::State, while commits write the
// states at their own size, so both must agree.
constexpr std::size_t stateWords = 4; // per uniform source
// Rows are verified and copied in batches of about this many bytes.
constexpr std::size_t batchBytes = std::size_t{8} << 20;
// Files of format 1 keep their variable-length strings in a global heap near the start.
constexpr std::size_t legacyHeapScanBytes = std::size_t{1} << 20;
// Free space a new file or a grown copy needs beyond its data (HDF5's structure).
constexpr std::uint64_t structureBytes = std::uint64_t{1} << 20;

// Held by every call of this library that may use HDF5 (not built thread-safe): a run's file
// writer thread and a reader on another thread (a run's own target, say) take turns.
std::recursive_mutex& hdf5Lock() {
    // A local static is initialised once, on first use, even when several threads arrive together.
    // The mutex is recursive so that a thread already inside a library call can enter another
    // without blocking itself.
    static std::recursive_mutex lock;
    return lock;
}

// Silences HDF5's own error printing while a call of this library runs; every failure is
// reported by an exception instead. Holds the library's HDF5 lock meanwhile.
class QuietErrors {
public:
    // The lock is taken first because the error handler being swapped is shared by the threads of
    // an HDF5 built without thread safety. Nested objects work too: each one restores what it
    // found, in reverse order.
    QuietErrors() : hold(hdf5Lock()) {
        // The application may have installed its own handler; it is kept here and put back by the
        // destructor.
        H5Eget_auto2(H5E_DEFAULT, &function, &data);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, function, data); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    std::lock_guard<std::recursive_mutex> hold; // first: taken before, released after the rest
    H5E_auto2_t function = nullptr;
    void* data = nullptr;
};

// One HDF5 identifier, closed with its own close function.
class Handle {
public:
    // An empty handle has no close function, which is fine because reset() calls the closer only
    // for a valid identifier.
    Handle() = default;
    // Takes ownership of the identifier. A negative one is accepted and never closed, so a caller
    // may wrap first and test valid() afterwards.
    Handle(hid_t id, herr_t (*closer)(hid_t)) : id(id), closer(closer) {}
    // The source is left invalid, so the identifier is closed once.
    Handle(Handle&& other) noexcept : id(other.id), closer(other.closer) { other.id = H5I_INVALID_HID; }
    // Swapping hands the old identifier to the source, which closes it on destruction. When the
    // source is a temporary, that happens at the end of the statement.
    Handle& operator=(Handle&& other) noexcept {
        std::swap(id, other.id);
        std::swap(closer, other.closer);
        return *this;
    }
    // The result of closing is dropped here. Where a failure must be noticed, as when a written
    // file is closed and its last data are flushed, call reset() and test what it returns.
    ~Handle() { reset(); }
    //! Closes now; returns false when HDF5 reports a failure.
    bool reset() {
        // The test on the identifier comes first, so a null closer is not called. The identifier
        // is cleared even after a failed close, which prevents a second attempt.
        const bool ok = id < 0 || closer(id) >= 0;
        id = H5I_INVALID_HID;
        return ok;
    }
    hid_t get() const { return id; }
    bool valid() const { return id >= 0; }

private:
    hid_t id = H5I_INVALID_HID;
    herr_t (*closer)(hid_t) = nullptr;
};

// One POSIX file descriptor.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    // As with Handle, the descriptor held before passes to the source and is closed when that is
    // destroyed. grow() relies on this to let go of the old file.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor() { reset(); }
    // Closing the last descriptor of an open file description also releases the writer's lock
    // taken on it, so this is how a writer gives up a file.
    void reset() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int get() const { return fd; }
    bool valid() const { return fd >= 0; }

private:
    int fd = -1;
};

// The file, not the call, is named: the same checks serve every call that reads or writes it.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    // Trouble with a file is reported as std::runtime_error, whereas arguments that do not fit are
    // thrown as std::invalid_argument by the public calls.
    throw std::runtime_error(ZelError::message("sample file '" + path + "'", what));
}

// A used-up quota is worded as a full disk, since the remedy is the same for the user. Other
// errors carry the system's own text.
[[noreturn]] void failErrno(const std::string& path, int error, const std::string& what) {
    if (error == ENOSPC || error == EDQUOT)
        fail(path, "no space left on the device (" + what + ")");
    fail(path, what + " failed: " + std::strerror(error));
}

// Returns the identifier so that the call can be wrapped straight into a Handle. This overload and
// the one for herr_t can coexist because hid_t is a 64-bit type since HDF5 1.10.
hid_t check(hid_t id, const std::string& path, const char* what) {
    if (id < 0)
        fail(path, std::string(what) + " failed");
    return id;
}

void check(herr_t status, const std::string& path, const char* what) {
    if (status < 0)
        fail(path, std::string(what) + " failed");
}

// True when HDF5's error stack names a full disk (its file driver reports errno in words).
herr_t findNoSpace(unsigned, const H5E_error2_t* error, void* found) {
    // Called once per entry of the error stack. The text is searched because the entry gives the
    // system's error in words; a missing description is skipped.
    if (error->desc != nullptr && std::strstr(error->desc, "No space left") != nullptr)
        *static_cast<bool*>(found) = true;
    // Zero tells HDF5 to go on to the next entry; another value would end the walk.
    return 0;
}

// Must run right after the failed call, because HDF5 clears its error stack on entry to most of
// its functions.
bool hdf5SawNoSpace() {
    bool found = false;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, findNoSpace, &found);
    return found;
}

// As check(), telling a full disk apart.
void checkWrite(herr_t status, const std::string& path, const char* what) {
    // Callers that learn of a failure from an invalid identifier or a false reset() pass -1 to get
    // the same distinction.
    if (status >= 0)
        return;
    if (hdf5SawNoSpace())
        fail(path, std::string("no space left on the device (") + what + ")");
    fail(path, std::string(what) + " failed");
}

// Chunks are written as raw memory while the datasets are declared little-endian, so the two
// layouts must match. The first byte of the 16-bit value 1 is 1 on a little-endian machine and 0
// on a big-endian one.
bool littleEndian() {
    const std::uint16_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// CRC-32 of IEEE 802.3, zlib's (HDF5 depends on zlib anyway, and its implementation runs at
// several GB/s); crc32(b, crc32(a)) is the CRC of a followed by b.
std::uint32_t crc32(const void* data, std::size_t n, std::uint32_t crc = 0) {
    // zlib takes its length as uInt, so longer data go in pieces of at most 1 GiB; 3 GiB take
    // three calls. With n = 0 the loop does not run and crc comes back unchanged. That matters for
    // empty vectors, whose data() may be null: zlib answers a null pointer with its initial value,
    // which would discard the running CRC.
    const auto* bytes = static_cast<const Bytef*>(data);
    uLong value = crc;
    while (n > 0) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(n, std::size_t{1} << 30));
        value = ::crc32(value, bytes, piece);
        bytes += piece;
        n -= piece;
    }
    return static_cast<std::uint32_t>(value);
}

// The CRC of a followed by b, from the CRCs of each and b's length.
std::uint32_t crcJoined(std::uint32_t a, std::uint32_t b, std::size_t bLength) {
    // Needs no access to the data, so commitRaw() can reuse the CRCs of unchanged blocks and still
    // arrive at the CRC of the whole move state.
    return static_cast<std::uint32_t>(::crc32_combine(a, b, static_cast<z_off_t>(bLength)));
}

// POSIX I/O --------------------------------------------------------------------------------------

void writeAt(int fd, const void* data, std::size_t bytes, std::uint64_t offset, const std::string& path,
             const char* what) {
    // pwrite() may write less than asked, so the loop advances by what was written and goes on.
    // The descriptor's own file position is neither used nor moved.
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of zero sets no errno; it is reported as EIO, since trying again could loop
        // forever.
        if (n <= 0)
            failErrno(path, n < 0 ? errno : EIO, what);
        p += n;
        bytes -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

// fdatasync() waits for the data and for the metadata needed to read them back, such as a new file
// length, but not for timestamps. An interrupted call is repeated.
void syncData(int fd, const std::string& path) {
    while (::fdatasync(fd) != 0)
        if (errno != EINTR)
            failErrno(path, errno, "syncing to the disk");
}

std::uint64_t fileLength(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        failErrno(path, errno, "reading the file's size");
    return static_cast<std::uint64_t>(st.st_size);
}

// Takes the writer's lock: an open-file-description lock, which HDF5's own (flock) locks of
// readers never meet. False when another writer holds it.
bool lockForWriting(int fd) {
#ifdef F_OFD_SETLK
    // The zeroed start and length together with SEEK_SET cover the file from its first byte to its
    // end, however far it grows later. The process id field must also be zero for this kind of
    // lock.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Does not wait: a lock held elsewhere makes the call fail at once. The lock belongs to the
    // open file description, so two writer objects in one process exclude each other as well, and
    // closing some other descriptor of the same file does not drop it.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;
    return errno != EAGAIN && errno != EACCES; // no such locks here: unlocked, as before
#else
    (void)fd;
    return true;
#endif
}

// Opens and locks as one step, so a descriptor returned from here is ready for a writer. O_CLOEXEC
// keeps it out of programs started by this process, which would otherwise hold the lock on after
// the writer has closed its own. `file` is what is opened; `path` is what messages name.
Descriptor openLocked(const std::string& file, int flags, const std::string& path) {
    Descriptor fd(::open(file.c_str(), flags | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        if (errno == ENOENT)
            fail(path, "cannot open it: no such file");
        failErrno(path, errno, "opening '" + file + "'");
    }
    if (!lockForWriting(fd.get()))
        fail(path,
             "in use by another writer (another process or object has '" + file + "' open for writing)");
    return fd;
}

// Refuses early when the device cannot take `bytes` more.
void requireFreeSpace(int fd, std::uint64_t bytes, const std::string& path, const char* what) {
    // When the file system gives no answer the check is skipped; it only brings the error forward,
    // and a later write still reports a full disk.
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0)
        return;
    // Counts the blocks open to ordinary users, leaving out those reserved for the administrator.
    const std::uint64_t available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    // The need is rounded up and the free space down, so the message cannot show enough room: 1.5
    // MiB needed with 1.4 MiB free reads as 2 MiB against 1 MiB.
    if (available < bytes)
        fail(path, std::string("no space left on the device (") + what + " needs " +
                       std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB, " +
                       std::to_string(available >> 20) + " MiB are free)");
}

// Refuses early when the empty file `fd` may not reach `bytes` (a file-size limit of the process
// or the file system): HDF5 fails to close a file whose writes failed and then crashes the process
// as it shuts down.
void requireFileLength(int fd, std::uint64_t bytes, const std::string& path, const char* what) {
    // Setting the length tries out the limit without writing data. The error is saved first
    // because the next ftruncate() may overwrite errno. That second call empties the file again,
    // so this must run before anything is put into it.
    const int failed = ::ftruncate(fd, static_cast<off_t>(bytes)) != 0 ? errno : 0;
    if (::ftruncate(fd, 0) != 0)
        failErrno(path, errno, what);
    // These are the codes ftruncate() gives for a length beyond what the process or the file
    // system allows.
    if (failed == EFBIG || failed == EINVAL)
        fail(path, std::string(what) + " needs a file of " + std::to_string((bytes + (1u << 20) - 1) >> 20) +
                       " MiB, larger than this process may write (" + std::strerror(failed) + ")");
    if (failed != 0)
        failErrno(path, failed, what);
}

// Copies the data of `from` to `to`, leaving holes as holes.
void copySparse(int from, int to, const std::string& path) {
    // Walks the file from one stretch of data to the next. In a file of 10 MiB with data at 0-1
    // MiB and 8-9 MiB, two stretches are copied, and the final ftruncate() makes the copy 10 MiB
    // long.
    const std::uint64_t length = fileLength(from, path);
    std::vector<char> buffer(std::size_t{1} << 20);
    std::uint64_t offset = 0;
    while (offset < length) {
        off_t data = ::lseek(from, static_cast<off_t>(offset), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break;                         // a hole to the end
            data = static_cast<off_t>(offset); // no hole support: copy everything
        }
        // The end of a file counts as a hole, so a file without gaps yields one stretch up to its
        // length. If the query fails, the rest of the file is taken as data.
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0)
            hole = static_cast<off_t>(length);
        for (auto at = static_cast<std::uint64_t>(data); at < static_cast<std::uint64_t>(hole);) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer.size(), static_cast<std::uint64_t>(hole) - at));
            const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            // Reading nothing before the expected end means the source became shorter than it was
            // when measured, which would leave the copy incomplete.
            if (n <= 0)
                failErrno(path, n < 0 ? errno : EIO, "copying the file");
            writeAt(to, buffer.data(), static_cast<std::size_t>(n), at, path, "copying the file");
            at += static_cast<std::uint64_t>(n);
        }
        // The next search starts at the hole just found, so the stretch already copied is not
        // visited again.
        offset = static_cast<std::uint64_t>(hole);
    }
    // A hole at the end receives no write, so only this call gives the copy its full length. HDF5
    // would treat a shorter file as cut.
    if (::ftruncate(to, static_cast<off_t>(length)) != 0)
        failErrno(path, errno, "copying the file");
}

// HDF5 objects -----------------------------------------------------------------------------------

Handle property(hid_t cls, const std::string& path) {
    return Handle(check(H5Pcreate(cls), path, "creating a property list"), H5Pclose);
}

// With no maximum given, HDF5 takes the current sizes as the maximum and the extent is fixed;
// H5S_UNLIMITED in `maxDims` is what lets a dataset grow.
Handle simpleSpace(const std::vector<hsize_t>& dims, const std::vector<hsize_t>& maxDims,
                   const std::string& path) {
    return Handle(check(H5Screate_simple(static_cast<int>(dims.size()), dims.data(),
                                         maxDims.empty() ? nullptr : maxDims.data()),
                        path, "creating a dataspace"),
                  H5Sclose);
}

// fileType is how the number is stored and memType how `value` points to it; HDF5 converts between
// them. Passing them separately lets the unsigned seed share this code with the signed counts.
void writeIntegerAttribute(hid_t object, const char* name, hid_t fileType, hid_t memType, const void* value,
                           const std::string& path) {
    Handle space(check(H5Screate(H5S_SCALAR), path, "creating a dataspace"), H5Sclose);
    Handle attribute(check(H5Acreate2(object, name, fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT), path,
                           "creating an attribute"),
                     H5Aclose);
    check(H5Awrite(attribute.get(), memType, value), path, "writing an attribute");
}

void writeIntegerAttribute(hid_t object, const char* name, std::int64_t value, const std::string& path) {
    writeIntegerAttribute(object, name, H5T_STD_I64LE, H5T_NATIVE_INT64, &value, path);
}

void writeDoublesAttribute(hid_t object, const char* name, const std::vector<double>& values,
                           const std::string& path) {
    Handle space = simpleSpace({values.size()}, {}, path);
    Handle attribute(check(H5Acreate2(object, name, H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT),
                           path, "creating an attribute"),
                     H5Aclose);
    check(H5Awrite(attribute.get(), H5T_NATIVE_DOUBLE, values.data()), path, "writing an attribute");
}

// Fixed-length strings (null-padded UTF-8): they live in the object header with its checksum.
void writeStringsAttribute(hid_t object, const char* name, const std::vector<std::string>& values,
                           bool scalar, const std::string& path) {
    // HDF5 refuses string types of size zero, so the width starts at one; a list holding only
    // empty strings is stored as one zero byte per string.
    std::size_t width = 1;
    for (const std::string& v : values)
        width = std::max(width, v.size());
    Handle type(check(H5Tcopy(H5T_C_S1), path, "creating a string type"), H5Tclose);
    check(H5Tset_size(type.get(), width), path, "creating a string type");
    check(H5Tset_strpad(type.get(), H5T_STR_NULLPAD), path, "creating a string type");
    check(H5Tset_cset(type.get(), H5T_CSET_UTF8), path, "creating a string type");
    Handle space = scalar ? Handle(check(H5Screate(H5S_SCALAR), path, "creating a dataspace"), H5Sclose)
                          : simpleSpace({values.size()}, {}, path);
    Handle attribute(check(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), path,
                           "creating an attribute"),
                     H5Aclose);
    // Strings are laid side by side, each filled up with zeros: "a" and "bcd" become a, 0, 0, b,
    // c, d. The longest one has no terminator, so a reader must bound it by the width.
    std::vector<char> bytes(width * values.size(), '\0');
    for (std::size_t k = 0; k < values.size(); ++k)
        std::memcpy(bytes.data() + k * width, values[k].data(), values[k].size());
    check(H5Awrite(attribute.get(), type.get(), bytes.data()), path, "writing an attribute");
}

// Meant for attributes a sample file must have. For the optional ones the callers ask H5Aexists()
// first, since absence is an error here.
Handle openAttribute(hid_t object, const char* name, const std::string& path) {
    const hid_t id = H5Aopen(object, name, H5P_DEFAULT);
    if (id < 0)
        fail(path, std::string("not a sample file: the attribute '") + name + "' is missing");
    return Handle(id, H5Aclose);
}

std::int64_t readIntegerAttribute(hid_t object, const char* name, const std::string& path) {
    Handle attribute = openAttribute(object, name, path);
    std::int64_t value = 0;
    check(H5Aread(attribute.get(), H5T_NATIVE_INT64, &value), path, "reading an attribute");
    return value;
}

// Used for the seed, which may need all 64 bits; a read as a signed number would not keep values
// from 2^63 on.
std::uint64_t readUnsignedAttribute(hid_t object, const char* name, const std::string& path) {
    Handle attribute = openAttribute(object, name, path);
    std::uint64_t value = 0;
    check(H5Aread(attribute.get(), H5T_NATIVE_UINT64, &value), path, "reading an attribute");
    return value;
}

std::vector<double> readDoublesAttribute(hid_t object, const char* name, std::size_t count,
                                         const std::string& path) {
    Handle attribute = openAttribute(object, name, path);
    Handle space(check(H5Aget_space(attribute.get()), path, "reading an attribute"), H5Sclose);
    // The count is compared before reading because H5Aread() fills the buffer with as many values
    // as the file holds, not as many as were expected.
    if (H5Sget_simple_extent_npoints(space.get()) != static_cast<hssize_t>(count))
        fail(path,
             std::string("corrupted: the attribute '") + name + "' does not have one value per dimension");
    std::vector<double> values(count);
    check(H5Aread(attribute.get(), H5T_NATIVE_DOUBLE, values.data()), path, "reading an attribute");
    return values;
}

// Strings of either storage: fixed-length (format 2) or variable-length (format 1, whose heap
// was checked before any is read).
std::vector<std::string> readStringsAttribute(hid_t object, const char* name, bool allowVariable,
                                              const std::string& path) {
    Handle attribute = openAttribute(object, name, path);
    Handle space(check(H5Aget_space(attribute.get()), path, "reading an attribute"), H5Sclose);
    const hssize_t count = H5Sget_simple_extent_npoints(space.get());
    Handle fileType(check(H5Aget_type(attribute.get()), path, "reading an attribute"), H5Tclose);
    // The count comes from the file, so it is bounded before it sizes a buffer.
    if (count < 0 || count > (1 << 26) || H5Tget_class(fileType.get()) != H5T_STRING)
        fail(path, std::string("corrupted: the attribute '") + name + "' is not a string");
    const htri_t variable = H5Tis_variable_str(fileType.get());
    std::vector<std::string> values;
    if (variable > 0) {
        if (!allowVariable)
            fail(path, std::string("corrupted: the attribute '") + name + "' is not a fixed-length string");
        // For variable-length strings HDF5 allocates each one and hands back a pointer, so the
        // memory type must be of variable length too.
        Handle type(check(H5Tcopy(H5T_C_S1), path, "creating a string type"), H5Tclose);
        check(H5Tset_size(type.get(), H5T_VARIABLE), path, "creating a string type");
        check(H5Tset_cset(type.get(), H5T_CSET_UTF8), path, "creating a string type");
        std::vector<char*> pointers(static_cast<std::size_t>(count), nullptr);
        check(H5Aread(attribute.get(), type.get(), pointers.data()), path, "reading an attribute");
        // An empty string may arrive as a null pointer. The characters belong to HDF5's allocator
        // and so go back through H5free_memory().
        for (char* p : pointers) {
            values.emplace_back(p != nullptr ? p : "");
            H5free_memory(p);
        }
        return values;
    }
    const std::size_t width = H5Tget_size(fileType.get());
    // Limits the total to 2^26 bytes. The division keeps the test itself from overflowing: with 4
    // strings the width may be at most 2^24 bytes. A count of zero is replaced by one in the
    // divisor.
    if (variable < 0 || width == 0 || width > (std::size_t{1} << 26) / std::max<std::size_t>(1, count))
        fail(path, std::string("corrupted: the attribute '") + name + "' is unreadable");
    Handle type(check(H5Tcopy(H5T_C_S1), path, "creating a string type"), H5Tclose);
    check(H5Tset_size(type.get(), width), path, "creating a string type");
    check(H5Tset_strpad(type.get(), H5T_STR_NULLPAD), path, "creating a string type");
    check(H5Tset_cset(type.get(), H5T_CSET_UTF8), path, "creating a string type");
    std::vector<char> bytes(width * static_cast<std::size_t>(count), '\0');
    check(H5Aread(attribute.get(), type.get(), bytes.data()), path, "reading an attribute");
    for (hssize_t k = 0; k < count; ++k) {
        const char* begin = bytes.data() + static_cast<std::size_t>(k) * width;
        // The length is the distance to the first zero byte or the whole width, because a string
        // that fills its field has no terminator.
        values.emplace_back(begin, strnlen(begin, width));
    }
    return values;
}

std::string readStringAttribute(hid_t object, const char* name, bool allowVariable, const std::string& path) {
    const std::vector<std::string> values = readStringsAttribute(object, name, allowVariable, path);
    if (values.size() != 1)
        fail(path, std::string("the attribute '") + name + "' is not one string");
    return values[0];
}

// A chunked dataset of `dims` (extendible along the first dimension when `extendible`) whose
// chunks are all allocated when it is made or extended, and never filled: the writer then
// writes into them directly.
void createDataset(hid_t parent, const char* name, hid_t type, const std::vector<hsize_t>& dims,
                   const std::vector<hsize_t>& chunk, bool extendible, const std::string& path) {
    // The maximum equals the current extent except along the first dimension of an extendible
    // dataset, so only rows can be added later.
    std::vector<hsize_t> maxDims = dims;
    if (extendible)
        maxDims[0] = H5S_UNLIMITED;
    Handle space = simpleSpace(dims, maxDims, path);
    Handle create = property(H5P_DATASET_CREATE, path);
    check(H5Pset_chunk(create.get(), static_cast<int>(chunk.size()), chunk.data()), path, "setting chunks");
    // Newly allocated chunks hold undefined bytes as far as the format is concerned. What may be
    // read is decided by the commit record, and anything that must have a known value from the
    // start has to be written explicitly.
    check(H5Pset_fill_time(create.get(), H5D_FILL_TIME_NEVER), path, "setting the fill time");
    // Gives the chunks their addresses at creation, which mapChunks() needs: it refuses a chunk
    // without one, and the writer does not go through HDF5 to get it allocated.
    check(H5Pset_alloc_time(create.get(), H5D_ALLOC_TIME_EARLY), path, "setting the allocation time");
    Handle dataset(check(H5Dcreate2(parent, name, type, space.get(), H5P_DEFAULT, create.get(), H5P_DEFAULT),
                         path, "creating a dataset"),
                   H5Dclose);
}

Handle openDataset(hid_t parent, const char* name, const std::string& path) {
    const hid_t id = H5Dopen2(parent, name, H5P_DEFAULT);
    if (id < 0)
        fail(path, std::string("not a sample file: the dataset '") + name + "' is missing");
    return Handle(id, H5Dclose);
}

Handle openGroup(hid_t parent, const char* name, const std::string& path) {
    const hid_t id = H5Gopen2(parent, name, H5P_DEFAULT);
    if (id < 0)
        fail(path, std::string("not a sample file: the group '") + name + "' is missing");
    return Handle(id, H5Gclose);
}

// Limits the rank to the one to three dimensions used here, which also keeps a damaged rank from
// sizing the vector. /samples has three, /log_density two, the row checksums one.
std::vector<hsize_t> extentOf(hid_t dataset, const std::string& path) {
    Handle space(check(H5Dget_space(dataset), path, "reading a dataspace"), H5Sclose);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 1 || rank > 3)
        fail(path, "corrupted: a dataset has an unexpected rank");
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    check(H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr), path, "reading a dataspace");
    return dims;
}

// The dataset's extent when it has the given rank and trailing dimensions, else "corrupted".
std::vector<hsize_t> requireShape(hid_t dataset, const char* name, const std::vector<hsize_t>& trailing,
                                  const std::string& path) {
    // The first dimension is left open and handed back, since it is the row count the caller wants
    // to learn. For /samples the trailing part is {N, d} and the result is {capacity, N, d}.
    std::vector<hsize_t> dims = extentOf(dataset, path);
    if (dims.size() != trailing.size() + 1 || !std::equal(trailing.begin(), trailing.end(), dims.begin() + 1))
        fail(path, std::string("corrupted: the dataset '") + name + "' has the wrong shape");
    return dims;
}

// An empty list gives 1, which is the right number of values per row for a one-dimensional
// dataset.
std::size_t valuesIn(const std::vector<hsize_t>& dims) {
    std::size_t n = 1;
    for (hsize_t v : dims)
        n *= static_cast<std::size_t>(v);
    return n;
}

// Reads rows [first, first + rows) of a dataset whose rows hold rowValues values.
template <class T>
void readRowsInto(hid_t dataset, hid_t memType, hsize_t first, hsize_t rows, std::size_t rowValues, T* out,
                  const std::string& path) {
    // Leaving early for no rows also guarantees that the row count used as a divisor below is at
    // least one once its bound has been checked.
    if (rows == 0)
        return;
    const std::vector<hsize_t> dims = extentOf(dataset, path);
    // Both the range and the width of a row are checked, as `out` was sized from rowValues and not
    // from what the file says.
    if (dims[0] < first + rows || valuesIn(dims) / static_cast<std::size_t>(dims[0]) != rowValues)
        fail(path, "corrupted: a dataset is shorter than its commit record says");
    Handle fileSpace(check(H5Dget_space(dataset), path, "reading a dataspace"), H5Sclose);
    // Selects full rows: for an extent of (1000, 4, 2), first = 200 and rows = 50, the start is
    // (200, 0, 0) and the count (50, 4, 2).
    std::vector<hsize_t> start(dims.size(), 0), count = dims;
    start[0] = first;
    count[0] = rows;
    check(H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr),
          path, "selecting rows");
    Handle memSpace = simpleSpace(count, {}, path);
    check(H5Dread(dataset, memType, memSpace.get(), fileSpace.get(), H5P_DEFAULT, out), path,
          "reading a dataset");
}

template <class T>
std::vector<T> readRows(hid_t dataset, hid_t memType, hsize_t rows, std::size_t rowValues,
                        const std::string& path) {
    std::vector<T> values(static_cast<std::size_t>(rows) * rowValues);
    readRowsInto(dataset, memType, 0, rows, rowValues, values.data(), path);
    return values;
}

template <class T> std::vector<T> readAll(hid_t dataset, hid_t memType, const std::string& path) {
    const std::vector<hsize_t> dims = extentOf(dataset, path);
    // Without rows there is nothing to read, and the division below would have a zero divisor.
    if (dims[0] == 0)
        return {};
    return readRows<T>(dataset, memType, dims[0], valuesIn(dims) / static_cast<std::size_t>(dims[0]), path);
}

// Where a dataset's chunks lie in the file, for writes that bypass HDF5. Every chunk spans whole
// rows (all trailing dimensions), so a row's bytes are contiguous.
struct ChunkMap {
    // Entry c is the file offset of the chunk holding rows [c * rowsPerChunk, (c + 1) *
    // rowsPerChunk). The offsets stay usable after HDF5 has closed the file, as long as the
    // descriptor refers to the same layout.
    std::vector<haddr_t> address;
    hsize_t rowsPerChunk = 1;
    std::size_t rowBytes = 0;

    // Splits the rows at chunk borders. With 100 rows per chunk, 180 rows from row 250 on become
    // 50 rows in chunk 2, 100 in chunk 3 and 30 in chunk 4. The caller must have grown the file
    // beforehand: running past the mapped chunks is an error, raised after the earlier pieces were
    // already written.
    void write(int fd, hsize_t firstRow, hsize_t rows, const void* data, const std::string& path,
               const char* what) const {
        const auto* bytes = static_cast<const char*>(data);
        while (rows > 0) {
            const hsize_t chunk = firstRow / rowsPerChunk, within = firstRow % rowsPerChunk;
            const hsize_t n = std::min(rows, rowsPerChunk - within);
            if (chunk >= address.size())
                fail(path, std::string(what) + ": past the allocated rows");
            writeAt(fd, bytes, static_cast<std::size_t>(n) * rowBytes,
                    address[chunk] + within * static_cast<hsize_t>(rowBytes), path, what);
            bytes += static_cast<std::size_t>(n) * rowBytes;
            firstRow += n;
            rows -= n;
        }
    }
};

// Maps the chunks of the first `rows` rows (all of them by default).
ChunkMap mapChunks(hid_t dataset, hid_t expectedType, std::uint64_t length, const std::string& path,
                   hsize_t rows = std::numeric_limits<hsize_t>::max()) {
    // Besides collecting addresses, this proves that the bytes may be written directly: the type
    // must be the expected one, storage chunked and unfiltered, and a chunk must span the full
    // trailing dimensions. Otherwise a row in memory and a row in the file would not be the same
    // sequence of bytes.
    const std::vector<hsize_t> dims = extentOf(dataset, path);
    Handle type(check(H5Dget_type(dataset), path, "reading a datatype"), H5Tclose);
    Handle create(check(H5Dget_create_plist(dataset), path, "reading a dataset's properties"), H5Pclose);
    std::vector<hsize_t> chunk(dims.size());
    if (H5Tequal(type.get(), expectedType) <= 0 || H5Pget_layout(create.get()) != H5D_CHUNKED ||
        H5Pget_nfilters(create.get()) != 0 ||
        H5Pget_chunk(create.get(), static_cast<int>(chunk.size()), chunk.data()) !=
            static_cast<int>(dims.size()) ||
        chunk[0] == 0 || !std::equal(chunk.begin() + 1, chunk.end(), dims.begin() + 1))
        fail(path, "corrupted: a dataset's storage is not the one this library writes");
    ChunkMap map;
    map.rowsPerChunk = chunk[0];
    // The bytes of the full extent divided by its rows. For (1000, 4, 2) doubles this is 8 * 8000
    // / 1000 = 64.
    map.rowBytes = H5Tget_size(type.get()) * valuesIn(dims) / std::max<std::size_t>(1, dims[0]);
    // With no rows the product above is zero, so the size comes from the trailing dimensions; a
    // run without uniform sources has such a dataset.
    if (dims[0] == 0)
        map.rowBytes = H5Tget_size(type.get()) * valuesIn(std::vector<hsize_t>(dims.begin() + 1, dims.end()));
    // A started chunk counts as one: 250 rows in chunks of 100 need three addresses.
    const hsize_t chunks = (std::min(rows, dims[0]) + chunk[0] - 1) / chunk[0];
    const hsize_t chunkBytes = chunk[0] * static_cast<hsize_t>(map.rowBytes);
    std::vector<hsize_t> offset(dims.size(), 0);
    for (hsize_t c = 0; c < chunks; ++c) {
        // A chunk is looked up by the coordinates of its first element; the trailing coordinates
        // stay zero because chunks are not divided there.
        offset[0] = c * chunk[0];
        unsigned filters = 0;
        haddr_t address = HADDR_UNDEF;
        hsize_t size = 0;
        // The stored size must equal that of an unfiltered chunk, and the chunk must end within
        // the file. The address is compared with the length first, since length - address would
        // wrap around for a larger address.
        if (H5Dget_chunk_info_by_coord(dataset, offset.data(), &filters, &address, &size) < 0 ||
            address == HADDR_UNDEF || size != chunkBytes || address > length || length - address < size)
            fail(path, "corrupted: a chunk is missing or lies outside the file");
        map.address.push_back(address);
    }
    return map;
}

// A slot's correction_states (g, 2) and correction_crc [1].
void createCorrectionStates(hid_t slot, hsize_t g, const std::string& path) {
    // Two doubles per correction, in a single chunk of fixed size. The CRC sits in a dataset of
    // its own, so files with and without correction states share the same commit record.
    createDataset(slot, "correction_states", H5T_IEEE_F64LE, {g, 2}, {g, 2}, false, path);
    createDataset(slot, "correction_crc", H5T_STD_U32LE, {1}, {1}, false, path);
}

// The CRC of a slot's correction states: bound to the slot's own CRC, so states left from an
// earlier commit into the slot fail it.
std::uint32_t correctionCrc(std::uint32_t slotCrc, const std::vector<double>& states) {
    // The slot's CRC is fed in ahead of the states as four bytes, lowest first; 0x01020304 goes in
    // as 04 03 02 01.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(slotCrc), static_cast<unsigned char>(slotCrc >> 8),
        static_cast<unsigned char>(slotCrc >> 16), static_cast<unsigned char>(slotCrc >> 24)};
    return crc32(states.data(), states.size() * sizeof(double), crc32(bytes, sizeof bytes));
}

std::string slotName(std::uint64_t slot) {
    return slot == 0 ? "slot0" : "slot1";
}

// Turns a half-open range into the inclusive form used in messages: [5, 6) becomes "5" and [5, 9)
// becomes "5-8".
std::string rowRange(std::uint64_t first, std::uint64_t end) {
    return end == first + 1 ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(end - 1);
}

// Two ranges read like "0-99, 200-299", and an empty list reads "none", so a message can include
// the result as it is.
std::string rangesText(const std::vector<SampleFileRows>& ranges) {
    std::string text;
    for (const SampleFileRows& r : ranges)
        text += (text.empty() ? "" : ", ") + rowRange(r.first, r.end);
    return text.empty() ? "none" : text;
}

// A file of format 1 stores its strings in HDF5's global heap, which no checksum covers and
// whose damaged forms HDF5 reads past its buffers. Every heap collection near the start must
// therefore account for its bytes exactly before any string is read. Best effort: a heap
// elsewhere in the file is not checked.
void checkLegacyHeaps(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        failErrno(path, errno, "opening the file");
    const std::uint64_t length = fileLength(fd.get(), path);
    std::vector<unsigned char> bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, legacyHeapScanBytes)));
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::pread(fd.get(), bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(path, "cannot read the file");
        at += static_cast<std::size_t>(n);
    }
    // Assembles an unsigned little-endian number of `size` bytes, starting from the highest byte,
    // without depending on alignment.
    auto word = [&](std::size_t at, int size) {
        std::uint64_t v = 0;
        for (int k = size - 1; k >= 0; --k)
            v = (v << 8) | bytes[at + static_cast<std::size_t>(k)];
        return v;
    };
    const unsigned char signature[8] = {'G', 'C', 'O', 'L', 1, 0, 0, 0};
    // Tries each byte offset, since the positions of the collections are not known beforehand. The
    // bound leaves room for the 16-byte header read next.
    for (std::size_t at = 0; at + 16 <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, signature, sizeof signature) != 0)
            continue;
        const std::uint64_t size = word(at + 8, 8);
        // The size counts the header, hence the minimum of 16. It must fit both the file and the
        // part read into memory, because the walk below looks at `bytes` up to that end.
        if (size < 16 || size > length - at || size > bytes.size() - at)
            fail(path, "corrupted: a string heap does not fit the file");
        const std::size_t end = at + static_cast<std::size_t>(size);
        // The first object follows the collection's 16-byte header. Each object in turn has a
        // 16-byte header, with its index in the first two bytes and its data size at offset 8.
        std::size_t object = at + 16;
        bool closed = false;
        while (object + 16 <= end) {
            const std::uint64_t index = word(object, 2), objectSize = word(object + 8, 8);
            if (index == 0) { // the free space: the rest of the collection, header included
                // The size of the free-space entry includes its own header, unlike that of an
                // ordinary object, so it must reach the end of the collection exactly.
                if (objectSize != end - object)
                    fail(path, "corrupted: a string heap's free space is wrong");
                closed = true;
                break;
            }
            // Data are padded to a multiple of eight: a string of 5 bytes takes 8, and with its
            // header the object takes 24.
            const std::uint64_t padded = (objectSize + 7) / 8 * 8;
            // The unpadded size is tested as well because rounding up a value close to 2^64 wraps
            // to a small one that would pass the second test.
            if (objectSize > end - object || padded > end - object - 16)
                fail(path, "corrupted: a string in the heap is longer than the heap");
            object += 16 + static_cast<std::size_t>(padded);
        }
        // Without a free-space entry the objects have to fill the collection to its last byte; a
        // remainder too short for another header ends the loop and is caught here.
        if (!closed && object != end)
            fail(path, "corrupted: a string heap's objects do not add up");
    }
}

Handle openHdf5(const std::string& file, unsigned flags, const std::string& path) {
    Handle access = property(H5P_FILE_ACCESS, path);
    check(H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), path,
          "setting the format bounds");
    // A damaged block is final: no read is retried.
    check(H5Pset_metadata_read_attempts(access.get(), 1), path, "setting the read attempts");
    hid_t id = H5Fopen(file.c_str(), flags, access.get());
    if (id < 0 && flags == H5F_ACC_RDONLY) // a file of format 1 left by a killed writer
        id = H5Fopen(file.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access.get());
    if (id < 0)
        fail(path, "cannot open it (missing, not HDF5, cut short, or damaged)");
    return Handle(id, H5Fclose);
}

// One row of /checkpoint/records, kept in memory exactly as stored so that it can be checked and
// written as a block of bytes.
struct Record {
    std::array<std::uint64_t, recordWords> words{};
    std::uint64_t sequence() const { return words[0]; }
    // Covers the first seven words, 56 bytes. The eighth holds the result, so it has to be set
    // after the others are final.
    std::uint32_t check() const { return crc32(words.data(), 7 * sizeof(std::uint64_t)); }
    bool valid() const { return words[7] == check(); }
};

} // namespace

// ---------------------------------------------------------------------------------------------

struct SampleFile::Impl {
    // A checkpoint slot: its open datasets (while HDF5 has the file open) and where its chunks are.
    struct Slot {
        // The handles are valid between openObjects() and closeHdf5(). The maps outlive them and
        // are what commits write through.
        Handle chainState, chainValues, uniformStates, moveState;
        ChunkMap chainStateMap, chainValuesMap, uniformStatesMap, moveStateMap;
        // The Gaussian corrections' pending draws, in files whose run has any.
        Handle correctionStates, correctionCrc;
        ChunkMap correctionStatesMap, correctionCrcMap;
        // Counted in values, not chunks. A commit whose move state is larger makes the file grow
        // first.
        hsize_t moveRoom = 0;
    };
    // The name the file has or will have once published; messages use it, and the temporary file's
    // name is derived from it.
    std::string path;
    Descriptor fd; // the writer's, locked; invalid for a reader
    bool sync = false;
    Handle file;
    Handle samples, logDensity, records, legacyCommit, rowChecksums;
    Slot slots[2];
    ChunkMap samplesMap, logDensityMap, recordsMap, legacyCommitMap, rowChecksumsMap;
    // Describes the file as read back, except while a build is pending, when it holds what the
    // caller asked for.
    SampleFileLayout layout;
    // Mirrors what the newest record names. The next commit compares its move state with this copy
    // to find unchanged blocks, so it may change only after a record has been written.
    SampleFileCheckpoint committed;
    // Has no meaning while the committed sequence is 0; the first commit goes to slot 0 whatever
    // this holds.
    std::uint64_t committedSlot = 0;
    hsize_t capacity = 0;      // rows allocated
    hsize_t blockRows = 1;     // rows per checksum block
    hsize_t rows = 0;          // rows written, committed or not
    std::uint32_t tailCrc = 0; // CRC of rows [blockRows * floor(rows / blockRows), rows)
    // The value of tailCrc at the last commit, as stored in the record. tailCrc moves on with
    // appended rows, while this one belongs to the rows a reader may count on.
    std::uint32_t committedTailCrc = 0;
    // Turns false only when a reader finds the newest record in order but its slot not matching; a
    // writer goes back to the older record instead.
    bool checkpointIntact = true;
    // The committed move state in blocks of moveBlockValues: each block's CRC, and the blocks
    // where the slot the last commit does not name may differ from it. Unknown (every block
    // written and summed) until this writer has committed once.
    std::vector<std::uint32_t> moveBlockCrcs;
    std::vector<char> otherSlotStale;
    bool moveBlocksKnown = false;
    // A new file not yet in place: fd is open on `unpublished` (path + ".tmp"), and `replaced`
    // holds the writer's lock on the file it replaces until the rename.
    std::string unpublished;
    Descriptor replaced;
    // Not built yet (layout is then the one asked for): HDF5 builds it at the placement.
    bool pendingBuild = false;
    // What buildStructure() will need when the postponed build is carried out by publish().
    hsize_t pendingCapacity = 0, pendingMoveRoom = 0, pendingChunkRows = 0;

    std::size_t rowValues() const {
        return static_cast<std::size_t>(layout.numChains) * static_cast<std::size_t>(layout.numDimensions);
    }
    void readLayout();
    void openObjects();
    std::uint32_t slotCrc(std::uint64_t slot, std::uint64_t moveLength, SampleFileCheckpoint& into) const;
    void readCheckpoint(bool fallBack);
    void readLegacyCommit();
    std::vector<SampleFileRows> verifyRows(SampleFileContents* keep);
    void mapForWriting();
    void closeHdf5();
    void load(const std::string& hdf5Path, bool writer);
    void grow(hsize_t rowsNeeded, hsize_t moveNeeded, hsize_t correctionsNeeded = 0);
    void writeRecord(const Record& record, std::uint64_t legacySlot);
    void addCorrectionStates(hid_t copy, hsize_t g);
    void publish();
};

void SampleFile::Impl::readLayout() {
    const hid_t root = file.get();
    const std::int64_t version = readIntegerAttribute(root, "format_version", path);
    // Tested ahead of the other attributes, so a file of an unknown format is reported as such and
    // not as one with missing parts.
    if (version != formatVersion && version != legacyFormatVersion)
        fail(path, "format version " + std::to_string(version) + " is not supported (this library reads " +
                       std::to_string(legacyFormatVersion) + " and " + std::to_string(formatVersion) + ")");
    layout = SampleFileLayout();
    layout.formatVersion = static_cast<int>(version);
    const bool legacy = version == legacyFormatVersion;
    const std::int64_t n = readIntegerAttribute(root, "num_chains", path);
    const std::int64_t d = readIntegerAttribute(root, "num_dimensions", path);
    const std::int64_t s = readIntegerAttribute(root, "num_uniform_sources", path);
    // Keeps N * d within maxRowValues without computing a product that could overflow: with 1024
    // chains, d may be at most 65536. Later size calculations depend on these bounds.
    if (n < 1 || d < 1 || s < 0 || n > static_cast<std::int64_t>(maxRowValues) ||
        d > static_cast<std::int64_t>(maxRowValues) / n || s > (std::int64_t{1} << 20))
        fail(path, "corrupted: chain, dimension or source counts out of range");
    layout.numChains = static_cast<int>(n);
    layout.numDimensions = static_cast<int>(d);
    layout.numUniformSources = static_cast<int>(s);
    layout.numBurnIn = readIntegerAttribute(root, "num_burn_in", path);
    if (layout.numBurnIn < 0)
        fail(path, "corrupted: negative burn-in");
    // The numbers above do not live in the heap and can be read before this check; the strings
    // below can only be read after it.
    if (legacy)
        checkLegacyHeaps(path);
    const std::string form = readStringAttribute(root, "value_form", legacy, path);
    if (form != "log" && form != "density")
        fail(path, "corrupted: unknown value form '" + form + "'");
    layout.logForm = form == "log";
    layout.samplingMode = readStringAttribute(root, "sampling_mode", legacy, path);
    layout.settings = readStringAttribute(root, "settings", legacy, path);
    layout.libraryVersion = readStringAttribute(root, "library_version", legacy, path);
    if (H5Aexists(root, "parameter_names") > 0) {
        layout.parameterNames = readStringsAttribute(root, "parameter_names", legacy, path);
        if (layout.parameterNames.size() != static_cast<std::size_t>(d))
            fail(path, "corrupted: the parameter names do not match the dimension");
    }
    // Format 1 stores neither checksum blocks nor seed nor bounds. blockRows then keeps its value
    // of 1, and hasSeed stays as a fresh layout sets it.
    if (legacy)
        return;
    const std::int64_t block = readIntegerAttribute(root, "checksum_block_rows", path);
    if (block < 1 || block > static_cast<std::int64_t>(maxChunkBytes))
        fail(path, "corrupted: checksum_block_rows out of range");
    blockRows = static_cast<hsize_t>(block);
    // A checksum block and a storage chunk are the same number of rows in format 2;
    // mapForWriting() confirms this against the actual chunks.
    layout.rowsPerChunk = static_cast<int>(block);
    if (H5Aexists(root, "seed") > 0) {
        layout.hasSeed = true;
        layout.seed = readUnsignedAttribute(root, "seed", path);
    }
    // The bounds come as a pair. If one of them exists both are read, and the absence of the other
    // is reported as an error.
    if (H5Aexists(root, "lower_bounds") > 0 || H5Aexists(root, "upper_bounds") > 0) {
        layout.lowerBounds = readDoublesAttribute(root, "lower_bounds", static_cast<std::size_t>(d), path);
        layout.upperBounds = readDoublesAttribute(root, "upper_bounds", static_cast<std::size_t>(d), path);
    }
}

void SampleFile::Impl::openObjects() {
    // Needs the counts from readLayout() and compares the shape of each dataset with them, so
    // later code can size its buffers from the layout alone.
    const auto n = static_cast<hsize_t>(layout.numChains), d = static_cast<hsize_t>(layout.numDimensions);
    samples = openDataset(file.get(), "samples", path);
    logDensity = openDataset(file.get(), "log_density", path);
    capacity = requireShape(samples.get(), "samples", {n, d}, path)[0];
    layout.reservedRows = capacity;
    if (requireShape(logDensity.get(), "log_density", {n}, path)[0] != capacity)
        fail(path, "corrupted: /samples and /log_density differ in length");
    Handle group = openGroup(file.get(), "checkpoint", path);
    legacyCommit = openDataset(group.get(), "commit", path);
    // Format 1 has the single commit dataset; the two alternating records and the row checksums
    // came with format 2.
    if (layout.formatVersion != legacyFormatVersion) {
        records = openDataset(group.get(), "records", path);
        rowChecksums = openDataset(group.get(), "row_checksums", path);
        // There must be one checksum for each started block: a capacity of 250 rows in blocks of
        // 100 needs at least 3. More are accepted.
        if (requireShape(records.get(), "records", {recordWords}, path)[0] != 2 ||
            requireShape(rowChecksums.get(), "row_checksums", {}, path)[0] <
                (capacity + blockRows - 1) / blockRows)
            fail(path, "corrupted: the commit records or row checksums have the wrong shape");
    }
    const auto s = static_cast<hsize_t>(layout.numUniformSources);
    for (std::uint64_t k = 0; k < 2; ++k) {
        const std::string name = slotName(k);
        const hid_t id = H5Gopen2(group.get(), name.c_str(), H5P_DEFAULT);
        if (id < 0)
            fail(path, "corrupted: the checkpoint slot '" + name + "' is missing");
        Handle slotGroup(id, H5Gclose);
        Slot& slot = slots[k];
        slot.chainState = openDataset(id, "chain_state", path);
        slot.chainValues = openDataset(id, "chain_values", path);
        slot.uniformStates = openDataset(id, "uniform_states", path);
        slot.moveState = openDataset(id, "move_state", path);
        if (requireShape(slot.chainState.get(), "chain_state", {d}, path)[0] != n ||
            requireShape(slot.chainValues.get(), "chain_values", {}, path)[0] != n ||
            requireShape(slot.uniformStates.get(), "uniform_states", {stateWords}, path)[0] != s)
            fail(path, "corrupted: the checkpoint does not fit the file's chain and source counts");
        slot.moveRoom = requireShape(slot.moveState.get(), "move_state", {}, path)[0];
        // Optional, since files may have been written without them. Slot 0 decides what is
        // expected, and slot 1 has to agree both in presence and in count.
        const bool corrections = H5Lexists(id, "correction_states", H5P_DEFAULT) > 0;
        if (k == 0) {
            layout.hasCorrectionStates = corrections;
            layout.numCorrectionStates = 0;
        }
        if (corrections != layout.hasCorrectionStates)
            fail(path, "corrupted: the checkpoint slots differ in their datasets");
        if (!corrections)
            continue;
        slot.correctionStates = openDataset(id, "correction_states", path);
        slot.correctionCrc = openDataset(id, "correction_crc", path);
        const hsize_t g = requireShape(slot.correctionStates.get(), "correction_states", {2}, path)[0];
        if (k == 0)
            layout.numCorrectionStates = static_cast<int>(g);
        if (g != static_cast<hsize_t>(layout.numCorrectionStates) ||
            requireShape(slot.correctionCrc.get(), "correction_crc", {}, path)[0] != 1)
            fail(path, "corrupted: the checkpoint slots' correction states have the wrong shape");
    }
}

// Reads slot `slot` into `into` and returns its CRC.
std::uint32_t SampleFile::Impl::slotCrc(std::uint64_t slot, std::uint64_t moveLength,
                                        SampleFileCheckpoint& into) const {
    const Slot& from = slots[slot];
    const auto n = static_cast<std::size_t>(layout.numChains);
    const auto s = static_cast<std::size_t>(layout.numUniformSources);
    // The buffers come back at the sizes the layout prescribes. The order in which they enter the
    // CRC below (chain positions, chain values, source states, move state) is shared with
    // stateCrc() and commitRaw(); changing it in one place makes existing files fail.
    into.chainState = readRows<double>(from.chainState.get(), H5T_NATIVE_DOUBLE, n,
                                       static_cast<std::size_t>(layout.numDimensions), path);
    into.chainValues = readRows<double>(from.chainValues.get(), H5T_NATIVE_DOUBLE, n, 1, path);
    const std::vector<std::uint64_t> words =
        readRows<std::uint64_t>(from.uniformStates.get(), H5T_NATIVE_UINT64, s, stateWords, path);
    // Reads the length given by the commit record and not the whole room, as the values behind it
    // are left from earlier commits or were never written.
    into.moveState = readRows<double>(from.moveState.get(), H5T_NATIVE_DOUBLE, moveLength, 1, path);
    into.uniformStates.clear();
    // The dataset stores the sources row after row, so source k owns words 4k to 4k + 3.
    for (std::size_t k = 0; k < s; ++k) {
        SeededUniformSampler::State state{};
        std::copy(words.begin() + static_cast<std::ptrdiff_t>(k * stateWords),
                  words.begin() + static_cast<std::ptrdiff_t>((k + 1) * stateWords), state.begin());
        into.uniformStates.push_back(state);
    }
    into.logForm = layout.logForm;
    std::uint32_t crc = crc32(into.chainState.data(), into.chainState.size() * sizeof(double));
    crc = crc32(into.chainValues.data(), into.chainValues.size() * sizeof(double), crc);
    crc = crc32(words.data(), words.size() * sizeof(std::uint64_t), crc);
    crc = crc32(into.moveState.data(), into.moveState.size() * sizeof(double), crc);
    into.correctionStates.clear();
    // In a file without correction states the CRC of the four datasets is the whole answer, and
    // the checkpoint's list stays empty.
    if (!from.correctionStates.valid())
        return crc;
    into.correctionStates = readRows<double>(from.correctionStates.get(), H5T_NATIVE_DOUBLE,
                                             static_cast<std::size_t>(layout.numCorrectionStates), 2, path);
    const std::vector<std::uint32_t> stored =
        readRows<std::uint32_t>(from.correctionCrc.get(), H5T_NATIVE_UINT32, 1, 1, path);
    // Correction states that fail their own CRC make the whole slot fail it.
    return correctionCrc(crc, into.correctionStates) == stored[0] ? crc : ~crc;
}

// The newest record whose own CRC holds, and its slot. A writer (fallBack) takes the record
// before it when that slot fails its CRC: its rows and state are whole, and the rows past it
// are drawn again. A reader keeps the newest record's rows and marks its checkpoint damaged.
void SampleFile::Impl::readCheckpoint(bool fallBack) {
    std::vector<std::uint64_t> words = readAll<std::uint64_t>(records.get(), H5T_NATIVE_UINT64, path);
    Record candidates[2];
    for (std::size_t r = 0; r < 2; ++r)
        std::copy(words.begin() + static_cast<std::ptrdiff_t>(r * recordWords),
                  words.begin() + static_cast<std::ptrdiff_t>((r + 1) * recordWords),
                  candidates[r].words.begin());
    // Newest first. The sequence numbers are compared before either record has been checked; a
    // damaged number can change the order, but the loop still tests each record it takes.
    std::size_t order[2] = {0, 1};
    if (candidates[1].sequence() > candidates[0].sequence())
        std::swap(order[0], order[1]);
    // A record must have a matching CRC and also make sense. Its sequence must belong in this row
    // (even in row 0, odd in row 1), its rows must fit the datasets, and collected rows require a
    // finished burn-in. The slot number is checked before it is used as an index for the
    // move-state room. Sequence 0 stands for nothing committed and so allows no rows.
    auto usable = [&](const Record& record, std::size_t r) {
        const std::uint64_t sequence = record.words[0], transitions = record.words[1],
                            burnIn = record.words[2], slot = record.words[3], moveLength = record.words[4];
        return record.valid() && sequence % 2 == r && slot <= 1 && transitions <= capacity &&
               burnIn <= static_cast<std::uint64_t>(layout.numBurnIn) && record.words[5] <= 0xFFFFFFFFu &&
               record.words[6] <= 0xFFFFFFFFu &&
               (transitions == 0 || burnIn == static_cast<std::uint64_t>(layout.numBurnIn)) &&
               (sequence == 0 ? transitions == 0 : moveLength <= slots[slot].moveRoom);
    };
    bool sawRecord = false;
    for (std::size_t r : order) {
        const Record& record = candidates[r];
        const Record& other = candidates[1 - r];
        // Applies to a reader that finds one good record beside a bad one that is not blank. Say
        // row 1 holds sequence 7 and row 0 is unreadable. If the commit dataset still says 7, the
        // write of 8 was cut and 7 is the newest state. If it says 8, that record was complete
        // once and was damaged later, so falling back silently would hide lost rows.
        if (usable(record, r) && !fallBack && !usable(other, 1 - r) &&
            std::any_of(other.words.begin(), other.words.end(), [](std::uint64_t w) { return w != 0; })) {
            // The other record is damaged or was cut by a kill while it was written. The copy
            // of the newest record, written after it, tells which: after a cut it still names
            // this one.
            const std::vector<std::uint64_t> copy =
                readAll<std::uint64_t>(legacyCommit.get(), H5T_NATIVE_UINT64, path);
            if (copy.size() != legacyCommitWords || copy[0] != record.words[0])
                fail(path, "corrupted: a commit record fails its checksum");
        }
        const std::uint64_t sequence = record.words[0], transitions = record.words[1],
                            burnIn = record.words[2], slot = record.words[3], moveLength = record.words[4];
        if (!usable(record, r))
            continue;
        // Remembered for the final message, which tells a failing checkpoint apart from records
        // that are themselves unreadable.
        sawRecord = true;
        SampleFileCheckpoint checkpoint;
        // Sequence 0 names no state, so no slot is read. Otherwise the slot is loaded into
        // `checkpoint` and its CRC compared with the one in the record.
        const bool slotIntact = sequence == 0 || slotCrc(slot, moveLength, checkpoint) == record.words[5];
        if (!slotIntact && fallBack)
            continue;
        checkpointIntact = slotIntact;
        // For a reader the state is emptied so that damaged values are not handed out. The counts
        // set below stay, because the rows are covered by checksums of their own.
        if (!slotIntact)
            checkpoint = SampleFileCheckpoint();
        checkpoint.sequence = sequence;
        checkpoint.transitions = transitions;
        checkpoint.burnInDone = burnIn;
        committed = std::move(checkpoint);
        committedSlot = slot;
        // Must come from the record that was chosen: the two records usually end at different rows
        // and so have different unfinished blocks.
        committedTailCrc = static_cast<std::uint32_t>(record.words[6]);
        return;
    }
    fail(path, sawRecord ? "corrupted: the checkpoint fails its checksum"
                         : "corrupted: the commit records fail their checksums");
}

void SampleFile::Impl::readLegacyCommit() {
    const std::vector<std::uint64_t> record =
        readAll<std::uint64_t>(legacyCommit.get(), H5T_NATIVE_UINT64, path);
    // The length is tested first because the words are indexed afterwards. A record of sequence 0
    // has no move state, so that length is not examined.
    if (record.size() != legacyCommitWords || record[3] > 1 || record[1] > capacity ||
        (record[0] > 0 && record[4] > slots[record[3]].moveRoom))
        fail(path, "corrupted: the commit record is malformed");
    committed = SampleFileCheckpoint();
    committed.sequence = record[0];
    committed.transitions = record[1];
    committed.burnInDone = record[2];
    committedSlot = record[3];
    // Nothing was committed, so the slots hold no state worth reading.
    if (committed.sequence == 0)
        return;
    SampleFileCheckpoint checkpoint;
    // Called for the state it reads. The CRC it returns is ignored, as format 1 has nothing stored
    // to compare it with.
    slotCrc(committedSlot, record[4], checkpoint);
    checkpoint.sequence = committed.sequence;
    checkpoint.transitions = committed.transitions;
    checkpoint.burnInDone = committed.burnInDone;
    committed = std::move(checkpoint);
}

// Reads the committed rows in batches of whole checksum blocks and checks each block (format 2).
// With `keep`, the rows go to keep->samples and keep->logDensity.
std::vector<SampleFileRows> SampleFile::Impl::verifyRows(SampleFileContents* keep) {
    const hsize_t total = committed.transitions;
    const std::size_t sampleValues = rowValues(), logValues = static_cast<std::size_t>(layout.numChains);
    const bool checked = layout.formatVersion != legacyFormatVersion;
    if (keep != nullptr) {
        keep->samples.resize(static_cast<std::size_t>(total) * sampleValues);
        keep->logDensity.resize(static_cast<std::size_t>(total) * logValues);
    }
    std::vector<std::uint32_t> expected;
    // With 250 committed rows in blocks of 100, two checksums are read from the file; the last 50
    // rows are compared with the CRC from the commit record.
    const hsize_t fullBlocks = total / blockRows;
    if (checked && fullBlocks > 0)
        expected = readRows<std::uint32_t>(rowChecksums.get(), H5T_NATIVE_UINT32, fullBlocks, 1, path);
    const std::size_t rowBytes = (sampleValues + logValues) * sizeof(double);
    // A multiple of the block size, so no block is split between batches. With 4 chains of 2
    // dimensions a row takes 96 bytes and a block of 1024 rows 98304, so 85 blocks fit into 8 MiB
    // and a batch has 87040 rows. A block above that size is read alone.
    const hsize_t batch = blockRows * std::max<hsize_t>(1, batchBytes / (rowBytes * blockRows));
    std::vector<double> sampleBuffer, logBuffer;
    std::vector<SampleFileRows> damaged;
    for (hsize_t first = 0; first < total; first += batch) {
        const hsize_t rows = std::min(batch, total - first);
        double* s = nullptr;
        double* l = nullptr;
        // Rows go straight into the caller's arrays when they are to be kept; otherwise two
        // buffers are reused from batch to batch and memory stays bounded.
        if (keep != nullptr) {
            s = keep->samples.data() + static_cast<std::size_t>(first) * sampleValues;
            l = keep->logDensity.data() + static_cast<std::size_t>(first) * logValues;
        } else {
            sampleBuffer.resize(static_cast<std::size_t>(rows) * sampleValues);
            logBuffer.resize(static_cast<std::size_t>(rows) * logValues);
            s = sampleBuffer.data();
            l = logBuffer.data();
        }
        readRowsInto(samples.get(), H5T_NATIVE_DOUBLE, first, rows, sampleValues, s, path);
        readRowsInto(logDensity.get(), H5T_NATIVE_DOUBLE, first, rows, logValues, l, path);
        // For format 1 the pass consists of reading alone, which still finds rows HDF5 cannot
        // deliver.
        if (!checked)
            continue;
        for (hsize_t b = first; b < first + rows; b += blockRows) {
            const hsize_t n = std::min(blockRows, first + rows - b);
            std::uint32_t crc = 0;
            // One CRC covers both arrays, row by row: the positions of a transition, then its
            // values. writeRowsRaw() builds it in the same order, whatever the size of the
            // appends.
            for (hsize_t r = b - first; r < b - first + n; ++r) {
                crc =
                    crc32(s + static_cast<std::size_t>(r) * sampleValues, sampleValues * sizeof(double), crc);
                crc = crc32(l + static_cast<std::size_t>(r) * logValues, logValues * sizeof(double), crc);
            }
            // Only the last block can be short, and it has no entry in row_checksums until it is
            // full.
            const std::uint32_t want =
                n == blockRows ? expected[static_cast<std::size_t>(b / blockRows)] : committedTailCrc;
            if (crc == want)
                continue;
            // A block that directly follows a damaged one extends its range, so the message shows
            // few long ranges.
            if (!damaged.empty() && damaged.back().end == b)
                damaged.back().end = b + n;
            else
                damaged.push_back({b, b + n});
        }
    }
    return damaged;
}

void SampleFile::Impl::mapForWriting() {
    // Measured through the writer's descriptor, which refers to the file HDF5 has open here. The
    // chunk addresses are checked against this length.
    const std::uint64_t length = fileLength(fd.get(), path);
    samplesMap = mapChunks(samples.get(), H5T_IEEE_F64LE, length, path);
    logDensityMap = mapChunks(logDensity.get(), H5T_IEEE_F64LE, length, path);
    recordsMap = mapChunks(records.get(), H5T_STD_U64LE, length, path);
    legacyCommitMap = mapChunks(legacyCommit.get(), H5T_STD_U64LE, length, path);
    rowChecksumsMap = mapChunks(rowChecksums.get(), H5T_STD_U32LE, length, path);
    // writeRowsRaw() addresses chunks through the maps and checksums through blockRows; this makes
    // sure both divide the rows in the same places.
    if (samplesMap.rowsPerChunk != blockRows || logDensityMap.rowsPerChunk != blockRows)
        fail(path, "corrupted: the chunks do not match checksum_block_rows");
    for (Slot& slot : slots) {
        slot.chainStateMap = mapChunks(slot.chainState.get(), H5T_IEEE_F64LE, length, path);
        slot.chainValuesMap = mapChunks(slot.chainValues.get(), H5T_IEEE_F64LE, length, path);
        slot.uniformStatesMap = mapChunks(slot.uniformStates.get(), H5T_STD_U64LE, length, path);
        slot.moveStateMap = mapChunks(slot.moveState.get(), H5T_IEEE_F64LE, length, path);
        if (slot.correctionStates.valid()) {
            slot.correctionStatesMap = mapChunks(slot.correctionStates.get(), H5T_IEEE_F64LE, length, path);
            slot.correctionCrcMap = mapChunks(slot.correctionCrc.get(), H5T_STD_U32LE, length, path);
        }
    }
}

void SampleFile::Impl::closeHdf5() {
    // Objects are closed before the file: under HDF5's usual close policy a file stays open as
    // long as something inside it is, and closing the file identifier would not end its use.
    for (Slot& slot : slots)
        for (Handle* h : {&slot.correctionCrc, &slot.correctionStates, &slot.moveState, &slot.uniformStates,
                          &slot.chainValues, &slot.chainState})
            h->reset();
    for (Handle* h : {&samples, &logDensity, &records, &legacyCommit, &rowChecksums})
        h->reset();
    // A failure at this point is reported, since later direct writes assume HDF5 no longer works
    // on the file.
    if (!file.reset())
        fail(path, "closing failed");
}

// Opens the file (as `hdf5Path`) read-only, verifies it and, for a writer, maps its chunks; HDF5
// is closed again before it returns.
void SampleFile::Impl::load(const std::string& hdf5Path, bool writer) {
    // The steps depend on each other: the layout gives the expected shapes, and the opened
    // datasets give the room against which the commit record is checked. The handles are still
    // open on return, so that the callers can run verifyRows() and mapForWriting() before
    // closeHdf5().
    file = openHdf5(hdf5Path, H5F_ACC_RDONLY, path);
    readLayout();
    openObjects();
    if (layout.formatVersion == legacyFormatVersion) {
        readLegacyCommit();
        // Without checksums, committed rows past the end of a cut file would read as zeros.
        struct stat st {};
        if (::stat(hdf5Path.c_str(), &st) != 0)
            failErrno(path, errno, "reading the file's size");
        const auto length = static_cast<std::uint64_t>(st.st_size);
        // The maps are thrown away; the calls are made because mapChunks() fails when a chunk of
        // the committed rows reaches past the end of the file.
        mapChunks(samples.get(), H5T_IEEE_F64LE, length, path, committed.transitions);
        mapChunks(logDensity.get(), H5T_IEEE_F64LE, length, path, committed.transitions);
    } else
        readCheckpoint(writer);
}

void SampleFile::Impl::writeRecord(const Record& record, std::uint64_t legacySlot) {
    // Records alternate between two rows by parity, so writing sequence 8 into row 0 leaves
    // sequence 7 in row 1 untouched. A write cut halfway therefore costs only the new checkpoint.
    recordsMap.write(fd.get(), record.sequence() % 2, 1, record.words.data(), path,
                     "writing the commit record");
    // Written strictly after the record. readCheckpoint() depends on this order to recognise a
    // record that was cut while being written.
    const std::uint64_t legacy[legacyCommitWords] = {record.words[0], record.words[1], record.words[2],
                                                     legacySlot, record.words[4]};
    legacyCommitMap.write(fd.get(), 0, legacyCommitWords, legacy, path, "writing the commit record");
}

namespace {

// Builds the structure of a new file at `temporary` (locked by `fd`), all chunks allocated.
void buildStructure(const std::string& temporary, const SampleFileLayout& given, hsize_t capacity,
                    hsize_t moveRoom, hsize_t rowsPerChunk, const std::string& path) {
    const auto n = static_cast<hsize_t>(given.numChains), d = static_cast<hsize_t>(given.numDimensions);
    Handle access = property(H5P_FILE_ACCESS, path);
    check(H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), path,
          "setting the format bounds");
    // Opens the file the caller has already created and locked under this name and empties it in
    // place, so the caller's descriptor goes on referring to the file being built.
    Handle file(H5Fcreate(temporary.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get()), H5Fclose);
    if (!file.valid())
        checkWrite(-1, path, "creating the file");
    const hid_t root = file.get();
    writeIntegerAttribute(root, "format_version", formatVersion, path);
    writeIntegerAttribute(root, "num_chains", given.numChains, path);
    writeIntegerAttribute(root, "num_dimensions", given.numDimensions, path);
    writeIntegerAttribute(root, "num_burn_in", given.numBurnIn, path);
    writeIntegerAttribute(root, "num_uniform_sources", given.numUniformSources, path);
    writeIntegerAttribute(root, "checksum_block_rows", static_cast<std::int64_t>(rowsPerChunk), path);
    writeStringsAttribute(root, "value_form", {given.logForm ? "log" : "density"}, true, path);
    writeStringsAttribute(root, "sampling_mode", {given.samplingMode}, true, path);
    writeStringsAttribute(root, "settings", {given.settings}, true, path);
    // An empty version means the file is written by the running library, whose version is then
    // stored.
    writeStringsAttribute(
        root, "library_version",
        {given.libraryVersion.empty() ? ZelvarionDREAM::getVersion() : given.libraryVersion}, true, path);
    if (!given.parameterNames.empty())
        writeStringsAttribute(root, "parameter_names", given.parameterNames, false, path);
    if (given.hasSeed)
        writeIntegerAttribute(root, "seed", H5T_STD_U64LE, H5T_NATIVE_UINT64, &given.seed, path);
    if (!given.lowerBounds.empty()) {
        writeDoublesAttribute(root, "lower_bounds", given.lowerBounds, path);
        writeDoublesAttribute(root, "upper_bounds", given.upperBounds, path);
    }
    // Both row datasets get the same capacity and rows per chunk; openObjects() and
    // mapForWriting() insist on that.
    createDataset(root, "samples", H5T_IEEE_F64LE, {capacity, n, d}, {rowsPerChunk, n, d}, true, path);
    createDataset(root, "log_density", H5T_IEEE_F64LE, {capacity, n}, {rowsPerChunk, n}, true, path);
    Handle group(check(H5Gcreate2(root, "checkpoint", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), path,
                       "creating a group"),
                 H5Gclose);
    createDataset(group.get(), "commit", H5T_STD_U64LE, {legacyCommitWords}, {legacyCommitWords}, false,
                  path);
    createDataset(group.get(), "records", H5T_STD_U64LE, {2, recordWords}, {2, recordWords}, false, path);
    // One checksum per started block, so 250 rows in chunks of 100 reserve 3.
    const hsize_t blocks = (capacity + rowsPerChunk - 1) / rowsPerChunk;
    createDataset(group.get(), "row_checksums", H5T_STD_U32LE, {blocks}, {checksumChunk}, true, path);
    const auto s = static_cast<hsize_t>(given.numUniformSources);
    for (std::uint64_t k = 0; k < 2; ++k) {
        Handle slot(check(H5Gcreate2(group.get(), slotName(k).c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                          path, "creating a group"),
                    H5Gclose);
        createDataset(slot.get(), "chain_state", H5T_IEEE_F64LE, {n, d}, {n, d}, false, path);
        createDataset(slot.get(), "chain_values", H5T_IEEE_F64LE, {n}, {n}, false, path);
        // HDF5 allows no chunk of zero rows, so a run without sources gets a chunk of one. The
        // dataset is extendible because a chunk may not exceed a fixed maximum extent, which would
        // be zero here.
        createDataset(slot.get(), "uniform_states", H5T_STD_U64LE, {s, stateWords},
                      {std::max<hsize_t>(s, 1), stateWords}, true, path);
        // Whole chunks: the room an allocated chunk holds costs nothing and defers a growth.
        createDataset(slot.get(), "move_state", H5T_IEEE_F64LE, {wholeMoveStateChunks(moveRoom)},
                      {moveStateChunk}, true, path);
        // Files of runs without such corrections simply lack these datasets, and this is how
        // openObjects() tells the two kinds apart.
        if (given.numCorrectionStates > 0)
            createCorrectionStates(slot.get(), static_cast<hsize_t>(given.numCorrectionStates), path);
    }
    // The record of sequence 0 (nothing committed) is valid; the other row stays zero (invalid).
    Record empty;
    // The remaining words are zero, so sequence 0 with no rows is a usable record and a file
    // closed before its first commit can still be opened.
    empty.words[7] = empty.check();
    std::uint64_t rowsOfRecords[2 * recordWords] = {};
    std::copy(empty.words.begin(), empty.words.end(), rowsOfRecords);
    {
        Handle records(check(H5Dopen2(group.get(), "records", H5P_DEFAULT), path, "opening a dataset"),
                       H5Dclose);
        // Written explicitly because the datasets are created without fill values; otherwise the
        // content of the second record row would not be defined.
        checkWrite(H5Dwrite(records.get(), H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, rowsOfRecords),
                   path, "writing the commit record");
        Handle commit(check(H5Dopen2(group.get(), "commit", H5P_DEFAULT), path, "opening a dataset"),
                      H5Dclose);
        const std::uint64_t zeros[legacyCommitWords] = {};
        checkWrite(H5Dwrite(commit.get(), H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, zeros), path,
                   "writing the commit record");
    }
    // Closed ahead of the file, so that closing the file really completes it.
    group.reset();
    // HDF5 may hold data back until now, so a full disk can show up here for the first time.
    if (!file.reset())
        checkWrite(-1, path, "closing the new file");
}

// Complains about the caller's values before a file is touched, which is why it throws
// std::invalid_argument and names no path.
void validateLayout(const SampleFileLayout& given) {
    if (given.numChains < 1 || given.numDimensions < 1)
        throw std::invalid_argument(
            ZelError::prefix("SampleFile::create()") + "need at least one chain and one dimension, got " +
            std::to_string(given.numChains) + " and " + std::to_string(given.numDimensions));
    const auto n = static_cast<std::size_t>(given.numChains);
    const auto d = static_cast<std::size_t>(given.numDimensions);
    // Written as a division so that the product of chains and dimensions is not formed before it
    // is known to be small enough.
    if (d > maxRowValues / n)
        throw std::invalid_argument(ZelError::prefix("SampleFile::create()") + std::to_string(n) +
                                    " chains of " + std::to_string(d) +
                                    " dimensions are more than a file row may hold");
    if (!given.parameterNames.empty() && given.parameterNames.size() != d)
        throw std::invalid_argument(ZelError::prefix("SampleFile::create()") +
                                    std::to_string(given.parameterNames.size()) + " parameter names for " +
                                    std::to_string(d) + " dimensions");
    if (given.numUniformSources < 0 || given.numBurnIn < 0 || given.rowsPerChunk < 0)
        throw std::invalid_argument(ZelError::prefix("SampleFile::create()") +
                                    "negative source, burn-in or chunk row count");
    // Bounds may be left out, but then on both sides; otherwise each side needs one value per
    // dimension.
    if (given.lowerBounds.size() != given.upperBounds.size() ||
        (!given.lowerBounds.empty() && given.lowerBounds.size() != d))
        throw std::invalid_argument(ZelError::prefix("SampleFile::create()") + "the bounds need " +
                                    std::to_string(d) + " values on each side");
    if (given.reservedRows > (std::uint64_t{1} << 48))
        throw std::invalid_argument(ZelError::prefix("SampleFile::create()") + "too many reserved rows");
}

hsize_t chunkRowsFor(const SampleFileLayout& given) {
    // Counts the positions alone, as /samples has the larger rows. For 10 chains of 20 dimensions
    // a row takes 1600 bytes: the automatic choice is 65536 / 1600 = 40 rows, and a request for
    // 5000 is cut to 4194304 / 1600 = 2621. A row larger than the limit gives a quotient of 0,
    // which becomes 1.
    const std::size_t rowBytes = static_cast<std::size_t>(given.numChains) *
                                 static_cast<std::size_t>(given.numDimensions) * sizeof(double);
    return std::max<hsize_t>(
        1, given.rowsPerChunk > 0
               ? std::min<hsize_t>(static_cast<hsize_t>(given.rowsPerChunk), maxChunkBytes / rowBytes)
               : std::min<hsize_t>(maxRowsPerChunk, samplesChunkBytes / rowBytes));
}

// At most the bytes `rows` rows and two move states of `moveRoom` values add to a file, with its
// structure.
std::uint64_t fileBytesFor(const SampleFileLayout& given, std::uint64_t rows, std::uint64_t moveRoom) {
    // A row of positions plus one value per chain: 10 chains of 20 dimensions need 10 * 21 * 8 =
    // 1680 bytes. The sum below charges a checksum to each row although one serves a whole block,
    // so it errs on the large side.
    const auto rowBytes = static_cast<std::uint64_t>(given.numChains) *
                          (static_cast<std::uint64_t>(given.numDimensions) + 1) * sizeof(double);
    return rows * (rowBytes + sizeof(std::uint32_t)) + 2 * moveRoom * sizeof(double) + structureBytes;
}

// Makes the file's directory entry durable after a rename.
void syncDirectoryOf(const std::string& path) {
    // The directory is the part before the last slash: "run.h5" gives ".", "/run.h5" gives "/",
    // and "a/run.h5" gives "a".
    const std::size_t slash = path.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // Best effort: by now the rename has happened, and a directory that cannot be opened or synced
    // does not undo it.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

SampleFile::SampleFile(std::unique_ptr<Impl> opened) : impl(std::move(opened)) {}
// Defined here because moving and destroying the pointer needs the complete Impl. An object moved
// from has no Impl left, which is why the writing calls test for it.
SampleFile::SampleFile(SampleFile&&) noexcept = default;
SampleFile& SampleFile::operator=(SampleFile&&) noexcept = default;

// Closes the file, which also puts a new file in place if nothing was written to it.
SampleFile::~SampleFile() {
    try {
        close();
    } catch (...) { // a destructor must not throw; close() explicitly to see the error
    }
}

namespace {

// A new file of format 2 at `path` holding `initial`'s rows and checkpoint (none when null),
// built at path + ".tmp" and renamed into place. Returns the writer, locked.
std::unique_ptr<SampleFile::Impl> createFile(const std::string& path, const SampleFileLayout& given,
                                             const SampleFileContents* initial, hsize_t moveRoom,
                                             bool pathLocked, bool publishNow = true);

} // namespace

// The Impl's writer operations on raw chunks.
namespace {

void writeRowsRaw(SampleFile::Impl& impl, const double* samples, const double* logDensity, hsize_t count) {
    const std::string& path = impl.path;
    const std::size_t sampleValues = impl.rowValues(),
                      logValues = static_cast<std::size_t>(impl.layout.numChains);
    // Rows go to the place after the last one written. In a resumed file that is right after the
    // committed rows, so leftovers of an interrupted interval are overwritten.
    const hsize_t first = impl.rows;
    impl.samplesMap.write(impl.fd.get(), first, count, samples, path, "writing the draws");
    impl.logDensityMap.write(impl.fd.get(), first, count, logDensity, path, "writing the draws");
    // Continues the CRC of the unfinished block, so the result is the same however the rows were
    // divided among appends.
    std::uint32_t crc = impl.tailCrc;
    for (hsize_t r = 0; r < count; ++r) {
        crc = crc32(samples + static_cast<std::size_t>(r) * sampleValues, sampleValues * sizeof(double), crc);
        crc = crc32(logDensity + static_cast<std::size_t>(r) * logValues, logValues * sizeof(double), crc);
        // Take blocks of 100, 250 rows written and 80 more. Row 299 completes block 2, so its CRC
        // goes to entry 299 / 100 = 2 and the sum starts over; rows 300 to 329 then form the new
        // unfinished block.
        if ((first + r + 1) % impl.blockRows == 0) {
            impl.rowChecksumsMap.write(impl.fd.get(), (first + r) / impl.blockRows, 1, &crc, path,
                                       "writing the row checksums");
            crc = 0;
        }
    }
    // Updated after the writes have succeeded. If one fails, the count and the CRC still describe
    // the state before this call.
    impl.tailCrc = crc;
    impl.rows = first + count;
}

// The slot CRC of a checkpoint's four state datasets.
std::uint32_t stateCrc(const RunState& checkpoint) {
    // The states are strung together source by source, as they are stored. The result has to equal
    // what slotCrc() computes from the file and what commitRaw() puts together from blocks.
    std::vector<std::uint64_t> words;
    for (const SeededUniformSampler::State& s : checkpoint.uniformStates)
        words.insert(words.end(), s.begin(), s.end());
    std::uint32_t crc = crc32(checkpoint.chainState.data(), checkpoint.chainState.size() * sizeof(double));
    crc = crc32(checkpoint.chainValues.data(), checkpoint.chainValues.size() * sizeof(double), crc);
    crc = crc32(words.data(), words.size() * sizeof(std::uint64_t), crc);
    return crc32(checkpoint.moveState.data(), checkpoint.moveState.size() * sizeof(double), crc);
}

void commitRaw(SampleFile::Impl& impl, const RunState& checkpoint) {
    const std::string& path = impl.path;
    const auto n = static_cast<hsize_t>(impl.layout.numChains);
    if (impl.sync)
        syncData(impl.fd.get(), path); // the rows before anything refers to them
    // Takes the slot the newest record does not name, so the last good checkpoint stays whole
    // while this one is being written. A file without commits starts with slot 0.
    const std::uint64_t slot = impl.committed.sequence == 0 ? 0 : 1 - impl.committedSlot;
    // At least doubles the room, so a state that keeps growing does not copy the file at each
    // commit. A state of 5000 values in a room of 4096 gets 8192. The number of rows stays as it
    // is.
    if (checkpoint.moveState.size() > impl.slots[slot].moveRoom)
        impl.grow(impl.capacity, wholeMoveStateChunks(std::max<hsize_t>(checkpoint.moveState.size(),
                                                                        2 * impl.slots[slot].moveRoom)));
    const SampleFile::Impl::Slot& target = impl.slots[slot];
    std::vector<std::uint64_t> words;
    for (const SeededUniformSampler::State& s : checkpoint.uniformStates)
        words.insert(words.end(), s.begin(), s.end());
    target.chainStateMap.write(impl.fd.get(), 0, n, checkpoint.chainState.data(), path,
                               "writing the checkpoint");
    target.chainValuesMap.write(impl.fd.get(), 0, n, checkpoint.chainValues.data(), path,
                                "writing the checkpoint");
    target.uniformStatesMap.write(impl.fd.get(), 0, checkpoint.uniformStates.size(), words.data(), path,
                                  "writing the checkpoint");
    // The move state block by block: a block equal to the committed one keeps its CRC, and is
    // written only where the target slot (two commits old) may hold it differently.
    const std::vector<double>& state = checkpoint.moveState;
    // What the slot being left holds. Blocks are compared with this copy in memory, and nothing is
    // read back from the file.
    const std::vector<double>& before = impl.committed.moveState;
    const bool known = impl.moveBlocksKnown;
    impl.moveBlocksKnown = false; // until the slot is whole again: a failed write leaves it unknown
    // A state of 20000 values has three blocks of 8192, 8192 and 3616 values.
    const std::size_t blocks = (state.size() + moveBlockValues - 1) / moveBlockValues;
    std::vector<std::uint32_t> blockCrcs(blocks);
    std::vector<char> changed(blocks, 1);
    std::uint32_t moveCrc = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t lo = b * moveBlockValues, hi = std::min(state.size(), lo + moveBlockValues);
        // A block counts as unchanged when it ends at the same value in both states and has
        // identical bytes. The comparison of ends also keeps memcmp() inside the older vector.
        // Comparing bytes suits a checksum: 0.0 and -0.0 count as different, equal NaN patterns as
        // the same.
        const bool same = known && b < impl.moveBlockCrcs.size() &&
                          std::min(before.size(), lo + moveBlockValues) == hi &&
                          std::memcmp(state.data() + lo, before.data() + lo, (hi - lo) * sizeof(double)) == 0;
        changed[b] = same ? 0 : 1;
        blockCrcs[b] = same ? impl.moveBlockCrcs[b] : crc32(state.data() + lo, (hi - lo) * sizeof(double));
        moveCrc = b == 0 ? blockCrcs[b] : crcJoined(moveCrc, blockCrcs[b], (hi - lo) * sizeof(double));
        // Suppose a block changes in commit 5 and then stays. Commit 6 finds it unchanged, but its
        // slot still holds the content of commit 4, so it is written. Commit 7 goes back to the
        // slot of commit 5, which already has the block, and skips it.
        const bool stale = !known || b >= impl.otherSlotStale.size() || impl.otherSlotStale[b] != 0;
        if (!same || stale)
            target.moveStateMap.write(impl.fd.get(), lo, hi - lo, state.data() + lo, path,
                                      "writing the checkpoint");
    }
    std::uint32_t crc = crc32(checkpoint.chainState.data(), checkpoint.chainState.size() * sizeof(double));
    crc = crc32(checkpoint.chainValues.data(), checkpoint.chainValues.size() * sizeof(double), crc);
    crc = crc32(words.data(), words.size() * sizeof(std::uint64_t), crc);
    // Gives the same value as running the CRC over the whole move state, which is what slotCrc()
    // does when the file is read.
    if (!state.empty())
        crc = crcJoined(crc, moveCrc, state.size() * sizeof(double));
    // The map is empty in a file without correction datasets, and the states are then not stored.
    if (!target.correctionStatesMap.address.empty()) {
        const std::uint32_t states = correctionCrc(crc, checkpoint.correctionStates);
        // The dataset has two doubles per row, hence half as many rows as values.
        target.correctionStatesMap.write(impl.fd.get(), 0, checkpoint.correctionStates.size() / 2,
                                         checkpoint.correctionStates.data(), path, "writing the checkpoint");
        target.correctionCrcMap.write(impl.fd.get(), 0, 1, &states, path, "writing the checkpoint");
    }
    Record record;
    // The sequence goes up by one, which also selects the other record row. The CRC of the
    // unfinished block is stored here because row_checksums has entries for full blocks only.
    record.words = {impl.committed.sequence + 1,
                    checkpoint.transitions,
                    checkpoint.burnInDone,
                    slot,
                    checkpoint.moveState.size(),
                    crc,
                    impl.tailCrc,
                    0};
    // Set last, since it covers the seven words before it.
    record.words[7] = record.check();
    if (impl.sync)
        syncData(impl.fd.get(), path); // the state before the record that names it
    impl.writeRecord(record, slot);
    if (impl.sync)
        syncData(impl.fd.get(), path);
    // The committed state takes the checkpoint's, the move state's changed blocks only.
    RunState& kept = impl.committed;
    // Changed only after the record is written, so after a failed commit the object still
    // describes the checkpoint the file names.
    kept.transitions = checkpoint.transitions;
    kept.burnInDone = checkpoint.burnInDone;
    kept.chainState = checkpoint.chainState;
    kept.chainValues = checkpoint.chainValues;
    kept.logForm = impl.layout.logForm;
    kept.uniformStates = checkpoint.uniformStates;
    kept.correctionStates = checkpoint.correctionStates;
    // Blocks not copied below were found equal to the new state, so after the resize they already
    // hold the right values.
    kept.moveState.resize(state.size());
    for (std::size_t b = 0; b < blocks; ++b)
        if (changed[b] != 0) {
            const std::size_t lo = b * moveBlockValues, hi = std::min(state.size(), lo + moveBlockValues);
            std::copy(state.begin() + static_cast<std::ptrdiff_t>(lo),
                      state.begin() + static_cast<std::ptrdiff_t>(hi),
                      kept.moveState.begin() + static_cast<std::ptrdiff_t>(lo));
        }
    impl.moveBlockCrcs = std::move(blockCrcs);
    // The slot just left holds the state before this one: it differs where this one changed.
    impl.otherSlotStale = std::move(changed);
    impl.moveBlocksKnown = true;
    impl.committed.sequence = record.words[0];
    impl.committedSlot = slot;
    impl.committedTailCrc = impl.tailCrc;
}

// Opens `hdf5Path` (the file `impl.fd` is open on) for verification and mapping; the rows'
// checksums are checked too unless `checkRows` is false.
void openVerifiedForWriting(SampleFile::Impl& impl, const std::string& hdf5Path, bool checkRows = true) {
    // Loads as a writer, so a newest checkpoint that fails its checksum is passed over in favour
    // of the one before it.
    impl.load(hdf5Path, true);
    if (impl.layout.formatVersion != formatVersion)
        fail(impl.path, "internal: not a file of format 2");
    const std::vector<SampleFileRows> damaged =
        checkRows ? impl.verifyRows(nullptr) : std::vector<SampleFileRows>();
    if (!damaged.empty())
        fail(impl.path, "corrupted: rows " + rangesText(damaged) + " of " +
                            std::to_string(impl.committed.transitions) +
                            " fail their checksum; the file cannot be resumed (readSampleFile() with "
                            "DamagedRows::markNaN reads the intact rows)");
    // The addresses can be read only while the file is open in HDF5. Closing it straight
    // afterwards means no cached metadata of HDF5 can conflict with the direct writes that follow.
    impl.mapForWriting();
    impl.closeHdf5();
    // Writing continues at the committed rows, and the CRC of the unfinished block is the one
    // stored with that commit.
    impl.rows = impl.committed.transitions;
    impl.tailCrc = impl.committedTailCrc;
}

std::unique_ptr<SampleFile::Impl> createFile(const std::string& path, const SampleFileLayout& given,
                                             const SampleFileContents* initial, hsize_t moveRoom,
                                             bool pathLocked, bool publishNow) {
    validateLayout(given);
    if (!littleEndian())
        fail(path, "sample files are written on little-endian machines only");
    const std::string temporary = path + ".tmp";
    // A file being replaced must not be another writer's, which would go on writing into it.
    Descriptor replaced(pathLocked ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC));
    // The lock is not tried when the caller already holds it: a second descriptor of the same file
    // would be refused by the caller's own lock. If no file could be opened at the path, there is
    // nothing to lock.
    if (replaced.valid() && !lockForWriting(replaced.get()))
        fail(path, "in use by another writer (another process or object has it open for writing)");
    auto impl = std::make_unique<SampleFile::Impl>();
    impl->path = path;
    // Opened without truncating; the file is emptied after the lock is held, so the temporary file
    // of another active writer is not wiped.
    impl->fd = openLocked(temporary, O_RDWR | O_CREAT, path);
    try {
        if (::ftruncate(impl->fd.get(), 0) != 0)
            failErrno(path, errno, "creating '" + temporary + "'");
        requireFreeSpace(impl->fd.get(), structureBytes, path, "a new file");
        const hsize_t chunkRows = chunkRowsFor(given);
        // Rows handed over must fit, even if the caller reserves fewer.
        std::uint64_t capacity = given.reservedRows;
        if (initial != nullptr)
            capacity = std::max<std::uint64_t>(capacity, initial->checkpoint.transitions);
        // An extra chunk of rows is added because storage is allocated in whole chunks and the
        // last one may be only partly used.
        requireFileLength(impl->fd.get(), fileBytesFor(given, capacity + chunkRows, moveRoom), path,
                          "a new file");
        // From here on publish() knows there is something to rename. The lock on the old file
        // moves along and is held until the new file has taken its name.
        impl->unpublished = temporary;
        impl->replaced = std::move(replaced);
        // Creation then returns without HDF5 work or waiting for the disk. The limits checked
        // above are already known to hold, and the file at the path stays untouched until the
        // first write.
        if (!publishNow && initial == nullptr) {
            // HDF5 builds the structure with the placement too, on the thread of the first write.
            impl->layout = given;
            impl->pendingBuild = true;
            impl->pendingCapacity = capacity;
            impl->pendingMoveRoom = moveRoom;
            impl->pendingChunkRows = chunkRows;
            return impl;
        }
        buildStructure(temporary, given, capacity, moveRoom, chunkRows, path);
        // Reads the new file back through the same checks as a resumed one, which also fills in
        // the chunk maps.
        openVerifiedForWriting(*impl, temporary);
        if (initial != nullptr && initial->checkpoint.sequence > 0) {
            const std::size_t sampleValues = impl->rowValues();
            const auto logValues = static_cast<std::size_t>(given.numChains);
            // Goes chunk by chunk through the ordinary writer, so the checksums of the copied rows
            // are built on the way.
            for (std::uint64_t first = 0; first < initial->checkpoint.transitions; first += chunkRows) {
                const std::uint64_t rows =
                    std::min<std::uint64_t>(chunkRows, initial->checkpoint.transitions - first);
                writeRowsRaw(*impl, initial->samples.data() + first * sampleValues,
                             initial->logDensity.data() + first * logValues, rows);
            }
            // The new file counts from the beginning: this is its sequence 1, whatever number the
            // old file had reached.
            commitRaw(*impl, initial->checkpoint);
        }
        if (publishNow)
            impl->publish();
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    return impl;
}

} // namespace

// Puts a new file in place: its bytes on the disk before the rename, the rename in the directory
// after it. A failure leaves the copy removed and the file closed.
void SampleFile::Impl::publish() {
    // Nothing to do once the file is in place, so the writing calls can start with this
    // unconditionally.
    if (unpublished.empty())
        return;
    // Cleared before the work begins, so a failed attempt is not repeated by a later call or by
    // close().
    const std::string temporary = std::move(unpublished);
    unpublished.clear();
    try {
        // The postponed build. It runs on the thread of the first write, and afterwards the layout
        // is the one read back from the built file.
        if (pendingBuild) {
            pendingBuild = false;
            const SampleFileLayout given = layout;
            buildStructure(temporary, given, pendingCapacity, pendingMoveRoom, pendingChunkRows, path);
            openVerifiedForWriting(*this, temporary);
        }
        // Without this a crash soon after the rename could leave the name on a file whose content
        // never reached the disk, with the old file already gone.
        syncData(fd.get(), path);
        // Replaces an existing file in one step: anyone opening the path finds either the old file
        // or the new one. The descriptor follows the renamed file and needs no reopening.
        if (std::rename(temporary.c_str(), path.c_str()) != 0)
            failErrno(path, errno, "renaming '" + temporary + "' into place");
        syncDirectoryOf(path);
    } catch (...) {
        ::unlink(temporary.c_str());
        // With the descriptor gone the object counts as closed: later writes report that, and
        // close() does nothing.
        fd.reset();
        replaced.reset();
        throw;
    }
    replaced.reset();
}

void SampleFile::Impl::grow(hsize_t rowsNeeded, hsize_t moveNeeded, hsize_t correctionsNeeded) {
    // Enlarges a copy and then swaps it in, because HDF5 rewrites its own structure while
    // extending datasets. Until the rename the file at the path is untouched, so a kill costs at
    // most the copy.
    const std::string temporary = path + ".tmp";
    Descriptor out = openLocked(temporary, O_RDWR | O_CREAT | O_TRUNC, path);
    try {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            failErrno(path, errno, "reading the file's size");
        // st_blocks counts units of 512 bytes actually in use, so holes, which are not copied
        // either, are left out.
        requireFreeSpace(out.get(), static_cast<std::uint64_t>(st.st_blocks) * 512 + structureBytes, path,
                         "growing the file");
        // The smaller of needed and present rows is subtracted, so the unsigned difference is zero
        // when the rows do not grow, as when only the move state needs room.
        requireFileLength(out.get(),
                          static_cast<std::uint64_t>(st.st_size) +
                              fileBytesFor(layout,
                                           rowsNeeded - std::min(rowsNeeded, capacity) + chunkRowsFor(layout),
                                           moveNeeded),
                          path, "growing the file");
        copySparse(fd.get(), out.get(), path);
        {
            Handle access = property(H5P_FILE_ACCESS, path);
            check(H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), path,
                  "setting the format bounds");
            Handle copy(H5Fopen(temporary.c_str(), H5F_ACC_RDWR, access.get()), H5Fclose);
            if (!copy.valid())
                fail(path, "cannot open the copy '" + temporary + "' to grow it");
            const hsize_t blocks = (rowsNeeded + blockRows - 1) / blockRows;
            // Only enlarges: a dataset that already has the wanted number of rows keeps its
            // extent, so no data can be cut off here.
            auto extend = [&](const char* name, std::vector<hsize_t> dims) {
                Handle dataset(check(H5Dopen2(copy.get(), name, H5P_DEFAULT), path, "opening a dataset"),
                               H5Dclose);
                if (extentOf(dataset.get(), path)[0] < dims[0])
                    checkWrite(H5Dset_extent(dataset.get(), dims.data()), path, "growing a dataset");
            };
            const auto n = static_cast<hsize_t>(layout.numChains),
                       d = static_cast<hsize_t>(layout.numDimensions);
            extend("samples", {rowsNeeded, n, d});
            extend("log_density", {rowsNeeded, n});
            extend("checkpoint/row_checksums", {blocks});
            extend("checkpoint/slot0/move_state", {moveNeeded});
            extend("checkpoint/slot1/move_state", {moveNeeded});
            if (correctionsNeeded > 0 && !layout.hasCorrectionStates)
                addCorrectionStates(copy.get(), correctionsNeeded);
            // Closing writes HDF5's remaining changes to the copy, and a failure here must stop
            // the exchange.
            if (!copy.reset())
                checkWrite(-1, path, "closing the grown copy");
        }
        // The copy's structure and checkpoint are verified as a resumed file's; its rows are the
        // bytes of this writer's own file (verified when it was opened, or written since).
        Impl grown;
        grown.layout = layout;
        grown.path = path;
        grown.sync = sync;
        grown.fd = std::move(out);
        openVerifiedForWriting(grown, temporary, false);
        // Loading may fall back to an older checkpoint if the newest one fails its checksum. The
        // copy would then be behind this writer, so its sequence number must be the same.
        if (grown.committed.sequence != committed.sequence || grown.capacity < rowsNeeded)
            fail(path, "growing the file failed: the copy differs");
        // Rows written since the last commit were copied with their block checksums; chunks
        // never move when a dataset grows.
        grown.rows = rows;
        grown.tailCrc = tailCrc;
        // The same order as in publish(): content on the disk, rename, then the directory.
        syncData(grown.fd.get(), path);
        if (std::rename(temporary.c_str(), path.c_str()) != 0)
            failErrno(path, errno, "renaming '" + temporary + "' into place");
        syncDirectoryOf(path);
        // The copy is already locked through this descriptor, so the path is not left without a
        // lock. The old descriptor goes to `grown` and is closed along with it.
        fd = std::move(grown.fd);
        rows = grown.rows;
        tailCrc = grown.tailCrc;
        // From here the object refers to the copy, so the maps must all be exchanged together with
        // the descriptor; an address of one file must not be used with the other.
        capacity = grown.capacity;
        layout.reservedRows = capacity;
        samplesMap = std::move(grown.samplesMap);
        logDensityMap = std::move(grown.logDensityMap);
        recordsMap = std::move(grown.recordsMap);
        legacyCommitMap = std::move(grown.legacyCommitMap);
        rowChecksumsMap = std::move(grown.rowChecksumsMap);
        // The slots of the copy hold the same move state as before, so the committed state and the
        // knowledge about its blocks remain correct and are not reset.
        for (int k = 0; k < 2; ++k) {
            slots[k].chainStateMap = std::move(grown.slots[k].chainStateMap);
            slots[k].chainValuesMap = std::move(grown.slots[k].chainValuesMap);
            slots[k].uniformStatesMap = std::move(grown.slots[k].uniformStatesMap);
            slots[k].moveStateMap = std::move(grown.slots[k].moveStateMap);
            slots[k].moveRoom = grown.slots[k].moveRoom;
            slots[k].correctionStatesMap = std::move(grown.slots[k].correctionStatesMap);
            slots[k].correctionCrcMap = std::move(grown.slots[k].correctionCrcMap);
            slots[k].correctionStates.reset();
            slots[k].correctionCrc.reset();
        }
        layout.hasCorrectionStates = grown.layout.hasCorrectionStates;
        layout.numCorrectionStates = grown.layout.numCorrectionStates;
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

// Adds correction states for g corrections to both slots of the copy `copy` of a file written
// without them; the committed slot's say that no draw is pending, with its CRC.
void SampleFile::Impl::addCorrectionStates(hid_t copy, hsize_t g) {
    for (std::uint64_t k = 0; k < 2; ++k) {
        const std::string name = "checkpoint/" + slotName(k);
        Handle slot(check(H5Gopen2(copy, name.c_str(), H5P_DEFAULT), path, "opening a group"), H5Gclose);
        createCorrectionStates(slot.get(), g, path);
        // Only the slot named by the newest record is read when the copy is verified. The other
        // one is left unwritten until the next commit fills it.
        if (committed.sequence == 0 || k != committedSlot)
            continue;
        const std::vector<double> none(static_cast<std::size_t>(2 * g), 0.0);
        // Derived from the committed state in memory, which gives the CRC already stored in the
        // commit record. Without a matching value slotCrc() would reject the whole slot.
        const std::uint32_t crc = correctionCrc(stateCrc(committed), none);
        Handle states(
            check(H5Dopen2(slot.get(), "correction_states", H5P_DEFAULT), path, "opening a dataset"),
            H5Dclose);
        checkWrite(H5Dwrite(states.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, none.data()),
                   path, "writing the checkpoint");
        Handle crcs(check(H5Dopen2(slot.get(), "correction_crc", H5P_DEFAULT), path, "opening a dataset"),
                    H5Dclose);
        checkWrite(H5Dwrite(crcs.get(), H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, &crc), path,
                   "writing the checkpoint");
    }
}

SampleFile SampleFile::create(const std::string& path, const SampleFileLayout& given, Placement placement) {
    QuietErrors quiet;
    // Given in values; the structure rounds it up, so even the smallest room is one chunk of 4096
    // values.
    const hsize_t room = std::max<hsize_t>(minMoveStateRoom, given.moveStateRoom);
    return SampleFile(createFile(path, given, nullptr, room, false, placement == Placement::now));
}

// Locks and verifies the file, lets the caller judge its layout and checkpoint, and only then
// enlarges or converts it. If `accept` throws, the rows, the state and the format of the file are
// unchanged.
SampleFile SampleFile::openForResume(
    const std::string& path, std::uint64_t reserveRows,
    const std::function<void(const SampleFileLayout&, const SampleFileCheckpoint&)>& accept) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    SampleFileContents contents;
    bool legacy = false;
    {
        QuietErrors quiet;
        // Locked before anything is read, so no other writer can commit between the reading of the
        // checkpoint and the first append.
        impl->fd = openLocked(path, O_RDWR, path);
        {
            // A copy left by a writer killed while growing or converting the file is of no use.
            const std::string temporary = path + ".tmp";
            // Removed only if its lock can be taken; a temporary file in use by an active writer
            // is left alone.
            Descriptor stale(::open(temporary.c_str(), O_RDWR | O_CLOEXEC));
            if (stale.valid() && lockForWriting(stale.get()))
                ::unlink(temporary.c_str());
        }
        impl->load(path, true);
        legacy = impl->layout.formatVersion == legacyFormatVersion;
        // The committed rows are read into memory as a whole, since they are written into a new
        // file further down.
        if (legacy) {
            contents.layout = impl->layout;
            contents.checkpoint = impl->committed;
            const std::vector<SampleFileRows> damaged = impl->verifyRows(&contents);
            impl->closeHdf5();
            if (!damaged.empty())
                fail(path, "corrupted: rows " + rangesText(damaged) + " cannot be read");
        } else {
            // A format 2 file is opened a second time, now with its rows verified and its chunks
            // mapped. HDF5 is closed again before the lock is released and the caller's function
            // runs.
            impl->closeHdf5();
            openVerifiedForWriting(*impl, path);
        }
    }
    // Without the library's HDF5 lock: `accept` may evaluate a target that reads sample files on
    // threads of its own. The writer's lock on the file keeps other writers out meanwhile.
    if (accept)
        accept(impl->layout, impl->committed);
    // Taken again for the work below, which uses HDF5 to convert or grow the file.
    QuietErrors quiet;
    if (legacy) {
        // Rewritten in format 2, committed content kept; the old file stays locked until then.
        SampleFileLayout layout = impl->layout;
        layout.reservedRows = std::max<std::uint64_t>(reserveRows, contents.checkpoint.transitions);
        // Room for twice the present move state, so the first growth is not due right away.
        const hsize_t room = std::max<hsize_t>(minMoveStateRoom, 2 * contents.checkpoint.moveState.size());
        layout.libraryVersion.clear(); // written by this version from now on
        // The chunk rows of the old file carry over, within the new format's limits.
        {
            Handle reread = openHdf5(path, H5F_ACC_RDONLY, path);
            Handle samples = openDataset(reread.get(), "samples", path);
            Handle create(check(H5Dget_create_plist(samples.get()), path, "reading a dataset's properties"),
                          H5Pclose);
            hsize_t chunk[3] = {0, 0, 0};
            // If the old chunk size cannot be read, the rows per chunk are left as they were in
            // the layout. The limit of 1024 rows also applies to what is carried over.
            if (H5Pget_chunk(create.get(), 3, chunk) == 3 && chunk[0] > 0)
                layout.rowsPerChunk = static_cast<int>(std::min<hsize_t>(chunk[0], maxRowsPerChunk));
        }
        // Told that the path is already locked, because the old file's descriptor in `impl` holds
        // the lock until this function returns.
        std::unique_ptr<Impl> converted = createFile(path, layout, &contents, room, true);
        converted->layout.formatVersion = static_cast<int>(formatVersion);
        return SampleFile(std::move(converted));
    }
    // Both move-state datasets keep at least the larger of their rooms; the growth is for rows
    // alone.
    if (reserveRows > impl->capacity)
        impl->grow(reserveRows, std::max(impl->slots[0].moveRoom, impl->slots[1].moveRoom));
    return SampleFile(std::move(impl));
}

const SampleFileLayout& SampleFile::getLayout() const {
    // Despite being const, this can build the file and put it in place, with the waiting for the
    // disk that involves. Ask for the layout only when that is acceptable.
    if (impl->pendingBuild && impl->fd.valid()) {
        // The layout read back is the built file's.
        QuietErrors quiet;
        impl->publish();
    }
    return impl->layout;
}

// A reference to the writer's own copy, which the next successful commit changes; copy it to keep
// it.
const SampleFileCheckpoint& SampleFile::getCheckpoint() const {
    return impl->committed;
}

// Takes effect with the next commit. Publishing and growing wait for the disk whatever is set
// here.
void SampleFile::setSyncToDisk(bool syncEachCommit) {
    if (impl)
        impl->sync = syncEachCommit;
}

void SampleFile::reserve(std::uint64_t rows) {
    if (!impl || !impl->fd.valid())
        throw std::runtime_error(ZelError::prefix("SampleFile::reserve()") + "the file is closed");
    QuietErrors quiet;
    // Growing copies the file behind the descriptor and renames the copy to the path, so a new
    // file has to be in place first.
    impl->publish();
    // A smaller number is ignored; a file is not shrunk.
    if (rows > impl->capacity)
        impl->grow(rows, std::max(impl->slots[0].moveRoom, impl->slots[1].moveRoom));
}

void SampleFile::reserve(std::uint64_t rows, std::uint64_t moveStateValues) {
    if (!impl || !impl->fd.valid())
        throw std::runtime_error(ZelError::prefix("SampleFile::reserve()") + "the file is closed");
    QuietErrors quiet;
    impl->publish();
    // The smaller room counts, because commits alternate between the slots and both must be able
    // to take the state.
    const hsize_t room = std::min(impl->slots[0].moveRoom, impl->slots[1].moveRoom);
    if (rows > impl->capacity || moveStateValues > room)
        impl->grow(std::max<hsize_t>(rows, impl->capacity),
                   wholeMoveStateChunks(std::max<hsize_t>(
                       moveStateValues, std::max(impl->slots[0].moveRoom, impl->slots[1].moveRoom))));
}

// For files written before their run had correction states. It costs a copy of the file, made
// through grow().
void SampleFile::reserveCorrectionStates(int count) {
    if (!impl || !impl->fd.valid())
        throw std::runtime_error(ZelError::prefix("SampleFile::reserveCorrectionStates()") +
                                 "the file is closed");
    if (count < 0)
        throw std::invalid_argument(ZelError::prefix("SampleFile::reserveCorrectionStates()") +
                                    "negative count " + std::to_string(count));
    // A file that has these datasets is left as it is, and its count is not compared with `count`
    // here. The caller must see to that, or commit() will refuse the sizes.
    if (count == 0 || impl->layout.hasCorrectionStates)
        return;
    QuietErrors quiet;
    impl->publish();
    impl->grow(impl->capacity, std::max(impl->slots[0].moveRoom, impl->slots[1].moveRoom),
               static_cast<hsize_t>(count));
}

void SampleFile::append(const double* samples, const double* logDensity, std::size_t transitions) {
    if (!impl || !impl->fd.valid())
        throw std::runtime_error(ZelError::prefix("SampleFile::append()") + "the file is closed");
    // No rows is not an error: it returns before the pointers are looked at and does not put a new
    // file in place.
    if (transitions == 0)
        return;
    if (samples == nullptr || logDensity == nullptr)
        throw std::invalid_argument(ZelError::prefix("SampleFile::append()") + "null array");
    QuietErrors quiet;
    impl->publish();
    const hsize_t needed = impl->rows + transitions;
    // At least doubles the capacity, so the number of copies stays small when a run appends often.
    // With 900 of 1000 rows used and 200 more to come, 1100 are needed and 2000 are reserved.
    if (needed > impl->capacity)
        impl->grow(std::max<hsize_t>(needed, 2 * impl->capacity),
                   std::max(impl->slots[0].moveRoom, impl->slots[1].moveRoom));
    // The rows are in the file now but belong to no checkpoint; until the next commit a reader
    // does not see them, and a resumed run overwrites them.
    writeRowsRaw(*impl, samples, logDensity, transitions);
}

void SampleFile::commit(const RunState& checkpoint) {
    if (!impl || !impl->fd.valid())
        throw std::runtime_error(ZelError::prefix("SampleFile::commit()") + "the file is closed");
    const auto n = static_cast<std::size_t>(impl->layout.numChains);
    const auto d = static_cast<std::size_t>(impl->layout.numDimensions);
    // The checkpoint must describe exactly the rows appended so far, since its record also stores
    // the CRC of the unfinished block at that point. Sizes are checked because the raw writes take
    // their lengths from the layout. Collected rows are accepted only with a complete burn-in, the
    // same rule readCheckpoint() applies.
    if (checkpoint.transitions != impl->rows || checkpoint.chainState.size() != n * d ||
        checkpoint.chainValues.size() != n ||
        checkpoint.uniformStates.size() != static_cast<std::size_t>(impl->layout.numUniformSources) ||
        (impl->layout.numCorrectionStates > 0 &&
         checkpoint.correctionStates.size() !=
             2 * static_cast<std::size_t>(impl->layout.numCorrectionStates)) ||
        checkpoint.burnInDone > static_cast<std::uint64_t>(impl->layout.numBurnIn) ||
        (checkpoint.transitions > 0 &&
         checkpoint.burnInDone != static_cast<std::uint64_t>(impl->layout.numBurnIn)))
        throw std::invalid_argument(
            ZelError::prefix("SampleFile::commit()") + "the checkpoint does not fit the file (" +
            std::to_string(checkpoint.transitions) + " transitions for " + std::to_string(impl->rows) +
            " rows written, burn-in not done, or wrong state sizes)");
    QuietErrors quiet;
    impl->publish();
    commitRaw(*impl, checkpoint);
}

void SampleFile::close() {
    // May be called again, and on an object moved from.
    if (!impl || !impl->fd.valid())
        return;
    // A file that was created but never written to still gets its structure and its name here.
    if (!impl->unpublished.empty()) {
        QuietErrors quiet;
        impl->publish();
    }
    // Gives up the writer's lock. Rows appended after the last commit remain in the file, but no
    // record counts them.
    impl->fd.reset();
}

SampleFileContents readSampleFile(const std::string& path, DamagedRows damaged) {
    QuietErrors quiet;
    // A writer may commit while this reads: a checkpoint that fails its checksum because its
    // slot was being rewritten is read again.
    for (int attempt = 0;; ++attempt) {
        // A fresh reader for each attempt, so nothing from a failed one is carried over. It holds
        // no descriptor and takes no writer's lock, so it can read beside a writer.
        SampleFile::Impl reader;
        reader.path = path;
        try {
            reader.load(path, false);
        } catch (const std::runtime_error&) {
            // Two failures are forgiven, as a commit may have been under way; the third is passed
            // on to the caller.
            if (attempt < 2)
                continue;
            throw;
        }
        SampleFileContents contents;
        contents.layout = reader.layout;
        // For a damaged checkpoint this holds the counts with empty state vectors;
        // checkpointIntact tells the caller which case it is.
        contents.checkpoint = reader.committed;
        contents.verified = reader.layout.formatVersion != legacyFormatVersion;
        const std::vector<SampleFileRows> bad = reader.verifyRows(&contents);
        reader.closeHdf5();
        contents.checkpointIntact = reader.checkpointIntact;
        if (!reader.checkpointIntact && attempt < 2)
            continue; // perhaps its slot was being rewritten: read again
        if (!reader.checkpointIntact && damaged == DamagedRows::refuse)
            fail(path, "corrupted: the last checkpoint fails its checksum (its rows " +
                           std::string(bad.empty() ? "are intact" : "are partly damaged") +
                           "; DamagedRows::markNaN reads them)");
        if (!bad.empty()) {
            std::vector<SampleFileRows> intact;
            // Collects the gaps between the damaged ranges, which are in ascending order. With
            // rows 100 to 199 damaged out of 250, the intact ones are [0, 100) and [200, 250).
            std::uint64_t at = 0;
            for (const SampleFileRows& r : bad) {
                if (r.first > at)
                    intact.push_back({at, r.first});
                at = r.end;
            }
            if (at < contents.checkpoint.transitions)
                intact.push_back({at, contents.checkpoint.transitions});
            if (damaged == DamagedRows::refuse)
                fail(path, "corrupted: rows " + rangesText(bad) + " of " +
                               std::to_string(contents.checkpoint.transitions) +
                               " fail their checksum; intact rows: " + rangesText(intact));
            const std::size_t sampleValues = reader.rowValues();
            const auto logValues = static_cast<std::size_t>(reader.layout.numChains);
            // A checksum covers positions and values of a whole block together, so it cannot tell
            // which number is wrong; both arrays are overwritten for all rows of the block.
            for (const SampleFileRows& r : bad) {
                std::fill(contents.samples.begin() + static_cast<std::ptrdiff_t>(r.first * sampleValues),
                          contents.samples.begin() + static_cast<std::ptrdiff_t>(r.end * sampleValues),
                          std::numeric_limits<double>::quiet_NaN());
                std::fill(contents.logDensity.begin() + static_cast<std::ptrdiff_t>(r.first * logValues),
                          contents.logDensity.begin() + static_cast<std::ptrdiff_t>(r.end * logValues),
                          std::numeric_limits<double>::quiet_NaN());
            }
            contents.damagedRows = bad;
        }
        return contents;
    }
}

} // namespace ZelDREAM
