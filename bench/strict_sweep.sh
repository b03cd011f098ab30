#!/usr/bin/env bash
# Seed sweep of the strict checks: every variant over the same seeds, at most JOBS processes at
# once (one core each), then the pass rate of each variant and the run times.
# Usage: bench/strict_sweep.sh [BUILD_DIR] [FIRST_SEED] [COUNT] [JOBS]
#   defaults: build/release 1 200 6; VARIANTS="exact powered stretched" selects variants;
#   DETAILS=1 also keeps one line per check (for the statistics of each check over the seeds).
# Lines of every run are kept in $OUT (default strict-sweep.txt in the current directory).
set -euo pipefail
BUILD=${1:-build/release}
FIRST=${2:-1}
COUNT=${3:-200}
JOBS=${4:-6}
VARIANTS=${VARIANTS:-exact powered stretched}
OUT=${OUT:-strict-sweep.txt}
PROGRAM="$BUILD/bench/strict_sweep"
EXTRA=${DETAILS:+--details}
test -x "$PROGRAM" || { echo "ERROR: $PROGRAM not built" >&2; exit 2; }

: >"$OUT"
for variant in $VARIANTS; do
    for ((seed = FIRST; seed < FIRST + COUNT; ++seed)); do
        echo "$variant $seed"
    done
done | EXTRA="$EXTRA" xargs -P "$JOBS" -n 2 sh -c '"$0" "$1" "$2" 1 $EXTRA' "$PROGRAM" >>"$OUT"

for variant in $VARIANTS; do
    lines=$(grep "^seed [0-9]* $variant " "$OUT" || true)
    runs=$(printf '%s\n' "$lines" | grep -c . || true)
    failed=$(printf '%s\n' "$lines" | grep -c " $variant fail " || true)
    times=$(printf '%s\n' "$lines" | awk '{print $10}' | sort -g)
    median=$(printf '%s\n' "$times" | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}')
    max=$(printf '%s\n' "$times" | tail -1)
    awk -v v="$variant" -v n="$runs" -v f="$failed" -v m="$median" -v x="$max" \
        'BEGIN {printf "%-10s runs %d  failed %d (%.1f %%)  seconds per run: median %.2f  max %.2f\n", v, n, f, 100 * f / n, m, x}'
done
