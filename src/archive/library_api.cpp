// The public library (ixo/archive.h): archive tables, streamed restores, safe extraction, builds.
//
// Reading follows the reader rule: after the 9 header bytes, entries up to the end of the
// archive, each a path, a 33-byte record, side data when the method is raw or data and
// the size is not TRANSPOSE_SIZE, and the payload. The table is read once. A restore
// reads the payload block by block: the decompressor runs on a helper thread and pushes
// into a bounded pipe that the entry's filter decoder reads on the calling thread, which
// hands each restored block to the caller (an entry without a filter is decompressed
// straight into the caller's sink). Output stops at the entry's orig_size. Building
// chooses each method as Add does and appends the finished entry to an image in memory or
// to the archive file. Internal stops (ProgramStop) and memory shortage become
// ArchiveError, so nothing prints or exits.
#include "ixo/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/add_prepare.h"
#include "archive/archive_format.h"
#include "archive/extract_safety.h"
#include "engine/decompressor.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/byte_stream.h"
#include "support/crc32.h"
#include "support/dos_date_time.h"
#include "support/memory_byte_stream.h"
#include "support/path_creation.h"
#include "support/platform/console.h"
#include "support/platform/cpu_count.h"
#include "support/platform/dir_search.h"
#include "support/platform/directory_handle.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"
#include "support/platform/dos_names.h"
#include "support/platform/program_stop.h"
#include "support/platform/staged_file.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

constexpr int64_t MAX_ENTRY_SIZE = std::numeric_limits<int32_t>::max();
// Bytes of a raw payload read and delivered at a time; crc32_update takes at most 65535.
constexpr int32_t COPY_BLOCK = 32768;
// Decompressed bytes the pipe between decompressor and filter decoder holds at most.
constexpr std::size_t PIPE_CAPACITY = 256 * 1024;

[[noreturn]] void fail(ErrorCode code, const std::string& message, int system_error = 0, std::string path = {}) {
  throw ArchiveError(code, message, system_error, std::move(path));
}

// A failed host operation on `path`: the message names it and the host's reason.
[[noreturn]] void fail_on_host(const std::string& what, const std::string& path, int system_error) {
  const std::string reason = system_error != 0 ? ": " + std::string(std::strerror(system_error)) : "";
  fail(ErrorCode::io_error, what + " " + path + reason, system_error, path);
}

// Runs `work`, turning the program's internal stops and memory shortage into ArchiveError.
template <typename Work>
auto guarded(const char* operation, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const ArchiveError&) {
    throw;
  } catch (const ProgramStop& stop) {
    const ErrorCode code = stop.exit_status == ERR_OUT_OF_MEMORY ? ErrorCode::out_of_memory : ErrorCode::io_error;
    fail(code, std::string(operation) + ": stopped with status " + std::to_string(stop.exit_status));
  } catch (const std::bad_alloc&) {
    fail(ErrorCode::out_of_memory, std::string(operation) + ": out of memory");
  } catch (const std::system_error& error) {
    // A helper thread that could not start.
    fail(ErrorCode::out_of_memory, std::string(operation) + ": " + error.what(), error.code().value());
  }
}

// An archive directory as the format stores it: '\' separators, upper case, a final '\'.
std::string stored_dir(std::string_view dir) {
  std::string path;
  for (char c : dir) path += c == '/' ? '\\' : upper_ascii(c);
  if (!path.empty() && path.back() != '\\') path += '\\';
  if (path.size() > MAX_DIR_PATH) fail(ErrorCode::invalid_argument, "directory longer than 79 characters: " + path);
  if (!is_safe_entry_path(path)) fail(ErrorCode::invalid_argument, "directory that could leave the extraction directory: " + path);
  return path;
}

// A file name as the format stores it: upper case, "." appended when it has none.
std::string stored_name(std::string_view name) {
  std::string stored;
  for (char c : name) stored += upper_ascii(c);
  if (stored.find('.') == std::string::npos) stored += '.';
  if (stored.size() > NAME_SIZE) fail(ErrorCode::invalid_argument, "name longer than 12 characters: " + stored);
  if (!is_safe_entry_name(stored) || stored.find('\0') != std::string::npos) {
    fail(ErrorCode::invalid_argument, "name that cannot be extracted: " + stored);
  }
  return stored;
}

// A name as DOS compares it: '\' for either separator, ASCII letters upper-cased.
std::string compared_form(std::string_view name) {
  std::string form;
  for (char c : name) form += c == '/' ? '\\' : upper_ascii(c);
  return form;
}

