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

dependency_script=scripts/test.sh
dependency_title="missing build and test dependencies"
dependency_advice="(elsewhere than Debian and Ubuntu, from the system's own packages) "
# shellcheck source=scripts/dependencies.sh
. "$root/scripts/dependencies.sh"
see_to_dependencies
[ "${1:-}" != --deps-only ] || exit 0

cd "$root"
junit="$root/build/release/Testing/junit.xml"
rm -f "$junit"
status=0
cmake --workflow --preset release || status=$?
if [ -f "$junit" ]; then "$root/scripts/skipped_tests.sh" "$junit"; fi
exit "$status"
