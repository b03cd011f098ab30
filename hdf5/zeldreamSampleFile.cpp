#include "zeldreamSampleFile.hpp"

#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "ErrorMessage.hpp"
#include "ZelvarionDREAM.hpp"

namespace ZelDREAM {

namespace {

constexpr std::int64_t formatVersion = 1;
// Rows of /samples per chunk: about this many bytes, so that one chunk is written per flush
// at typical checkpoint intervals and the chunk cache stays small.
constexpr std::size_t samplesChunkBytes = std::size_t{64} << 10;
constexpr hsize_t maxRowsPerChunk = 1024;
// Largest chunk rowsPerChunk may ask for; larger requests get fewer rows.
constexpr std::size_t maxChunkBytes = std::size_t{4} << 20;
constexpr hsize_t moveStateChunk = 4096;
// Largest N*d: one row of /samples must fit an HDF5 chunk (below 4 GiB) many times over.
constexpr std::size_t maxRowValues = std::size_t{1} << 26;
constexpr std::size_t commitWords = 5;
// What a writer allocates between two flushes stays below this: the rows of one checkpoint (at
// most a few chunks of /samples and /log_density) and the metadata of the index that grows with
// them. A file left by a killed writer gets this much room past its end before writing resumes.
constexpr hsize_t crashAllocationMargin = 4 * maxChunkBytes + (hsize_t{1} << 20);
constexpr std::size_t stateWords = 4; // per uniform source

// Silences HDF5's own error printing while a call of this library runs; every failure is
// reported by an exception instead.
class QuietErrors {
public:
    QuietErrors() {
        H5Eget_auto2(H5E_DEFAULT, &function, &data);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, function, data); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    H5E_auto2_t function = nullptr;
    void* data = nullptr;
};

// One HDF5 identifier, closed with its own close function.
class Handle {
public:
    Handle() = default;
    Handle(hid_t id, herr_t (*closer)(hid_t)) : id(id), closer(closer) {}
    Handle(Handle&& other) noexcept : id(other.id), closer(other.closer) { other.id = H5I_INVALID_HID; }
    Handle& operator=(Handle&& other) noexcept {
        std::swap(id, other.id);
        std::swap(closer, other.closer);
        return *this;
    }
    ~Handle() { reset(); }
    //! Closes now; returns false when HDF5 reports a failure.
    bool reset() {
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

// A fault of the file itself names the file where other messages name the call.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw std::runtime_error(ZelError::message("sample file '" + path + "'", what));
}

hid_t check(hid_t id, const std::string& path, const char* what) {
    if (id < 0)
        fail(path, std::string(what) + " failed");
    return id;
}

void check(herr_t status, const std::string& path, const char* what) {
    if (status < 0)
        fail(path, std::string(what) + " failed");
}

Handle property(hid_t cls, const std::string& path) {
    return Handle(check(H5Pcreate(cls), path, "creating a property list"), H5Pclose);
}

Handle simpleSpace(const std::vector<hsize_t>& dims, const std::vector<hsize_t>& maxDims,
                   const std::string& path) {
    return Handle(check(H5Screate_simple(static_cast<int>(dims.size()), dims.data(),
                                         maxDims.empty() ? nullptr : maxDims.data()),
                        path, "creating a dataspace"),
                  H5Sclose);
}

Handle stringType(const std::string& path) {
    Handle type(check(H5Tcopy(H5T_C_S1), path, "creating a string type"), H5Tclose);
    check(H5Tset_size(type.get(), H5T_VARIABLE), path, "creating a string type");
    check(H5Tset_cset(type.get(), H5T_CSET_UTF8), path, "creating a string type");
    return type;
}

// Attributes -------------------------------------------------------------------------------------

void writeIntegerAttribute(hid_t object, const char* name, std::int64_t value, const std::string& path) {
    Handle space(check(H5Screate(H5S_SCALAR), path, "creating a dataspace"), H5Sclose);
    Handle attribute(check(H5Acreate2(object, name, H5T_STD_I64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT),
                           path, "creating an attribute"),
                     H5Aclose);
    check(H5Awrite(attribute.get(), H5T_NATIVE_INT64, &value), path, "writing an attribute");
}

void writeStringsAttribute(hid_t object, const char* name, const std::vector<std::string>& values,
                           bool scalar, const std::string& path) {
    Handle type = stringType(path);
    Handle space = scalar ? Handle(check(H5Screate(H5S_SCALAR), path, "creating a dataspace"), H5Sclose)
                          : simpleSpace({values.size()}, {}, path);
    Handle attribute(check(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), path,
                           "creating an attribute"),
                     H5Aclose);
    std::vector<const char*> pointers;
    for (const std::string& v : values)
        pointers.push_back(v.c_str());
    check(H5Awrite(attribute.get(), type.get(), pointers.data()), path, "writing an attribute");
}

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

std::vector<std::string> readStringsAttribute(hid_t object, const char* name, const std::string& path) {
    Handle attribute = openAttribute(object, name, path);
    Handle space(check(H5Aget_space(attribute.get()), path, "reading an attribute"), H5Sclose);
    const hssize_t count = H5Sget_simple_extent_npoints(space.get());
    if (count < 0)
        fail(path, std::string("the attribute '") + name + "' is unreadable");
    Handle type = stringType(path);
    std::vector<char*> pointers(static_cast<std::size_t>(count), nullptr);
    check(H5Aread(attribute.get(), type.get(), pointers.data()), path, "reading an attribute");
    std::vector<std::string> values;
    for (char* p : pointers) {
        values.emplace_back(p != nullptr ? p : "");
        H5free_memory(p);
    }
    return values;
}

std::string readStringAttribute(hid_t object, const char* name, const std::string& path) {
    const std::vector<std::string> values = readStringsAttribute(object, name, path);
    if (values.size() != 1)
        fail(path, std::string("the attribute '") + name + "' is not one string");
    return values[0];
}

// Datasets ---------------------------------------------------------------------------------------

// A chunked dataset of `dims`, extendible along the first dimension when `extendible`.
void createDataset(hid_t parent, const char* name, hid_t type, const std::vector<hsize_t>& dims,
                   const std::vector<hsize_t>& chunk, bool extendible, const std::string& path) {
    std::vector<hsize_t> maxDims = dims;
    if (extendible)
        maxDims[0] = H5S_UNLIMITED;
    Handle space = simpleSpace(dims, maxDims, path);
    Handle create = property(H5P_DATASET_CREATE, path);
    check(H5Pset_chunk(create.get(), static_cast<int>(chunk.size()), chunk.data()), path, "setting chunks");
    // Every element is written before it is committed, so new chunks need no fill.
    check(H5Pset_fill_time(create.get(), H5D_FILL_TIME_NEVER), path, "setting the fill time");
    Handle dataset(check(H5Dcreate2(parent, name, type, space.get(), H5P_DEFAULT, create.get(), H5P_DEFAULT),
                         path, "creating a dataset"),
                   H5Dclose);
}

// The draws' datasets are opened without a chunk cache: appends of whole chunks (a checkpoint
// interval each, by default) then go straight from the caller's buffer to the file, without a
// copy. The small checkpoint datasets keep HDF5's default cache.
Handle openDataset(hid_t parent, const char* name, const std::string& path, bool uncached = false) {
    Handle access = property(H5P_DATASET_ACCESS, path);
    if (uncached)
        check(H5Pset_chunk_cache(access.get(), 521, 0, 1.0), path, "setting the chunk cache");
    const hid_t id = H5Dopen2(parent, name, access.get());
    if (id < 0)
        fail(path, std::string("not a sample file: the dataset '") + name + "' is missing");
    return Handle(id, H5Dclose);
}

std::vector<hsize_t> extentOf(hid_t dataset, const std::string& path) {
    Handle space(check(H5Dget_space(dataset), path, "reading a dataspace"), H5Sclose);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 0)
        fail(path, "reading a dataspace failed");
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    check(H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr), path, "reading a dataspace");
    return dims;
}