ArchiveEntry entry_from_record(const std::string& path, const EntryRecord& record, uint64_t offset) {
  ArchiveEntry entry;
  entry.path = path;
  entry.name = record.file_name();
  entry.original_size = record.orig_size;
  entry.stored_size = record.comp_size;
  entry.crc32 = record.crc32;
  entry.dos_time = record.timestamp;
  entry.attributes = record.attributes;
  entry.method = static_cast<EntryMethod>(record.method);
  entry.last_byte = record.last_byte;
  entry.side_length = record.side_length;
  entry.offset = offset;
  return entry;
}

EntryRecord record_from_entry(const ArchiveEntry& entry) {
  EntryRecord record;
  record.set_name(entry.name);
  record.comp_size = entry.stored_size;
  record.orig_size = entry.original_size;
  record.crc32 = entry.crc32;
  record.timestamp = entry.dos_time;
  record.attributes = entry.attributes;
  record.method = static_cast<uint8_t>(entry.method);
  record.last_byte = entry.last_byte;
  record.side_length = entry.side_length;
  return record;
}

// The position of an entry's side data: after its length byte, path and record.
uint64_t side_data_offset(const ArchiveEntry& entry, std::size_t stored_path_length) {
  return entry.offset + 1 + stored_path_length + RECORD_SIZE;
}

// A host descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes it now; the errno of a failure, else 0.
  int close() {
    const int result = ::close(std::exchange(fd_, -1));
    return result != 0 && errno != EINTR ? errno : 0;
  }

 private:
  int fd_;  // the descriptor, -1 when none
};

// Writes all of `bytes` at `offset`; 0, or the errno of the failure.
int write_all_at(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    offset += static_cast<uint64_t>(put);
  }
  return 0;
}

std::vector<uint8_t> read_host_file(const std::string& path) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) fail_on_host("cannot open", path, errno);
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_on_host("cannot read", path, errno);
    if (got == 0) break;
    bytes.insert(bytes.end(), block, block + got);
    if (static_cast<int64_t>(bytes.size()) > MAX_ENTRY_SIZE) {
      fail(ErrorCode::invalid_argument, "file over 2^31 - 1 bytes: " + path, 0, path);
    }
  }
  return bytes;
}

// Makes the staged file that becomes the host file `path`; a link, a directory or a
// read-only file at that name is refused before anything is written.
void open_staged(StagedFile& file, const std::string& path) {
  if (const int error = file.open(path); error != 0) fail_on_host("cannot create", path, error);
}

// Puts a complete staged file in place of the host file `path`.
void commit_staged(StagedFile& file, const std::string& path) {
  if (const int error = file.commit(); error != 0) fail_on_host("cannot replace", path, error);
}

// Writes `bytes` as the host file `path`, put in place only when all of it is written.
void write_host_file(const std::string& path, std::span<const uint8_t> bytes) {
  StagedFile file;
  open_staged(file, path);
  if (const int error = write_all_at(file.descriptor(), bytes, 0); error != 0) fail_on_host("cannot write", path, error);
  commit_staged(file, path);
}

// Feeds a block of any length to a running CRC-32.
void crc32_feed(uint32_t& crc, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto count = static_cast<uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
    crc32_update(crc, bytes.data(), count);
    bytes = bytes.subspan(count);
  }
}

// The caller's end of a restore: at most `limit` bytes go to the caller's sink, each
// block counted into the CRC-32 and reported to the progress callback, which may cancel.
class DeliverySink : public ByteSink {
 public:
  DeliverySink(const RestoreSink& sink, const ProgressCallback& progress, uint64_t limit)
      : sink_(sink), progress_(progress), limit_(limit) {
    crc32_init(crc_);
  }

  int32_t write_block(const uint8_t* data, int32_t count) override {
    if (count <= 0) return 0;
    const uint64_t room = limit_ - delivered_;
    if (static_cast<uint64_t>(count) > room) exceeded_ = true;
    const auto kept = static_cast<std::size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), room));
    if (kept == 0) return 0;
    const std::span<const uint8_t> block(data, kept);
    crc32_feed(crc_, block);
    if (sink_) sink_(block);
    delivered_ += kept;
    if (progress_ && !progress_(delivered_, limit_)) fail(ErrorCode::cancelled, "restore cancelled");
    return static_cast<int32_t>(kept);
  }
  bool wants_more() const override { return !exceeded_; }

  // The decoded data went beyond the entry's size somewhere before this sink.
  void mark_exceeded() { exceeded_ = true; }
  uint64_t delivered() const { return delivered_; }
  // OK only for exactly `limit_` bytes with the stored CRC-32: fewer bytes are damage too.
  RestoreVerdict verdict(uint32_t stored_crc) const {
    const uint32_t crc = crc32_final(crc_);
    return RestoreVerdict{delivered_, crc, !exceeded_ && delivered_ == limit_ && crc == stored_crc};
  }

 private:
  const RestoreSink& sink_;           // the caller's sink (may be empty)
  const ProgressCallback& progress_;  // the caller's progress callback (may be empty)
  uint64_t limit_;                    // the entry's orig_size
  uint64_t delivered_ = 0;            // bytes handed to the caller
  uint32_t crc_ = 0;                  // running CRC-32 of those bytes
  bool exceeded_ = false;             // more than `limit_` bytes arrived
};

