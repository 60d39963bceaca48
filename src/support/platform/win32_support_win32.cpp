// UTF-16 names, descriptors over handles, errno values and file identity on a Windows host.
#include "support/platform/win32_support.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace ixo {

// The first call, given no output buffer, only measures, and the second fills a string of that
// length. Empty input returns early because the conversion call fails on a zero length. An empty
// result therefore means either empty or malformed input, which is why change_directory sets an
// error of its own for it.
std::wstring wide_from_utf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// Measured and filled in two calls as above, but with no strict flag: an unpaired surrogate
// becomes U+FFFD instead of emptying the result.
std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// A non-empty path that is not UTF-8 still comes out empty, never as ".", so it can't be taken for
// the current directory.
std::wstring wide_path(const std::string& path) { return path.empty() ? std::wstring(L".") : wide_from_utf8(path); }

// The grouping decides what users see: change_directory reports ENOENT as a missing path, while
// ERROR_DIRECTORY goes through the general errno mapping.
int errno_from_win32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_NO_MORE_FILES: return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DELETE_PENDING:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    default: return EIO;
  }
}

// Call it straight after the failed call, since another system call may overwrite the last error.
int set_errno_from_last_error() {
  errno = errno_from_win32(GetLastError());
  return errno;
}

// Given an invalid or null handle, it leaves errno as the failed open set it.
int descriptor_for(HANDLE handle, bool read_only) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (read_only ? _O_RDONLY : 0));
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

// The descriptor still owns the handle, so close the descriptor and never the handle.
HANDLE handle_of(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// On failure `identity` is left untouched.
bool identity_of(HANDLE handle, DirectoryIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  return true;
}

namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t EPOCH_DIFFERENCE = 116444736000000000LL;

}  // namespace

// One tick is 100 ns: 116444736010000000 ticks less the epoch difference is 10000000, giving
// 1000000000 ns, one second after 1970. Earlier times come out negative.
int64_t unix_ns_from_file_time(const FILETIME& time) {
  const int64_t ticks = static_cast<int64_t>(uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime);
  return (ticks - EPOCH_DIFFERENCE) * 100;
}

FILETIME file_time_from_unix_seconds(int64_t seconds) {
  const auto ticks = static_cast<uint64_t>(seconds * 10000000 + EPOCH_DIFFERENCE);
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

namespace {

// Splits the offset into 32-bit halves: 4294967301 gives Offset 5 and OffsetHigh 1.
OVERLAPPED overlapped_at(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

// Counts are capped before narrowing to DWORD; otherwise 4294967296 would become 0 and look like
// the end of the file.
constexpr std::size_t MOST_PER_CALL = 1u << 30;

}  // namespace

// A negative offset reads at the handle's own position. Fewer bytes than asked may come back, so
// callers loop until 0, as read_once does.
int64_t read_handle(HANDLE handle, void* bytes, std::size_t count, int64_t offset) {
  DWORD got = 0;
  OVERLAPPED at = overlapped_at(offset);
  const auto asked = static_cast<DWORD>(std::min(count, MOST_PER_CALL));
  if (!ReadFile(handle, bytes, asked, &got, offset >= 0 ? &at : nullptr)) {
    const DWORD error = GetLastError();
    // The end of a file read at an offset, and a pipe whose writer has gone, are its end.
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    errno = errno_from_win32(error);
    return -1;
  }
  return got;
}

// A count above the cap is written only in part; the caller continues from the returned number.
int64_t write_handle(HANDLE handle, const void* bytes, std::size_t count, int64_t offset) {
  DWORD put = 0;
  OVERLAPPED at = overlapped_at(offset);
  const auto asked = static_cast<DWORD>(std::min(count, MOST_PER_CALL));
  if (!WriteFile(handle, bytes, asked, &put, offset >= 0 ? &at : nullptr)) {
    set_errno_from_last_error();
    return -1;
  }
  return put;
}

DWORD with_dos_attributes(DWORD now, uint8_t attributes) {
  constexpr DWORD DOS_BITS = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  // FILE_ATTRIBUTE_NORMAL is valid only alone, so it is cleared here and returned only when no
  // other bit remains. For example, now 0x21 with attributes 0x12 gives 0x02: the directory bit
  // 0x10 is masked out.
  const DWORD changed = (now & ~(DOS_BITS | FILE_ATTRIBUTE_NORMAL)) | (attributes & DOS_BITS);
  return changed == 0 ? FILE_ATTRIBUTE_NORMAL : changed;
}

}  // namespace ixo
