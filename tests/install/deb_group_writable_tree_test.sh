#!/usr/bin/env bash
# Builds the .deb packages from a copy of the source tree whose files are mode 0664 and
# directories 0775 (a git archive tarball, or a checkout under umask 002) and checks that
# every member and control file still has Debian's mode, and that lintian finds no error.
set -euo pipefail
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is not installed"
  exit 77
fi
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
tree="$work/tree"
mkdir "$tree"
(cd "$IXO_SOURCE_DIR" && tar -cf - --exclude=./build --exclude=./.git .) | tar -xf - -C "$tree"
chmod -R u=rwX,g=rwX,o=rX "$tree"
[ "$(stat -c %a "$tree/packaging/libixo0/triggers")" = 664 ] || { echo "the copy is not group-writable"; exit 1; }

build="$work/build"
"$IXO_CMAKE" -S "$tree" -B "$build" -G "$IXO_GENERATOR" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$IXO_CXX" \
  -DIXO_BUILD_TESTS=OFF -DIXO_BUILD_BENCH=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
"$IXO_CMAKE" --build "$build" -j8 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
"$IXO_CPACK" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }

# Maintainer scripts are 0755, every other control file 0644; data files 0644 or 0755.
debs=("$work"/out/*.deb)
[ "${#debs[@]}" = 4 ] || { echo "CPack made ${#debs[@]} packages:"; ls "$work/out"; exit 1; }
for deb in "${debs[@]}"; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '$6 != "./" {print $1, $6}' >"$work/control.txt"
  bad="$(awk '($2 ~ /^\.\/(preinst|postinst|prerm|postrm|config)$/ ? $1 != "-rwxr-xr-x" : $1 != "-rw-r--r--")' "$work/control.txt")"
  [ -z "$bad" ] || { echo "$(basename "$deb"): control files with the wrong mode:"; echo "$bad"; exit 1; }
  bad="$(dpkg-deb -c "$deb" | awk '$1 !~ /^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x|lrwxrwxrwx)$/')"
  [ -z "$bad" ] || { echo "$(basename "$deb"): members with the wrong mode:"; echo "$bad"; exit 1; }
done

if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (apt-get install lintian); every member and control file has its mode"
  exit 77
fi
status=0
lintian --tag-display-limit 0 "${debs[@]}" >"$work/lintian.txt" 2>"$work/lintian-errors.txt" || status=$?
[ "$status" -le 1 ] || { echo "lintian failed ($status):"; cat "$work/lintian-errors.txt"; exit 1; }
if grep -q '^E: ' "$work/lintian.txt" || [ "$status" != 0 ]; then
  echo "lintian found errors:"; grep '^E: ' "$work/lintian.txt"; exit 1
fi
echo "packages from a group-writable tree: every mode as Debian's, lintian reports no error"