// A bounded buffer between the decompressor (writing on its thread) and a filter decoder
// (reading on another). A read delivers as many bytes as asked for unless the writer has
// finished, as a file read does: the filters' blocks must not be split.
class BoundedPipe : public ByteSink, public ByteSource {
 public:
  explicit BoundedPipe(std::size_t capacity) : ring_(capacity) {}

  int32_t write_block(const uint8_t* data, int32_t count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    int32_t done = 0;
    while (done < count) {
      changed_.wait(lock, [&] { return reader_gone_ || used_ < ring_.size(); });
      if (reader_gone_) break;
      const std::size_t free = ring_.size() - used_;
      const std::size_t at = (start_ + used_) % ring_.size();
      const std::size_t n = std::min({free, ring_.size() - at, static_cast<std::size_t>(count - done)});
      std::memcpy(ring_.data() + at, data + done, n);
      used_ += n;
      done += static_cast<int32_t>(n);
      changed_.notify_all();
    }
    return done;
  }
  bool wants_more() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !reader_gone_;
  }

  int32_t read_block(uint8_t* buffer, int32_t max) override {
    std::unique_lock<std::mutex> lock(mutex_);
    int32_t done = 0;
    while (done < max) {
      changed_.wait(lock, [&] { return writer_done_ || used_ > 0; });
      if (used_ == 0) break;
      const std::size_t n = std::min({used_, ring_.size() - start_, static_cast<std::size_t>(max - done)});
      std::memcpy(buffer + done, ring_.data() + start_, n);
      start_ = (start_ + n) % ring_.size();
      used_ -= n;
      done += static_cast<int32_t>(n);
      changed_.notify_all();
    }
    return done;
  }

  // The writer's end: no more bytes come.
  void finish_writing() {
    const std::lock_guard<std::mutex> lock(mutex_);
    writer_done_ = true;
    changed_.notify_all();
  }
  // The reader's end: the writer's blocks are dropped from now on and it is told to stop.
  void stop_reading() {
    const std::lock_guard<std::mutex> lock(mutex_);
    reader_gone_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;          // guards everything below
  std::condition_variable changed_;   // bytes, room or an end arrived
  std::vector<uint8_t> ring_;         // the buffer, used circularly
  std::size_t start_ = 0;             // ring_ offset of the oldest byte
  std::size_t used_ = 0;              // bytes held
  bool writer_done_ = false;          // the decompressor has ended
  bool reader_gone_ = false;          // the filter decoder has ended
};

// The decompressor on a thread of its own, writing at most `limit` bytes into a pipe.
// The destructor stops the pipe's reading end and waits for the thread.
class DecompressorThread {
 public:
  DecompressorThread(ByteSource& payload, BoundedPipe& pipe, int64_t limit) : pipe_(pipe), bounded_(pipe, limit) {
    thread_ = std::thread([this, &payload] {
      try {
        decompress_stream(payload, bounded_, EngineHooks{});
      } catch (...) {
        failure_ = std::current_exception();
      }
      pipe_.finish_writing();
    });
  }
  ~DecompressorThread() {
    if (thread_.joinable()) {
      pipe_.stop_reading();
      thread_.join();
    }
  }
  DecompressorThread(const DecompressorThread&) = delete;
  DecompressorThread& operator=(const DecompressorThread&) = delete;

  // Waits for the decompressor; rethrows what it threw. Whether it went beyond the limit.
  bool finish() {
    pipe_.stop_reading();
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return bounded_.exceeded();
  }

 private:
  BoundedPipe& pipe_;            // where the decompressed bytes go
  BoundedSink bounded_;          // the limit in front of the pipe
  std::exception_ptr failure_;   // what the thread threw, if anything
  std::thread thread_;           // the decompressor's thread (not joinable once finished)
};

// A range of the archive's bytes, read block by block by `read_at` (the archive's
// positioned read: offset, buffer, count -> bytes there were).
class ArchiveRangeSource : public ByteSource {
 public:
  using ReadAt = std::function<std::size_t(uint64_t, uint8_t*, std::size_t)>;
  ArchiveRangeSource(ReadAt read_at, uint64_t offset, uint64_t count)
      : read_at_(std::move(read_at)), at_(offset), left_(count) {}
  int32_t read_block(uint8_t* buffer, int32_t max) override {
    if (max <= 0) return 0;
    const auto count = static_cast<std::size_t>(std::min<uint64_t>(left_, static_cast<uint64_t>(max)));
    const std::size_t got = read_at_(at_, buffer, count);
    at_ += got;
    left_ -= got;
    return static_cast<int32_t>(got);
  }

