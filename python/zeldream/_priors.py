"""Priors given as frozen scipy.stats distributions, and the posterior they make with a
log-likelihood.

Each parameter has its own continuous distribution; together they are independent. Their
supports give the sampler's box, their quantile functions turn the run's seeded uniform draws into
starting points, and their log densities are added to the log-likelihood. The pieces stay apart
(Priors.log_density, PosteriorFunction.log_likelihood) for whatever needs them separately, such as
an estimate of the evidence, which needs a normalised prior: scipy's distributions are.
"""

from collections.abc import Mapping

import numpy as np


def _describe(distribution):
    # A frozen distribution names its family through .dist, a family itself through .name.
    name = getattr(getattr(distribution, "dist", distribution), "name", None)
    return name if isinstance(name, str) else type(distribution).__name__


def _unchecked_logpdf(prior, lower, upper):
    """prior.logpdf for points strictly inside the support, without scipy's per-call argument
    checks (about 25 us per call, most of a cheap transition's time): the family's own log density
    of the standardised point, as scipy computes it. None when that is unavailable, or differs from
    prior.logpdf on a set of test points."""
    try:
        family = prior.dist
        shapes, loc, scale = family._parse_args(*prior.args, **prior.kwds)
        shapes = tuple(float(np.asarray(shape).item()) for shape in shapes)
        loc, scale = float(np.asarray(loc).item()), float(np.asarray(scale).item())
        log_scale = float(np.log(scale))
        raw = family._logpdf

        def logpdf(x):
            return raw((x - loc) / scale, *shapes) - log_scale

        test = prior.ppf(np.linspace(0.005, 0.995, 41))
        test = test[(test > lower) & (test < upper)]
        expected = prior.logpdf(test)
        with np.errstate(all="ignore"):
            values = np.asarray(logpdf(test), dtype=np.float64)
        if test.size == 0 or values.shape != test.shape or not np.allclose(values, expected, rtol=1e-13,
                                                                            atol=1e-13):
            return None
        return logpdf
    except Exception:  # a family this shortcut does not fit: scipy's own call serves it
        return None


