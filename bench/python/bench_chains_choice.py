"""The mode for a caller's chain count: archive against adaptive ESS per evaluation by chains.

On the correlated Gaussians C10 and C30 of bench_emcee.py (correlation 0.9^|i-j|, standard
deviations 1..5 cycling, means j, starting points 6u - 3 in an open box), each chain count N
gets the same evaluation budget (900000: 15000 * 60 / N transitions, the first fifth burn-in).
Reported per N: the smallest bulk ESS over the coordinates per evaluation of each move (mean over
the seeds) and their ratio archive / adaptive, beside the mode zeldream.choose_mode(d, N) picks.

Run:  PYTHONPATH=build/release/python /usr/bin/python3 bench/python/bench_chains_choice.py [--seeds S]
(about 2 minutes with 3 seeds).
"""

import argparse
import os
import sys

import numpy as np

import zeldream

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_emcee import correlated_gaussian  # noqa: E402

EVALUATIONS = 900000


def ess_per_evaluation(d, chains, method, seed):
    steps = EVALUATIONS // chains
    start = np.random.default_rng(seed).uniform(-3.0, 3.0, (chains, d))
    result = zeldream.sample(correlated_gaussian(d), [-np.inf] * d, [np.inf] * d, chains=chains, seed=seed,
                             method=method, initial=start, draws=steps - steps // 5, burn_in=steps // 5,
                             progress=False)
    return float(np.min(result.ess_bulk)) / (steps * chains)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seeds", type=int, default=3)
    args = parser.parse_args()
    print(f"ESS per evaluation, {EVALUATIONS} evaluations, mean of seeds 1..{args.seeds}")
    for d in (10, 30):
        for chains in (10, 20, 30, 60, 100):
            figures = {method: np.mean([ess_per_evaluation(d, chains, method, s + 1) for s in range(args.seeds)])
                       for method in ("adaptive", "archive")}
            print(f"  C{d} N={chains:3d}: adaptive {figures['adaptive']:.5f} archive {figures['archive']:.5f}"
                  f" archive/adaptive {figures['archive'] / figures['adaptive']:.2f};"
                  f" chosen {zeldream.choose_mode(d, chains)[0]}", flush=True)


if __name__ == "__main__":
    main()
