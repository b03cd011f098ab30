// libFuzzer target: grid files loaded from hostile bytes. The first byte chooses how the rest is
// read: as a whole file (odd), or as a payload that the target frames with the magic, version,
// length and a correct CRC-32 (even), so that the fuzzer reaches the content checks past the
// checksum. Nothing may crash, hit undefined behaviour or build a grid larger than the file's
// values; exceptions carry "ERROR:" and leave the grid as it was; a grid that loads saves to the
// same bytes it was read from and answers for its points.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ZelvarionSparseGrid.hpp"
#include "fuzz_common.hpp"

namespace {

using Grid = ZelGrid::ZelvarionSparseGrid;

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        c ^= byte;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

void appendLittleEndian(std::string& bytes, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        bytes.push_back(static_cast<char>(v >> (8 * i)));
}

std::string framed(const std::string& payload) {
    std::string bytes("ZELGRID\n");
    appendLittleEndian(bytes, 1, 4);
    appendLittleEndian(bytes, payload.size(), 8);
    bytes += payload;
    appendLittleEndian(bytes, crc32(bytes), 4);
    return bytes;
}

// A framed recipe that holds no values to check its size against (no outputs, or none loaded) is
// built as make*Grid() builds it, up to 2^27 coordinates: seconds and a GiB for a recipe of
// millions of dimensions at depth 0. Such inputs only time the builder, so they are skipped.
bool unvaluedHugeRecipe(const std::string& payload) {
    if (payload.size() < 23)
        return false;
    auto int32At = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(
                     static_cast<unsigned char>(payload[at + static_cast<std::size_t>(i)]))
                 << (8 * i);
        return static_cast<std::int32_t>(v);
    };
    const std::int32_t dims = int32At(1), outputs = int32At(5);
    const bool loaded = payload[21] == 0 && payload[22] == 1;
    return dims > (1 << 16) && (outputs == 0 || !loaded);
}

std::string saved(const Grid& grid) {
    std::ostringstream out(std::ios::binary);
    grid.save(out);
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool raw = (data[0] & 1u) != 0;
    if (!raw && unvaluedHugeRecipe(rest))
        return 0;
    const std::string file = raw ? rest : framed(rest);

    Grid grid;
    grid.makeSequenceGrid(1, 1, 1, ZelGrid::depth_level, ZelGrid::rule_leja);
    const std::string before = saved(grid);
    std::istringstream in(file, std::ios::binary);
    if (!zdfuzz::attempt([&] { grid.load(in); })) {
        zdfuzz::require(saved(grid) == before, "a refused file changed the grid");
        return 0;
    }
    // A grid that loads is what the file says: its values fit its points, and it saves back to the
    // very bytes it was read from.
    const std::string again = saved(grid);
    zdfuzz::require(file.compare(0, again.size(), again) == 0, "a loaded grid saves to other bytes");
    const auto d = static_cast<std::size_t>(grid.getNumDimensions());
    std::vector<double> points;
    grid.getLoadedPoints(points);
    zdfuzz::require(points.size() == static_cast<std::size_t>(grid.getNumLoaded()) * d, "loaded count");
    const auto m = static_cast<std::size_t>(grid.getNumOutputs());
    zdfuzz::require(static_cast<std::size_t>(grid.getNumLoaded()) * m * 8 <= file.size(),
                    "a loaded grid larger than its file's values");
    return 0;
}
