// SourceOpener on a Windows host: files opened below verified directory handles, none
// through a reparse point; only a file on disk is taken (a device or pipe never blocks).
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "support/platform/io_errors.h"
#include "support/platform/source_files.h"
#include "support/platform/win32_support.h"

namespace ixo {

int SourceOpener::open(const SourceLocation& source, int& dos_error, int64_t* size) {
  if (size != nullptr) *size = -1;
  const DirectoryHandle* dir = directory(source.directory, dos_error);
  if (dir == nullptr) return -1;
  // The open takes files on disk only (DirectoryHandle::open_file), so nothing blocks.
  const int fd = dir->open_file(source.host_name, _O_RDONLY, source.link ? Links::follow : Links::refuse);
  if (fd < 0) {
    dos_error = errno == EISDIR || errno == ELOOP ? ERR_ACCESS_DENIED : dos_error_from_errno(errno, IoKind::other);
    return -1;
  }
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
    const int64_t got = read_handle(handle_of(fd), bytes.data() + done, bytes.size() - done, -1);
    if (got < 0) ok = false;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  BY_HANDLE_FILE_INFORMATION info;
  if (ok && GetFileInformationByHandle(handle_of(fd), &info)) {
    const int64_t now_ns = unix_ns_from_file_time(info.ftLastWriteTime);
    const auto now_size = static_cast<int64_t>(uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
    changed = static_cast<int64_t>(done) != size || now_size != size || now_ns != modified_ns;
  } else {
    ok = false;
    dos_error = ERR_READ_FAULT;
  }
  _close(fd);
  return ok;
}

}  // namespace ixo