 private:
  ReadAt read_at_;  // reads the archive
  uint64_t at_;     // next byte to deliver
  uint64_t left_;   // bytes of the range not yet delivered
};

// How an entry's decompressed stream becomes its file.
enum class EntryFilter { none, delta, transposed, text };

EntryFilter filter_of(const EntryRecord& record) {
  if (record.method == METHOD_TEXT) return EntryFilter::text;
  if (record.orig_size == TRANSPOSE_SIZE) return EntryFilter::transposed;
  return record.side_length != 0 ? EntryFilter::delta : EntryFilter::none;
}

// Decompresses `payload` and undoes `filter` into `delivery`, at most `limit` bytes at
// every stage.
void decode_entry(ByteSource& payload, EntryFilter filter, std::span<const uint8_t> side, int64_t limit,
                  DeliverySink& delivery) {
  if (filter == EntryFilter::none) {
    BoundedSink bounded(delivery, limit);
    decompress_stream(payload, bounded, EngineHooks{});
    if (bounded.exceeded()) delivery.mark_exceeded();
    return;
  }
  BoundedPipe pipe(PIPE_CAPACITY);
  DecompressorThread decompressor(payload, pipe, limit);
  switch (filter) {
    case EntryFilter::text:
      if (!text_decode(pipe, delivery, limit)) delivery.mark_exceeded();
      break;
    case EntryFilter::delta: {
      MemorySource distances(side);
      delta_decode(pipe, distances, delivery);
      break;
    }
    case EntryFilter::transposed: transpose_decode(pipe, delivery); break;
    case EntryFilter::none: break;
  }
  if (decompressor.finish()) delivery.mark_exceeded();
}

}  // namespace

std::string ArchiveEntry::host_name() const { return host_path_from_dos(dos_name()); }

// Where the archive's bytes come from: an image in memory or an open file.
struct ArchiveReader::Source {
  std::vector<uint8_t> image;  // the archive, when it is read from memory
  int fd = -1;                 // the archive file's read-only descriptor, when it is read from a file
  std::string name;            // the file's name, for messages
  uint64_t size = 0;           // bytes in the archive
  dev_t device = 0;            // the archive file's device and inode: extract_to never replaces it
  ino_t inode = 0;
  std::vector<std::size_t> path_lengths;  // per entry: path characters stored (the length byte)

  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    if (fd >= 0) ::close(fd);
  }

  // Reads `count` bytes at `offset`; returns how many there were. Positioned reads, so
  // that restores on several threads share the descriptor.
  std::size_t read_at(uint64_t offset, uint8_t* out, std::size_t count) const {
    if (offset >= size) return 0;
    const std::size_t available = static_cast<std::size_t>(std::min<uint64_t>(count, size - offset));
    if (fd < 0) {
      std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), available, out);
      return available;
    }
    std::size_t done = 0;
    while (done < available) {
      const ssize_t got = ::pread(fd, out + done, available - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail_on_host("cannot read", name, errno);
      if (got == 0) fail_on_host("cannot read", name, 0);
      done += static_cast<std::size_t>(got);
    }
    return available;
  }

  // Fails unless `count` bytes from `offset` lie inside the archive.
  void require_span(uint64_t offset, uint64_t count, const ArchiveEntry& entry) const {
    if (offset > size || count > size - offset) {
      fail(ErrorCode::damaged_archive, "entry " + entry.full_name() + " at offset " + std::to_string(entry.offset) +
                                           " is cut short");
    }
  }

  std::vector<uint8_t> read_span(uint64_t offset, uint64_t count, const ArchiveEntry& entry) const {
    require_span(offset, count, entry);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
    read_at(offset, bytes.data(), bytes.size());
    return bytes;
  }

  // The entries by the reader rule; only an entry whose path or record is cut short, or
  // whose sizes are negative, makes the table fail.
  std::vector<ArchiveEntry> read_table() {
    uint8_t header[HEADER_SIZE] = {};
    const std::size_t got = read_at(0, header, HEADER_SIZE);
    switch (check_archive_header(std::span<const uint8_t>(header, got))) {
      case HeaderVerdict::not_archive: fail(ErrorCode::not_archive, name + ": not an IXO archive");
      case HeaderVerdict::wrong_version: fail(ErrorCode::wrong_version, name + ": wrong header version");
      case HeaderVerdict::ok: break;
    }
    std::vector<ArchiveEntry> entries;
    uint64_t at = HEADER_SIZE;
    while (at < size) {
      uint8_t length = 0;
      read_at(at, &length, 1);
      uint8_t bytes[255 + RECORD_SIZE];
      const std::size_t wanted = length + RECORD_SIZE;
      if (read_at(at + 1, bytes, wanted) != wanted) {
        fail(ErrorCode::damaged_archive, name + ": entry at offset " + std::to_string(at) + " is cut short");
      }
      const std::string path = stored_path_of(std::span<const uint8_t>(bytes, length)).path;
      const EntryRecord record = decode_entry_record(std::span<const uint8_t, RECORD_SIZE>(bytes + length, RECORD_SIZE));
      if (record.comp_size < 0 || record.orig_size < 0) {
        fail(ErrorCode::damaged_archive, name + ": entry at offset " + std::to_string(at) + " has a negative size");
      }
      entries.push_back(entry_from_record(path, record, at));
      path_lengths.push_back(length);
      const EntryData data = entry_data(record);
      at += 1 + wanted + static_cast<uint64_t>(data.side + data.payload);
    }
    return entries;
  }

  // Whether the host file `path` is this archive's file.
  bool is_archive_file(const std::string& path) const {
    struct stat info;
    return fd >= 0 && ::stat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
  }
};

