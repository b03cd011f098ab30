"""What handing each log-density call its own copy of the points costs, beside a callback round trip.

A vectorised Python log density gets one new read-only (k, d) array per call. Measured side by
side, alternating, best of the repeats:
- round trip: the time per call of a whole collection with a trivial vectorised log density
  (GIL taken, array made and copied, Python call, result read back, the transition itself);
- copy: what the copy adds over wrapping the memory in an array without copying it, as the
  difference of two single numpy calls of the same overhead (source.copy() against
  np.ndarray(shape, buffer=source)): the allocation and the memcpy.
Reported per shape: both times and copy / round trip (goal: small, well below 0.1).

Run:  PYTHONPATH=build/default/python python3 bench/python/bench_callback_copy.py [--repeats R]
"""

import argparse
import time

import numpy as np

import zeldream

SHAPES = [(10, 3), (100, 10), (100, 30), (1000, 30)]
TRANSITIONS = 300
COPIES = 20000


def round_trip(chains, d, seed):
    calls = [0]

    def log_density(x):
        calls[0] += 1
        return np.zeros(x.shape[0])

    sampler = zeldream.Sampler()
    sampler.set_probability_weight_function(zeldream.CallbackTarget(log_density, [-1e300] * d, [1e300] * d))
    sampler.set_num_chains(chains)
    sampler.overwrite_base_uniform(zeldream.SeededUniformSampler(seed))
    sampler.set_chain_state(np.random.default_rng(seed).standard_normal((chains, d)))
    sampler.collect_samples(0, 1)
    calls[0] = 0
    start = time.perf_counter()
    sampler.collect_samples(0, TRANSITIONS)
    return (time.perf_counter() - start) / calls[0]


def copy_minus_view(chains, d):
    source = np.random.default_rng(1).standard_normal((chains, d))
    shape = source.shape
    start = time.perf_counter()
    for _ in range(COPIES):
        source.copy()
    copying = time.perf_counter() - start
    start = time.perf_counter()
    for _ in range(COPIES):
        np.ndarray(shape, buffer=source)
    viewing = time.perf_counter() - start
    return max(copying - viewing, 0.0) / COPIES


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    print("| chains k | d | round trip us/call | copy us/call | copy / round trip |")
    print("|---:|---:|---:|---:|---:|")
    for chains, d in SHAPES:
        trips, copies = [], []
        for repeat in range(args.repeats):
            trips.append(round_trip(chains, d, repeat + 1))
            copies.append(copy_minus_view(chains, d))
        trip, copy = min(trips), min(copies)
        print(f"| {chains} | {d} | {trip * 1e6:.2f} | {copy * 1e6:.3f} | {copy / trip:.4f} |")


if __name__ == "__main__":
    main()
