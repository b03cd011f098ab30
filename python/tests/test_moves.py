"""The sampling moves: every mode samples correctly, settings, resumable state, use while running."""

import numpy as np
import pytest

import zeldream
from conftest import standard_gaussian

# A correlated 2-D Gaussian: the adaptive and archive moves must follow the correlation.
COVARIANCE = np.array([[1.0, 0.8], [0.8, 1.0]])
PRECISION = np.linalg.inv(COVARIANCE)
BOX = ([-10.0] * 2, [10.0] * 2)


def correlated_gaussian(x):
    return -0.5 * np.einsum("ki,ij,kj->k", x, PRECISION, x)


def within_monte_carlo_error(values, expected, widths=4.0):
    """values: (draws, chains) of a function of the draws; its mean within `widths` Monte Carlo
    standard errors (sd / sqrt(bulk ESS of that function)) of `expected`."""
    ess = zeldream.diagnostics.ess_bulk(values[:, :, None])[0]
    error = values.std(ddof=1) / np.sqrt(ess)
    return abs(values.mean() - expected) < widths * error


@pytest.mark.parametrize("method, chains", [("plain", 8), ("adaptive", 8), ("archive", 3)])
def test_every_mode_samples_the_correlated_gaussian(method, chains):
    result = zeldream.sample(correlated_gaussian, *BOX, chains=chains, draws=20000, burn_in=2000, seed=7,
                             method=method, progress=False)
    assert result.method == method and result.samples.shape == (20000, chains, 2)
    x = result.samples
    moments = [(x[:, :, 0], 0.0), (x[:, :, 1], 0.0), (x[:, :, 0] ** 2, 1.0), (x[:, :, 1] ** 2, 1.0),
               (x[:, :, 0] * x[:, :, 1], 0.8)]
    for values, expected in moments:
        assert within_monte_carlo_error(values, expected)


def test_settings_are_keywords_and_properties():
    move = zeldream.ArchiveMove(max_pairs=2, bound_handling="reflect", snooker_probability=0.25,
                                archive_cap=500)
    assert (move.max_pairs, move.snooker_probability, move.archive_cap) == (2, 0.25, 500)
    assert move.bound_handling == zeldream.TypeBoundHandling.bound_reflect
    assert "pairs=2" in move.get_settings() and "bounds=reflect" in move.get_settings()
    move.bound_handling = zeldream.TypeBoundHandling.bound_fold
    move.num_crossover_values = 4
    assert move.crossover_probabilities.shape == (4,)
    assert zeldream.AdaptiveMove().outlier_interval == 1000
    refusals = [
        (dict(max_pairs=0), ValueError),
        (dict(jump_noise=1.0), ValueError),
        (dict(bound_handling="bounce"), ValueError),
        (dict(no_such_setting=1), TypeError),
    ]
    for settings, error in refusals:
        with pytest.raises(error, match="^ERROR:"):
            zeldream.AdaptiveMove(**settings)
    with pytest.raises(TypeError, match="^ERROR: adaptive move has no setting 'archive_cap'"):
        zeldream.AdaptiveMove(archive_cap=10)
    before = move.get_settings()
    with pytest.raises(ValueError, match="^ERROR:"):
        move.crossover_floor = 2.0
    assert move.get_settings() == before


def start_run(move, seed=5):
    # No corrections: every draw then comes from the run's sampler source, whose state is saved
    # beside the move's.
    return zeldream.Run(standard_gaussian, [-5.0] * 3, [5.0] * 3, chains=6, seed=seed, method=move,
                        corrections=None)


@pytest.mark.parametrize("make_move", [lambda: zeldream.AdaptiveMove(outlier_interval=7),
                                       lambda: zeldream.ArchiveMove(outlier_interval=7, append_interval=3)])
def test_a_saved_state_resumes_bit_for_bit(make_move):
    run = start_run(make_move())
    run.sample(draws=20, burn_in=30, progress=False)
    state = run.move.get_state()
    chains, values = run.sampler.get_chain_state(), run.sampler.get_chain_values()
    source = run._source.get_state_bytes()
    assert run.move.num_transitions == 50 and run.move.num_burn_in_transitions == 30
    expected = run.sample(draws=25, burn_in=15, progress=False)

    resumed = start_run(make_move(), seed=99)
    resumed.move.set_state(state)
    np.testing.assert_array_equal(resumed.move.get_state(), state)
    resumed.sampler.set_chain_state(chains, values)
    resumed._source.set_state(source)
    result = resumed.sample(draws=25, burn_in=15, progress=False)
    np.testing.assert_array_equal(result.samples, expected.samples)
    np.testing.assert_array_equal(resumed.move.get_state(), run.move.get_state())

    with pytest.raises(ValueError, match="^ERROR:"):
        resumed.move.set_state(state[:-1])
    np.testing.assert_array_equal(resumed.move.get_state(), run.move.get_state())


@pytest.mark.parametrize("make_move", [lambda: zeldream.AdaptiveMove(outlier_interval=4),
                                       lambda: zeldream.ArchiveMove(outlier_interval=4, append_interval=2)])
