#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, ASan + UBSan) and runs each fuzz target for a given time.
#
# Usage: scripts/fuzz.sh SECONDS [TARGET...]    (default: every target)
#
# Each target starts from its seeds in tests/fuzz/corpus/<target>/; the inputs it adds go
# to build/fuzz/corpus/<target>/, never into the repository. Targets run side by side, as
# many at once as there are processors. A crash, leak, hang, sanitizer report or failed
# check stops that target; the script names the input it left and exits with status 1.
# Copy such an input into tests/fuzz/corpus/<target>/ and it runs as a regression test
# (CTest's fuzz/<target>_corpus) from then on. IXO_FUZZ_BUILD overrides the build directory.
set -euo pipefail

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${IXO_FUZZ_BUILD:-$root/build/fuzz}
all_targets=(archive_reader library_reader decompress text_decoder delta_decoder transposition_decoder round_trip)
targets=("${@:-${all_targets[@]}}")
jobs=$(nproc 2>/dev/null || echo 2)

# Longest input per target: enough to cross the block sizes each one works in.
max_len() {
  case $1 in
    archive_reader) echo 16384 ;;
    library_reader) echo 16384 ;;
    decompress) echo 20000 ;;
    text_decoder) echo 12000 ;;
    delta_decoder) echo 12300 ;;
    transposition_decoder) echo 45000 ;;
    round_trip) echo 50000 ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
}
for t in "${targets[@]}"; do max_len "$t" >/dev/null; done

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ not found" >&2; exit 2; }
mkdir -p "$build/logs"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DIXO_FUZZ=ON -DIXO_BUILD_BENCH=OFF >"$build/logs/configure.log" 2>&1 || { cat "$build/logs/configure.log"; exit 1; }
cmake --build "$build" -j"$jobs" --target "${targets[@]/%/_fuzzer}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one target; its exit status goes to logs/<target>.status.
run_target() {
  local t=$1 status=0
  rm -rf "$build/artifacts/$t"
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  "$build/tests/fuzz/${t}_fuzzer" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" "$root/tests/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$t.status"
}

# The targets side by side, at most $jobs at once.
for t in "${targets[@]}"; do
  rm -f "$build/logs/$t.status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" &
done
wait

failed=0
for t in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || true)
  status=$(cat "$build/logs/$t.status" 2>/dev/null || echo missing)
  if [ "$status" = 0 ]; then
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s, clean"
  else
    failed=1
    echo "fuzz $t: FAILED (status $status) after ${runs:-?} runs; log $build/logs/$t.log"
    ls "$build/artifacts/$t/" 2>/dev/null | sed "s|^|  input left: $build/artifacts/$t/|"
    grep -m 5 -E 'ERROR|fuzz check failed|runtime error' "$build/logs/$t.log" | sed 's/^/  /' || true
  fi
done
exit "$failed"
