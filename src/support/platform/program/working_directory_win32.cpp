// GetCurrentDirectoryW and SetCurrentDirectoryW, names in UTF-8, failures as runtime errors.
#include "support/platform/program/working_directory.h"

#include <cerrno>
#include <string>

#include "support/platform/io_errors.h"
#include "support/platform/win32_support.h"

namespace ixo {
namespace {

// A missing directory is a missing path; anything else as the host says.
[[noreturn]] void stop_at(const std::string& location) {
  const int err = set_errno_from_last_error();
  io_error_stop(err == ENOENT ? ERR_PATH_NOT_FOUND : dos_error_from_errno(err, IoKind::other), location);
}

}  // namespace

std::string current_directory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) stop_at("getcwd .");
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);
  }
  // The program joins names with '/', which Windows takes as it takes '\'.
  for (wchar_t& c : buffer) c = c == L'\\' ? L'/' : c;
  return utf8_from_wide(buffer);
}

void change_directory(const std::string& directory) {
  const std::wstring wide = wide_from_utf8(directory);
  if (wide.empty() || !SetCurrentDirectoryW(wide.c_str())) {
    if (wide.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
    stop_at("chdir " + directory);
  }
}

}  // namespace ixo
