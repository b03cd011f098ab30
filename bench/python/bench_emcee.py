"""zeldream against emcee on the 10-D standard Gaussian with 100 chains (plain program).

Both samplers get the same numpy log density (vectorised: one call takes a (k, 10) batch) and
make the same number of steps; they run side by side, alternating, and the best of the repeats
counts. Reported: time per chain-step of each and their ratio (the target is zeldream <= 1/10
of emcee), then the bare cost of one callback round trip per transition: a no-op Python log
density against a C++ target of negligible cost (a constant one-point sparse grid).

Run:  python3 bench/python/bench_emcee.py [--steps N] [--repeats R]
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


def log_density(x):
    return -0.5 * np.sum(x * x, axis=1)


def time_zeldream(steps, seed, function=log_density, target=None, progress=False, **settings):
    if target is None:
        run = zeldream.Run(function, [-BOX] * DIMENSIONS, [BOX] * DIMENSIONS, chains=CHAINS, seed=seed, **settings)
    else:
        run = zeldream.Run(target, chains=CHAINS, seed=seed, **settings)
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


def constant_grid_target():
    grid = zeldream.make_global_grid(DIMENSIONS, 1, 0, lower=[-BOX] * DIMENSIONS, upper=[BOX] * DIMENSIONS)
    grid.load_needed_points(np.zeros(grid.get_num_needed()))
    return grid, zeldream.LikelihoodZSG(grid, True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    chain_steps = args.steps * CHAINS

    ours, theirs = [], []
    for repeat in range(args.repeats):
        seconds, method = time_zeldream(args.steps, repeat + 1)
        ours.append(seconds)
        theirs.append(time_emcee(args.steps, repeat + 1))
    ours_per, theirs_per = min(ours) / chain_steps, min(theirs) / chain_steps
    ratio = ours_per / theirs_per
    print(f"10-D standard Gaussian, {CHAINS} chains, {args.steps} steps, best of {args.repeats}")
    print(f"  zeldream ({method}): {ours_per * 1e9:8.1f} ns per chain-step ({min(ours) / args.steps * 1e6:.1f} us per transition)")
    print(f"  emcee (vectorize):   {theirs_per * 1e9:8.1f} ns per chain-step ({min(theirs) / args.steps * 1e6:.1f} us per step)")
    print(f"  ratio zeldream / emcee: {ratio:.3f} (target <= {TARGET_RATIO})")

    # Both targets are constant and start from the same points, so the chains take identical
    # paths and only the evaluation differs. The grid's own work (one constant, 10 uniform priors
    # per point) is left in, so the difference slightly understates the round trip.
    zeros = np.zeros(CHAINS)
    grid, constant = constant_grid_target()
    noop, cxx = [], []
    for r in range(args.repeats):
        noop.append(time_zeldream(args.steps, r + 1, function=lambda x: zeros[: x.shape[0]], corrections=None)[0])
        cxx.append(time_zeldream(args.steps, r + 1, target=constant, corrections=None)[0])
    noop, cxx = min(noop) / args.steps, min(cxx) / args.steps
    print(f"  per transition, no correction: no-op Python log density {noop * 1e6:.2f} us, C++ constant target "
          f"{cxx * 1e6:.2f} us: one callback round trip costs about {(noop - cxx) * 1e6:.2f} us")
    shown = min(time_zeldream(args.steps, r + 1, progress=lambda *a: None)[0] for r in range(args.repeats))
    print(f"  with a progress callback: {shown / chain_steps * 1e9:.1f} ns per chain-step "
          f"({(shown / min(ours) - 1) * 100:+.1f} %)")
    if ratio > TARGET_RATIO:
        print("MISSED: the ratio is above its target")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
