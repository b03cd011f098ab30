"""What a sample file costs a Python run: zeldream.sample(..., file=path) (a checkpoint every 100
transitions; the result comes from the draws the run kept as it collected them) against the same
run in memory, on a vectorised log density that costs almost nothing (so the file's share is the
largest). The mode is sample()'s own choice for the shape (printed). The two alternate, one
repetition of each in turn, in one program; each repetition's file time is divided by the memory
time next to it and the median of those ratios is reported, with the fastest of each beside it.
Goal: ratio <= 1.05.

Run:  PYTHONPATH=build/default/python python3 bench/python/bench_sample_file.py [--repeats R] [--dir D]
      [--shapes 10x100,100x2]   (chains x dimensions; default every shape)
      [--megabytes M]   (the draws each run keeps, default 40: a longer run shows the fixed costs)
"""

import argparse
import os
import statistics
import tempfile
import time

import numpy as np

import zeldream

SHAPES = [(100, 10), (10, 100), (100, 2)]


def log_density(x):
    return -0.5 * np.sum(x * x, axis=1)


def run(chains, d, draws, path):
    start = time.perf_counter()
    result = zeldream.sample(log_density, [-1e3] * d, [1e3] * d, draws=draws, burn_in=100, chains=chains,
                             seed=5, progress=False, file=path, file_mode="overwrite")
    elapsed = time.perf_counter() - start
    assert result.samples.shape == (draws, chains, d)
    return elapsed, result.method


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--shapes", default=",".join(f"{n}x{d}" for n, d in SHAPES))
    parser.add_argument("--megabytes", type=float, default=40.0)
    args = parser.parse_args()
    shapes = [tuple(int(v) for v in shape.split("x")) for shape in args.shapes.split(",")]
    path = os.path.join(args.dir, f"zeldream_bench_sample_file_{os.getpid()}.h5")
    print(f"checkpoint every 100 transitions, {args.repeats} alternating repetitions, file in {args.dir}")
    print("ratio: median of each repetition's file / memory time; fastest: fastest file / fastest memory")
    print(f"{'mode':>9} {'chains':>7} {'dims':>5} {'draws':>7} {'memory s':>9} {'file s':>8} {'ratio':>6} "
          f"{'fastest':>8}")
    for chains, d in shapes:
        draws = max(100, int(args.megabytes * 1e6 / (8 * chains * (d + 1))) // 100 * 100)
        run(chains, d, 100, None), run(chains, d, 100, path)  # warm-up
        memory, file, ratios = [], [], []
        for _ in range(args.repeats):
            memory.append(run(chains, d, draws, None)[0])
            seconds, mode = run(chains, d, draws, path)
            file.append(seconds)
            ratios.append(file[-1] / memory[-1])
        print(f"{mode:>9} {chains:7d} {d:5d} {draws:7d} {statistics.median(memory):9.3f} "
              f"{statistics.median(file):8.3f} {statistics.median(ratios):6.3f} {min(file) / min(memory):8.3f}",
              flush=True)
    if os.path.exists(path):
        os.remove(path)


if __name__ == "__main__":
    main()
