// What tests ask of the host beside the program: a descriptor that discards output, the
// number of open descriptors (to see that none is left open).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <iterator>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ixo::test {

// A descriptor open for writing that discards everything.
inline int open_null_output() {
#ifdef _WIN32
  return _open("NUL", _O_WRONLY | _O_BINARY);
#else
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
#endif
}

// How many descriptors (on Windows: handles) the process has open.
inline std::size_t open_descriptor_count() {
#ifdef _WIN32
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
#else
  namespace fs = std::filesystem;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
#endif
}

// The modification time of `path` in nanoseconds since the epoch, as the host keeps it.
inline int64_t modified_ns(const std::filesystem::path& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &data)) return -1;
  const auto ticks = static_cast<int64_t>(uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                                          data.ftLastWriteTime.dwLowDateTime);
  return (ticks - 116444736000000000LL) * 100;
#else
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
#endif
}

}  // namespace ixo::test
