#!/usr/bin/env bash
# ixo beside gzip, pigz, bzip2, xz and zstd on the same inputs in the same run: the shared
# corpus, one large file and a copy of a documentation tree. Wall time, CPU time, peak
# memory and size of each, every result verified.
#
# Usage: bench/peers.sh [IXO_BINARY] [MIB] [DOC_TREE] [RUNS] [LARGE_RUNS]
#   IXO_BINARY  the program to measure (default: build/release/ixo, built when absent)
#   MIB         size of the large file in MiB (default: 1024)
#   DOC_TREE    the tree to copy and measure (default: /usr/share/doc)
#   RUNS        timed runs on the corpus and the tree; the best wall time counts (default: 3)
#   LARGE_RUNS  timed runs on the large file (default: 1)
#
# The large file is the start of this machine's /usr/include, /usr/lib and /usr/share/doc
# concatenated in sorted path order, as bench/large_file.sh makes it. The tree is copied
# without its symbolic links (ixo archives none to directories; tar would keep them as
# links). ixo runs `ixo a /r ARC` in the tree (`ixo a ARC FILE` for the file), `ixo t` and
# `ixo x`. The others compress a tree as the stream of `tar cf - .` piped into them and
# restore it with their -d piped into `tar xf -`; a file they read and write directly.
# Wall time is the clock's around the whole command or pipeline; CPU time (user + sys) is
# that of every process in it; peak memory is the max RSS of ixo or of the compressor (not
# of tar beside it), from /usr/bin/time; all three from the fastest run. Every restore is
# checked: cmp for the file, diff -r for a peer's tree, and for ixo's tree (which Extract
# restores under DOS names) the sorted SHA-256 sums of its files; `ixo t` must end with
# status 0. pigz is installed with apt-get when missing and the script runs as root.
#
# Standard output is Markdown, ready to paste into README; progress goes to standard error.
# The Markdown written below quotes commands in backticks inside single-quoted formats.
# shellcheck disable=SC2016
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/machine_file.sh
source "$top/bench/machine_file.sh"
mib=${2:-1024}
doc_tree=${3:-/usr/share/doc}
runs=${4:-3}
large_runs=${5:-1}
cpus=$(nproc)

PEER_NAMES=("gzip -9" "pigz -9" "bzip2 -9" "xz -6 -T0" "zstd -19 -T0")
PEER_PACK=("gzip -9" "pigz -9" "bzip2 -9" "xz -6 -T0" "zstd -19 -T0 -q")
PEER_UNPACK=("gzip -d" "pigz -d" "bzip2 -d" "xz -d -T0" "zstd -d -q")

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
if [ -z "${1:-}" ] && [ ! -x "$top/build/release/ixo" ]; then
  echo "building build/release" >&2
  (cd "$top" && cmake --preset release >/dev/null && cmake --build --preset release --target ixo >/dev/null)
fi
ixo=$(realpath "${1:-$top/build/release/ixo}")
shared_dir=$(sed -n 's/^IXO_SHARED_DIR:PATH=//p' "$(dirname "$ixo")/CMakeCache.txt" 2>/dev/null || true)
corpus=${shared_dir:-$top/../shared}/corpus
[ -d "$corpus" ] || { echo "no corpus at $corpus" >&2; exit 2; }
[ -d "$doc_tree" ] || { echo "no tree at $doc_tree" >&2; exit 2; }
if ! command -v pigz >/dev/null && [ "$(id -u)" = 0 ]; then
  echo "installing pigz" >&2
  apt-get install -y -qq pigz >/dev/null 2>&1 || { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq pigz >/dev/null 2>&1; } || true
fi

work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
stop() { echo "$*" >&2; exit 1; }

