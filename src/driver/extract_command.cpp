// The X and T commands: restore every entry below the current directory, or into work files and check it.
//
// Both read the archive by the reader rule. Per entry the work files play these roles:
// "~~temp$$.out" receives the side data (the delta decoder's distance bytes),
// "$$temp~~.dat" the payload copy, "~~temp$$.dat" the decompressed payload; the entry's
// decoder then writes the restored file (Extract: the destination; Test: "$$temp~~.dat"
// again), last_byte is appended when the result is exactly one byte short, and the
// CRC-32 of the result decides between "..OK" and "..CRC failed".
//
// Extract never writes outside the directory it runs in: an entry whose path or name could
// lead elsewhere is passed over, and the command then ends with error 134.
#include "driver/extract_command.h"

#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "driver/archive_format.h"
#include "driver/archive_open.h"
#include "driver/error_report.h"
#include "driver/extract_copy.h"
#include "driver/extract_safety.h"
#include "driver/options.h"
#include "driver/restore_progress.h"
#include "driver/work_files.h"
#include "engine/file_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"
#include "support/path_creation.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// An EntryPath as Extract reads it: the first 79 characters, and whether there were more.
struct StoredPath {
  std::string path;       // at most MAX_DIR_PATH characters
  bool too_long = false;  // the length byte was above MAX_DIR_PATH
};

StoredPath read_stored_path(DosFile& archive) {
  uint8_t length = 0;
  archive.read_exact(&length, 1, Check::checked);
  char characters[255];
  archive.read_exact(characters, length, Check::checked);
  StoredPath stored;
  stored.too_long = length > MAX_DIR_PATH;
  stored.path.assign(characters, stored.too_long ? MAX_DIR_PATH : length);
  return stored;
}

// Writes the command word and the name cell: all 12 bytes, zero bytes shown as blanks.
void write_entry_line_start(Console& console, std::string_view command_word, const EntryRecord& record) {
  console.write(command_word);
  console.write(std::string_view(record.name.data(), kNameSize));
  console.flush();
}

void write_crc_verdict(Console& console, bool matches) {
  console.write(matches ? "..OK\r\n" : "..CRC failed\r\n");
  console.flush();
}

// Copies the entry's side data into "~~temp$$.out".
void store_side_data(Dos& dos, DosFile& archive, const EntryRecord& record, CopyBuffer& buffer) {
  DosFile side(dos);
  side.create(kWorkSide, Check::checked);
  copy_archive_bytes(dos, archive, side, record.side_length, buffer);
  side.close(Check::checked);
}

// Copies the entry's payload into `name`.
void store_payload(Dos& dos, DosFile& archive, const EntryRecord& record, std::string_view name, CopyBuffer& buffer) {
  DosFile payload(dos);
  payload.create(name, Check::checked);
  copy_archive_bytes(dos, archive, payload, record.comp_size, buffer);
  payload.close(Check::checked);
}

// Decompresses the payload copy "$$temp~~.dat" into "~~temp$$.dat", showing the
// percentage, then makes sure the decompressor left its output (checked open and close).
void decompress_payload(Dos& dos, EngineHooks& hooks, const EntryRecord& record) {
  RestoreProgress progress{&dos.console(), record.orig_size, 0};
  decompress_file(dos, hooks, kWorkFiltered, kWorkStream,
                  [&progress](int32_t count, uint8_t mode) { restore_progress(progress, count, mode); });
  DosFile stream(dos);
  stream.open_existing(kWorkStream, Check::checked);
  stream.close(Check::checked);
}

// Writes the restored file `destination` from the decompressed payload with the decoder
// of the entry's filter; for an unknown method nothing is produced.
void decode_restored_file(Dos& dos, const EntryRecord& record, std::string_view destination, CopyBuffer& buffer) {
  if (record.method == kMethodData) {
    if (record.orig_size == TRANSPOSE_SIZE) {
      transpose_decode_file(dos, kWorkStream, destination);
    } else if (record.side_length != 0) {
      delta_decode_file(dos, kWorkStream, destination);
    } else {
      copy_whole_file(dos, kWorkStream, destination, buffer);
    }
  } else if (record.method == kMethodText) {
    text_decode_file(dos, kWorkStream, destination);
  }
}

// Appends last_byte when the restored file is exactly one byte shorter than orig_size.
void complete_restored_file(Dos& dos, const EntryRecord& record, std::string_view name) {
  DosFile restored(dos);
  restored.open_existing(name, Check::checked);
  const int64_t size = restored.size(Check::checked);
  if (size + 1 == record.orig_size) {
    restored.seek(size, Check::checked);
    restored.write(&record.last_byte, 1, Check::checked);
  }
  restored.close(Check::checked);
}

// Passes over an unsafe entry: the bytes Extract would have consumed for it are skipped.
void skip_entry_data(Dos& dos, DosFile& archive, const EntryRecord& record) {
  if (record.method != kMethodRaw && record.orig_size == 0) return;
  if (has_side_data(record)) skip_archive_bytes(dos, archive, record.side_length);
  skip_archive_bytes(dos, archive, record.comp_size);
}

