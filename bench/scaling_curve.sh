#!/usr/bin/env bash
# Scaling curves: `ixo a` on 1, 2, 4, 8 and 15 CPUs (taskset) beside tar + pigz and
# tar + zstd -3 -T0 under the same CPU sets, for a documentation tree and one large file;
# then Test and Extract on one CPU and on all, beside the peers' decompression.
#
# Usage: bench/scaling_curve.sh [IXO_BINARY] [RUNS] [MIB] [DOC_TREE]
#   IXO_BINARY  the program to measure (default: build/release/ixo, built when absent)
#   RUNS        alternated timed runs of each command and CPU set (default: 3)
#   MIB         size of the large file in MiB (default: 256)
#   DOC_TREE    the tree to copy and measure (default: /usr/share/doc)
#
# Inputs, made in a scratch directory and removed afterwards: a copy of DOC_TREE without its
# symbolic links (so the tree stays fixed during the run), and one file of MIB MiB made from
# the shared corpus's files, round after round, each round in another order with each file
# rotated and 1 byte in 1000 replaced (fixed seed: the same bytes on every machine with the
# same corpus). The CPU sets are the first N CPUs this process may use, N in 1 2 4 8 15
# below the CPU count, then the CPU count itself. pigz runs with -p N; zstd with -T0 under
# the same set. Every run goes through /usr/bin/time; the runs of all tools and CPU sets
# alternate. Checked: each ixo archive equals the first one byte for byte (cmp) and that one
# tests clean (`ixo t`, status 0); each pigz and zstd archive tests clean (pigz -t, zstd -t);
# every Extract restores the input (cmp; for a tree diff -r, and for ixo's DOS names the
# sorted SHA-256 of every file).
#
# Standard output is Markdown, ready to paste into README; progress goes to standard error.
# The Markdown written below quotes commands in backticks inside single-quoted formats.
# shellcheck disable=SC2016
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
runs=${2:-3}
mib=${3:-256}
doc_tree=${4:-/usr/share/doc}

missing=()
for tool in /usr/bin/time taskset tar pigz python3 cmp diff sha256sum bc; do
  [ -x "$tool" ] || command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]} (Debian packages: time for /usr/bin/time, util-linux for taskset, pigz, python3, diffutils, coreutils, bc)" >&2
  exit 2
fi
have_zstd=yes
command -v zstd >/dev/null || { have_zstd=no; echo "zstd is not installed (apt-get install zstd): its columns stay empty" >&2; }
if [ -z "${1:-}" ] && [ ! -x "$top/build/release/ixo" ]; then
  echo "building build/release" >&2
  (cd "$top" && cmake --preset release >/dev/null && cmake --build --preset release --target ixo -j8 >/dev/null)
fi
ixo=$(realpath "${1:-$top/build/release/ixo}")
[ -x "$ixo" ] || { echo "no ixo at $ixo" >&2; exit 2; }
shared_dir=$(sed -n 's/^IXO_SHARED_DIR:PATH=//p' "$(dirname "$ixo")/CMakeCache.txt" 2>/dev/null || true)
corpus=${shared_dir:-$top/../shared}/corpus
[ -d "$corpus" ] || { echo "no corpus at $corpus" >&2; exit 2; }
[ -d "$doc_tree" ] || { echo "no tree at $doc_tree" >&2; exit 2; }

