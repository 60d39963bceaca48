// DirectoryHandle on a POSIX host: openat, mkdirat, fstatat and unlinkat on a directory descriptor.
#include "support/platform/directory_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace ixo {
namespace {

// A descriptor that only names a directory where the host has one: enough to reach its
// children, and needs no read permission.
#ifdef O_PATH
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

int link_flag(Links links) { return links == Links::refuse ? AT_SYMLINK_NOFOLLOW : 0; }

}  // namespace

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) ::close(fd_);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, kClosed)), path_(std::move(other.path_)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

// The process's current directory is held by the kernel as a directory, not as a name:
// AT_FDCWD reaches it without opening it again.
DirectoryHandle DirectoryHandle::current() { return DirectoryHandle(AT_FDCWD, ""); }

DirectoryHandle DirectoryHandle::root() { return DirectoryHandle(::open("/", kDirectoryFlags), "/"); }

DirectoryHandle DirectoryHandle::open(const std::string& path) {
  const int fd = ::open(path.c_str(), kDirectoryFlags);
  return DirectoryHandle(fd, fd < 0 ? std::string() : path);
}

DirectoryHandle DirectoryHandle::duplicate() const {
  if (fd_ == AT_FDCWD) return current();
  const int fd = fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  return DirectoryHandle(fd, fd < 0 ? std::string() : path_);
}

DirectoryHandle DirectoryHandle::open_child(const std::string& name, Links links) const {
  const int flags = kDirectoryFlags | (links == Links::refuse ? O_NOFOLLOW : 0);
  const int fd = ::openat(fd_, name.c_str(), flags);
  // Without O_PATH a link opened with O_NOFOLLOW fails with ELOOP; report both alike.
  if (fd < 0 && errno == ELOOP && links == Links::refuse) errno = ENOTDIR;
  return DirectoryHandle(fd, fd < 0 ? std::string() : join(path_, name));
}

int DirectoryHandle::make_child(const std::string& name) const {
  return ::mkdirat(fd_, name.c_str(), 0777) == 0 ? 0 : errno;
}

int DirectoryHandle::create_file(const std::string& name) const {
  struct stat info;
  if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(info.st_mode) || (info.st_mode & S_IWUSR) == 0) {
      errno = EACCES;
      return -1;
    }
    if (remove_file(name) != 0 && errno != ENOENT) return -1;
  }
  // Whatever appears at the name meanwhile is never opened: the create fails with EEXIST.
  return ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int DirectoryHandle::remove_file(const std::string& name) const {
  return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

int DirectoryHandle::open_file(const std::string& name, int flags, Links links) const {
  return ::openat(fd_, name.c_str(), flags | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0));
}

bool DirectoryHandle::status_of(const std::string& name, Links links, struct stat& info) const {
  return ::fstatat(fd_, name.c_str(), &info, link_flag(links)) == 0;
}

std::string DirectoryHandle::find_ignoring_case(const std::string& name) const {
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return {};
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return {};
  }
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    const char* host = entry->d_name;
    if (strcasecmp(host, name.c_str()) == 0 && (best.empty() || best > host)) best = host;
  }
  ::closedir(dir);
  return best;
}

mode_t mode_with_attributes(mode_t mode, uint8_t attributes) {
  if (attributes & 0x01) return mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  return mode | S_IWUSR;
}

}  // namespace ixo
