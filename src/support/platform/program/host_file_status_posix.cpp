// File identity, existence and replaceability by host path, from stat and lstat.
#include "support/platform/program/host_file_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ixo {

// Answers through stat, which follows links, what file a path names and whether it exists. The
// check before a create uses lstat instead, so a link is refused even when its target is missing.
std::optional<FileIdentity> file_identity(const std::string& host_path) {
  struct stat info;
  if (host_path.empty() || stat(host_path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool host_file_exists(const std::string& host_path) {
  struct stat info;
  return !host_path.empty() && stat(host_path.c_str(), &info) == 0;
}

bool missing_or_writable_regular_file(const std::string& host_path) {
  struct stat info;
  if (lstat(host_path.c_str(), &info) != 0) return errno == ENOENT;
  // The owner's write bit is tested as well, because access lets root write to a read-only file.
  return S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) != 0 && access(host_path.c_str(), W_OK) == 0;
}

}  // namespace ixo
