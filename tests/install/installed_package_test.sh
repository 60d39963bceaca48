#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the example against it with find_package and
# with pkg-config, against libixo.so and libixo.a, and runs every build on an archive that ixo made.
set -euo pipefail
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
prefix="$work/prefix"
source "$(dirname "$0")/example_builds.sh"

"$IXO_CMAKE" --install "$IXO_BUILD_DIR" --prefix "$prefix" >"$work/install.log"
for file in bin/ixo include/ixo/archive.h share/man/man1/ixo.1.gz share/doc/libixo-dev/examples/CMakeLists.txt \
            "$IXO_LIBDIR/libixo.a" "$IXO_LIBDIR/libixo.so.$IXO_VERSION" "$IXO_LIBDIR/pkgconfig/ixo.pc" \
            "$IXO_LIBDIR/cmake/ixo/ixoConfig.cmake" share/doc/ixo/copyright share/doc/ixo/changelog.gz; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
for link in libixo.so libixo.so.0; do
  [ -L "$prefix/$IXO_LIBDIR/$link" ] || { echo "not installed: the link $link"; exit 1; }
done
help="$("$prefix/bin/ixo" --help)"
[[ "$help" == "IXO $IXO_VERSION "* ]] || { echo "installed ixo has the wrong banner:"; echo "$help"; exit 1; }

make_archive "$IXO_BINARY"
build_examples "$prefix/share/doc/libixo-dev/examples" "$prefix" "$prefix/$IXO_LIBDIR"
echo "installed package works with find_package and pkg-config, shared and static"