std::size_t valuesIn(const std::vector<hsize_t>& dims) {
    std::size_t n = 1;
    for (hsize_t v : dims)
        n *= static_cast<std::size_t>(v);
    return n;
}

// Writes `rows` rows from `firstRow` on (all of a dataset of fixed size when firstRow is 0 and
// rows its length); the dataset must already have that extent.
void writeRows(hid_t dataset, hid_t memType, const void* data, hsize_t firstRow, hsize_t rows,
               const std::string& path) {
    if (rows == 0)
        return;
    std::vector<hsize_t> dims = extentOf(dataset, path);
    Handle fileSpace(check(H5Dget_space(dataset), path, "reading a dataspace"), H5Sclose);
    std::vector<hsize_t> start(dims.size(), 0), count = dims;
    start[0] = firstRow;
    count[0] = rows;
    check(H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr),
          path, "selecting rows");
    // The memory space has the selection's shape, so HDF5 copies whole runs instead of mapping
    // element by element.
    Handle memSpace = simpleSpace(count, {}, path);
    check(H5Dwrite(dataset, memType, memSpace.get(), fileSpace.get(), H5P_DEFAULT, data), path,
          "writing a dataset");
}

// Grows the first dimension to at least `rows`. Datasets never shrink: HDF5's single-writer mode
// does not support it, and rows past the commit record's count are not part of the run anyway.
void growRows(hid_t dataset, hsize_t rows, const std::string& path) {
    std::vector<hsize_t> dims = extentOf(dataset, path);
    if (dims[0] >= rows)
        return;
    dims[0] = rows;
    check(H5Dset_extent(dataset, dims.data()), path, "changing a dataset's extent");
}

