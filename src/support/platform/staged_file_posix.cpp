// StagedFile on a POSIX host: its descriptor closed (the directory handle makes the file
// with O_EXCL | O_NOFOLLOW and renames it with renameat).
#include "support/platform/staged_file.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ixo {

int StagedFile::close_descriptor() {
  if (fd_ < 0) return 0;
  const int result = ::close(std::exchange(fd_, -1));
  return result != 0 && errno != EINTR ? errno : 0;
}

}  // namespace ixo
