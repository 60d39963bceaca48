// Add's sources opened again after collection, through descriptors from the directory searched.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/platform/directory_handle.h"
#include "support/platform/directory_names.h"

namespace ixo {

// A directory files were collected from, as collection saw it.
struct SourceDirectory {
  int32_t parent = -1;         // the directory it was found in; -1: where a search started
  std::string host_name;       // its host name there; where a search started, its host path
  DirectoryIdentity identity;  // its device and inode when collected
};

// Where a collected file is opened again.
struct SourceLocation {
  int32_t directory = -1;  // its directory, an index into the run's SourceDirectory records
  std::string host_name;   // its host name there
  bool link = false;       // it was a symbolic link to a regular file when collected
};

// Opens collected files from where their search started (reached by the path the user
// named, links followed), one directory at a time below it with no link followed, each
// directory checked to be the one collection saw; the file itself with no link followed
// unless it was a link when collected (a link to a regular file is listed as that file).
// The open never blocks, and anything but a regular file is refused. The verified chain
// of the last file's directories is kept, so that files of one directory, and of nearby
// ones, reopen none of it. One opener per thread; the records are only read.
class SourceOpener {
 public:
  explicit SourceOpener(const std::vector<SourceDirectory>& directories) : directories_(&directories) {}

  // A descriptor of the file open for reading, or -1 with `dos_error` set: 3 for a
  // directory on its way that is missing, a link or not the one collected, 2 for a
  // missing file, 5 for a file that is a link (where it was not) or not a regular file.
  // `size`, when given, gets the file's size where the open learnt it, else -1.
  int open(const SourceLocation& source, int& dos_error, int64_t* size = nullptr);
  // Reads the file once, at most `size` bytes (its collected size), into `bytes`. False
  // with `dos_error` set when it cannot be opened or a read fails; `changed` when it
  // held fewer or more bytes than `size`, or its modification time differs from
  // `modified_ns`.
  bool read_once(const SourceLocation& source, int32_t size, int64_t modified_ns, std::vector<uint8_t>& bytes,
                 bool& changed, int& dos_error);

 private:
  // The verified directory `index`, from the kept chain as far as it reaches; closed
  // with `dos_error` set when it cannot be reached as collected.
  const DirectoryHandle* directory(int32_t index, int& dos_error);

  const std::vector<SourceDirectory>* directories_;          // the run's records
  std::vector<std::pair<int32_t, DirectoryHandle>> chain_;   // verified, start first
  std::vector<int32_t> wanted_;                              // the chain being looked for
};

}  // namespace ixo
