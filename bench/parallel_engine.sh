#!/usr/bin/env bash
# MB/s of the engine on one large file, single-threaded and with N search workers (the
# engine benchmark), beside gzip, pigz and zstd on the same bytes where they are installed.
# The file, 128 MiB of /usr/lib and /usr/share/doc in path order, is made here and removed
# afterwards. The machine may be shared: each figure is the best of three runs.
set -euo pipefail
build="${1:-$(cd "$(dirname "$0")/.." && pwd)/build/release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
size=$((128 << 20))
find /usr/lib /usr/share/doc -type f -print0 2>/dev/null | LC_ALL=C sort -z | xargs -0 cat 2>/dev/null | head -c "$size" >"$work/machine.bin" || true
megabytes=$(echo "$(stat -c %s "$work/machine.bin") / 1000000" | bc -l)
printf 'input: %.0f MB of machine files; %d CPUs\n' "$megabytes" "$(nproc)"

best_of_three() {
  local best="" t start end
  for _ in 1 2 3; do
    start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
peer() {
  local name="$1"; shift
  command -v "$1" >/dev/null || { printf '%-16s not installed\n' "$name"; return; }
  local t
  t=$(best_of_three sh -c "$* <'$work/machine.bin' >'$work/out'")
  printf '%-16s %7.1f MB/s  size %d\n' "$name" "$(echo "$megabytes / $t" | bc -l)" "$(stat -c %s "$work/out")"
}
peer "gzip -6" gzip -6
peer "gzip -9" gzip -9
peer "pigz -9" pigz -9
peer "zstd -19 -T0" zstd -19 -T0 -q
peer "zstd -3 -T0" zstd -3 -T0 -q

IXO_BENCH_MACHINE_FILE="$work/machine.bin" "$build/bench/engine_bench" --benchmark_filter='BM_compress(_parallel)?/(book1|kennedy|machine)' \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '_max|_median' | grep -v stddev || true
