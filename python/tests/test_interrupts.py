"""Ctrl-C (SIGINT) stops every long call within half a second and leaves a usable state."""

import json
import os
import subprocess
import sys

import pytest

import zeldream

# Run in a child process: each case starts a call far too long to finish, a thread sends SIGINT
# to the process a moment later, and the case reports how long the call took to stop after the
# signal and whether what it leaves behind still works.
CHILD = r'''
import json, os, signal, sys, tempfile, threading, time
import numpy as np
import zeldream

def grid_target():
    grid = zeldream.make_global_grid(2, 1, 4, lower=[-3, -3], upper=[3, 3])
    points = grid.get_needed_points()
    grid.load_needed_points(-0.5 * np.sum(points**2, axis=1))
    return zeldream.LikelihoodZSG(grid, True)

def grid_sampler(progress=False):
    sampler, target = zeldream.Sampler(), grid_target()
    sampler.set_probability_weight_function(target)
    sampler.set_num_chains(10)
    sampler.overwrite_base_uniform(zeldream.SeededUniformSampler(1))
    if progress:
        sampler.set_progress_callback(lambda *report: None, 10**7)
    return sampler, target

def sampler_usable(made):
    sampler, target = made
    assert sampler.collect_samples(0, 5).shape == (5, 10, 2)
    np.testing.assert_allclose(sampler.get_chain_values(), target.evaluate(sampler.get_chain_state()))

def run_usable(run):
    assert run.sample(draws=5, burn_in=0, progress=False).samples.shape[0] == 5

def file_usable(made):
    run, path = made
    assert zeldream.load(path).samples.shape[1:] == (run.sampler.get_num_chains(), 2)
    run_usable(run)

def file_resumes(made):
    run, path = made
    cut = zeldream.load(path)
    assert 0 < cut.num_draws
    # Resumed, the file ends with exactly the draws of an uninterrupted run.
    draws = cut.num_draws + 30
    resumed = zeldream.Run(grid_target(), seed=1, method="adaptive").sample(draws=draws, burn_in=0,
                                                                            progress=False, file=path)
    whole = zeldream.Run(grid_target(), seed=1, method="adaptive").sample(draws=draws, burn_in=0, progress=False)
    np.testing.assert_array_equal(resumed.samples, whole.samples)
    np.testing.assert_array_equal(resumed.log_density, whole.log_density)
    run_usable(run)

def slow_model(x):
    # Pure Python work, seconds per point.
    return np.array([[float(sum(i * i for i in range(10**8)))] for _ in x])

def grid_usable(grid):
    assert grid.get_num_needed() > 0  # no values loaded by the interrupted call
    zeldream.load_grid_from_model(grid, zeldream.Model(lambda x: x[:, :1] + x[:, 1:], 2, 1))
    np.testing.assert_allclose(grid.evaluate([[0.25, 0.5]]), [[0.75]], rtol=1e-12)

def selftest_usable(_):
    passed, report = zeldream.selftest(samples=1000)
    assert passed and report

CASES = {
    "collect_samples": (grid_sampler, lambda m: m[0].collect_samples(10**8, 3), sampler_usable),
    "collect_samples_with_progress": (lambda: grid_sampler(progress=True),
                                      lambda m: m[0].collect_samples(10**8, 0), sampler_usable),
    "run_until_converged": (grid_sampler, lambda m: m[0].run_until_converged(
        batch_transitions=10**6, max_transitions=10**9, max_rhat=0.5), sampler_usable),
    "sample": (lambda: zeldream.Run(grid_target(), seed=1),
               lambda run: run.sample(draws=10**8, burn_in=0, progress=False), run_usable),
    "sample_to_file": (lambda: (zeldream.Run(grid_target(), seed=1), os.path.join(tempfile.mkdtemp(), "s.h5")),
                       lambda m: m[0].sample(draws=10**8, burn_in=0, progress=False, file=m[1]), file_usable),
    "sample_to_file_resumes": (lambda: (zeldream.Run(grid_target(), seed=1, method="adaptive"),
                                        os.path.join(tempfile.mkdtemp(), "s.h5")),
                               lambda m: m[0].sample(draws=10**8, burn_in=0, progress=False, file=m[1]),
                               file_resumes),
    "load_grid_from_model": (lambda: zeldream.make_global_grid(2, 1, 3, lower=[0, 0], upper=[1, 1]),
                             lambda grid: zeldream.load_grid_from_model(grid, zeldream.Model(slow_model, 2, 1)),
                             grid_usable),
    "selftest": (lambda: None, lambda _: zeldream.selftest(samples=10**6), selftest_usable),
}

report = {}
for name in sys.argv[1:]:
    make, call, usable = CASES[name]
    made = make()
    signalled, stopped_event = [], threading.Event()

    def fire():
        time.sleep(0.3)
        signalled.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
        if not stopped_event.wait(5.0):
            report[name] = "still running 5 s after SIGINT"
            print(json.dumps(report), flush=True)
            os._exit(0)

    threading.Thread(target=fire, daemon=True).start()
    try:
        call(made)
        stopped_event.set()
        report[name] = "finished instead of stopping"
        continue
    except KeyboardInterrupt:
        stopped = time.perf_counter() - signalled[0]
    stopped_event.set()
    usable(made)
    report[name] = stopped
print(json.dumps(report))
'''

CASES = ["collect_samples", "collect_samples_with_progress", "run_until_converged", "sample",
         "load_grid_from_model", "selftest"]
if zeldream.HAS_HDF5:
    CASES += ["sample_to_file", "sample_to_file_resumes"]


def test_sigint_stops_every_long_call_within_half_a_second_and_leaves_it_usable():
    done = subprocess.run([sys.executable, "-c", CHILD, *CASES], capture_output=True, text=True,
                          env=dict(os.environ, MPLBACKEND="Agg"), timeout=300)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert sorted(report) == sorted(CASES), report
    slow = {name: seconds for name, seconds in report.items() if not (isinstance(seconds, float) and seconds < 0.5)}
    assert not slow, report
