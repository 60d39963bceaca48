// Whether commands may work ahead of the work files: limits and creatable work files.
#include "archive/work_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/platform/cpu_count.h"
#include "support/platform/dos.h"

namespace ixo {

bool work_files_creatable(Dos& dos) {
  for (const char* name : WORK_FILE_NAMES) {
    int error = 0;
    const std::string path = dos.host_path(name, &error);
    if (error != 0 || path.empty()) return false;
    struct stat info;
    // lstat does not follow links, so a symbolic link fails the regular-file test below, whatever
    // it points to.
    if (lstat(path.c_str(), &info) == 0) {
      // access alone would let root pass a file without the owner's write bit.
      if (!S_ISREG(info.st_mode) || (info.st_mode & S_IWUSR) == 0 || access(path.c_str(), W_OK) != 0) return false;
    } else if (errno != ENOENT) {
      // Only a missing file is acceptable; any other lstat failure means no.
      return false;
    }
  }
  return can_create_files_in(".");
}

bool may_work_ahead(Dos& dos) {
  return !address_space_limited() && !file_size_limited() && work_files_creatable(dos);
}

}  // namespace ixo
