"""Noise likelihoods and the joint posterior: layouts, support, keep-alive, a calibration with
unknown sigma against its exact posterior."""

import gc
import math
import weakref

import numpy as np
import pytest

import zeldream
from conftest import alive_after_collect

LOG_2PI_HALF = 0.5 * math.log(2.0 * math.pi)
DATA = np.array([[0.3, -1.2, 2.0, 0.7], [0.1, -0.8, 2.6, 0.2]])  # 2 replicates of 4 outputs
MODEL = np.array([[0.0, -1.0, 2.2, 0.5], [0.4, -0.5, 1.9, 1.0]])  # 2 evaluations


def gaussian_groups(f, phi, groups=(0, 0, 1, 1)):
    r = DATA - f
    sigma = np.asarray(phi)[list(groups)]
    return float(np.sum(-np.log(sigma) - LOG_2PI_HALF - r * r / (2 * sigma * sigma)))


def student_t(f, phi, nu=4.0):
    (s,) = phi
    r = DATA - f
    constant = math.lgamma((nu + 1) / 2) - math.lgamma(nu / 2) - 0.5 * math.log(nu * math.pi)
    return float(np.sum(constant - math.log(s) - (nu + 1) / 2 * np.log1p(r * r / (nu * s * s))))


def heteroscedastic(f, phi):
    a, b = phi
    sigma = a + b * np.abs(f)
    r = DATA - f
    return float(np.sum(-np.log(sigma) - LOG_2PI_HALF - r * r / (2 * sigma * sigma)))


def ar1(f, phi):
    sigma, rho = phi
    r = DATA - f
    n = r.shape[1]
    squares = (1 - rho * rho) * r[:, 0] ** 2 + np.sum((r[:, 1:] - rho * r[:, :-1]) ** 2, axis=1)
    per_series = -n * (math.log(sigma) + LOG_2PI_HALF) + 0.5 * math.log(1 - rho * rho) - squares / (2 * sigma**2)
    return float(np.sum(per_series))


LIKELIHOODS = [
    (lambda: zeldream.GaussianNoiseLikelihood([0, 0, 1, 1], DATA), gaussian_groups,
     [[0.5, 1.5], [2.0, 0.3]], [0.5, -1.0]),
    (lambda: zeldream.StudentTNoiseLikelihood(4, 4.0, DATA), student_t, [[0.7], [1.9]], [0.0]),
    (lambda: zeldream.HeteroscedasticGaussianLikelihood(4, DATA), heteroscedastic,
     [[0.2, 0.5], [1.0, 0.0]], [0.2, -0.1]),
    (lambda: zeldream.AR1GaussianLikelihood(4, DATA), ar1, [[0.5, 0.6], [1.2, -0.3]], [0.5, 1.0]),
]


@pytest.mark.parametrize("make, reference, parameters, outside", LIKELIHOODS)
def test_likelihoods_read_batches_row_by_row_and_stay_nan_free(make, reference, parameters, outside):
    likelihood = make()
    assert likelihood.get_num_outputs() == 4
    assert likelihood.get_num_parameters() == len(parameters[0])
    values = likelihood.get_likelihood(MODEL, parameters)
    expected = [reference(f, phi) for f, phi in zip(MODEL, parameters)]
    np.testing.assert_allclose(values, expected, rtol=1e-12)
    np.testing.assert_allclose(likelihood.get_likelihood(MODEL, parameters, log_form=False), np.exp(expected),
                               rtol=1e-12)
    assert likelihood.get_likelihood(MODEL[:1], [outside])[0] == -np.inf
    assert likelihood.get_likelihood(MODEL[:1], [outside], log_form=False)[0] == 0.0
    with pytest.raises(ValueError, match="^ERROR:"):
        likelihood.get_likelihood(MODEL, parameters[:1])


def test_bad_likelihood_arguments_are_refused():
    for make in (lambda: zeldream.GaussianNoiseLikelihood(3, DATA),
                 lambda: zeldream.GaussianNoiseLikelihood(0, DATA),
                 lambda: zeldream.GaussianNoiseLikelihood([0, 2], DATA[:, :2]),
                 lambda: zeldream.StudentTNoiseLikelihood(4, -1.0, DATA),
                 lambda: zeldream.AR1GaussianLikelihood(4, []),
                 lambda: zeldream.HeteroscedasticGaussianLikelihood(4, [np.nan] * 4)):
        with pytest.raises(ValueError, match="^ERROR:"):
            make()


