#!/usr/bin/env bash
# The Windows zip: made twice from the build, at different times, it has the same bytes; it
# holds exactly the program, the DLL, its import library, the header, LICENSE and the manual
# as text, the first two as built.
set -euo pipefail
for tool in zip unzip groff col; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
make_zip="$IXO_SOURCE_DIR/scripts/windows_zip.sh"
"$make_zip" "$IXO_BUILD_DIR" "$work/first.zip" >/dev/null
sleep 1.1
"$make_zip" "$IXO_BUILD_DIR" "$work/second.zip" >/dev/null
cmp "$work/first.zip" "$work/second.zip" || { echo "two zips of one build differ"; exit 1; }

top="ixo-$IXO_VERSION-win64"
expected="$top/LICENSE.txt
$top/include/ixo/ixo.h
$top/ixo.dll
$top/ixo.exe
$top/ixo.txt
$top/lib/libixo.dll.a"
listed="$(unzip -Z1 "$work/first.zip")"
[ "$listed" = "$expected" ] || { printf 'entries:\n%s\nexpected:\n%s\n' "$listed" "$expected"; exit 1; }
unzip -q "$work/first.zip" -d "$work/out"
cmp "$work/out/$top/ixo.exe" "$IXO_BUILD_DIR/ixo.exe"
cmp "$work/out/$top/ixo.dll" "$IXO_BUILD_DIR/package/ixo.dll"
cmp "$work/out/$top/include/ixo/ixo.h" "$IXO_SOURCE_DIR/include/ixo/ixo.h"
# The manual is plain text with CR LF line ends: no backspace, no escape sequence.
manual="$work/out/$top/ixo.txt"
if LC_ALL=C grep -q $'[\b\033]' "$manual"; then echo "the manual holds backspaces or escapes"; exit 1; fi
grep -q $'^SYNOPSIS\r$' "$manual" || { echo "the manual has no SYNOPSIS line ending in CR LF"; exit 1; }
grep -q "ixo@example.org" "$manual" || { echo "the manual is not complete"; exit 1; }
# Every entry has the release time.
if unzip -l "$work/first.zip" | awk 'NR > 3 && $4 ~ /^ixo-/ && $2 != "2026-12-22"' | grep -q .; then
  echo "an entry has another date"; exit 1
fi
echo "the zip is reproducible and complete"