class Priors:
    """Independent priors, one frozen continuous scipy.stats distribution per parameter
    (for example ``[scipy.stats.norm(0, 1), scipy.stats.gamma(2), scipy.stats.uniform(-1, 2)]``),
    or a dict of them by parameter name (``names`` keeps the names; None for a sequence).

    lower, upper: (d,) the supports' ends (-inf/inf where a side is open); normalised: True (each
    distribution integrates to 1, so the sum of their log densities is a normalised log prior).
    Raises TypeError for anything that is not a frozen continuous distribution."""

    normalised = True

    def __init__(self, distributions):
        import scipy.stats

        if isinstance(distributions, (str, bytes)) or not hasattr(distributions, "__iter__"):
            raise TypeError("ERROR: priors must be a sequence of frozen scipy.stats distributions, one per "
                            "parameter")
        self.names = [str(name) for name in distributions] if isinstance(distributions, Mapping) else None
        self.distributions = list(distributions.values() if self.names is not None else distributions)
        if not self.distributions:
            raise ValueError("ERROR: priors needs one distribution per parameter, got none")
        for j, prior in enumerate(self.distributions):
            which = f"prior {self._label(j)} ({_describe(prior)})"
            if isinstance(prior, (scipy.stats.rv_continuous, scipy.stats.rv_discrete)):
                raise TypeError(f"ERROR: {which} is not frozen; give its parameters, e.g. "
                                f"scipy.stats.{prior.name}(...)")
            family = getattr(prior, "dist", None)
            if isinstance(family, scipy.stats.rv_discrete):
                raise TypeError(f"ERROR: {which} is discrete; the parameters are continuous")
            if not isinstance(family, scipy.stats.rv_continuous):
                raise TypeError(f"ERROR: {which} is not a frozen univariate continuous scipy.stats "
                                "distribution")
        supports = np.array([prior.support() for prior in self.distributions], dtype=np.float64)
        if not np.all(supports[:, 0] < supports[:, 1]):
            bad = int(np.flatnonzero(~(supports[:, 0] < supports[:, 1]))[0])
            raise ValueError(f"ERROR: prior {self._label(bad)} ({_describe(self.distributions[bad])}) has "
                             f"the support {tuple(supports[bad])}, which holds no interval")
        self.lower = supports[:, 0].copy()
        self.upper = supports[:, 1].copy()
        self._unchecked = [_unchecked_logpdf(prior, low, high)
                           for prior, low, high in zip(self.distributions, self.lower, self.upper)]

    def _inside(self, x, j):
        # Strictly inside the support (an open side needs no test: the points are finite).
        low, high = self.lower[j], self.upper[j]
        return (low == -np.inf or bool(np.all(x > low))) and (high == np.inf or bool(np.all(x < high)))

    def _label(self, j):
        return repr(self.names[j]) if self.names is not None else str(j)

    @property
    def num_dimensions(self):
        return len(self.distributions)

    def log_density(self, x):
        """The log prior of a (k, d) array of points as (k,), or of one (d,) point as a float:
        the sum of the distributions' log densities, in parameter order."""
        points = np.asarray(x, dtype=np.float64)
        single = points.ndim == 1
        points = np.atleast_2d(points)
        if points.ndim != 2 or points.shape[1] != self.num_dimensions:
            raise ValueError(f"ERROR: Priors.log_density() needs points with {self.num_dimensions} "
                             f"coordinates, got the shape {np.shape(x)}")
        total = np.zeros(points.shape[0])
        for j, prior in enumerate(self.distributions):
            x = points[:, j]
            unchecked = self._unchecked[j]
            if unchecked is not None and self._inside(x, j):
                total += unchecked(x)
            else:
                total += prior.logpdf(x)
        return float(total[0]) if single else total

    __call__ = log_density

    def from_uniform(self, u):
        """Points (n, d) from uniform draws u in (0, 1), shape (n, d), through each distribution's
        quantile function: draws from the prior when u is uniform."""
        u = np.asarray(u, dtype=np.float64)
        if u.ndim != 2 or u.shape[1] != self.num_dimensions:
            raise ValueError(f"ERROR: Priors.from_uniform() needs an (n, {self.num_dimensions}) array")
        points = np.empty_like(u)
        for j, prior in enumerate(self.distributions):
            points[:, j] = prior.ppf(u[:, j])
        if not np.all(np.isfinite(points)):
            j = int(np.flatnonzero(~np.all(np.isfinite(points), axis=0))[0])
            raise ValueError(f"ERROR: prior {self._label(j)} ({_describe(self.distributions[j])}) gave a "
                             "starting point that is not finite; give initial=")
        return points

    def __repr__(self):
        return "Priors([" + ", ".join(_describe(p) for p in self.distributions) + "])"


def _values(result):
    try:
        return np.asarray(result, dtype=np.float64).reshape(-1)
    except (TypeError, ValueError):
        raise RuntimeError("ERROR: the log density must return numbers convertible to float64") from None


class PosteriorFunction:
    """log_likelihood(x) + priors.log_density(x) on (k, d) batches.

    log_likelihood: a function of a (k, d) array returning k values. Where a point's log prior is
    -inf the likelihood is not evaluated there (its log posterior is -inf): a point the prior rules
    out costs no model run."""

    def __init__(self, log_likelihood, priors):
        self.log_likelihood = log_likelihood
        self.priors = priors

    def __call__(self, points):
        log_prior = self.priors.log_density(points)
        possible = log_prior > -np.inf
        if possible.all():
            values = _values(self.log_likelihood(points))
            if values.shape[0] != log_prior.shape[0]:
                # The sampler names the wrong count.
                return values
            return values + log_prior
        # A NaN log prior stays NaN, so the sampler counts it (or raises) instead of a silent -inf.
        total = np.where(np.isnan(log_prior), np.nan, -np.inf)
        if possible.any():
            values = _values(self.log_likelihood(points[possible]))
            if values.shape[0] != int(possible.sum()):
                raise RuntimeError(f"ERROR: the log density returned {values.shape[0]} values where "
                                   f"{int(possible.sum())} were needed")
            total[possible] = values + log_prior[possible]
        return total
