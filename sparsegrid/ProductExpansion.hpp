#ifndef ZELGRID_PRODUCTEXPANSION_HPP
#define ZELGRID_PRODUCTEXPANSION_HPP

// The form both grid kinds interpolate in: a sum of terms, each a row of coefficients (one per
// output) times a product of one-dimensional basis functions, one per dimension. Evaluation runs
// over blocks of points so that every inner loop is a contiguous, vectorisable sweep over the
// block. Internal header, not installed.

#include <cstddef>
#include <vector>

// The block kernels take restrict-qualified pointers so that compilers vectorise them at -O2 too
// (otherwise they would need run-time alias checks, which the cheap cost model refuses).
#if defined(__GNUC__) || defined(__clang__)
#define ZELGRID_RESTRICT __restrict__
#elif defined(_MSC_VER)
#define ZELGRID_RESTRICT __restrict
#else
#define ZELGRID_RESTRICT
#endif

namespace ZelGrid {
namespace detail {

//! Points evaluated together; per-block tables are sized for this many abscissas.
constexpr std::size_t evaluationBlock = 32;

//! A family of one-dimensional functions of the canonical variable, evaluated at many abscissas.
class OneDimensionalBasis {
public:
    virtual ~OneDimensionalBasis() = default;
    virtual std::size_t numFunctions() const = 0;
    //! Doubles of scratch space values() needs (for up to evaluationBlock abscissas).
    virtual std::size_t scratchSize() const = 0;
    //! out[f * evaluationBlock + p] = function f at t[p], for p < evaluationBlock (all entries of t
    //! must be set). NaN abscissas give NaN values.
    virtual void values(const double* t, double* out, double* scratch) const = 0;
};

//! Per-dimension affine map from the caller's coordinates to the canonical variable:
//! t_j = (x_j - shift_j) * scale_j.
struct CanonicalMap {
    std::vector<double> shift;
    std::vector<double> scale;
};

//! y(x) = sum_k C[k][0..m) prod_j phi_{f(k, j)}(t_j(x)), f(k, j) the term's function in dimension j.
class ProductExpansion {
public:
    ProductExpansion() = default;
    //! termFunctions: numTerms x dims function indices, point-major like the points. Terms that
    //! share leading functions should be adjacent: their partial products are reused.
    ProductExpansion(int dims, std::vector<int> termFunctions);

    std::size_t numTerms() const { return termFunctions.size() / static_cast<std::size_t>(numDims); }
    const std::vector<int>& functions() const { return termFunctions; }
    int numOutputs() const { return outputs; }

    //! coefficients: numTerms x outputs, row-major.
    void setCoefficients(std::vector<double> coefficients, int outputs);

    //! x: n points of dims coordinates; y: n x outputs values, overwritten.
    void evaluate(const OneDimensionalBasis& basis, const CanonicalMap& map, const double* x, std::size_t n,
                  double* y) const;

private:
    int numDims = 1;
    int outputs = 0;
    std::vector<int> termFunctions;
    std::vector<int> firstChanged; // first dimension whose function differs from the previous term's
    std::vector<double> coefficients;
};

//! Turns values at the points into the coefficients of a basis that is unit lower triangular along
//! every coordinate line: tuples (numPoints x dims) are one-dimensional function indices, function
//! q being associated with node nodes[q], and basis function q must vanish at nodes[k] for k < q
//! and be 1 at nodes[q]. Such a set of tuples (downward closed in every dimension) factors the
//! system into one-dimensional forward substitutions along the lines of each dimension in turn.
//! values: numPoints x outputs, overwritten with the coefficients.
void solveAlongLines(int dims, const std::vector<int>& tuples, const OneDimensionalBasis& basis,
                     const std::vector<double>& nodes, int outputs, std::vector<double>& values);

} // namespace detail
} // namespace ZelGrid

#endif
