// SourceOpener on a Windows host: files opened below verified directory handles, none
// through a reparse point; only a file on disk is taken (a device or pipe never blocks).
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "support/platform/io_errors.h"
#include "support/platform/source_files.h"
#include "support/platform/win32_support.h"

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
