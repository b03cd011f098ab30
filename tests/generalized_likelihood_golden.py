#!/usr/bin/python3
"""Golden values of the generalized likelihood for tests/test_generalized_likelihood.cpp and
python/tests/test_predict.py, computed independently of the library's closed forms.

The SEP density is built from its definition rather than from its constants: the unit-variance
exponential power density (scipy's gennorm rescaled), skewed by Fernandez and Steel's xi, then
standardised with its mean and standard deviation found by numerical integration in mpmath. The
stationary start of the AR filter comes from the autocovariances of the MA(infinity) form, and the
Gaussian limits are checked here against the dense multivariate normal and scipy's Laplace.

Run: /usr/bin/python3 tests/generalized_likelihood_golden.py   (needs scipy and mpmath)
"""

import math

import mpmath
import numpy as np
from scipy import stats

mpmath.mp.dps = 30

OUTPUTS = 6
# Two replicate series of six outputs (sample-major) and one model output, all positive.
DATA = [[1.3, 0.9, 2.4, 1.7, 0.6, 1.1], [1.0, 1.2, 2.1, 2.0, 0.4, 1.4]]
MODEL = [1.1, 1.0, 2.0, 1.9, 0.7, 1.2]


def sep_log_density(beta, xi):
    """log p(a) of the standardised SEP(beta, xi), from its definition."""
    q = mpmath.mpf(2) / (1 + mpmath.mpf(beta))
    xi = mpmath.mpf(xi)
    s = mpmath.sqrt(mpmath.gamma(1 / q) / mpmath.gamma(3 / q))  # gennorm(q) scaled to unit variance

    def symmetric(w):
        return q / (2 * s * mpmath.gamma(1 / q)) * mpmath.exp(-abs(w / s) ** q)

    def skewed(z):
        return 2 / (xi + 1 / xi) * (symmetric(z / xi) if z >= 0 else symmetric(z * xi))

    # Break points at the shoulders of the near-box shapes (beta near -1), where quad needs them.
    points = [-mpmath.inf, -2 * s / xi, -s / xi, 0, s * xi, 2 * s * xi, mpmath.inf]
    total = mpmath.quad(skewed, points)
    mean = mpmath.quad(lambda z: z * skewed(z), points)
    second = mpmath.quad(lambda z: z * z * skewed(z), points)
    assert abs(total - 1) < 1e-20, total
    sd = mpmath.sqrt(second - mean * mean)
    return lambda a: float(mpmath.log(sd) + mpmath.log(skewed(mean + sd * mpmath.mpf(a))))


def autocovariances(phi, lags=2, terms=4000):
    """gamma_0 .. gamma_lags of a unit-innovation AR(p) from its MA(infinity) weights."""
    psi = np.zeros(terms)
    psi[0] = 1.0
    for j in range(1, terms):
        psi[j] = sum(phi[i] * psi[j - 1 - i] for i in range(len(phi)) if j - 1 - i >= 0)
    return [float(np.dot(psi[: terms - h], psi[h:])) for h in range(lags + 1)]


def start_scales(phi):
    """(s_t, b_t) for the first p terms: a_t = (e_t - b_t e_{t-1}) / (sigma_t s_t), the exact
    Gaussian conditionals of a stationary start."""
    if not phi:
        return []
    g = autocovariances(phi)
    first = (math.sqrt(g[0]), 0.0)
    if len(phi) == 1:
        return [first]
    slope = g[1] / g[0]
    return [first, (math.sqrt(g[0] - g[1] * slope), slope)]


def box_cox(v, lam, shift):
    return math.log(v + shift) if lam == 0 else ((v + shift) ** lam - 1) / lam


def log_likelihood(sigma0, sigma1, beta, xi, phi=(), lam=None, shift=0.0, replicates=2):
    density = sep_log_density(beta, xi)
    start = start_scales(list(phi))
    total = 0.0
    for y in DATA[:replicates]:
        f = MODEL
        if lam is not None:
            total += (lam - 1) * sum(math.log(v + shift) for v in y)
            y = [box_cox(v, lam, shift) for v in y]
            f = [box_cox(v, lam, shift) for v in f]
        e = [yt - ft for yt, ft in zip(y, f)]
        for t in range(OUTPUTS):
            sigma = sigma0 + sigma1 * f[t]
            if t < len(phi):
                scale, slope = start[t]
                a = (e[t] - (slope * e[t - 1] if t else 0.0)) / (sigma * scale)
                total += density(a) - math.log(sigma * scale)
            else:
                a = (e[t] - sum(phi[i] * e[t - 1 - i] for i in range(len(phi)))) / sigma
                total += density(a) - math.log(sigma)
    return total


def dense_gaussian(sigma, phi, replicates=2):
    """The exact log density of stationary Gaussian AR(p) series with innovation sd sigma."""
    g = autocovariances(list(phi), lags=OUTPUTS)
    cov = sigma**2 * np.array([[g[abs(i - j)] for j in range(OUTPUTS)] for i in range(OUTPUTS)])
    r = np.array(DATA[:replicates]) - np.array(MODEL)
    return float(sum(stats.multivariate_normal(np.zeros(OUTPUTS), cov).logpdf(row) for row in r))


CASES = [
    # name, settings for log_likelihood
    ("p0 skewed light tails", dict(sigma0=0.2, sigma1=0.1, beta=0.3, xi=1.4)),
    ("p1 heavy-tailed left skew", dict(sigma0=0.15, sigma1=0.05, beta=-0.5, xi=0.7, phi=(0.6,))),
    ("p2 near Laplace", dict(sigma0=0.1, sigma1=0.2, beta=0.8, xi=1.2, phi=(0.5, -0.3))),
    ("p0 near uniform", dict(sigma0=0.6, sigma1=0.0, beta=-0.9, xi=2.0, replicates=1)),
    ("box-cox lambda 0.3", dict(sigma0=0.2, sigma1=0.1, beta=0.2, xi=1.1, phi=(0.4,), lam=0.3, shift=0.5)),
    ("box-cox log", dict(sigma0=0.1, sigma1=0.05, beta=0.0, xi=0.9, lam=0.0, shift=0.0)),
    ("p1 one replicate", dict(sigma0=0.25, sigma1=0.1, beta=0.5, xi=1.5, phi=(-0.7,), replicates=1)),
]


def main():
    for name, case in CASES:
        print(f'    {{"{name}", {case}, {log_likelihood(**case)!r}}},')

    # The limits, checked here against independent references.
    laplace = log_likelihood(0.3, 0.0, 1.0, 1.0)
    reference = float(sum(stats.laplace(scale=0.3 / math.sqrt(2)).logpdf(np.array(y) - MODEL).sum() for y in DATA))
    print("laplace", laplace, reference)
    assert abs(laplace - reference) < 1e-12
    for phi in [(0.6,), (-0.95,), (0.5, -0.3), (1.2, -0.5)]:
        mine, dense = log_likelihood(0.3, 0.0, 0.0, 1.0, phi), dense_gaussian(0.3, phi)
        print("gaussian AR", phi, mine, dense)
        assert abs(mine - dense) < 1e-9
    # One output of an AR(2) keeps the stationary first term only.
    print("p2 single output", dense_gaussian_first(0.3, (0.5, -0.3)))


def dense_gaussian_first(sigma, phi):
    g = autocovariances(list(phi))
    return float(stats.norm(0.0, sigma * math.sqrt(g[0])).logpdf(DATA[0][0] - MODEL[0]))


if __name__ == "__main__":
    main()
