"""Shared helpers of the zeldream tests."""

import gc
import os

import numpy as np
import pytest

os.environ.setdefault("MPLBACKEND", "Agg")


def standard_gaussian(x):
    """Log density of the standard Gaussian, written per coordinate so that a (k, d) batch and a
    (d,) point give bit-identical values."""
    total = 0.0
    for j in range(x.shape[-1]):
        total = total - 0.5 * x[..., j] * x[..., j]
    return total


@pytest.fixture
def gaussian():
    return standard_gaussian


def mean_within_monte_carlo_error(result, expected_mean, widths=5.0):
    """|mean - expected| below `widths` Monte Carlo standard errors (sd / sqrt(bulk ESS))."""
    flat = result.flat()
    error = flat.std(axis=0, ddof=1) / np.sqrt(result.ess_bulk)
    return np.all(np.abs(flat.mean(axis=0) - expected_mean) < widths * error)


def alive_after_collect(make_holder):
    """make_holder() -> (holder, [weakrefs of what it must keep alive]). Checks the referents stay
    alive while the holder lives, and go with it."""
    holder, refs = make_holder()
    gc.collect()
    assert all(r() is not None for r in refs)
    return holder, refs
