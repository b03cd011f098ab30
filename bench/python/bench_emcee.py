"""zeldream against emcee on the 10-D standard Gaussian with 100 chains (plain program).

Both samplers get the same numpy log density (vectorised: one call takes a (k, 10) batch) and
make the same number of steps; they run side by side, alternating, and the best of the repeats
counts. Reported: time per chain-step of each and their ratio (the target is zeldream <= 1/10
of emcee), then the bare cost of one callback round trip, and the cost of a progress callback.

Run:  python3 bench/python/bench_emcee.py [--steps N] [--repeats R] [--method NAME]
Needs zeldream importable (installed, or PYTHONPATH=build/default/python) and emcee (Debian:
python3-emcee). Exit status 1 when the ratio misses its target.
"""

import argparse
import time

import numpy as np

import zeldream

DIMENSIONS = 10
CHAINS = 100
BOX = 10.0
TARGET_RATIO = 0.1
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--method", choices=sorted(zeldream.moves), default=zeldream.DEFAULT_METHOD,
                        help="zeldream's sampling mode (default: %(default)s)")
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

    start = np.random.default_rng(1).uniform(-1.0, 1.0, (CHAINS, DIMENSIONS))
    wide = dict(corrections=None, initial=start, method=args.method, lower=[-WIDE_BOX] * DIMENSIONS,
                upper=[WIDE_BOX] * DIMENSIONS)
    batch_times, point_times = [], []
    for r in range(args.repeats):
        calls.update(batch=0, point=0)
        batch_times.append(time_zeldream(ROUND_TRIP_STEPS, 1, function=batch, **wide)[0])
        point_times.append(time_zeldream(ROUND_TRIP_STEPS, 1, function=point, vectorized=False, **wide)[0])
    round_trip = (min(point_times) - min(batch_times)) / (calls["point"] - calls["batch"])
    print(f"  callback round trip (no-op function): {round_trip * 1e6:.2f} us;"
          f" a transition with one no-op call "
          f"costs {min(batch_times) / ROUND_TRIP_STEPS * 1e6:.2f} us in all, with one per chain "
          f"{min(point_times) / ROUND_TRIP_STEPS * 1e6:.2f} us")
    shown = min(time_zeldream(args.steps, r + 1, progress=lambda *a: None, method=args.method)[0]
                for r in range(args.repeats))
    print(f"  with a progress callback: {shown / chain_steps * 1e9:.1f} ns per chain-step "
          f"({(shown / min(ours) - 1) * 100:+.1f} %)")
    if ratio > TARGET_RATIO:
        print("MISSED: the ratio is above its target")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
