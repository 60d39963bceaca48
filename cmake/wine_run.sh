#!/bin/sh
# Runs a Windows program under Wine, headless, in the one Wine prefix of this build tree
# (IXO_WINE_PREFIX, else ./wine-prefix below the directory CTest runs in, else a prefix
# under the temporary directory). The prefix is made once, by the first run, under a lock.
set -eu
prefix=${IXO_WINE_PREFIX:-}
if [ -z "$prefix" ]; then
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  if [ -f "$dir/CMakeCache.txt" ]; then prefix=$dir/wine-prefix; else prefix=${TMPDIR:-/tmp}/ixo-wine-prefix-$(id -u); fi
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/.ixo-ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.ixo-ready" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w || true
      touch "$prefix/.ixo-ready"
    fi
  ) 9>"$prefix.lock"
fi
# One server for the whole test run: it stays 30 s after its last program, so that the
# programs CTest starts side by side never race a server that is shutting down.
wineserver -p30 >/dev/null 2>&1 || true
exec wine "$@"
