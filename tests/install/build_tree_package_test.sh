#!/usr/bin/env bash
# find_package(ixo) from the build tree, without an install (-Dixo_DIR=<build directory>):
# the example builds against libixo.so and libixo.a there, and each build runs on an archive
# that ixo made.
set -euo pipefail
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
source "$(dirname "$0")/example_builds.sh"

make_archive "$IXO_BINARY"
for link in shared static; do
  build="$work/cmake-$link" static=OFF
  [ "$link" = static ] && static=ON
  "$IXO_CMAKE" -S "$IXO_SOURCE_DIR/examples" -B "$build" -G "$IXO_GENERATOR" -DCMAKE_CXX_COMPILER="$IXO_CXX" \
    -DCMAKE_BUILD_TYPE=Release -Dixo_DIR:PATH="$IXO_BUILD_DIR" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DIXO_EXAMPLE_STATIC=$static >"$work/configure-$link.log" 2>&1 || { cat "$work/configure-$link.log"; exit 1; }
  grep -qx "ixo_DIR:PATH=$IXO_BUILD_DIR" "$build/CMakeCache.txt" || { echo "find_package found another ixo"; grep ixo_DIR "$build/CMakeCache.txt"; exit 1; }
  "$IXO_CMAKE" --build "$build" >"$work/build-$link.log" 2>&1 || { cat "$work/build-$link.log"; exit 1; }
  check_linkage "$build/ixo_example" $link "$IXO_BUILD_DIR/package"
  check_run "$build/ixo_example"
done
echo "find_package(ixo) works from the build tree, shared and static"
