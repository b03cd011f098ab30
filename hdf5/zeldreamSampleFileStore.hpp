#ifndef ZELDREAM_ZELDREAMSAMPLEFILESTORE_HPP
#define ZELDREAM_ZELDREAMSAMPLEFILESTORE_HPP

// An HDF5 sample file (zeldreamSampleFile.hpp) as a SampleStore, the store CheckpointedRun uses
// by default. Part of libzeldream_hdf5.
// Threads: one thread at a time per store; the library's HDF5 calls of distinct stores take turns
// (zeldreamSampleFile.hpp).

#include <cstdint>
#include <functional>
#include <string>

#include "zeldreamRunState.hpp"
#include "zeldreamSampleFile.hpp"

namespace ZelDREAM {

//! Owns an open SampleFile and forwards the store's calls to it. Errors as SampleFile's.
class SampleFileStore final : public SampleStore {
public:
    //! A new file (SampleFile::create()).
    static SampleFileStore create(const std::string& path, const SampleLayout& layout,
                                  SampleFile::Placement placement = SampleFile::Placement::now);
    //! An existing file, resumed after its last commit (SampleFile::openForResume()); `accept`
    //! may refuse it by throwing before anything is written.
    static SampleFileStore
    openForResume(const std::string& path,
                  const std::function<void(const SampleLayout&, const RunState&)>& accept = {});

    const SampleLayout& getLayout() const override;
    bool hasCheckpoint() const override;
    const RunState& getLastCheckpoint() const override;
    void reserve(std::uint64_t rows) override;
    void reserveRoom(std::uint64_t rows, std::uint64_t moveStateValues) override;
    void append(const double* samples, const double* logDensity, std::size_t transitions) override;
    void commit(const RunState& state) override;
    void close() override;

    //! The file itself (for its own settings, e.g. setSyncToDisk() or reserveCorrectionStates()).
    SampleFile& getFile();

private:
    explicit SampleFileStore(SampleFile file);
    SampleFile file;
};

} // namespace ZelDREAM

#endif
