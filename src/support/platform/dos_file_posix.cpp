// DosFile on a POSIX host: DOS open/create semantics over file descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

#include "support/dos_date_time.h"
#include "support/platform/end_signal_cut_back.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// Carries DOS file calls out on a POSIX descriptor. Opening and creating first drop the file held
// before, then let Dos::reach find the directory and leaf, and keep the new descriptor in fd_,
// where -1 means closed. Reads, writes, seeks and closing pass require_open first, and failures go
// through fail, which throws when checked and otherwise records the error so the method can return
// a plain value. A signal cut is tied to the descriptor number, so it is released before that
// number is closed.
bool is_read_only(const struct stat& info) { return (info.st_mode & S_IWUSR) == 0; }

}  // namespace

void DosFile::close_descriptor(int fd) { ::close(fd); }

bool DosFile::open_with(std::string_view name, int flags, bool refuse_read_only, Links links, const char* verb,
                        Check check) {
  start_open(name, check);
  if (dos_->is_work_file(name)) links = Links::refuse;
  std::string leaf;
  int error = ERR_NONE;
  LeafStatus seen;
  const DirectoryHandle dir = dos_->reach(name, links, leaf, error, &seen);
  if (error != ERR_NONE || leaf.empty()) {
    fail(check, error != ERR_NONE ? error : ERR_FILE_NOT_FOUND, verb);
    return false;
  }
  // The lookup's own status of the name stands, unless it is a link to be followed.
  struct stat info = seen.info;
  const bool known = seen.seen && seen.present && (links == Links::refuse || !S_ISLNK(info.st_mode));
  if (!known && !dir.status_of(leaf, links, info)) {
    fail(check, dos_error_from_errno(errno, IoKind::other), verb);
    return false;
  }
  if (!S_ISREG(info.st_mode) || (refuse_read_only && is_read_only(info))) {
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

void DosFile::set_attributes(uint8_t attributes) {
  if (fd_ < 0) return;
  if (mode_seen_ < 0) {
    apply_dos_attributes(fd_, attributes);
    return;
  }
  // The mode the last size() saw: this run changed nothing of it since.
  const auto mode = static_cast<mode_t>(std::exchange(mode_seen_, -1));
  const mode_t changed = mode_with_attributes(mode, attributes);
  if (changed != mode) fchmod(fd_, changed);
}

void apply_dos_attributes(int fd, uint8_t attributes) {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return;
  const mode_t mode = info.st_mode & 07777;
  const mode_t changed = mode_with_attributes(mode, attributes);
  if (changed != mode) fchmod(fd, changed);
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
    const ssize_t got = ::read(fd_, bytes + total, asked);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      account_read(total, false);
      fail(check, dos_error_from_errno(error, IoKind::read), "read");
      return total;
    }
    met_end = got == 0;
    if (met_end) break;
    total += static_cast<int32_t>(got);
    // A regular file delivers less than asked where it ends: at or past the size last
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
  const auto* bytes = static_cast<const char*>(buffer);
  int32_t total = 0;
  bool failed = false;
  while (total < count) {
    const auto left = static_cast<size_t>(count - total);
    const ssize_t put =
        position < 0 ? ::write(fd_, bytes + total, left) : ::pwrite(fd_, bytes + total, left, position + total);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed = true;
      break;
    }
    total += static_cast<int32_t>(put);
  }
  account_write(position, total);
  if (failed) fail(check, ERR_WRITE_FAULT, "write");
  return total;
}

int64_t DosFile::host_position() const { return lseek(fd_, 0, SEEK_CUR); }

bool DosFile::host_seek(int64_t position) const { return lseek(fd_, position, SEEK_SET) >= 0; }

int64_t DosFile::size(Check check) {
  if (!require_open("size", check)) return 0;
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    fail(check, ERR_READ_FAULT, "size");
    return 0;
  }
  mode_seen_ = static_cast<int>(info.st_mode & 07777);
  known_size_ = info.st_size;
  return size_limit_ >= 0 ? std::min<int64_t>(info.st_size, size_limit_) : info.st_size;
}

void DosFile::close(Check check) {
  if (!require_open("close", check)) return;
  release_signal_cut();
  if (observer_ != nullptr) {
    struct stat info;
    if (fstat(fd_, &info) == 0) {
      observer_->on_close(info.st_size, int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec);
    }
    observer_ = nullptr;
  }
  const int result = ::close(fd_);
  fd_ = -1;
  size_limit_ = -1;
  mode_seen_ = -1;
  if (result != 0 && errno != EINTR) fail(check, ERR_WRITE_FAULT, "close");
}

void DosFile::truncate(int64_t size, Check check) {
  if (!require_open("truncate", check)) return;
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    fail(check, dos_error_from_errno(errno, IoKind::write), "truncate");
    return;
  }
  known_size_ = size;
  end_seen_ = -1;
}

void DosFile::set_modified_time(uint32_t dos_timestamp) {
  if (fd_ < 0) return;
  const int64_t seconds = dos_->local_time_of(dos_timestamp);
  if (seconds == -1) return;
  const struct timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(seconds), 0}};
  futimens(fd_, times);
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
  const time_t seconds = mktime(&local);
  return seconds == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(seconds);
}

void apply_dos_time(int fd, uint32_t dos_timestamp) {
  if (fd < 0) return;
  const int64_t seconds = host_time_of_dos_time(dos_timestamp);
  if (seconds == -1) return;
  const struct timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(seconds), 0}};
  futimens(fd, times);
}

}  // namespace ixo
