#!/usr/bin/env bash
# Builds the .deb packages with CPack twice and compares their bytes, checks their contents, the
# shared library's SONAME and exported symbols, unpacks them into a private root and builds the
# example against them (find_package and pkg-config, shared and static), installs and removes the
# program package with a private dpkg database, and runs lintian where it is installed.
set -euo pipefail
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is not installed"
  exit 77
fi
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
source "$(dirname "$0")/example_builds.sh"
packages=(ixo libixo0 libixo-dev python3-ixo)

build_packages() {  # $1: output directory
  "$IXO_CPACK" -G DEB --config "$IXO_BUILD_DIR/CPackConfig.cmake" -B "$1" >"$1.log" 2>&1 || { cat "$1.log"; exit 1; }
}
# Reproducible: a second build, a second later and into another directory, gives the same bytes.
(unset SOURCE_DATE_EPOCH; build_packages "$work/out")
sleep 1
(unset SOURCE_DATE_EPOCH; build_packages "$work/again")
declare -A deb
for package in "${packages[@]}"; do
  deb[$package]="$(find "$work/out" -maxdepth 1 -name "${package}_${IXO_VERSION}_*.deb")"
  [ -n "${deb[$package]}" ] || { echo "CPack made no $package .deb"; ls "$work/out"; cat "$work/out.log"; exit 1; }
  cmp "${deb[$package]}" "$work/again/$(basename "${deb[$package]}")" ||
    { echo "two builds of $package differ"; exit 1; }
  [ "$(dpkg-deb -f "${deb[$package]}" Package)" = "$package" ] || { echo "wrong package name in ${deb[$package]}"; exit 1; }
  [ "$(dpkg-deb -f "${deb[$package]}" Version)" = "$IXO_VERSION" ] || { echo "wrong version of $package"; exit 1; }
  # An extended description: a summary line and at least one paragraph below it.
  [ "$(dpkg-deb -f "${deb[$package]}" Description | wc -l)" -ge 4 ] || { echo "$package has a short Description"; exit 1; }
  dpkg-deb -c "${deb[$package]}" >"$work/$package.contents"
  # Members in a stable order (sorted), every time the fixed default SOURCE_DATE_EPOCH.
  awk '{print $6}' "$work/$package.contents" | LC_ALL=C sort -c || { echo "$package: members not sorted"; exit 1; }
  if awk '{print $4}' "$work/$package.contents" | grep -qv '^2026-12-22$'; then
    echo "$package: a member is not dated 2026-12-22:"; cat "$work/$package.contents"; exit 1
  fi
  for file in copyright changelog.gz; do
    grep -q -- " ./usr/share/doc/$package/$file\$" "$work/$package.contents" ||
      { echo "$package lacks /usr/share/doc/$package/$file"; exit 1; }
  done
done
[ "$(dpkg-deb -f "${deb[libixo-dev]}" Depends)" = "libixo0 (= $IXO_VERSION)" ] || { echo "libixo-dev does not depend on libixo0"; exit 1; }

contains() {  # $1: package, then the files it must hold
  local package="$1" file
  shift
  for file in "$@"; do
    grep -q -- " ./usr/$file\\( -> .*\\)\\?\$" "$work/$package.contents" ||
      { echo "$package lacks /usr/$file"; cat "$work/$package.contents"; exit 1; }
  done
}
lacks() {  # $1: package, then patterns that no member may match
  local package="$1" pattern
  shift
  for pattern in "$@"; do
    if grep -q -- "$pattern" "$work/$package.contents"; then echo "$package holds $pattern"; exit 1; fi
  done
}
contains ixo bin/ixo share/man/man1/ixo.1.gz
lacks ixo '\.so' '\.a$' include/ 'man1/ixo\.1$'
contains libixo0 "$IXO_LIBDIR/libixo.so.0" "$IXO_LIBDIR/libixo.so.$IXO_VERSION"
lacks libixo0 bin/ include/ "libixo\.so -> " '\.a$'
contains libixo-dev include/ixo/archive.h "$IXO_LIBDIR/libixo.a" "$IXO_LIBDIR/libixo.so" \
  "$IXO_LIBDIR/pkgconfig/ixo.pc" "$IXO_LIBDIR/cmake/ixo/ixoConfig.cmake" "$IXO_LIBDIR/cmake/ixo/ixoTargets.cmake" \
  share/doc/libixo-dev/examples/CMakeLists.txt share/doc/libixo-dev/examples/Makefile
