#!/usr/bin/env bash
# One large file: `ixo a` on 1, 2, 4, 8 and every CPU beside `pigz` and `tar -I pigz`,
# `ixo t` and `ixo x` beside the previous build and pigz, and the one-core decoder
# (`BM_decompress`) of both builds; alternated runs, median and spread. Fails when a
# target below is missed.
#
# Usage: bench/large_file.sh [IXO_BINARY] [MIB_LIST] [RUNS] [PREVIOUS_IXO] [LARGE_RUNS]
#   IXO_BINARY    the program to measure (default: build/release/ixo, built when absent);
#                 engine_bench is taken from bench/ beside it
#   MIB_LIST      sizes of the file in MiB (default: "256 1024"); the first also gets the
#                 scaling curve
#   RUNS          timed runs of each command on sizes up to 256 MiB (default: 5)
#   PREVIOUS_IXO  the previous build (for example today's main), measured beside the first
#                 and alternated with it; its engine_bench is taken from beside it or from
#                 bench/ beside it (optional: without it, the Test target is not checked)
#   LARGE_RUNS    timed runs on larger sizes (default: 1; the machine is shared)
#
# Each file is the first MIB bytes of rounds of the shared corpus files, shuffled and
# changed a little per round (bench/corpus_mix.sh), made here and removed afterwards.
# Every run goes through /usr/bin/time (wall, user + sys, max RSS). Checked on every size:
# the archives of one CPU, of all and of the previous build are equal (cmp), and so are
# the console outputs of Test and Extract; the extracted file equals the source; pigz
# restores its own. Targets: Add on every CPU at least 4.5x as fast as under
# `taskset -c 0`; Test at least 1.3x as fast as the previous build's; every run's peak
# memory within 64 MB + 2 MB per CPU it may use.
#
# Standard output is Markdown, ready to paste into README; progress goes to standard error.
# The Markdown written below quotes commands in backticks inside single-quoted formats.
# shellcheck disable=SC2016
set -euo pipefail

ADD_SPEED_UP=4.5
TEST_SPEED_UP=1.3
DECODER_CASES="book1|alice29|kennedy|obj2"

top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/corpus_mix.sh
source "$top/bench/corpus_mix.sh"
mib_list=${2:-256 1024}
runs=${3:-5}
previous=${4:-}
large_runs=${5:-1}
cpus=$(nproc)

for tool in /usr/bin/time taskset bc cmp pigz tar python3; do
  [ -x "$tool" ] || command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install -y $tool)" >&2; exit 2; }
done
if [ -z "${1:-}" ] && [ ! -x "$top/build/release/ixo" ]; then
  echo "building build/release" >&2
  (cd "$top" && cmake --preset release >/dev/null && cmake --build --preset release --target ixo engine_bench -j8 >/dev/null)
