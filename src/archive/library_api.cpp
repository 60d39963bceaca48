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
#include "archive/archive_source.h"
#include "archive/entry_decoder.h"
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

// The caller's end of a restore: each block handed to the caller's sink and reported to
// the progress callback, which may cancel.
class CallerSink : public ByteSink {
 public:
  CallerSink(const RestoreSink& sink, const ProgressCallback& progress, uint64_t total)
      : sink_(sink), progress_(progress), total_(total) {}

  int32_t write_block(const uint8_t* data, int32_t count) override {
    if (count <= 0) return 0;
    const std::span<const uint8_t> block(data, static_cast<std::size_t>(count));
    if (sink_) sink_(block);
    delivered_ += block.size();
    if (progress_ && !progress_(delivered_, total_)) fail(ErrorCode::cancelled, "restore cancelled");
    return count;
  }

 private:
  const RestoreSink& sink_;           // the caller's sink (may be empty)
  const ProgressCallback& progress_;  // the caller's progress callback (may be empty)
  uint64_t total_;                    // the entry's orig_size
  uint64_t delivered_ = 0;            // bytes handed to the caller
};

}  // namespace

std::string ArchiveEntry::host_name() const { return host_path_from_dos(dos_name()); }

// Where the archive's bytes come from: an image in memory or an open file.
struct ArchiveReader::Source {
  ArchiveSource archive;                  // the archive's bytes
  std::string name;                       // the file's name, for messages
  uint64_t size = 0;                      // bytes in the archive
  std::vector<std::size_t> path_lengths;  // per entry: path characters stored (the length byte)

  // Reads `count` bytes at `offset`; returns how many there were.
  std::size_t read_at(uint64_t offset, uint8_t* out, std::size_t count) const {
    if (offset >= size) return 0;
    const std::size_t available = static_cast<std::size_t>(std::min<uint64_t>(count, size - offset));
    int error = 0;
    if (archive.read_at(offset, {out, available}, error) != available) fail_on_host("cannot read", name, error);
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
    if (const int error = source->archive.open_file(path); error != 0) {
      fail_on_host(error == EISDIR || error == EINVAL ? "cannot read" : "cannot open", path, error);
    }
    source->size = static_cast<uint64_t>(source->archive.size());
    std::vector<ArchiveEntry> entries = source->read_table();
    return ArchiveReader(std::move(source), std::move(entries));
  });
}

ArchiveReader ArchiveReader::from_memory(std::span<const std::uint8_t> bytes) {
  return guarded("open", [&] {
    auto source = std::make_shared<Source>();
    source->name = "archive in memory";
    source->archive.hold_image(bytes);
    source->size = static_cast<uint64_t>(source->archive.size());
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
    // An entry of size 0 restores to no bytes whatever its method.
    if (record.orig_size == 0) return RestoreVerdict{0, 0, record.crc32 == 0};
    const uint64_t side_offset = side_data_offset(entry, source_->path_lengths[index]);
    const uint64_t side_size = static_cast<uint64_t>(entry_data(record).side);
    const std::vector<uint8_t> side = source_->read_span(side_offset, side_size, entry);
    const uint64_t payload_offset = side_offset + side_size;
    source_->require_span(payload_offset, static_cast<uint64_t>(record.comp_size), entry);
    if (restore_kind(record) == RestoreKind::unknown) {
      fail(ErrorCode::unknown_method,
           "entry " + entry.dos_name() + " has the unknown method " + std::to_string(record.method));
    }
    ArchiveRangeSource payload(source_->archive, static_cast<int64_t>(payload_offset), record.comp_size);
    // Never more than orig_size bytes reach the caller, a raw payload's included.
    CallerSink caller(sink, progress, static_cast<uint64_t>(record.orig_size));
    ChecksumSink delivered(&caller);
    BoundedSink bounded(delivered, record.orig_size);
    const RestoreResult decoded = decode_entry(record, payload, side, bounded, EngineHooks{}, DecodeThreads::two);
    if (payload.failed()) fail_on_host("cannot read", source_->name, payload.error());
    if (appends_last_byte(record, delivered.size())) bounded.write_block(&record.last_byte, 1);
    const RestoreResult result{decoded.within_size && !bounded.exceeded(), delivered.size(), delivered.crc()};
    return RestoreVerdict{static_cast<uint64_t>(result.length), result.crc32, result.matches(record)};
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
      return is_extractable({entry.path, source_->path_lengths[i] > MAX_DIR_PATH}, entry.name);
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
      if (source_->archive.is_same_file(host_path)) {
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
    if (stream.size() > data.size()) {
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
