#!/bin/bash
# Times gzip -6 and gzip -9 on the engine benchmark's files, for scale beside engine_bench.
#
# Method: each file is read from the page cache and written to /dev/null; every figure is
# the best wall time of REPEATS runs (default 11), less gzip's start-up time (its best
# time on an empty input), in MB/s of uncompressed bytes, one core.
# Usage: bench/compare_gzip.sh [shared-dir]   (default: ../shared beside the repository)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
shared=${1:-$here/../../shared}
repeats=${REPEATS:-11}
corpus=$shared/corpus
[ -d "$corpus" ] || { echo "corpus not found at $corpus" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$corpus"/calgary/{paper1,progc,geo,obj1,pic} "$corpus"/canterbury/{cp.html,sum,ptt5} > "$work/mixed"
files=("$corpus/calgary/book1" "$corpus/canterbury/alice29.txt" "$corpus/canterbury/kennedy.xls" "$corpus/calgary/obj2" "$work/mixed")

# Best wall time in seconds of running "$@" $repeats times.
best_time() {
  local best=""
  for _ in $(seq "$repeats"); do
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    local t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

: > "$work/empty"
gzip -c "$work/empty" > "$work/empty.gz"
startup_c=$(best_time gzip -6 -c "$work/empty")
startup_d=$(best_time gzip -d -c "$work/empty.gz")

printf "%-14s %5s %10s %12s %14s\n" file level ratio "compress" "decompress"
for f in "${files[@]}"; do
  size=$(stat -c %s "$f")
  for level in 6 9; do
    gzip -"$level" -c "$f" > "$work/packed.gz"
    packed=$(stat -c %s "$work/packed.gz")
    tc=$(($(best_time gzip -"$level" -c "$f") - startup_c))
    td=$(($(best_time gzip -d -c "$work/packed.gz") - startup_d))
    awk -v n="$(basename "$f")" -v l="-$level" -v s="$size" -v p="$packed" -v tc="$tc" -v td="$td" \
      'BEGIN { printf "%-14s %5s %10.4f %9.1f MB/s %9.1f MB/s\n", n, l, p / s, s / (tc / 1e3), s / (td / 1e3) }'
  done
done