// The first `rows` rows, rowValues values each.
template <class T>
std::vector<T> readRows(hid_t dataset, hid_t memType, hsize_t rows, std::size_t rowValues,
                        const std::string& path) {
    std::vector<T> values(static_cast<std::size_t>(rows) * rowValues);
    if (values.empty())
        return values;
    std::vector<hsize_t> dims = extentOf(dataset, path);
    if (dims.empty() || dims[0] < rows || valuesIn(dims) / static_cast<std::size_t>(dims[0]) != rowValues)
        fail(path, "a dataset is shorter than its commit record says");
    Handle fileSpace(check(H5Dget_space(dataset), path, "reading a dataspace"), H5Sclose);
    std::vector<hsize_t> start(dims.size(), 0), count = dims;
    count[0] = rows;
    check(H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr),
          path, "selecting rows");
    Handle memSpace = simpleSpace(count, {}, path);
    check(H5Dread(dataset, memType, memSpace.get(), fileSpace.get(), H5P_DEFAULT, values.data()), path,
          "reading a dataset");
    return values;
}

template <class T> std::vector<T> readAll(hid_t dataset, hid_t memType, const std::string& path) {
    const std::vector<hsize_t> dims = extentOf(dataset, path);
    if (dims.empty() || dims[0] == 0)
        return {};
    return readRows<T>(dataset, memType, dims[0], valuesIn(dims) / static_cast<std::size_t>(dims[0]), path);
}

std::string slotName(std::uint64_t slot) {
    return slot == 0 ? "slot0" : "slot1";
}

} // namespace

// ---------------------------------------------------------------------------------------------

struct SampleFile::Impl {
    // The datasets of one checkpoint slot, kept open: a checkpoint then costs writes only.
    struct Slot {
        Handle group, chainState, chainValues, uniformStates, moveState;
    };
    std::string path;
    Handle file;
    Handle samples, logDensity, checkpointGroup, commitRecord;
    Slot slots[2];
    SampleFileLayout layout;
    SampleFileCheckpoint committed;
    std::uint64_t committedSlot = 0;
    hsize_t rows = 0; // rows written, committed or not

    hsize_t rowValues() const {
        return static_cast<hsize_t>(layout.numChains) * static_cast<hsize_t>(layout.numDimensions);
    }
    void openObjects();
    void readLayout();
    void readCommit();
};

