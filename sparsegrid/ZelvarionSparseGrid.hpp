#ifndef ZELGRID_ZELVARIONSPARSEGRID_HPP
#define ZELGRID_ZELVARIONSPARSEGRID_HPP

// Sparse-grid interpolation: global (Smolyak, combination technique, Lagrange basis) and
// sequence (one new point per level, Newton basis) grids over tensors of one-dimensional rules.
//
// Layouts: points and values are flat, point-major. With d dimensions and m outputs, point i
// holds entries i*d .. i*d+d-1 and its outputs i*m .. i*m+m-1.
// Errors: std::invalid_argument or std::runtime_error with a message beginning "ERROR:".
// Threads: the class starts no thread and depends on the standard library only. Const operations
// keep no mutable state, so several threads may evaluate one loaded grid at the same time; a
// non-const call needs the grid to itself. Distinct grids may be used on different threads at once.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace ZelGrid {

//! Which multi-indices (one-dimensional levels l_1..l_d) a grid of depth L holds.
enum TypeDepth {
    //! sum of the one-dimensional levels <= L.
    depth_level = 1,
    //! every polynomial of total degree <= L is reproduced exactly, with the fewest tensors that do
    //! so (a level is taken when the degree it adds beyond the level below still fits).
    depth_total_degree = 3
};

//! One-dimensional rules. Interval rules live on [-1, 1], Laguerre on [0, inf) with weight
//! e^-x, Hermite on the real line with weight e^(-x^2/2). Counts are the nodes of level l in a
//! global grid; sequence grids add one node of the nested sequence per level instead.
enum TypeOneDRule {
    rule_clenshaw_curtis = 1,          //!< cos(pi k / (n-1)), nested: 1 node at level 0, then 2^l + 1
    rule_clenshaw_curtis_interior = 2, //!< nested interior Clenshaw-Curtis nodes (no end points): 2^(l+1) - 1
    rule_gauss_legendre = 5,           //!< l + 1 nodes at level l (global grids only)
    rule_leja = 8,                     //!< greedy Leja sequence on [-1, 1] from 0, 1, -1; l + 1 nodes
    rule_gauss_laguerre = 32,          //!< l + 1 nodes at level l (global grids only)
    rule_gauss_laguerre_odd = 33,      //!< 2l + 1 nodes at level l (global grids only)
    rule_gauss_hermite = 34,           //!< l + 1 nodes at level l (global grids only)
    rule_gauss_hermite_odd = 35        //!< 2l + 1 nodes at level l (global grids only)
};

//! A sparse-grid interpolant of m outputs over d inputs. Working order: make a grid, optionally set
//! a domain transform, read the needed points, load the values there, then evaluate.
class ZelvarionSparseGrid {
public:
    //! An empty grid: 0 dimensions, 0 outputs, nothing needed.
    ZelvarionSparseGrid();
    ~ZelvarionSparseGrid();
    ZelvarionSparseGrid(const ZelvarionSparseGrid&) = delete;
    ZelvarionSparseGrid& operator=(const ZelvarionSparseGrid&) = delete;
    //! The moved-from grid is left empty.
    ZelvarionSparseGrid(ZelvarionSparseGrid&&) noexcept;
    ZelvarionSparseGrid& operator=(ZelvarionSparseGrid&&) noexcept;

    //! Smolyak grid built by the combination technique (non-nested rules work too). dimensions
    //! >= 1, outputs >= 0, depth >= 0; type and rule must be codes of the enumerations.
    //! anisotropicWeights, customFilename and levelLimits must be null and alpha, beta 0.0 (not
    //! supported). Replaces any earlier grid, transform and values; on any exception the grid is
    //! left as it was. Throws std::invalid_argument for bad arguments, for a level needing more
    //! nodes than the rule supports (4097 for rules 1 and 2, 257 for the others) or for a grid of
    //! more than 2^27 coordinates (points x dimensions).
    void makeGlobalGrid(int dimensions, int outputs, int depth, TypeDepth type, TypeOneDRule rule,
                        const int* anisotropicWeights = nullptr, double alpha = 0.0, double beta = 0.0,
                        const char* customFilename = nullptr, const int* levelLimits = nullptr);
    //! Sequence grid over a downward-closed set of multi-indices, Newton interpolation. Only the
    //! nested rules 1, 2 and 8 have a node sequence; the Gauss rules are refused with
    //! std::invalid_argument. With one node per level both depth types select sum l_j <= depth.
    //! anisotropicWeights and levelLimits must be null. Other checks as for makeGlobalGrid().
    void makeSequenceGrid(int dimensions, int outputs, int depth, TypeDepth type, TypeOneDRule rule,
                          const int* anisotropicWeights = nullptr, const int* levelLimits = nullptr);

