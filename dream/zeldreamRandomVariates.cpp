/*
 * Builds normal and log-gamma draws from one uniform source, each layer calling the one below:
 * logGamma01() uses standardNormal(), which uses openUniform(). The number and order of uniforms
 * taken decide the results for a given seed, so reordering calls changes the draws.
 */
#include "zeldreamRandomVariates.hpp"

#include <cmath>
#include <stdexcept>

#include "ErrorMessage.hpp"
#include "zdrCorePDF.hpp"
#include "zeldreamNumerics.hpp"

namespace ZelDREAM {

namespace RandomVariates {

double openUniform(const BaseUniform& uniform) {
    // NaN fails both comparisons, so it counts as a rejected draw too.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const double u = uniform.getSample01();
        if (u > 0.0 && u < 1.0)
            return u;
    }
    throw std::runtime_error(ZelError::message("RandomVariates::openUniform()",
                                               "the uniform source returned 1000 draws outside the open "
                                               "interval (0, 1)"));
}

double standardNormal(const BaseUniform& uniform) {
    const double u = openUniform(uniform);
    // The quantile is accurate to a few ulps on the lower half: reflect the upper half onto it.
    return u <= 0.5 ? numerics::inverseNormalCdf(u) : -numerics::inverseNormalCdf(1.0 - u);
}

double logGamma01(double shape, const BaseUniform& uniform) {
    if (shape < 1.0) {
        // Recurses once at most: 0.3 becomes 1.3, which takes the loop below.
        const double boosted = logGamma01(shape + 1.0, uniform);
        return boosted + std::log(openUniform(uniform)) / shape;
    }
    // At least 2/3 here, so the square root is real.
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
        const double x = standardNormal(uniform);
        const double root = 1.0 + c * x;
        // The logarithm of v needs a positive cube.
        if (root <= 0.0)
            continue;
        const double v = root * root * root;
        const double logU = std::log(openUniform(uniform));
        // Acceptance is tested in logs; the result is log(d * v).
        if (logU < 0.5 * x * x + d - d * v + d * std::log(v))
            return std::log(d) + std::log(v);
    }
}

} // namespace RandomVariates

} // namespace ZelDREAM
