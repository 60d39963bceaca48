#!/usr/bin/env bash
# scripts/test.sh's dependency check, with commands from a private PATH and library files
# below a private IXO_PROBE_ROOT: with something missing it names it and the apt-get command
# and stops (status 1) before anything is built, without apt-get, as another user than root,
# and (as root) after an apt-get that installed nothing; with everything there, --deps-only
# ends with status 0. Every command it could run is a stub that leaves a mark.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir -p "$work/scripts" "$work/bin" "$work/marks"
cp "$IXO_SOURCE_DIR/scripts/test.sh" "$work/scripts/test.sh"
cp "$IXO_SOURCE_DIR/scripts/dependencies.sh" "$work/scripts/dependencies.sh"
chmod -R a+rX "$work/scripts"
chmod 0777 "$work/marks"
for tool in bash dirname id; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
stub() {  # $1: a command that records its arguments in marks/NAME
  printf '#!%s\necho "$*" >>%s/marks/%s\n' "$(command -v bash)" "$work" "$1" >"$work/bin/$1"
  chmod 0755 "$work/bin/$1"
}
probes="$work/probes"
mkdir "$probes"

run_check() {  # $1: expected status, then the command's prefix (setpriv ...) and arguments
  local expected="$1" status=0
  shift
  env -i PATH="$work/bin" IXO_PROBE_ROOT="$probes" "$@" >"$work/out.txt" 2>&1 || status=$?
  [ "$status" = "$expected" ] || { echo "status $status, not $expected, from $*:"; cat "$work/out.txt"; exit 1; }
}
expect_text() {  # $1: a line the output must hold
  grep -qxF -- "$1" "$work/out.txt" || { echo "no line '$1' in:"; cat "$work/out.txt"; exit 1; }
}
expect_no_mark() {
  [ -z "$(ls "$work/marks")" ] || { echo "the check ran $(ls "$work/marks"):"; cat "$work/marks"/*; exit 1; }
}

# No apt-get, almost nothing there: every dependency and its package is named.
run_check 1 "$work/scripts/test.sh"
expect_text "scripts/test.sh: missing build and test dependencies:"
expect_text "  CMake 3.25: Debian package cmake"
expect_text "  GNU MPFR (the logarithm tests' reference): Debian package libmpfr-dev"
expect_text "  GoogleTest and GoogleMock: Debian package libgtest-dev, libgmock-dev"
expect_text "apt-get was not found: nothing was installed. Install them with"
expect_text "  sudo apt-get install cmake g++ make gzip libgtest-dev libgmock-dev libbenchmark-dev libmpfr-dev pkg-config groff-base lintian"
[ "$(grep -c '^  .*: Debian package ' "$work/out.txt")" = 10 ] || { echo "not 10 dependencies named:"; cat "$work/out.txt"; exit 1; }

# Every command there and the library files as Debian places them, MPFR's header left out,
# still no apt-get: only MPFR is named, nothing is built.
mkdir -p "$probes/usr/lib/x86_64-linux-gnu/cmake/GTest" "$probes/usr/lib/cmake/benchmark" "$probes/usr/include"
for tool in cmake g++ make gzip pkg-config groff lintian; do stub "$tool"; done
run_check 1 "$work/scripts/test.sh"
expect_text "  GNU MPFR (the logarithm tests' reference): Debian package libmpfr-dev"
expect_text "  sudo apt-get install libmpfr-dev"
[ "$(grep -c '^  .*: Debian package ' "$work/out.txt")" = 1 ] || { echo "more than MPFR named:"; cat "$work/out.txt"; exit 1; }
expect_no_mark

# apt-get there, another user than root: nothing installed, the same advice.
stub apt-get
as_user=()
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv >/dev/null; then
    as_user=("$(command -v setpriv)" --reuid=65534 --regid=65534 --clear-groups)
  else
    echo "SKIP: running as root without setpriv"
    exit 77
  fi
fi
run_check 1 "${as_user[@]}" "$work/scripts/test.sh"
expect_text "Not root: nothing was installed. Install them with"
expect_text "  sudo apt-get install libmpfr-dev"
expect_no_mark

if [ "$(id -u)" = 0 ]; then
  # As root apt-get is asked for the missing package; one that installs nothing is reported.
  run_check 1 "$work/scripts/test.sh"
  expect_text "apt-get install ran, yet these are still missing. Install them with"
  [ "$(cat "$work/marks/apt-get")" = "update -qq
install -y -qq libmpfr-dev" ] || { echo "apt-get was run as:"; cat "$work/marks/apt-get"; exit 1; }
  rm "$work/marks/apt-get"
fi

# Everything there: --deps-only ends with 0, runs nothing and says nothing.
touch "$probes/usr/include/mpfr.h"
run_check 0 "${as_user[@]}" "$work/scripts/test.sh" --deps-only
[ ! -s "$work/out.txt" ] || { echo "--deps-only said:"; cat "$work/out.txt"; exit 1; }
expect_no_mark
echo "the dependency check names what is missing, how to install it, and stops"
