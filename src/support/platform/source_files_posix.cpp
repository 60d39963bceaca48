// SourceOpener on a POSIX host: openat below verified directory descriptors, non-blocking.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/platform/io_errors.h"
#include "support/platform/source_files.h"

namespace ixo {

int SourceOpener::open(const SourceLocation& source, int& dos_error, int64_t* size) {
  const DirectoryHandle* dir = directory(source.directory, dos_error);
  if (dir == nullptr) return -1;
  // Non-blocking, so that a FIFO or device put in its place is refused, not waited on.
  const int fd = dir->open_file(source.host_name, O_RDONLY | O_NONBLOCK, source.link ? Links::follow : Links::refuse);
  if (fd < 0) {
    dos_error = dos_error_from_errno(errno, IoKind::other);
    return -1;
  }
  // A regular file reads the same with O_NONBLOCK as without (the host ignores it for
  // them), so the flag stays: clearing it would cost two calls per file.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    dos_error = ERR_ACCESS_DENIED;
    return -1;
  }
  if (size != nullptr) *size = info.st_size;
  return fd;
}

bool SourceOpener::read_once(const SourceLocation& source, int32_t size, int64_t modified_ns,
                             std::vector<uint8_t>& bytes, bool& changed, int& dos_error) {
  const int fd = open(source, dos_error);
  if (fd < 0) return false;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  struct stat info;
  if (ok && fstat(fd, &info) == 0) {
    const int64_t now_ns = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    changed = static_cast<int64_t>(done) != size || info.st_size != size || now_ns != modified_ns;
  } else {
    ok = false;
    dos_error = ERR_READ_FAULT;
  }
  ::close(fd);
  return ok;
}

}  // namespace ixo