fi
ixo=$(realpath "${1:-$top/build/release/ixo}")
build=$(dirname "$ixo")
engine_bench=$build/bench/engine_bench
[ -x "$engine_bench" ] || { echo "no engine_bench at $engine_bench" >&2; exit 2; }
shared_dir=$(sed -n 's/^IXO_SHARED_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
corpus=${shared_dir:-$top/../shared}/corpus
[ -d "$corpus" ] || { echo "no corpus at $corpus" >&2; exit 2; }
previous_bench=""
if [ -n "$previous" ]; then
  previous=$(realpath "$previous")
  for candidate in "$(dirname "$previous")/engine_bench" "$(dirname "$previous")/bench/engine_bench"; do
    if [ -x "$candidate" ]; then previous_bench=$candidate; break; fi
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=()
fail() { echo "FAIL: $*" >&2; failures+=("$*"); }
stop() { echo "$*" >&2; exit 1; }

# CPU sets of the scaling curve: the first N CPUs, and every CPU.
curve=()
for n in 1 2 4 8; do
  if ((n < cpus)); then curve+=("$n"); fi
done
curve+=("$cpus")
cpu_set() { if [ "$1" -eq "$cpus" ]; then echo "0-$((cpus - 1))"; else echo "0-$(($1 - 1))"; fi; }

# Runs "$@" in directory $1 after the untimed shell command $2 under key $3: appends the
# wall time to $work/t.KEY, the CPU time to $work/c.KEY and the max RSS (KB) to
# $work/m.KEY; the console output goes to $work/console.KEY.
timed() {
  local dir=$1 before=$2 key=$3 w u s m
  shift 3
  (cd "$dir" && eval "$before" && /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$work/console.$key" 2>&1) ||
    stop "$* failed in $dir: $(tail -c 300 "$work/console.$key")"
  read -r w u s m <"$work/time"
  echo "$w" >>"$work/t.$key"
  echo "$u $s" | awk '{ printf "%.2f\n", $1 + $2 }' >>"$work/c.$key"
  echo "$m" >>"$work/m.$key"
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# "median s (lowest-highest)" of the wall times of key $1.
summary() {
  sort -g "$work/t.$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "%.2f s (%.2f-%.2f)", m, v[1], v[NR] }'
}
highest() { sort -g "$1" | tail -1; }
ratio() { printf "%.2f" "$(echo "scale=4; $1 / $2" | bc)"; }
at_least() { [ "$(echo "$1 >= $2" | bc)" = 1 ]; }
within_budget() {  # key, CPUs the run may use
  local peak budget_kb
  peak=$(highest "$work/m.$1")
  budget_kb=$(((64 + 2 * $2) * 1024))
  [ "$peak" -le "$budget_kb" ] || fail "$1 peaked at $((peak / 1024)) MB (budget $((64 + 2 * $2)) MB)"
}

largest=0
for mib in $mib_list; do
  if ((mib > largest)); then largest=$mib; fi
done
echo "making $largest MiB of corpus mix" >&2
make_corpus_mix "$work/mix.bin" $((largest << 20)) "$corpus"

tables=$work/tables.md
: >"$tables"
first=yes
for mib in $mib_list; do
  n=$runs
  if ((mib > 256)); then n=$large_runs; fi
  echo "measuring $mib MiB, $n run(s)" >&2
  rm -f "$work"/[tcm].* "$work"/console.*
  rm -rf "$work/run"
  mkdir -p "$work/run"/{one,all,prev,pigz,out}
  head -c $((mib << 20)) "$work/mix.bin" >"$work/run/LARGE.BIN"
  for dir in one all prev pigz; do ln -f "$work/run/LARGE.BIN" "$work/run/$dir/LARGE.BIN"; done
  sets=("$cpus")
  if [ "$first" = yes ]; then sets=("${curve[@]}"); fi
  for run in $(seq "$n"); do
    echo "  run $run of $n" >&2
    for c in "${sets[@]}"; do
      timed "$work/run/all" "rm -f ARC$c.IXO" "a$c" taskset -c "$(cpu_set "$c")" "$ixo" a "ARC$c" LARGE.BIN
      timed "$work/run/pigz" "rm -f LARGE.BIN.gz" "pigz$c" taskset -c "$(cpu_set "$c")" pigz -k -p "$c" LARGE.BIN
    done
    if [ "$first" != yes ]; then
      timed "$work/run/one" "rm -f ARC.IXO" a1 taskset -c 0 "$ixo" a ARC LARGE.BIN
      timed "$work/run/pigz" "rm -f LARGE.BIN.gz" pigz1 taskset -c 0 pigz -k -p 1 LARGE.BIN
      cp "$work/run/one/ARC.IXO" "$work/run/all/ARC1.IXO"
    fi
    timed "$work/run/pigz" "rm -f ../LARGE.TGZ" tarpigz tar -I pigz -cf ../LARGE.TGZ LARGE.BIN
    [ -z "$previous" ] || timed "$work/run/prev" "rm -f ARC.IXO" preva "$previous" a ARC LARGE.BIN
    ln -f "$work/run/all/ARC$cpus.IXO" "$work/run/out/ARC.IXO"
    timed "$work/run/out" "" t "$ixo" t ARC
    [ -z "$previous" ] || timed "$work/run/out" "" prevt "$previous" t ARC
    timed "$work/run/out" "" tart sh -c 'tar -I pigz -xOf ../LARGE.TGZ >/dev/null'
    timed "$work/run/out" "rm -f LARGE.BIN" x "$ixo" x ARC
    cmp "$work/run/out/LARGE.BIN" "$work/run/LARGE.BIN" || stop "$mib MiB: ixo x restored other bytes"
    if [ -n "$previous" ]; then
      timed "$work/run/out" "rm -f LARGE.BIN" prevx "$previous" x ARC
      cmp "$work/run/out/LARGE.BIN" "$work/run/LARGE.BIN" || stop "$mib MiB: the previous ixo x restored other bytes"
    fi
    rm -f "$work/run/out/LARGE.BIN"
  done
  for c in "${sets[@]}"; do
    cmp "$work/run/all/ARC1.IXO" "$work/run/all/ARC$c.IXO" 2>/dev/null || [ "$c" = 1 ] ||
      stop "$mib MiB: the archives of 1 CPU and $c CPUs differ"
  done
  if [ -n "$previous" ]; then
    cmp "$work/run/all/ARC$cpus.IXO" "$work/run/prev/ARC.IXO" || stop "$mib MiB: the archive differs from the previous build's"
    cmp "$work/console.t" "$work/console.prevt" || stop "$mib MiB: ixo t's console output differs from the previous build's"
    cmp "$work/console.x" "$work/console.prevx" || stop "$mib MiB: ixo x's console output differs from the previous build's"
  fi
  (cd "$work/run/pigz" && pigz -dc LARGE.BIN.gz | cmp - LARGE.BIN) || stop "$mib MiB: pigz restored other bytes"
  archive=$(stat -c %s "$work/run/all/ARC$cpus.IXO")
  gz=$(stat -c %s "$work/run/pigz/LARGE.BIN.gz")

  add_speed_up=$(ratio "$(median "$work/t.a1")" "$(median "$work/t.a$cpus")")
  at_least "$add_speed_up" "$ADD_SPEED_UP" ||
    fail "$mib MiB: ixo a on $cpus CPUs is ${add_speed_up}x as fast as under taskset -c 0 (target ${ADD_SPEED_UP}x)"
  test_cell="" extract_cell=""
  if [ -n "$previous" ]; then
    test_speed_up=$(ratio "$(median "$work/t.prevt")" "$(median "$work/t.t")")
    at_least "$test_speed_up" "$TEST_SPEED_UP" ||
      fail "$mib MiB: ixo t is ${test_speed_up}x as fast as the previous build's (target ${TEST_SPEED_UP}x)"
    test_cell="$(summary prevt), ${test_speed_up}x"
    extract_cell="$(summary prevx), $(ratio "$(median "$work/t.prevx")" "$(median "$work/t.x")")x"
  fi
  for c in "${sets[@]}"; do within_budget "a$c" "$c"; done
  for key in t x; do within_budget "$key" "$cpus"; done

  {
    echo "$mib MiB ($(printf "%'d" "$archive") bytes as ixo, $(printf "%'d" "$gz") as pigz -6), $cpus CPUs, $n alternated run(s), median (lowest-highest) wall time:"
    echo
    echo "| work | ixo | CPU s | previous ixo | peer | ixo / peer |"
    echo "|---|---:|---:|---:|---:|---:|"
    echo "| Add, \`ixo a\` / \`tar -I pigz -cf\` | $(summary "a$cpus") | $(median "$work/c.a$cpus") | | $(summary tarpigz) | $(ratio "$(median "$work/t.a$cpus")" "$(median "$work/t.tarpigz")")x |"
    echo "| Add under \`taskset -c 0\` / \`pigz -p 1\` | $(summary a1) | $(median "$work/c.a1") | | $(summary pigz1) | $(ratio "$(median "$work/t.a1")" "$(median "$work/t.pigz1")")x |"
    echo "| Test, \`ixo t\` / \`tar -I pigz -xOf\` | $(summary t) | $(median "$work/c.t") | $test_cell | $(summary tart) | $(ratio "$(median "$work/t.t")" "$(median "$work/t.tart")")x |"
    echo "| Extract, \`ixo x\` | $(summary x) | $(median "$work/c.x") | $extract_cell | | |"
    echo
    echo "Add on $cpus CPUs: ${add_speed_up}x as fast as under \`taskset -c 0\` (target ${ADD_SPEED_UP}x); $(ratio "$(median "$work/c.a1")" "$(median "$work/t.a$cpus")")x against the one-CPU run's CPU time, which its wall time equals when nothing else runs on CPU 0."
    echo
    if [ "$first" = yes ]; then
      echo "Scaling of Add, $mib MiB (wall time, speed-up over one CPU; \`taskset -c 0-N\`):"
      echo
      echo "| CPUs | ixo a | speed-up | pigz -p N | speed-up |"
      echo "|---:|---:|---:|---:|---:|"
      for c in "${sets[@]}"; do
        echo "| $c | $(summary "a$c") | $(ratio "$(median "$work/t.a1")" "$(median "$work/t.a$c")")x | $(summary "pigz$c") | $(ratio "$(median "$work/t.pigz1")" "$(median "$work/t.pigz$c")")x |"
      done
      echo
    fi
  } >>"$tables"
  first=no
  rm -rf "$work/run" "$work/LARGE.TGZ"
done
rm -f "$work/mix.bin"

# The one-core decoder: BM_decompress of the corpus cases in both engine benchmarks,
# alternated; the highest rate of the runs.
echo "measuring the one-core decoder" >&2
declare -A decoder
decoder_speeds() {  # label, benchmark
  local label=$1 benchmark=$2 name rate
  while IFS=, read -r name _ _ _ _ rate _; do
    name=${name//\"/}
    name=${name#BM_decompress/}
    name=${name%%/*}
    [ -n "$rate" ] || continue
    rate=$(printf '%.0f' "$rate")
    if [ -z "${decoder[$label,$name]:-}" ] || [ "$rate" -gt "${decoder[$label,$name]}" ]; then decoder[$label,$name]=$rate; fi
  done < <("$benchmark" --benchmark_filter="^BM_decompress/($DECODER_CASES)\$" --benchmark_format=csv 2>/dev/null | tail -n +2)
}
for _ in $(seq "$runs"); do
  [ -z "$previous_bench" ] || decoder_speeds previous "$previous_bench"
  decoder_speeds current "$engine_bench"
done

printf 'One large file (`bench/large_file.sh %s "%s" %s%s`): the start of rounds of the shared corpus files (bench/corpus_mix.sh).\n\n' \
  "${1:-build/release/ixo}" "$mib_list" "$runs" "${previous:+ $previous}"
cat "$tables"
echo "One-core decoder, \`engine_bench\` \`BM_decompress\` (MB/s of restored bytes, best of $runs run(s)$([ -n "$previous_bench" ] && echo ', the two builds alternated')):"
echo
echo "| case | previous build | current |"
echo "|---|---:|---:|"
for name in ${DECODER_CASES//|/ }; do
  previous_cell="-"
  [ -z "$previous_bench" ] || previous_cell="$(( ${decoder[previous,$name]:-0} / 1000000 )) MB/s"
  echo "| $name | $previous_cell | $(( ${decoder[current,$name]:-0} / 1000000 )) MB/s |"
done
echo
checked="the archives of 1 CPU and every CPU count of the curve are equal (cmp); every extracted file equals the source"
[ -z "$previous" ] || checked="$checked; the previous build makes the same archive and the same Test and Extract console output"
echo "Checked: $checked."
if [ ${#failures[@]} -gt 0 ]; then
  echo
  printf -- '- FAIL: %s\n' "${failures[@]}"
  exit 1
fi
echo "Targets met: Add on $cpus CPUs at least ${ADD_SPEED_UP}x as fast as on CPU 0$([ -n "$previous" ] && echo "; Test at least ${TEST_SPEED_UP}x as fast as the previous build"); peak memory within 64 MB + 2 MB per CPU."
