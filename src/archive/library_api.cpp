// The public library (ixo/archive.h): archive tables, restores and builds over the in-memory engine and filters.
//
// Reading follows the reader rule: after the 9 header bytes, entries up to the end of the
// archive, each a path, a 33-byte record, side data when the method is raw or data and
// the size is not TRANSPOSE_SIZE, and the payload. The table is read once; restores read
// an entry's side data and payload and undo its method in memory. Building chooses each
// method as Add does (transposition for TRANSPOSE_SIZE bytes, the text preprocessor for
// text, else the delta filter with side data; the file itself when the stream is strictly
// longer) and appends the finished entry to an image in memory. Internal stops
// (ProgramStop) and memory shortage become ArchiveError, so nothing prints or exits.
#include "ixo/archive.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "archive/add_prepare.h"
#include "archive/archive_format.h"
#include "archive/extract_safety.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"
#include "support/dos_date_time.h"
#include "support/platform/console.h"
#include "support/platform/cpu_count.h"
#include "support/platform/dir_search.h"
#include "support/platform/dos.h"
#include "support/platform/dos_names.h"
#include "support/platform/program_stop.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

constexpr int64_t kMaxEntrySize = std::numeric_limits<int32_t>::max();

[[noreturn]] void fail(ErrorCode code, const std::string& message) { throw ArchiveError(code, message); }

// Runs `work`, turning the program's internal stops and memory shortage into ArchiveError.
template <typename Work>
auto guarded(const char* operation, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const ArchiveError&) {
    throw;
  } catch (const ProgramStop& stop) {
    const ErrorCode code = stop.exit_status == kErrOutOfMemory ? ErrorCode::out_of_memory : ErrorCode::io_error;
    fail(code, std::string(operation) + ": stopped with status " + std::to_string(stop.exit_status));
  } catch (const std::bad_alloc&) {
    fail(ErrorCode::out_of_memory, std::string(operation) + ": out of memory");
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
  if (stored.size() > kNameSize) fail(ErrorCode::invalid_argument, "name longer than 12 characters: " + stored);
  if (!is_safe_entry_name(stored) || stored.find('\0') != std::string::npos) {
    fail(ErrorCode::invalid_argument, "name that cannot be extracted: " + stored);
  }
  return stored;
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
  entry.method = record.method;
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
  record.method = entry.method;
  record.last_byte = entry.last_byte;
  record.side_length = entry.side_length;
  return record;
}

// The position of an entry's side data: after its length byte, path and record.
uint64_t side_data_offset(const ArchiveEntry& entry, std::size_t stored_path_length) {
  return entry.offset + 1 + stored_path_length + kRecordSize;
}

std::vector<uint8_t> read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(ErrorCode::io_error, "cannot open " + path);
  std::vector<uint8_t> bytes;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.insert(bytes.end(), block, block + in.gcount());
    if (static_cast<int64_t>(bytes.size()) > kMaxEntrySize) {
      fail(ErrorCode::invalid_argument, "file over 2^31 - 1 bytes: " + path);
    }
  }
  if (in.bad()) fail(ErrorCode::io_error, "cannot read " + path);
  return bytes;
}

void write_host_file(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail(ErrorCode::io_error, "cannot create " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) fail(ErrorCode::io_error, "cannot write " + path);
}

}  // namespace

std::string ArchiveEntry::host_name() const { return host_path_from_dos(dos_name()); }

// Where the archive's bytes come from: an image in memory or an open file.
struct ArchiveReader::Source {
  std::vector<uint8_t> image;        // the archive, when it is read from memory
  mutable std::ifstream file;        // the archive file, when it is read from a file
  mutable std::mutex file_mutex;     // one reader of `file` at a time
  std::string name;                  // the file's name, for messages
  uint64_t size = 0;                 // bytes in the archive
  std::vector<std::size_t> path_lengths;  // per entry: path characters stored (the length byte)

