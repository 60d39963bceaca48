// DirectoryHandle on a POSIX host: openat, mkdirat, fstatat and unlinkat on a directory descriptor.
#include "support/platform/directory_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace ixo {
namespace {

// A descriptor that only names a directory where the host has one: enough to reach its
// children, and needs no read permission.
#ifdef O_PATH
constexpr int DIRECTORY_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// A new file may take the place of a writable regular file only: never of a link, a
// directory or a read-only file.
bool is_replaceable(const struct stat& info) { return S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) != 0; }

int link_flag(Links links) { return links == Links::refuse ? AT_SYMLINK_NOFOLLOW : 0; }

}  // namespace

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) ::close(fd_);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, CLOSED)),
      path_(std::move(other.path_)),
      names_(other.names_),
      identity_(other.identity_),
      identity_known_(std::exchange(other.identity_known_, false)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, CLOSED);
    path_ = std::move(other.path_);
    names_ = other.names_;
    identity_ = other.identity_;
    identity_known_ = std::exchange(other.identity_known_, false);
  }
  return *this;
}

// The process's current directory is held by the kernel as a directory, not as a name:
// AT_FDCWD reaches it without opening it again.
DirectoryHandle DirectoryHandle::current(DirectoryNames* names) { return DirectoryHandle(AT_FDCWD, "", names); }

bool DirectoryHandle::is_current() const { return fd_ == AT_FDCWD; }

DirectoryHandle DirectoryHandle::root(DirectoryNames* names) {
  return DirectoryHandle(::open("/", DIRECTORY_FLAGS), "/", names);
}

DirectoryHandle DirectoryHandle::open(const std::string& path, DirectoryNames* names) {
  const int fd = ::open(path.c_str(), DIRECTORY_FLAGS);
  return DirectoryHandle(fd, fd < 0 ? std::string() : path, fd < 0 ? nullptr : names);
}

DirectoryHandle DirectoryHandle::duplicate() const {
  if (fd_ == AT_FDCWD) return current(names_);
  const int fd = fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  return DirectoryHandle(fd, fd < 0 ? std::string() : path_, fd < 0 ? nullptr : names_);
}

DirectoryHandle DirectoryHandle::open_child(const std::string& name, Links links) const {
  const int flags = DIRECTORY_FLAGS | (links == Links::refuse ? O_NOFOLLOW : 0);
  const int fd = ::openat(fd_, name.c_str(), flags);
  // Without O_PATH a link opened with O_NOFOLLOW fails with ELOOP; report both alike.
  if (fd < 0 && errno == ELOOP && links == Links::refuse) errno = ENOTDIR;
  return DirectoryHandle(fd, fd < 0 ? std::string() : join(path_, name), fd < 0 ? nullptr : names_);
}

int DirectoryHandle::make_child(const std::string& name) const {
  if (::mkdirat(fd_, name.c_str(), 0777) != 0) return errno;
  if (names_ != nullptr) names_->note_added(*this, name);
  return 0;
}

DirectoryHandle DirectoryHandle::open_parent(const std::string& path, std::string& leaf, DirectoryNames* names) {
  const std::size_t split = path.find_last_of('/');
  leaf = split == std::string::npos ? path : path.substr(split + 1);
  if (leaf.empty()) {
    errno = EISDIR;
    return DirectoryHandle();
  }
  if (split == std::string::npos) return current(names);
  return open(split == 0 ? std::string("/") : path.substr(0, split), names);
}

int DirectoryHandle::may_replace(const std::string& name) const {
  struct stat info;
  if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  return is_replaceable(info) ? 0 : EACCES;
}

int DirectoryHandle::create_file(const std::string& name, bool likely_new, const LeafStatus* seen) const {
  constexpr int CREATE_FLAGS = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  // What the lookup just saw at the name stands for the status call below.
  const bool seen_present = seen != nullptr && seen->seen && seen->present;
  if (!seen_present && (likely_new || (seen != nullptr && seen->seen))) {
    // Made at once where nothing is there; whatever is there is looked at as below.
    fd = ::openat(fd_, name.c_str(), CREATE_FLAGS, 0666);
    if (fd >= 0 || errno != EEXIST) {
      if (fd >= 0 && names_ != nullptr) names_->note_added(*this, name);
      return fd;
    }
  }
  struct stat looked;
  const struct stat* info = seen_present ? &seen->info : nullptr;
  if (info == nullptr && ::fstatat(fd_, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) == 0) info = &looked;
  if (info != nullptr) {
    if (!is_replaceable(*info)) {
      errno = EACCES;
      return -1;
    }
    if (remove_file(name) != 0 && errno != ENOENT) return -1;
  }
  // Whatever appears at the name meanwhile is never opened: the create fails with EEXIST.
  fd = ::openat(fd_, name.c_str(), CREATE_FLAGS, 0666);
  if (fd >= 0 && names_ != nullptr) names_->note_added(*this, name);
  return fd;
}

int DirectoryHandle::create_exclusive(const std::string& name) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0 && names_ != nullptr) names_->note_added(*this, name);
  return fd;
}

int DirectoryHandle::create_temporary_file(std::string& name) const {
  // Random names: another process cannot foresee one, and a clash only costs another try.
  std::random_device entropy;
  std::mt19937_64 generator((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
  constexpr int ATTEMPTS = 100;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    name = ".ixo-";
    for (uint64_t bits = generator(), k = 0; k < 16; ++k, bits >>= 4) name += DIGITS[bits & 15];
    name += ".tmp";
    const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (names_ != nullptr) names_->note_added(*this, name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;  // errno is EEXIST
}

int DirectoryHandle::rename_child(const std::string& from, const std::string& to) const {
  if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return errno;
  if (names_ != nullptr) {
    names_->note_removed(*this, from);
    names_->note_added(*this, to);
  }
  return 0;
}

int DirectoryHandle::remove_file(const std::string& name) const {
  if (::unlinkat(fd_, name.c_str(), 0) != 0) return errno;
  if (names_ != nullptr) names_->note_removed(*this, name);
  return 0;
}

int DirectoryHandle::open_file(const std::string& name, int flags, Links links) const {
  return ::openat(fd_, name.c_str(), flags | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0));
}

bool DirectoryHandle::status_of(const std::string& name, Links links, struct stat& info) const {
  return ::fstatat(fd_, name.c_str(), &info, link_flag(links)) == 0;
}

bool DirectoryHandle::holds_directory(const std::string& name, const DirectoryIdentity& identity) const {
  struct stat info;
  return status_of(name, Links::refuse, info) && S_ISDIR(info.st_mode) &&
         DirectoryIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)} == identity;
}

bool DirectoryHandle::read_names(std::vector<std::string>& names) const {
  names.clear();
  // The handle may only name the directory; listing it takes a descriptor that reads.
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view host = entry->d_name;
    if (host != "." && host != "..") names.emplace_back(host);
  }
  ::closedir(dir);
  return true;
}

bool DirectoryHandle::identity(DirectoryIdentity& identity) const {
  // A descriptor names one directory for its whole life; the current directory may change.
  if (identity_known_) {
    identity = identity_;
    return true;
  }
  struct stat info;
  const int result = fd_ == AT_FDCWD ? ::stat(".", &info) : ::fstat(fd_, &info);
  if (result != 0) return false;
  identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  if (fd_ >= 0) {
    identity_ = identity;
    identity_known_ = true;
  }
  return true;
}

mode_t mode_with_attributes(mode_t mode, uint8_t attributes) {
  if (attributes & 0x01) return mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  return mode | S_IWUSR;
}

}  // namespace ixo