    //! a and b: d values each. Interval rules map [-1, 1] onto [a_j, b_j] (a_j < b_j); Laguerre
    //! rules map x to a_j + x / b_j (b_j > 0 a rate); Hermite rules map x to a_j + sqrt(b_j) x
    //! (b_j > 0 a variance). Points and evaluation then live in the transformed domain; loaded
    //! values stay with their points, which move with the transform. Throws std::runtime_error
    //! before a grid is made and std::invalid_argument for null arrays, values that are not
    //! finite, a_j, b_j that break the rule's condition, or a transform under which a point or
    //! the inverse map used by evaluation would not be finite (e.g. a rate of 5e-324); a refused
    //! transform leaves the grid as it was.
    void setDomainTransform(const double* a, const double* b);
    //! As above, and throws std::invalid_argument unless both vectors hold d values.
    void setDomainTransform(const std::vector<double>& a, const std::vector<double>& b);
    bool isSetDomainTransfrom() const;
    //! Fills a and b with the d values given to setDomainTransform(); empties them if none is set.
    void getDomainTransform(std::vector<double>& a, std::vector<double>& b) const;

    int getNumDimensions() const;
    int getNumOutputs() const;
    //! The rule of the grid; 0 (no enumerator) for an empty grid.
    TypeOneDRule getRule() const;

    //! Number of points awaiting values (all points until loadNeededPoints(), then 0).
    int getNumNeeded() const;
    //! n*d coordinates of the needed points, transformed domain (empty when none are needed).
    void getNeededPoints(std::vector<double>& points) const;
    //! n*m values in the order of the needed points. Throws std::runtime_error before a grid is
    //! made and std::invalid_argument on a length other than getNumNeeded() * getNumOutputs();
    //! once values are loaded nothing is needed and only an empty vector is accepted.
    void loadNeededPoints(const std::vector<double>& values);
    //! Number of points with loaded values.
    int getNumLoaded() const;
    //! getNumLoaded()*d coordinates of the loaded points, transformed domain.
    void getLoadedPoints(std::vector<double>& points) const;

    //! x holds N = x.size()/d points; y is resized to N*m. Throws std::runtime_error before any
    //! values are loaded and std::invalid_argument when x.size() is not a multiple of d. An empty
    //! x gives an empty y. Outside the domain the interpolating polynomial is extrapolated.
    void evaluateBatch(const std::vector<double>& x, std::vector<double>& y) const;
    //! One point of d coordinates (else std::invalid_argument); y gets m values, the same as
    //! evaluateBatch() gives for that point.
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const;

    // Saving and loading -------------------------------------------------------------------------
    // A versioned binary format with a CRC-32 checksum (layout in GridRecord.hpp): the grid's kind,
    // dimensions, outputs, depth, depth type and rule, its domain transform and the loaded values.
    // Loading makes the same grid again, so a loaded grid evaluates bit for bit as the saved one.
    // Files are little-endian on every platform.

    //! Writes the grid (an empty grid too) to the stream. Throws std::runtime_error when the
    //! stream fails.
    void save(std::ostream& out) const;
    //! Writes the grid to a file, replacing it whole: the bytes go to `filename` + ".tmp", which is
    //! then renamed, so a reader never meets a half-written file. Throws std::runtime_error when
    //! the file cannot be written.
    void save(const std::string& filename) const;
    //! Replaces this grid by one read from the stream, which is left just past it. Throws
    //! std::runtime_error for a stream that holds no complete grid file of a known version, whose
    //! checksum does not match, or whose content makes no valid grid; the grid is then left as it
    //! was (the stream's position is unspecified).
    void load(std::istream& in);
    //! As above from a file; also throws std::runtime_error when the file cannot be opened or
    //! holds bytes after the grid.
    void load(const std::string& filename);

private:
    struct Impl;
    std::unique_ptr<Impl> impl; // null for an empty grid
};

} // namespace ZelGrid

#endif
