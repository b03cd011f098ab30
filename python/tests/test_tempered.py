"""The tempered move from Python: mode hopping where the adaptive move stays put, the result's
beta = 1 chains and ladder, the log evidence of a tempered run, settings and sample files."""

import math

import numpy as np
import pytest
import scipy.stats as st

import zeldream
from zeldream import _core

needs_hdf5 = pytest.mark.skipif(not zeldream.HAS_HDF5, reason="zeldream built without HDF5")


def mixture(x):
    """Unit Gaussians in 10-D at x0 = -10 (weight 0.3) and x0 = +10 (weight 0.7)."""
    rest = np.sum(x[:, 1:] ** 2, axis=1)
    a = math.log(0.3) - 0.5 * ((x[:, 0] + 10.0) ** 2 + rest)
    b = math.log(0.7) - 0.5 * ((x[:, 0] - 10.0) ** 2 + rest)
    return np.logaddexp(a, b)


def lighter_mode_starts(chains, seed):
    x = np.random.default_rng(seed).uniform(-1.0, 1.0, size=(chains, 10))
    x[:, 0] -= 10.0
    return x


def share_in_heavier_mode(samples):
    """The share of draws with x0 > 0 and its Monte Carlo error: swaps correlate the chains, so
    the error comes from the bulk ESS of the share per draw (one series)."""
    per_draw = (samples[:, :, 0] > 0.0).mean(axis=1)
    ess = float(_core.ess_bulk(per_draw.reshape(-1, 1, 1))[0][0])
    ess = min(ess, len(per_draw)) if math.isfinite(ess) and ess > 0 else 1.0
    return per_draw.mean(), per_draw.std(ddof=1) / math.sqrt(ess)


def test_the_tempered_move_finds_both_modes_where_the_adaptive_move_stays_in_its_own():
    box = ([-40.0] * 10, [40.0] * 10)
    setup = dict(draws=5000, burn_in=2000, seed=12, progress=False, initial=lighter_mode_starts(96, 1))
    tempered = zeldream.sample(mixture, *box, method=zeldream.TemperedMove(rungs=8, max_temperature=100.0),
                               **setup)
    assert tempered.samples.shape == (5000, 12, 10)
    share, se = share_in_heavier_mode(tempered.samples)
    assert abs(share - 0.7) < 4.0 * se, (share, se)
    assert np.all(tempered.ladder.swap_acceptance > 0.05)

    adaptive = zeldream.sample(mixture, *box, method="adaptive", **setup)
    assert adaptive.samples.shape == (5000, 96, 10)
    assert share_in_heavier_mode(adaptive.samples)[0] == 0.0


Y = np.array([1.0, -0.5, 2.0])
PRIOR_SD = 3.0


def gaussian_log_likelihood(x):
    return np.sum(-0.5 * math.log(2.0 * math.pi) - 0.5 * (Y - x) ** 2, axis=1)


def test_the_log_evidence_of_a_conjugate_gaussian_matches_its_closed_form():
    exact = float(np.sum(st.norm(0.0, math.hypot(PRIOR_SD, 1.0)).logpdf(Y)))
    move = zeldream.TemperedMove(rungs=8, max_temperature=math.inf)
    result = zeldream.sample(gaussian_log_likelihood, priors=[st.norm(0.0, PRIOR_SD)] * 3, method=move,
                             chains=64, draws=3000, burn_in=1500, seed=5, progress=False)
    ladder = result.ladder
    assert ladder.likelihood_tempered and ladder.log_base_mass == 0.0
    assert ladder.betas[0] == 1.0 and ladder.betas[-1] == 0.0 and np.all(np.diff(ladder.betas) < 0)
    assert [v.shape for v in ladder.log_likelihood] == [(3000, 8)] * 8
    # The recorded rung's log-likelihood is the log density less the log prior.
    np.testing.assert_allclose(ladder.log_likelihood[0],
                               result.log_density - result.prior.log_density(result.flat()).reshape(3000, 8),
                               atol=1e-9)
    for method in ("stepping_stone", "thermodynamic"):
        log_z, se = zeldream.tempered_log_evidence(result, method)
        assert se > 0.0
        assert abs(log_z - exact) < 3.0 * se, (method, log_z, se, exact)

    short = zeldream.sample(gaussian_log_likelihood, priors=[st.norm(0.0, PRIOR_SD)] * 3, method="tempered",
                            draws=50, burn_in=50, seed=5, progress=False)
    with pytest.raises(ValueError, match="^ERROR: tempered_log_evidence\\(\\): the ladder ends at beta"):
        zeldream.tempered_log_evidence(short, "thermodynamic")
    with pytest.raises(ValueError, match="^ERROR: tempered_log_evidence\\(\\): method is"):
        zeldream.tempered_log_evidence(result, "bridge")
    plain = zeldream.sample(gaussian_log_likelihood, priors=[st.norm(0.0, PRIOR_SD)] * 3, draws=20, burn_in=0,
                            seed=5, progress=False)
    assert plain.ladder is None
    with pytest.raises(ValueError, match="^ERROR: tempered_log_evidence\\(\\): the result has no ladder"):
        zeldream.tempered_log_evidence(plain, "stepping_stone")


