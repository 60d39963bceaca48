#!/usr/bin/env bash
# Makes the Windows zip from a build of the windows preset: ixo.exe, ixo.dll, its import
# library, the C header, LICENSE and the manual as text, in the folder ixo-VERSION-win64.
# Every entry has the time SOURCE_DATE_EPOCH (default: the release date, 2026-12-22), the
# entries are sorted and carry no extra fields, so the same build gives the same bytes.
#
# Usage: scripts/windows_zip.sh BUILD_DIR [OUTPUT.zip]    (default: BUILD_DIR/ixo-VERSION-win64.zip)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: scripts/windows_zip.sh BUILD_DIR [OUTPUT.zip]}" && pwd)"
version=$(sed -n 's/^project(ixo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name="ixo-$version-win64"
output="$(realpath -m "${2:-$build/$name.zip}")"
epoch="${SOURCE_DATE_EPOCH:-1797897600}"
for tool in zip groff col; do
  command -v "$tool" >/dev/null || { echo "scripts/windows_zip.sh: $tool is missing" >&2; exit 1; }
done
for built in ixo.exe package/ixo.dll package/libixo.dll.a; do
  [ -f "$build/$built" ] || { echo "scripts/windows_zip.sh: $build/$built is missing; build the windows preset first" >&2; exit 1; }
done

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
dir="$stage/$name"
mkdir -p "$dir/lib" "$dir/include/ixo"
cp "$build/ixo.exe" "$build/package/ixo.dll" "$dir/"
cp "$build/package/libixo.dll.a" "$dir/lib/"
cp "$root/include/ixo/ixo.h" "$dir/include/ixo/"
# Text files with CR LF line ends, as Windows editors expect them; the manual as plain
# characters (no overstriking, no escape sequences).
sed 's/$/\r/' "$root/LICENSE" >"$dir/LICENSE.txt"
GROFF_NO_SGR=1 groff -man -Tutf8 "$root/man/ixo.1" | col -bx | sed 's/$/\r/' >"$dir/ixo.txt"

# One time and one mode for every entry; times as UTC, so that the zone of the machine
# that builds the zip does not show in its bytes.
find "$dir" -type f -exec chmod 0644 {} +
find "$dir" -exec touch -h -d "@$epoch" {} +
rm -f "$output"
(cd "$stage" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$output" -@)
echo "$output"
