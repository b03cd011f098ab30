"""sample(priors=[...]) with frozen scipy.stats distributions: supports as bounds, prior draws as
starting points, log-likelihood plus log prior as the target, the parts kept apart."""

import numpy as np
import pytest

scipy_stats = pytest.importorskip("scipy.stats")

import zeldream
from zeldream import _priors

# A conjugate model with one parameter of each kind of support, each with its own data:
# p in [0, 1] (beta prior, binomial data), rate in [0, inf) (gamma prior, Poisson counts),
# mu in R (normal prior, normal data of known sd).
BETA_A, BETA_B, SUCCESSES, TRIALS = 2.0, 3.0, 7, 20
GAMMA_SHAPE, GAMMA_RATE = 3.0, 2.0
COUNTS = np.array([4, 2, 5, 3, 6, 1, 4, 3])
PRIOR_MEAN, PRIOR_SD, DATA_SD = 1.0, 2.0, 1.5
DATA = np.array([2.1, 3.4, 1.7, 2.9, 4.0, 2.2])


def conjugate_priors():
    return [scipy_stats.beta(BETA_A, BETA_B), scipy_stats.gamma(GAMMA_SHAPE, scale=1.0 / GAMMA_RATE),
            scipy_stats.norm(PRIOR_MEAN, PRIOR_SD)]


def conjugate_posteriors():
    precision = 1.0 / PRIOR_SD**2 + len(DATA) / DATA_SD**2
    mean = (PRIOR_MEAN / PRIOR_SD**2 + DATA.sum() / DATA_SD**2) / precision
    return [scipy_stats.beta(BETA_A + SUCCESSES, BETA_B + TRIALS - SUCCESSES),
            scipy_stats.gamma(GAMMA_SHAPE + COUNTS.sum(), scale=1.0 / (GAMMA_RATE + len(COUNTS))),
            scipy_stats.norm(mean, precision**-0.5)]


def conjugate_log_likelihood(x):
    p, rate, mu = x[:, 0], x[:, 1], x[:, 2]
    with np.errstate(divide="ignore"):
        binomial = SUCCESSES * np.log(p) + (TRIALS - SUCCESSES) * np.log1p(-p)
        poisson = COUNTS.sum() * np.log(rate) - len(COUNTS) * rate
    normal = -0.5 * np.sum((DATA[None, :] - mu[:, None]) ** 2, axis=1) / DATA_SD**2
    return binomial + poisson + normal


def within_monte_carlo_error(draws, expected, widths=5.0):
    """|estimate - expected| below `widths` Monte Carlo standard errors, the error from the bulk
    ESS of the (draws, chains) values whose mean estimates it."""
    ess = zeldream.diagnostics.ess_bulk(draws[:, :, None])[0]
    error = draws.std(ddof=1) / np.sqrt(ess)
    return abs(draws.mean() - expected) < widths * error, (draws.mean(), expected, error)


def test_conjugate_posterior_matches_its_closed_form():
    result = zeldream.sample(conjugate_log_likelihood, priors=conjugate_priors(), seed=7, draws=3000,
                             burn_in=1000, progress=False, names=["p", "rate", "mu"])
    for j, exact in enumerate(conjugate_posteriors()):
        draws = result.samples[:, :, j]
        ok, figures = within_monte_carlo_error(draws, exact.mean())
        assert ok, (result.names[j], "mean", figures)
        ok, figures = within_monte_carlo_error((draws - exact.mean()) ** 2, exact.var())
        assert ok, (result.names[j], "variance", figures)
    # The parts of the log density: likelihood plus a normalised prior, both callable on draws.
    assert result.prior.normalised
    points = result.flat()[:500]
    np.testing.assert_allclose(result.log_likelihood(points) + result.prior.log_density(points),
                               result.log_density.reshape(-1)[:500], rtol=1e-12, atol=1e-9)
    expected_prior = sum(p.logpdf(points[:, j]) for j, p in enumerate(conjugate_priors()))
    np.testing.assert_allclose(result.prior.log_density(points), expected_prior, rtol=1e-12)


def test_supports_are_the_box_and_starting_points_are_seeded_prior_draws():
    priors = [scipy_stats.uniform(-2.0, 5.0), scipy_stats.expon(loc=1.0), scipy_stats.norm(3.0, 0.5),
              scipy_stats.halfnorm(loc=-4.0, scale=2.0)]
    flat = lambda x: np.zeros(x.shape[0])
    run = zeldream.Run(flat, priors=priors, chains=600, seed=21)
    np.testing.assert_array_equal(run.lower, [-2.0, 1.0, -np.inf, -4.0])
    np.testing.assert_array_equal(run.upper, [3.0, np.inf, np.inf, np.inf])
    start = run.sampler.get_chain_state()
    np.testing.assert_array_equal(start, zeldream.Run(flat, priors=priors, chains=600, seed=21)
                                  .sampler.get_chain_state())
    assert not np.array_equal(start, zeldream.Run(flat, priors=priors, chains=600, seed=22)
                              .sampler.get_chain_state())
    # The starting points are independent draws of each prior (600 of them).
    for j, prior in enumerate(priors):
        assert scipy_stats.kstest(start[:, j], prior.cdf).pvalue > 1e-3, j
    # A flat likelihood: the chains sample the prior, and never leave the supports.
    result = run.sample(draws=300, burn_in=0, progress=False)
    assert np.all(result.samples >= run.lower) and np.all(result.samples <= run.upper)
    for j, prior in enumerate(priors):
        ok, figures = within_monte_carlo_error(result.samples[:, :, j], prior.mean())
        assert ok, (j, figures)