namespace {

// Opens a file as readSampleFile() and openForResume() need it: a file left by a killed writer
// still carries HDF5's "open for writing" mark, which the writer clears (after that crash no
// other process writes it) and a reader passes by reading in single-writer/multi-reader mode.
Handle openFile(const std::string& path, bool forWriting) {
    Handle access = property(H5P_FILE_ACCESS, path);
    check(H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), path,
          "setting the format bounds");
    if (forWriting) {
        hid_t id = H5Fopen(path.c_str(), H5F_ACC_RDWR | H5F_ACC_SWMR_WRITE, access.get());
        if (id >= 0)
            return Handle(id, H5Fclose); // closed cleanly
        // Left by a killed writer: clear the mark (with the property h5clear uses, present in
        // every HDF5 since 1.10.0), then move the end of the allocated space past everything the
        // killed writer may have allocated. The single-writer mode keeps the structure readable
        // but not the superblock's end of allocation, which may lag behind blocks the structure
        // already uses; allocating from there would overwrite them.
        hbool_t clear = true;
        if (H5Pexist(access.get(), "clear_status_flags") > 0)
            H5Pset(access.get(), "clear_status_flags", &clear);
        id = H5Fopen(path.c_str(), H5F_ACC_RDWR | H5F_ACC_SWMR_WRITE, access.get());
        if (id < 0)
            fail(path, "cannot open it for writing (missing, not HDF5, or damaged)");
        Handle file(id, H5Fclose);
        check(H5Fincrement_filesize(id, crashAllocationMargin), path, "moving the end of allocation");
        return file;
    }
    // A reader of a file no writer is writing: a damaged block is final, so no read is retried.
    check(H5Pset_metadata_read_attempts(access.get(), 1), path, "setting the read attempts");
    hid_t id = H5Fopen(path.c_str(), H5F_ACC_RDONLY, access.get());
    if (id < 0)
        id = H5Fopen(path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access.get());
    if (id < 0)
        fail(path, "cannot open it (missing, not HDF5, or damaged)");
    return Handle(id, H5Fclose);
}

} // namespace

void SampleFile::Impl::openObjects() {
    samples = openDataset(file.get(), "samples", path, true);
    logDensity = openDataset(file.get(), "log_density", path, true);
    const hid_t group = H5Gopen2(file.get(), "checkpoint", H5P_DEFAULT);
    if (group < 0)
        fail(path, "not a sample file: the group 'checkpoint' is missing");
    checkpointGroup = Handle(group, H5Gclose);
    commitRecord = openDataset(checkpointGroup.get(), "commit", path);
    for (std::uint64_t k = 0; k < 2; ++k) {
        const std::string name = slotName(k);
        const hid_t id = H5Gopen2(checkpointGroup.get(), name.c_str(), H5P_DEFAULT);
        if (id < 0)
            fail(path, "corrupted: the checkpoint slot '" + name + "' is missing");
        Slot& slot = slots[k];
        slot.group = Handle(id, H5Gclose);
        slot.chainState = openDataset(id, "chain_state", path);
        slot.chainValues = openDataset(id, "chain_values", path);
        slot.uniformStates = openDataset(id, "uniform_states", path);
        slot.moveState = openDataset(id, "move_state", path);
    }
}

void SampleFile::Impl::readLayout() {
    const hid_t root = file.get();
    const std::int64_t version = readIntegerAttribute(root, "format_version", path);
    if (version != formatVersion)
        fail(path, "format version " + std::to_string(version) + " is not supported (this library reads " +
                       std::to_string(formatVersion) + ")");
    const std::int64_t n = readIntegerAttribute(root, "num_chains", path);
    const std::int64_t d = readIntegerAttribute(root, "num_dimensions", path);
    const std::int64_t s = readIntegerAttribute(root, "num_uniform_sources", path);
    if (n < 1 || d < 1 || s < 0 || n > static_cast<std::int64_t>(maxRowValues) ||
        d > static_cast<std::int64_t>(maxRowValues) / n || s > (std::int64_t{1} << 20))
        fail(path, "corrupted: chain, dimension or source counts out of range");
    layout.numChains = static_cast<int>(n);
    layout.numDimensions = static_cast<int>(d);
    layout.numUniformSources = static_cast<int>(s);
    layout.numBurnIn = readIntegerAttribute(root, "num_burn_in", path);
    const std::string form = readStringAttribute(root, "value_form", path);
    if (form != "log" && form != "density")
        fail(path, "corrupted: unknown value form '" + form + "'");
    layout.logForm = form == "log";
    layout.samplingMode = readStringAttribute(root, "sampling_mode", path);
    layout.settings = readStringAttribute(root, "settings", path);
    layout.libraryVersion = readStringAttribute(root, "library_version", path);
    layout.parameterNames.clear();
    if (H5Aexists(root, "parameter_names") > 0)
        layout.parameterNames = readStringsAttribute(root, "parameter_names", path);
}

