#!/usr/bin/env bash
# One large file: `ixo a`, `ixo t` and `ixo x` on one CPU (taskset -c 0) and on every CPU,
# Test and Extract beside the previous build, and the one-core decoder's speed before and
# after; fails when a target below is missed.
#
# Usage: bench/large_file.sh [IXO_BINARY] [MIB_LIST] [RUNS]
#   IXO_BINARY  the program to measure (default: build/release/ixo, built when absent);
#               engine_bench is taken from bench/ beside it
#   MIB_LIST    sizes of the file in MiB (default: "256 1024")
#   RUNS        timed runs of each command; the best wall time counts (default: 2)
#
# Each file is the first MIB bytes of this machine's /usr/include, /usr/lib and
# /usr/share/doc concatenated in sorted path order, made here and removed afterwards.
# Every run goes through /usr/bin/time (wall, user, sys, max RSS). The previous build is
# commit PREVIOUS below, exported into the scratch directory and built there (release
# preset, targets ixo and engine_bench); its Test and Extract runs of the same archive
# alternate with the current build's. Checked on every size: the archives and console
# output of one CPU and of all are equal (cmp); the extracted file equals the source; the
# previous build restores the current archive with the same bytes and the same console
# output. Targets: Add on all CPUs at least 2.5x faster than on CPU 0; Test and Extract at
# least 1.3x faster than the previous build's; every run's peak memory within
# 64 MB + 2 MB per CPU it may use; for 1024 MiB, Add under 20 s and Test under 16 s.
#
# Standard output is Markdown, ready to paste into README; progress goes to standard error.
# The Markdown written below quotes commands in backticks inside single-quoted formats.
# shellcheck disable=SC2016
set -euo pipefail

PREVIOUS=35bb7c7
ADD_SPEED_UP=2.5
RESTORE_SPEED_UP=1.3
GIB_ADD_SECONDS=20
GIB_TEST_SECONDS=16
DECODER_CASES="book1|alice29|kennedy|obj2"

top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/machine_file.sh
source "$top/bench/machine_file.sh"
mib_list=${2:-256 1024}
runs=${3:-2}
cpus=$(nproc)
jobs=$((cpus < 8 ? cpus : 8))  # the machine is shared: at most 8 compile jobs

for tool in /usr/bin/time taskset bc cmp git; do
  [ -x "$tool" ] || command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
if [ -z "${1:-}" ] && [ ! -x "$top/build/release/ixo" ]; then
  echo "building build/release" >&2
  (cd "$top" && cmake --preset release >/dev/null && cmake --build --preset release --target ixo engine_bench >/dev/null)
fi
ixo=$(realpath "${1:-$top/build/release/ixo}")
build=$(dirname "$ixo")
engine_bench=$build/bench/engine_bench
if [ ! -x "$engine_bench" ]; then
  [ -f "$build/CMakeCache.txt" ] || { echo "no engine_bench beside $ixo" >&2; exit 2; }
  cmake --build "$build" --target engine_bench -j"$jobs" >/dev/null
