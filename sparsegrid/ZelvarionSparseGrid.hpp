#ifndef ZELGRID_ZELVARIONSPARSEGRID_HPP
#define ZELGRID_ZELVARIONSPARSEGRID_HPP

// Sparse-grid interpolation: global (Smolyak, combination technique, Lagrange basis) and
// sequence (one new point per level, Newton basis) grids over tensors of one-dimensional rules.
//
// Layouts: points and values are flat, point-major. With d dimensions and m outputs, point i
// holds entries i*d .. i*d+d-1 and its outputs i*m .. i*m+m-1.
// Errors: std::invalid_argument or std::runtime_error with a message beginning "ERROR:".
// The class starts no thread and depends on the standard library only.

#include <memory>
#include <vector>

namespace ZelGrid {

//! Which multi-indices (one-dimensional levels l_1..l_d) a grid of depth L holds.
enum TypeDepth {
    //! sum of the one-dimensional levels <= L.
    depth_level = 1,
    //! every polynomial of total degree <= L is reproduced exactly.
    depth_total_degree = 3
};

//! One-dimensional rules. Interval rules live on [-1, 1], Laguerre on [0, inf) with weight
//! e^-x, Hermite on the real line with weight e^(-x^2/2).
enum TypeOneDRule {
    rule_clenshaw_curtis = 1,          //!< nested: 1 point at level 0, then 2^l + 1
    rule_clenshaw_curtis_interior = 2, //!< nested interior Clenshaw-Curtis points (no end points)
    rule_gauss_legendre = 5,           //!< l + 1 points at level l
    rule_leja = 8,                     //!< greedy Leja sequence on [-1, 1], starting at 0
    rule_gauss_laguerre = 32,          //!< l + 1 points at level l
    rule_gauss_laguerre_odd = 33,      //!< 2l + 1 points at level l
    rule_gauss_hermite = 34,           //!< l + 1 points at level l
    rule_gauss_hermite_odd = 35        //!< 2l + 1 points at level l
};

class ZelvarionSparseGrid {
public:
    //! An empty grid: 0 dimensions, 0 outputs, nothing needed.
    ZelvarionSparseGrid();
    ~ZelvarionSparseGrid();
    ZelvarionSparseGrid(const ZelvarionSparseGrid&) = delete;
    ZelvarionSparseGrid& operator=(const ZelvarionSparseGrid&) = delete;
    ZelvarionSparseGrid(ZelvarionSparseGrid&&) noexcept;
    ZelvarionSparseGrid& operator=(ZelvarionSparseGrid&&) noexcept;

    //! Smolyak grid built by the combination technique (non-nested rules work too).
    //! anisotropicWeights, alpha, beta, customFilename and levelLimits must be null/0.0 (not
    //! supported). Replaces any earlier grid, transform and values.
    void makeGlobalGrid(int dimensions, int outputs, int depth, TypeDepth type, TypeOneDRule rule,
                        const int* anisotropicWeights = nullptr, double alpha = 0.0, double beta = 0.0,
                        const char* customFilename = nullptr, const int* levelLimits = nullptr);
    //! Sequence grid over a downward-closed set of multi-indices, Newton interpolation.
    //! anisotropicWeights and levelLimits must be null.
    void makeSequenceGrid(int dimensions, int outputs, int depth, TypeDepth type, TypeOneDRule rule,
                          const int* anisotropicWeights = nullptr, const int* levelLimits = nullptr);

    //! a and b: d values each. Interval rules map [-1, 1] onto [a_j, b_j] (a_j < b_j); Laguerre
    //! rules map x to a_j + x / b_j (b_j > 0 a rate); Hermite rules map x to a_j + sqrt(b_j) x
    //! (b_j > 0 a variance). Points and evaluation then live in the transformed domain.
    void setDomainTransform(const double* a, const double* b);
    bool isSetDomainTransfrom() const;
    //! Fills a and b with the d values given to setDomainTransform(); empties them if none is set.
    void getDomainTransform(std::vector<double>& a, std::vector<double>& b) const;

    int getNumDimensions() const;
    int getNumOutputs() const;
    TypeOneDRule getRule() const;

    //! Number of points awaiting values (all points until loadNeededPoints(), then 0).
    int getNumNeeded() const;
    //! n*d coordinates of the needed points, transformed domain.
    void getNeededPoints(std::vector<double>& points) const;
    //! n*m values in the order of the needed points. Throws std::invalid_argument on a length
    //! other than getNumNeeded() * getNumOutputs().
    void loadNeededPoints(const std::vector<double>& values);
    //! Number of points with loaded values.
    int getNumLoaded() const;
    void getLoadedPoints(std::vector<double>& points) const;

    //! x holds N = x.size()/d points; y is resized to N*m. Throws std::runtime_error before any
    //! values are loaded and std::invalid_argument when x.size() is not a multiple of d.
    void evaluateBatch(const std::vector<double>& x, std::vector<double>& y) const;
    //! One point of d coordinates; y gets m values.
    void evaluate(const std::vector<double>& x, std::vector<double>& y) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace ZelGrid

#endif
