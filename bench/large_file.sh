#!/usr/bin/env bash
# One large file: `ixo a`, `ixo t` and `ixo x` on one CPU (taskset -c 0) and on every CPU,
# beside gzip, pigz and zstd on the same bytes: wall time, MB/s and peak memory.
#
# Usage: bench/large_file.sh [IXO_BINARY] [MEGABYTES] [RUNS]
#   IXO_BINARY  the program to measure (default: build/release/ixo)
#   MEGABYTES   size of the file in MiB (default: 1024)
#   RUNS        timed runs of each command; the best wall time counts (default: 2)
#
# The file is this machine's own /usr/lib, /usr/share/doc and /usr/include concatenated in
# sorted path order (libraries, documents, headers), cut to size; it is made here and
# removed afterwards. The archives of one CPU and of all must be equal (cmp), and so must
# their console output; the extracted file must equal the source.
set -euo pipefail

ixo=$(realpath "${1:-build/release/ixo}")
megabytes=${2:-1024}
runs=${3:-2}
size=$((megabytes << 20))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/one" "$work/all"
find /usr/lib /usr/share/doc /usr/include -type f -print0 2>/dev/null | LC_ALL=C sort -z |
  xargs -0 cat 2>/dev/null | head -c "$size" >"$work/src/LARGE.BIN" || true
size=$(stat -c %s "$work/src/LARGE.BIN")
mb=$(echo "$size / 1000000" | bc -l)
printf 'input: %.0f MB of machine files; %d CPUs\n\n' "$mb" "$(nproc)"
printf '%-24s %9s %9s %10s %12s\n' "command" "wall s" "MB/s" "peak MB" "size"

# Runs "$@" in the current directory `runs` times; sets best (seconds) and peak (KB) of
# the fastest run.
measure() {
  best="" peak=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/console" 2>/dev/null || true
    read -r t m <"$work/time"
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t peak=$m; fi
  done
}
row() {  # name, output size
  printf '%-24s %9.2f %9.1f %10.1f %12s\n' "$1" "$best" "$(echo "$mb / $best" | bc -l)" "$(echo "$peak / 1024" | bc -l)" "$2"
}

ixo_runs() {  # label, directory, command prefix...
  local label=$1 dir=$2; shift 2
  cd "$dir"
  rm -f LARGE.BIN ARC.IXO && ln "$work/src/LARGE.BIN" LARGE.BIN
  measure "$@" "$ixo" a ARC LARGE.BIN
  cp "$work/console" console.txt
  row "ixo a ($label)" "$(stat -c %s ARC.IXO)"
  rm -f LARGE.BIN
  measure "$@" "$ixo" t ARC
  grep -q '\.\.OK' "$work/console" || { echo "ixo t failed" >&2; exit 1; }
  row "ixo t ($label)" ""
  measure "$@" sh -c "rm -f LARGE.BIN; exec '$ixo' x ARC"
  cmp -s LARGE.BIN "$work/src/LARGE.BIN" || { echo "ixo x restored other bytes" >&2; exit 1; }
  row "ixo x ($label)" ""
  rm -f LARGE.BIN
}
ixo_runs "1 CPU" "$work/one" taskset -c 0
ixo_runs "$(nproc) CPUs" "$work/all"
cmp "$work/one/ARC.IXO" "$work/all/ARC.IXO"
cmp "$work/one/console.txt" "$work/all/console.txt"

peer() {  # name, compress command, decompress command (reading stdin, writing stdout)
  command -v "${2%% *}" >/dev/null || { printf '%-24s not installed\n' "$1"; return; }
  cd "$work/src"
  measure sh -c "$2 <LARGE.BIN >'$work/packed'"
  row "$1" "$(stat -c %s "$work/packed")"
  measure sh -c "$3 <'$work/packed' >'$work/unpacked'"
  cmp -s "$work/unpacked" LARGE.BIN || { echo "$1 restored other bytes" >&2; exit 1; }
  row "  ${3%% *} -d" ""
  rm -f "$work/packed" "$work/unpacked"
}
peer "gzip -6" "gzip -6" "gzip -d"
peer "pigz -6" "pigz -6" "pigz -d"
peer "zstd -3 -T0" "zstd -3 -T0 -q" "zstd -d -q"
echo
echo "archives and console output of 1 CPU and all CPUs equal (cmp)"