def test_chunked_collection_equals_one_long_one_with_adapting_moves(monkeypatch, make_move):
    # Chunks of at most 2 transitions: burn-in adaptation, outlier tests and archive appends all
    # fall across chunk boundaries.
    monkeypatch.setattr(zeldream._sampling, "_CHUNK_MAX_VALUES", 2 * 6 * 3)
    run = start_run(make_move())
    result = run.sample(draws=9, burn_in=21, thin=3, progress=False)
    manual = start_run(make_move())
    manual.sampler.collect_samples(21, 0)
    np.testing.assert_array_equal(result.samples, manual.sampler.collect_samples(0, 27)[2::3])
    np.testing.assert_array_equal(run.move.get_state(), manual.move.get_state())


def test_a_move_is_not_read_or_shared_while_a_sampler_runs_it():
    move = zeldream.AdaptiveMove()
    other = zeldream.Sampler()
    other.set_probability_weight_function(zeldream.CallbackTarget(standard_gaussian, [-5.0] * 3, [5.0] * 3))
    other.set_num_chains(6)
    other.set_move(move)
    attempts = {"read": 0}

    def log_density(x):
        if attempts["read"] == 0:
            attempts["read"] += 1
            with pytest.raises(RuntimeError, match="^ERROR: the move is in use"):
                move.get_state()
            with pytest.raises(RuntimeError, match="^ERROR: the move is in use"):
                move.max_pairs = 1
            with pytest.raises(RuntimeError, match="^ERROR: this move is in use by another sampler"):
                other.collect_samples(0, 1)
        return standard_gaussian(x)

    run = zeldream.Run(log_density, [-5.0] * 3, [5.0] * 3, chains=6, seed=1, method=move)
    run.sample(draws=5, burn_in=5, progress=False)
    assert attempts["read"] == 1
    assert move.num_transitions == 10 and move.max_pairs == 3
    assert other.collect_samples(0, 1).shape == (1, 6, 3)


def test_the_registry_keys_and_the_older_keywords_name_the_same_settings():
    move = zeldream.ArchiveMove(pairs=2, bounds="fold", initial_archive=30, crossover_values=4)
    assert (move.pairs, move.max_pairs, move.bounds, move.initial_archive, move.initial_archive_size) == \
        (2, 2, "fold", 30, 30)
    assert move.bound_handling == zeldream.TypeBoundHandling.bound_fold
    assert zeldream.ArchiveMove(max_pairs=2, bound_handling="fold", initial_archive_size=30,
                                num_crossover_values=4).get_settings() == move.get_settings()
    move.pairs = 3
    assert move.max_pairs == 3
    # A sample file's name and settings line rebuild the move.
    rebuilt = zeldream.make_move(move.get_name(), move.get_settings())
    assert isinstance(rebuilt, zeldream.ArchiveMove) and rebuilt.get_settings() == move.get_settings()
    assert {"plain", "adaptive", "archive", "multitry", "tempered", "fitted"} <= set(zeldream.moves)
    with pytest.raises(ValueError, match="^ERROR: makeMove\\(\\): no move is named 'bounce'"):
        zeldream.make_move("bounce")
    with pytest.raises(ValueError, match="has no setting 'snooker_probability'"):
        zeldream.make_move("adaptive", "snooker_probability=0.2")


def test_mode_choice_and_the_new_settings_reach_python():
    assert zeldream._core.choose_mode(2) == ("archive", 10)
    assert zeldream._core.choose_mode(200) == ("archive", 3)
    with pytest.raises(ValueError):
        zeldream._core.choose_mode(0)
    move = zeldream.ArchiveMove(mode_jump_floor=0.05, crossover_power=2.0, snooker_floor=0.0, append_chains=0,
                                burn_in_trim=0)
    settings = move.get_settings()
    for text in ("mode_jump_floor=0.05", "crossover_power=2", "snooker_floor=0", "append_chains=0",
                 "burn_in_trim=0"):
        assert text in settings
    with pytest.raises(ValueError):
        move.crossover_power = -1.0


def test_gaussian_pending_draw_resumes():
    # After one draw the sine half is pending; with it and the source's state a fresh object
    # continues bit for bit.
    source = zeldream.SeededUniformSampler(5)
    pdf = zeldream.GaussianPDF(0.0, 1.0)
    pdf.overwrite_base_uniform(source)
    pdf.get_sample()
    state, saved = pdf.get_state(), source.get_state()
    assert state[0] == 1.0
    expected = [pdf.get_sample() for _ in range(5)]
    other = zeldream.SeededUniformSampler(9)
    other.set_state(saved)
    resumed = zeldream.GaussianPDF(0.0, 1.0)
    resumed.overwrite_base_uniform(other)
    resumed.set_state(state)
    assert [resumed.get_sample() for _ in range(5)] == expected
    with pytest.raises(ValueError):
        resumed.set_state([2.0, 0.0])