const char* library_version() noexcept { return IXO_VERSION; }

DateTime to_date_time(std::uint32_t dos_time) noexcept {
  const DateTimeFields fields = unpack_dos_time(dos_time);
  return DateTime{fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second};
}

std::uint32_t to_dos_time(const DateTime& fields) noexcept {
  const int year = std::clamp(fields.year, 1980, 2107);
  auto field = [](int value, int low, int high) { return static_cast<uint32_t>(std::clamp(value, low, high)); };
  return static_cast<uint32_t>(year - 1980) << 25 | field(fields.month, 1, 12) << 21 | field(fields.day, 1, 31) << 16 |
         field(fields.hour, 0, 23) << 11 | field(fields.minute, 0, 59) << 5 | field(fields.second, 0, 59) / 2;
}

ArchiveReader::ArchiveReader(std::shared_ptr<const Source> source, std::vector<ArchiveEntry> entries)
    : source_(std::move(source)), entries_(std::move(entries)) {}

ArchiveReader ArchiveReader::open(const std::string& path) {
  return guarded("open", [&] {
    auto source = std::make_shared<Source>();
    source->name = path;
    source->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0) fail_on_host("cannot open", path, errno);
    struct stat info;
    if (::fstat(source->fd, &info) != 0) fail_on_host("cannot read", path, errno);
    if (!S_ISREG(info.st_mode)) fail_on_host("cannot read", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    source->size = static_cast<uint64_t>(info.st_size);
    source->device = info.st_dev;
    source->inode = info.st_ino;
    std::vector<ArchiveEntry> entries = source->read_table();
    return ArchiveReader(std::move(source), std::move(entries));
  });
}

ArchiveReader ArchiveReader::from_memory(std::span<const std::uint8_t> bytes) {
  return guarded("open", [&] {
    auto source = std::make_shared<Source>();
    source->name = "archive in memory";
    source->image.assign(bytes.begin(), bytes.end());
    source->size = source->image.size();
    std::vector<ArchiveEntry> entries = source->read_table();
    return ArchiveReader(std::move(source), std::move(entries));
  });
}

RestoredEntry ArchiveReader::restore(std::size_t index) const {
  RestoredEntry restored;
  const RestoreVerdict verdict = restore_to(index, [&restored](std::span<const std::uint8_t> block) {
    restored.data.insert(restored.data.end(), block.begin(), block.end());
  });
  restored.crc32 = verdict.crc32;
  restored.crc_ok = verdict.crc_ok;
  return restored;
}

RestoreVerdict ArchiveReader::restore_to(std::size_t index, const RestoreSink& sink,
                                         const ProgressCallback& progress) const {
  if (index >= entries_.size()) fail(ErrorCode::invalid_argument, "no entry " + std::to_string(index));
  return guarded("restore", [&] {
    const ArchiveEntry& entry = entries_[index];
    const EntryRecord record = record_from_entry(entry);
    DeliverySink delivery(sink, progress, static_cast<uint64_t>(record.orig_size));
    // An entry of size 0 restores to no bytes whatever its method.
    if (record.orig_size > 0) {
      const uint64_t side_offset = side_data_offset(entry, source_->path_lengths[index]);
      const uint64_t side_size = static_cast<uint64_t>(entry_data(record).side);
      const std::vector<uint8_t> side = source_->read_span(side_offset, side_size, entry);
      const uint64_t payload_offset = side_offset + side_size;
      const auto payload_size = static_cast<uint64_t>(record.comp_size);
      source_->require_span(payload_offset, payload_size, entry);
      const Source& source = *source_;
      const auto read_at = [&source](uint64_t offset, uint8_t* out, std::size_t count) {
        return source.read_at(offset, out, count);
      };
      ArchiveRangeSource payload(read_at, payload_offset, payload_size);
      switch (record.method) {
        case METHOD_RAW: {
          uint8_t block[COPY_BLOCK];
          while (delivery.wants_more()) {
            const int32_t got = payload.read_block(block, COPY_BLOCK);
            if (got == 0) break;
            delivery.write_block(block, got);
          }
          break;
        }
        case METHOD_DATA:
        case METHOD_TEXT: decode_entry(payload, filter_of(record), side, record.orig_size, delivery); break;
        default:
          fail(ErrorCode::unknown_method,
               "entry " + entry.full_name() + " has the unknown method " + std::to_string(record.method));
      }
      // The last byte is appended when a decoded result is one short, as restore() always
      // did; a raw entry's payload is its whole file, as Extract takes it.
      if (record.method != METHOD_RAW && delivery.delivered() + 1 == static_cast<uint64_t>(record.orig_size)) {
        delivery.write_block(&record.last_byte, 1);
      }
    }
    return delivery.verdict(record.crc32);
  });
}

