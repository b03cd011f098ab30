#ifndef ZELGRID_GRIDRECORD_HPP
#define ZELGRID_GRIDRECORD_HPP

// The saved form of a sparse grid and its binary file format. A grid is saved as the recipe that
// makes it (kind, dimensions, outputs, depth, depth type, rule), its domain transform and the
// values loaded at its points; loading makes the same grid again, which is deterministic, so the
// loaded grid evaluates bit for bit as the saved one. Internal header, not installed.
//
// Format, every integer little-endian, every double its IEEE 754 bits as a little-endian uint64:
//   offset 0   8 bytes  magic "ZELGRID\n"
//          8   uint32   format version (gridRecordVersion)
//         12   uint64   payload length P in bytes
//         20   P bytes  payload:
//                         uint8 kind (1 global, 2 sequence), int32 dimensions, int32 outputs,
//                         int32 depth, int32 depth type code, int32 rule code,
//                         uint8 transform set (0/1), then when set d doubles a and d doubles b,
//                         uint8 values loaded (0/1), uint64 value count V, V doubles (point-major)
//     20 + P   uint32   CRC-32 (IEEE 802.3 polynomial) of bytes 0 .. 20 + P - 1
// A reader refuses a wrong magic, an unknown version, a short stream, a checksum mismatch and a
// payload whose length disagrees with its content.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace ZelGrid {
namespace detail {

constexpr std::uint32_t gridRecordVersion = 1;

struct GridRecord {
    enum Kind : std::uint8_t { kindGlobal = 1, kindSequence = 2 };
    std::uint8_t kind = kindGlobal;
    std::int32_t dims = 0;
    std::int32_t outputs = 0;
    std::int32_t depth = 0;
    std::int32_t depthType = 0;
    std::int32_t rule = 0;
    bool transformSet = false;
    std::vector<double> lower, upper; // d values each when transformSet
    bool loaded = false;
    std::vector<double> values; // numPoints x outputs when loaded, else empty
};

//! Writes one record. Throws std::runtime_error ("ERROR: ...") when the stream fails.
void writeGridRecord(std::ostream& out, const GridRecord& record);
//! Reads one record written by writeGridRecord(), leaving the stream just past it. Throws
//! std::runtime_error ("ERROR: ...", prefixed by `caller`) for anything but a complete record
//! with a matching checksum. Checks the layout only; whether the recipe makes a grid and the
//! values fit it is for the caller to check.
GridRecord readGridRecord(std::istream& in, const char* caller);

//! CRC-32 (reflected, polynomial 0xEDB88320) of n bytes, continuing from `crc` (0 to start).
std::uint32_t crc32(const unsigned char* bytes, std::size_t n, std::uint32_t crc = 0);

} // namespace detail
} // namespace ZelGrid

#endif
