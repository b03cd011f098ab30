#ifndef ZELDREAM_ZELDREAMRUNSTATE_HPP
#define ZELDREAM_ZELDREAMRUNSTATE_HPP

// The resumable state of a sampling run, and the interface of a store that records a run's draws
// and checkpoints (a sample file is one: zeldreamSampleFile.hpp).
// Threads: a RunState is a plain value; capture() and restore() touch the sampler, its move, its
// corrections and the sources, so call them from the thread that runs the sampler, between
// collections. A SampleStore belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "zeldreamSeededUniform.hpp"

namespace ZelDREAM {

//! Everything a run continues from: given to a sampler of the same set-up (target, chain count,
//! move name and settings, corrections) by restore(), the next collection continues bit for bit
//! as the run it was captured from, when everything random comes from the listed sources and the
//! Gaussian corrections.
//!
//! The run's randomness: the uniform sources are listed by the caller (the sampler's own source
//! and those of the corrections), in a fixed order. The Gaussian corrections (GaussianPDF set on
//! the sampler by setCorrection()) cache the second half of each Box-Muller pair; that pending
//! draw is part of the state (correctionStates), so the default (not thread-safe) corrections
//! resume exactly. A correction serving several dimensions counts once, at its first dimension.
//! Other correction types must be stateless apart from their source.
struct RunState {
    std::uint64_t transitions = 0;                          //!< collected transitions done
    std::uint64_t burnInDone = 0;                           //!< burn-in transitions done
    std::vector<double> chainState;                         //!< N*d positions, chain-major
    std::vector<double> chainValues;                        //!< N target values, in the form logForm says
    bool logForm = true;                                    //!< chainValues are natural logarithms
    std::vector<SeededUniformSampler::State> uniformStates; //!< one per listed source
    std::vector<double> moveState;                          //!< the move's getState()
    //! Two values per Gaussian correction (GaussianPDF::getState()): {0, 0} or {1, pending draw}.
    //! Empty when the state was written without them (then every pending draw is none).
    std::vector<double> correctionStates;

    //! The state of `sampler` (chains, values in the sampler's current form, move), of the
    //! sources (not owned, none null; std::invalid_argument otherwise) and of the sampler's
    //! Gaussian corrections, with the two counts given. Throws std::runtime_error when the
    //! sampler has no move or no chains yet.
    static RunState capture(ZelvarionDREAM& sampler, const std::vector<SeededUniformSampler*>& sources,
                            std::uint64_t transitions = 0, std::uint64_t burnInDone = 0);
    //! As capture() above, into `into`, whose vectors keep their memory: a run that captures at
    //! every checkpoint allocates nothing once its state stops growing. On a throw `into` is
    //! unspecified (valid, but not a state to restore).
    static void capture(RunState& into, ZelvarionDREAM& sampler,
                        const std::vector<SeededUniformSampler*>& sources, std::uint64_t transitions = 0,
                        std::uint64_t burnInDone = 0);

    //! Gives the sampler, the sources and the Gaussian corrections this state, all or nothing:
    //! std::invalid_argument when the source count, the correction count (unless
    //! correctionStates is empty, which clears every pending draw) or a part does not fit, and
    //! whatever the sampler or the move refuse; a refused call changes nothing.
    void restore(ZelvarionDREAM& sampler, const std::vector<SeededUniformSampler*>& sources) const;

