// getcwd and chdir, their failures turned into runtime errors.
#include "support/platform/program/working_directory.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/platform/io_errors.h"

namespace ixo {
namespace {

// A missing directory is a missing path; anything else as the host says.
[[noreturn]] void stop_at(const std::string& location) {
  io_error_stop(errno == ENOENT ? ERR_PATH_NOT_FOUND : dos_error_from_errno(errno, IoKind::other), location);
}

}  // namespace

std::string current_directory() {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) stop_at("getcwd .");
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

void change_directory(const std::string& directory) {
  if (::chdir(directory.c_str()) != 0) stop_at("chdir " + directory);
}

}  // namespace ixo
