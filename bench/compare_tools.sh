#!/usr/bin/env bash
# Add, Test and Extract of a real multi-file corpus beside zip/unzip and tar with gzip,
# measured in the same run: wall time (best of 3) and MB/s of the corpus's size.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
ixo="${IXO:-$top/build/release/ixo}"
corpus="${1:-$top/../shared/corpus}"
[ -d "$corpus" ] || { echo "no corpus at $corpus"; exit 1; }
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cp -r "$corpus" "$work/tree"
chmod -R u+w "$work/tree"
megabytes=$(du -sb "$work/tree" | awk '{print $1 / 1048576}')
files=$(find "$work/tree" -type f | wc -l)
echo "corpus: $files files, $(printf '%.2f' "$megabytes") MB; $(nproc) CPUs"

best_of_3() {
  local best=999999 start end took
  for _ in 1 2 3; do
    start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    best=$(echo "if ($took < $best) $took else $best" | bc -l)
  done
  echo "$best"
}
row() { printf '%-28s %8.3f s %8.1f MB/s\n' "$1" "$2" "$(echo "$megabytes / $2" | bc -l)"; }
size_row() { printf '%-28s %10d bytes\n' "$1" "$(stat -c %s "$2")"; }

cd "$work/tree"
row "ixo a /r" "$(best_of_3 "$ixo" a /r ../c.ixo)"
row "ixo a /r (one CPU)" "$(best_of_3 taskset -c 0 "$ixo" a /r ../c.ixo)"
row "zip -9 -r" "$(best_of_3 sh -c 'rm -f ../c.zip; zip -q -9 -r ../c.zip .')"
row "tar czf" "$(best_of_3 tar czf ../c.tgz .)"
size_row "ixo archive" ../C.IXO
size_row "zip archive" ../c.zip
size_row "tar.gz archive" ../c.tgz

mkdir -p "$work/out" && cd "$work/out"
row "ixo t" "$(best_of_3 "$ixo" t ../C.IXO)"
row "ixo t (one CPU)" "$(best_of_3 taskset -c 0 "$ixo" t ../C.IXO)"
row "unzip -t" "$(best_of_3 unzip -t -qq ../c.zip)"
row "ixo x" "$(best_of_3 sh -c "chmod -R u+w . ; rm -rf ./* ; '$ixo' x ../C.IXO")"
row "ixo x (one CPU)" "$(best_of_3 sh -c "chmod -R u+w . ; rm -rf ./* ; taskset -c 0 '$ixo' x ../C.IXO")"
row "unzip" "$(best_of_3 sh -c 'rm -rf ./*; unzip -qq -o ../c.zip')"
row "tar xzf" "$(best_of_3 sh -c 'rm -rf ./*; tar xzf ../c.tgz')"
