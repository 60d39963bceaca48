#!/usr/bin/env bash
# Runs `ixo a /r`, `ixo t` and `ixo x` over the shared corpus with the Linux build and with
# the Windows build under Wine, and compares what they give: the archive bytes, the console
# bytes of each command and the extracted files must be the same.
#
# Usage: scripts/windows_corpus_compare.sh LINUX_IXO WINDOWS_IXO_EXE [CORPUS_DIR]
# (Wine's prefix and settings come from the environment, as scripts/windows.sh sets them.)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux_ixo="$(realpath "${1:?usage: scripts/windows_corpus_compare.sh LINUX_IXO WINDOWS_IXO_EXE [CORPUS_DIR]}")"
windows_ixo="$(realpath "${2:?usage: scripts/windows_corpus_compare.sh LINUX_IXO WINDOWS_IXO_EXE [CORPUS_DIR]}")"
corpus="$(realpath "${3:-$root/../shared/corpus}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run_host() {  # $1: linux or windows; the three commands in $work/$1
  local host="$1" dir="$work/$1"
  mkdir -p "$dir/out"
  cp -a "$corpus" "$dir/src"
  local ixo=("$linux_ixo")
  [ "$host" = linux ] || ixo=("$root/cmake/wine_run.sh" "$windows_ixo")
  local status=0
  (cd "$dir/src" && "${ixo[@]}" a /r ../ARC.IXO </dev/null >"$dir/a.console") || status=$?
  echo "$host: a /r exit status $status" >>"$dir/statuses"
  status=0
  (cd "$dir" && "${ixo[@]}" t ARC.IXO </dev/null >"$dir/t.console") || status=$?
  echo "$host: t exit status $status" >>"$dir/statuses"
  status=0
  (cd "$dir/out" && "${ixo[@]}" x ../ARC.IXO </dev/null >"$dir/x.console") || status=$?
  echo "$host: x exit status $status" >>"$dir/statuses"
}

run_host linux
run_host windows
failed=0
for file in ARC.IXO a.console t.console x.console; do
  if cmp -s "$work/linux/$file" "$work/windows/$file"; then
    echo "same $file: $(wc -c <"$work/linux/$file") bytes, sha256 $(sha256sum <"$work/linux/$file" | cut -c1-16)..."
  else
    echo "DIFFERENT $file"
    cmp "$work/linux/$file" "$work/windows/$file" || true
    failed=1
  fi
done
if diff <(sed 's/^linux: //' "$work/linux/statuses") <(sed 's/^windows: //' "$work/windows/statuses") >/dev/null; then
  sed 's/^linux: /both: /' "$work/linux/statuses"
else
  cat "$work/linux/statuses" "$work/windows/statuses"
  failed=1
fi
if diff -r "$work/linux/out" "$work/windows/out" >/dev/null; then
  echo "same extracted tree: $(find "$work/linux/out" -type f | wc -l) files"
else
  echo "DIFFERENT extracted trees"
  diff -rq "$work/linux/out" "$work/windows/out" | head -20 || true
  failed=1
fi
exit "$failed"
