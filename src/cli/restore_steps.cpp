// complete_restored_file: the last byte every restore path appends the same way.
#include "cli/restore_steps.h"

#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {

int64_t complete_restored_file(Dos& dos, const EntryRecord& record, const std::string& name, DosFile& restored) {
  if (restored.is_open()) {
    dos.io().check_pending();  // where the file was opened again by name
  } else {
    restored.open_existing(name, Check::checked, Links::refuse);
  }
  const int64_t size = restored.size(Check::checked);
  if (size + 1 == record.orig_size) {
    restored.seek(size, Check::checked);
    restored.write(&record.last_byte, 1, Check::checked);
    return size + 1;
  }
  return size;
}

}  // namespace ixo
