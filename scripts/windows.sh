#!/usr/bin/env bash
# Builds IXO for 64-bit Windows with MinGW-w64 and runs its tests under Wine: installs with
# apt-get whatever is missing, makes one Wine prefix in a temporary directory for this run,
# runs `cmake --workflow --preset windows`, names every skipped test with its reason,
# compares the corpus's archive and console bytes with the Linux build's (build/release, or
# IXO_LINUX_BINARY), and ends the Wine server.
#
# Usage: scripts/windows.sh [--deps-only]    (--deps-only: see to the dependencies, nothing else)
#
# Not root, or no apt-get: it names what is missing and how to install it, and ends with
# status 1 before anything is built.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Every dependency of the Windows build: what it is | how it is found (a command on PATH, or
# a file below IXO_PROBE_ROOT) | the Debian packages that give it.
dependencies=(
  "CMake 3.25|command cmake|cmake"
  "MinGW-w64 C++ compiler, posix threads|command x86_64-w64-mingw32-g++-posix|g++-mingw-w64-x86-64-posix"
  "Wine, 64-bit|files usr/lib/wine/wine64|wine64 wine"
  "GoogleTest sources|files usr/src/googletest/CMakeLists.txt|googletest"
  "groff and col (the manual as text)|command groff|groff-base bsdextrautils"
  "Info-ZIP zip and unzip (the package and its test)|command zip|zip unzip"
)

dependency_script=scripts/windows.sh
dependency_title="missing dependencies of the Windows build"
dependency_advice=""
# shellcheck source=scripts/dependencies.sh
. "$root/scripts/dependencies.sh"
see_to_dependencies
[ "${1:-}" != --deps-only ] || exit 0

# One Wine prefix for this run, headless and quiet; the emulator of the build
# (cmake/wine_run.sh) takes it from IXO_WINE_PREFIX.
work=$(mktemp -d "${TMPDIR:-/tmp}/ixo-windows.XXXXXX")
export IXO_WINE_PREFIX="$work/wine-prefix"
export WINEPREFIX="$IXO_WINE_PREFIX" WINEDEBUG=-all WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
end_wine() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap end_wine EXIT

# The prefix is made here, once; the emulator keeps its server running through the tests
# (wineserver -p30), so Wine's own services, started now on /dev/null, stay up: each test's
# program starts in milliseconds and none of them holds a test's output open.
"$root/cmake/wine_run.sh" cmd /c exit </dev/null >/dev/null 2>&1

cd "$root"
junit="$root/build/windows/Testing/junit.xml"
rm -f "$junit"
status=0
cmake --workflow --preset windows || status=$?
if [ -f "$junit" ]; then "$root/scripts/skipped_tests.sh" "$junit"; fi

# The corpus through both builds (the Linux one from an earlier stage, when there is one):
# the same archive, console and extracted bytes.
linux_ixo="${IXO_LINUX_BINARY:-$root/build/release/ixo}"
corpus="$root/../shared/corpus"
if [ -x "$linux_ixo" ] && [ -d "$corpus" ] && [ -f "$root/build/windows/ixo.exe" ]; then
  echo "The corpus under Wine beside the Linux build ($linux_ixo):"
  "$root/scripts/windows_corpus_compare.sh" "$linux_ixo" "$root/build/windows/ixo.exe" "$corpus" || status=1
else
  echo "No Linux build at $linux_ixo or no corpus at $corpus: the corpus comparison was not run."
fi
exit "$status"
