// A new file written under a temporary name beside its destination and renamed to it when complete.
#pragma once

#include <string>

#include "support/platform/directory_handle.h"

namespace ixo {

// One file on its way to a destination name. It is written under a temporary name of its
// own in the destination's directory and takes the destination's place only at commit(),
// so a failure, a cancel or a kill never leaves a partial file at the destination nor
// removes the file that was there; that file's inode is never written, and a link at the
// destination is replaced, never followed. The directory part of the destination is the
// caller's own (links on it are followed), its last component never.
class StagedFile {
 public:
  StagedFile() = default;
  // Discards the file unless it was committed.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Reaches the directory of host path `destination`, refuses a link, a directory or a
  // read-only file at its last component (EACCES) and creates the temporary file there.
  // 0, or the errno of the failure (nothing is made then).
  int open(const std::string& destination);
  // The same for the name `leaf` in `directory`, reached by the caller.
  int open_in(DirectoryHandle directory, std::string leaf);
  // The temporary file's descriptor, open for reading and writing; -1 when not open.
  int descriptor() const { return fd_; }
  // Closes the file and renames it to the destination, refusing once more what open()
  // refuses: 0, or the errno of the failure, after which the file is discarded.
  int commit();
  // Closes and removes the temporary file; the destination stays as it was.
  void discard();
  // The destination's name in its directory.
  const std::string& leaf() const { return leaf_; }

 private:
  // Closes the descriptor: 0, or the errno of a failed close (a failed write).
  int close_descriptor();

  DirectoryHandle directory_;  // the destination's directory
  std::string leaf_;           // the destination's name in it
  std::string temporary_;      // the temporary file's name in it; empty when none is left
  int fd_ = -1;                // the temporary file, -1 when closed
};

}  // namespace ixo
