#!/usr/bin/env bash
# Renders the manual page with groff -ww (and man -l where present) and fails on any warning.
set -euo pipefail
page="$IXO_SOURCE_DIR/man/ixo.1"
if ! command -v groff >/dev/null; then
  echo "SKIP: groff is not installed"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# -P-cbou: plain characters without overstriking, so that the text can be searched.
groff -ww -man -Tutf8 -P-cbou "$page" >"$work/page.txt" 2>"$work/warnings.txt"
if [ -s "$work/warnings.txt" ]; then
  echo "groff warnings:"
  cat "$work/warnings.txt"
  exit 1
fi
# The page carries the project's version and every section a user looks for.
grep -q "^\.TH IXO 1 [0-9-]* \"IXO $IXO_VERSION\"" "$page" || { echo "the .TH line does not name IXO $IXO_VERSION"; exit 1; }
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "FILE SPECIFICATIONS" "NAMES, ALIASES AND ATTRIBUTES ON LINUX" \
               "EXIT STATUS" FILES EXAMPLES BUGS AUTHORS COPYRIGHT "SEE ALSO"; do
  grep -q "^$section\$" "$work/page.txt" || { echo "section $section missing"; exit 1; }
done
for text in MEETIN~1.TXT '\$\$temp~~.dat' '~~temp\$\$.dat' '~~temp\$\$.out' /MM 134 138 255 \
            '--version' '-C directory' 'ixo x -C out arc' 'ixo a ../docarc' "grep \\\$'raw\\\\r\\\$'" "tr -d '\\\\r'" \
            'ixo a \*\.txt' 'MIT License' 'ixo@example.org'; do
  grep -q -- "$text" "$work/page.txt" || { echo "the page does not mention $text"; exit 1; }
done

if command -v man >/dev/null; then
  MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man-warnings.txt"
  if [ -s "$work/man-warnings.txt" ]; then
    echo "man -l warnings:"
    cat "$work/man-warnings.txt"
    exit 1
  fi
  grep -q "EXIT STATUS" "$work/man.txt" || { echo "man -l rendered nothing useful"; exit 1; }
fi
echo "manual page renders without warnings"