# Each input is a directory $work/NAME/in holding a tree, or the one file LARGE.BIN.
echo "copying the inputs" >&2
mkdir -p "$work/corpus" "$work/large/in" "$work/doc"
cp -r --preserve=timestamps "$corpus" "$work/corpus/in"
make_machine_file "$work/large/in/LARGE.BIN" $((mib << 20))
cp -r --preserve=timestamps "$doc_tree" "$work/doc/in"
find "$work/doc/in" -type l -delete
chmod -R u+w "$work/corpus/in" "$work/doc/in"

# The measured process of a command and, in a pipeline, the tar beside it.
measured() { /usr/bin/time -f '%U %S %M' -o "$work/measured.time" "$@"; }
beside() { /usr/bin/time -f '%U %S %M' -o "$work/beside.time" "$@"; }

# Per key "INPUT,ROW,DIRECTION": wall s, CPU s and peak KB of the fastest run.
declare -A wall cpu peak packed_bytes
# Runs the shell command $4 in directory $3 `$5` times, each after the untimed shell command
# $2 (emptying a destination) and followed by the check $6; records the fastest under $1.
measure() {
  local key=$1 before=$2 dir=$3 command=$4 times=$5 check=$6 start took u s m u2 s2
  for _ in $(seq "$times"); do
    rm -f "$work/beside.time"
    (cd "$dir" && eval "$before")
    start=$(date +%s%N)
    (cd "$dir" && eval "$command") >"$work/console" 2>&1 || stop "$command failed in $dir: $(cat "$work/console")"
    took=$(echo "scale=3; ($(date +%s%N) - $start) / 1000000000" | bc)
    (cd "$dir" && eval "$check") || stop "$command: $check found other bytes"
    read -r u s m <"$work/measured.time"
    u2=0 s2=0
    [ -f "$work/beside.time" ] && read -r u2 s2 _ <"$work/beside.time"
    if [ -z "${wall[$key]:-}" ] || [ "$(echo "$took < ${wall[$key]}" | bc)" = 1 ]; then
      wall[$key]=$took
      cpu[$key]=$(echo "$u + $s + $u2 + $s2" | bc)
      peak[$key]=$m
    fi
  done
}

declare -A files bytes
for input in corpus large doc; do
  in=$work/$input/in
  files[$input]=$(find "$in" -type f | wc -l)
  bytes[$input]=$(find "$in" -type f -printf '%s\n' | awk '{ total += $1 } END { print total }')
  times=$runs
  [ "$input" = large ] && times=$large_runs
  echo "measuring $input: ${files[$input]} files, ${bytes[$input]} bytes" >&2
  (cd "$in" && find . -type f -exec sha256sum {} + | cut -d' ' -f1 | sort) >"$work/$input/sums"
  mkdir -p "$work/$input/test" "$work/$input/out"
  out=$work/$input/out
  empty_out="chmod -R u+w '$out'; rm -rf '$out'; mkdir '$out'"
  if [ "$input" = large ]; then
    add="measured '$ixo' a ../ARC.IXO LARGE.BIN"
    same_ixo="cmp -s LARGE.BIN '$in/LARGE.BIN'"
  else
    add="measured '$ixo' a /r ../ARC.IXO"
    same_ixo="(find . -type f -exec sha256sum {} + | cut -d' ' -f1 | sort) | cmp -s - '$work/$input/sums'"
  fi
  measure "$input,ixo,pack" "rm -f ../ARC.IXO" "$in" "$add" "$times" true
  packed_bytes[$input,ixo]=$(stat -c %s "$work/$input/ARC.IXO")
  measure "$input,ixo t,unpack" "" "$work/$input/test" "measured '$ixo' t ../ARC.IXO" "$times" true
  measure "$input,ixo,unpack" "$empty_out" "$out" "measured '$ixo' x ../ARC.IXO" "$times" "$same_ixo"
  for i in "${!PEER_NAMES[@]}"; do
    command -v "${PEER_PACK[$i]%% *}" >/dev/null || continue
    packed=$work/$input/packed
    if [ "$input" = large ]; then
      pack="measured ${PEER_PACK[$i]} <LARGE.BIN >'$packed'"
      unpack="measured ${PEER_UNPACK[$i]} <'$packed' >LARGE.BIN"
      same="cmp -s LARGE.BIN '$in/LARGE.BIN'"
    else
      pack="beside tar cf - . | measured ${PEER_PACK[$i]} >'$packed'"
      unpack="measured ${PEER_UNPACK[$i]} <'$packed' | beside tar xf -"
      same="diff -r -q '$in' ."
    fi
    measure "$input,$i,pack" "" "$in" "$pack" "$times" true
    packed_bytes[$input,$i]=$(stat -c %s "$packed")
    measure "$input,$i,unpack" "$empty_out" "$out" "$unpack" "$times" "$same"
    rm -f "$packed"
  done
  chmod -R u+w "$out"
  rm -rf "$out" "$work/$input/ARC.IXO"
