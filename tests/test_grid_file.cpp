// Saving and loading sparse grids: round trips of every rule and both grid kinds evaluate bit for
// bit as the original, damaged files are refused and leave the grid as it was, and a loaded
// surrogate serves the posterior classes as the original does.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarionDREAM.hpp"
#include "ZelvarionSparseGrid.hpp"

namespace {

namespace zg = ZelGrid;
using Grid = zg::ZelvarionSparseGrid;

// Rows are filled by position, so the field order here must match gridCases and the brace lists
// inside the tests. Several tests also pick rows by index (0, 3, 4, 6 and 8), so inserting or
// reordering rows changes what those tests cover; adding at the end does not.
struct GridCase {
    bool sequence;
    zg::TypeOneDRule rule;
    zg::TypeDepth type;
    int dims, outputs, depth;
    bool transform;
};

// Every rule, both kinds where the rule allows, with and without a transform, several outputs.
const GridCase gridCases[] = {
    {false, zg::rule_clenshaw_curtis, zg::depth_level, 2, 2, 3, true},
    {false, zg::rule_clenshaw_curtis_interior, zg::depth_total_degree, 3, 1, 4, false},
    {false, zg::rule_gauss_legendre, zg::depth_level, 2, 3, 4, true},
    {false, zg::rule_leja, zg::depth_total_degree, 3, 1, 5, true},
    {false, zg::rule_gauss_laguerre, zg::depth_level, 2, 1, 3, true},
    {false, zg::rule_gauss_laguerre_odd, zg::depth_total_degree, 2, 2, 4, false},
    {false, zg::rule_gauss_hermite, zg::depth_level, 3, 1, 3, true},
    {false, zg::rule_gauss_hermite_odd, zg::depth_level, 2, 1, 3, true},
    {true, zg::rule_clenshaw_curtis, zg::depth_level, 3, 2, 4, true},
    {true, zg::rule_clenshaw_curtis_interior, zg::depth_total_degree, 2, 1, 5, false},
    {true, zg::rule_leja, zg::depth_level, 4, 1, 4, true},
};

// Kind and rule together are enough to identify a row of gridCases, because no two rows share
// both. Dimensions, depth and depth type are left out of the label.
std::string describe(const GridCase& c) {
    return std::string(c.sequence ? "sequence" : "global") + " grid, rule " +
           std::to_string(static_cast<int>(c.rule)) + (c.transform ? ", transformed" : "");
}

// Makes the case's grid, with a transform that suits its rule, and loads a smooth function.
void buildGrid(Grid& grid, const GridCase& c, bool loadValues = true) {
    // The grid has to exist before the transform is set, because a transform on an empty grid is
    // refused.
    if (c.sequence)
        grid.makeSequenceGrid(c.dims, c.outputs, c.depth, c.type, c.rule);
    else
        grid.makeGlobalGrid(c.dims, c.outputs, c.depth, c.type, c.rule);
    // The transform is set before the needed points are read, so the function below is sampled in
    // domain coordinates. For the widest case, four dimensions, a runs from -0.3 to 0.0 and b from
    // 1.7 to 2.3, which is valid both as an interval and as a shift with a positive rate or
    // variance.
    if (c.transform) {
        std::vector<double> a(static_cast<std::size_t>(c.dims)), b(a.size());
        for (std::size_t j = 0; j < a.size(); ++j) {
            a[j] = -0.3 + 0.1 * static_cast<double>(j);
            b[j] = 1.7 + 0.2 * static_cast<double>(j); // > a_j, and > 0 as a rate or variance
        }
        grid.setDomainTransform(a, b);
    }
    // Stopping here leaves a grid that has needed points but no values, the state the round trip
    // of awaiting grids starts from.
    if (!loadValues)
        return;
    std::vector<double> points;
    grid.getNeededPoints(points);
    const auto d = static_cast<std::size_t>(c.dims), m = static_cast<std::size_t>(c.outputs);
    // The coordinates divided by d give the number of points, and each point takes m values.
    // Points are stored one after another, and so are their outputs: output o of point i sits at i
    // * m + o.
    std::vector<double> values(points.size() / d * m);
    for (std::size_t i = 0; i < points.size() / d; ++i)
        for (std::size_t o = 0; o < m; ++o) {
            // The offset and the phase both depend on o, so the outputs differ from one another
            // and a mix-up of output columns would change the evaluations.
            double v = static_cast<double>(o);
            for (std::size_t j = 0; j < d; ++j)
                v += std::sin(0.7 * points[i * d + j] + 0.3 * static_cast<double>(o + j));
            values[i * m + o] = v;
        }
    grid.loadNeededPoints(values);
}

// Points spread over (and a little beyond) the grid's domain.
std::vector<double> probePoints(int dims) {
    std::vector<double> x;
    // The fractional parts of multiples of 0.618... spread evenly over [0, 1) without a random
    // generator, and are then stretched to [-1.1, 1.1). With two dimensions the first point is
    // about (0.260, -0.581). The sequence depends only on dims, so two grids of equal dimension
    // are probed at identical points.
    for (int p = 0; p < 40; ++p)
        for (int j = 0; j < dims; ++j)
            x.push_back(-1.1 + 2.2 * std::fmod(0.6180339887 * (p * dims + j + 1), 1.0));
    return x;
}

// The grid needs loaded values, since evaluation without them throws. Results of two grids can be
// compared element by element because both use the same probe points.
std::vector<double> evaluations(const Grid& grid) {
    std::vector<double> y;
    grid.evaluateBatch(probePoints(grid.getNumDimensions()), y);
    return y;
}

// Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while NaNs with the same
// bits count as equal. The empty case is settled first because data() of an empty vector may be
// null, which memcmp must not be given.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

std::string savedBytes(const Grid& grid) {
    std::ostringstream out(std::ios::binary);
    grid.save(out);
    return out.str();
}

// The message of the runtime_error that loading `bytes` throws, "" when it loads.
std::string loadFailure(Grid& grid, const std::string& bytes) {
    std::istringstream in(bytes, std::ios::binary);
    // Only std::runtime_error is turned into a message. Any other exception type escapes to the
    // test and fails it, so the helper also checks the type of the refusal.
    try {
        grid.load(in);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The name is glued to a fixed prefix, so a name with slashes in it points into a directory that
// starts with that prefix. Tests that write files use different names and so do not overwrite each
// other.
std::string temporaryPath(const char* name) {
    return ::testing::TempDir() + "zeldream_grid_file_" + name;
}

} // namespace

TEST(GridFile, RoundTripOfEveryRuleAndKindEvaluatesBitForBit) {
    for (const GridCase& c : gridCases) {
        SCOPED_TRACE(describe(c));
        Grid original;
        buildGrid(original, c);
        Grid loaded;
        std::istringstream in(savedBytes(original), std::ios::binary);
        loaded.load(in);
        EXPECT_EQ(loaded.getNumDimensions(), c.dims);
        EXPECT_EQ(loaded.getNumOutputs(), c.outputs);
        EXPECT_EQ(loaded.getRule(), c.rule);
        // The original had all its values loaded, so the loaded grid must not ask for them again.
        EXPECT_EQ(loaded.getNumNeeded(), 0);
        EXPECT_EQ(loaded.getNumLoaded(), original.getNumLoaded());
        EXPECT_EQ(loaded.isSetDomainTransfrom(), c.transform);
        // Points are compared apart from the evaluations, so a failure shows whether the nodes and
        // transform or the values differ.
        std::vector<double> pa, pb;
        original.getLoadedPoints(pa);
        loaded.getLoadedPoints(pb);
        EXPECT_TRUE(sameBits(pa, pb));
        EXPECT_TRUE(sameBits(evaluations(original), evaluations(loaded)));
        // Saving the loaded grid gives the same bytes: nothing is lost or altered.
        EXPECT_EQ(savedBytes(loaded), savedBytes(original));
    }
}

TEST(GridFile, GridsAwaitingValuesAndEmptyGridsRoundTrip) {
    Grid awaiting;
    // Row 3 is a transformed three-dimensional global Leja grid. Its values are left out, so only
    // the recipe and the transform can bring the needed points back.
    buildGrid(awaiting, gridCases[3], false);
    Grid loaded;
    std::istringstream in(savedBytes(awaiting), std::ios::binary);
    loaded.load(in);
    EXPECT_EQ(loaded.getNumNeeded(), awaiting.getNumNeeded());
    std::vector<double> pa, pb;
    awaiting.getNeededPoints(pa);
    loaded.getNeededPoints(pb);
    EXPECT_TRUE(sameBits(pa, pb));

    Grid empty;
    std::istringstream emptyIn(savedBytes(Grid()), std::ios::binary);
    // At this point loaded still holds the awaiting grid, so the zeros below show that loading an
    // empty grid replaces the earlier contents.
    loaded.load(emptyIn);
    EXPECT_EQ(loaded.getNumDimensions(), 0);
    EXPECT_EQ(loaded.getNumNeeded(), 0);
}

TEST(GridFile, SeveralGridsFollowEachOtherInOneStream) {
    Grid first, second;
    buildGrid(first, gridCases[0]);
    buildGrid(second, gridCases[8]);
    // One global and one sequence grid share the stream. Each load must stop right after its own
    // checksum, or the second load would start in the wrong place.
    std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
    first.save(stream);
    second.save(stream);
    Grid a, b;
    a.load(stream);
    b.load(stream);
    EXPECT_TRUE(sameBits(evaluations(a), evaluations(first)));
    EXPECT_TRUE(sameBits(evaluations(b), evaluations(second)));
}

TEST(GridFile, DamagedFilesAreRefusedAndLeaveTheGridAsItWas) {
    Grid source;
    // The grid is small because the work grows with its size: n saved bytes lead to n truncated
    // loads and 3n altered ones, each followed by an evaluation of the target.
    buildGrid(source, {false, zg::rule_clenshaw_curtis, zg::depth_level, 2, 1, 2, true});
    const std::string bytes = savedBytes(source);

    Grid target;
    // The target differs from the source in rule and in dimensions, so a load that had replaced
    // part of it before failing would show in the rule or in the evaluations.
    buildGrid(target, gridCases[6]);
    const std::vector<double> before = evaluations(target);
    // rfind with position 0 can match only at the start of the string, so the comparison with 0 is
    // a prefix test. The evaluations are compared with those taken before the first damaged load,
    // so changes cannot build up unnoticed over many refusals.
    auto expectRefused = [&](const std::string& damaged, const std::string& what) {
        SCOPED_TRACE(what);
        const std::string message = loadFailure(target, damaged);
        EXPECT_EQ(message.rfind("ERROR: ZelvarionSparseGrid::load(): ", 0), 0u) << message;
        EXPECT_EQ(target.getRule(), gridCases[6].rule);
        EXPECT_TRUE(sameBits(evaluations(target), before));
    };

    // The loop stops one short of the full length, because the complete bytes would load.
    for (std::size_t length = 0; length < bytes.size(); ++length)
        expectRefused(bytes.substr(0, length), "cut to " + std::to_string(length) + " bytes");
    // CRC-32 catches every error burst of up to 32 bits, so every changed byte is refused.
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            // Each mask is non-zero, so the byte really changes: 0x5A becomes 0x5B, 0xDA or 0xA5.
            // The header and the checksum itself are altered as well as the payload.
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ flip);
            expectRefused(damaged, "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
        }
    expectRefused("", "an empty stream");
    expectRefused(std::string(64, 'x'), "not a grid file");
}

TEST(GridFile, ValidChecksumsOverInvalidContentAreRefusedAsInvalidGrids) {
    // A payload that is well formed but describes no grid (an unknown rule), with a correct
    // checksum: the grid's own checks refuse it.
    Grid source;
    buildGrid(source, gridCases[0]);
    std::string bytes = savedBytes(source);
    // The sum is 37. The header's 20 bytes are the 8-byte signature, a 4-byte field and the 8-byte
    // payload size, as framed() below writes them.
    const std::size_t ruleOffset = 20 + 1 + 4 * 4; // header, kind, dims/outputs/depth/type
    // The rule is a four-byte little-endian integer, so changing its lowest byte is enough to turn
    // a small code into 7.
    bytes[ruleOffset] = 7;
    std::uint32_t crc = 0;
    {
        // Recompute the CRC-32 of everything before the checksum.
        std::uint32_t c = 0xFFFFFFFFu;
        // Writing the bound as i + 4 < size leaves out the four checksum bytes without a
        // subtraction that could wrap around for unsigned sizes.
        for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
            c ^= static_cast<unsigned char>(bytes[i]);
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        crc = ~c;
    }
    // The checksum goes back lowest byte first: i = 0 fills the fourth byte from the end, i = 3
    // the last one.
    for (int i = 0; i < 4; ++i)
        bytes[bytes.size() - 4 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
    Grid target;
    const std::string message = loadFailure(target, bytes);
    // The grid's own refusal is quoted without a second "ERROR:".
    EXPECT_EQ(message.rfind("ERROR: ZelvarionSparseGrid::load(): the grid file describes no valid grid "
                            "(ZelvarionSparseGrid::makeGlobalGrid(): unknown one-dimensional rule code 7",
                            0),
              0u)
        << message;
    EXPECT_EQ(target.getNumDimensions(), 0);
}

TEST(GridFile, PathsRoundTripAndRefuseMissingOrPaddedFiles) {
    Grid original;
    buildGrid(original, gridCases[4]);
    const std::string path = temporaryPath("path.zsg");
    original.save(path);
    Grid loaded;
    loaded.load(path);
    EXPECT_TRUE(sameBits(evaluations(loaded), evaluations(original)));
    // Opening an ifstream does not create a file, so good() is false exactly when nothing can be
    // opened under the temporary name.
    std::ifstream tmp(path + ".tmp");
    EXPECT_FALSE(tmp.good()) << "the temporary file is renamed away";

    {
        // The inner scope closes the stream, so the extra byte is on disk before the load. A file
        // given by path must end with its grid, unlike a stream, where another grid may follow.
        std::ofstream pad(path, std::ios::binary | std::ios::app);
        pad << 'x';
    }
    Grid untouched;
    EXPECT_THROW(untouched.load(path), std::runtime_error);
    EXPECT_EQ(untouched.getNumDimensions(), 0);
    // Deleting the file cleans up and also sets up the missing-file case that follows.
    std::remove(path.c_str());
    // A plain try block is used because the whole message, path included, is compared.
    try {
        untouched.load(path);
        ADD_FAILURE() << "a missing file loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ERROR: ZelvarionSparseGrid::load(): cannot open grid file '" + path + "'");
    }
    EXPECT_THROW(original.save(temporaryPath("no/such/directory/grid.zsg")), std::runtime_error);
}

TEST(GridFile, LoadedSurrogateServesPosteriorFromModelAndLikelihoodZSG) {
    const GridCase c{false, zg::rule_clenshaw_curtis, zg::depth_level, 2, 1, 4, true};
    Grid original;
    buildGrid(original, c);
    const std::string path = temporaryPath("surrogate.zsg");
    original.save(path);
    Grid loaded;
    loaded.load(path);
    // The file is gone before the surrogate is used, so everything below must work from what load
    // brought into memory.
    std::remove(path.c_str());

    std::vector<double> x = probePoints(2);
    // Probe coordinates in [-1.1, 1.1) become [-0.16, 1.16), which lies within the transformed
    // ranges [-0.3, 1.7] and [-0.2, 1.9].
    for (double& v : x)
        v = 0.5 + 0.6 * v; // inside the transformed domain, where the default priors are positive
    const double variance = 0.5, data = 0.25;
    // The likelihood has one output to match the grid's single output. The variance and data are
    // passed by address and are declared first, so they outlive it.
    ZelDREAM::GaussianLikelihood likelihood(1, ZelDREAM::covariance_scalar, &variance, 1, &data);
    std::vector<double> fromOriginal, fromLoaded;
    {
        // Both posteriors share one likelihood and receive the same points and flags, so the grids
        // are the only thing that can make the results differ.
        ZelDREAM::PosteriorFromModel a(&original), b(&loaded);
        a.setLikelihood(&likelihood);
        b.setLikelihood(&likelihood);
        a.evaluate(x, fromOriginal, true);
        b.evaluate(x, fromLoaded, true);
        EXPECT_TRUE(sameBits(fromOriginal, fromLoaded));
    }
    {
        ZelDREAM::LikelihoodZSG a(&original, true), b(&loaded, true);
        a.evaluate(x, fromOriginal, false);
        b.evaluate(x, fromLoaded, false);
        EXPECT_TRUE(sameBits(fromOriginal, fromLoaded));
        // The bounds are compared too, because they come from the grid's transform and a
        // difference there need not show in the evaluated values.
        std::vector<double> la, ua, lb, ub;
        a.getDomainBounds(la, ua);
        b.getDomainBounds(lb, ub);
        EXPECT_TRUE(sameBits(la, lb));
        EXPECT_TRUE(sameBits(ua, ub));
    }
}

namespace {

// A payload in the file's layout, framed with the header and a correct CRC-32: what a hostile
// writer can produce, so that only the content checks stand between it and the grid builders.
struct Payload {
    // Each writer below appends here and returns the object itself, so a payload reads as one
    // chain in file order.
    std::string bytes;
    Payload& u8(unsigned v) {
        bytes.push_back(static_cast<char>(v));
        return *this;
    }
    // Writes the n lowest bytes, least significant first, whatever the byte order of the machine:
    // le(1, 4) gives 01 00 00 00. n must not exceed 8, as a shift by 64 bits is undefined.
    Payload& le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    Payload& i32(std::int32_t v) { return le(static_cast<std::uint32_t>(v), 4); }
    // An array is stored as an eight-byte count followed by its doubles, so reals(0) still writes
    // eight bytes.
    Payload& reals(std::size_t count) {
        le(count, 8);
        for (std::size_t i = 0; i < count; ++i)
            le(0x3FF0000000000000u, 8); // 1.0
        return *this;
    }
};

// Kind 1 leads to makeGlobalGrid and kind 2 to makeSequenceGrid, as the expected messages show.
// The recipe takes 22 bytes; callers then append the byte that says whether values are loaded, and
// the values.
Payload recipe(unsigned kind, int dims, int outputs, int depth, int type, int rule) {
    return Payload().u8(kind).i32(dims).i32(outputs).i32(depth).i32(type).i32(rule).u8(0);
}

// The checksum covers the header as well as the payload, so it is computed over everything
// assembled so far and then appended.
std::string framed(const std::string& payload) {
    std::string bytes("ZELGRID\n");
    Payload header;
    header.le(1, 4).le(payload.size(), 8);
    bytes += header.bytes + payload;
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        c ^= byte;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return bytes + Payload().le(~c, 4).bytes;
}

// Payloads (after their leading framing byte) of two files found by fuzzing: stored codes far
// outside the enumerations, and a 134 M-dimension sequence grid of 67 M outputs with 15 values.
const unsigned char hostileRuleCodes[] = {0x01, 0x53, 0x74, 0x39, 0x62, 0x61, 0x64, 0x5f, 0x61, 0x6c, 0x6c,
                                          0x6f, 0x63, 0x01, 0x7a, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00,
                                          0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

std::string hugeDimensionPayload() {
    // 15 values cannot fill even one point of 67108867 outputs, so the size check can refuse the
    // file without working out how many points the recipe makes.
    Payload p = recipe(2, 0x07ff00fd, 0x04000003, 0, 1, 2);
    p.u8(1).reals(15);
    return p.bytes;
}

} // namespace

TEST(GridFile, HostileRecipesAreRefusedBeforeAnythingIsBuilt) {
    // Each refusal must come from the integer and size checks, before a grid (or its values) is
    // allocated: the recipes below would otherwise build millions of points or read codes that
    // are no enumerator.
    struct Case {
        const char* what;
        std::string payload;
        // Compared as a prefix, so an entry may stop where the rest of the message is not worth
        // pinning down.
        const char* message;
    };
    // Appends the loaded flag and the given number of values. The payload is taken by value, so
    // the caller's recipe is not changed.
    auto withValues = [](Payload p, std::size_t count) { return p.u8(1).reals(count).bytes; };
    // The point counts follow from the recipes. The Leja grid of 3 dimensions and depth 256 has
    // 259 * 258 * 257 / 6 = 2862209 points. The nested global grid makes 29 points, while 60
    // values over 2 outputs claim 30. Seven values over 3 outputs leave a remainder.
    const Case cases[] = {
        {"codes found by fuzzing",
         std::string(reinterpret_cast<const char*>(hostileRuleCodes), sizeof hostileRuleCodes),
         "ERROR: ZelvarionSparseGrid::load(): the grid file describes no valid grid (ZelvarionSparseGrid::makeGlobalGrid(): "},
        {"depth type code 1794", withValues(recipe(1, 2, 1, 2, 1794, 1), 0),
         "ERROR: ZelvarionSparseGrid::load(): the grid file describes no valid grid (ZelvarionSparseGrid::makeGlobalGrid(): unknown depth type code "
         "1794"},
        {"rule code 1794", withValues(recipe(2, 2, 1, 2, 1, 1794), 0),
         "ERROR: ZelvarionSparseGrid::load(): the grid file describes no valid grid (ZelvarionSparseGrid::makeSequenceGrid(): unknown "
         "one-dimensional rule code 1794"},
        {"134 M dimensions, 67 M outputs, 15 values", hugeDimensionPayload(),
         "ERROR: ZelvarionSparseGrid::load(): corrupted grid file: 15 values do not fill points of 67108867 outputs"},
        {"a 2.9 M-point Leja sequence grid with 6 values", withValues(recipe(2, 3, 1, 256, 1, 8), 6),
         "ERROR: ZelvarionSparseGrid::load(): corrupted grid file: the file holds values for 6 points, its recipe makes 2862209"},
        {"a nested global grid with too many values", withValues(recipe(1, 2, 2, 3, 1, 1), 2 * 30),
         "ERROR: ZelvarionSparseGrid::load(): corrupted grid file: the file holds values for 30 points, its recipe makes 29"},
        {"a 1-point claim on a Gauss-Legendre grid", withValues(recipe(1, 3, 1, 30, 1, 5), 1),
         "ERROR: ZelvarionSparseGrid::load(): corrupted grid file: the file holds values for 1 points, its recipe makes between "},
        {"values that fill no whole point", withValues(recipe(1, 2, 3, 2, 1, 1), 7),
         "ERROR: ZelvarionSparseGrid::load(): corrupted grid file: 7 values do not fill points of 3 outputs"},
        {"an empty grid with a rule code", recipe(1, 0, 0, 0, 0, 0x6208).u8(0).reals(0).bytes,
         "ERROR: ZelvarionSparseGrid::load(): corrupted grid file: an empty grid with content"},
        {"values for a grid with none loaded", recipe(1, 2, 1, 2, 1, 1).u8(0).reals(3).bytes,
         "ERROR: ZelvarionSparseGrid::load(): corrupted grid file: values stored for a grid that has none loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Grid target;
        // framed() adds a correct checksum, so the refusal has to come from the checks on the
        // content.
        const std::string message = loadFailure(target, framed(c.payload));
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_EQ(target.getNumDimensions(), 0);
    }
}
