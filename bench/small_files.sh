#!/usr/bin/env bash
# Many small files: `ixo a /r`, `ixo t` and `ixo x` beside tar + pigz on the same tree,
# alternated, with the median and spread (lowest-highest) of the runs.
#
# Usage: bench/small_files.sh [IXO_BINARY] [FILE_COUNTS] [RUNS] [PREVIOUS_IXO]
#   IXO_BINARY    the program to measure (default: build/release/ixo, built when absent)
#   FILE_COUNTS   sizes of the tree in files (default: "100000 10000")
#   RUNS          timed runs of each command (default: 5)
#   PREVIOUS_IXO  another build measured beside, alternated with the first (optional)
#
# The tree has FILE_COUNTS files of 1-4 KB in 10 directories, half text (slices of this
# machine's /usr/share/doc and /usr/include), half binary (slices of /usr/lib), made from
# a fixed seed here and removed afterwards. Every run goes through /usr/bin/time. Checked:
# each Extract (ixo x, tar -xf) restores the tree exactly (diff -r); the previous build's
# archive, when given, equals this build's (cmp).
#
# Standard output is Markdown, ready to paste into README; progress goes to standard error.
# shellcheck disable=SC2016
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
counts=${2:-100000 10000}
runs=${3:-5}
previous=${4:-}

for tool in /usr/bin/time tar pigz python3 diff cmp; do
  [ -x "$tool" ] || command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install -y $tool)" >&2; exit 2; }
done
if [ -z "${1:-}" ] && [ ! -x "$top/build/release/ixo" ]; then
  echo "building build/release" >&2
  (cd "$top" && cmake --preset release >/dev/null && cmake --build --preset release --target ixo -j8 >/dev/null)
fi
ixo=$(realpath "${1:-$top/build/release/ixo}")
[ -z "$previous" ] || previous=$(realpath "$previous")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Makes the tree of $2 files in directory $1.
make_tree() {
  python3 - "$1" "$2" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(25)
def pool(dirs, limit):
    data = bytearray()
    for d in dirs:
        for base, _, names in sorted(os.walk(d)):
            for n in sorted(names):
                p = os.path.join(base, n)
                if os.path.isfile(p) and not os.path.islink(p):
                    try:
                        with open(p, 'rb') as f: data += f.read(65536)
                    except OSError: pass
                if len(data) >= limit: return bytes(data)
    return bytes(data)
text = pool(['/usr/share/doc', '/usr/include'], 16 << 20)
binary = pool(['/usr/lib'], 16 << 20)
for d in range(10): os.makedirs(os.path.join(root, 'D%d' % d), exist_ok=True)
for i in range(count):
    size = rng.randint(1024, 4096)
    src, ext = (text, 'TXT') if i % 2 == 0 else (binary, 'BIN')
    at = rng.randrange(0, len(src) - size)
    with open(os.path.join(root, 'D%d' % (i % 10), 'F%06d.%s' % (i, ext)), 'wb') as f:
        f.write(src[at:at + size])
EOF
}

# Runs "$@" in directory $1 after the untimed shell command $2; appends the wall time to
# the file $work/t.$3 and the CPU time (user + sys) to $work/c.$3.
timed() {
  local dir=$1 before=$2 key=$3
  shift 3
  (cd "$dir" && eval "$before" && /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >"$work/console.$key" 2>&1) ||
    { echo "failed: $*" >&2; tail -3 "$work/console.$key" >&2; exit 1; }
  local w u s
  read -r w u s <"$work/time"
  echo "$w" >>"$work/t.$key"
  echo "$u $s" | awk '{ printf "%.2f\n", $1 + $2 }' >>"$work/c.$key"
}

# Prints "median (lowest-highest)" of the numbers in file $1.
summary() {
  sort -g "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "%.2f s (%.2f-%.2f)", m, v[1], v[NR] }'
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| files | work | ixo | tar + pigz | ixo / pigz | ixo CPU |$([ -n "$previous" ] && echo ' previous ixo |')"
echo "|---:|---|---:|---:|---:|---:|$([ -n "$previous" ] && echo '---:|')"
for count in $counts; do
  echo "making $count files" >&2
  rm -rf "$work/src" "$work"/t.* "$work"/c.*
  mkdir -p "$work/src" "$work/out"
  make_tree "$work/src" "$count"
  for run in $(seq "$runs"); do
    echo "run $run of $runs ($count files)" >&2
    timed "$work/src" "rm -f ../ARC.IXO" a "$ixo" a /r ../ARC.IXO
    timed "$work/src" "rm -f ../ARC.TGZ" tara tar -I pigz -cf ../ARC.TGZ D0 D1 D2 D3 D4 D5 D6 D7 D8 D9
    [ -z "$previous" ] || timed "$work/src" "rm -f ../PREV.IXO" preva "$previous" a /r ../PREV.IXO
    timed "$work" "" t "$ixo" t ARC.IXO
    timed "$work" "" tart sh -c 'tar -I pigz -xOf ARC.TGZ >/dev/null'
    [ -z "$previous" ] || timed "$work" "" prevt "$previous" t ARC.IXO
    timed "$work/out" "rm -rf D?" x "$ixo" x ../ARC.IXO
    diff -r "$work/src" "$work/out" >/dev/null || { echo "ixo x did not restore the tree" >&2; exit 1; }
    timed "$work/out" "rm -rf D?" tarx tar -I pigz -xf ../ARC.TGZ
    diff -r "$work/src" "$work/out" >/dev/null || { echo "tar -xf did not restore the tree" >&2; exit 1; }
    [ -z "$previous" ] || timed "$work/out" "rm -rf D?" prevx "$previous" x ../ARC.IXO
    [ -z "$previous" ] || cmp "$work/ARC.IXO" "$work/PREV.IXO" || { echo "the archives differ" >&2; exit 1; }
  done
  grep -q 'OK' "$work/console.t" || { echo "ixo t reported no entry" >&2; exit 1; }
  for pair in "a tara Add (ixo a /r; tar -I pigz -cf)" "t tart Test (ixo t; tar -I pigz -xOf > /dev/null)" \
              "x tarx Extract (ixo x; tar -I pigz -xf)"; do
    read -r mine peer label <<<"$pair"
    ratio=$(echo "scale=2; $(median "$work/t.$mine") / $(median "$work/t.$peer")" | bc)
    prev_cell=""
    [ -z "$previous" ] || prev_cell=" $(summary "$work/t.prev$mine") |"
    echo "| $count | $label | $(summary "$work/t.$mine") | $(summary "$work/t.$peer") | ${ratio}x | $(median "$work/c.$mine") s |$prev_cell"
  done
done
echo
echo "$(nproc) CPUs, $runs alternated runs each; median (lowest-highest) of the wall times. Reproduce: \`bench/small_files.sh\`."
