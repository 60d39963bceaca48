// StagedFile on a Windows host: its descriptor closed (the directory handle makes the file
// with CREATE_NEW and renames it with MoveFileExW, MOVEFILE_REPLACE_EXISTING).
#include "support/platform/staged_file.h"

#include <io.h>

#include <cerrno>
#include <utility>

namespace ixo {

int StagedFile::close_descriptor() {
  if (fd_ < 0) return 0;
  return _close(std::exchange(fd_, -1)) != 0 ? errno : 0;
}

}  // namespace ixo
