/*
 * Turns a grid record into a checksummed byte stream and back. Writing encodes the fields into a
 * payload buffer, wraps it with magic, version, length and CRC, and hands the result to the stream
 * in one call. Reading goes the other way and checks the envelope first, so that fields are
 * decoded from bytes whose checksum has matched. The two functions must list the fields in the
 * same order, since the payload carries no tags.
 */
#include "GridRecord.hpp"
#include "ErrorMessage.hpp"

#include <array>
#include <cstring>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

namespace ZelGrid {
namespace detail {

namespace {

// Spelled as single characters so that there is no terminating zero: sizeof gives exactly the 8
// bytes written and compared.
constexpr char gridMagic[8] = {'Z', 'E', 'L', 'G', 'R', 'I', 'D', '\n'};
// Magic, version and payload length; the offsets 8 and 12 used when reading follow from these
// sizes.
constexpr std::size_t headerSize = 8 + 4 + 8;
constexpr std::size_t checksumSize = 4;
// A corrupted length must not make the reader allocate it at once: the payload is read in
// pieces of this size, so a short stream is found before memory grows past what it holds.
constexpr std::size_t readPiece = std::size_t{1} << 20;

// Entry n is the effect of shifting byte n through the CRC register bit by bit. For n = 128, seven
// shifts bring the bit down to 1 and the eighth leaves the polynomial itself, 0xEDB88320.
std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Appends little-endian encodings to a byte buffer.
class ByteWriter {
public:
    std::vector<unsigned char> bytes;
    // Lowest byte first, whatever the machine's own order: 0x01020304 in 4 bytes becomes 04 03 02
    // 01. Bits above numBytes are dropped.
    void unsignedValue(std::uint64_t v, int numBytes) {
        for (int i = 0; i < numBytes; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void int32(std::int32_t v) { unsignedValue(static_cast<std::uint32_t>(v), 4); }
    void real(double v) {
        std::uint64_t bits = 0;
        // Copying the bits keeps the exact double, including negative zero and NaN payloads.
        std::memcpy(&bits, &v, sizeof bits);
        unsignedValue(bits, 8);
    }
    void reals(const std::vector<double>& v) {
        for (double x : v)
            real(x);
    }
};

// Reads little-endian encodings from a byte range; throws when it runs past the end.
class ByteReader {
public:
    // Keeps bare pointers to the bytes and the caller name, so both must outlive the reader.
    ByteReader(const unsigned char* data, std::size_t size, const char* caller)
        : data(data), size(size), caller(caller) {}
    std::uint64_t unsignedValue(int numBytes) {
        // Checked before any byte is touched; a failed read leaves the position where it was.
        need(static_cast<std::size_t>(numBytes));
        std::uint64_t v = 0;
        for (int i = 0; i < numBytes; ++i)
            v |= static_cast<std::uint64_t>(data[at + static_cast<std::size_t>(i)]) << (8 * i);
        at += static_cast<std::size_t>(numBytes);
        return v;
    }
    std::int32_t int32() {
        const auto u = static_cast<std::uint32_t>(unsignedValue(4));
        std::int32_t v = 0;
        std::memcpy(&v, &u, sizeof v);
        return v;
    }
    bool flag() {
        // Any value but 0 and 1 is refused, so a flag has a single encoding for each state.
        const std::uint64_t v = unsignedValue(1);
        if (v > 1)
            fail("a flag byte holds " + std::to_string(v));
        return v == 1;
    }
    double real() {
        const std::uint64_t bits = unsignedValue(8);
        double v = 0.0;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::vector<double> reals(std::uint64_t count) {
        // Dividing what is left avoids the overflow that count * 8 could have, and refuses a huge
        // count before memory is allocated. With 20 bytes left, 20 / 8 = 2, so a count of 3 fails.
        if (count > (size - at) / 8)
            fail("the payload is shorter than the " + std::to_string(count) + " values it announces");
        std::vector<double> v(static_cast<std::size_t>(count));
        for (double& x : v)
            x = real();
        return v;
    }
    bool atEnd() const { return at == size; }
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(ZelError::message(caller, "corrupted grid file: " + what));
    }

private:
    void need(std::size_t n) const {
        // at stays at or below size, so the subtraction cannot wrap, whereas at + n could.
        if (n > size - at)
            fail("the payload ends early");
    }
    const unsigned char* data;
    std::size_t size;
    std::size_t at = 0;
    const char* caller;
};

// Has no bounds check: the caller must already hold numBytes bytes at p.
std::uint64_t decodeUnsigned(const unsigned char* p, int numBytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < numBytes; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// Reads exactly n bytes into the end of `buffer`; false when the stream ends first.
bool readBytes(std::istream& in, std::vector<unsigned char>& buffer, std::uint64_t n) {
    while (n > 0) {
        const std::size_t piece = n < readPiece ? static_cast<std::size_t>(n) : readPiece;
        const std::size_t old = buffer.size();
        buffer.resize(old + piece);
        in.read(reinterpret_cast<char*>(buffer.data() + old), static_cast<std::streamsize>(piece));
        // On a short read the buffer keeps its enlarged size with an unfilled tail, so its content
        // must not be used after false.
        if (static_cast<std::size_t>(in.gcount()) != piece)
            return false;
        n -= piece;
    }
    return true;
}

} // namespace

// The register is inverted on entry and again on exit, so a result can be passed back as crc to
// continue over the next bytes. With n = 0 the crc comes back unchanged.
std::uint32_t crc32(const unsigned char* bytes, std::size_t n, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

void writeGridRecord(std::ostream& out, const GridRecord& record) {
    ByteWriter payload;
    payload.unsignedValue(record.kind, 1);
    payload.int32(record.dims);
    payload.int32(record.outputs);
    payload.int32(record.depth);
    payload.int32(record.depthType);
    payload.int32(record.rule);
    payload.unsignedValue(record.transformSet ? 1 : 0, 1);
    // No count is stored for the bounds. The reader takes dims values for each, so lower and upper
    // must have exactly that length.
    if (record.transformSet) {
        payload.reals(record.lower);
        payload.reals(record.upper);
    }
    payload.unsignedValue(record.loaded ? 1 : 0, 1);
    payload.unsignedValue(record.values.size(), 8);
    payload.reals(record.values);

    ByteWriter file;
    file.bytes.assign(gridMagic, gridMagic + sizeof gridMagic);
    file.unsignedValue(gridRecordVersion, 4);
    file.unsignedValue(payload.bytes.size(), 8);
    file.bytes.insert(file.bytes.end(), payload.bytes.begin(), payload.bytes.end());
    // Computed before its own bytes are appended, so it covers the header and payload but not
    // itself.
    file.unsignedValue(crc32(file.bytes.data(), file.bytes.size()), 4);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    // Also reached when the stream had already failed before the call.
    if (!out)
        throw std::runtime_error(
            ZelError::message("ZelvarionSparseGrid::save()", "writing the grid to the stream failed"));
}

GridRecord readGridRecord(std::istream& in, const char* caller) {
    const std::string prefix = ZelError::prefix(caller);
    std::vector<unsigned char> bytes;
    if (!readBytes(in, bytes, headerSize))
        throw std::runtime_error(prefix + "the stream ends before a grid file header");
    if (std::memcmp(bytes.data(), gridMagic, sizeof gridMagic) != 0)
        throw std::runtime_error(prefix + "not a sparse-grid file (wrong magic bytes)");
    // The version comes before the length and checksum, so a file of another version is reported
    // as such and not as damaged.
    const std::uint64_t version = decodeUnsigned(bytes.data() + 8, 4);
    if (version != gridRecordVersion)
        throw std::runtime_error(prefix + "grid file format version " + std::to_string(version) +
                                 " is not supported (this library reads version " +
                                 std::to_string(gridRecordVersion) + ")");
    const std::uint64_t payloadSize = decodeUnsigned(bytes.data() + 12, 8);
    // The payload length is still unverified here; readBytes() grows the buffer piece by piece,
    // and a false length ends as a truncated file.
    if (!readBytes(in, bytes, payloadSize) || !readBytes(in, bytes, checksumSize))
        throw std::runtime_error(prefix + "the grid file is truncated");
    const std::size_t checked = bytes.size() - checksumSize;
    const auto stored = static_cast<std::uint32_t>(decodeUnsigned(bytes.data() + checked, 4));
    if (crc32(bytes.data(), checked) != stored)
        throw std::runtime_error(prefix + "the grid file's checksum does not match its content");

    // Limited to the payload, so a field that runs too long cannot reach into the checksum.
    ByteReader payload(bytes.data() + headerSize, static_cast<std::size_t>(payloadSize), caller);
    GridRecord record;
    record.kind = static_cast<std::uint8_t>(payload.unsignedValue(1));
    if (record.kind != GridRecord::kindGlobal && record.kind != GridRecord::kindSequence)
        payload.fail("unknown grid kind " + std::to_string(record.kind));
    record.dims = payload.int32();
    record.outputs = payload.int32();
    record.depth = payload.int32();
    record.depthType = payload.int32();
    record.rule = payload.int32();
    // Must precede the bounds: a negative count cast to 64 unsigned bits would become enormous.
    if (record.dims < 0)
        payload.fail(std::to_string(record.dims) + " dimensions");
    record.transformSet = payload.flag();
    if (record.transformSet) {
        record.lower = payload.reals(static_cast<std::uint64_t>(record.dims));
        record.upper = payload.reals(static_cast<std::uint64_t>(record.dims));
    }
    record.loaded = payload.flag();
    record.values = payload.reals(payload.unsignedValue(8));
    // Together with the reader's end checks, this forces the announced length and the decoded
    // fields to agree exactly.
    if (!payload.atEnd())
        payload.fail("bytes left over after the values");
    return record;
}

} // namespace detail
} // namespace ZelGrid
