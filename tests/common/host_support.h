// Test helpers for what differs between the hosts the tests run on: read-only files, the
// user running the tests, names given in UTF-8.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace ixo::test {

#ifdef _WIN32
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif

// Whether the file lacks write permission (POSIX) or has the read-only attribute (Windows).
inline bool is_read_only(const std::filesystem::path& path) {
  std::error_code ec;
  return (std::filesystem::status(path, ec).permissions() & std::filesystem::perms::owner_write) ==
         std::filesystem::perms::none;
}

// Mode 0444 on POSIX, the read-only attribute on Windows.
inline void make_read_only(const std::filesystem::path& path) {
  using std::filesystem::perms;
  std::filesystem::permissions(path, perms::owner_read | perms::group_read | perms::others_read);
}

// Whether the tests run as root, who can act as another user (never on Windows).
inline bool running_as_root() {
#ifdef _WIN32
  return false;
#else
  return geteuid() == 0;
#endif
}

// Whether the file can be opened for reading.
inline bool is_readable(const std::filesystem::path& path) {
#ifdef _WIN32
  return std::ifstream(path, std::ios::binary).is_open();
#else
  return access(path.c_str(), R_OK) == 0;
#endif
}

// A directory of the machine's own, named as on POSIX (`/usr/include`): under Wine the
// POSIX root is drive Z:.
inline std::filesystem::path machine_dir(std::string_view posix_name) {
  return std::filesystem::path(ON_WINDOWS ? "Z:/" : "/") / std::filesystem::path(posix_name).relative_path();
}

// The UTF-8 form of a path with `/` between its names, as the tests spell names on every host.
inline std::string utf8_string(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace ixo::test
