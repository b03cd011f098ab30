// libFuzzer target: HDF5 sample files read and resumed after the bytes damage them. The input
// picks a base (a file of the current format made at start-up, a file of the first format, or
// the raw input itself), then bit flips, byte changes and a cut. Nothing may crash, hang or hit
// undefined behaviour; every refusal carries "ERROR:"; what reads back fits its own layout.

#include <hdf5.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "zeldreamSampleFile.hpp"

namespace {

using namespace ZelDREAM;

std::string workPath(const char* what) {
    const char* directory = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(directory) + "/zeldream_fuzz_" + what + "_" + std::to_string(getpid()) + ".h5";
}

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A small file of the current format: 3 chains, 2 dimensions, 2 rows a chunk, three commits.
std::string currentFormatFile() {
    const std::string path = workPath("base");
    SampleFileLayout layout;
    layout.numChains = 3;
    layout.numDimensions = 2;
    layout.numBurnIn = 2;
    layout.samplingMode = "adaptive";
    layout.settings = "pairs=1 crossover_values=3";
    layout.numUniformSources = 1;
    layout.parameterNames = {"a", "b"};
    layout.rowsPerChunk = 2;
    layout.reservedRows = 5;
    layout.hasSeed = true;
    layout.seed = 7;
    layout.lowerBounds = {-1.0, -2.0};
    layout.upperBounds = {1.0, 2.0};
    {
        SampleFile file = SampleFile::create(path, layout);
        SampleFileCheckpoint checkpoint;
        checkpoint.burnInDone = 2;
        checkpoint.chainState = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
        checkpoint.chainValues = {-1.0, -2.0, -3.0};
        checkpoint.uniformStates = {SeededUniformSampler::State{1, 2, 3, 4}};
        checkpoint.moveState = {1.0, 2.0, 3.0};
        file.commit(checkpoint);
        std::vector<double> samples(3 * 6), log(3 * 3);
        for (std::size_t k = 0; k < samples.size(); ++k)
            samples[k] = 0.01 * static_cast<double>(k);
        for (std::size_t k = 0; k < log.size(); ++k)
            log[k] = -0.5 * static_cast<double>(k);
        file.append(samples.data(), log.data(), 3);
        checkpoint.transitions = 3;
        file.commit(checkpoint);
        file.append(samples.data(), log.data(), 2);
        checkpoint.transitions = 5;
        checkpoint.moveState.push_back(4.0);
        file.commit(checkpoint);
    }
    const std::string bytes = bytesOf(path);
    std::remove(path.c_str());
    return bytes;
}

void checkContents(const SampleFileContents& contents) {
    const auto n = static_cast<std::size_t>(contents.layout.numChains);
    const auto d = static_cast<std::size_t>(contents.layout.numDimensions);
    const auto rows = static_cast<std::size_t>(contents.checkpoint.transitions);
    zdfuzz::require(contents.samples.size() == rows * n * d, "samples fit the commit record");
    zdfuzz::require(contents.logDensity.size() == rows * n, "log densities fit the commit record");
    zdfuzz::require(!contents.checkpointIntact || contents.checkpoint.sequence == 0 ||
                        contents.checkpoint.chainState.size() == n * d,
                    "the checkpoint fits the layout");
}

} // namespace

namespace {

std::string current, first, path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // HDF5 keeps freed blocks in free lists, which the leak checker would take for leaks.
    H5set_free_list_limits(0, 0, 0, 0, 0, 0);
    current = currentFormatFile();
    first = bytesOf(ZELDREAM_FUZZ_FIRST_FORMAT_FILE);
    path = workPath("case");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int base = in.ConsumeIntegralInRange(0, 2);
    std::string bytes;
    if (base == 2) {
        bytes = in.ConsumeRemainingBytesAsString();
    } else {
        bytes = base == 0 ? current : first;
        const int changes = in.ConsumeIntegralInRange(1, 6);
        for (int k = 0; k < changes && !bytes.empty(); ++k) {
            const auto at = in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1);
            if (in.ConsumeBool())
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << in.ConsumeIntegralInRange(0, 7)));
            else
                bytes[at] = static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
        }
        if (in.ConsumeIntegralInRange(0, 7) == 0)
            bytes.resize(in.ConsumeIntegralInRange<std::size_t>(0, bytes.size()));
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    zdfuzz::attempt([&] { checkContents(readSampleFile(path)); });
    zdfuzz::attempt([&] { checkContents(readSampleFile(path, DamagedRows::markNaN)); });
    zdfuzz::attempt([&] {
        SampleFile file = SampleFile::openForResume(path);
        zdfuzz::require(file.getCheckpoint().transitions <= 1000, "a resumed file of the fuzzer's size");
    });
    return 0;
}