RestoreVerdict ArchiveReader::restore_to_file(std::size_t index, const std::string& destination,
                                              const ProgressCallback& progress) const {
  if (index >= entries_.size()) fail(ErrorCode::invalid_argument, "no entry " + std::to_string(index));
  StagedFile file;
  open_staged(file, destination);
  uint64_t written = 0;
  const RestoreVerdict verdict = restore_to(
      index,
      [&](std::span<const std::uint8_t> block) {
        if (const int error = write_all_at(file.descriptor(), block, written); error != 0) {
          fail_on_host("cannot write", destination, error);
        }
        written += block.size();
      },
      progress);
  // A file that failed its check never takes the destination's place.
  if (verdict.crc_ok) commit_staged(file, destination);
  return verdict;
}

std::vector<ExtractedEntry> ArchiveReader::extract_to(const std::string& directory,
                                                      const ProgressCallback& progress) const {
  return guarded("extract", [&] {
    Console quiet(-1, false);
    Dos dos(quiet);
    if (!dos.set_base_directory(directory)) fail_on_host("cannot open", directory, errno);

    auto is_safe = [&](std::size_t i) {
      const ArchiveEntry& entry = entries_[i];
      return source_->path_lengths[i] <= MAX_DIR_PATH && is_safe_entry_path(entry.path) &&
             is_safe_entry_name(entry.name);
    };
    uint64_t total = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (is_safe(i)) total += static_cast<uint64_t>(entries_[i].original_size);
    }
    uint64_t done_before = 0;  // bytes of the entries extracted so far
    const ProgressCallback overall = [&](std::uint64_t done, std::uint64_t) {
      return !progress || progress(done_before + done, total);
    };

    std::vector<ExtractedEntry> results;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const ArchiveEntry& entry = entries_[i];
      ExtractedEntry& result = results.emplace_back();
      result.name = entry.dos_name();
      // A directory of the path may have been swapped for a link since the last entry:
      // the path is walked again for every entry.
      if (is_safe(i) && !entry.path.empty()) {
        create_path(dos, entry.path);
        if (dos.io().pending()) {
          const int error = errno;
          dos.io().take();
          fail_on_host("cannot make the directories of", dos.host_path(entry.path), error);
        }
      }
      if (!is_safe(i)) {
        result.skipped_unsafe = true;
        continue;
      }
      const std::string host_path = dos.host_path(result.name);
      if (source_->is_archive_file(host_path)) {
        result.skipped_unsafe = true;
        continue;
      }
      DosFile file(dos);
      if (!file.create(result.name, Check::unchecked)) {
        const int error = errno;
        dos.io().take();
        fail_on_host("cannot create", host_path, error);
      }
      result.verdict = restore_to(
          i,
          [&](std::span<const std::uint8_t> block) {
            const auto count = static_cast<int32_t>(block.size());
            if (file.write(block.data(), count, Check::unchecked) != count) {
              const int error = errno;
              dos.io().take();
              fail_on_host("cannot write", host_path, error);
            }
          },
          progress ? overall : ProgressCallback());
      file.set_modified_time(entry.dos_time);
      file.set_attributes(entry.attributes);
      file.close(Check::unchecked);
      if (dos.io().take() != ERR_NONE) fail_on_host("cannot write", host_path, errno);
      result.host_path = host_path;
      done_before += static_cast<uint64_t>(entry.original_size);
    }
    return results;
  });
}

std::optional<std::size_t> ArchiveReader::find(std::string_view name) const {
  const std::string wanted = compared_form(name);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const ArchiveEntry& entry = entries_[i];
    if (compared_form(entry.dos_name()) == wanted || compared_form(entry.host_name()) == wanted) return i;
  }
  return std::nullopt;
}