def test_the_joint_posterior_keeps_model_likelihood_and_priors_alive():
    def make():
        model = zeldream.Model(lambda x: np.repeat(x, 4, axis=1), 1, 4)
        likelihood = zeldream.GaussianNoiseLikelihood(4, DATA)
        priors = [zeldream.UniformPDF(-3.0, 3.0), zeldream.UniformPDF(0.01, 4.0)]
        posterior = zeldream.JointPosteriorFromModel(model, likelihood)
        for j, prior in enumerate(priors):
            posterior.overwrite_pdf(j, prior)
        return posterior, [weakref.ref(o) for o in (model, likelihood, *priors)]

    posterior, refs = alive_after_collect(make)
    assert (posterior.get_num_dimensions(), posterior.get_num_model_parameters(),
            posterior.get_num_noise_parameters()) == (2, 1, 1)
    value = posterior.evaluate([[0.5, 1.0]])[0]
    expected = gaussian_groups(np.full(4, 0.5), [1.0, 1.0]) + math.log(1 / 6.0) + math.log(1 / 3.99)
    assert value == pytest.approx(expected, rel=1e-12)
    del posterior
    gc.collect()
    assert all(r() is None for r in refs)


def test_a_missing_prior_or_a_mismatched_likelihood_is_an_error():
    model = zeldream.Model(lambda x: np.repeat(x, 4, axis=1), 1, 4)
    posterior = zeldream.JointPosteriorFromModel(model, zeldream.GaussianNoiseLikelihood(4, DATA))
    posterior.overwrite_pdf(0, zeldream.UniformPDF(-3.0, 3.0))
    with pytest.raises(RuntimeError, match="^ERROR:"):
        posterior.evaluate([[0.5, 1.0]])
    with pytest.raises(ValueError, match="^ERROR:"):
        posterior.overwrite_pdf(2, zeldream.UniformPDF(0.0, 1.0))
    with pytest.raises(RuntimeError, match="^ERROR:"):
        zeldream.JointPosteriorFromModel(model, zeldream.GaussianNoiseLikelihood(3, DATA[:, :3]))


def test_linear_model_with_unknown_sigma_matches_its_exact_posterior():
    """y_i = a + b t_i + noise of unknown sigma, flat priors (far wider than the posterior): theta
    is Student-t with nu = n - p - 1 around the least-squares fit with covariance
    S_min / (nu - 2) (X'X)^-1, sigma^2 inverse-gamma with mean S_min / (n - p - 3)."""
    n, p = 20, 2
    t = np.linspace(0.0, 1.0, n)
    rng = np.random.default_rng(4)
    y = 1.0 + 2.0 * t + 0.3 * rng.standard_normal(n)
    design = np.column_stack([np.ones(n), t])
    fit, residuals = np.linalg.lstsq(design, y, rcond=None)[:2]
    s_min = float(residuals[0])
    nu = n - p - 1
    covariance = s_min / (nu - 2) * np.linalg.inv(design.T @ design)

    model = zeldream.Model(lambda x: x[:, :1] + x[:, 1:2] * t, 2, n)
    posterior = zeldream.JointPosteriorFromModel(model, zeldream.GaussianNoiseLikelihood(n, y))
    for j, prior in enumerate([zeldream.UniformPDF(-10.0, 10.0), zeldream.UniformPDF(-10.0, 10.0),
                               zeldream.UniformPDF(0.01, 5.0)]):
        posterior.overwrite_pdf(j, prior)
    result = zeldream.sample(posterior, chains=8, draws=12000, burn_in=2000, seed=3, progress=False,
                             names=["a", "b", "sigma"], method="adaptive")
    assert result.method == "adaptive"
    x = result.samples
    checks = [(x[:, :, 0], fit[0]), (x[:, :, 1], fit[1]), (x[:, :, 2] ** 2, s_min / (n - p - 3)),
              ((x[:, :, 0] - fit[0]) ** 2, covariance[0, 0]), ((x[:, :, 1] - fit[1]) ** 2, covariance[1, 1]),
              ((x[:, :, 0] - fit[0]) * (x[:, :, 1] - fit[1]), covariance[0, 1])]
    for values, expected in checks:
        ess = zeldream.diagnostics.ess_bulk(values[:, :, None])[0]
        error = values.std(ddof=1) / np.sqrt(ess)
        assert abs(values.mean() - expected) < 4.0 * error
