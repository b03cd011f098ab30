"""Values the sampler refuses or counts: +inf, starts at zero density, NaN mid-run."""

import warnings

import numpy as np
import pytest

import zeldream
from conftest import standard_gaussian

BOX = ([-5.0] * 2, [5.0] * 2)


def beyond(limit, value):
    """The standard Gaussian, with `value` where x0 > limit."""
    def log_density(x):
        y = standard_gaussian(x)
        return np.where(x[:, 0] > limit, value, y)
    return log_density


def test_infinite_start_and_zero_density_start_are_refused():
    with pytest.raises(RuntimeError, match=r"cannot start: the target's value at its starting position is \+inf"):
        zeldream.sample(lambda x: np.full(len(x), np.inf), *BOX, draws=5, burn_in=0, seed=1, progress=False)
    with pytest.raises(RuntimeError, match="ERROR: .*every chain starts at zero density"):
        zeldream.sample(lambda x: np.full(len(x), -np.inf), *BOX, draws=5, burn_in=0, seed=1, progress=False)


@pytest.mark.parametrize("value, on_nan", [(np.inf, "reject"), (np.nan, "raise")])
def test_infinity_or_raised_nan_mid_run_names_the_chain_and_keeps_the_chains(value, on_nan):
    initial = np.column_stack([np.linspace(-3.0, -1.0, 8), np.linspace(-1.0, 1.0, 8)])
    run = zeldream.Run(beyond(1.5, value), *BOX, initial=initial, seed=2, on_nan=on_nan)
    with pytest.raises(RuntimeError, match=r"the target's value is (\+inf|NaN) at chain \d+'s proposal \("):
        for _ in range(500):
            before = run.sampler.get_chain_state()
            run.sample(draws=1, burn_in=0, progress=False)
    np.testing.assert_array_equal(run.sampler.get_chain_state(), before)


def test_nan_values_are_counted_and_rejected():
    initial = np.column_stack([np.linspace(-3.0, -1.0, 8), np.linspace(-1.0, 1.0, 8)])
    result = zeldream.sample(beyond(0.5, np.nan), *BOX, initial=initial, draws=200, burn_in=50, seed=3,
                             progress=False)
    assert result.num_nan > 0
    assert np.all(result.samples[:, :, 0] <= 0.5)
    clean = zeldream.sample(standard_gaussian, *BOX, draws=20, burn_in=10, seed=3, progress=False)
    assert clean.num_nan == 0
    with pytest.raises(ValueError, match="on_nan"):
        zeldream.sample(standard_gaussian, *BOX, draws=5, on_nan="ignore", progress=False)


def test_chains_still_at_zero_density_after_burn_in_warn():
    # Chain 0 starts where the density is zero and the kick-free plain move cannot leave it fast.
    def log_density(x):
        return np.where(x[:, 0] < 0.0, -np.inf, standard_gaussian(x))
    initial = np.column_stack([np.r_[-4.0, np.linspace(0.5, 2.0, 7)], np.zeros(8)])
    with pytest.warns(RuntimeWarning, match="1 of 8 chains are still at zero density"):
        zeldream.sample(log_density, *BOX, initial=initial, draws=5, burn_in=1, seed=4, method="plain",
                        corrections=None, progress=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zeldream.sample(standard_gaussian, *BOX, draws=5, burn_in=20, seed=4, progress=False)