// The archive file of a builder of create(): entries are appended at its end.
struct ArchiveBuilder::OutputFile {
  explicit OutputFile(int descriptor) : file(descriptor) {}
  Descriptor file;   // the archive, open for writing
  std::string path;  // its name, for messages
  uint64_t size = 0; // bytes of complete entries (and the header) written

  // Writes `parts` one after another at the end; on a failure cuts the file back to its
  // complete entries and fails.
  void append(std::initializer_list<std::span<const uint8_t>> parts) {
    uint64_t at = size;
    for (const std::span<const uint8_t> part : parts) {
      if (const int error = write_all_at(file.get(), part, at); error != 0) {
        if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0) {
          // The cut failing too leaves a partial entry; the write's reason is the one reported.
        }
        fail_on_host("cannot write", path, error);
      }
      at += part.size();
    }
    size = at;
  }
};

ArchiveBuilder::ArchiveBuilder(BuildOptions options) : options_(options) {
  const auto header = encode_archive_header();
  archive_.assign(header.begin(), header.end());
}

ArchiveBuilder::~ArchiveBuilder() = default;
ArchiveBuilder::ArchiveBuilder(ArchiveBuilder&& other) noexcept = default;
ArchiveBuilder& ArchiveBuilder::operator=(ArchiveBuilder&& other) noexcept = default;

ArchiveBuilder ArchiveBuilder::create(const std::string& path, BuildOptions options) {
  return guarded("create", [&] {
    std::string leaf;
    const DirectoryHandle directory = DirectoryHandle::open_parent(path, leaf);
    if (!directory.is_open()) fail_on_host("cannot create", path, errno);
    auto file = std::make_unique<OutputFile>(directory.create_file(leaf));
    if (file->file.get() < 0) fail_on_host("cannot create", path, errno);
    file->path = path;
    const auto header = encode_archive_header();
    file->append({header});
    ArchiveBuilder builder(options);
    builder.archive_.clear();
    builder.file_ = std::move(file);
    return builder;
  });
}

void ArchiveBuilder::close() {
  if (!file_) return;
  const std::unique_ptr<OutputFile> file = std::move(file_);
  if (const int error = file->file.close(); error != 0) fail_on_host("cannot write", file->path, error);
}

ArchiveEntry ArchiveBuilder::add_file(const std::string& host_path, std::string_view archive_dir,
                                      const ProgressCallback& progress) {
  return guarded("add", [&] {
    std::string path = stored_dir(archive_dir);
    const std::size_t split = host_path.find_last_of('/');
    const std::string host_dir = split == std::string::npos ? std::string() : host_path.substr(0, split + 1);
    const std::string host_name = split == std::string::npos ? host_path : host_path.substr(split + 1);
    struct stat info;
    if (::stat(host_path.c_str(), &info) != 0) fail_on_host("cannot open", host_path, errno);
    if (host_name.empty() || !S_ISREG(info.st_mode)) {
      fail(ErrorCode::invalid_argument, "not a regular file: " + host_path, 0, host_path);
    }

    // The directory search names the file as Add sees it; the exact name finds it even
    // when it is shown under an alias.
    Console quiet(-1, false);
    Dos dos(quiet);
    const bool wildcards = host_name.find_first_of("*?") != std::string::npos;
    const uint8_t files = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
    const SearchResult* match = nullptr;
    const std::string dos_dir = dos_path_from_host(host_dir);
    const std::vector<SearchResult> found =
        find_files(dos, dos_dir + (wildcards ? "*.*" : dos_path_from_host(host_name)), files);
    for (const SearchResult& result : found) {
      const std::string resolved = dos.host_path(dos_dir + result.name);
      if (resolved.substr(resolved.find_last_of('/') + 1) == host_name) match = &result;
    }
    if (match == nullptr) fail(ErrorCode::invalid_argument, "not a regular file: " + host_path, 0, host_path);
    if (match->size > MAX_ENTRY_SIZE) {
      fail(ErrorCode::invalid_argument, "file over 2^31 - 1 bytes: " + host_path, 0, host_path);
    }
    const std::vector<uint8_t> data = read_host_file(host_path);
    return add_entry(std::move(path), stored_name(match->name), data, match->timestamp, match->attributes, progress);
  });
}

ArchiveEntry ArchiveBuilder::add_bytes(std::string_view entry_name, std::span<const std::uint8_t> data,
                                       std::uint32_t dos_time, std::uint8_t attributes,
                                       const ProgressCallback& progress) {
  return guarded("add", [&] {
    const std::size_t split = entry_name.find_last_of("\\/");
    const std::string_view dir = split == std::string_view::npos ? std::string_view() : entry_name.substr(0, split + 1);
    const std::string_view name = split == std::string_view::npos ? entry_name : entry_name.substr(split + 1);
    if (static_cast<uint64_t>(data.size()) > static_cast<uint64_t>(MAX_ENTRY_SIZE)) {
      fail(ErrorCode::invalid_argument, "data over 2^31 - 1 bytes for " + std::string(entry_name));
    }
    return add_entry(stored_dir(dir), stored_name(name), data, dos_time, attributes, progress);
  });
}

