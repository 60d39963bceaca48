#!/usr/bin/env bash
# Wall time of `ixo t` and `ixo x` on one CPU (taskset -c 0) and on every CPU, side by side, on a tree of this machine's own files.
#
# Usage: bench/restore_parallel.sh [IXO_BINARY] [RUNS]
#   IXO_BINARY  the program to measure (default: build/release/ixo)
#   RUNS        timed runs of each command and CPU set; the best of them counts (default: 3)
#
# The tree holds at least 300 files and 60 MB picked in a fixed way from /usr/include,
# /usr/share and /usr/lib (headers, documents, data, libraries), so it mixes the text,
# data and raw methods. `ixo a /r` archives it once; then each run of `ixo t` and `ixo x`
# on one CPU is followed by the same run on all of them. Both must print the same bytes
# and extract the same tree, or the script fails.
set -euo pipefail

ixo=$(realpath "${1:-build/release/ixo}")
runs=${2:-3}
min_files=300
min_bytes=$((60 * 1024 * 1024))
cpus=$(nproc)

work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree"

# Every 7th readable file of 4 KB to 4 MB, in sorted order, until the tree is large enough.
files=0
bytes=0
while IFS= read -r source; do
  files=$((files + 1))
  size=$(stat -c %s "$source")
  bytes=$((bytes + size))
  top=$(echo "$source" | cut -d/ -f3)
  dir="$tree/$top/$(printf 'd%02d' $((files / 40)))"
  mkdir -p "$dir"
  cp "$source" "$dir/f${files}_$(basename "$source")"
  if [ "$files" -ge "$min_files" ] && [ "$bytes" -ge "$min_bytes" ]; then break; fi
done < <(find /usr/include /usr/share /usr/lib -type f -readable -size +4k -size -4M 2>/dev/null | sort | awk 'NR % 7 == 0')

(cd "$tree" && "$ixo" a /r ../bench.ixo > "$work/add.out")
archive_bytes=$(stat -c %s "$work/BENCH.IXO")

# Prints the wall time in seconds of the command, run in directory $1.
wall() {
  local dir=$1
  shift
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && "$@" > "$work/last.out")
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

best() { printf '%s\n' "$@" | sort -g | head -1; }

declare -A times
for command in t x; do
  one=()
  all=()
  for ((run = 0; run < runs; run++)); do
    for cpuset in one all; do
      target="$work/$command-$cpuset"
      chmod -R u+w "$target" 2>/dev/null || true
      rm -rf "$target"
      mkdir -p "$target"
      prefix=()
      if [ "$cpuset" = one ]; then prefix=(taskset -c 0); fi
      seconds=$(wall "$target" "${prefix[@]}" "$ixo" "$command" ../BENCH.IXO)
      cp "$work/last.out" "$work/$command-$cpuset.out"
      if [ "$cpuset" = one ]; then one+=("$seconds"); else all+=("$seconds"); fi
    done
    cmp -s "$work/$command-one.out" "$work/$command-all.out" || { echo "console output differs ($command)"; exit 1; }
    if [ "$command" = x ]; then
      diff -r "$work/x-one" "$work/x-all" > /dev/null || { echo "extracted trees differ"; exit 1; }
    fi
  done
  times[$command-one]=$(best "${one[@]}")
  times[$command-all]=$(best "${all[@]}")
done

printf 'tree: %d files, %.1f MB; archive %.1f MB; %d CPUs; best of %d runs\n' \
  "$files" "$(echo "$bytes / 1048576" | bc -l)" "$(echo "$archive_bytes / 1048576" | bc -l)" "$cpus" "$runs"
printf '%-8s %12s %12s %10s\n' command "1 CPU (s)" "all (s)" speed-up
for command in t x; do
  one=${times[$command-one]}
  all=${times[$command-all]}
  printf '%-8s %12.3f %12.3f %9.1fx\n' "ixo $command" "$one" "$all" "$(echo "$one / $all" | bc -l)"
done
