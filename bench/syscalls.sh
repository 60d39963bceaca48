#!/usr/bin/env bash
# System calls per entry of `ixo a /r`, `ixo t` and `ixo x` on one CPU (taskset -c 0) and on
# every CPU, counted with strace -c -f (all threads), beside tar + pigz on the same tree.
#
# Usage: bench/syscalls.sh [IXO_BINARY] [FILES]
#   IXO_BINARY  the program to measure (default: build/release/ixo, built when absent)
#   FILES       files in the tree (default: 2000; strace makes each call slow)
#
# The tree has FILES files of 1-4 KB in 10 directories, slices of the shared corpus taken
# from a fixed seed, made here and removed afterwards. Counts, not times: strace slows every
# call, so the runs are not timed and a loaded machine changes little (the counts of a run
# on many CPUs still vary a little with how often a thread had to wait). Checked: every
# command ends with status 0 and Extract restores the tree (diff -r).
#
# Standard output is Markdown, ready to paste into README; progress goes to standard error.
# shellcheck disable=SC2016
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
count=${2:-2000}
cpus=$(nproc)

missing=()
for tool in strace taskset tar pigz python3 diff; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]} (Debian packages: strace, util-linux for taskset, tar, pigz, python3, diffutils)" >&2
  exit 2
fi
if [ -z "${1:-}" ] && [ ! -x "$top/build/release/ixo" ]; then
  echo "building build/release" >&2
  (cd "$top" && cmake --preset release >/dev/null && cmake --build --preset release --target ixo -j8 >/dev/null)
fi
ixo=$(realpath "${1:-$top/build/release/ixo}")
shared_dir=$(sed -n 's/^IXO_SHARED_DIR:PATH=//p' "$(dirname "$ixo")/CMakeCache.txt" 2>/dev/null || true)
corpus=${shared_dir:-$top/../shared}/corpus
[ -d "$corpus" ] || { echo "no corpus at $corpus" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stop() { echo "$*" >&2; exit 1; }

echo "making $count files" >&2
mkdir -p "$work/src" "$work/out"
python3 - "$corpus" "$work/src" "$count" <<'EOF'
import os, random, sys
corpus, root, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = bytearray()
for base, dirs, names in os.walk(corpus):
    dirs.sort()
    for name in sorted(names):
        with open(os.path.join(base, name), 'rb') as f:
            data += f.read()
rng = random.Random(25)
for d in range(10):
    os.makedirs(os.path.join(root, 'D%d' % d), exist_ok=True)
for i in range(count):
    size = rng.randint(1024, 4096)
    at = rng.randrange(0, len(data) - size)
    with open(os.path.join(root, 'D%d' % (i % 10), 'F%06d.DAT' % i), 'wb') as f:
        f.write(data[at:at + size])
EOF

# Runs "$@" under strace in directory $1 after the untimed shell command $2 (which may
# remake $1); the summary goes to $work/strace.$3.
counted() {
  local dir=$1 before=$2 key=$3
  shift 3
  (cd "$dir" && eval "$before" && cd "$dir" && strace -f -c -o "$work/strace.$key" "$@" >"$work/console" 2>&1) ||
    stop "failed in $dir: $* ($(tail -3 "$work/console"))"
}
# Calls per entry in summary $1: the total, or of the one call $2.
per_entry() {
  awk -v name="${2:-total}" -v n="$count" '$NF == name { printf "%.1f", $4 / n }' "$work/strace.$1"
}
# The five most frequent calls of summary $1, per entry.
top_calls() {
  awk -v n="$count" '$NF ~ /^[a-z_0-9]+$/ && $NF != "total" && $4 ~ /^[0-9]+$/ { print $4, $NF }' "$work/strace.$1" |
    sort -rn | head -5 | awk -v n="$count" '{ printf "%s%s %.1f", (NR > 1 ? ", " : ""), $2, $1 / n }'
}

for config in one all; do
  prefix=()
  [ "$config" = one ] && prefix=(taskset -c 0)
  echo "counting on $config CPU(s)" >&2
  counted "$work/src" "rm -f ../ARC.IXO" "a.$config" "${prefix[@]}" "$ixo" a /r ../ARC.IXO
  counted "$work/out" "" "t.$config" "${prefix[@]}" "$ixo" t ../ARC.IXO
  counted "$work/out" "rm -rf '$work/out'; mkdir '$work/out'" "x.$config" "${prefix[@]}" "$ixo" x ../ARC.IXO
  diff -r -q "$work/src" "$work/out" >/dev/null || stop "ixo x on $config CPU(s) did not restore the tree"
  counted "$work/src" "rm -f ../ARC.TGZ" "tara.$config" "${prefix[@]}" tar -I pigz -cf ../ARC.TGZ D0 D1 D2 D3 D4 D5 D6 D7 D8 D9
  counted "$work/out" "" "tart.$config" "${prefix[@]}" sh -c 'tar -I pigz -xOf ../ARC.TGZ >/dev/null'
  counted "$work/out" "rm -rf '$work/out'; mkdir '$work/out'" "tarx.$config" "${prefix[@]}" tar -I pigz -xf ../ARC.TGZ
done

printf 'System calls per entry (`bench/syscalls.sh %s %s`): %s files of 1–4 KB from the shared corpus in 10 directories; `strace -c -f` (every thread and child); one CPU is `taskset -c 0`, all is %d CPUs.\n\n' \
  "${1:-build/release/ixo}" "$count" "$count" "$cpus"
echo "| command | 1 CPU | $cpus CPUs | most frequent on 1 CPU (per entry) | tar + pigz, 1 CPU | tar + pigz, $cpus CPUs |"
echo "|---|---:|---:|---|---:|---:|"
for pair in 'a tara `ixo a /r` / `tar -I pigz -cf`' 't tart `ixo t` / `tar -I pigz -xOf` to /dev/null' 'x tarx `ixo x` / `tar -I pigz -xf`'; do
  read -r mine peer label <<<"$pair"
  echo "| $label | $(per_entry "$mine.one") | $(per_entry "$mine.all") | $(top_calls "$mine.one") | $(per_entry "$peer.one") | $(per_entry "$peer.all") |"
done
