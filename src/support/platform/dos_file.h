// A DOS-style file handle on the host: open, create, block reads and writes, seek, size, close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/platform/io_errors.h"

namespace ixo {

class Dos;
class ReadObserver;

// One open file, as the DOS file services offer it. Every operation takes a Check: a
// checked failure stops the program through io_error_stop, an unchecked one is left as
// the pending I/O error of the run (Dos::io) and the operation returns a neutral value.
// Names are DOS names (either separator, case-insensitive lookup, Dos::host_path).
// The destructor closes the file silently.
class DosFile {
 public:
  explicit DosFile(Dos& dos) : dos_(&dos) {}
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;

  // Opens an existing file for reading and writing. Fails with 5 when it has the read-only
  // attribute (even for root) or is a directory, 2 when missing, 3 when its path is missing.
  bool open_existing(std::string_view name, Check check);
  // Opens an existing file for reading only, whatever its attributes.
  bool open_read_only(std::string_view name, Check check);
  // Creates the file empty or truncates it. Fails with 5 on a read-only file, a directory,
  // or a symbolic link at that name.
  bool create(std::string_view name, Check check);

  // Reads up to `count` bytes ("with a count result"): returns the bytes delivered, fewer
  // only at the end of the file; a host failure records 100 and returns 0.
  int32_t read(void* buffer, int32_t count, Check check);
  // Reads exactly `count` bytes ("without a count result"): a short read fails with 100.
  // Returns the bytes actually delivered.
  int32_t read_exact(void* buffer, int32_t count, Check check);
  // Writes `count` bytes; a write the host accepts only partly fails with 101.
  // Returns the bytes written.
  int32_t write(const void* buffer, int32_t count, Check check);

  void seek(int64_t position, Check check);
  int64_t position(Check check);
  int64_t size(Check check);
  // Position >= size.
  bool at_end(Check check);
  void close(Check check);
  // Cuts the file to `size` bytes (it must be open for writing).
  void truncate(int64_t size, Check check);
  // Sets the file's modification time to a DOS packed date and time read as local time;
  // an impossible date changes nothing. Acts on the open descriptor; failures ignored.
  void set_modified_time(uint32_t dos_timestamp);

  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  bool open_with(std::string_view name, int flags, bool refuse_read_only, const char* verb, Check check);
  bool require_open(const char* verb, Check check);
  void fail(Check check, int code, const char* verb);

  Dos* dos_;          // services of the run: pending error, name lookup
  int fd_ = -1;       // host descriptor, -1 when closed
  std::string name_;  // name as the program gave it, for error locations
  ReadObserver* observer_ = nullptr;  // sees this file's reads (Dos::watch_reads)
};

}  // namespace ixo
