// What the program asks the host about a file by its host path: identity, existence, replaceability.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ixo {

// A file's identity on the host: device and inode.
struct FileIdentity {
  uint64_t device = 0;  // the device holding the file
  uint64_t inode = 0;   // the file on that device
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file a host path names (links followed); none when it cannot be had.
std::optional<FileIdentity> file_identity(const std::string& host_path);

// Whether a host path names an existing file or directory (links followed).
bool host_file_exists(const std::string& host_path);

// Whether a create at this host path meets nothing in its way: the path names nothing,
// or a regular file (not a link) that its owner and this process may write.
bool missing_or_writable_regular_file(const std::string& host_path);

}  // namespace ixo
