// DosFile on a Windows host: DOS open/create semantics over binary C run-time descriptors
// that own Win32 handles; transfers, sizes, times and attributes act on the handle.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

#include "support/dos_date_time.h"
#include "support/platform/end_signal_cut_back.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"
#include "support/platform/win32_support.h"

namespace ixo {
namespace {

bool is_read_only(const struct stat& info) { return (info.st_mode & _S_IWRITE) == 0; }

bool is_regular(const struct stat& info) { return (info.st_mode & _S_IFMT) == _S_IFREG; }

// The size, last write time and attributes of an open file.
bool handle_information(int fd, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE handle = handle_of(fd);
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}

int64_t size_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<int64_t>(uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
}

// The file position of `fd`, or -1.
int64_t file_position(int fd) {
  LARGE_INTEGER at{};
  LARGE_INTEGER now{};
  if (!SetFilePointerEx(handle_of(fd), at, &now, FILE_CURRENT)) return -1;
  return now.QuadPart;
}

bool set_file_position(int fd, int64_t position) {
  LARGE_INTEGER at{};
  at.QuadPart = position;
  return SetFilePointerEx(handle_of(fd), at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

void DosFile::close_descriptor(int fd) { _close(fd); }

bool DosFile::open_with(std::string_view name, int flags, bool refuse_read_only, Links links, const char* verb,
                        Check check) {
  start_open(name, check);
  if (dos_->is_work_file(name)) links = Links::refuse;
  std::string leaf;
  int error = ERR_NONE;
  const DirectoryHandle dir = dos_->reach(name, links, leaf, error);
  if (error != ERR_NONE || leaf.empty()) {
    fail(check, error != ERR_NONE ? error : ERR_FILE_NOT_FOUND, verb);
    return false;
  }
  struct stat info;
  if (!dir.status_of(leaf, links, info)) {
    fail(check, dos_error_from_errno(errno, IoKind::other), verb);
    return false;
  }
  if (!is_regular(info) || (refuse_read_only && is_read_only(info))) {
    fail(check, ERR_ACCESS_DENIED, verb);
    return false;
  }
  const int fd = dir.open_file(leaf, flags, links);
  if (fd < 0) {
    fail(check, dos_error_from_errno(errno, IoKind::other), verb);
    return false;
  }
  fd_ = fd;
  known_size_ = info.st_size;
  observer_ = dos_->read_observer_for(name_);
  return true;
}

namespace {

// Read-only, hidden, system and archive are the file's own attributes on Windows; they are
// set on the handle that was written, never through its name. `now` is what it has.
void apply_attributes(int fd, DWORD now, uint8_t attributes) {
  const DWORD changed = with_dos_attributes(now, attributes);
  if (changed == now) return;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = changed;  // zero times: left as they are
  SetFileInformationByHandle(handle_of(fd), FileBasicInfo, &basic, sizeof basic);
}

}  // namespace

void DosFile::set_attributes(uint8_t attributes) {
  if (fd_ < 0) return;
  if (mode_seen_ < 0) {
    apply_dos_attributes(fd_, attributes);
    return;
  }
  // The attributes the last size() saw: this run changed nothing of them since.
  apply_attributes(fd_, static_cast<DWORD>(std::exchange(mode_seen_, -1)), attributes);
}

void apply_dos_attributes(int fd, uint8_t attributes) {
  BY_HANDLE_FILE_INFORMATION file;
  if (fd < 0 || !handle_information(fd, file)) return;
  apply_attributes(fd, file.dwFileAttributes, attributes);
}

int32_t DosFile::read(void* buffer, int32_t count, Check check) {
  if (!require_open("read", check)) return 0;
  // A collected source delivers no byte beyond its collected size.
  if (size_limit_ >= 0) {
    const int64_t left = size_limit_ - std::max<int64_t>(known_position(), 0);
    count = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(count, left)));
  }
  auto* bytes = static_cast<char*>(buffer);
  int32_t total = 0;
  bool met_end = false;
  while (total < count) {
    const auto asked = static_cast<size_t>(count - total);
    const int64_t got = read_handle(handle_of(fd_), bytes + total, asked, -1);
    if (got < 0) {
      const int error = errno;
      account_read(total, false);
      fail(check, dos_error_from_errno(error, IoKind::read), "read");
      return total;
    }
    met_end = got == 0;
    if (met_end) break;
    total += static_cast<int32_t>(got);
    // A file on disk delivers less than asked where it ends: at or past the size last
    // learnt that needs no read of nothing to tell. Short of it, the rest is asked for.
    met_end = static_cast<size_t>(got) < asked && reaches_known_size(total);
    if (met_end) break;
  }
  account_read(total, met_end);
  if (observer_ != nullptr && total > 0) observer_->on_read(static_cast<const uint8_t*>(buffer), total);
  return total;
}

int32_t DosFile::write_from(int64_t position, const void* buffer, int32_t count, Check check) {
  if (!require_open("write", check)) return 0;
  // A write may set the archive attribute: the attributes size() saw no longer hold.
  mode_seen_ = -1;
  const auto* bytes = static_cast<const char*>(buffer);
  int32_t total = 0;
  // A write at a position moves a synchronous handle's file position: it is put back.
  const int64_t kept = position < 0 ? -1 : file_position(fd_);
  if (position >= 0 && kept < 0) {
    fail(check, ERR_WRITE_FAULT, "write");
    return 0;
  }
  while (total < count) {
    const auto left = static_cast<size_t>(count - total);
    const int64_t put = write_handle(handle_of(fd_), bytes + total, left, position < 0 ? -1 : position + total);
    if (put <= 0) break;
    total += static_cast<int32_t>(put);
  }
  if (kept >= 0 && !set_file_position(fd_, kept)) position_ = -1;
  account_write(position, total);
  if (total < count) fail(check, ERR_WRITE_FAULT, "write");
  return total;
}

int64_t DosFile::host_position() const { return file_position(fd_); }

bool DosFile::host_seek(int64_t position) const { return set_file_position(fd_, position); }

int64_t DosFile::size(Check check) {
  if (!require_open("size", check)) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle_information(fd_, info)) {
    fail(check, ERR_READ_FAULT, "size");
    return 0;
  }
  mode_seen_ = static_cast<int>(info.dwFileAttributes);
  known_size_ = size_of(info);
  return size_limit_ >= 0 ? std::min<int64_t>(size_of(info), size_limit_) : size_of(info);
}

void DosFile::close(Check check) {
  if (!require_open("close", check)) return;
  release_signal_cut();
  if (observer_ != nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (handle_information(fd_, info)) observer_->on_close(size_of(info), unix_ns_from_file_time(info.ftLastWriteTime));
    observer_ = nullptr;
  }
  const int result = _close(fd_);
  fd_ = -1;
  size_limit_ = -1;
  mode_seen_ = -1;
  if (result != 0) fail(check, ERR_WRITE_FAULT, "close");
}

void DosFile::truncate(int64_t size, Check check) {
  if (!require_open("truncate", check)) return;
  mode_seen_ = -1;  // as a write does
  // Cut at `size`, the file position kept where it was.
  const int64_t kept = file_position(fd_);
  const bool cut = kept >= 0 && set_file_position(fd_, size) && SetEndOfFile(handle_of(fd_)) != 0;
  if (!cut) set_errno_from_last_error();
  if (kept >= 0 && !set_file_position(fd_, kept)) position_ = -1;
  if (!cut) {
    fail(check, dos_error_from_errno(errno, IoKind::write), "truncate");
    return;
  }
  known_size_ = size;
  end_seen_ = -1;
}

namespace {

// Only the last write time changes; the access time is the system's own business.
void set_last_write_time(int fd, int64_t seconds) {
  const FILETIME written = file_time_from_unix_seconds(seconds);
  SetFileTime(handle_of(fd), nullptr, nullptr, &written);
}

}  // namespace

void DosFile::set_modified_time(uint32_t dos_timestamp) {
  if (fd_ < 0) return;
  const int64_t seconds = dos_->local_time_of(dos_timestamp);
  if (seconds != -1) set_last_write_time(fd_, seconds);
}

void apply_dos_time(int fd, uint32_t dos_timestamp) {
  if (fd < 0) return;
  const int64_t seconds = host_time_of_dos_time(dos_timestamp);
  if (seconds != -1) set_last_write_time(fd, seconds);
}

int64_t host_time_of_dos_time(uint32_t dos_timestamp) {
  const DateTimeFields fields = unpack_dos_time(dos_timestamp);
  if (!is_valid_date_time(fields)) return -1;
  struct tm local = {};
  local.tm_year = fields.year - 1900;
  local.tm_mon = fields.month - 1;
  local.tm_mday = fields.day;
  local.tm_hour = fields.hour;
  local.tm_min = fields.minute;
  local.tm_sec = fields.second;
  local.tm_isdst = -1;
  const __time64_t seconds = _mktime64(&local);
  return seconds == -1 ? -1 : static_cast<int64_t>(seconds);
}

}  // namespace ixo