void SampleFile::Impl::readCommit() {
    const std::vector<std::uint64_t> record =
        readAll<std::uint64_t>(commitRecord.get(), H5T_NATIVE_UINT64, path);
    if (record.size() != commitWords || record[3] > 1)
        fail(path, "corrupted: the commit record is malformed");
    committed = SampleFileCheckpoint();
    committed.sequence = record[0];
    committed.transitions = record[1];
    committed.burnInDone = record[2];
    committedSlot = record[3];
    const std::uint64_t moveStateLength = record[4];
    if (committed.sequence == 0)
        return;
    const Slot& slot = slots[committedSlot];
    const auto n = static_cast<std::size_t>(layout.numChains);
    const auto d = static_cast<std::size_t>(layout.numDimensions);
    const auto s = static_cast<std::size_t>(layout.numUniformSources);
    committed.chainState = readAll<double>(slot.chainState.get(), H5T_NATIVE_DOUBLE, path);
    committed.chainValues = readAll<double>(slot.chainValues.get(), H5T_NATIVE_DOUBLE, path);
    const std::vector<std::uint64_t> words =
        readAll<std::uint64_t>(slot.uniformStates.get(), H5T_NATIVE_UINT64, path);
    committed.moveState = readRows<double>(slot.moveState.get(), H5T_NATIVE_DOUBLE,
                                           static_cast<hsize_t>(moveStateLength), 1, path);
    if (committed.chainState.size() != n * d || committed.chainValues.size() != n ||
        words.size() != s * stateWords)
        fail(path, "corrupted: the checkpoint does not fit the file's chain and source counts");
    for (std::size_t k = 0; k < s; ++k) {
        SeededUniformSampler::State state{};
        std::copy(words.begin() + static_cast<std::ptrdiff_t>(k * stateWords),
                  words.begin() + static_cast<std::ptrdiff_t>((k + 1) * stateWords), state.begin());
        committed.uniformStates.push_back(state);
    }
    if (extentOf(samples.get(), path)[0] < committed.transitions ||
        extentOf(logDensity.get(), path)[0] < committed.transitions)
        fail(path, "corrupted: fewer draws than the commit record says");
}

SampleFile::SampleFile(std::unique_ptr<Impl> opened) : impl(std::move(opened)) {}
SampleFile::SampleFile(SampleFile&&) noexcept = default;
SampleFile& SampleFile::operator=(SampleFile&&) noexcept = default;

SampleFile::~SampleFile() {
    try {
        close();
    } catch (...) { // a destructor must not throw; close() explicitly to see the error
    }
}

