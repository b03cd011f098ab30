"""The generalized likelihood, residual draws, posterior predictive draws and their plots."""

import math

import numpy as np
import pytest

import zeldream
import zeldream.plot

# The golden script's data (tests/generalized_likelihood_golden.py): two replicate series of six
# outputs and one model output.
DATA = np.array([[1.3, 0.9, 2.4, 1.7, 0.6, 1.1], [1.0, 1.2, 2.1, 2.0, 0.4, 1.4]])
MODEL = np.array([1.1, 1.0, 2.0, 1.9, 0.7, 1.2])

GOLDEN = [
    # (ar_order, fixed, box_cox, shift, parameters, expected): the script's values, reached with
    # some parameters fixed (they drop out of the order).
    (0, {}, False, 0.0, [0.2, 0.1, 0.3, 1.4], 0.2750116784921306),
    (1, {"beta": -0.5}, False, 0.0, [0.15, 0.05, 0.7, 0.6], -1.7899073506186787),
    (2, {"sigma1": 0.2, "phi_2": -0.3}, False, 0.0, [0.1, 0.8, 1.2, 0.5], -2.5144952704087498),
    (1, {}, True, 0.5, [0.2, 0.1, 0.2, 1.1, 0.4, 0.3], -2.152647545692369),
    (0, {"lambda": 0.0, "xi": 0.9}, True, 0.0, [0.1, 0.05, 0.0], -15.137830708342515),
]


@pytest.mark.parametrize("order, fixed, box_cox, shift, parameters, expected", GOLDEN)
def test_generalized_likelihood_matches_golden_values_with_fixed_parameters_left_out(
        order, fixed, box_cox, shift, parameters, expected):
    likelihood = zeldream.GeneralizedLikelihood(6, DATA, ar_order=order, fixed=fixed, box_cox=box_cox,
                                                shift=shift)
    names = ["sigma0", "sigma1", "beta", "xi", "phi_1", "phi_2"][:4 + order] + (["lambda"] if box_cox else [])
    assert likelihood.parameter_names == [name for name in names if name not in fixed]
    assert likelihood.get_num_parameters() == len(parameters)
    assert likelihood.get_likelihood([MODEL], [parameters])[0] == pytest.approx(expected, rel=1e-12)
    full = likelihood.full_parameters(parameters)
    assert len(full) == len(names) and all(full[names.index(k)] == v for k, v in fixed.items())


def test_generalized_likelihood_refuses_unknown_or_unused_names_and_bad_values():
    for kwargs in ({"fixed": {"gamma": 1.0}}, {"fixed": {"phi_1": 0.5}}, {"fixed": {"lambda": 0.5}},
                   {"ar_order": 3}, {"fixed": {"beta": 1.5}}, {"box_cox": True, "shift": -5.0}):
        with pytest.raises(ValueError, match="^ERROR:"):
            zeldream.GeneralizedLikelihood(6, DATA, **kwargs)
    likelihood = zeldream.GeneralizedLikelihood(6, DATA, ar_order=1)
    assert likelihood.get_likelihood([MODEL], [[0.2, 0.1, 0.0, 1.0, 1.0]])[0] == -np.inf
    with pytest.raises(ValueError, match="^ERROR:"):
        likelihood.innovations(MODEL, [0.2, 0.1, 0.0, 1.0, 1.0])


def test_innovations_are_the_standardised_residuals_in_the_gaussian_limit():
    likelihood = zeldream.GeneralizedLikelihood(6, DATA, fixed={"beta": 0.0, "xi": 1.0})
    a = likelihood.innovations(MODEL, [0.2, 0.1])
    np.testing.assert_allclose(a, (DATA - MODEL) / (0.2 + 0.1 * MODEL), rtol=1e-14)


NOISE = [
    (lambda: zeldream.GaussianNoiseLikelihood(6, DATA), [0.3]),
    (lambda: zeldream.StudentTNoiseLikelihood(6, 0.0, DATA), [0.3, 5.0]),
    (lambda: zeldream.HeteroscedasticGaussianLikelihood(6, DATA), [0.2, 0.1]),
    (lambda: zeldream.AR1GaussianLikelihood(6, DATA), [0.3, 0.5]),
    (lambda: zeldream.GeneralizedLikelihood(6, DATA, ar_order=2), [0.1, 0.1, 0.5, 1.5, 0.5, -0.3]),
    (lambda: zeldream.GeneralizedLikelihood(6, DATA, box_cox=True), [0.1, 0.1, 0.5, 1.5, 0.3]),
]


@pytest.mark.parametrize("make, parameters", NOISE)
def test_every_noise_likelihood_draws_reproducible_replicates(make, parameters):
    likelihood = make()
    model = np.vstack([MODEL, MODEL + 0.5])
    phi = [parameters, parameters]
    first = likelihood.draw(model, phi, seed=7)
    assert first.shape == (2, 6) and np.all(np.isfinite(first))
    np.testing.assert_array_equal(first, likelihood.draw(model, phi, seed=7))
    assert not np.array_equal(first, likelihood.draw(model, phi, seed=8))
    # A source continues its stream: two calls on one source are one call of twice the rows.
    source = zeldream.SeededUniformSampler(7)
    np.testing.assert_array_equal(first[:1], likelihood.draw(model[:1], phi[:1], seed=source))
    observed = likelihood.draw_observations(model, phi, seed=7)
    assert observed.shape == (2, 6) and np.all(np.isfinite(observed))
    with pytest.raises(ValueError, match="^ERROR:"):
        likelihood.draw(model, phi[:1], seed=1)


