#!/bin/bash
# The library holds none of the program's own machinery: no symbol, exported or not, of
# the add pipeline, collection, work-file policy, keyboard, directory lock, end-signal
# handlers, allocator set-up or working directory.
set -u
library=$1
nm=${2:-nm}
symbols=$("$nm" -C "$library") || { echo "nm failed on $library"; exit 1; }
program_only='ixo::(AddPipeline|Keyboard|DirectoryLock|collect_files|prepare_file|may_work_ahead|work_files_creatable|install_end_signal_handlers|return_freed_memory_to_host|current_directory|change_directory|file_identity|host_file_exists|missing_or_writable_regular_file|restore_keyboard_mode)\b'
found=$(echo "$symbols" | grep -E "$program_only")
if [ -n "$found" ]; then
  echo "program-only symbols in $library:"
  echo "$found"
  exit 1
fi
# The check sees the library's own symbols at all.
echo "$symbols" | grep -q 'ixo::Archive' || { echo "no ixo::Archive symbol in $library"; exit 1; }