    //! The sampler's distinct Gaussian corrections in dimension order (not owned).
    static std::vector<GaussianPDF*> gaussianCorrections(ZelvarionDREAM& sampler);
};

//! A RunState that one run captures again and again (a checkpoint's buffer): capture() writes
//! what RunState::capture() writes, value for value, but lets the move rewrite only what changed
//! since this buffer's previous capture (DREAMMove::updateState(): an archive's head and its new
//! points). The state is read-only outside capture(), so nothing else can change what the move
//! takes as its previous state. Ownership: owns its state; the sampler and sources are not
//! kept. Errors: as RunState::capture(); after a throw the next capture writes everything.
//! Threads: as RunState::capture(); get() may be read by another thread while no capture runs.
class RunStateBuffer {
public:
    //! RunState::capture(into, ...) into the buffer's state. moveStateRoom: values of room the
    //! move's state should get when its vector must grow (a hint, DREAMMove::StateToken::room).
    void capture(ZelvarionDREAM& sampler, const std::vector<SeededUniformSampler*>& sources,
                 std::uint64_t transitions = 0, std::uint64_t burnInDone = 0, std::size_t moveStateRoom = 0);
    //! The last capture (a default RunState before the first).
    const RunState& get() const { return state; }

private:
    RunState state;
    DREAMMove::StateToken moveToken;
};

//! What a store records about the run that writes it; a resumed run must match it. The storage
//! hints (rowsPerChunk, reservedRows, moveStateRoom) may be ignored by a store.
struct SampleLayout {
    int numChains = 0;
    int numDimensions = 0;
    bool logForm = true;
    std::int64_t numBurnIn = 0;
    std::string samplingMode; //!< the move's getName()
    std::string settings;     //!< the move's getSettings()
    int numUniformSources = 0;
    //! Gaussian corrections whose pending draws each checkpoint keeps (RunState::correctionStates
    //! / 2). A store read back from a file written without them: 0, and hasCorrectionStates false.
    int numCorrectionStates = 0;
    bool hasCorrectionStates = true;
    std::vector<std::string> parameterNames; //!< empty, or one per dimension
    std::string libraryVersion;              //!< set when the store is written
    //! Rows (transitions) per storage chunk (and per checksum block); 0 lets the store choose.
    //! Only the storage changes, never the content.
    int rowsPerChunk = 0;
    //! Rows allocated up front (appends past them grow the store). In a layout read back: the
    //! rows allocated, committed or not.
    std::uint64_t reservedRows = 0;
    //! Values of room for the move's state in each checkpoint when the store is created.
    std::uint64_t moveStateRoom = 0;
    //! The run's seed, stored when hasSeed.
    bool hasSeed = false;
    std::uint64_t seed = 0;
    //! The target's bounds (d each, -inf/+inf for an open side), stored when not empty.
    std::vector<double> lowerBounds, upperBounds;
    //! Set when a file is read: its format version.
    int formatVersion = 0;
};

//! Where a run's collected draws and checkpoints go. A store holds rows (one transition each: N*d
//! draws and N log densities) and the last committed RunState; rows appended since the last
//! commit are not part of it until commit(). Ownership: the caller owns the store; the store owns
//! what it has copied. Errors: std::runtime_error (a message beginning "ERROR:") when the storage
//! fails; the store then holds its last commit. Threads: one thread at a time.
class SampleStore {
public:
    virtual ~SampleStore() = default;
    //! What the store records about its run.
    virtual const SampleLayout& getLayout() const = 0;
    //! True once a checkpoint has been committed (also by an earlier writer).
    virtual bool hasCheckpoint() const = 0;
    //! The last committed checkpoint; a default RunState when there is none.
    virtual const RunState& getLastCheckpoint() const = 0;
    //! Makes room for `rows` rows in all (a no-op where room is unbounded).
    virtual void reserve(std::uint64_t rows) = 0;
    //! As reserve(rows), and where the store keeps room for the move's state, room for states of
    //! `moveStateValues` values too (a hint: the default makes room for the rows only).
    virtual void reserveRoom(std::uint64_t rows, std::uint64_t moveStateValues) {
        (void)moveStateValues;
        reserve(rows);
    }
    //! Appends `transitions` rows: samples transitions x N x d, logDensity transitions x N.
    virtual void append(const double* samples, const double* logDensity, std::size_t transitions) = 0;
    //! Commits the rows appended so far with `state`; state.transitions must equal the rows held
    //! (std::invalid_argument otherwise).
    virtual void commit(const RunState& state) = 0;
    //! Ends writing; what was committed stays (idempotent).
    virtual void close() = 0;
};

} // namespace ZelDREAM

#endif
