// StagedFile on a Windows host: a temporary file made with CREATE_NEW beside the
// destination, renamed into place by MoveFileExW (MOVEFILE_REPLACE_EXISTING).
#include "support/platform/staged_file.h"

#include <io.h>

#include <cerrno>
#include <utility>

namespace ixo {

StagedFile::~StagedFile() { discard(); }

int StagedFile::open(const std::string& destination) {
  discard();
  std::string leaf;
  DirectoryHandle directory = DirectoryHandle::open_parent(destination, leaf);
  if (!directory.is_open()) return errno;
  return open_in(std::move(directory), std::move(leaf));
}

int StagedFile::open_in(DirectoryHandle directory, std::string leaf) {
  discard();
  directory_ = std::move(directory);
  leaf_ = std::move(leaf);
  if (const int refused = directory_.may_replace(leaf_); refused != 0) return refused;
  fd_ = directory_.create_temporary_file(temporary_);
  if (fd_ < 0) {
    temporary_.clear();
    return errno;
  }
  return 0;
}

int StagedFile::commit() {
  // The file is closed before the rename: Windows renames no file that is open without
  // FILE_SHARE_DELETE elsewhere, and the close reports a failed write.
  int error = close_descriptor();
  if (error == 0) error = directory_.may_replace(leaf_);
  if (error == 0) error = directory_.rename_child(temporary_, leaf_);
  if (error != 0) {
    discard();
    return error;
  }
  temporary_.clear();
  return 0;
}

void StagedFile::discard() {
  close_descriptor();
  if (!temporary_.empty()) {
    directory_.remove_file(temporary_);
    temporary_.clear();
  }
}

int StagedFile::close_descriptor() {
  if (fd_ < 0) return 0;
  return _close(std::exchange(fd_, -1)) != 0 ? errno : 0;
}

}  // namespace ixo