done

seconds() { printf '%.2f' "$1"; }
megabytes() { printf '%.1f' "$(echo "$1 / 1024" | bc -l)"; }
size_cells() { printf '%s | %.1f%%' "$(with_commas "$1")" "$(echo "100 * $1 / $2" | bc -l)"; }
cells() {  # key
  printf '%s | %s | %s' "$(seconds "${wall[$1]}")" "$(seconds "${cpu[$1]}")" "$(megabytes "${peak[$1]}")"
}
printf 'Beside the peers (`bench/peers.sh %s %s %s %s %s`), %d CPUs. Best of %d run(s) (%d for the large file), wall time in seconds from the clock; CPU s is user + sys of every process of the run; peak MB is the max RSS of ixo or of the compressor or decompressor (for a tree that process, not the `tar` beside it). ixo runs `ixo a /r ARC` in the tree (`ixo a ARC FILE` for the file), `ixo t ARC` and `ixo x ARC`; the others compress a tree as a `tar cf - .` stream piped into them and restore it with their `-d` piped into `tar xf -`. Size is the archive or compressed stream in bytes and as a share of the input. Every restore was checked (cmp, `diff -r`, for ixo'"'"'s DOS names the SHA-256 of every file).\n' \
  "${1:-build/release/ixo}" "$mib" "$doc_tree" "$runs" "$large_runs" "$cpus" "$runs" "$large_runs"
declare -A titles=([corpus]="the shared corpus" [large]="one large file, $mib MiB of this machine's files" [doc]="a copy of $doc_tree")
for input in corpus large doc; do
  echo
  if [ "$input" = large ]; then
    printf '**%s**: %s bytes\n\n' "${titles[$input]}" "$(with_commas "${bytes[$input]}")"
  else
    printf '**%s**: %s files, %s bytes\n\n' "${titles[$input]}" "${files[$input]}" "$(with_commas "${bytes[$input]}")"
  fi
  echo "| program | size | share | pack s | CPU s | MB | restore s | CPU s | MB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  add_name='ixo a /r'
  [ "$input" = large ] && add_name='ixo a'
  echo "| \`$add_name\` / \`ixo x\` | $(size_cells "${packed_bytes[$input,ixo]}" "${bytes[$input]}") | $(cells "$input,ixo,pack") | $(cells "$input,ixo,unpack") |"
  echo "| \`ixo t\` | | | | | | $(cells "$input,ixo t,unpack") |"
  for i in "${!PEER_NAMES[@]}"; do
    if [ -z "${packed_bytes[$input,$i]:-}" ]; then
      echo "| \`${PEER_NAMES[$i]}\` | not installed | | | | | | | |"
      continue
    fi
    unpack_name=${PEER_UNPACK[$i]% -q}
    echo "| \`${PEER_NAMES[$i]}\` / \`$unpack_name\` | $(size_cells "${packed_bytes[$input,$i]}" "${bytes[$input]}") | $(cells "$input,$i,pack") | $(cells "$input,$i,unpack") |"
  done
done