ArchiveEntry ArchiveBuilder::add_entry(std::string path, std::string name, std::span<const std::uint8_t> data,
                                       std::uint32_t dos_time, std::uint8_t attributes,
                                       const ProgressCallback& progress) {
  if (!file_ && archive_.empty()) fail(ErrorCode::invalid_argument, "add to a closed archive builder");
  EntryRecord record;
  record.set_name(name);
  record.orig_size = static_cast<int32_t>(data.size());
  record.timestamp = dos_time;
  record.attributes = attributes;
  record.method = METHOD_RAW;
  std::vector<uint8_t> side;
  std::vector<uint8_t> stream;
  std::span<const uint8_t> payload;
  if (!data.empty()) {
    // The compressor's input blocks are the progress (the coded form of a text is
    // shorter than the text: its last report comes after compression).
    const uint64_t total = data.size();
    uint64_t consumed = 0;
    auto report = [&](uint64_t done) {
      if (!progress(std::min(done, total), total)) fail(ErrorCode::cancelled, "add of " + path + name + " cancelled");
    };
    EngineHooks hooks;
    if (progress) {
      hooks.on_input_block = [&](int32_t count, uint8_t) {
        consumed += static_cast<uint64_t>(count);
        report(consumed);
      };
    }
    // The source name Add hands the filters decides the delta filter's candidates.
    // One entry at a time: its match search may take every CPU (the same stream), except
    // under an address-space limit, where the search's memory could make a build fail.
    const int32_t search_workers = address_space_limited() ? 0 : usable_cpu_count() - 1;
    PreparedFile prepared = prepare_bytes(data, ".\\" + path + name, !options_.delta_filter, search_workers, hooks);
    if (progress && consumed < total) report(total);
    record.crc32 = prepared.crc32;
    record.last_byte = prepared.last_byte;
    record.method = method_of(prepared.path);
    side = std::move(prepared.side);
    stream = std::move(prepared.stream);
    // Raw only when the stream is strictly longer; the side data stays in the entry.
    if (stored_raw(static_cast<int64_t>(stream.size()), static_cast<int64_t>(data.size()))) {
      record.method = METHOD_RAW;
      payload = data;
    } else {
      payload = stream;
    }
    record.side_length = static_cast<uint16_t>(side.size());
  }
  record.comp_size = static_cast<int32_t>(payload.size());
  if (file_) {
    const uint64_t offset = file_->size;
    std::vector<uint8_t> head;
    append_entry(head, path, record, side, {});
    file_->append({head, payload});
    entries_.push_back(entry_from_record(path, record, offset));
    return entries_.back();
  }
  const std::size_t offset = archive_.size();
  try {
    append_entry(archive_, path, record, side, payload);
    entries_.push_back(entry_from_record(path, record, offset));
  } catch (...) {
    archive_.resize(offset);  // a failed add leaves the archive as it was
    throw;
  }
  return entries_.back();
}

void ArchiveBuilder::save(const std::string& path) const {
  if (file_) fail(ErrorCode::invalid_argument, "a builder writing " + file_->path + " holds no image to save");
  if (archive_.empty()) fail(ErrorCode::invalid_argument, "a closed archive builder holds no image to save");
  write_host_file(path, archive_);
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data) {
  return guarded("compress", [&] { return compress_bytes(data); });
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> stream, std::size_t max_output) {
  return guarded("decompress", [&] {
    MemorySource source(stream);
    MemorySink sink;
    const std::size_t limit = std::min<std::size_t>(max_output, static_cast<std::size_t>(INT64_MAX));
    sink.bytes().reserve(std::min(limit, stream.size() * 3 + 16));
    BoundedSink bounded(sink, static_cast<int64_t>(limit));
    bool reached_end_symbol = false;
    decompress_stream(source, bounded, EngineHooks{}, &reached_end_symbol);
    if (bounded.exceeded()) {
      fail(ErrorCode::damaged_archive, "stream restores to more than " + std::to_string(max_output) + " bytes");
    }
    if (!reached_end_symbol) fail(ErrorCode::damaged_archive, "stream ends without its end mark");
    // The reader takes the stream block by block and none after the one with the end mark.
    uint8_t probe = 0;
    if (source.read_block(&probe, 1) != 0) fail(ErrorCode::damaged_archive, "stream goes on after its end mark");
    return std::move(sink.bytes());
  });
}

}  // namespace ixo