void extract_raw_entry(Dos& dos, DosFile& archive, const EntryRecord& record, const std::string& destination,
                       CopyBuffer& buffer) {
  if (has_side_data(record)) skip_archive_bytes(dos, archive, record.side_length);
  store_payload(dos, archive, record, destination, buffer);
  write_crc_verdict(dos.console(), file_crc32(dos, destination) == record.crc32);
  dos.set_file_attributes(destination, record.attributes);
}

// An entry of a compressed method with orig_size 0: an empty file, no message, and
// nothing more of the entry is read.
void extract_empty_entry(Dos& dos, const EntryRecord& record, const std::string& destination) {
  DosFile file(dos);
  file.create(destination, Check::checked);
  dos.set_file_attributes(destination, record.attributes);
  file.close(Check::checked);
}

void extract_compressed_entry(Dos& dos, EngineHooks& hooks, DosFile& archive, const EntryRecord& record,
                              const std::string& destination, CopyBuffer& buffer) {
  if (record.method == kMethodData && record.orig_size != TRANSPOSE_SIZE) store_side_data(dos, archive, record, buffer);
  store_payload(dos, archive, record, kWorkFiltered, buffer);
  decompress_payload(dos, hooks, record);
  decode_restored_file(dos, record, destination, buffer);
  complete_restored_file(dos, record, destination);
  write_crc_verdict(dos.console(), file_crc32(dos, destination) == record.crc32);
  dos.set_file_attributes(destination, record.attributes);
}

// An entry must never replace the archive being read or one of the command's work files.
bool replaces_archive_or_work_file(Dos& dos, const std::string& destination, const std::string& archive_name) {
  for (const char* work : {kWorkFiltered, kWorkStream, kWorkSide}) {
    if (strcasecmp(destination.c_str(), work) == 0) return true;
  }
  struct stat target, archive;
  const std::string target_path = dos.host_path(destination);
  const std::string archive_path = dos.host_path(archive_name);
  return !target_path.empty() && !archive_path.empty() && stat(target_path.c_str(), &target) == 0 &&
         stat(archive_path.c_str(), &archive) == 0 && target.st_dev == archive.st_dev && target.st_ino == archive.st_ino;
}

}  // namespace

void extract_archive(Dos& dos, const Options& options) {
  Console& console = dos.console();
  DosFile archive(dos);
  open_archive_for_reading(dos, archive, options.archive_name);
  CopyBuffer buffer;
  EngineHooks hooks;
  bool unsafe_entry_met = false;  // an entry was passed over: the command ends with error 134
  while (!archive.at_end(Check::checked)) {
    const StoredPath stored = read_stored_path(archive);
    const bool path_is_safe = !stored.too_long && is_safe_entry_path(stored.path);
    // A directory that cannot be made leaves its error pending; the record read reports it.
    if (path_is_safe && !stored.path.empty()) create_path(dos, stored.path);
    const EntryRecord record = read_entry_record(archive);
    write_entry_line_start(console, "Extacting ", record);
    const std::string name = record.file_name();
    if (!path_is_safe || !is_safe_entry_name(name) ||
        replaces_archive_or_work_file(dos, stored.path + name, options.archive_name)) {
      console.write("..unsafe path, skipped\r\n");
      console.flush();
      skip_entry_data(dos, archive, record);
      unsafe_entry_met = true;
      continue;
    }
    const std::string destination = stored.path + name;
    if (record.method == kMethodRaw) {
      extract_raw_entry(dos, archive, record, destination, buffer);
    } else if (record.orig_size == 0) {
      extract_empty_entry(dos, record, destination);
    } else {
      extract_compressed_entry(dos, hooks, archive, record, destination, buffer);
    }
  }
  archive.close(Check::checked);
  if (unsafe_entry_met) {
    // An I/O error is never hidden behind the unsafe-path report.
    dos.io().check_pending();
    report_error(dos, kReportUnsafePath);
  }
}

void test_archive(Dos& dos, const Options& options) {
  Console& console = dos.console();
  DosFile archive(dos);
  open_archive_for_reading(dos, archive, options.archive_name);
  CopyBuffer buffer;
  EngineHooks hooks;
  while (!archive.at_end(Check::checked)) {
    read_entry_path(archive);
    const EntryRecord record = read_entry_record(archive);
    write_entry_line_start(console, "Testing ", record);
    if (record.orig_size == 0) {
      write_crc_verdict(console, true);
      continue;
    }
    if (has_side_data(record)) {
      if (record.method == kMethodData) {
        store_side_data(dos, archive, record, buffer);
      } else {
        skip_archive_bytes(dos, archive, record.side_length);
      }
    }
    store_payload(dos, archive, record, kWorkFiltered, buffer);
    if (record.method != kMethodRaw) {
      decompress_payload(dos, hooks, record);
      decode_restored_file(dos, record, kWorkFiltered, buffer);
    }
    complete_restored_file(dos, record, kWorkFiltered);
    write_crc_verdict(console, file_crc32(dos, kWorkFiltered) == record.crc32);
  }
  archive.close(Check::checked);
}

}  // namespace ixo