SampleFile SampleFile::create(const std::string& path, const SampleFileLayout& given) {
    if (given.numChains < 1 || given.numDimensions < 1)
        throw std::invalid_argument(
            ZelError::prefix("SampleFile::create()") + "needs at least one chain and one dimension, got " +
            std::to_string(given.numChains) + " and " + std::to_string(given.numDimensions));
    const auto n = static_cast<std::size_t>(given.numChains);
    const auto d = static_cast<std::size_t>(given.numDimensions);
    if (d > maxRowValues / n)
        throw std::invalid_argument(ZelError::prefix("SampleFile::create()") + std::to_string(n) +
                                    " chains of " + std::to_string(d) +
                                    " dimensions are more than a file row may hold");
    if (!given.parameterNames.empty() && given.parameterNames.size() != d)
        throw std::invalid_argument(ZelError::prefix("SampleFile::create()") +
                                    std::to_string(given.parameterNames.size()) + " parameter names for " +
                                    std::to_string(d) + " dimensions");
    if (given.numUniformSources < 0 || given.numBurnIn < 0 || given.rowsPerChunk < 0)
        throw std::invalid_argument(
            ZelError::message("SampleFile::create()", "negative source, burn-in or chunk row count"));
    QuietErrors quiet;
    const std::string temporary = path + ".tmp";
    {
        Handle access = property(H5P_FILE_ACCESS, path);
        check(H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), path,
              "setting the format bounds");
        Handle file(check(H5Fcreate(temporary.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get()), temporary,
                          "creating the file"),
                    H5Fclose);
        const hid_t root = file.get();
        writeIntegerAttribute(root, "format_version", formatVersion, path);
        writeIntegerAttribute(root, "num_chains", given.numChains, path);
        writeIntegerAttribute(root, "num_dimensions", given.numDimensions, path);
        writeIntegerAttribute(root, "num_burn_in", given.numBurnIn, path);
        writeIntegerAttribute(root, "num_uniform_sources", given.numUniformSources, path);
        writeStringsAttribute(root, "value_form", {given.logForm ? "log" : "density"}, true, path);
        writeStringsAttribute(root, "sampling_mode", {given.samplingMode}, true, path);
        writeStringsAttribute(root, "settings", {given.settings}, true, path);
        writeStringsAttribute(root, "library_version", {ZelvarionDREAM::getVersion()}, true, path);
        if (!given.parameterNames.empty())
            writeStringsAttribute(root, "parameter_names", given.parameterNames, false, path);

        const std::size_t rowBytes = n * d * sizeof(double);
        const hsize_t rowsPerChunk = std::max<hsize_t>(
            1, given.rowsPerChunk > 0
                   ? std::min<hsize_t>(static_cast<hsize_t>(given.rowsPerChunk), maxChunkBytes / rowBytes)
                   : std::min<hsize_t>(maxRowsPerChunk, samplesChunkBytes / rowBytes));
        createDataset(root, "samples", H5T_IEEE_F64LE, {0, n, d}, {rowsPerChunk, n, d}, true, path);
        createDataset(root, "log_density", H5T_IEEE_F64LE, {0, n}, {rowsPerChunk, n}, true, path);
        Handle group(check(H5Gcreate2(root, "checkpoint", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), path,
                           "creating a group"),
                     H5Gclose);
        createDataset(group.get(), "commit", H5T_STD_U64LE, {commitWords}, {commitWords}, false, path);
        const std::vector<std::uint64_t> zeros(commitWords, 0);
        Handle commit = openDataset(group.get(), "commit", path);
        writeRows(commit.get(), H5T_NATIVE_UINT64, zeros.data(), 0, commitWords, path);
        const auto s = static_cast<hsize_t>(given.numUniformSources);
        for (std::uint64_t k = 0; k < 2; ++k) {
            Handle slot(
                check(H5Gcreate2(group.get(), slotName(k).c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                      path, "creating a group"),
                H5Gclose);
            createDataset(slot.get(), "chain_state", H5T_IEEE_F64LE, {n, d}, {n, d}, false, path);
            createDataset(slot.get(), "chain_values", H5T_IEEE_F64LE, {n}, {n}, false, path);
            createDataset(slot.get(), "uniform_states", H5T_STD_U64LE, {s, stateWords},
                          {std::max<hsize_t>(s, 1), stateWords}, true, path);
            createDataset(slot.get(), "move_state", H5T_IEEE_F64LE, {0}, {moveStateChunk}, true, path);
        }
        commit.reset();
        group.reset();
        if (!file.reset())
            fail(temporary, "closing the new file failed");
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        fail(path, "cannot rename '" + temporary + "' into place");
    }
    return openForResume(path);
}

SampleFile SampleFile::openForResume(const std::string& path) {
    QuietErrors quiet;
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->file = openFile(path, true);
    impl->readLayout();
    impl->openObjects();
    impl->readCommit();
    // Rows past the commit were written by a run that did not reach its next checkpoint; they are
    // overwritten from the commit on.
    impl->rows = impl->committed.transitions;
    return SampleFile(std::move(impl));
}

const SampleFileLayout& SampleFile::getLayout() const {
    return impl->layout;
}

const SampleFileCheckpoint& SampleFile::getCheckpoint() const {
    return impl->committed;
}

void SampleFile::append(const double* samples, const double* logDensity, std::size_t transitions) {
    if (!impl || !impl->file.valid())
        throw std::runtime_error(ZelError::message("SampleFile::append()", "the file is closed"));
    if (transitions == 0)
        return;
    if (samples == nullptr || logDensity == nullptr)
        throw std::invalid_argument(ZelError::message("SampleFile::append()", "null array"));
    QuietErrors quiet;
    const std::string& path = impl->path;
    const hsize_t first = impl->rows, count = transitions;
    growRows(impl->samples.get(), first + count, path);
    growRows(impl->logDensity.get(), first + count, path);
    writeRows(impl->samples.get(), H5T_NATIVE_DOUBLE, samples, first, count, path);
    writeRows(impl->logDensity.get(), H5T_NATIVE_DOUBLE, logDensity, first, count, path);
    impl->rows = first + count;
}