lacks libixo-dev bin/ "/libixo\.so\.[0-9]"
contains python3-ixo lib/python3/dist-packages/ixo/__init__.py
lacks python3-ixo bin/ '\.so' include/
[ "$(dpkg-deb -f "${deb[python3-ixo]}" Architecture)" = all ] || { echo "python3-ixo is not Architecture: all"; exit 1; }
dpkg-deb -f "${deb[python3-ixo]}" Depends | grep -q "libixo0 (= $IXO_VERSION)" || { echo "python3-ixo does not depend on libixo0"; exit 1; }

# Everything unpacked into one private root.
root="$work/root"
for package in "${packages[@]}"; do dpkg-deb -x "${deb[$package]}" "$root"; done
libdir="$root/usr/$IXO_LIBDIR"
# The packaged module over the packaged library (not a sanitized one: python3 would need the
# sanitizer runtime preloaded).
if command -v python3 >/dev/null && ! ldd "$libdir/libixo.so.0" 2>/dev/null | grep -q 'libasan'; then
  version="$(IXO_LIBRARY="$libdir/libixo.so.0" PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    python3 -c 'import ixo; print(ixo.library_version())')"
  [ "$version" = "$IXO_VERSION" ] || { echo "the packaged Python module gave version '$version'"; exit 1; }
fi
for package in "${packages[@]}"; do
  doc="$root/usr/share/doc/$package"
  grep -q "^Copyright: 2026 the IXO developers$" "$doc/copyright" && grep -q "^License: Expat$" "$doc/copyright" &&
    grep -q "^ Permission is hereby granted, free of charge" "$doc/copyright" || { echo "$package: bad copyright file"; exit 1; }
  # gzip -n: neither a name nor a time in the header (flags byte 0, time bytes 0).
  [ "$(od -An -tx1 -j3 -N5 "$doc/changelog.gz" | tr -d ' \n')" = 0000000000 ] || { echo "$package: changelog.gz keeps a name or time"; exit 1; }
  [[ "$(gzip -dc "$doc/changelog.gz" | head -1)" == "ixo ($IXO_VERSION) "* ]] || { echo "$package: changelog does not start at $IXO_VERSION"; exit 1; }
done
gzip -dc "$root/usr/share/man/man1/ixo.1.gz" | cmp - "$IXO_SOURCE_DIR/man/ixo.1" || { echo "the packaged manual page differs"; exit 1; }
dpkg-deb -e "${deb[libixo0]}" "$work/control-libixo0"
grep -qx "libixo 0 libixo0 (>= $IXO_VERSION)" "$work/control-libixo0/shlibs" || { echo "libixo0 has no shlibs entry"; exit 1; }
grep -qx "activate-noawait ldconfig" "$work/control-libixo0/triggers" || { echo "libixo0 has no ldconfig trigger"; exit 1; }

# The shared library: its SONAME, and no symbol outside namespace ixo, each of version IXO_0.
library="$libdir/libixo.so.$IXO_VERSION"
readelf -d "$library" | grep -q '(SONAME) *Library soname: \[libixo\.so\.0\]' || { echo "no SONAME libixo.so.0"; readelf -d "$library"; exit 1; }
[ "$(readlink "$libdir/libixo.so.0")" = "libixo.so.$IXO_VERSION" ] || { echo "libixo.so.0 leads elsewhere"; exit 1; }
nm -D --defined-only -C "$library" | cut -d' ' -f3- >"$work/symbols.txt"
# nm lists the version definition itself as an absolute symbol.
grep -qx "IXO_0" "$work/symbols.txt" || { echo "no symbol version IXO_0"; exit 1; }
grep -vx "IXO_0" "$work/symbols.txt" >"$work/exported.txt"
foreign="$(grep -Ev '^(((typeinfo|typeinfo name|vtable) for )?ixo::|ixo_[a-z_]+@@IXO_0$)' "$work/exported.txt" || true)"
[ -z "$foreign" ] || { echo "libixo.so exports symbols outside namespace ixo and its C interface:"; echo "$foreign"; exit 1; }
unversioned="$(grep -v '@@IXO_0$' "$work/exported.txt" || true)"
[ -z "$unversioned" ] || { echo "symbols without the version IXO_0:"; echo "$unversioned"; exit 1; }
for symbol in 'ixo::ArchiveReader::open(' 'ixo::ArchiveBuilder::save(' 'ixo::library_version()' 'typeinfo for ixo::ArchiveError@@' \
              'ixo_reader_open@@' 'ixo_builder_add_bytes@@'; do
  grep -qF "$symbol" "$work/exported.txt" || { echo "libixo.so does not export $symbol"; cat "$work/exported.txt"; exit 1; }
