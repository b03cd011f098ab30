/*
 * Spreads a batch of points over the ranks of a private communicator: rank 0 enters through
 * runPieces(), the workers loop in serve(), and both sides compute the same slice boundaries from
 * the broadcast or sent header. Without a timeout a batch is a broadcast, a scatter and a gather;
 * with one it is a set of non-blocking sends and receives that rank 0 polls until a deadline. Each
 * worker's outputs come back followed by one status slot, which raiseFailures() reads to fetch
 * failure messages and to throw. The calls in serve() must mirror those of rank 0 in kind and
 * order, or the ranks block on each other.
 */
#include "zeldreamMPIBatchEvaluator.hpp"
#include "ErrorMessage.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace ZelDREAM {

namespace {

// What rank 0 broadcasts at the start of every batch.
enum TypeBatchCommand : long long { command_batch = 1, command_stop = 2 };
// Sender and receiver both use this length with MPI_LONG_LONG, so a new header field must be added
// in runPieces(), runPointToPoint(), stopWorkers() and serve() together.
constexpr int kHeaderLength = 5; // command, numPoints, inWidth, outWidth, flag
// A failing worker sends its message to rank 0 with this tag, after the gather.
constexpr int kMessageTag = 7031;
// Each rank's gathered slice ends with one status slot: kSliceSucceeded, or the length of the
// failure message that follows by point-to-point.
constexpr double kSliceSucceeded = -1.0;
// Longer failure messages are cut to this many characters.
constexpr std::size_t kMaxMessageLength = 4096;
// Point-to-point batches (with a timeout): the header, the slice and the result of each rank.
constexpr int kHeaderTag = 7032;
constexpr int kSliceTag = 7033;
constexpr int kResultTag = 7034;
// How long rank 0 sleeps between two looks at the workers' answers.
constexpr std::chrono::microseconds kAnswerPoll(50);

// Falls back to the bare status number when MPI cannot describe it, so building an error message
// does not itself fail.
std::string errorString(int status) {
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    if (MPI_Error_string(status, text, &length) != MPI_SUCCESS)
        return "MPI error " + std::to_string(status);
    return std::string(text, static_cast<std::size_t>(length));
}

// MPI counts and offsets are int, so a larger total is refused here before the narrowing cast
// could wrap it.
int asCount(std::size_t value, const char* owner) {
    if (value > static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error(ZelError::message(std::string(owner) + "::evaluate()",
                                                   "got a batch larger than an MPI message can count"));
    return static_cast<int>(value);
}

} // namespace

// The member comm starts as MPI_COMM_NULL and the parameter of the same name hides it in the body,
// hence this->comm below. The arguments are checked before the duplication, which is the first
// collective step.
MPIBatchEvaluator::MPIBatchEvaluator(MPI_Comm comm, const char* owner, const void* wrapped,
                                     double timeoutSeconds)
    : BatchEvaluatorCore(owner), comm(MPI_COMM_NULL), rank(0), numRanks(1), stopped(false),
      timeout(timeoutSeconds) {
    const std::string where = std::string(owner) + "::" + owner + "()";
    if (wrapped == nullptr)
        throw std::invalid_argument(ZelError::message(where, "got a null pointer to wrap"));
    // Written as a negated comparison so that NaN is refused as well; isfinite() then refuses
    // infinity.
    if (!(timeoutSeconds >= 0.0) || !std::isfinite(timeoutSeconds))
        throw std::invalid_argument(
            ZelError::message(where, "the timeout must be 0 (none) or finite and positive seconds, got " +
                                         std::to_string(timeoutSeconds)));
    // These two queries are allowed before MPI_Init and after MPI_Finalize, so they must precede
    // every other MPI call here.
    int initialised = 0, finalised = 0;
    MPI_Initialized(&initialised);
    MPI_Finalized(&finalised);
    if (!initialised || finalised)
        throw std::runtime_error(ZelError::message(where, "needs MPI initialised and not finalised"));
    if (comm == MPI_COMM_NULL)
        throw std::invalid_argument(ZelError::message(where, "got MPI_COMM_NULL"));
    const int status = MPI_Comm_dup(comm, &this->comm);
    if (status != MPI_SUCCESS)
        throw std::runtime_error(
            ZelError::message(where, "could not duplicate the communicator: " + errorString(status)));
    // MPI's default handler aborts the job on an error. Returning the status instead is what lets
    // check() turn a failed call into an exception.
    MPI_Comm_set_errhandler(this->comm, MPI_ERRORS_RETURN);
    MPI_Comm_rank(this->comm, &rank);
    MPI_Comm_size(this->comm, &numRanks);
}

// After MPI_Finalize neither the stop nor the freeing of the communicator is allowed, so the
// destructor then leaves both out.
MPIBatchEvaluator::~MPIBatchEvaluator() {
    int finalised = 0;
    MPI_Finalized(&finalised);
    if (finalised)
        return;
    try {
        stopWorkers();
    } catch (...) {
        // A destructor cannot report; the communicator is freed all the same.
    }
    MPI_Comm_free(&comm);
}

int MPIBatchEvaluator::getRank() const {
    return rank;
}

int MPIBatchEvaluator::getNumRanks() const {
    return numRanks;
}

void MPIBatchEvaluator::check(int status, const char* call) const {
    if (status != MPI_SUCCESS)
        throw std::runtime_error(ZelError::message(std::string(owner) + "::evaluate()",
                                                   std::string(call) + " failed on rank " +
                                                       std::to_string(rank) + ": " + errorString(status)));
}

// Tests the rank first, then stopped, then silentRank, so a worker is told to serve() whatever its
// other state. The silentRank test is what keeps a timed-out evaluator from starting another batch
// over buffers that pending sends may still read.
void MPIBatchEvaluator::requireRootServing(const char* operation) const {
    if (rank != 0)
        throw std::logic_error(ZelError::message(std::string(owner) + "::" + operation,
                                                 "called on rank " + std::to_string(rank) +
                                                     "; only rank 0 evaluates, the other ranks serve()"));
    if (stopped)
        throw std::logic_error(
            ZelError::message(std::string(owner) + "::" + operation, "called after stopWorkers()"));
    if (silentRank >= 0)
        throw std::logic_error(ZelError::message(std::string(owner) + "::" + operation,
                                                 "called after MPI rank " + std::to_string(silentRank) +
                                                     " timed out; the evaluator cannot be used again"));
}

void MPIBatchEvaluator::stopWorkers() {
    if (rank != 0 || stopped)
        return;
    // Set before any communication, so if a send below throws, the destructor does not try the
    // stop a second time.
    stopped = true;
    long long header[kHeaderLength] = {command_stop, 0, 0, 0, 0};
    if (timeout == 0.0) {
        check(MPI_Bcast(header, kHeaderLength, MPI_LONG_LONG, 0, comm), "MPI_Bcast");
        return;
    }
    // A send left pending below may read its buffer after this function has returned, so it is
    // given the member and not the local header.
    stopHeader.assign(header, header + kHeaderLength);
    // silentRank is tested before answered is indexed, because answered stays empty until a
    // point-to-point batch has reached its wait.
    for (int r = 1; r < numRanks; ++r) {
        MPI_Request request = MPI_REQUEST_NULL;
        check(MPI_Isend(stopHeader.data(), kHeaderLength, MPI_LONG_LONG, r, kHeaderTag, comm, &request),
              "MPI_Isend");
        // A silent rank may never take the stop: leave its send to complete (or not) on its own.
        if (silentRank >= 0 && !answered[static_cast<std::size_t>(r)])
            MPI_Request_free(&request);
        else
            check(MPI_Wait(&request, MPI_STATUS_IGNORE), "MPI_Wait");
    }
}

// Exceptions from the evaluation are caught here because the rank still owes the batch its gather
// or result message; letting one escape would leave the other side waiting. An empty slice returns
// at once and leaves y, and so the status slot behind it, as the caller preset it.
std::exception_ptr MPIBatchEvaluator::evaluateOwnSlice(const BatchShape& shape, const double* x,
                                                       std::size_t count, double* y,
                                                       std::string& message) const {
    if (count == 0)
        return nullptr;
    try {
        evaluatePiece(shape, x, count, y, slice);
        return nullptr;
    } catch (const std::exception& e) {
        message = e.what();
        return std::current_exception();
    } catch (...) {
        message = "an exception that is not a std::exception";
        return std::current_exception();
    }
}

// Runs the batch with collectives unless a timeout is set. Once the header is broadcast, every
// rank must go through the scatter and the gather, so the size checks come first and evaluation
// failures are raised only afterwards.
void MPIBatchEvaluator::runPieces(const BatchShape& shape, const double* x, std::size_t numPoints,
                                  double* y) const {
    requireRootServing("evaluate()");
    if (timeout > 0.0) {
        runPointToPoint(shape, x, numPoints, y);
        return;
    }
    const std::size_t ranks = static_cast<std::size_t>(numRanks);
    sendCounts.resize(ranks);
    sendOffsets.resize(ranks);
    gatherCounts.resize(ranks);
    gatherOffsets.resize(ranks);
    // The totals bound every count and offset, so checking them once suffices.
    asCount(numPoints * shape.inWidth, owner);
    // The extra ranks entries are the status slots, one per rank.
    asCount(numPoints * shape.outWidth + ranks, owner);
    // Example with 4 points, 2 ranks, inWidth 3 and outWidth 2, so 2 points per rank: the send
    // counts are 6 and 6 at offsets 0 and 6, and the gather counts are 5 and 5 at offsets 0 and 5.
    // The gathered buffer then holds 4 * 2 + 2 = 10 doubles.
    for (std::size_t r = 0; r < ranks; ++r) {
        const std::size_t begin = SliceEvaluator::getSliceBegin(numPoints, ranks, r);
        const std::size_t count = SliceEvaluator::getSliceBegin(numPoints, ranks, r + 1) - begin;
        sendOffsets[r] = static_cast<int>(begin * shape.inWidth);
        sendCounts[r] = static_cast<int>(count * shape.inWidth);
        // The r added here skips the status slots of the ranks before this one.
        gatherOffsets[r] = static_cast<int>(begin * shape.outWidth + r);
        gatherCounts[r] = static_cast<int>(count * shape.outWidth + 1);
    }

    long long header[kHeaderLength] = {command_batch, static_cast<long long>(numPoints),
                                       static_cast<long long>(shape.inWidth),
                                       static_cast<long long>(shape.outWidth), shape.flag};
    check(MPI_Bcast(header, kHeaderLength, MPI_LONG_LONG, 0, comm), "MPI_Bcast");
    // Rank 0's slice is the first of x, so it stays where it is.
    check(MPI_Scatterv(x, sendCounts.data(), sendOffsets.data(), MPI_DOUBLE, MPI_IN_PLACE, 0, MPI_DOUBLE, 0,
                       comm),
          "MPI_Scatterv");

    const std::size_t ownPoints = SliceEvaluator::getSliceBegin(numPoints, ranks, 1);
    // Presets the last entry, the status slot, to success. Rank 0 leaves it so even when its own
    // slice fails, since ownFailure carries that case.
    sliceOut.assign(ownPoints * shape.outWidth + 1, kSliceSucceeded);
    std::string ownMessage;
    const std::exception_ptr ownFailure = evaluateOwnSlice(shape, x, ownPoints, sliceOut.data(), ownMessage);
    gathered.resize(numPoints * shape.outWidth + ranks);
    check(MPI_Gatherv(sliceOut.data(), gatherCounts[0], MPI_DOUBLE, gathered.data(), gatherCounts.data(),
                      gatherOffsets.data(), MPI_DOUBLE, 0, comm),
          "MPI_Gatherv");

    // Comes before the copy, so a failed batch writes nothing to y.
    raiseFailures(shape, numPoints, ownFailure);
    for (std::size_t r = 0; r < ranks; ++r) {
        const double* from = gathered.data() + gatherOffsets[r];
        // Taking r off the gather offset removes the earlier status slots again: in the example
        // above rank 1 goes from offset 5 to 5 - 1 = 4, the first output of point 2. The count
        // less one drops the rank's own status.
        std::copy(from, from + gatherCounts[r] - 1, y + (gatherOffsets[r] - static_cast<int>(r)));
    }
}

// Starts at rank 1 because rank 0 reports through ownFailure. It receives every announced message
// before throwing anything, since one left behind would be taken for the message of a later batch
// with the same tag.
void MPIBatchEvaluator::raiseFailures(const BatchShape& shape, std::size_t numPoints,
                                      const std::exception_ptr& ownFailure) const {
    const std::size_t ranks = static_cast<std::size_t>(numRanks);
    int firstFailedWorker = -1;
    std::string workerMessage;
    for (std::size_t r = 1; r < ranks; ++r) {
        // Both protocols place rank r's status right after its slice of outputs.
        const std::size_t end = SliceEvaluator::getSliceBegin(numPoints, ranks, r + 1) * shape.outWidth + r;
        // With 4 points, 2 ranks and outWidth 2, the status of rank 1 is at 4 * 2 + 1 = 9, the
        // last of the 10 entries.
        const double status = gathered[end];
        // An exact comparison is enough because the constant travels unchanged. Success is
        // negative so that 0 can mean a failure whose message is empty.
        if (status == kSliceSucceeded)
            continue;
        std::string message(static_cast<std::size_t>(status), '\0');
        check(MPI_Recv(&message[0], static_cast<int>(message.size()), MPI_CHAR, static_cast<int>(r),
                       kMessageTag, comm, MPI_STATUS_IGNORE),
              "MPI_Recv");
        if (firstFailedWorker < 0) {
            firstFailedWorker = static_cast<int>(r);
            workerMessage = message;
        }
    }
    if (ownFailure)
        std::rethrow_exception(ownFailure);
    if (firstFailedWorker >= 0)
        throw std::runtime_error(ZelError::message(std::string(owner) + "::evaluate()",
                                                   "the evaluation failed on MPI rank " +
                                                       std::to_string(firstFailedWorker) + ": " +
                                                       ZelError::quoted(workerMessage.c_str())));
}

// Posts all sends and receives first, evaluates rank 0's slice while the workers compute, then
// polls for their results until the deadline. Every request is finished, cancelled or freed before
// any exception about the batch's outcome is thrown.
void MPIBatchEvaluator::runPointToPoint(const BatchShape& shape, const double* x, std::size_t numPoints,
                                        double* y) const {
    // Taken before the sends, so the time rank 0 spends on its own slice counts towards the
    // timeout.
    const auto start = std::chrono::steady_clock::now();
    const std::size_t ranks = static_cast<std::size_t>(numRanks);
    asCount(numPoints * shape.inWidth, owner);
    asCount(numPoints * shape.outWidth + ranks, owner);
    // The sends read from buffers of this object, which outlive any send left pending after a
    // timeout (the evaluator is never used for a batch again then).
    sendHeader.assign({command_batch, static_cast<long long>(numPoints),
                       static_cast<long long>(shape.inWidth), static_cast<long long>(shape.outWidth),
                       shape.flag});
    // A copy, because a send still pending after a timeout could otherwise read x once the caller
    // has released it.
    sendSlices.assign(x, x + numPoints * shape.inWidth);
    // Sized before the receives are posted, since they write through pointers into this buffer and
    // a later reallocation would invalidate them.
    gathered.resize(numPoints * shape.outWidth + ranks);
    // Per worker: header, slice and result requests; the result lands in `gathered` at the
    // rank's slice followed by its status slot.
    std::vector<MPI_Request> sends(2 * ranks, MPI_REQUEST_NULL), results(ranks, MPI_REQUEST_NULL);
    // Rank r uses sends[2 * r] for its header and sends[2 * r + 1] for its slice. The entries of
    // rank 0 stay MPI_REQUEST_NULL. Empty slices are sent too, because the worker posts a receive
    // for them.
    for (std::size_t r = 1; r < ranks; ++r) {
        const std::size_t begin = SliceEvaluator::getSliceBegin(numPoints, ranks, r);
        const std::size_t count = SliceEvaluator::getSliceBegin(numPoints, ranks, r + 1) - begin;
        const int to = static_cast<int>(r);
        check(MPI_Isend(sendHeader.data(), kHeaderLength, MPI_LONG_LONG, to, kHeaderTag, comm, &sends[2 * r]),
              "MPI_Isend");
        check(MPI_Isend(sendSlices.data() + begin * shape.inWidth, static_cast<int>(count * shape.inWidth),
                        MPI_DOUBLE, to, kSliceTag, comm, &sends[2 * r + 1]),
              "MPI_Isend");
        check(MPI_Irecv(gathered.data() + begin * shape.outWidth + r,
                        static_cast<int>(count * shape.outWidth + 1), MPI_DOUBLE, to, kResultTag, comm,
                        &results[r]),
              "MPI_Irecv");
    }

    const std::size_t ownPoints = SliceEvaluator::getSliceBegin(numPoints, ranks, 1);
    sliceOut.assign(ownPoints * shape.outWidth + 1, kSliceSucceeded);
    std::string ownMessage;
    const std::exception_ptr ownFailure = evaluateOwnSlice(shape, x, ownPoints, sliceOut.data(), ownMessage);

    answered.assign(ranks, 1);
    const auto deadline = start + std::chrono::duration<double>(timeout);
    for (;;) {
        bool waiting = false;
        for (std::size_t r = 1; r < ranks; ++r) {
            // MPI_Test sets a completed request to MPI_REQUEST_NULL, so a null entry means this
            // worker has answered.
            if (results[r] == MPI_REQUEST_NULL)
                continue;
            int done = 0;
            check(MPI_Test(&results[r], &done, MPI_STATUS_IGNORE), "MPI_Test");
            waiting = waiting || !done;
        }
        // The clock is read after a full pass, so answers that arrived while rank 0 computed are
        // accepted even if the deadline has already passed.
        if (!waiting || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kAnswerPoll);
    }
    for (std::size_t r = 1; r < ranks; ++r) {
        if (results[r] == MPI_REQUEST_NULL)
            continue;
        // A silent rank: its answer, should it come, is never read, and its sends may never end.
        answered[r] = 0;
        // Ranks are visited in ascending order, so this keeps the lowest silent one.
        if (silentRank < 0)
            silentRank = static_cast<int>(r);
        // Cancelling a receive is local; the wait ends it either way, so nothing writes into
        // the buffer afterwards.
        MPI_Cancel(&results[r]);
        // If the answer arrives just before the cancellation, the wait completes the receive
        // normally, but the rank still counts as silent.
        MPI_Wait(&results[r], MPI_STATUS_IGNORE);
    }
    // A worker receives its header and slice before it answers, so waiting on the sends to an
    // answered rank does not depend on further work there. Freeing a request lets MPI finish the
    // send by itself.
    for (std::size_t r = 1; r < ranks; ++r)
        for (std::size_t k = 2 * r; k < 2 * r + 2; ++k) {
            if (answered[r])
                check(MPI_Wait(&sends[k], MPI_STATUS_IGNORE), "MPI_Wait");
            else if (sends[k] != MPI_REQUEST_NULL)
                MPI_Request_free(&sends[k]);
        }
    // A timeout takes precedence over a failure of rank 0's own slice. It must be raised before
    // raiseFailures(), which would read a status slot that a silent rank may never have filled.
    if (silentRank >= 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", timeout);
        throw std::runtime_error(ZelError::message(std::string(owner) + "::evaluate()",
                                                   "MPI rank " + std::to_string(silentRank) +
                                                       " did not answer within " + seconds + " s"));
    }

    raiseFailures(shape, numPoints, ownFailure);
    // Rank 0's outputs come straight from sliceOut, without its status slot, because this path
    // does not fill rank 0's part of gathered.
    std::copy(sliceOut.begin(), sliceOut.end() - 1, y);
    for (std::size_t r = 1; r < ranks; ++r) {
        const std::size_t begin = SliceEvaluator::getSliceBegin(numPoints, ranks, r);
        const std::size_t end = SliceEvaluator::getSliceBegin(numPoints, ranks, r + 1);
        const double* from = gathered.data() + begin * shape.outWidth + r;
        std::copy(from, from + (end - begin) * shape.outWidth, y + begin * shape.outWidth);
    }
}

// Repeats header, slice, evaluation and result until a header with another command arrives. An
// exception from the model does not end the loop: it becomes a status and a message, and the rank
// goes on to the next header.
void MPIBatchEvaluator::serve() {
    if (rank == 0)
        throw std::logic_error(
            ZelError::message(std::string(owner) + "::serve()", "called on rank 0, which runs the batches"));
    // The same loop for both transports: collectives without a timeout, point to point with one
    // (so that rank 0 can stop waiting for a rank that does not answer).
    const bool pointToPoint = timeout > 0.0;
    // stopped outlives the call, so calling serve() again after a stop returns at once and does
    // not wait for a header that will not come.
    while (!stopped) {
        long long header[kHeaderLength];
        if (pointToPoint)
            check(MPI_Recv(header, kHeaderLength, MPI_LONG_LONG, 0, kHeaderTag, comm, MPI_STATUS_IGNORE),
                  "MPI_Recv");
        else
            check(MPI_Bcast(header, kHeaderLength, MPI_LONG_LONG, 0, comm), "MPI_Bcast");
        if (header[0] != command_batch) {
            stopped = true;
            break;
        }
        const std::size_t numPoints = static_cast<std::size_t>(header[1]);
        const BatchShape shape{static_cast<std::size_t>(header[2]), static_cast<std::size_t>(header[3]),
                               static_cast<int>(header[4])};
        const std::size_t ranks = static_cast<std::size_t>(numRanks), me = static_cast<std::size_t>(rank);
        // The same boundary arithmetic as on rank 0, which is why the header needs only the total
        // and the slice counts agree without being sent.
        const std::size_t count = SliceEvaluator::getSliceBegin(numPoints, ranks, me + 1) -
                                  SliceEvaluator::getSliceBegin(numPoints, ranks, me);
        sliceIn.resize(count * shape.inWidth);
        if (pointToPoint)
            check(MPI_Recv(sliceIn.data(), static_cast<int>(sliceIn.size()), MPI_DOUBLE, 0, kSliceTag, comm,
                           MPI_STATUS_IGNORE),
                  "MPI_Recv");
        else
            check(MPI_Scatterv(nullptr, nullptr, nullptr, MPI_DOUBLE, sliceIn.data(),
                               static_cast<int>(sliceIn.size()), MPI_DOUBLE, 0, comm),
                  "MPI_Scatterv");
        sliceOut.assign(count * shape.outWidth + 1, kSliceSucceeded);
        std::string message;
        const bool failed =
            evaluateOwnSlice(shape, sliceIn.data(), count, sliceOut.data(), message) != nullptr;
        if (failed) {
            // The status is the length after the cut, because rank 0 sizes its receive from it: a
            // message of 5000 characters gives status 4096 and 4096 characters.
            message.resize(std::min(message.size(), kMaxMessageLength));
            sliceOut.back() = static_cast<double>(message.size());
        }
        if (pointToPoint)
            check(
                MPI_Send(sliceOut.data(), static_cast<int>(sliceOut.size()), MPI_DOUBLE, 0, kResultTag, comm),
                "MPI_Send");
        else
            check(MPI_Gatherv(sliceOut.data(), static_cast<int>(sliceOut.size()), MPI_DOUBLE, nullptr,
                              nullptr, nullptr, MPI_DOUBLE, 0, comm),
                  "MPI_Gatherv");
        // Follows the result, since rank 0 learns from the status slot that a message is coming.
        // It is sent even when empty, as rank 0 posts a receive for every failure.
        if (failed)
            check(MPI_Send(message.data(), static_cast<int>(message.size()), MPI_CHAR, 0, kMessageTag, comm),
                  "MPI_Send");
    }
}

} // namespace ZelDREAM
