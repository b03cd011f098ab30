"""The multiple-try move from Python: its keywords and properties, sample(method="multitry"), exact
moments on a correlated Gaussian, resuming from its state, and a model that fails in either batch."""

import numpy as np
import pytest

import zeldream

COVARIANCE = np.array([[1.0, 0.8], [0.8, 1.0]])
PRECISION = np.linalg.inv(COVARIANCE)
BOX = ([-10.0] * 2, [10.0] * 2)


def correlated_gaussian(x):
    return -0.5 * np.einsum("ki,ij,kj->k", x, PRECISION, x)


def within_monte_carlo_error(values, expected, widths=4.0):
    """values: (draws, chains); the mean within `widths` standard errors from the bulk ESS."""
    ess = zeldream.diagnostics.ess_bulk(values[:, :, None])[0]
    return abs(values.mean() - expected) < widths * values.std(ddof=1) / np.sqrt(ess)


def test_keywords_properties_and_the_settings_line():
    move = zeldream.MultiTryMove(tries=3, pairs=2, archive_cap=500, bounds="reflect")
    assert isinstance(move, zeldream.DREAMMove) and move.get_name() == "multitry"
    assert (move.tries, move.pairs, move.max_pairs, move.archive_cap, move.bounds) == (3, 2, 2, 500, "reflect")
    assert move.get_settings().startswith("tries=3 pairs=2 ")
    assert "snooker_probability" not in move.get_settings()
    move.tries = 7
    assert move.tries == 7 and move.archive_size == 0
    rebuilt = zeldream.make_move("multitry", move.get_settings())
    assert isinstance(rebuilt, zeldream.MultiTryMove) and rebuilt.get_settings() == move.get_settings()
    assert zeldream.moves["multitry"] is zeldream.MultiTryMove
    with pytest.raises(ValueError, match="^ERROR:"):
        zeldream.MultiTryMove(tries=0)
    with pytest.raises(TypeError, match="^ERROR: multitry move has no setting 'snooker_probability'"):
        zeldream.MultiTryMove(snooker_probability=0.1)


def test_sample_with_the_method_name_follows_the_correlated_gaussian():
    result = zeldream.sample(correlated_gaussian, *BOX, chains=3, draws=6000, burn_in=1000, seed=5,
                             method="multitry", progress=False)
    assert result.method == "multitry" and result.samples.shape == (6000, 3, 2)
    assert result.settings.startswith("tries=5 ")
    x = result.samples
    for values, expected in [(x[:, :, 0], 0.0), (x[:, :, 1], 0.0), (x[:, :, 0] ** 2, 1.0),
                             (x[:, :, 1] ** 2, 1.0), (x[:, :, 0] * x[:, :, 1], 0.8)]:
        assert within_monte_carlo_error(values, expected)


class Boom(Exception):
    pass


def start_run(log_density, seed=5):
    # No corrections: every draw comes from the run's source, whose state is saved beside the move's.
    return zeldream.Run(log_density, *BOX, chains=3, seed=seed, corrections=None,
                        method=zeldream.MultiTryMove(tries=4, outlier_interval=7, append_interval=3))


def saved(run):
    return (run.move.get_state(), run.sampler.get_chain_state(), run.sampler.get_chain_values(),
            run._source.get_state_bytes())


def test_a_saved_state_resumes_bit_for_bit():
    run = start_run(correlated_gaussian)
    run.sample(draws=20, burn_in=30, progress=False)
    state, chains, values, source = saved(run)
    expected = run.sample(draws=25, burn_in=15, progress=False)

    resumed = start_run(correlated_gaussian, seed=99)
    resumed.move.set_state(state)
    resumed.sampler.set_chain_state(chains, values)
    resumed._source.set_state(source)
    result = resumed.sample(draws=25, burn_in=15, progress=False)
    np.testing.assert_array_equal(result.samples, expected.samples)
    np.testing.assert_array_equal(resumed.move.get_state(), run.move.get_state())


@pytest.mark.parametrize("failing_batch", [0, 1])
def test_a_model_failing_in_either_batch_leaves_the_run_as_it_was(failing_batch):
    # Per transition: the candidates inside the box in one call, then the reference points inside.
    calls = {"n": 0, "fail_at": None}

    def log_density(x):
        calls["n"] += 1
        if calls["n"] == calls["fail_at"]:
            raise Boom("model failed")
        return correlated_gaussian(x)

    run = start_run(log_density)
    run.sample(draws=10, burn_in=10, progress=False)
    before = saved(run)
    calls["fail_at"] = calls["n"] + 1 + failing_batch
    with pytest.raises(Boom, match="model failed"):
        run.sampler.collect_samples(0, 1)
    after = saved(run)
    for kept, now in zip(before[:3], after[:3]):
        np.testing.assert_array_equal(kept, now)
    # With the source put back, the transition repeats as if nothing had happened.
    run._source.set_state(before[3])
    calls["fail_at"] = None
    first = calls["n"]
    repeated = run.sampler.collect_samples(0, 1)
    assert calls["n"] - first == 2
    reference = start_run(correlated_gaussian)
    reference.sample(draws=10, burn_in=10, progress=False)
    np.testing.assert_array_equal(repeated, reference.sampler.collect_samples(0, 1))
