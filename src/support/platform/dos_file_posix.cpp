// DosFile on a POSIX host: DOS open/create semantics over file descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

#include "support/dos_date_time.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// 2 when the file is missing but its directory exists, 3 when the directory is missing.
int missing_file_error(const std::string& host_path) {
  const std::filesystem::path parent = std::filesystem::path(host_path).parent_path();
  if (parent.empty()) return kErrFileNotFound;
  struct stat info;
  if (stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kErrPathNotFound;
  return kErrFileNotFound;
}

bool is_read_only(const struct stat& info) { return (info.st_mode & S_IWUSR) == 0; }

}  // namespace

DosFile::~DosFile() {
  if (fd_ >= 0) ::close(fd_);
}

DosFile::DosFile(DosFile&& other) noexcept
    : dos_(other.dos_),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      observer_(std::exchange(other.observer_, nullptr)) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    dos_ = other.dos_;
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    observer_ = std::exchange(other.observer_, nullptr);
  }
  return *this;
}

void DosFile::fail(Check check, int code, const char* verb) {
  dos_->io().fail(check, code, std::string(verb) + " " + name_);
}

bool DosFile::require_open(const char* verb, Check check) {
  if (check == Check::checked) dos_->io().check_pending();
  if (fd_ >= 0) return true;
  fail(check, kErrFileNotOpen, verb);
  return false;
}

bool DosFile::open_with(std::string_view name, int flags, bool refuse_read_only, const char* verb, Check check) {
  if (check == Check::checked) dos_->io().check_pending();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  name_ = std::string(name);
  int error = kErrNone;
  const std::string path = dos_->host_path(name, &error);
  if (error != kErrNone) {
    fail(check, error, verb);
    return false;
  }
  if (path.empty()) {
    fail(check, kErrFileNotFound, verb);
    return false;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    fail(check, errno == ENOENT ? missing_file_error(path) : dos_error_from_errno(errno, IoKind::other), verb);
    return false;
  }
  if (!S_ISREG(info.st_mode) || (refuse_read_only && is_read_only(info))) {
    fail(check, kErrAccessDenied, verb);
    return false;
  }
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    fail(check, dos_error_from_errno(errno, IoKind::other), verb);
    return false;
  }
  fd_ = fd;
  observer_ = dos_->read_observer_for(name_);
  return true;
}

bool DosFile::open_existing(std::string_view name, Check check) {
  return open_with(name, O_RDWR, true, "open", check);
}

bool DosFile::open_read_only(std::string_view name, Check check) {
  return open_with(name, O_RDONLY, false, "open", check);
}

bool DosFile::create(std::string_view name, Check check) {
  if (check == Check::checked) dos_->io().check_pending();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  name_ = std::string(name);
  int error = kErrNone;
  const std::string path = dos_->host_path(name, &error);
  if (error != kErrNone || path.empty()) {
    fail(check, error != kErrNone ? error : kErrPathNotFound, "create");
    return false;
  }
  // Never write through a planted link, into a directory, a device or a read-only file.
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || is_read_only(info))) {
    fail(check, kErrAccessDenied, "create");
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    fail(check, err == ENOENT ? kErrPathNotFound : dos_error_from_errno(err, IoKind::other), "create");
    return false;
  }
  fd_ = fd;
  return true;
}

int32_t DosFile::read(void* buffer, int32_t count, Check check) {
  if (!require_open("read", check)) return 0;
  auto* bytes = static_cast<char*>(buffer);
  int32_t total = 0;
  while (total < count) {
    const ssize_t got = ::read(fd_, bytes + total, static_cast<size_t>(count - total));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(check, dos_error_from_errno(errno, IoKind::read), "read");
      return total;
    }
    if (got == 0) break;
    total += static_cast<int32_t>(got);
  }
  if (observer_ != nullptr && total > 0) observer_->on_read(static_cast<const uint8_t*>(buffer), total);
  return total;
}

int32_t DosFile::read_exact(void* buffer, int32_t count, Check check) {
  const int32_t got = read(buffer, count, check);
  if (got < count && fd_ >= 0) {
    fail(check, kErrReadFault, "read");
  }
  return got;
}

int32_t DosFile::write(const void* buffer, int32_t count, Check check) {
  if (!require_open("write", check)) return 0;
  const auto* bytes = static_cast<const char*>(buffer);
  int32_t total = 0;
  while (total < count) {
    const ssize_t put = ::write(fd_, bytes + total, static_cast<size_t>(count - total));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      fail(check, kErrWriteFault, "write");
      return total;
    }
    total += static_cast<int32_t>(put);
  }
  return total;
}

void DosFile::seek(int64_t position, Check check) {
  if (!require_open("seek", check)) return;
  if (position < 0 || lseek(fd_, position, SEEK_SET) < 0) fail(check, kErrReadFault, "seek");
}

int64_t DosFile::position(Check check) {
  if (!require_open("seek", check)) return 0;
  const off_t at = lseek(fd_, 0, SEEK_CUR);
  if (at < 0) {
    fail(check, kErrReadFault, "seek");
    return 0;
  }
  return at;
}

int64_t DosFile::size(Check check) {
  if (!require_open("size", check)) return 0;
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    fail(check, kErrReadFault, "size");
    return 0;
  }
  return info.st_size;
}

bool DosFile::at_end(Check check) {
  if (!require_open("eof", check)) return true;
  return position(check) >= size(check);
}

void DosFile::close(Check check) {
  if (!require_open("close", check)) return;
  if (observer_ != nullptr) {
    struct stat info;
    if (fstat(fd_, &info) == 0) {
      observer_->on_close(info.st_size, int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec);
    }
    observer_ = nullptr;
  }
  const int result = ::close(fd_);
  fd_ = -1;
  if (result != 0 && errno != EINTR) fail(check, kErrWriteFault, "close");
}

void DosFile::truncate(int64_t size, Check check) {
  if (!require_open("truncate", check)) return;
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) fail(check, dos_error_from_errno(errno, IoKind::write), "truncate");
}

void DosFile::set_modified_time(uint32_t dos_timestamp) {
  if (fd_ < 0) return;
  const DateTimeFields fields = unpack_dos_time(dos_timestamp);
  if (!is_valid_date_time(fields)) return;
  struct tm local = {};
  local.tm_year = fields.year - 1900;
  local.tm_mon = fields.month - 1;
  local.tm_mday = fields.day;
  local.tm_hour = fields.hour;
  local.tm_min = fields.minute;
  local.tm_sec = fields.second;
  local.tm_isdst = -1;
  const time_t seconds = mktime(&local);
  if (seconds == static_cast<time_t>(-1)) return;
  const struct timespec times[2] = {{0, UTIME_NOW}, {seconds, 0}};
  futimens(fd_, times);
}

}  // namespace ixo
