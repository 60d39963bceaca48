#!/usr/bin/env bash
# Times `ixo a /r` on one CPU (taskset -c 0) and on every CPU, side by side, on a real tree
# of the machine's own files (at least 200 files and 50 MB), and checks both archives agree.
set -euo pipefail
ixo="${1:-$(cd "$(dirname "$0")/.." && pwd)/build/release/ixo}"
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
mkdir "$work/tree"
# Headers (text), shared objects (data) and documentation, copied as regular files.
for source in /usr/include /usr/lib/x86_64-linux-gnu/gconv /usr/share/doc; do
  [ -d "$source" ] && cp -rL "$source" "$work/tree/" 2>/dev/null || true
  size=$(du -sm "$work/tree" | cut -f1)
  [ "$size" -ge 80 ] && break
done
files=$(find "$work/tree" -type f | wc -l)
megabytes=$(du -sm --apparent-size "$work/tree" | cut -f1)
echo "tree: $files files, $megabytes MB; $(nproc) CPUs"
cd "$work/tree"
time_of() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); echo "$end - $start" | bc; }
one=$(time_of taskset -c 0 "$ixo" a /r ../one.ixo)
all=$(time_of "$ixo" a /r ../all.ixo)
cmp ../ONE.IXO ../ALL.IXO
printf 'ixo a /r  one CPU %6.2f s (%6.1f MB/s)   all CPUs %6.2f s (%6.1f MB/s)   speed-up %.1fx\n' \
  "$one" "$(echo "$megabytes / $one" | bc -l)" "$all" "$(echo "$megabytes / $all" | bc -l)" "$(echo "$one / $all" | bc -l)"
