#!/bin/bash
# ixo.dll exports the C interface of <ixo/ixo.h>, every function it declares and nothing
# else, and ixo.exe and ixo.dll need no DLL beyond the system's own (no compiler runtime).
set -u
objdump=$1 header=$2 dll=$3 exe=$4
declared=$(grep -oE 'IXO_C_API[^;(]*[ *]ixo_[a-z0-9_]+ *\(' "$header" | sed -E 's/.*[ *](ixo_[a-z0-9_]+) *\($/\1/' | sort -u)
exported=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -oE '^\s*\[ *[0-9]+\] [A-Za-z_][A-Za-z0-9_@]*' | sed -E 's/.*\] //' | sort)
if [ -z "$declared" ] || [ "$declared" != "$exported" ]; then
  echo "exports of $dll differ from the functions of $header:"
  diff <(echo "$declared") <(echo "$exported")
  exit 1
fi
status=0
for binary in "$dll" "$exe"; do
  imports=$("$objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for name in $imports; do
    case $name in
      kernel32.dll|msvcrt.dll|advapi32.dll|ntdll.dll|ws2_32.dll|api-ms-win-*) ;;
      *) echo "$binary needs $name"; status=1 ;;
    esac
  done
done
exit $status
