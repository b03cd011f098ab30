"""The fitted move from Python: method="fitted", FittedMove with keyword settings and properties,
exact moments, frozen adaptation, exact resumption and the degenerate-population fallback."""

import numpy as np
import pytest

import zeldream
from conftest import standard_gaussian

# A correlated 3-D Gaussian.
COVARIANCE = np.array([[1.0, 0.8, 0.3], [0.8, 1.0, 0.5], [0.3, 0.5, 2.0]])
PRECISION = np.linalg.inv(COVARIANCE)
BOX = ([-20.0] * 3, [20.0] * 3)


def correlated_gaussian(x):
    return -0.5 * np.einsum("ki,ij,kj->k", x, PRECISION, x)


def within_monte_carlo_error(values, expected, widths=4.0):
    ess = zeldream.diagnostics.ess_bulk(values[:, :, None])[0]
    return abs(values.mean() - expected) < widths * values.std(ddof=1) / np.sqrt(ess)


@pytest.mark.parametrize("seed", [3, 4])
def test_method_fitted_samples_the_correlated_gaussian_with_its_moments(seed):
    result = zeldream.sample(correlated_gaussian, *BOX, chains=20, draws=3000, burn_in=1000, seed=seed,
                             method="fitted", progress=False)
    assert result.method == "fitted"
    x = result.samples
    for i in range(3):
        assert within_monte_carlo_error(x[:, :, i], 0.0)
        for j in range(i, 3):
            assert within_monte_carlo_error(x[:, :, i] * x[:, :, j], COVARIANCE[i, j])
    # Far past a random walk: most draws come from the fit, most of them accepted.
    assert zeldream.diagnostics.ess_bulk(x).min() > 0.2 * x.shape[0] * x.shape[1]


def test_settings_are_keywords_and_properties_and_monitoring_reads_back():
    move = zeldream.FittedMove(fit_probability=0.7, max_components=2, refit_interval=20, pairs=2,
                               bounds="reflect")
    assert (move.fit_probability, move.max_components, move.refit_interval, move.pairs) == (0.7, 2, 20, 2)
    assert "fit_probability=0.69999999999999996" in move.get_settings()
    assert "bounds=reflect" in move.get_settings()
    assert move.fit_status == "pending" and move.probability == 0.0 and move.num_components == 0
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.FittedMove(max_components=0)
    with pytest.raises(TypeError, match="^ERROR: fitted move has no setting 'archive_cap'"):
        zeldream.FittedMove(archive_cap=10)
    rebuilt = zeldream.make_move("fitted", move.get_settings())
    assert rebuilt.get_settings() == move.get_settings()


def start_run(move, seed=5):
    return zeldream.Run(standard_gaussian, [-5.0] * 3, [5.0] * 3, chains=8, seed=seed, method=move,
                        corrections=None)


def test_frozen_in_collection_and_a_saved_state_resumes_bit_for_bit():
    run = start_run(zeldream.FittedMove(refit_interval=10))
    run.sample(draws=20, burn_in=80, progress=False)
    assert run.move.fit_status == "fitted" and run.move.num_fits == 4  # at 10, 20, 40, 80
    p, fits = run.move.probability, run.move.num_fits
    state = run.move.get_state()
    chains, values = run.sampler.get_chain_state(), run.sampler.get_chain_values()
    source = run._source.get_state_bytes()
    expected = run.sample(draws=40, burn_in=0, progress=False)
    assert (run.move.probability, run.move.num_fits) == (p, fits)

    resumed = start_run(zeldream.FittedMove(refit_interval=10), seed=99)
    resumed.move.set_state(state)
    resumed.sampler.set_chain_state(chains, values)
    resumed._source.set_state(source)
    np.testing.assert_array_equal(resumed.sample(draws=40, burn_in=0, progress=False).samples,
                                  expected.samples)
    np.testing.assert_array_equal(resumed.move.get_state(), run.move.get_state())


def test_a_degenerate_population_falls_back_to_dream_and_warns():
    # Every chain starts at x2 = 0 and the DREAM move has no noise, so x2 never spreads.
    start = np.column_stack([np.linspace(-1.0, 1.0, 8), np.zeros(8)])
    move = zeldream.FittedMove(refit_interval=10, noise_scale=0.0)
    with pytest.warns(RuntimeWarning, match="no usable fit"):
        result = zeldream.sample(standard_gaussian, [-5.0] * 2, [5.0] * 2, chains=8, draws=10, burn_in=40,
                                 seed=2, method=move, initial=start, corrections=None, progress=False)
    assert move.fit_status.startswith("degenerate") and move.probability == 0.0
    assert move.num_fit_proposals == 0
    assert np.all(result.samples[:, :, 1] == 0.0)