def test_gaussian_residual_draws_have_the_likelihoods_variance():
    likelihood = zeldream.GaussianNoiseLikelihood(6, DATA)
    count = 4000
    r = likelihood.draw(np.tile(MODEL, (count, 1)), np.full((count, 1), 0.3), seed=1).ravel()
    # The variance of the sample variance of normal draws is 2 sigma^4 / (N - 1).
    assert abs(r.var(ddof=1) - 0.09) < 5 * math.sqrt(2 * 0.09**2 / (r.size - 1))
    assert abs(r.mean()) < 5 * 0.3 / math.sqrt(r.size)


def test_skew_exponential_power_draws_and_density_agree():
    sep = zeldream.SkewExponentialPower(0.5, 1.5)
    a = sep.draw(20000, seed=2)
    # Standardised: zero mean and unit variance within their Monte Carlo errors (the variance's
    # from the spread of the squares).
    assert abs(a.mean()) < 5 * a.std() / math.sqrt(a.size)
    assert abs(np.mean(a * a) - 1) < 5 * math.sqrt(np.var(a * a) / a.size)
    # The fraction below zero is the integral of the density up to zero.
    grid = np.linspace(-30.0, 0.0, 300001)
    density = np.exp(sep.log_density(grid))
    below = np.sum(0.5 * (density[1:] + density[:-1]) * np.diff(grid))
    assert abs(np.mean(a < 0) - below) < 5 * math.sqrt(below * (1 - below) / a.size)


class Line:
    """y = a + b t at 20 times."""
    times = np.linspace(0.0, 1.0, 20)

    def __call__(self, theta):
        return theta[:, :1] + theta[:, 1:2] * self.times


def test_predict_thins_evenly_and_bands_the_draws():
    model = zeldream.Model(Line(), 2, 20)
    likelihood = zeldream.GeneralizedLikelihood(20, np.ones(20), fixed={"beta": 0.0, "xi": 1.0, "sigma1": 0.0})
    rng = np.random.default_rng(0)
    samples = np.column_stack([rng.normal(1.0, 0.1, 500), rng.normal(2.0, 0.1, 500), np.full(500, 0.2)])
    pred = zeldream.predict(samples.reshape(100, 5, 3), model, likelihood, draws=50, seed=4)
    assert pred.num_draws == 50 and pred.outputs.shape == (50, 20) and pred.observations.shape == (50, 20)
    np.testing.assert_array_equal(pred.parameters, samples[np.arange(50) * 10])
    np.testing.assert_allclose(pred.outputs, Line()(pred.parameters), rtol=1e-15)
    assert pred.output_bands.shape == (3, 20)
    assert np.all(np.diff(pred.output_bands, axis=0) >= 0) and np.all(np.diff(pred.observation_bands, axis=0) >= 0)
    low, high = pred.band(0.95)
    inner_low, inner_high = pred.band(0.95, total=False)
    assert np.all(low < inner_low) and np.all(inner_high < high)  # noise widens the band
    again = zeldream.predict(samples.reshape(100, 5, 3), model, likelihood, draws=50, seed=4)
    np.testing.assert_array_equal(pred.observations, again.observations)

    outputs_only = zeldream.predict(samples[:, :2], model, draws=10)
    assert outputs_only.observations is None and outputs_only.observation_bands is None
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.predict(samples[:, :2], model, likelihood, draws=10)
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.predict(samples, model, likelihood, draws=0)
    with pytest.raises(ValueError, match="^ERROR:"):
        pred.band(1.5)


def test_calibration_with_the_generalized_likelihood_and_its_pictures(tmp_path):
    """A line with heteroscedastic Gaussian noise, sigma0 and sigma1 sampled: the prediction's
    total band holds the data, and both pictures are written."""
    import matplotlib.image

    times = Line.times
    truth = [1.0, 2.0, 0.05, 0.1]
    rng = np.random.default_rng(3)
    y = truth[0] + truth[1] * times + rng.normal(size=times.size) * (truth[2] + truth[3] * (truth[0] + truth[1] * times))
    model = zeldream.Model(Line(), 2, times.size)
    likelihood = zeldream.GeneralizedLikelihood(times.size, y, fixed={"beta": 0.0, "xi": 1.0})
    posterior = zeldream.JointPosteriorFromModel(model, likelihood)
    for j, prior in enumerate([zeldream.UniformPDF(-5.0, 5.0), zeldream.UniformPDF(-5.0, 5.0),
                               zeldream.UniformPDF(0.001, 1.0), zeldream.UniformPDF(0.0, 1.0)]):
        posterior.overwrite_pdf(j, prior)
    result = zeldream.sample(posterior, chains=8, draws=1500, burn_in=1500, seed=5, progress=False)
    pred = zeldream.predict(result, model, likelihood, draws=1000, seed=6)
    low, high = pred.band(0.99)
    assert np.mean((low <= y) & (y <= high)) >= 0.9

    figure = zeldream.plot.predictive(pred, times, y, path=str(tmp_path / "predictive.png"))
    assert figure.axes and (tmp_path / "predictive.png").stat().st_size > 0
    best = result.flat()[np.argmax(result.log_density.ravel())]
    a = likelihood.innovations(model.evaluate(best[None, :2])[0], best[2:])
    zeldream.plot.residuals(a, beta=0.0, xi=1.0, path=str(tmp_path / "residuals.png"))
    for name in ("predictive", "residuals"):
        image = matplotlib.image.imread(str(tmp_path / f"{name}.png"))
        assert image.std() > 0.05  # not blank
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.plot.predictive(pred, times[:-1], y)
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.plot.residuals([0.5])