fi
shared_dir=$(sed -n 's/^IXO_SHARED_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null)
shared_dir=${shared_dir:-$top/../shared}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=()
fail() { echo "FAIL: $*" >&2; failures+=("$*"); }
stop() { echo "$*" >&2; exit 1; }

echo "building the previous build ($PREVIOUS)" >&2
mkdir -p "$work/previous"
git -C "$top" archive "$PREVIOUS" | tar x -C "$work/previous" || stop "cannot export $PREVIOUS from the repository at $top"
(cd "$work/previous" &&
  cmake --preset release -DIXO_BUILD_TESTS=OFF -DIXO_SHARED_DIR="$shared_dir" &&
  cmake --build build/release --target ixo engine_bench -j"$jobs") >"$work/previous.log" 2>&1 ||
  { tail -20 "$work/previous.log" >&2; stop "the previous build ($PREVIOUS) failed"; }
previous_ixo=$work/previous/build/release/ixo
previous_bench=$work/previous/build/release/bench/engine_bench

largest=0
for mib in $mib_list; do
  if ((mib > largest)); then largest=$mib; fi
done
echo "making $largest MiB of machine files" >&2
make_machine_file "$work/machine.bin" $((largest << 20))

# Per command and configuration (key "MIB,COMMAND,CONFIG"): the best wall time, the CPU
# time (user + sys) of that run, and the highest max RSS (KB) of all runs.
declare -A wall cpu peak
# Runs the command in directory $2 after the untimed shell command $3 (may be empty),
# its console output into $2/console.KEY; records it under key $1.
timed() {
  local key=$1 dir=$2 before=$3 w u s m
  shift 3
  (cd "$dir" && eval "$before" && /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"console.${key//,/.}" 2>&1) ||
    stop "$* failed in $dir (status $?): $(cat "$dir/console.${key//,/.}")"
  read -r w u s m <"$work/time"
  if [ -z "${wall[$key]:-}" ] || [ "$(echo "$w < ${wall[$key]}" | bc)" = 1 ]; then
    wall[$key]=$w
    cpu[$key]=$(printf '%.2f' "$(echo "$u + $s" | bc)")
  fi
  if [ -z "${peak[$key]:-}" ] || [ "$m" -gt "${peak[$key]}" ]; then peak[$key]=$m; fi
}
ratio() { echo "scale=2; $1 / $2" | bc; }
at_least() { [ "$(echo "$1 >= $2" | bc)" = 1 ]; }
seconds() { printf '%.2f s (%.0f MB/s)' "$1" "$(echo "$2 / 1000000 / $1" | bc -l)"; }
mb() { printf '%.1f' "$(echo "$1 / 1024" | bc -l)"; }

declare -A archive_bytes file_bytes method
for mib in $mib_list; do
  echo "measuring $mib MiB" >&2
  bytes=$((mib << 20))
  file_bytes[$mib]=$bytes
  src=$work/src$mib/LARGE.BIN
  mkdir -p "$work/src$mib" "$work/one" "$work/all" "$work/previous_run"
  head -c "$bytes" "$work/machine.bin" >"$src"
  ln -f "$src" "$work/one/LARGE.BIN"
  ln -f "$src" "$work/all/LARGE.BIN"
  for _ in $(seq "$runs"); do
    timed "$mib,a,one" "$work/one" "rm -f ARC.IXO" taskset -c 0 "$ixo" a ARC LARGE.BIN
    timed "$mib,a,all" "$work/all" "rm -f ARC.IXO" "$ixo" a ARC LARGE.BIN
  done
  cmp "$work/one/ARC.IXO" "$work/all/ARC.IXO" || stop "$mib MiB: the archives of 1 CPU and $cpus CPUs differ"
  archive_bytes[$mib]=$(stat -c %s "$work/all/ARC.IXO")
  method[$mib]=$(cd "$work/all" && "$ixo" l ARC | tr -d '\r' | awk '$1 == "LARGE.BIN" { print $NF }')
  ln -f "$work/all/ARC.IXO" "$work/previous_run/ARC.IXO"
  for _ in $(seq "$runs"); do
    for command in t x; do
      timed "$mib,$command,one" "$work/one" "rm -f LARGE.BIN" taskset -c 0 "$ixo" "$command" ARC
      timed "$mib,$command,all" "$work/all" "rm -f LARGE.BIN" "$ixo" "$command" ARC
      timed "$mib,$command,previous" "$work/previous_run" "rm -f LARGE.BIN" "$previous_ixo" "$command" ARC
    done
    for dir in one all previous_run; do
      cmp "$work/$dir/LARGE.BIN" "$src" || stop "$mib MiB: ixo x restored other bytes in $dir"
    done
  done
  for command in a t x; do
    cmp "$work/one/console.$mib.$command.one" "$work/all/console.$mib.$command.all" ||
      stop "$mib MiB: the console output of ixo $command on 1 CPU and on $cpus differs"
  done
  for command in t x; do
    cmp "$work/all/console.$mib.$command.all" "$work/previous_run/console.$mib.$command.previous" ||
      stop "$mib MiB: the console output of ixo $command differs from the previous build's"
  done
  rm -f "$work"/{one,all,previous_run}/{LARGE.BIN,ARC.IXO} "$src"

  add_speed_up=$(ratio "${wall[$mib,a,one]}" "${wall[$mib,a,all]}")
  at_least "$add_speed_up" "$ADD_SPEED_UP" ||
    fail "$mib MiB: ixo a on $cpus CPUs is ${add_speed_up}x as fast as on CPU 0 (target ${ADD_SPEED_UP}x)"
  for command in t x; do
    speed_up=$(ratio "${wall[$mib,$command,previous]}" "${wall[$mib,$command,all]}")
    at_least "$speed_up" "$RESTORE_SPEED_UP" ||
      fail "$mib MiB: ixo $command is ${speed_up}x as fast as the previous build's (target ${RESTORE_SPEED_UP}x)"
  done
  for config in one all; do
    workers=$cpus
    [ "$config" = one ] && workers=1
    budget_kb=$(((64 + 2 * workers) * 1024))
    for command in a t x; do
      [ "${peak[$mib,$command,$config]}" -le "$budget_kb" ] ||
        fail "$mib MiB: ixo $command on $workers CPU(s) peaked at $(mb "${peak[$mib,$command,$config]}") MB (budget $((64 + 2 * workers)) MB)"
    done
  done
  if [ "$mib" -eq 1024 ]; then
    at_least "$GIB_ADD_SECONDS" "${wall[$mib,a,all]}" ||
      fail "1024 MiB: ixo a took ${wall[$mib,a,all]} s on $cpus CPUs (target under $GIB_ADD_SECONDS s)"
    at_least "$GIB_TEST_SECONDS" "${wall[$mib,t,all]}" ||
      fail "1024 MiB: ixo t took ${wall[$mib,t,all]} s on $cpus CPUs (target under $GIB_TEST_SECONDS s)"
  fi
done

# The one-core decoder: BM_decompress of the corpus cases in both engine benchmarks,
# alternated, and of each file ("machine") where the benchmark takes one; best of RUNS.
echo "measuring the one-core decoder" >&2
declare -A decoder
decoder_speeds() {  # label, benchmark, filter, machine file
  local label=$1 benchmark=$2 filter=$3 file=$4 name rate
  while IFS=, read -r name _ _ _ _ rate _; do
    name=${name//\"/}
    name=${name#BM_decompress_discarding/}
    name=${name#BM_decompress/}
    name=${name%%/*}
    [ -n "$rate" ] || continue
    rate=$(printf '%.0f' "$rate")
    if [ -z "${decoder[$label,$name]:-}" ] || [ "$rate" -gt "${decoder[$label,$name]}" ]; then decoder[$label,$name]=$rate; fi
  done < <(IXO_BENCH_MACHINE_FILE=$file "$benchmark" --benchmark_filter="$filter" --benchmark_format=csv 2>/dev/null | tail -n +2)
}
takes_machine_file() {
  "$1" --benchmark_list_tests | grep '^BM_decompress_discarding/machine' >/dev/null && grep -aq IXO_BENCH_MACHINE_FILE "$1"
}
previous_machine=no
if takes_machine_file "$previous_bench"; then previous_machine=yes; fi
for _ in $(seq "$runs"); do
  decoder_speeds previous "$previous_bench" "^BM_decompress/($DECODER_CASES)\$" ""
  decoder_speeds current "$engine_bench" "^BM_decompress/($DECODER_CASES)\$" ""
done
for mib in $mib_list; do
  head -c "${file_bytes[$mib]}" "$work/machine.bin" >"$work/decoder.bin"
  for _ in $(seq "$runs"); do
    decoder_speeds "current,$mib" "$engine_bench" "^BM_decompress_discarding/machine" "$work/decoder.bin"
    if [ "$previous_machine" = yes ]; then
      decoder_speeds "previous,$mib" "$previous_bench" "^BM_decompress_discarding/machine" "$work/decoder.bin"
    fi
  done
  [ -n "${decoder[current,$mib,machine]:-}" ] || stop "engine_bench gave no BM_decompress_discarding/machine figure"
  rm -f "$work/decoder.bin"
done

printf 'One large file (`bench/large_file.sh %s "%s" %s`): each size is the start of this machine'"'"'s `/usr/include`, `/usr/lib` and `/usr/share/doc` concatenated in sorted path order; %d CPUs; best of %d run(s), wall time (MB/s of 10^6 bytes); CPU time (user + sys) of that run; peak memory the highest max RSS of any run (`/usr/bin/time`); the previous build is %s, its runs alternated with the current build'"'"'s on the same archive.\n\n' \
  "${1:-build/release/ixo}" "$mib_list" "$runs" "$cpus" "$runs" "$PREVIOUS"
echo "| file | command | 1 CPU | $cpus CPUs | previous build, $cpus CPUs | CPU s (1 / $cpus) | peak memory (1 / $cpus) | size |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for mib in $mib_list; do
  for command in a t x; do
    previous_cell="" size_cell=""
    if [ "$command" != a ]; then
      previous_cell="${wall[$mib,$command,previous]} s ($(ratio "${wall[$mib,$command,previous]}" "${wall[$mib,$command,all]}")x)"
    else
      size_cell=$(with_commas "${archive_bytes[$mib]}")
    fi
    printf '| %s MiB | `ixo %s` | %s | %s | %s | %s / %s | %s / %s MB | %s |\n' "$mib" "$command" \
      "$(seconds "${wall[$mib,$command,one]}" "${file_bytes[$mib]}")" "$(seconds "${wall[$mib,$command,all]}" "${file_bytes[$mib]}")" \
      "$previous_cell" "${cpu[$mib,$command,one]}" "${cpu[$mib,$command,all]}" \
      "$(mb "${peak[$mib,$command,one]}")" "$(mb "${peak[$mib,$command,all]}")" "$size_cell"
  done
done

echo
echo "One-core decoder, \`engine_bench\` \`BM_decompress\` (MB/s of restored bytes, best of $runs run(s), the two builds alternated):"
echo
echo "| case | previous build ($PREVIOUS) | current |"
echo "|---|---:|---:|"
megabytes_per_second() { echo "$(( ${1:-0} / 1000000 )) MB/s"; }
for name in ${DECODER_CASES//|/ }; do
  echo "| $name | $(megabytes_per_second "${decoder[previous,$name]:-}") | $(megabytes_per_second "${decoder[current,$name]:-}") |"
done
for mib in $mib_list; do
  previous_cell="no machine-file case"
  [ "$previous_machine" = yes ] && previous_cell=$(megabytes_per_second "${decoder[previous,$mib,machine]:-}")
  echo "| machine, the $mib MiB file | $previous_cell | $(megabytes_per_second "${decoder[current,$mib,machine]}") |"
done
echo
[ "$previous_machine" = yes ] ||
  echo "The previous engine benchmark cannot take the machine file; before and after compare the corpus cases only."
[ -d "$shared_dir/corpus" ] ||
  echo "No corpus at $shared_dir/corpus: both benchmarks ran the corpus cases on generated stand-ins."
for mib in $mib_list; do
  decode_seconds=$(echo "${file_bytes[$mib]} / ${decoder[current,$mib,machine]}" | bc -l)
  printf 'The %s MiB file: pure decompression at the current one-core speed (%s, into a sink that keeps nothing) takes %.2f s, %.0f%% of `ixo t`'"'"'s %s s on %d CPUs' \
    "$mib" "$(megabytes_per_second "${decoder[current,$mib,machine]}")" "$decode_seconds" \
    "$(echo "100 * $decode_seconds / ${wall[$mib,t,all]}" | bc -l)" "${wall[$mib,t,all]}" "$cpus"
  # The benchmark decodes the unfiltered stream, as ixo does for a data entry of more than
  # 65535 blocks of 4 KiB (too many for the delta filter's side data); a filtered one differs.
  if [ "${method[$mib]}" = data ] && [ "${file_bytes[$mib]}" -gt $((65535 * 4096)) ]; then
    echo "."
  else
    echo " (only indicative: this ${method[$mib]} entry's stream is of filtered bytes, the benchmark's of the file itself)."
  fi
done

echo
echo "Checked: the archives and console output of 1 CPU and $cpus CPUs are equal (cmp); every extracted file equals the source; the previous build tests and extracts the current archive with the same bytes and console output."
if [ ${#failures[@]} -gt 0 ]; then
  echo
  printf -- '- FAIL: %s\n' "${failures[@]}"
  exit 1
fi
gib_targets="at 1024 MiB, Add under $GIB_ADD_SECONDS s and Test under $GIB_TEST_SECONDS s"
[[ " $mib_list " == *" 1024 "* ]] || gib_targets="1024 MiB not measured, so its Add and Test times not checked"
echo "Targets met: Add on $cpus CPUs at least ${ADD_SPEED_UP}x as fast as on CPU 0; Test and Extract at least ${RESTORE_SPEED_UP}x as fast as the previous build; peak memory within 64 MB + 2 MB per CPU; $gib_targets."
