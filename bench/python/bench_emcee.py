"""zeldream against emcee: time per chain-step, and ESS per second on correlated Gaussians.

Speed: the 10-D standard Gaussian with 100 chains (zeldream in the mode it chooses for d unless
--method names one). Both samplers get the same numpy log density (vectorised: one call takes a
(k, 10) batch) and make the same number of steps; they run side by
side, alternating, and the best of the repeats counts. Reported: time per chain-step of each and
their ratio (the target is zeldream <= 1/10 of emcee), then the bare cost of one callback round
trip, and the cost of a progress callback.

ESS per second: the 10-D and 30-D correlated Gaussians C10, C30 (correlation 0.9^|i-j|, standard
deviations cycling through 1..5, means j), the same numpy log density for both. Same evaluation
budget: as many chains as emcee's minimum of walkers (2 d; zeldream alone would take fewer), the
same starting points (6u - 3), the same number of steps (the first fifth discarded), so both
evaluate every chain once per step. zeldream runs with its defaults otherwise (the mode it
chooses for d, its corrections). ESS is the smallest bulk ESS over the coordinates
(zeldream.diagnostics, on the kept draws of both), per wall second of the whole run (burn-in
included); the figure is the median over the repeats (one seed each, both samplers alternating)
of the ratio zeldream / emcee (the target is >= 20).

Run:  python3 bench/python/bench_emcee.py [--steps N] [--repeats R] [--method NAME]
      [--ess-steps N] [--ess-repeats R]
Needs zeldream importable (installed, or PYTHONPATH=build/release/python) and emcee (Debian:
python3-emcee). Exit status 1 when a ratio misses its target.
"""

import argparse
import time

import numpy as np

import zeldream

DIMENSIONS = 10
CHAINS = 100
BOX = 10.0
TARGET_RATIO = 0.1
TARGET_ESS_RATIO = 20.0
CORRELATION = 0.9
# The round-trip runs: a box the flat target's spreading chains do not reach in this many steps.
WIDE_BOX = 1e300
ROUND_TRIP_STEPS = 500


def log_density(x):
    return -0.5 * np.sum(x * x, axis=1)


def time_zeldream(steps, seed, function=log_density, progress=False, lower=(-BOX,) * DIMENSIONS,
                  upper=(BOX,) * DIMENSIONS, **settings):
    run = zeldream.Run(function, lower, upper, chains=CHAINS, seed=seed, **settings)
    start = time.perf_counter()
    run.sample(draws=steps, burn_in=0, progress=progress)
    return time.perf_counter() - start, run.move.get_name()


def time_emcee(steps, seed):
    import emcee

    start_points = np.random.default_rng(seed).uniform(-BOX, BOX, (CHAINS, DIMENSIONS))
    sampler = emcee.EnsembleSampler(CHAINS, DIMENSIONS, log_density, vectorize=True)
    start = time.perf_counter()
    sampler.run_mcmc(start_points, steps, progress=False)
    return time.perf_counter() - start


def correlated_gaussian(d, rho=CORRELATION):
    """The log density of the d-dimensional Gaussian with correlation rho^|i-j|, standard
    deviations 1..5 (cycling) and means j, on (k, d) batches; its precision is tridiagonal."""
    mean = np.arange(d, dtype=np.float64)
    sd = 1.0 + np.arange(d) % 5
    weight = np.full(d, 1.0 + rho * rho)
    weight[[0, -1]] = 1.0
    scale = -0.5 / (1.0 - rho * rho)

    def log_density(x):
        z = (x - mean) / sd
        return scale * ((z * z) @ weight - 2.0 * rho * np.sum(z[:, 1:] * z[:, :-1], axis=1))

    return log_density


