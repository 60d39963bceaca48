// Host files on a descriptor of their own: positioned reads and writes, whole-file reads, results as errno values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ixo {

// A host file descriptor, closed when it goes out of scope. Every operation returns 0 or
// the errno of its failure, so the caller can name the operation, the path and the reason.
class HostFile {
 public:
  HostFile() = default;
  explicit HostFile(int descriptor) : fd_(descriptor) {}
  ~HostFile();
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // Opens the regular host file `path` read-only: 0, or the errno (EISDIR or EINVAL for a
  // file that is not regular).
  int open_read_only(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // Size, device and inode as the file was when opened.
  uint64_t size() const { return size_; }
  // Reads `bytes.size()` bytes at `offset` (positioned: threads may share the file), fewer
  // only where the file ends: the count read; `error` gets the errno of a failed read.
  std::size_t read_at(uint64_t offset, std::span<uint8_t> bytes, int& error) const;
  // Writes all of `bytes` at `offset`: 0, or the errno of the failure (EIO for a write
  // that takes nothing).
  int write_at(std::span<const uint8_t> bytes, uint64_t offset) const;
  // Cuts the file to `size` bytes: 0 or the errno.
  int truncate(uint64_t size) const;
  // Whether the host file `path` is this file (same device and inode).
  bool is_same_file(const std::string& path) const;
  // Closes it now: 0, or the errno of a failed close.
  int close();

 private:
  int fd_ = -1;          // the descriptor, -1 when none
  uint64_t size_ = 0;    // size when opened read-only
  uint64_t device_ = 0;  // device of the file opened read-only
  uint64_t inode_ = 0;   // its inode
};

// Whether the host path names a regular file (links followed): 0, or the errno of the
// failed look-up; `regular` tells.
int regular_file_status(const std::string& path, bool& regular);

// Reads the whole host file `path` into `bytes`: 0, or the errno; EFBIG when it holds
// more than `limit` bytes. `opened` tells whether the failure came after the open.
int read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit, bool& opened);

// Writes all of `bytes` at `offset` of the open descriptor `fd`: 0, or the errno of the
// failure (EIO for a write that takes nothing).
int write_all_at(int fd, std::span<const uint8_t> bytes, uint64_t offset);
// Writes all of `bytes` at the position of the open descriptor `fd` (a pipe, a socket or a
// file): 0, or the errno of the failure.
int write_all(int fd, std::span<const uint8_t> bytes);

}  // namespace ixo
