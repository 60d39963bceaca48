// The archive as restores read it: positioned reads of a file of its own or of an image in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/byte_stream.h"
#include "support/platform/host_file.h"

namespace ixo {

// Reads never move a shared position, so several threads may read one source at once.
class ArchiveSource {
 public:
  // Opens the regular host file `path` read-only: 0, or the errno of the failure.
  int open_file(const std::string& path);
  // Takes a copy of an archive image.
  void hold_image(std::span<const uint8_t> bytes);
  bool is_open() const { return file_.is_open() || holds_image_; }
  int64_t size() const { return static_cast<int64_t>(size_); }
  // Reads up to `bytes.size()` bytes at `offset`, fewer where the archive ends: the count
  // read; `error` gets the errno of a failed read (a file that shrank: none).
  std::size_t read_at(uint64_t offset, std::span<uint8_t> bytes, int& error) const;
  // Fills `bytes` from `offset`; false when the archive ends first or the read fails.
  bool read_exact_at(int64_t offset, std::span<uint8_t> bytes) const;
  // Whether the host file `path` is this archive's file.
  bool is_same_file(const std::string& path) const { return file_.is_same_file(path); }

 private:
  HostFile file_;              // the archive file, when it is read from one
  std::vector<uint8_t> image_;  // the archive, when it is read from memory
  bool holds_image_ = false;    // image_ is the archive
  uint64_t size_ = 0;           // bytes in the archive
};

// A range of the archive's bytes as a ByteSource. A read that cannot be completed ends the
// data, as a short payload file would; failed() then tells, and error() the host's reason.
class ArchiveRangeSource : public ByteSource {
 public:
  ArchiveRangeSource(const ArchiveSource& archive, int64_t offset, int64_t length)
      : archive_(archive), at_(offset), end_(offset + length) {}
  int32_t read_block(uint8_t* buffer, int32_t max) override;
  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  const ArchiveSource& archive_;  // the archive
  int64_t at_;                    // next byte to read
  int64_t end_;                   // end of the range
  bool failed_ = false;           // a read came up short
  int error_ = 0;                 // the errno of a failed read
};

}  // namespace ixo