void SampleFile::commit(const SampleFileCheckpoint& checkpoint) {
    if (!impl || !impl->file.valid())
        throw std::runtime_error(ZelError::message("SampleFile::commit()", "the file is closed"));
    const auto n = static_cast<std::size_t>(impl->layout.numChains);
    const auto d = static_cast<std::size_t>(impl->layout.numDimensions);
    if (checkpoint.transitions != impl->rows || checkpoint.chainState.size() != n * d ||
        checkpoint.chainValues.size() != n ||
        checkpoint.uniformStates.size() != static_cast<std::size_t>(impl->layout.numUniformSources))
        throw std::invalid_argument(ZelError::prefix("SampleFile::commit()") +
                                    "the checkpoint does not fit the file (" +
                                    std::to_string(checkpoint.transitions) + " transitions for " +
                                    std::to_string(impl->rows) + " rows written, or wrong state sizes)");
    QuietErrors quiet;
    const std::string& path = impl->path;
    const hid_t file = impl->file.get();
    // 1. The new draws reach the file before anything refers to them.
    check(H5Fflush(file, H5F_SCOPE_LOCAL), path, "flushing the draws");
    // 2. The state goes to the slot the commit record does not name.
    const std::uint64_t slot = impl->committed.sequence == 0 ? 0 : 1 - impl->committedSlot;
    {
        const Impl::Slot& target = impl->slots[slot];
        writeRows(target.chainState.get(), H5T_NATIVE_DOUBLE, checkpoint.chainState.data(), 0, n, path);
        writeRows(target.chainValues.get(), H5T_NATIVE_DOUBLE, checkpoint.chainValues.data(), 0, n, path);
        std::vector<std::uint64_t> words;
        for (const SeededUniformSampler::State& s : checkpoint.uniformStates)
            words.insert(words.end(), s.begin(), s.end());
        writeRows(target.uniformStates.get(), H5T_NATIVE_UINT64, words.data(), 0,
                  checkpoint.uniformStates.size(), path);
        growRows(target.moveState.get(), checkpoint.moveState.size(), path);
        writeRows(target.moveState.get(), H5T_NATIVE_DOUBLE, checkpoint.moveState.data(), 0,
                  checkpoint.moveState.size(), path);
    }
    check(H5Fflush(file, H5F_SCOPE_LOCAL), path, "flushing the checkpoint");
    // 3. One small write makes the new draws and the new state the committed ones.
    const std::vector<std::uint64_t> record = {impl->committed.sequence + 1, checkpoint.transitions,
                                               checkpoint.burnInDone, slot, checkpoint.moveState.size()};
    writeRows(impl->commitRecord.get(), H5T_NATIVE_UINT64, record.data(), 0, commitWords, path);
    check(H5Fflush(file, H5F_SCOPE_LOCAL), path, "flushing the commit record");
    impl->committed = checkpoint;
    impl->committed.sequence = record[0];
    impl->committedSlot = slot;
}

void SampleFile::close() {
    if (!impl || !impl->file.valid())
        return;
    QuietErrors quiet;
    const std::string path = impl->path;
    bool ok = true;
    ok = impl->samples.reset() && ok;
    ok = impl->logDensity.reset() && ok;
    ok = impl->commitRecord.reset() && ok;
    for (Impl::Slot& slot : impl->slots)
        for (Handle* h :
             {&slot.moveState, &slot.uniformStates, &slot.chainValues, &slot.chainState, &slot.group})
            ok = h->reset() && ok;
    ok = impl->checkpointGroup.reset() && ok;
    ok = impl->file.reset() && ok;
    if (!ok)
        fail(path, "closing failed");
}

SampleFileContents readSampleFile(const std::string& path) {
    QuietErrors quiet;
    SampleFile::Impl reader;
    reader.path = path;
    reader.file = openFile(path, false);
    reader.readLayout();
    reader.openObjects();
    reader.readCommit();
    SampleFileContents contents;
    contents.layout = reader.layout;
    contents.checkpoint = reader.committed;
    const auto n = static_cast<std::size_t>(reader.layout.numChains);
    const auto d = static_cast<std::size_t>(reader.layout.numDimensions);
    contents.samples =
        readRows<double>(reader.samples.get(), H5T_NATIVE_DOUBLE, reader.committed.transitions, n * d, path);
    contents.logDensity =
        readRows<double>(reader.logDensity.get(), H5T_NATIVE_DOUBLE, reader.committed.transitions, n, path);
    return contents;
}

} // namespace ZelDREAM
