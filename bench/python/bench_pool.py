"""Parallel efficiency of sample(pool=...) with an expensive point-wise model.

The model takes 10 ms of CPU per point (a busy loop on the wall clock) and the priors are
scipy.stats normals (an open box, so every chain's proposal is evaluated: 20 chains in 10-D give
20 points per transition). The serial run (no pool) and the pooled runs make the same transitions
side by side, alternating, best of the repeats; the pooled draws must equal the serial ones.
Efficiency = serial time / (workers x pooled time); the goal is >= 0.8 at 4 workers.

Run:  python3 bench/python/bench_pool.py [--workers 4] [--transitions 10] [--repeats 2]
      [--model-ms 10] [--dask]
      mpirun -n 5 python3 -m mpi4py.futures bench/python/bench_pool.py --mpi   (4 MPI workers too)
dask schedules each point as a task, which costs a few ms more than a process pool's dispatch, so
its efficiency at 10 ms per point is lower (see --model-ms).
Needs zeldream importable (PYTHONPATH=build/release/python) and scipy; --dask adds a local dask
process cluster (Debian: python3-distributed). Exit status 1 when an efficiency misses the goal.
"""

import argparse
import concurrent.futures
import multiprocessing
import time

import numpy as np
from scipy import stats

import zeldream

DIMENSIONS = 10
CHAINS = 20
GOAL = 0.8
MODEL_SECONDS = 0.010


def expensive(x):
    """A Gaussian log density that costs MODEL_SECONDS of CPU per point."""
    end = time.perf_counter() + MODEL_SECONDS
    while time.perf_counter() < end:
        pass
    return -0.5 * float(np.dot(x, x))


def timed(pool, transitions):
    priors = [stats.norm(0.0, 3.0)] * DIMENSIONS
    start = time.perf_counter()
    result = zeldream.sample(expensive, priors=priors, chains=CHAINS, seed=3, draws=transitions, burn_in=0,
                             pool=pool, vectorized=False if pool is None else None, progress=False)
    return time.perf_counter() - start, result.samples


def main():
    global MODEL_SECONDS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--transitions", type=int, default=10)
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--model-ms", type=float, default=10.0)
    parser.add_argument("--dask", action="store_true",
                        help="also a dask.distributed LocalCluster of processes")
    parser.add_argument("--mpi", action="store_true",
                        help="also an MPIPoolExecutor (under mpirun -n WORKERS+1 python3 -m mpi4py.futures)")
    args = parser.parse_args()
    MODEL_SECONDS = args.model_ms / 1000.0

    pools = {"multiprocessing.Pool": multiprocessing.Pool(args.workers),
             "ProcessPoolExecutor": concurrent.futures.ProcessPoolExecutor(args.workers)}
    closers = [pools["multiprocessing.Pool"].terminate, pools["ProcessPoolExecutor"].shutdown]
    if args.dask:
        import distributed


        cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                           dashboard_address=None, silence_logs=50)
        client = distributed.Client(cluster)
        pools["dask executor"] = client.get_executor()
        closers += [client.close, cluster.close]
    if args.mpi:
        from mpi4py.futures import MPIPoolExecutor

        pools["MPIPoolExecutor"] = MPIPoolExecutor()
        closers.append(pools["MPIPoolExecutor"].shutdown)
    try:
        for pool in pools.values():  # workers started and warm
            timed(pool, 1)
        serial, pooled, reference = [], {name: [] for name in pools}, None
        for _ in range(args.repeats):
            seconds, reference = timed(None, args.transitions)
            serial.append(seconds)
            for name, pool in pools.items():
                seconds, samples = timed(pool, args.transitions)
                if not np.array_equal(samples, reference):
                    raise SystemExit(f"{name}: the pooled draws differ from the serial ones")
                pooled[name].append(seconds)
    finally:
        for close in closers:
            close()

    points = CHAINS * (args.transitions + 1)
    print(f"{DIMENSIONS}-D, {CHAINS} chains, {args.transitions} transitions ({points} points of "
          f"{args.model_ms:g} ms), {args.workers} workers, best of {args.repeats}")
    print(f"  serial: {min(serial):.3f} s ({min(serial) / points * 1e3:.2f} ms per point)")
    missed = False
    for name, times in pooled.items():
        efficiency = min(serial) / (args.workers * min(times))
        missed |= efficiency < GOAL
        print(f"  {name:<22} {min(times):.3f} s, efficiency {efficiency:.3f} (goal >= {GOAL}); "
              f"draws equal the serial run's")
    if missed:
        print("MISSED: an efficiency is below its goal")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