def test_pointwise_likelihood_and_named_priors_agree_with_the_vectorised_listed_ones():
    pointwise = lambda x: float(conjugate_log_likelihood(x[None, :])[0])
    batch = zeldream.sample(conjugate_log_likelihood, priors=conjugate_priors(), seed=3, draws=40, burn_in=10,
                            progress=False)
    named = zeldream.sample(conjugate_log_likelihood, priors=dict(zip("abc", conjugate_priors())), seed=3,
                            draws=40, burn_in=10, progress=False)
    assert named.names == ["a", "b", "c"] and batch.names == ["x0", "x1", "x2"]
    np.testing.assert_array_equal(batch.samples, named.samples)
    single = zeldream.sample(pointwise, priors=conjugate_priors(), seed=3, draws=40, burn_in=10,
                             progress=False, vectorized=False)
    np.testing.assert_array_equal(batch.samples, single.samples)
    np.testing.assert_array_equal(batch.log_density, single.log_density)


def test_the_log_prior_is_scipys_for_every_family_inside_and_on_the_supports():
    families = [scipy_stats.norm(1, 2), scipy_stats.uniform(-1, 3), scipy_stats.beta(2, 5),
                scipy_stats.beta(0.5, 0.5), scipy_stats.gamma(3, scale=0.5), scipy_stats.expon(loc=1),
                scipy_stats.halfnorm(loc=-4, scale=2), scipy_stats.lognorm(0.5, scale=2.0), scipy_stats.t(3),
                scipy_stats.cauchy(), scipy_stats.truncnorm(-1, 2), scipy_stats.invgamma(3),
                scipy_stats.weibull_min(1.5), scipy_stats.loguniform(1e-3, 10), scipy_stats.laplace(),
                scipy_stats.skewnorm(3), scipy_stats.triang(0.3, loc=-1, scale=2)]
    priors = _priors.Priors(families)
    points = priors.from_uniform(np.random.default_rng(2).uniform(size=(200, len(families))))
    # Every finite end of a support, and a point beyond it, once per family among the points
    # (the sampler never asks beyond, a user of result.prior may).
    for j in range(len(families)):
        for k, (end, beyond) in enumerate(((priors.lower[j], -1.0), (priors.upper[j], 1.0))):
            if np.isfinite(end):
                points[k, j] = end
                points[2 + k, j] = end + beyond
    with np.errstate(all="ignore"):
        expected = sum(p.logpdf(points[:, j]) for j, p in enumerate(families))
        np.testing.assert_allclose(priors.log_density(points), expected, rtol=1e-13, atol=0)
        for j, prior in enumerate(families):
            inside = points[4:, j:j + 1]
            np.testing.assert_array_equal(_priors.Priors([prior]).log_density(inside), prior.logpdf(inside[:, 0]))


def test_the_likelihood_is_not_called_where_the_prior_rules_a_point_out():
    seen = []

    def likelihood(x):
        seen.append(x.copy())
        return -np.sum(x, axis=1)

    # beta(2, 2) has density 0 at both ends of its support.
    priors = _priors.Priors([scipy_stats.beta(2, 2), scipy_stats.norm()])
    target = _priors.PosteriorFunction(likelihood, priors)
    points = np.array([[0.0, 1.0], [0.5, 2.0], [1.0, 0.0], [0.25, -1.0]])
    values = target(points)
    assert len(seen) == 1
    np.testing.assert_array_equal(seen[0], points[[1, 3]])
    assert values[0] == -np.inf and values[2] == -np.inf
    expected = -points[[1, 3]].sum(axis=1) + scipy_stats.beta(2, 2).logpdf(points[[1, 3], 0]) + \
        scipy_stats.norm().logpdf(points[[1, 3], 1])
    np.testing.assert_allclose(values[[1, 3]], expected, rtol=1e-14)
    # No call at all when every point is ruled out.
    target(points[[0, 2]])
    assert len(seen) == 1


def test_bad_priors_are_refused_with_an_error_message():
    likelihood = lambda x: np.zeros(x.shape[0])
    cases = [
        (TypeError, dict(priors=[scipy_stats.norm])),
        (TypeError, dict(priors=[scipy_stats.poisson(3.0)])),
        (TypeError, dict(priors=[scipy_stats.multivariate_normal(np.zeros(2))])),
        (TypeError, dict(priors=["norm"])),
        (TypeError, dict(priors=scipy_stats.norm())),
        (ValueError, dict(priors=[])),
        (ValueError, dict(priors=[scipy_stats.norm()], initial=np.zeros((5, 2)))),
    ]
    for error, extra in cases:
        with pytest.raises(error, match="^ERROR:"):
            zeldream.sample(likelihood, seed=1, progress=False, **extra)
    with pytest.raises(ValueError, match="^ERROR: with priors the box is their supports"):
        zeldream.sample(likelihood, [0.0], [1.0], priors=[scipy_stats.norm()], progress=False)
    for wrong, message in ((lambda x: ["a number"] * x.shape[0], "numbers convertible to float64"),
                           (lambda x: np.zeros(x.shape[0] + 1), "returned")):
        with pytest.raises(RuntimeError, match="^ERROR: the log density .*" + message):
            zeldream.sample(wrong, priors=[scipy_stats.norm()], progress=False)
    model = zeldream.Model(lambda x: x.copy(), 1, 1)
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.sample(zeldream.PosteriorFromModel(model), priors=[scipy_stats.norm()], progress=False)
