"""The sampler's thinned collection, progress callback and run until converged."""

import gc
import math
import weakref

import numpy as np
import pytest

import zeldream
from conftest import standard_gaussian


def make_sampler(seed=4, move=None, chains=6):
    sampler = zeldream.Sampler()
    sampler.set_probability_weight_function(zeldream.CallbackTarget(standard_gaussian, [-5.0] * 2, [5.0] * 2))
    sampler.set_num_chains(chains)
    sampler.overwrite_base_uniform(zeldream.SeededUniformSampler(seed))
    sampler.set_move(move)
    return sampler


def test_thinned_collection_stores_every_thin_th_transition():
    thinned, whole = make_sampler(), make_sampler()
    samples = thinned.collect_samples(5, 10, thin=3)
    assert samples.shape == (10, 6, 2)
    np.testing.assert_array_equal(samples, whole.collect_samples(5, 30)[2::3])
    np.testing.assert_array_equal(thinned.get_pdf_history(), whole.get_pdf_history()[2::3])
    np.testing.assert_array_equal(thinned.get_acceptance_rates(), whole.get_acceptance_rates())
    with pytest.raises(ValueError, match="^ERROR:"):
        thinned.collect_samples(0, 1, thin=0)


def test_progress_callback_reports_and_may_stop_a_collection():
    sampler = make_sampler()
    calls = []
    sampler.set_progress_callback(lambda *report: calls.append(report), every=4)
    sampler.collect_samples(6, 5, thin=2)
    assert [c[0] for c in calls] == [4, 8, 12, 16]
    assert all(c[1:3] == (16, 6) for c in calls)
    assert math.isnan(calls[0][3]) and not math.isnan(calls[1][3])
    assert calls[-1][3] == pytest.approx(sampler.get_acceptance_rates().mean())

    class Stop(Exception):
        pass

    def stop_at_three(done, total, burn_in, acceptance):
        # The sampler is busy while it reports: calls back into it are refused.
        with pytest.raises(RuntimeError, match="^ERROR: the sampler is already running"):
            sampler.get_chain_state()
        if done == 3:
            raise Stop()

    sampler.set_progress_callback(stop_at_three)
    with pytest.raises(Stop):
        sampler.collect_samples(0, 10)
    assert sampler.get_pdf_history().shape == (3, 6)
    sampler.set_progress_callback(None)
    assert sampler.collect_samples(0, 2).shape == (2, 6, 2)


def test_a_progress_callback_that_holds_its_sampler_is_collected():
    class Monitor:
        def __init__(self):
            self.sampler = make_sampler()
            self.sampler.set_progress_callback(self.report)
            self.done = 0

        def report(self, done, total, burn_in, acceptance):
            self.done = done

    monitor = Monitor()
    monitor.sampler.collect_samples(2, 3)
    assert monitor.done == 5
    ref = weakref.ref(monitor)
    del monitor
    gc.collect()
    assert ref() is None


def test_run_until_converged_stores_what_one_collection_would():
    sampler = make_sampler(move=zeldream.AdaptiveMove(), chains=8)
    result = sampler.run_until_converged(num_burn_in=200, batch_transitions=250, thin=2)
    assert result["converged"]
    assert result["rhat"] <= 1.01 and min(result["ess_bulk"], result["ess_tail"]) >= 400
    stored = result["samples"].shape[0]
    assert result["samples"].shape == (stored, 8, 2) and result["history"].shape == (stored, 8)
    assert result["num_transitions"] == 200 + 2 * stored
    once = make_sampler(move=zeldream.AdaptiveMove(), chains=8)
    np.testing.assert_array_equal(result["samples"], once.collect_samples(200, stored, thin=2))
    np.testing.assert_array_equal(result["history"], once.get_pdf_history())
    np.testing.assert_allclose(result["acceptance"], once.get_acceptance_rates(), rtol=0, atol=1e-12)

    budget = make_sampler().run_until_converged(batch_transitions=10, max_transitions=30)
    assert not budget["converged"] and budget["num_transitions"] <= 30
    with pytest.raises(ValueError, match="^ERROR:"):
        make_sampler().run_until_converged(batch_transitions=0)


def test_a_run_samples_until_converged():
    calls = []
    run = zeldream.Run(standard_gaussian, [-5.0] * 2, [5.0] * 2, chains=8, seed=6, method="adaptive")
    result = run.sample_until_converged(burn_in=300, batch=200, progress=lambda *a: calls.append(a))
    assert result.converged and result.method == "adaptive"
    assert np.all(result.rhat <= 1.01) and np.all(result.ess_bulk >= 400) and np.all(result.ess_tail >= 400)
    assert result.num_transitions == 300 + result.num_draws
    done = [c[0] for c in calls]
    assert done == sorted(done) and done[-1] == result.num_transitions
    again = zeldream.Run(standard_gaussian, [-5.0] * 2, [5.0] * 2, chains=8, seed=6, method="adaptive")
    np.testing.assert_array_equal(again.sample(draws=result.num_draws, burn_in=300, progress=False).samples,
                                  result.samples)
