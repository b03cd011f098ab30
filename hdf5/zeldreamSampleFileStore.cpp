/*
 * Adapts an HDF5 SampleFile to the SampleStore interface by moving an already opened file into the
 * store and passing calls through to it. Row counts, checkpoints and open or closed state all stay
 * in that file, so the store has none of its own to keep in step.
 */
#include "zeldreamSampleFileStore.hpp"

#include <utility>

namespace ZelDREAM {

SampleFileStore::SampleFileStore(SampleFile opened) : file(std::move(opened)) {}

SampleFileStore SampleFileStore::create(const std::string& path, const SampleLayout& layout,
                                        SampleFile::Placement placement) {
    return SampleFileStore(SampleFile::create(path, layout, placement));
}

SampleFileStore
SampleFileStore::openForResume(const std::string& path,
                               const std::function<void(const SampleLayout&, const RunState&)>& accept) {
    // Stays empty when accept is empty, since a wrapper around an empty std::function would throw
    // std::bad_function_call once called. The lambda holds accept by reference, so it is valid
    // only as long as the caller's argument.
    std::function<void(const SampleFileLayout&, const SampleFileCheckpoint&)> check;
    if (accept)
        check = [&accept](const SampleFileLayout& layout, const SampleFileCheckpoint& checkpoint) {
            accept(layout, checkpoint);
        };
    return SampleFileStore(SampleFile::openForResume(path, 0, check));
}

const SampleLayout& SampleFileStore::getLayout() const {
    return file.getLayout();
}

bool SampleFileStore::hasCheckpoint() const {
    // Sequence 0 counts as having no checkpoint.
    return file.getCheckpoint().sequence > 0;
}

const RunState& SampleFileStore::getLastCheckpoint() const {
    return file.getCheckpoint();
}

void SampleFileStore::reserve(std::uint64_t rows) {
    file.reserve(rows);
}

void SampleFileStore::reserveRoom(std::uint64_t rows, std::uint64_t moveStateValues) {
    file.reserve(rows, moveStateValues);
}

void SampleFileStore::append(const double* samples, const double* logDensity, std::size_t transitions) {
    file.append(samples, logDensity, transitions);
}

void SampleFileStore::commit(const RunState& state) {
    file.commit(state);
}

void SampleFileStore::close() {
    file.close();
}

SampleFile& SampleFileStore::getFile() {
    return file;
}

} // namespace ZelDREAM
