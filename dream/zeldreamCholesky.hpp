#ifndef ZELDREAM_ZELDREAMCHOLESKY_HPP
#define ZELDREAM_ZELDREAMCHOLESKY_HPP

// The one Cholesky factorisation of the fitted densities (internal, not installed).
// Threads: a pure function.

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ZelDREAM {
namespace detail {

//! Lower Cholesky factor of the symmetric a (d x d, row-major, lower triangle read) into l (d x d);
//! false when a is not numerically positive definite (l is then unspecified).
inline bool choleskyLower(const double* a, std::size_t d, double* l) {
    std::fill(l, l + d * d, 0.0);
    for (std::size_t i = 0; i < d; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = a[i * d + j];
            for (std::size_t k = 0; k < j; ++k)
                sum -= l[i * d + k] * l[j * d + k];
            if (i == j) {
                if (!(sum > 0.0) || !std::isfinite(sum))
                    return false;
                l[i * d + i] = std::sqrt(sum);
            } else {
                l[i * d + j] = sum / l[j * d + j];
            }
        }
    }
    return true;
}

} // namespace detail
} // namespace ZelDREAM

#endif