def test_settings_are_keywords_and_properties_and_rebuild_the_move():
    move = zeldream.TemperedMove(rungs=5, swap_interval=2, max_temperature=50.0, adapt_ladder=0,
                                 mode_jump_probability=0.3, bounds="reflect")
    assert (move.rungs, move.swap_interval, move.max_temperature, move.adapt_ladder) == (5, 2, 50.0, 0)
    assert move.mode_jump_probability == 0.3 and move.bounds == "reflect"
    assert len(move.betas) == 5 and move.betas[0] == 1.0
    np.testing.assert_allclose(move.betas[-1], 1.0 / 50.0)
    move.max_temperature = math.inf
    assert move.betas[-1] == 0.0
    rebuilt = zeldream.make_move("tempered", move.get_settings())
    assert isinstance(rebuilt, zeldream.TemperedMove) and rebuilt.get_settings() == move.get_settings()
    assert zeldream.moves["tempered"] is zeldream.TemperedMove
    assert move.recorded_chains(10) == [True] * 2 + [False] * 8
    with pytest.raises(ValueError, match="^ERROR: TemperedMove::setNumRungs\\(\\)"):
        move.rungs = 1
    with pytest.raises(TypeError, match="has no setting 'temperature'"):
        zeldream.TemperedMove(temperature=3.0)
    with pytest.raises(RuntimeError, match="^ERROR: TemperedMove::beginTransition\\(\\)"):
        zeldream.sample(gaussian_log_likelihood, [-5.0] * 3, [5.0] * 3, chains=10, method=zeldream.TemperedMove(),
                        draws=5, burn_in=0, progress=False)


def test_running_until_converged_judges_and_returns_the_beta_one_chains():
    run = zeldream.Run(gaussian_log_likelihood, [-6.0] * 3, [6.0] * 3, chains=12, seed=2,
                       method=zeldream.TemperedMove(rungs=3, max_temperature=100.0))
    result = run.sample_until_converged(burn_in=500, batch=500, max_transitions=20000, min_ess=100,
                                        max_rhat=1.05, progress=False)
    assert result.converged
    assert result.samples.shape[1:] == (4, 3) and result.log_density.shape[1] == 4
    assert result.ladder is not None and len(result.ladder.betas) == 3


@needs_hdf5
def test_an_interrupted_tempered_file_run_resumes_bit_for_bit(tmp_path):
    setup = dict(chains=12, seed=3, progress=False, burn_in=30)
    box = ([-6.0] * 3, [6.0] * 3)

    def method():
        return zeldream.TemperedMove(rungs=3, max_temperature=20.0)

    whole = zeldream.sample(gaussian_log_likelihood, *box, draws=250, method=method(), **setup)
    calls = {"n": 0}

    def crashing(x):
        calls["n"] += 1
        if calls["n"] > 1 + 30 + 150:
            raise KeyboardInterrupt
        return gaussian_log_likelihood(x)

    path = tmp_path / "tempered.h5"
    with pytest.raises(KeyboardInterrupt):
        zeldream.sample(crashing, *box, draws=250, file=path, method=method(), **setup)
    resumed = zeldream.sample(gaussian_log_likelihood, *box, draws=250, file=path, method=method(), **setup)
    assert resumed.samples.shape == (250, 4, 3)
    np.testing.assert_array_equal(resumed.samples, whole.samples)
    np.testing.assert_array_equal(resumed.log_density, whole.log_density)
