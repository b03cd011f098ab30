/*
 * Implements the public grid object: making a grid from a recipe, mapping it to the caller's
 * domain, loading values, evaluating, and saving or loading it as a record. The state sits in one
 * Impl, which is absent until a grid is made and is replaced whole by the next make. A grid starts
 * with all its points needed; loading values makes them all loaded, and only then can it be
 * evaluated. The transform changes only how coordinates are mapped, since the grid itself works in
 * canonical ones. Loading a file replays the recipe through the same public calls.
 */
#include "ZelvarionSparseGrid.hpp"

#include <cstdio>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "DomainTransform.hpp"
#include "ErrorMessage.hpp"
#include "GlobalGrid.hpp"
#include "GridRecord.hpp"
#include "InterpolationGrid.hpp"
#include "OneDimensionalRules.hpp"
#include "SequenceGrid.hpp"

namespace ZelGrid {

// The whole state of a made grid. The transform and map must agree, so both are changed only
// through setTransform().
struct ZelvarionSparseGrid::Impl {
    int dims = 0;
    int outputs = 0;
    TypeOneDRule rule = rule_clenshaw_curtis;
    std::unique_ptr<detail::InterpolationGrid> grid;
    detail::DomainTransform transform;
    detail::CanonicalMap map; // the transform's inverse, kept for evaluation
    // Switches all points at once from needed to loaded; there is no partly loaded state.
    bool loaded = false;
    // What save() writes besides the above: the recipe's remaining arguments and the values as
    // loaded (the grids keep only coefficients derived from them).
    bool sequence = false;
    int depth = 0;
    TypeDepth depthType = depth_level;
    // Empty until values are loaded, then numPoints x outputs.
    std::vector<double> values;

