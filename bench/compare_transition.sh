#!/bin/sh
# Plain-path transition time of two builds, measured alternately so that machine load hits both
# alike: CPU ns per chain-transition at (100 chains, 2 dims) and (100, 10), the fastest repetition
# of each round, and the ratio new/old of the medians over the rounds.
#
# Usage: bench/compare_transition.sh OLD_BENCH_TRANSITION NEW_BENCH_TRANSITION [ROUNDS]
# BENCH=BM_TransitionAdaptive compares another benchmark of bench_transition (default
# BM_Transition, the plain move).
# e.g.   git worktree add ../old c073579 && (cd ../old && cmake --preset release &&
#        cmake --build build/release --target bench_transition)
#        bench/compare_transition.sh ../old/build/release/bench/bench_transition \
#            build/release/bench/bench_transition 8
set -eu
old=$1
new=$2
rounds=${3:-8}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
filter="^${BENCH:-BM_Transition}/chains:100/dims:(2|10)\$"
r=0
while [ "$r" -lt "$rounds" ]; do
    for build in old new; do
        eval bin=\$$build
        "$bin" --benchmark_filter="$filter" --benchmark_repetitions=5 --benchmark_min_time=0.1 \
            --benchmark_out="$out/$build.$r.json" --benchmark_out_format=json >/dev/null 2>&1
    done
    r=$((r + 1))
done
python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for build in ("old", "new"):
    for r in range(rounds):
        with open(f"{out}/{build}.{r}.json") as f:
            runs = json.load(f)["benchmarks"]
        for run in runs:
            if run.get("aggregate_name") != "min":
                continue
            times.setdefault((build, run["run_name"]), []).append(run["cpu_time"] / 100.0)
print("| chains | dims | old ns/chain | new ns/chain | ratio new/old |")
print("|---:|---:|---:|---:|---:|")
for name in sorted({k[1] for k in times}, key=lambda s: int(s.split("dims:")[1])):
    old = statistics.median(times[("old", name)])
    new = statistics.median(times[("new", name)])
    dims = name.split("dims:")[1]
    print(f"| 100 | {dims} | {old:.2f} | {new:.2f} | {new / old:.3f} |")
PY
