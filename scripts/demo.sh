#!/usr/bin/env bash
# Builds ixo and runs it on a real example: the machine's license texts, added, listed, tested and extracted.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cmake --preset release >/dev/null
cmake --build --preset release --target ixo
ixo="$top/build/release/ixo"
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
source_tree=/usr/share/common-licenses
[ -d "$source_tree" ] || source_tree="$top/src"
mkdir "$work/in" "$work/out"
cp -r "$source_tree"/. "$work/in/"
cd "$work/in"
"$ixo" a /r ../demo
"$ixo" l ../demo
"$ixo" t ../demo
cd "$work/out"
"$ixo" x ../demo
ls -lR "$work/out" | head -n 20