def ess_per_second(d, steps, seed, method, chains):
    """(zeldream's, emcee's) smallest bulk ESS per wall second on C_d."""
    import emcee

    function = correlated_gaussian(d)
    chains, burn_in = chains or 2 * d, steps // 5
    start_points = np.random.default_rng(seed).uniform(-3.0, 3.0, (chains, d))
    figures = []
    start = time.perf_counter()
    run = zeldream.Run(function, [-np.inf] * d, [np.inf] * d, chains=chains, seed=seed, method=method,
                       initial=start_points)
    result = run.sample(draws=steps - burn_in, burn_in=burn_in, progress=False)
    seconds = time.perf_counter() - start
    figures.append(np.min(zeldream.diagnostics.ess_bulk(result.samples)) / seconds)

    start = time.perf_counter()
    sampler = emcee.EnsembleSampler(chains, d, function, vectorize=True)
    sampler.run_mcmc(start_points, steps, progress=False)
    seconds = time.perf_counter() - start
    kept = np.ascontiguousarray(sampler.get_chain(discard=burn_in))
    figures.append(np.min(zeldream.diagnostics.ess_bulk(kept)) / seconds)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--method", choices=sorted(zeldream.moves), default=None,
                        help="zeldream's sampling mode (default: the one it chooses for d, "
                             f"{zeldream.choose_mode(DIMENSIONS)[0]} at d = {DIMENSIONS})")
    parser.add_argument("--ess-steps", type=int, default=15000)
    parser.add_argument("--ess-repeats", type=int, default=3)
    parser.add_argument("--ess-chains", type=int, default=0, help="chains of both (default 2 d)")
    args = parser.parse_args()
    chain_steps = args.steps * CHAINS

    ours, theirs = [], []
    for repeat in range(args.repeats):
        seconds, method = time_zeldream(args.steps, repeat + 1, method=args.method)
        ours.append(seconds)
        theirs.append(time_emcee(args.steps, repeat + 1))
    ours_per, theirs_per = min(ours) / chain_steps, min(theirs) / chain_steps
    ratio = ours_per / theirs_per
    print(f"10-D standard Gaussian, {CHAINS} chains, {args.steps} steps, best of {args.repeats}")
    print(f"  zeldream ({method}): {ours_per * 1e9:8.1f} ns per chain-step"
          f" ({min(ours) / args.steps * 1e6:.1f} us per transition)")
    print(f"  emcee (vectorize):   {theirs_per * 1e9:8.1f} ns per chain-step"
          f" ({min(theirs) / args.steps * 1e6:.1f} us per step)")
    print(f"  ratio zeldream / emcee: {ratio:.3f} (target <= {TARGET_RATIO})")

    # The cost of one callback round trip: a flat log density called once per transition
    # (vectorised) against once per point (pointwise). In a box too wide to leave within the run
    # every chain proposes inside it, the runs take identical paths (same seed, same start, flat
    # target), and the extra time divided by the extra calls is the price of one round trip
    # C++ -> Python -> C++ (view, call of a no-op function, result).
    zeros = np.zeros(CHAINS)
    calls = {"batch": 0, "point": 0}

    def batch(x):
        calls["batch"] += 1
        return zeros[: x.shape[0]]

    def point(x):
        calls["point"] += 1
        return 0.0

    # A move whose archive starts uniform in the box would propose outside it here: the round
    # trips are timed with a population move.
    start = np.random.default_rng(1).uniform(-1.0, 1.0, (CHAINS, DIMENSIONS))
    trip_method = args.method if args.method not in (None, "archive", "multitry") else "adaptive"
    wide = dict(corrections=None, initial=start, method=trip_method, lower=[-WIDE_BOX] * DIMENSIONS,
                upper=[WIDE_BOX] * DIMENSIONS)
    batch_times, point_times = [], []
    for r in range(args.repeats):
        calls.update(batch=0, point=0)
        batch_times.append(time_zeldream(ROUND_TRIP_STEPS, 1, function=batch, **wide)[0])
        point_times.append(time_zeldream(ROUND_TRIP_STEPS, 1, function=point, vectorized=False, **wide)[0])
    round_trip = (min(point_times) - min(batch_times)) / (calls["point"] - calls["batch"])
    print(f"  callback round trip (no-op function, {trip_method}): {round_trip * 1e6:.2f} us;"
          f" a transition with one no-op call "
          f"costs {min(batch_times) / ROUND_TRIP_STEPS * 1e6:.2f} us in all, with one per chain "
          f"{min(point_times) / ROUND_TRIP_STEPS * 1e6:.2f} us")
    shown = min(time_zeldream(args.steps, r + 1, progress=lambda *a: None, method=args.method)[0]
                for r in range(args.repeats))
    print(f"  with a progress callback: {shown / chain_steps * 1e9:.1f} ns per chain-step "
          f"({(shown / min(ours) - 1) * 100:+.1f} %)")

    missed = ratio > TARGET_RATIO
    chains = f"{args.ess_chains}" if args.ess_chains else "2 d"
    print(f"ESS per second, correlated Gaussians (rho {CORRELATION}), {chains} chains, {args.ess_steps} steps"
          f" (first fifth discarded), median of {args.ess_repeats} seeds")
    for d in (10, 30):
        figures = np.array([ess_per_second(d, args.ess_steps, r + 1, args.method, args.ess_chains)
                            for r in range(args.ess_repeats)])
        ratios = figures[:, 0] / figures[:, 1]
        median = float(np.median(ratios))
        missed |= median < TARGET_ESS_RATIO
        print(f"  C{d}: zeldream {np.median(figures[:, 0]):9.1f} ESS/s, emcee {np.median(figures[:, 1]):7.1f}"
              f" ESS/s; ratio {median:.1f} (per seed {', '.join(f'{v:.1f}' for v in ratios)};"
              f" target >= {TARGET_ESS_RATIO:g})")
    if missed:
        print("MISSED: a ratio misses its target")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
