#!/usr/bin/env bash
# Builds IXO and runs every test on a bare Debian machine: installs with apt-get whatever the
# build and the tests need and is missing, runs `cmake --workflow --preset release`, then names
# every skipped test with its reason.
#
# Usage: scripts/test.sh [--deps-only]    (--deps-only: see to the dependencies, nothing else)
#
# Not root, or no apt-get: it names what is missing and how to install it, and ends with
# status 1 before anything is built. Commands are looked for on PATH, files below
# IXO_PROBE_ROOT (default /; the tests point it elsewhere).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
probe_root="${IXO_PROBE_ROOT:-}"

# Every build and test dependency: what it is | how it is found (a command on PATH, or
# any one of some files) | the Debian packages that give it.
dependencies=(
  "CMake 3.25|command cmake|cmake"
  "C++20 compiler g++|command g++|g++"
  "make|command make|make"
  "gzip|command gzip|gzip"
  "GoogleTest and GoogleMock|files usr/lib/*/cmake/GTest usr/lib/cmake/GTest|libgtest-dev libgmock-dev"
  "Google Benchmark|files usr/lib/*/cmake/benchmark usr/lib/cmake/benchmark|libbenchmark-dev"
  "GNU MPFR (the logarithm tests' reference)|files usr/include/mpfr.h usr/include/*/mpfr.h|libmpfr-dev"
  "pkg-config (the example builds)|command pkg-config|pkg-config"
  "groff (the manual page test)|command groff|groff-base"
  "lintian (the packaging tests)|command lintian|lintian"
)

present() {  # "command NAME" or "files PATTERN...": found
  local kind="$1" pattern file
  shift
  if [ "$kind" = command ]; then
    command -v "$1" >/dev/null
    return
  fi
  for pattern in "$@"; do
    for file in "$probe_root"/$pattern; do [ -e "$file" ] && return 0; done
  done
  return 1
}

missing=()
missing_packages=()
find_missing() {
  local entry what probe packages
  missing=()
  missing_packages=()
  for entry in "${dependencies[@]}"; do
    IFS='|' read -r what probe packages <<<"$entry"
    # shellcheck disable=SC2086 # the probe is a kind and its words
    if ! present $probe; then
      missing+=("$what: Debian package ${packages// /, }")
      read -ra packages <<<"$packages"
      missing_packages+=("${packages[@]}")
    fi
  done
}

report_missing() {  # $1: why nothing (more) was installed
  {
    echo "scripts/test.sh: missing build and test dependencies:"
    printf '  %s\n' "${missing[@]}"
    echo "$1 Install them with"
    echo "  sudo apt-get install ${missing_packages[*]}"
    echo "(elsewhere than Debian and Ubuntu, from the system's own packages) and run scripts/test.sh again."
  } >&2
  exit 1
}

find_missing
if [ ${#missing[@]} -gt 0 ]; then
  if ! command -v apt-get >/dev/null; then
    report_missing "apt-get was not found: nothing was installed."
  elif [ "$(id -u)" != 0 ]; then
    report_missing "Not root: nothing was installed."
  fi
  echo "scripts/test.sh: installing ${missing_packages[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing_packages[@]}"
  find_missing
  [ ${#missing[@]} -eq 0 ] || report_missing "apt-get install ran, yet these are still missing."
fi
[ "${1:-}" != --deps-only ] || exit 0

cd "$root"
junit="$root/build/release/Testing/junit.xml"
rm -f "$junit"
status=0
cmake --workflow --preset release || status=$?
if [ -f "$junit" ]; then "$root/scripts/skipped_tests.sh" "$junit"; fi
exit "$status"
