// Whether commands may work ahead of the work files: limits and creatable work files.
#include "cli/work_ahead.h"

#include <string>

#include "support/platform/cpu_count.h"
#include "support/platform/dos.h"
#include "support/platform/program/host_file_status.h"
#include "support/work_file_names.h"

namespace ixo {

bool work_files_creatable(Dos& dos) {
  for (const char* name : WORK_FILE_NAMES) {
    int error = 0;
    const std::string path = dos.host_path(name, &error);
    if (error != 0 || path.empty() || !missing_or_writable_regular_file(path)) return false;
  }
  return can_create_files_in(".");
}

bool may_work_ahead(Dos& dos) {
  return !address_space_limited() && !file_size_limited() && work_files_creatable(dos);
}

}  // namespace ixo
