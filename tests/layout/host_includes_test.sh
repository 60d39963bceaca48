#!/bin/bash
# Every host call belongs in src/support/platform: no other source file includes a POSIX
# header of files, directories, terminals or signals, nor a Windows header.
set -u
src=$1
found=$(cd "$src" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|sys/stat\.h|sys/file\.h|dirent\.h|termios\.h|signal\.h|csignal|windows\.h|winbase\.h|winternl\.h|io\.h|direct\.h|conio\.h|psapi\.h|shellapi\.h)>' \
          --include='*.cpp' --include='*.h' . | sed 's#^\./##' | grep -v '^support/platform/')
if [ -n "$found" ]; then
  echo "host headers outside src/support/platform:"
  echo "$found"
  exit 1
fi