# The CPUs this process may use, in order; the sets are prefixes of this list.
mapfile -t allowed < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
cpus=${#allowed[@]}
counts=()
for n in 1 2 4 8 15; do
  if ((n < cpus)); then counts+=("$n"); fi
done
counts+=("$cpus")
cpu_set() { local IFS=,; echo "${allowed[*]:0:$1}"; }

work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
stop() { echo "$*" >&2; exit 1; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)

echo "copying $doc_tree and making $mib MiB from the corpus" >&2
mkdir -p "$work/doc" "$work/large/in"
cp -r --preserve=timestamps "$doc_tree" "$work/doc/in"
find "$work/doc/in" -type l -delete
chmod -R u+w "$work/doc/in"
python3 - "$corpus" "$work/large/in/LARGE.BIN" $((mib << 20)) <<'EOF'
import os, random, sys
corpus, target, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = []
for base, dirs, names in os.walk(corpus):
    dirs.sort()
    for name in sorted(names):
        with open(os.path.join(base, name), 'rb') as f:
            files.append(f.read())
rng = random.Random(25)
written = 0
with open(target, 'wb') as out:
    while written < size:
        order = list(range(len(files)))
        rng.shuffle(order)
        for i in order:
            data = files[i]
            if not data:
                continue
            at = rng.randrange(len(data))
            piece = bytearray(data[at:] + data[:at])
            for _ in range(len(piece) // 1000):
                piece[rng.randrange(len(piece))] = piece[rng.randrange(len(piece))]
            piece = piece[:size - written]
            out.write(piece)
            written += len(piece)
            if written >= size:
                break
EOF

# Runs "$@" in directory $1 after the untimed shell command $2; appends the wall time to
# $work/t.$3 (console output in $work/console); $2 may remake $1.
timed() {
  local dir=$1 before=$2 key=$3
  shift 3
  (cd "$dir" && eval "$before" && cd "$dir" && /usr/bin/time -f '%e' -o "$work/time" "$@" >"$work/console" 2>&1) ||
    stop "failed in $dir: $* ($(tail -3 "$work/console"))"
  cat "$work/time" >>"$work/t.$key"
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# "median (lowest-highest)" of the times under key $1, or a dash when there are none.
cell() {
  [ -s "$work/t.$1" ] || { echo "–"; return; }
  sort -g "$work/t.$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "%.2f (%.2f–%.2f)", m, v[1], v[NR] }'
}
ratio() {
  if [ -s "$work/t.$1" ] && [ -s "$work/t.$2" ]; then printf '%.2fx' "$(echo "$(median "$work/t.$1") / $(median "$work/t.$2")" | bc -l)"; else echo "–"; fi
}
with_commas() { echo "$1" | sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta'; }

declare -A files bytes sizes
for input in doc large; do
  in=$work/$input/in
  files[$input]=$(find "$in" -type f | wc -l)
  bytes[$input]=$(find "$in" -type f -printf '%s\n' | awk '{ total += $1 } END { print total }')
  (cd "$in" && find . -type f -exec sha256sum {} + | cut -d' ' -f1 | sort) >"$work/$input/sums"
  if [ "$input" = large ]; then add_args=(a ../ARC.IXO LARGE.BIN); members=LARGE.BIN; else add_args=(a /r ../ARC.IXO); members=.; fi
  mkdir -p "$work/$input/out"

  for run in $(seq "$runs"); do
    for n in "${counts[@]}"; do
      echo "$input: Add, run $run of $runs, $n CPU(s)" >&2
      set=$(cpu_set "$n")
      timed "$in" "rm -f ../ARC.IXO" "$input.a.ixo.$n" taskset -c "$set" "$ixo" "${add_args[@]}"
      if [ -f "$work/$input/FIRST.IXO" ]; then
        cmp -s "$work/$input/ARC.IXO" "$work/$input/FIRST.IXO" || stop "$input: the archive of $n CPU(s) differs from the first"
      else
        mv "$work/$input/ARC.IXO" "$work/$input/FIRST.IXO"
        (cd "$work/$input/out" && "$ixo" t ../FIRST.IXO >/dev/null 2>&1) || stop "$input: ixo t of the archive failed"
      fi
      timed "$in" "rm -f ../ARC.TGZ" "$input.a.pigz.$n" taskset -c "$set" tar -I "pigz -p $n" -cf ../ARC.TGZ "$members"
      pigz -t "$work/$input/ARC.TGZ" || stop "$input: pigz -t of the archive failed"
      if [ "$have_zstd" = yes ]; then
        timed "$in" "rm -f ../ARC.TZST" "$input.a.zstd.$n" taskset -c "$set" tar -I "zstd -3 -T0 -q" -cf ../ARC.TZST "$members"
        zstd -tq "$work/$input/ARC.TZST" || stop "$input: zstd -t of the archive failed"
      fi
    done
  done
  mv "$work/$input/FIRST.IXO" "$work/$input/ARC.IXO"
  sizes[$input,ixo]=$(stat -c %s "$work/$input/ARC.IXO")
  sizes[$input,pigz]=$(stat -c %s "$work/$input/ARC.TGZ")
  [ "$have_zstd" = no ] || sizes[$input,zstd]=$(stat -c %s "$work/$input/ARC.TZST")

  out=$work/$input/out
  empty_out="chmod -R u+w '$out'; rm -rf '$out'; mkdir '$out'"
  same_ixo="(find . -type f -exec sha256sum {} + | cut -d' ' -f1 | sort) | cmp -s - '$work/$input/sums'"
  for run in $(seq "$runs"); do
    for n in 1 "$cpus"; do
      echo "$input: Test and Extract, run $run of $runs, $n CPU(s)" >&2
      set=$(cpu_set "$n")
      timed "$out" "$empty_out" "$input.t.ixo.$n" taskset -c "$set" "$ixo" t ../ARC.IXO
      timed "$out" "" "$input.t.pigz.$n" taskset -c "$set" sh -c 'tar -I pigz -xOf ../ARC.TGZ >/dev/null'
      [ "$have_zstd" = no ] || timed "$out" "" "$input.t.zstd.$n" taskset -c "$set" sh -c 'tar -I zstd -xOf ../ARC.TZST >/dev/null'
      timed "$out" "" "$input.x.ixo.$n" taskset -c "$set" "$ixo" x ../ARC.IXO
      (cd "$out" && eval "$same_ixo") || stop "$input: ixo x on $n CPU(s) restored other bytes"
      timed "$out" "$empty_out" "$input.x.pigz.$n" taskset -c "$set" tar -I pigz -xf ../ARC.TGZ
      diff -r -q "$in" "$out" >/dev/null || stop "$input: tar -I pigz -xf restored other bytes"
      if [ "$have_zstd" = yes ]; then
        timed "$out" "$empty_out" "$input.x.zstd.$n" taskset -c "$set" tar -I zstd -xf ../ARC.TZST
        diff -r -q "$in" "$out" >/dev/null || stop "$input: tar -I zstd -xf restored other bytes"
      fi
    done
  done
  chmod -R u+w "$out"
  rm -rf "$out" "$work/$input"/ARC.*
done

declare -A titles=([doc]="a copy of $doc_tree" [large]="one file of $mib MiB made from the shared corpus")
declare -A add_names=([doc]='ixo a /r' [large]='ixo a')
printf 'Scaling curves (`bench/scaling_curve.sh %s %s %s %s`), %d CPUs, load average %s before and %s after. Wall time in seconds, median (lowest–highest) of %d alternated run(s); the CPU sets are `taskset -c` of the first N CPUs; pigz runs as `tar -I "pigz -p N" -cf`, zstd as `tar -I "zstd -3 -T0" -cf` under the same set; speed-up is over the same tool'"'"'s one-CPU median; ixo / pigz is the ratio of the two medians (above 1: ixo slower).\n' \
  "${1:-build/release/ixo}" "$runs" "$mib" "$doc_tree" "$cpus" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" "$runs"
for input in doc large; do
  echo
  zstd_size="zstd not installed"
  [ "$have_zstd" = no ] || zstd_size="tar + zstd $(with_commas "${sizes[$input,zstd]}")"
  if [ "$input" = large ]; then
    printf '**%s**: %s bytes; archives: ixo %s, tar + pigz %s, %s\n\n' "${titles[$input]}" "$(with_commas "${bytes[$input]}")" \
      "$(with_commas "${sizes[$input,ixo]}")" "$(with_commas "${sizes[$input,pigz]}")" "$zstd_size"
  else
    printf '**%s**: %s files, %s bytes; archives: ixo %s, tar + pigz %s, %s\n\n' "${titles[$input]}" "${files[$input]}" \
      "$(with_commas "${bytes[$input]}")" "$(with_commas "${sizes[$input,ixo]}")" "$(with_commas "${sizes[$input,pigz]}")" "$zstd_size"
  fi
  echo "| CPUs | \`${add_names[$input]}\` s | tar + pigz s | tar + zstd -3 s | ixo speed-up | pigz speed-up | ixo / pigz |"
  echo "|---:|---:|---:|---:|---:|---:|---:|"
  for n in "${counts[@]}"; do
    echo "| $n | $(cell "$input.a.ixo.$n") | $(cell "$input.a.pigz.$n") | $(cell "$input.a.zstd.$n") | $(ratio "$input.a.ixo.1" "$input.a.ixo.$n") | $(ratio "$input.a.pigz.1" "$input.a.pigz.$n") | $(ratio "$input.a.ixo.$n" "$input.a.pigz.$n") |"
  done
  echo
  echo "| work | CPUs | ixo s | tar + pigz s | tar + zstd s | ixo / pigz |"
  echo "|---|---:|---:|---:|---:|---:|"
  for pair in 't `ixo t` / `tar -xOf` to /dev/null' 'x `ixo x` / `tar -xf`'; do
    read -r command label <<<"$pair"
    for n in 1 "$cpus"; do
      echo "| $label | $n | $(cell "$input.$command.ixo.$n") | $(cell "$input.$command.pigz.$n") | $(cell "$input.$command.zstd.$n") | $(ratio "$input.$command.ixo.$n" "$input.$command.pigz.$n") |"
    done
  done
done
echo
echo "Checked: every ixo archive equals the first (cmp), which tests clean; every pigz and zstd archive tests clean; every Extract restored the input. The script ran $(( $(date +%s) - started )) s."
