// HostFile on POSIX: open, fstat, pread, pwrite, ftruncate, stat, close.
#include "support/platform/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ixo {

HostFile::~HostFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source keeps its size and identity but gives up its descriptor, so its destructor closes
// nothing and the file has one owner.
HostFile::HostFile(HostFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), device_(other.device_), inode_(other.inode_) {}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  // Without this test a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

// Works on a local HostFile and moves it into this one only at the end: on any failure this object
// keeps the file it had, and the local's destructor closes the new descriptor. Each errno is
// copied into the result before that close can change it.
int HostFile::open_read_only(const std::string& path) {
  HostFile opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!opened.is_open()) return errno;
  struct stat info;
  if (::fstat(opened.fd_, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  opened.size_ = static_cast<uint64_t>(info.st_size);
  opened.device_ = static_cast<uint64_t>(info.st_dev);
  opened.inode_ = static_cast<uint64_t>(info.st_ino);
  *this = std::move(opened);
  return 0;
}

// `error` is written only on failure, so the caller sets it to 0 beforehand. Bytes read before a
// failure still count in the result.
std::size_t HostFile::read_at(uint64_t offset, std::span<uint8_t> bytes, int& error) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    // A signal that interrupts the read before any byte arrives is no failure: the same range is
    // asked for again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

int HostFile::write_at(std::span<const uint8_t> bytes, uint64_t offset) const {
  return write_all_at(fd_, bytes, offset);
}

namespace {

// Writes all of `bytes`, at `offset` or, when it is negative, at the descriptor's position.
int write_everything(int fd, std::span<const uint8_t> bytes, int64_t offset) {
  while (!bytes.empty()) {
    const ssize_t put = offset < 0 ? ::write(fd, bytes.data(), bytes.size())
                                   : ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing must end the loop, since `bytes` would never shrink.
    if (put <= 0) return put < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    // With 10 bytes for offset 100, a write that takes 4 leaves 6 for offset 104. A negative
    // offset stays as it is, because write() moves the descriptor's position itself.
    if (offset >= 0) offset += put;
  }
  return 0;
}

}  // namespace

int write_all_at(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
  // The offset must fit in int64_t, as a negative value selects the descriptor's own position.
  return write_everything(fd, bytes, static_cast<int64_t>(offset));
}

int write_all(int fd, std::span<const uint8_t> bytes) { return write_everything(fd, bytes, -1); }

int HostFile::truncate(uint64_t size) const { return ::ftruncate(fd_, static_cast<off_t>(size)) != 0 ? errno : 0; }

bool HostFile::is_same_file(const std::string& path) const {
  if (fd_ < 0) return false;
  // A file opened read-only knows its identity from its opening.
  struct stat mine;
  // An inode of 0 means no identity was recorded, as for a HostFile built from a bare descriptor;
  // fstat then supplies it.
  if (inode_ != 0) {
    mine.st_dev = static_cast<dev_t>(device_);
    mine.st_ino = static_cast<ino_t>(inode_);
  } else if (::fstat(fd_, &mine) != 0) {
    return false;
  }
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && info.st_dev == mine.st_dev && info.st_ino == mine.st_ino;
}

int HostFile::close() {
  if (fd_ < 0) return 0;
  // The member is cleared before the result is known, so even after a failed close the destructor
  // doesn't close the same number again.
  const int result = ::close(std::exchange(fd_, -1));
  return result != 0 && errno != EINTR ? errno : 0;
}

// `regular` is left untouched when the look-up fails.
int regular_file_status(const std::string& path, bool& regular) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  regular = S_ISREG(info.st_mode);
  return 0;
}

// Reads until the end of the data instead of relying on a size from fstat, so a file that grows
// meanwhile, or a pipe, is read too.
int read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit, bool& opened) {
  const HostFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  opened = file.is_open();
  if (!opened) return errno;
  bytes.clear();
  uint8_t block[65536];
  for (;;) {
    const ssize_t got = ::read(file.descriptor(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    bytes.insert(bytes.end(), block, block + got);
    // Tested after the block is added: with a limit of 100000, a 131072-byte file passes at 65536
    // and fails at 131072, leaving those bytes in `bytes`. Exactly `limit` bytes are accepted.
    if (bytes.size() > limit) return EFBIG;
  }
}

}  // namespace ixo
