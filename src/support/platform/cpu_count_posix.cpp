// CPU count from the affinity mask, and the address-space limit, on a POSIX host.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <sys/resource.h>

#include "support/platform/cpu_count.h"

namespace ixo {

int usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

bool address_space_limited() {
  struct rlimit limit;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

bool file_size_limited() {
  struct rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

bool can_create_files_in(const char* directory) {
  const int fd = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  // File systems without unnamed files: ask for write and search permission.
  if (errno == EOPNOTSUPP || errno == EISDIR) return access(directory, W_OK | X_OK) == 0;
  return false;
}

}  // namespace ixo
