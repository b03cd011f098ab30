"""Sampler.collect_samples(out=...): the draws written into the caller's array, which is how
Run.sample fills its result."""

import numpy as np
import pytest

import zeldream
from conftest import standard_gaussian

BOX = ([-10.0] * 3, [10.0] * 3)


def test_out_receives_the_draws_of_a_new_array():
    fresh = zeldream.Run(standard_gaussian, *BOX, chains=6, seed=9)
    expected = fresh.sampler.collect_samples(5, 20)
    run = zeldream.Run(standard_gaussian, *BOX, chains=6, seed=9)
    out = np.full((20, 6, 3), np.nan)
    assert run.sampler.collect_samples(5, 20, out=out) is out
    np.testing.assert_array_equal(out, expected)
    np.testing.assert_array_equal(run.sampler.get_pdf_history(), fresh.sampler.get_pdf_history())


def test_unthinned_chunks_written_in_place_are_one_long_collection(monkeypatch):
    # Chunks of at most 2 transitions, each written into its slice of the result.
    monkeypatch.setattr(zeldream._sampling, "_CHUNK_MAX_VALUES", 2 * 6 * 3)
    run = zeldream.Run(standard_gaussian, *BOX, chains=6, seed=8)
    result = run.sample(draws=9, burn_in=3, progress=False)
    manual = zeldream.Run(standard_gaussian, *BOX, chains=6, seed=8)
    manual.sampler.collect_samples(3, 0)
    np.testing.assert_array_equal(result.samples, manual.sampler.collect_samples(0, 9))
    np.testing.assert_array_equal(result.log_density, manual.sampler.get_pdf_history())
    np.testing.assert_allclose(result.acceptance, manual.sampler.get_acceptance_rates(), rtol=0, atol=1e-12)


def test_an_unfit_out_is_refused_and_left_alone():
    run = zeldream.Run(standard_gaussian, *BOX, chains=6, seed=1)
    state = run.sampler.get_chain_state()
    read_only = np.zeros((4, 6, 3))
    read_only.flags.writeable = False
    cases = [
        (ValueError, np.zeros((4, 6, 2))),
        (ValueError, np.zeros((5, 6, 3))),
        (ValueError, np.zeros((4, 6, 6))[:, :, ::2]),
        (ValueError, read_only),
        (TypeError, np.zeros((4, 6, 3), dtype=np.float32)),
        (TypeError, [[0.0] * 3] * 6),
    ]
    for error, out in cases:
        with pytest.raises(error, match="^ERROR: Sampler.collect_samples"):
            run.sampler.collect_samples(0, 4, out=out)
    # Nothing was sampled.
    np.testing.assert_array_equal(run.sampler.get_chain_state(), state)