    // A fresh grid without a transform or values. Built completely before it replaces the old
    // one, so a make that throws leaves the earlier grid as it was.
    static std::unique_ptr<Impl> make(int dims, int outputs, TypeOneDRule rule,
                                      std::unique_ptr<detail::InterpolationGrid> grid) {
        auto next = std::make_unique<Impl>();
        next->dims = dims;
        next->outputs = outputs;
        next->rule = rule;
        next->grid = std::move(grid);
        // Must come after dims is set, because the map is sized from it. The default transform
        // still yields a map, so evaluation needs no special case for a grid without one.
        next->setTransform(detail::DomainTransform());
        return next;
    }
    // The new map is computed before either member is touched, so a failure there leaves the old
    // transform and map in step.
    void setTransform(detail::DomainTransform t) {
        detail::CanonicalMap m = t.canonicalMap(dims);
        transform = std::move(t);
        map = std::move(m);
    }
    // Works on its own copy of the canonical points, so the grid's nodes stay canonical whatever
    // the transform.
    std::vector<double> domainPoints() const {
        std::vector<double> p = grid->canonicalPoints();
        transform.toDomain(p, dims);
        return p;
    }
};

namespace {

// Takes the codes as integers so that a loaded file's codes are checked before they become
// enumerators (a value outside an enumeration's range is undefined behaviour).
void checkCommonArguments(const char* caller, int dimensions, int outputs, int depth, int typeCode,
                          int ruleCode) {
    // The caller's name goes into each message, so the user sees the public call that failed and
    // not this helper.
    const std::string prefix = ZelError::prefix(caller);
    if (dimensions < 1)
        throw std::invalid_argument(prefix + "dimensions must be at least 1, got " +
                                    std::to_string(dimensions));
    if (outputs < 0)
        throw std::invalid_argument(prefix + "outputs must be at least 0, got " + std::to_string(outputs));
    if (depth < 0)
        throw std::invalid_argument(prefix + "depth must be at least 0, got " + std::to_string(depth));
    if (typeCode != depth_level && typeCode != depth_total_degree)
        throw std::invalid_argument(prefix + "unknown depth type code " + std::to_string(typeCode) +
                                    " (known: 1 level, 3 total degree)");
    if (!detail::isKnownRule(ruleCode))
        throw std::invalid_argument(prefix + "unknown one-dimensional rule code " + std::to_string(ruleCode) +
                                    " (known: 1, 2, 5, 8, 32, 33, 34, 35)");
}

// Rejects arguments that the public signatures take but this library does not implement, so that
// they are not silently ignored.
void refuseIf(bool unsupported, const char* caller, const char* what) {
    if (unsupported)
        throw std::invalid_argument(ZelError::message(caller, std::string(what) + " are not supported"));
}

} // namespace

// The special members are defaulted here, after Impl is defined, because destroying what impl owns
// needs the complete type. A moved-from grid has no Impl and behaves like one that was never made.
ZelvarionSparseGrid::ZelvarionSparseGrid() = default;
ZelvarionSparseGrid::~ZelvarionSparseGrid() = default;
ZelvarionSparseGrid::ZelvarionSparseGrid(ZelvarionSparseGrid&&) noexcept = default;
ZelvarionSparseGrid& ZelvarionSparseGrid::operator=(ZelvarionSparseGrid&&) noexcept = default;

void ZelvarionSparseGrid::makeGlobalGrid(int dimensions, int outputs, int depth, TypeDepth type,
                                         TypeOneDRule rule, const int* anisotropicWeights, double alpha,
                                         double beta, const char* customFilename, const int* levelLimits) {
    const char* caller = "ZelvarionSparseGrid::makeGlobalGrid()";
    checkCommonArguments(caller, dimensions, outputs, depth, static_cast<int>(type), static_cast<int>(rule));
    refuseIf(anisotropicWeights != nullptr, caller, "anisotropic weights");
    // A NaN parameter is refused too, because NaN compares unequal to 0.
    refuseIf(alpha != 0.0 || beta != 0.0, caller, "rule parameters alpha and beta");
    refuseIf(customFilename != nullptr, caller, "custom rule files");
    refuseIf(levelLimits != nullptr, caller, "level limits");
    // The detail grid is constructed before impl is assigned, so a recipe that is refused leaves
    // the current grid usable. On success the earlier transform and values are gone and must be
    // set again.
    impl = Impl::make(dimensions, outputs, rule,
                      std::make_unique<detail::GlobalGrid>(dimensions, depth, type, rule));
    impl->depth = depth;
    impl->depthType = type;
}

void ZelvarionSparseGrid::makeSequenceGrid(int dimensions, int outputs, int depth, TypeDepth type,
                                           TypeOneDRule rule, const int* anisotropicWeights,
                                           const int* levelLimits) {
    const char* caller = "ZelvarionSparseGrid::makeSequenceGrid()";
    checkCommonArguments(caller, dimensions, outputs, depth, static_cast<int>(type), static_cast<int>(rule));
    refuseIf(anisotropicWeights != nullptr, caller, "anisotropic weights");
    refuseIf(levelLimits != nullptr, caller, "level limits");
    impl = Impl::make(dimensions, outputs, rule,
                      std::make_unique<detail::SequenceGrid>(dimensions, depth, type, rule));
    // Tells save() which kind to record; Impl's default of false stands for a global grid.
    impl->sequence = true;
    impl->depth = depth;
    impl->depthType = type;
}

// Can be called before or after values are loaded. The coefficients belong to canonical
// coordinates, so a later change needs no new solve: the same interpolant is stretched over the
// new domain, and the loaded points move with it.
void ZelvarionSparseGrid::setDomainTransform(const double* a, const double* b) {
    if (!impl)
        throw std::runtime_error(
            ZelError::message("ZelvarionSparseGrid::setDomainTransform()", "no grid has been made"));
    detail::DomainTransform transform(detail::ruleDomain(impl->rule), impl->dims, a, b,
                                      "ZelvarionSparseGrid::setDomainTransform()");
    // Checked on the actual points before anything is stored, so a transform that would send one
    // of them to a non-finite coordinate leaves the previous transform in force.
    transform.requireFiniteImage(impl->grid->canonicalPoints(), impl->dims,
                                 "ZelvarionSparseGrid::setDomainTransform()");
    impl->setTransform(std::move(transform));
}

void ZelvarionSparseGrid::setDomainTransform(const std::vector<double>& a, const std::vector<double>& b) {
    if (!impl)
        throw std::runtime_error(
            ZelError::message("ZelvarionSparseGrid::setDomainTransform()", "no grid has been made"));
    const auto d = static_cast<std::size_t>(impl->dims);
    // The pointer overload receives no lengths, so they have to be checked here, before the raw
    // pointers are passed on.
    if (a.size() != d || b.size() != d)
        throw std::invalid_argument(ZelError::prefix("ZelvarionSparseGrid::setDomainTransform()") +
                                    "expected " + std::to_string(d) + " values in each vector, got " +
                                    std::to_string(a.size()) + " and " + std::to_string(b.size()));
    setDomainTransform(a.data(), b.data());
}

bool ZelvarionSparseGrid::isSetDomainTransfrom() const {
    return impl && impl->transform.isSet();
}

void ZelvarionSparseGrid::getDomainTransform(std::vector<double>& a, std::vector<double>& b) const {
    // Without a grid or a transform both vectors come back empty, which keeps old contents from
    // being taken for bounds.
    if (!isSetDomainTransfrom()) {
        a.clear();
        b.clear();
        return;
    }
    a = impl->transform.lower();
    b = impl->transform.upper();
}

int ZelvarionSparseGrid::getNumDimensions() const {
    return impl ? impl->dims : 0;
}
int ZelvarionSparseGrid::getNumOutputs() const {
    return impl ? impl->outputs : 0;
}
TypeOneDRule ZelvarionSparseGrid::getRule() const {
    // Code 0 is none of the known rule codes, so it can stand for having no grid.
    return impl ? impl->rule : static_cast<TypeOneDRule>(0);
}

// Gives 0 both when there is no grid and when the values are already loaded; loadNeededPoints()
// relies on the second case.
int ZelvarionSparseGrid::getNumNeeded() const {
    return impl && !impl->loaded ? static_cast<int>(impl->grid->numPoints()) : 0;
}

void ZelvarionSparseGrid::getNeededPoints(std::vector<double>& points) const {
    if (impl && !impl->loaded)
        points = impl->domainPoints();
    else
        points.clear();
}

// Expects one row of outputs per needed point, in the order getNeededPoints() gives them: 5 points
// with 2 outputs take exactly 10 values. Once loaded, nothing is needed, so a second call accepts
// only an empty vector and changes nothing.
void ZelvarionSparseGrid::loadNeededPoints(const std::vector<double>& values) {
    if (!impl)
        throw std::runtime_error(
            ZelError::message("ZelvarionSparseGrid::loadNeededPoints()", "no grid has been made"));
    const auto needed = static_cast<std::size_t>(getNumNeeded());
    const auto m = static_cast<std::size_t>(impl->outputs);
    if (values.size() != needed * m)
        throw std::invalid_argument(ZelError::prefix("ZelvarionSparseGrid::loadNeededPoints()") +
                                    "expected " + std::to_string(needed) + " x " + std::to_string(m) + " = " +
                                    std::to_string(needed * m) + " values (needed points x outputs), got " +
                                    std::to_string(values.size()));
    // Tests the points and not the values: a grid of 0 outputs takes an empty vector and must
    // still go on to be marked as loaded.
    if (needed == 0)
        return;
    impl->grid->loadValues(values, impl->outputs);
    impl->values = values;
    // Set last, so that if the solve or the copy throws, the grid still reports its points as
    // needed.
    impl->loaded = true;
}

int ZelvarionSparseGrid::getNumLoaded() const {
    return impl && impl->loaded ? static_cast<int>(impl->grid->numPoints()) : 0;
}

void ZelvarionSparseGrid::getLoadedPoints(std::vector<double>& points) const {
    if (impl && impl->loaded)
        points = impl->domainPoints();
    else
        points.clear();
}

void ZelvarionSparseGrid::evaluateBatch(const std::vector<double>& x, std::vector<double>& y) const {
    if (!impl || !impl->loaded)
        throw std::runtime_error(
            ZelError::message("ZelvarionSparseGrid::evaluateBatch()", "no values have been loaded"));
    const auto d = static_cast<std::size_t>(impl->dims);
    // In 3 dimensions 6 coordinates make 2 points and 7 are refused. An empty x is valid and gives
    // an empty y.
    if (x.size() % d != 0)
        throw std::invalid_argument(
            ZelError::prefix("ZelvarionSparseGrid::evaluateBatch()") + std::to_string(x.size()) +
            " coordinates are not a whole number of points of " + std::to_string(d) + " dimensions");
    if (&x == &y) { // resizing y would clobber the points
        // The nested call gets the copy as its input, so the two arguments differ there and it
        // does not recurse again.
        const std::vector<double> copy(x);
        evaluateBatch(copy, y);
        return;
    }
    const std::size_t n = x.size() / d;
    y.resize(n * static_cast<std::size_t>(impl->outputs));
    impl->grid->evaluate(impl->map, x.data(), n, y.data());
}

// The single-point form is stricter than the batch: it refuses two points or none, where
// evaluateBatch() would accept them. The rest, including x and y being the same vector, is left to
// the batch call.
void ZelvarionSparseGrid::evaluate(const std::vector<double>& x, std::vector<double>& y) const {
    if (!impl || !impl->loaded)
        throw std::runtime_error(
            ZelError::message("ZelvarionSparseGrid::evaluate()", "no values have been loaded"));
    if (x.size() != static_cast<std::size_t>(impl->dims))
        throw std::invalid_argument(ZelError::prefix("ZelvarionSparseGrid::evaluate()") +
                                    "expected one point of " + std::to_string(impl->dims) +
                                    " coordinates, got " + std::to_string(x.size()));
    evaluateBatch(x, y);
}

namespace {

// Refuses a record whose values cannot fit the grid its recipe makes, from the recipe's point
// count alone, so that a damaged or hostile file never makes the library build (and allocate) a
// grid larger than the values the file holds.
void checkRecordSizes(const detail::GridRecord& record, TypeDepth type, TypeOneDRule rule) {
    // Without loaded values there is no stored size to compare with the recipe, so only the
    // absence of values is checked.
    if (!record.loaded) {
        if (!record.values.empty())
            throw std::runtime_error(ZelError::prefix("ZelvarionSparseGrid::load()") +
                                     "corrupted grid file: values stored for a grid that has none "
                                     "loaded");
        return;
    }
    // Handled before the division below. A grid of no outputs can be loaded and yet store nothing,
    // so its values say nothing about the point count.
    if (record.outputs == 0) {
        if (!record.values.empty())
            throw std::runtime_error(ZelError::prefix("ZelvarionSparseGrid::load()") +
                                     "corrupted grid file: values stored for a grid of no outputs");
        return;
    }
    // The cast relies on checkCommonArguments() having already refused a negative count.
    const auto m = static_cast<std::size_t>(record.outputs);
    if (record.values.size() % m != 0 || record.values.empty())
        throw std::runtime_error(ZelError::prefix("ZelvarionSparseGrid::load()") +
                                 "corrupted grid file: " + std::to_string(record.values.size()) +
                                 " values do not fill points of " + std::to_string(m) + " outputs");
    // 12 values with 3 outputs claim 4 points. The comparison is made in double because the bounds
    // are doubles.
    const double claimed = static_cast<double>(record.values.size() / m);
    // Goes through an integer because std::to_string() of a double would print six decimals.
    auto count = [](double v) { return std::to_string(static_cast<unsigned long long>(v)); };
    // For a sequence grid both bounds are the exact count, so the claim must match it; for a
    // global grid it only has to fall within the range. Either function may itself refuse the
    // recipe by throwing, which gridFromRecord() handles.
    const detail::PointCountBounds bounds =
        record.kind == detail::GridRecord::kindSequence
            ? detail::sequenceGridPointBounds(record.dims, record.depth, type, rule)
            : detail::globalGridPointBounds(record.dims, record.depth, type, rule);
    if (claimed < bounds.lower || claimed > bounds.upper)
        throw std::runtime_error(ZelError::prefix("ZelvarionSparseGrid::load()") +
                                 "corrupted grid file: the file holds values for " +
                                 std::to_string(record.values.size() / m) + " points, its recipe makes " +
                                 (bounds.lower == bounds.upper
                                      ? count(bounds.lower)
                                      : "between " + count(bounds.lower) + " and " + count(bounds.upper)));
}

// The grid a record describes, made through the public calls so that it passes every check a
// grid made by hand passes. The codes are checked as integers and the sizes against the stored
// values before anything is built.
ZelvarionSparseGrid gridFromRecord(const detail::GridRecord& record) {
    ZelvarionSparseGrid grid;
    // Zero dimensions mark a saved object that had no grid. Other content next to it contradicts
    // that, so the record is refused instead of being partly ignored.
    if (record.dims == 0) {
        // save() writes an empty grid as the default record, recipe included.
        if (record.kind != detail::GridRecord::kindGlobal || record.outputs != 0 || record.depth != 0 ||
            record.depthType != 0 || record.rule != 0 || record.transformSet || record.loaded ||
            !record.values.empty())
            throw std::runtime_error(ZelError::message("ZelvarionSparseGrid::load()",
                                                       "corrupted grid file: an empty grid with content"));
        return grid;
    }
    const bool sequence = record.kind == detail::GridRecord::kindSequence;
    try {
        // Has to run before the casts below, and names the make call that matches the record's
        // kind.
        checkCommonArguments(sequence ? "ZelvarionSparseGrid::makeSequenceGrid()"
                                      : "ZelvarionSparseGrid::makeGlobalGrid()",
                             record.dims, record.outputs, record.depth, record.depthType, record.rule);
        const auto type = static_cast<TypeDepth>(record.depthType);
        const auto rule = static_cast<TypeOneDRule>(record.rule);
        checkRecordSizes(record, type, rule);
        if (sequence)
            grid.makeSequenceGrid(record.dims, record.outputs, record.depth, type, rule);
        else
            grid.makeGlobalGrid(record.dims, record.outputs, record.depth, type, rule);
        // The vector overload also checks that the stored bounds have one entry per dimension.
        if (record.transformSet)
            grid.setDomainTransform(record.lower, record.upper);
        // Repeats the exact size check against the grid as built, which matters where the earlier
        // bounds were only a range.
        if (record.loaded)
            grid.loadNeededPoints(record.values);
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the file, so it must not reach the general
        // handler below and be reported as an invalid grid.
        throw;
    } catch (const std::runtime_error&) {
        // These already describe a problem with the file, so they pass unchanged and are not
        // wrapped twice.
        throw;
    } catch (const std::exception& e) {
        // What arrives here is mostly std::invalid_argument from the make calls. It becomes a
        // runtime_error because the fault lies in the file and not in an argument of load(); the
        // original text is kept in the message.
        throw std::runtime_error(
            ZelError::message("ZelvarionSparseGrid::load()",
                              "the grid file describes no valid grid (" + ZelError::quoted(e.what()) + ")"));
    }
    return grid;
}

} // namespace

// Without a grid the default record is written, which gridFromRecord() recognises by its zero
// dimensions. The points and coefficients are not stored, as loading rebuilds both from the recipe
// and the values.
void ZelvarionSparseGrid::save(std::ostream& out) const {
    detail::GridRecord record;
    if (impl) {
        record.kind = impl->sequence ? detail::GridRecord::kindSequence : detail::GridRecord::kindGlobal;
        record.dims = impl->dims;
        record.outputs = impl->outputs;
        record.depth = impl->depth;
        record.depthType = static_cast<std::int32_t>(impl->depthType);
        record.rule = static_cast<std::int32_t>(impl->rule);
        record.transformSet = impl->transform.isSet();
        record.lower = impl->transform.lower();
        record.upper = impl->transform.upper();
        record.loaded = impl->loaded;
        if (impl->loaded)
            record.values = impl->values;
    }
    detail::writeGridRecord(out, record);
}

// Writes to a neighbouring file first, for example grid.dat.tmp for grid.dat, and renames it only
// when complete, so a failed write leaves an existing grid file untouched. A file already bearing
// the temporary name is overwritten.
void ZelvarionSparseGrid::save(const std::string& filename) const {
    const std::string temporary = filename + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error(ZelError::prefix("ZelvarionSparseGrid::save()") + "cannot open '" +
                                     temporary + "' for writing");
        try {
            save(out);
            // Closed explicitly before the test because buffered bytes may reach the disk only
            // now; the destructor would hide such a failure.
            out.close();
            if (!out)
                throw std::runtime_error(ZelError::prefix("ZelvarionSparseGrid::save()") + "writing '" +
                                         temporary + "' failed");
        } catch (...) {
            // The file is closed before it is removed, since some platforms refuse to delete an
            // open file.
            out.close();
            std::remove(temporary.c_str());
            throw;
        }
    }
    // Runs after the inner block has ended, so the stream is no longer open on the file being
    // renamed.
    if (std::rename(temporary.c_str(), filename.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error(ZelError::prefix("ZelvarionSparseGrid::save()") + "cannot rename '" +
                                 temporary + "' to '" + filename + "'");
    }
}

// Builds the new grid completely before replacing this one, so a bad record leaves the current
// grid as it was. What follows the record in the stream is not checked, so the record may be part
// of a larger stream.
void ZelvarionSparseGrid::load(std::istream& in) {
    ZelvarionSparseGrid next = gridFromRecord(detail::readGridRecord(in, "ZelvarionSparseGrid::load()"));
    *this = std::move(next);
}

void ZelvarionSparseGrid::load(const std::string& filename) {
    std::ifstream in(filename, std::ios::binary);
    if (!in)
        throw std::runtime_error(ZelError::prefix("ZelvarionSparseGrid::load()") + "cannot open grid file '" +
                                 filename + "'");
    ZelvarionSparseGrid next = gridFromRecord(detail::readGridRecord(in, "ZelvarionSparseGrid::load()"));
    // A file must hold exactly one grid, so anything after the record is refused. The test comes
    // before the assignment, which keeps the current grid in that case too.
    if (in.peek() != std::ifstream::traits_type::eof())
        throw std::runtime_error(ZelError::prefix("ZelvarionSparseGrid::load()") + "corrupted grid file: '" +
                                 filename + "' holds bytes after the grid");
    *this = std::move(next);
}

} // namespace ZelGrid
