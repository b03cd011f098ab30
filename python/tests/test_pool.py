"""sample(pool=...): a point-wise log density evaluated through any object with a map, one map call
per transition, with the draws of the serial run."""

import concurrent.futures
import multiprocessing

import numpy as np
import pytest

import zeldream

BOX = ([-4.0] * 3, [4.0] * 3)
SETTINGS = dict(chains=8, seed=12, draws=30, burn_in=20, progress=False)


def pointwise(x):
    """A correlated Gaussian of one (d,) point (module level: process pools pickle it by name)."""
    return -0.5 * (x[0] * x[0] + (x[1] - 0.5 * x[0]) ** 2 + 4.0 * x[2] * x[2])


def far_out_raises(x):
    if abs(x[0]) > 1.5:
        raise ValueError(f"far out: {x[0]}")
    return pointwise(x)


class CountingPool:
    """The builtin map, recording the size of every batch."""

    def __init__(self):
        self.batches = []

    def map(self, function, rows):
        rows = list(rows)
        self.batches.append(len(rows))
        return map(function, rows)


@pytest.fixture(scope="module")
def process_pools():
    # Forked before any test of this module starts a thread.
    context = multiprocessing.get_context("fork")
    with context.Pool(2) as pool, concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as executor:
        yield {"multiprocessing.Pool": pool, "ProcessPoolExecutor": executor}


def serial(**extra):
    return zeldream.sample(pointwise, *BOX, vectorized=False, **SETTINGS, **extra)


def test_pooled_draws_are_those_of_the_serial_run(process_pools):
    expected = serial()
    with concurrent.futures.ThreadPoolExecutor(3) as threads:
        pools = dict(process_pools, ThreadPoolExecutor=threads, counting=CountingPool())
        for name, pool in pools.items():
            result = zeldream.sample(pointwise, *BOX, pool=pool, **SETTINGS)
            np.testing.assert_array_equal(result.samples, expected.samples, err_msg=name)
            np.testing.assert_array_equal(result.log_density, expected.log_density, err_msg=name)
            np.testing.assert_array_equal(result.acceptance, expected.acceptance, err_msg=name)


def test_priors_with_a_pool_give_the_serial_draws(process_pools):
    stats = pytest.importorskip("scipy.stats")
    priors = [stats.norm(0.0, 2.0), stats.gamma(2.0), stats.uniform(-1.0, 2.0)]
    expected = zeldream.sample(pointwise, priors=priors, vectorized=False, **SETTINGS)
    result = zeldream.sample(pointwise, priors=priors, pool=process_pools["ProcessPoolExecutor"], **SETTINGS)
    np.testing.assert_array_equal(result.samples, expected.samples)
    np.testing.assert_array_equal(result.log_density, expected.log_density)
    assert result.log_likelihood is not None and result.prior.normalised


def test_one_map_call_per_transition_with_all_its_points():
    pool = CountingPool()
    # An open box: every proposal of a population move is evaluated, so every batch holds all chains.
    initial = np.random.default_rng(3).normal(size=(8, 3))
    zeldream.sample(pointwise, [-np.inf] * 3, [np.inf] * 3, initial=initial, pool=pool, method="adaptive",
                    **SETTINGS)
    assert pool.batches == [8] * (1 + SETTINGS["burn_in"] + SETTINGS["draws"])


def test_a_worker_exception_passes_on_and_the_chains_stay_accepted(process_pools):
    initial = np.random.default_rng(5).uniform(-0.5, 0.5, (8, 3))
    run = zeldream.Run(far_out_raises, *BOX, initial=initial, chains=8, seed=4,
                       pool=process_pools["multiprocessing.Pool"])
    with pytest.raises(ValueError, match="far out"):
        run.sample(draws=2000, burn_in=0, progress=False)
    state = run.sampler.get_chain_state()
    assert np.all(np.abs(state[:, 0]) <= 1.5)
    np.testing.assert_array_equal(run.sampler.get_chain_values(), [pointwise(x) for x in state])


def test_pool_arguments_are_checked():
    with pytest.raises(TypeError, match="^ERROR: pool must have a map"):
        zeldream.sample(pointwise, *BOX, pool=object(), progress=False)
    with pytest.raises(ValueError, match="^ERROR: a pool evaluates one point per call"):
        zeldream.sample(pointwise, *BOX, pool=CountingPool(), vectorized=True, progress=False)
    for wrong in (lambda x: np.zeros(2), lambda x: "1.0", lambda x: None):
        with pytest.raises(RuntimeError, match="^ERROR: the log density must return one number"):
            zeldream.sample(wrong, *BOX, pool=CountingPool(), progress=False)


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_a_dask_client_and_its_executor():
    distributed = pytest.importorskip("distributed")
    expected = serial()
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        for pool in (client.get_executor(), client):
            result = zeldream.sample(pointwise, *BOX, pool=pool, **SETTINGS)
            np.testing.assert_array_equal(result.samples, expected.samples)
            np.testing.assert_array_equal(result.log_density, expected.log_density)
