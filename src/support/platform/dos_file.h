// A DOS-style file handle on the host: open, create, block reads and writes, seek, size, close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/platform/directory_handle.h"
#include "support/platform/io_errors.h"

namespace ixo {

class Dos;
class ReadObserver;
struct CollectedSource;

// One open file, as the DOS file services offer it. Every operation takes a Check: a
// checked failure stops the program through io_error_stop, an unchecked one is left as
// the pending I/O error of the run (Dos::io) and the operation returns a neutral value.
// Names are DOS names (either separator, case-insensitive lookup), reached from a
// directory descriptor (Dos::reach). A work file (Dos::is_work_file) is never opened
// through a link. The destructor closes the file silently.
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
  // With Links::refuse neither the file nor a directory on its path may be a link (5, 3).
  bool open_existing(std::string_view name, Check check, Links links = Links::follow);
  // Opens an existing file for reading only, whatever its attributes. A name that is the
  // run's collected source (Dos::open_as_source) is opened as that source, and its reads
  // and size end at its size limit.
  bool open_read_only(std::string_view name, Check check, Links links = Links::follow);
  // Creates the file new and empty: an existing file of that name is replaced by a new one
  // (its inode, and so every other name of it, keeps its contents). Fails with 5 on a
  // read-only file, a directory, or a symbolic link at that name. `directories` says
  // whether the directories on its path may be reached through links; by default not.
  bool create(std::string_view name, Check check, Links directories = Links::refuse);

  // Reads up to `count` bytes ("with a count result"): returns the bytes delivered, fewer
  // only at the end of the file; a host failure records 100 and returns 0.
  int32_t read(void* buffer, int32_t count, Check check);
  // Reads exactly `count` bytes ("without a count result"): a short read fails with 100.
  // Returns the bytes actually delivered.
  int32_t read_exact(void* buffer, int32_t count, Check check);
  // Writes `count` bytes; a write the host accepts only partly fails with 101.
  // Returns the bytes written.
  int32_t write(const void* buffer, int32_t count, Check check);
  // Writes `count` bytes at `position`, leaving the file position where it is; fails as
  // write does. Returns the bytes written.
  int32_t write_at(int64_t position, const void* buffer, int32_t count, Check check);

  // Moves the file position; a seek to where it already is asks nothing of the host.
  void seek(int64_t position, Check check);
  // The file position, as this file's own reads, writes and seeks moved it.
  int64_t position(Check check);
  // The size the host gives now (a collected source's at most its size limit).
  int64_t size(Check check);
  // Position >= size. The host is asked only at or past the size this file last learnt
  // (its status when opened, its own writes, size(), the end a read met), so that a file
  // that grew is read on; short of it the answer is no, and a file that shrank meanwhile
  // is met by the read that follows (it delivers nothing). At a source's size limit, and
  // where the last read met the file's end, the answer is yes.
  bool at_end(Check check);
  void close(Check check);
  // close, where the next open of a name is this work file's own open for reading (a
  // checked look that it is there, then its reader): a file opened for reading and not
  // read is kept open for that open instead (Dos::park_read_file), which then needs no
  // lookup and meets no file put at the name meanwhile. Any other file is closed.
  void close_for_reopen(Check check);
  // Cuts the file to `size` bytes (it must be open for writing).
  void truncate(int64_t size, Check check);
  // From now until it is closed, a SIGTERM or SIGHUP that ends the run first cuts this
  // file to `size` bytes (the last call counts).
  void cut_back_on_end_signal(int64_t size);
  // Sets the file's modification time to a DOS packed date and time read as local time;
  // an impossible date changes nothing. Acts on the open descriptor; failures ignored.
  void set_modified_time(uint32_t dos_timestamp);

  // Gives the open file the host permissions of DOS `attributes` (the read-only bit
  // removes every write permission, a clear one adds owner write) on its descriptor, never
  // through its name; failures ignored. The file keeps its descriptor's access.
  void set_attributes(uint8_t attributes);

  // From now on the failures of unchecked operations are recorded in `errors` instead of
  // the run's pending error (nullptr: in the run's again): for a file used on a thread of
  // its own, whose failures the run takes over after joining it.
  void record_errors_in(IoErrors* errors) { errors_ = errors; }

  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  // Opens `name` for reading from the descriptor parked for it, if there is one.
  bool open_parked(std::string_view name, Check check);
  // Opens the run's collected source `source` under `name`.
  bool open_source(std::string_view name, const CollectedSource& source, Check check);
  bool open_with(std::string_view name, int flags, bool refuse_read_only, Links links, const char* verb, Check check);
  // Closes a descriptor this file owned, the host's way.
  static void close_descriptor(int fd);
  // The host's file position of the descriptor, or -1; moving it there: false on failure.
  int64_t host_position() const;
  bool host_seek(int64_t position) const;
  // position_, asked of the host where it is not known; -1 when the host cannot tell.
  int64_t known_position();
  // After a read delivered `total` bytes from position_: whether they reach the size last
  // learnt, so that a read the host cut short there met the file's end.
  bool reaches_known_size(int64_t total) const {
    return known_size_ >= 0 && position_ >= 0 && position_ + total >= known_size_;
  }
  // After a read of `total` bytes from position_ (`met_end`: the host said the file ends
  // there): the position, and the end the read met.
  void account_read(int32_t total, bool met_end);
  // After `total` bytes written at `position` (negative: at the file position).
  void account_write(int64_t position, int32_t total);
  // Closes a file still open before another open; records `name` for error locations.
  void start_open(std::string_view name, Check check);
  bool require_open(const char* verb, Check check);
  // Clears the end signal's cut of this file, if it was set.
  void release_signal_cut();
  // write and write_at: at the file position when `position` is negative, else at `position`.
  int32_t write_from(int64_t position, const void* buffer, int32_t count, Check check);
  void fail(Check check, int code, const char* verb);

  Dos* dos_;          // services of the run: pending error, name lookup
  int fd_ = -1;       // host descriptor, -1 when closed
  std::string name_;  // name as the program gave it, for error locations
  ReadObserver* observer_ = nullptr;  // sees this file's reads (Dos::watch_reads)
  bool cut_on_signal_ = false;        // an end signal cuts this file back
  IoErrors* errors_ = nullptr;        // where unchecked failures go, nullptr: Dos::io
  int64_t size_limit_ = -1;           // reads and size end here; -1: at the file's end
  // The host's file position, as this file's reads, writes and seeks moved it (the
  // descriptor is this file's alone); -1: not known, the host is asked.
  int64_t position_ = 0;
  int64_t known_size_ = -1;  // the file's size as last learnt; -1: not known
  int64_t end_seen_ = -1;    // the position where the last read met the file's end; -1: none since
  int mode_seen_ = -1;                // permission bits (Windows: attributes) size() saw, -1: none
};

// What set_modified_time and set_attributes do, on any open descriptor `fd`.
void apply_dos_time(int fd, uint32_t dos_timestamp);
// The host time (seconds since the epoch) of a DOS packed date and time read as local
// time; -1 for an impossible date.
int64_t host_time_of_dos_time(uint32_t dos_timestamp);
void apply_dos_attributes(int fd, uint8_t attributes);

}  // namespace ixo
