#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the example against it with find_package and
# with pkg-config, and runs both builds on an archive that ixo made.
set -euo pipefail
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
prefix="$work/prefix"

"$IXO_CMAKE" --install "$IXO_BUILD_DIR" --prefix "$prefix" >"$work/install.log"
for file in bin/ixo include/ixo/archive.h share/man/man1/ixo.1 share/doc/ixo/examples/CMakeLists.txt; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
library="$(find "$prefix" -name libixo.a)"
pc_file="$(find "$prefix" -name ixo.pc)"
config="$(find "$prefix" -name ixoConfig.cmake)"
[ -n "$library" ] && [ -n "$pc_file" ] && [ -n "$config" ] || { echo "library, ixo.pc or ixoConfig.cmake missing"; exit 1; }
help="$("$prefix/bin/ixo" --help)"
[[ "$help" == "IXO $IXO_VERSION "* ]] || { echo "installed ixo has the wrong banner:"; echo "$help"; exit 1; }

# An archive made by ixo: text, data, an empty file, a long name (alias) and a subdirectory.
mkdir -p "$work/files/sub"
cp "$IXO_SOURCE_DIR/README.md" "$work/files/readme.md"
head -c 150000 "$IXO_BINARY" >"$work/files/program.bin"
: >"$work/files/empty"
printf 'notes for the meeting\n%.0s' $(seq 200) >"$work/files/Meeting notes.txt"
seq 1 3000 | tr '\n' ' ' >"$work/files/sub/numbers.dat"
(cd "$work/files" && "$IXO_BINARY" a /r ../MADE.IXO >/dev/null)
archive="$work/MADE.IXO"
[ -f "$archive" ] || { echo "ixo made no archive"; exit 1; }

check_run() {  # $1: the example program
  local output
  output="$("$1" "$archive")" || { echo "$1 failed:"; echo "$output"; exit 1; }
  for name in README.MD PROGRAM.BIN EMPTY. MEETIN~1.TXT 'SUB\\NUMBERS.DAT'; do
    grep -q -- "$name" <<<"$output" || { echo "$1 did not list $name:"; echo "$output"; exit 1; }
  done
  grep -q "^5 entries, all CRCs OK, rebuilt archive identical (library $IXO_VERSION)" <<<"$output" ||
    { echo "unexpected summary from $1:"; echo "$output"; exit 1; }
}

# find_package(ixo), from the example copy that the package installed.
"$IXO_CMAKE" -S "$prefix/share/doc/ixo/examples" -B "$work/cmake-build" -G "$IXO_GENERATOR" \
  -DCMAKE_CXX_COMPILER="$IXO_CXX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
grep -q "^ixo_DIR:PATH=$prefix/" "$work/cmake-build/CMakeCache.txt" || { echo "find_package found another ixo"; exit 1; }
"$IXO_CMAKE" --build "$work/cmake-build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
check_run "$work/cmake-build/ixo_example"

# pkg-config, through the example's Makefile.
if ! command -v pkg-config >/dev/null || ! command -v make >/dev/null; then
  echo "SKIP: pkg-config or make is not installed (the find_package build passed)"
  exit 77
fi
export PKG_CONFIG_PATH="$(dirname "$pc_file")"
[ "$(pkg-config --modversion ixo)" = "$IXO_VERSION" ] || { echo "pkg-config reports another version"; exit 1; }
mkdir "$work/pc-build"
make -s -C "$work/pc-build" -f "$prefix/share/doc/ixo/examples/Makefile" CXX="$IXO_CXX" >"$work/make.log" 2>&1 ||
  { cat "$work/make.log"; exit 1; }
check_run "$work/pc-build/ixo_example"
echo "installed package works with find_package and pkg-config"
