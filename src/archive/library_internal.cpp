// The library's shared parts: errors from the host's own result, record conversions, staged files.
#include "archive/library_internal.h"

#include <cstring>
#include <utility>

#include "support/platform/host_file.h"

namespace ixo {

[[noreturn]] void fail(ErrorCode code, const std::string& message, int system_error, std::string path) {
  throw ArchiveError(code, message, system_error, std::move(path));
}

// A failed host operation on `path`: the message names it and the host's reason.
[[noreturn]] void fail_on_host(const std::string& what, const std::string& path, int system_error) {
  const std::string reason = system_error != 0 ? ": " + std::string(std::strerror(system_error)) : "";
  fail(ErrorCode::io_error, what + " " + path + reason, system_error, path);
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

const char* library_version() noexcept { return IXO_VERSION; }

const char* to_string(ErrorCode code) noexcept {
  switch (code) {
    case ErrorCode::io_error: return "io_error";
    case ErrorCode::not_archive: return "not_archive";
    case ErrorCode::wrong_version: return "wrong_version";
    case ErrorCode::damaged_archive: return "damaged_archive";
    case ErrorCode::unknown_method: return "unknown_method";
    case ErrorCode::invalid_argument: return "invalid_argument";
    case ErrorCode::out_of_memory: return "out_of_memory";
    case ErrorCode::cancelled: return "cancelled";
    case ErrorCode::output_limit: return "output_limit";
  }
  return "unknown";
}

}  // namespace ixo
