#!/usr/bin/env bash
# Cost per entry of Add, List, Test and Extract as trees grow, beside tar, with peak memory.
#
# Usage: bench/scale.sh [IXO_BINARY] [RUNS]
#   IXO_BINARY  the program to measure (default: build/release/ixo)
#   RUNS        timed runs of each command; the best of them counts (default: 3)
#
# Trees of 1000, 10000 and 100000 small files, flat (one directory) and nested (100 files
# per directory), and one of 12000 files in one directory. For each: `ixo a /r`, `ixo l`,
# `ixo t` and `ixo x` beside `tar cf` and `tar xf`, wall time and peak resident memory
# (/usr/bin/time -v). The script fails when the time per entry of a command at 100000
# entries is above 1.5 times that at 1000, or when Extract of the 12000 files in one
# directory takes more than 3 times `tar xf`.
set -euo pipefail

ixo=$(realpath "${1:-build/release/ixo}")
runs=${2:-3}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Makes tree $1 of $2 files, $3 per directory (0: all in one directory).
make_tree() {
  local root=$1 count=$2 per_dir=$3 i dir
  mkdir -p "$root"
  for ((i = 0; i < count; i++)); do
    dir=$root
    if [ "$per_dir" -gt 0 ]; then
      dir=$root/d$((i / per_dir))
      [ $((i % per_dir)) -eq 0 ] && mkdir -p "$dir"
    fi
    printf 'file %d of the tree\n' "$i" > "$dir/f$i.txt"
  done
}

# Best wall time (s) and peak memory (KB) of a command over $runs runs, run in directory
# $1; $2 is a command run before each timed one (to empty a destination), "" for none.
measure() {
  local dir=$1 before=$2 r start t kb best_time="" best_kb=""
  shift 2
  for ((r = 0; r < runs; r++)); do
    [ -n "$before" ] && eval "$before"
    # Wall time from the clock in nanoseconds (time's own has 10 ms steps), memory from time.
    start=$(date +%s%N)
    kb=$(cd "$dir" && /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1)
    t=$(echo "scale=4; ($(date +%s%N) - $start) / 1000000000" | bc)
    if [ -z "$best_time" ] || [ "$(echo "$t < $best_time" | bc)" -eq 1 ]; then best_time=$t; fi
    if [ -z "$best_kb" ] || [ "$kb" -lt "$best_kb" ]; then best_kb=$kb; fi
  done
  echo "$best_time $best_kb"
}

per_entry_us() { echo "scale=1; $1 * 1000000 / $2" | bc; }

declare -A per_entry
failures=0
printf '%-8s %7s %-4s %9s %7s %9s %7s %9s\n' tree files cmd "ixo s" "ixo MB" "tar s" "tar MB" "us/entry"

run_tree() {
  local shape=$1 count=$2 per_dir=$3
  local tree=$work/$shape$count
  make_tree "$tree/src" "$count" "$per_dir"
  local out="$tree/out"
  mkdir -p "$out"
  local -a add_result list_result test_result extract_result tar_c tar_x
  read -r -a add_result <<< "$(measure "$tree/src" "rm -f $tree/ARC.IXO" "$ixo" a /r ../arc.ixo)"
  read -r -a list_result <<< "$(measure "$tree" "" "$ixo" l arc.ixo)"
  read -r -a test_result <<< "$(measure "$tree" "" "$ixo" t arc.ixo)"
  read -r -a extract_result <<< "$(measure "$out" "rm -rf $out; mkdir $out" "$ixo" x ../ARC.IXO)"
  read -r -a tar_c <<< "$(measure "$tree/src" "rm -f $tree/arc.tar" tar cf ../arc.tar .)"
  read -r -a tar_x <<< "$(measure "$out" "rm -rf $out; mkdir $out" tar xf ../arc.tar)"
  local cmd result tar_result
  for cmd in a l t x; do
    case $cmd in
      a) result=("${add_result[@]}"); tar_result=("${tar_c[@]}") ;;
      l) result=("${list_result[@]}"); tar_result=(- -) ;;
      t) result=("${test_result[@]}"); tar_result=(- -) ;;
      x) result=("${extract_result[@]}"); tar_result=("${tar_x[@]}") ;;
    esac
    local tar_mb=-
    [ "${tar_result[1]}" != - ] && tar_mb=$((tar_result[1] / 1024))
    per_entry[$shape,$count,$cmd]=$(per_entry_us "${result[0]}" "$count")
    printf '%-8s %7d %-4s %9s %7d %9s %7s %9s\n' "$shape" "$count" "$cmd" "${result[0]}" $((result[1] / 1024)) \
      "${tar_result[0]}" "$tar_mb" "${per_entry[$shape,$count,$cmd]}"
  done
  if [ "$shape" = flat ] && [ "$count" -eq 12000 ]; then
    if [ "$(echo "${extract_result[0]} > 3 * ${tar_x[0]}" | bc)" -eq 1 ]; then
      echo "FAIL: Extract of 12000 files in one directory took ${extract_result[0]} s, tar xf ${tar_x[0]} s"
      failures=$((failures + 1))
    fi
  fi
  rm -rf "$tree"
}

for shape in flat nested; do
  per_dir=0
  [ "$shape" = nested ] && per_dir=100
  for count in 1000 10000 100000; do run_tree "$shape" "$count" "$per_dir"; done
  for cmd in a l t x; do
    small=${per_entry[$shape,1000,$cmd]}
    large=${per_entry[$shape,100000,$cmd]}
    if [ "$(echo "$large > 1.5 * $small" | bc)" -eq 1 ]; then
      echo "FAIL: $shape $cmd: $large us per entry at 100000 files, $small at 1000"
      failures=$((failures + 1))
    fi
  done
done
run_tree flat 12000 0
exit $((failures > 0))
