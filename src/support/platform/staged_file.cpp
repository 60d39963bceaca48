// StagedFile: a temporary file beside the destination, put in its place only when complete.
// The host files close its descriptor; the directory handle makes, renames and removes.
#include "support/platform/staged_file.h"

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
  // The file is closed before the rename: the close reports a failed write, and Windows
  // renames no file that is open without FILE_SHARE_DELETE.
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

}  // namespace ixo
