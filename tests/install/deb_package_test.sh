#!/usr/bin/env bash
# Builds the .deb with CPack, checks its contents, installs it into a temporary dpkg root, runs ixo
# from there and removes it again, leaving nothing behind.
set -euo pipefail
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is not installed"
  exit 77
fi
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

"$IXO_CPACK" -G DEB --config "$IXO_BUILD_DIR/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb="$(find "$work/out" -maxdepth 1 -name 'ixo_*.deb')"
[ -n "$deb" ] || { echo "CPack made no .deb"; cat "$work/cpack.log"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = ixo ] || { echo "wrong package name"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$IXO_VERSION" ] || { echo "wrong package version"; exit 1; }
dpkg-deb -c "$deb" >"$work/contents.txt"
for file in ./usr/bin/ixo ./usr/share/man/man1/ixo.1 ./usr/include/ixo/archive.h /libixo.a /ixo.pc /ixoConfig.cmake; do
  grep -q -- "$file\$" "$work/contents.txt" || { echo "the package lacks $file"; cat "$work/contents.txt"; exit 1; }
done

run_ixo() {  # $1: the installed ixo; a round trip through Add, List and Test in a scratch directory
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

if [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null; then
  # Without root (or dpkg) the package is unpacked instead of installed.
  dpkg-deb -x "$deb" "$work/unpacked"
  run_ixo "$work/unpacked/usr/bin/ixo"
  echo "SKIP: not root or no dpkg: the package was unpacked and ran, but not installed and removed"
  exit 77
fi

# A private dpkg database below a temporary root: the machine's own packages are not touched.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-depends "$@"; }
dpkg_root -i "$deb" >"$work/dpkg-install.log" 2>&1 || { cat "$work/dpkg-install.log"; exit 1; }
dpkg_root -s ixo | grep -q "^Status: install ok installed" || { echo "dpkg does not list ixo as installed"; exit 1; }
run_ixo "$root/usr/bin/ixo"
dpkg_root -P ixo >"$work/dpkg-remove.log" 2>&1 || { cat "$work/dpkg-remove.log"; exit 1; }
if dpkg_root -s ixo >/dev/null 2>&1; then echo "ixo still known to dpkg after removal"; exit 1; fi
leftover="$(find "$root" -path "$root/var/lib/dpkg" -prune -o \( -type f -o -type l \) -print)"
[ -z "$leftover" ] || { echo "files left after removal:"; echo "$leftover"; exit 1; }
echo "the .deb installs, runs and removes cleanly"