done
# Nothing of the library's insides: no engine, filter or program symbol.
if grep -qE 'ixo::(run_program|compress_file|Dos::|DirectoryHandle)' "$work/exported.txt"; then
  echo "libixo.so exports internal symbols:"; grep -E 'ixo::(run_program|compress_file|Dos::|DirectoryHandle)' "$work/exported.txt"; exit 1
fi

run_ixo() {  # $1: the packaged ixo; a round trip through Add, List and Test in a scratch directory
  local help listing test
  help="$("$1" --help)"
  [[ "$help" == "IXO $IXO_VERSION "* ]] || { echo "$1 --help gave the wrong banner:"; echo "$help"; exit 1; }
  mkdir -p "$work/run"
  cp "$IXO_SOURCE_DIR/README.md" "$work/run/readme.md"
  (cd "$work/run" && "$1" a t >/dev/null) || { echo "$1 could not add"; exit 1; }
  listing="$(cd "$work/run" && "$1" l t)" && test="$(cd "$work/run" && "$1" t t)" ||
    { echo "$1 could not list or test"; exit 1; }
  # The test line carries the progress figure and backspaces before its verdict.
  grep -q "^README.MD " <<<"$listing" && grep -q "^Testing README.MD .*\.\.OK" <<<"$test" ||
    { echo "unexpected output of $1:"; echo "$listing"; echo "$test"; exit 1; }
}
run_ixo "$root/usr/bin/ixo"
make_archive "$root/usr/bin/ixo"
build_examples "$root/usr/share/doc/libixo-dev/examples" "$root/usr" "$libdir"

if [ "$(id -u)" = 0 ] && command -v dpkg >/dev/null; then
  # A private dpkg database below a temporary root: the machine's own packages are not touched.
  # The program package has no maintainer scripts; the library's call ldconfig, which a
  # private root cannot run.
  droot="$work/dpkg-root"
  mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/var/lib/dpkg/triggers"
  : >"$droot/var/lib/dpkg/status"
  : >"$droot/var/lib/dpkg/available"
  dpkg_root() { dpkg --root="$droot" --log=/dev/null --force-depends "$@"; }
  dpkg_root -i "${deb[ixo]}" >"$work/dpkg-install.log" 2>&1 || { cat "$work/dpkg-install.log"; exit 1; }
  dpkg_root -s ixo | grep -q "^Status: install ok installed" || { echo "dpkg does not list ixo as installed"; exit 1; }
  run_ixo "$droot/usr/bin/ixo"
  dpkg_root -P ixo >"$work/dpkg-remove.log" 2>&1 || { cat "$work/dpkg-remove.log"; exit 1; }
  if dpkg_root -s ixo >/dev/null 2>&1; then echo "ixo still known to dpkg after removal"; exit 1; fi
  leftover="$(find "$droot" -path "$droot/var/lib/dpkg" -prune -o \( -type f -o -type l \) -print)"
  [ -z "$leftover" ] || { echo "files left after removal:"; echo "$leftover"; exit 1; }
  installed="installed and removed ixo"
else
  installed="not root or no dpkg: ixo was unpacked, not installed"
fi

if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (apt-get install lintian); every other check passed, $installed"
  exit 77
fi
# No error; the one warning left is CPack's: it writes an ldconfig call into the maintainer
# scripts of every package with a library below /usr/lib (the trigger does the same job).
status=0
lintian --tag-display-limit 0 "${deb[@]}" >"$work/lintian.txt" 2>"$work/lintian-errors.txt" || status=$?
# Status 1: error tags, listed below; anything higher: lintian itself failed.
[ "$status" -le 1 ] || { echo "lintian failed ($status):"; cat "$work/lintian-errors.txt"; exit 1; }
grep -E '^[EW]: ' "$work/lintian.txt" | grep -vE '^W: libixo0: maintscript-calls-ldconfig \[(postinst|postrm)\]$' >"$work/lintian-bad.txt" || true
if [ -s "$work/lintian-bad.txt" ] || [ "$status" != 0 ]; then
  echo "lintian found:"; cat "$work/lintian-bad.txt"; exit 1
fi
echo "the packages are reproducible, lintian-clean and work from a private root ($installed)"
