// HostFile on Windows: CreateFileW, positioned ReadFile and WriteFile, SetEndOfFile; the
// same-file check compares the volume serial and file index of two open handles.
#include "support/platform/host_file.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <utility>

#include "support/platform/win32_support.h"

namespace ixo {
namespace {

// Lets other handles read, write, rename or delete the file while ours is open; with a narrower
// mode, an open would fail whenever another handle already holds the access left out.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A descriptor of `path` open for reading, links followed; -1 with errno set.
int open_for_reading(const std::string& path) {
  const std::wstring wide = wide_path(path);
  // A path with no wide form is reported as a missing file, and errno is set by hand because no
  // system call has failed.
  if (wide.empty()) {
    errno = ENOENT;
    return -1;
  }
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Thanks to it,
  // open_read_only gets a handle it can inspect and can answer EISDIR.
  const HANDLE handle =
      CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return -1;
  }
  return descriptor_for(handle, true);
}

// The identity of what `path` names now (links followed).
bool identity_of_path(const std::string& path, DirectoryIdentity& identity) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) return false;
  // Asks for attributes only, so the look-up needs no right to read the data and isn't stopped by
  // another handle's sharing mode.
  const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The result is kept in a variable so that the handle is closed whether or not the identity
  // could be read.
  const bool known = identity_of(handle, identity);
  CloseHandle(handle);
  return known;
}

}  // namespace

HostFile::~HostFile() {
  if (fd_ >= 0) _close(fd_);
}

// Only the descriptor changes hands; the source is left at -1, which its destructor skips.
HostFile::HostFile(HostFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), device_(other.device_), inode_(other.inode_) {}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  if (this != &other) {
    // The file held until now is closed first, since overwriting fd_ would leak its descriptor. A
    // failure of that close isn't reported; a caller who needs it calls close() beforehand.
    if (fd_ >= 0) _close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

// Fills a local HostFile and moves it here only when every check has passed, so a failure leaves
// this object as it was and the local closes what was opened.
int HostFile::open_read_only(const std::string& path) {
  HostFile opened(open_for_reading(path));
  if (!opened.is_open()) return errno;
  BY_HANDLE_FILE_INFORMATION info;
  const HANDLE handle = handle_of(opened.fd_);
  if (!GetFileInformationByHandle(handle, &info)) return set_errno_from_last_error();
  // Tested before the file type, because GetFileType reports a directory as FILE_TYPE_DISK as
  // well.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  if (GetFileType(handle) != FILE_TYPE_DISK) return EINVAL;
  // The high half is widened before the shift, as a 32-bit value can't be shifted by 32. A high
  // part of 1 and a low part of 5 give 4294967301.
  opened.size_ = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  opened.device_ = info.dwVolumeSerialNumber;
  opened.inode_ = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  *this = std::move(opened);
  return 0;
}

// Repeats short reads until the span is full, the file ends or a read fails. `error` is written
// only in the last case, so the caller clears it first; the count still covers what arrived before
// the failure.
std::size_t HostFile::read_at(uint64_t offset, std::span<uint8_t> bytes, int& error) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int64_t got =
        read_handle(handle_of(fd_), bytes.data() + done, bytes.size() - done, static_cast<int64_t>(offset + done));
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

// Writes all of `bytes`, at `offset` or, when it is negative, at the handle's position.
int write_everything(int fd, std::span<const uint8_t> bytes, int64_t offset) {
  const HANDLE handle = handle_of(fd);
  // Checked once, before the loop, so a bad descriptor gives EBADF even when there is nothing to
  // write.
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  while (!bytes.empty()) {
    const int64_t put = write_handle(handle, bytes.data(), bytes.size(), offset);
    if (put <= 0) return put < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    // Advances only a real offset: after 4 of 10 bytes at 100, the next write goes to 104. The
    // negative marker must stay negative to keep meaning the handle's position.
    if (offset >= 0) offset += put;
  }
  return 0;
}

}  // namespace

int write_all_at(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
  return write_everything(fd, bytes, static_cast<int64_t>(offset));
}

int write_all(int fd, std::span<const uint8_t> bytes) { return write_everything(fd, bytes, -1); }

// Sets the end through the handle's information, not through SetEndOfFile, which would cut at the
// file pointer and require moving it first.
int HostFile::truncate(uint64_t size) const {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(handle_of(fd_), FileEndOfFileInfo, &end, sizeof end)) {
    return set_errno_from_last_error();
  }
  return 0;
}

bool HostFile::is_same_file(const std::string& path) const {
  if (fd_ < 0) return false;
  // A file opened read-only knows its identity from its opening.
  DirectoryIdentity mine{device_, inode_};
  // An index of 0 means none was recorded at opening, so the identity is asked of the open handle;
  // failing that, the answer is no match.
  if (inode_ == 0 && !identity_of(handle_of(fd_), mine)) return false;
  DirectoryIdentity named;
  return identity_of_path(path, named) && mine == named;
}

int HostFile::close() {
  if (fd_ < 0) return 0;
  // fd_ becomes -1 before the outcome is known, so neither a second close() nor the destructor
  // touches that number again.
  return _close(std::exchange(fd_, -1)) != 0 ? errno : 0;
}

int regular_file_status(const std::string& path, bool& regular) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) return ENOENT;
  const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return set_errno_from_last_error();
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  // When the information can't be read, `regular` becomes false and the result is EIO; when the
  // open itself fails, `regular` keeps its old value.
  regular = known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return known ? 0 : EIO;
}

int read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit, bool& opened) {
  const HostFile file(open_for_reading(path));
  opened = file.is_open();
  if (!opened) return errno;
  bytes.clear();
  uint8_t block[65536];
  for (;;) {
    // The offset stays -1 for each block, so progress through the file comes from the handle's own
    // position.
    const int64_t got = read_handle(handle_of(file.descriptor()), block, sizeof block, -1);
    if (got < 0) return errno;
    if (got == 0) return 0;
    bytes.insert(bytes.end(), block, block + got);
    // The check follows the append, so on EFBIG `bytes` already holds more than `limit`, by at
    // most one block. A file of exactly `limit` bytes passes.
    if (bytes.size() > limit) return EFBIG;
  }
}

}  // namespace ixo