  // Reads `count` bytes at `offset`; returns how many there were.
  std::size_t read_at(uint64_t offset, uint8_t* out, std::size_t count) const {
    if (offset >= size) return 0;
    const std::size_t available = static_cast<std::size_t>(std::min<uint64_t>(count, size - offset));
    if (file.is_open()) {
      const std::lock_guard<std::mutex> lock(file_mutex);
      file.clear();
      file.seekg(static_cast<std::streamoff>(offset));
      file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(available));
      if (file.gcount() != static_cast<std::streamsize>(available)) fail(ErrorCode::io_error, "cannot read " + name);
    } else {
      std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), available, out);
    }
    return available;
  }

  std::vector<uint8_t> read_span(uint64_t offset, uint64_t count, const ArchiveEntry& entry) const {
    if (offset > size || count > size - offset) {
      fail(ErrorCode::damaged_archive, "entry " + entry.full_name() + " at offset " + std::to_string(entry.offset) +
                                           " is cut short");
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
    read_at(offset, bytes.data(), bytes.size());
    return bytes;
  }

  // The entries by the reader rule; only an entry whose path or record is cut short, or
  // whose sizes are negative, makes the table fail.
  std::vector<ArchiveEntry> read_table() {
    uint8_t header[kHeaderSize] = {};
    const std::size_t got = read_at(0, header, kHeaderSize);
    switch (check_archive_header(std::span<const uint8_t>(header, got))) {
      case HeaderVerdict::not_archive: fail(ErrorCode::not_archive, name + ": not an IXO archive");
      case HeaderVerdict::wrong_version: fail(ErrorCode::wrong_version, name + ": wrong header version");
      case HeaderVerdict::ok: break;
    }
    std::vector<ArchiveEntry> entries;
    uint64_t at = kHeaderSize;
    while (at < size) {
      uint8_t length = 0;
      read_at(at, &length, 1);
      uint8_t bytes[255 + kRecordSize];
      const std::size_t wanted = length + kRecordSize;
      if (read_at(at + 1, bytes, wanted) != wanted) {
        fail(ErrorCode::damaged_archive, name + ": entry at offset " + std::to_string(at) + " is cut short");
      }
      const std::string path = stored_path_of(std::span<const uint8_t>(bytes, length)).path;
      const EntryRecord record = decode_entry_record(std::span<const uint8_t, kRecordSize>(bytes + length, kRecordSize));
      if (record.comp_size < 0 || record.orig_size < 0) {
        fail(ErrorCode::damaged_archive, name + ": entry at offset " + std::to_string(at) + " has a negative size");
      }
      entries.push_back(entry_from_record(path, record, at));
      path_lengths.push_back(length);
      const EntryData data = entry_data(record, EntryReader::list);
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
    source->file.open(path, std::ios::binary);
    if (!source->file) fail(ErrorCode::io_error, "cannot open " + path);
    source->file.seekg(0, std::ios::end);
    const std::streamoff end = source->file.tellg();
    if (end < 0) fail(ErrorCode::io_error, "cannot read " + path);
    source->size = static_cast<uint64_t>(end);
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
  if (index >= entries_.size()) fail(ErrorCode::invalid_argument, "no entry " + std::to_string(index));
  return guarded("restore", [&] {
    const ArchiveEntry& entry = entries_[index];
    const EntryRecord record = record_from_entry(entry);
    RestoredEntry restored;
    if (record.orig_size > 0) {
      const uint64_t side_offset = side_data_offset(entry, source_->path_lengths[index]);
      const uint64_t side_size = static_cast<uint64_t>(entry_data(record, EntryReader::list).side);
      const std::vector<uint8_t> side = source_->read_span(side_offset, side_size, entry);
      std::vector<uint8_t> payload = source_->read_span(side_offset + side_size, static_cast<uint64_t>(record.comp_size), entry);
      switch (record.method) {
        case kMethodRaw: restored.data = std::move(payload); break;
        case kMethodData:
          restored.data = decompress_bytes(payload);
          if (record.orig_size == TRANSPOSE_SIZE) {
            restored.data = transpose_decode(restored.data);
          } else if (record.side_length != 0) {
            restored.data = delta_decode(restored.data, side);
          }
          break;
        case kMethodText: restored.data = text_decode(decompress_bytes(payload)); break;
        default:
          fail(ErrorCode::unknown_method,
               "entry " + entry.full_name() + " has the unknown method " + std::to_string(record.method));
      }
      if (restored.data.size() + 1 == static_cast<std::size_t>(record.orig_size)) restored.data.push_back(record.last_byte);
    }
    // An entry of size 0 restores to no bytes whatever its method.
    restored.crc32 = crc32_of(restored.data);
    restored.crc_ok = restored.crc32 == record.crc32;
    return restored;
  });
}

RestoreVerdict ArchiveReader::restore_to_file(std::size_t index, const std::string& destination) const {
  const RestoredEntry restored = restore(index);
  write_host_file(destination, restored.data);
  return RestoreVerdict{restored.data.size(), restored.crc32, restored.crc_ok};
}

ArchiveBuilder::ArchiveBuilder(BuildOptions options) : options_(options) {
  const auto header = encode_archive_header();
  archive_.assign(header.begin(), header.end());
}

ArchiveEntry ArchiveBuilder::add_file(const std::string& host_path, std::string_view archive_dir) {
  return guarded("add", [&] {
    std::string path = stored_dir(archive_dir);
    const std::size_t split = host_path.find_last_of('/');
    const std::string host_dir = split == std::string::npos ? std::string() : host_path.substr(0, split + 1);
    const std::string host_name = split == std::string::npos ? host_path : host_path.substr(split + 1);
    if (host_name.empty()) fail(ErrorCode::invalid_argument, "not a regular file: " + host_path);

    // The directory search names the file as Add sees it; the exact name finds it even
    // when it is shown under an alias.
    Console quiet(-1, false);
    Dos dos(quiet);
    const bool wildcards = host_name.find_first_of("*?") != std::string::npos;
    const uint8_t files = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    const SearchResult* match = nullptr;
    const std::string dos_dir = dos_path_from_host(host_dir);
    const std::vector<SearchResult> found =
        find_files(dos, dos_dir + (wildcards ? "*.*" : dos_path_from_host(host_name)), files);
    for (const SearchResult& result : found) {
      const std::string resolved = dos.host_path(dos_dir + result.name);
      if (resolved.substr(resolved.find_last_of('/') + 1) == host_name) match = &result;
    }
    if (match == nullptr) {
      std::ifstream probe(host_path);
      fail(probe ? ErrorCode::invalid_argument : ErrorCode::io_error,
           (probe ? "not a regular file: " : "cannot open ") + host_path);
    }
    if (match->size > kMaxEntrySize) fail(ErrorCode::invalid_argument, "file over 2^31 - 1 bytes: " + host_path);
    const std::vector<uint8_t> data = read_host_file(host_path);
    return add_entry(std::move(path), stored_name(match->name), data, match->timestamp, match->attributes);
  });
}

ArchiveEntry ArchiveBuilder::add_bytes(std::string_view entry_name, std::span<const std::uint8_t> data,
                                       std::uint32_t dos_time, std::uint8_t attributes) {
  return guarded("add", [&] {
    const std::size_t split = entry_name.find_last_of("\\/");
    const std::string_view dir = split == std::string_view::npos ? std::string_view() : entry_name.substr(0, split + 1);
    const std::string_view name = split == std::string_view::npos ? entry_name : entry_name.substr(split + 1);
    if (static_cast<uint64_t>(data.size()) > static_cast<uint64_t>(kMaxEntrySize)) {
      fail(ErrorCode::invalid_argument, "data over 2^31 - 1 bytes for " + std::string(entry_name));
    }
    return add_entry(stored_dir(dir), stored_name(name), data, dos_time, attributes);
  });
}

ArchiveEntry ArchiveBuilder::add_entry(std::string path, std::string name, std::span<const std::uint8_t> data,
                                       std::uint32_t dos_time, std::uint8_t attributes) {
  EntryRecord record;
  record.set_name(name);
  record.orig_size = static_cast<int32_t>(data.size());
  record.timestamp = dos_time;
  record.attributes = attributes;
  record.method = kMethodRaw;
  std::vector<uint8_t> side;
  std::vector<uint8_t> stream;
  std::span<const uint8_t> payload;
  if (!data.empty()) {
    // The source name Add hands the filters decides the delta filter's candidates.
    // One entry at a time: its match search may take every CPU (the same stream), except
    // under an address-space limit, where the search's memory could make a build fail.
    const int32_t search_workers = address_space_limited() ? 0 : usable_cpu_count() - 1;
    PreparedFile prepared = prepare_bytes(data, ".\\" + path + name, !options_.delta_filter, search_workers);
    record.crc32 = prepared.crc32;
    record.last_byte = prepared.last_byte;
    record.method = method_of(prepared.path);
    side = std::move(prepared.side);
    stream = std::move(prepared.stream);
    // Raw only when the stream is strictly longer; the side data stays in the entry.
    if (stream.size() > data.size()) {
      record.method = kMethodRaw;
      payload = data;
    } else {
      payload = stream;
    }
    record.side_length = static_cast<uint16_t>(side.size());
  }
  record.comp_size = static_cast<int32_t>(payload.size());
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

void ArchiveBuilder::save(const std::string& path) const { write_host_file(path, archive_); }

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data) {
  return guarded("compress", [&] { return compress_bytes(data); });
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> stream) {
  return guarded("decompress", [&] { return decompress_bytes(stream); });
}

}  // namespace ixo
