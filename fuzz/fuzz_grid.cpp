// libFuzzer target: sparse grids made, transformed, loaded and evaluated as the bytes say, with
// hostile sizes, codes, transforms, values and points. Nothing may crash or hit undefined
// behaviour; exceptions carry "ERROR:"; an accepted transform gives finite points, and the
// counts of needed and loaded points agree with the coordinates returned.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ZelvarionSparseGrid.hpp"
#include "fuzz_common.hpp"

namespace {

using Grid = ZelGrid::ZelvarionSparseGrid;

// Small enough that a run takes about a millisecond.
constexpr int kMaxDimensions = 3;
constexpr int kMaxOutputs = 3;
constexpr int kMaxDepth = 5;
constexpr std::size_t kMaxPoints = 8;

// Each element uses up input bytes in order. When the bytes run out the provider returns range
// minima, so the remaining elements become 0.0.
std::vector<double> hostileVector(FuzzedDataProvider& in, std::size_t length) {
    std::vector<double> values(length);
    for (double& v : values)
        v = zdfuzz::hostileDouble(in);
    return values;
}

// The arguments are all drawn before attempt(), so a refused call uses up as many bytes as an
// accepted one. The ranges start at -1 so that negative sizes reach the library too.
void make(FuzzedDataProvider& in, Grid& grid) {
    static const int types[] = {0, 1, 2, 3};
    static const int rules[] = {0, 1, 2, 3, 5, 8, 32, 33, 34, 35, 38};
    const bool sequence = in.ConsumeBool();
    const int dims = in.ConsumeIntegralInRange(-1, kMaxDimensions);
    const int outputs = in.ConsumeIntegralInRange(-1, kMaxOutputs);
    const int depth = in.ConsumeIntegralInRange(-1, kMaxDepth);
    const auto type = static_cast<ZelGrid::TypeDepth>(in.PickValueInArray(types));
    const auto rule = static_cast<ZelGrid::TypeOneDRule>(in.PickValueInArray(rules));
    zdfuzz::attempt([&] {
        if (sequence)
            grid.makeSequenceGrid(dims, outputs, depth, type, rule);
        else
            grid.makeGlobalGrid(dims, outputs, depth, type, rule);
    });
}

// Holds for a grid without dimensions as well: with d = 0 both products are 0, so both vectors
// must come back empty.
void checkPoints(const Grid& grid) {
    const auto d = static_cast<std::size_t>(grid.getNumDimensions());
    std::vector<double> needed, loaded;
    grid.getNeededPoints(needed);
    grid.getLoadedPoints(loaded);
    zdfuzz::require(needed.size() == static_cast<std::size_t>(grid.getNumNeeded()) * d, "needed count");
    zdfuzz::require(loaded.size() == static_cast<std::size_t>(grid.getNumLoaded()) * d, "loaded count");
    for (double x : needed)
        zdfuzz::require(std::isfinite(x), "a needed point that is not finite");
    for (double x : loaded)
        zdfuzz::require(std::isfinite(x), "a loaded point that is not finite");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Grid grid;
    make(in, grid);
    const int steps = in.ConsumeIntegralInRange(1, 8);
    for (int step = 0; step < steps && in.remaining_bytes() > 0; ++step) {
        // Read again in each step, because a remake in the step before may have changed both
        // sizes.
        const auto d = static_cast<std::size_t>(grid.getNumDimensions());
        const auto m = static_cast<std::size_t>(grid.getNumOutputs());
        switch (in.ConsumeIntegralInRange(0, 4)) {
            case 0:
                make(in, grid);
                break;
            case 1: {
                // Half of the choices take the matching length d; the others take 0 to 4, which
                // may still match by chance.
                const std::size_t length =
                    in.ConsumeBool() ? d : in.ConsumeIntegralInRange<std::size_t>(0, 4);
                const std::vector<double> a = hostileVector(in, length), b = hostileVector(in, length);
                zdfuzz::attempt([&] { grid.setDomainTransform(a, b); });
                std::vector<double> ta, tb;
                // Read back whether or not the transform was accepted, so a refused one must also
                // leave two vectors of equal size.
                grid.getDomainTransform(ta, tb);
                zdfuzz::require(ta.size() == tb.size(), "transform sizes");
                break;
            }
            case 2: {
                // With 5 needed points and 2 outputs the matching length is 10, and the other
                // branch picks 0 to 12, so short and overlong vectors both occur.
                std::size_t length = static_cast<std::size_t>(grid.getNumNeeded()) * m;
                if (in.ConsumeBool())
                    length = in.ConsumeIntegralInRange<std::size_t>(0, length + 2);
                const std::vector<double> values = hostileVector(in, length);
                zdfuzz::attempt([&] { grid.loadNeededPoints(values); });
                break;
            }
            case 3: {
                // With d = 2 the length runs from 0 to 24, odd counts included, so incomplete
                // points reach the library.
                const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, kMaxPoints * (d + 1));
                const std::vector<double> x = hostileVector(in, length);
                std::vector<double> y;
                // The test d > 0 comes first to keep the division from running with d = 0; a batch
                // accepted without dimensions ends the run. With d = 2, m = 3 and 8 coordinates, y
                // must hold 12 values.
                if (zdfuzz::attempt([&] { grid.evaluateBatch(x, y); }))
                    zdfuzz::require(d > 0 && y.size() == x.size() / d * m, "batch result size");
                // The same y is passed again, so evaluate() must resize whatever the batch left in
                // it.
                if (zdfuzz::attempt([&] { grid.evaluate(x, y); }))
                    zdfuzz::require(y.size() == m, "point result size");
                break;
            }
            default: {
                // A round trip through move construction and move assignment, the latter into a
                // moved-from grid; the check below then runs on the result.
                Grid moved(std::move(grid));
                grid = std::move(moved);
                break;
            }
        }
        // Runs after refused calls too, so an exception must leave the grid's counts and points in
        // agreement.
        checkPoints(grid);
    }
    return 0;
}
