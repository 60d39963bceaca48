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

# Every dependency of the Windows build: what it is | the command or file that shows it |
# the Debian packages that give it.
dependencies=(
  "CMake 3.25|command cmake|cmake"
  "MinGW-w64 C++ compiler, posix threads|command x86_64-w64-mingw32-g++-posix|g++-mingw-w64-x86-64-posix"
  "Wine, 64-bit|file /usr/lib/wine/wine64|wine64 wine"
  "GoogleTest sources|file /usr/src/googletest/CMakeLists.txt|googletest"
  "groff and col (the manual as text)|command groff|groff-base bsdextrautils"
  "Info-ZIP zip and unzip (the package and its test)|command zip|zip unzip"
)

missing=()
missing_packages=()
find_missing() {
  local entry what kind probe packages
  missing=()
  missing_packages=()
  for entry in "${dependencies[@]}"; do
    IFS='|' read -r what probe packages <<<"$entry"
    read -r kind probe <<<"$probe"
    if [ "$kind" = command ] && command -v "$probe" >/dev/null; then continue; fi
    if [ "$kind" = file ] && [ -e "$probe" ]; then continue; fi
    missing+=("$what: Debian package ${packages// /, }")
    read -ra packages <<<"$packages"
    missing_packages+=("${packages[@]}")
  done
}

report_missing() {  # $1: why nothing (more) was installed
  {
    echo "scripts/windows.sh: missing dependencies of the Windows build:"
    printf '  %s\n' "${missing[@]}"
    echo "$1 Install them with"
    echo "  sudo apt-get install ${missing_packages[*]}"
    echo "and run scripts/windows.sh again."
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
  echo "scripts/windows.sh: installing ${missing_packages[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing_packages[@]}"
  find_missing
  [ ${#missing[@]} -eq 0 ] || report_missing "apt-get install ran, yet these are still missing."
fi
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
