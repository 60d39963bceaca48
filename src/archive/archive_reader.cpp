// The library's reader (ixo/archive.h): archive tables, streamed restores through the entry decoder, safe extraction.
//
// Reading follows the reader rule: after the 9 header bytes, entries up to the end of the
// archive, each a path, a 33-byte record, side data when the method is raw or data and
// the size is not TRANSPOSE_SIZE, and the payload. The table is read once. A restore
// reads the payload block by block through the entry decoder: the decompressor runs on a
// helper thread and the entry's filter decoder on the calling thread, which hands each
// restored block to the caller (an entry without a filter is decompressed straight into
// the caller's sink). Output stops at the entry's orig_size.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "archive/archive_format.h"
#include "archive/archive_source.h"
#include "archive/entry_decoder.h"
#include "archive/extract_safety.h"
#include "archive/library_internal.h"
#include "ixo/archive.h"
#include "support/byte_stream.h"
#include "support/path_creation.h"
#include "support/platform/console.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"
#include "support/platform/dos_names.h"
#include "support/platform/host_file.h"
#include "support/platform/staged_file.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

// A name as DOS compares it: '\' for either separator, ASCII letters upper-cased.
std::string compared_form(std::string_view name) {
  std::string form;
  for (char c : name) form += c == '/' ? '\\' : upper_ascii(c);
  return form;
}

// The position of an entry's side data: after its length byte, path and record.
uint64_t side_data_offset(const ArchiveEntry& entry, std::size_t stored_path_length) {
  return entry.offset + 1 + stored_path_length + RECORD_SIZE;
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
  std::string file_path;                  // the host file's path; empty for an image in memory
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
      case HeaderVerdict::not_archive: fail(ErrorCode::not_archive, name + ": not an IXO archive", 0, file_path);
      case HeaderVerdict::wrong_version: fail(ErrorCode::wrong_version, name + ": wrong header version", 0, file_path);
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
      const std::string entry_at = name + ": entry at offset " + std::to_string(at);
      if (record.comp_size < 0 || record.orig_size < 0) fail(ErrorCode::damaged_archive, entry_at + " has a negative size");
      // A raw payload is its file: sizes that disagree cannot restore.
      if (record.method == METHOD_RAW && record.comp_size != record.orig_size) {
        fail(ErrorCode::damaged_archive, entry_at + " is raw with a payload of " + std::to_string(record.comp_size) +
                                             " bytes for " + std::to_string(record.orig_size));
      }
      const EntryData data = entry_data(record);
      const uint64_t next = at + 1 + wanted + static_cast<uint64_t>(data.side + data.payload);
      // The table is read whole: an entry whose data runs past the end is a cut archive,
      // as List finds it.
      if (next > size) {
        fail(ErrorCode::damaged_archive, entry_at + " is cut short: its data ends at offset " + std::to_string(next) +
                                             ", the archive at " + std::to_string(size));
      }
      entries.push_back(entry_from_record(path, record, at));
      path_lengths.push_back(length);
      at = next;
    }
    return entries;
  }

};
ArchiveReader::ArchiveReader(std::shared_ptr<const Source> source, std::vector<ArchiveEntry> entries)
    : source_(std::move(source)), entries_(std::move(entries)) {}

ArchiveReader ArchiveReader::open(const std::string& path) {
  return guard_host_errors("open", [&] {
    auto source = std::make_shared<Source>();
    source->name = path;
    source->file_path = path;
    if (const int error = source->archive.open_file(path); error != 0) {
      fail_on_host(error == EISDIR || error == EINVAL ? "cannot read" : "cannot open", path, error);
    }
    source->size = static_cast<uint64_t>(source->archive.size());
    std::vector<ArchiveEntry> entries = source->read_table();
    return ArchiveReader(std::move(source), std::move(entries));
  });
}

ArchiveReader ArchiveReader::from_memory(std::span<const std::uint8_t> bytes) {
  return guard_host_errors("open", [&] {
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
  return guard_host_errors("restore", [&] {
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
  std::vector<ExtractedEntry> results;
  try {
    guard_host_errors("extract", [&] { extract_entries(directory, progress, results); });
  } catch (const ArchiveError& stop) {
    // The entry being extracted is the last one begun; every one before it is finished.
    const std::size_t stopped = results.empty() ? 0 : results.size() - 1;
    if (!results.empty()) results.pop_back();
    throw ExtractError(stop, std::move(results), stopped);
  }
  return results;
}

void ArchiveReader::extract_entries(const std::string& directory, const ProgressCallback& progress,
                                    std::vector<ExtractedEntry>& results) const {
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
    // The file is staged in the entry's directory, reached with no link followed.
    std::string leaf;
    int dos_error = ERR_NONE;
    DirectoryHandle parent = dos.reach(result.name, Links::refuse, leaf, dos_error);
    if (dos_error != ERR_NONE) fail_on_host("cannot create", host_path, errno != 0 ? errno : ENOENT);
    StagedFile file;
    if (const int error = file.open_in(std::move(parent), leaf); error != 0) fail_on_host("cannot create", host_path, error);
    uint64_t written = 0;
    const RestoreVerdict verdict = restore_to(
        i,
        [&](std::span<const std::uint8_t> block) {
          if (const int error = write_all_at(file.descriptor(), block, written); error != 0) {
            fail_on_host("cannot write", host_path, error);
          }
          written += block.size();
        },
        progress ? overall : ProgressCallback());
    result.verdict = verdict;
    done_before += static_cast<uint64_t>(entry.original_size);
    // A file that failed its check never takes the entry's name.
    if (!verdict.crc_ok) continue;
    apply_dos_time(file.descriptor(), entry.dos_time);
    apply_dos_attributes(file.descriptor(), entry.attributes);
    if (const int error = file.commit(); error != 0) fail_on_host("cannot write", host_path, error);
    result.host_path = host_path;
  }
}

std::optional<std::size_t> ArchiveReader::find(std::string_view name) const {
  const std::string wanted = compared_form(name);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const ArchiveEntry& entry = entries_[i];
    if (compared_form(entry.dos_name()) == wanted || compared_form(entry.host_name()) == wanted) return i;
  }
  return std::nullopt;
}
}  // namespace ixo
