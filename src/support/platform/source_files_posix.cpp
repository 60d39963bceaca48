// SourceOpener on a POSIX host: openat below verified directory descriptors, non-blocking.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/platform/io_errors.h"
#include "support/platform/source_files.h"

namespace ixo {

const DirectoryHandle* SourceOpener::directory(int32_t index, int& dos_error) {
  if (!chain_.empty() && chain_.back().first == index) return &chain_.back().second;
  wanted_.clear();
  for (int32_t at = index; at >= 0; at = (*directories_)[static_cast<std::size_t>(at)].parent) wanted_.push_back(at);
  std::reverse(wanted_.begin(), wanted_.end());
  if (wanted_.empty()) {
    dos_error = ERR_PATH_NOT_FOUND;
    return nullptr;
  }
  std::size_t kept = 0;
  while (kept < chain_.size() && kept < wanted_.size() && chain_[kept].first == wanted_[kept]) ++kept;
  chain_.erase(chain_.begin() + static_cast<std::ptrdiff_t>(kept), chain_.end());
  for (std::size_t i = kept; i < wanted_.size(); ++i) {
    const SourceDirectory& record = (*directories_)[static_cast<std::size_t>(wanted_[i])];
    // The start is the user's own path; below it no link is entered.
    DirectoryHandle handle =
        i == 0 ? DirectoryHandle::open(record.host_name) : chain_.back().second.open_child(record.host_name);
    if (!handle.is_open()) {
      dos_error = errno == ENOENT ? ERR_PATH_NOT_FOUND : dos_error_from_errno(errno, IoKind::other);
      return nullptr;
    }
    DirectoryIdentity now;
    if (!handle.identity(now) || now != record.identity) {
      dos_error = ERR_PATH_NOT_FOUND;
      return nullptr;
    }
    chain_.emplace_back(wanted_[i], std::move(handle));
  }
  return &chain_.back().second;
}

int SourceOpener::open(const SourceLocation& source, int& dos_error) {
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
