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
//
// An entry restores at most orig_size bytes: a stream that would give more fails its
// check. After the last entry, a failed check ends the command with error 135.
//
// With several workers, entries are read ahead on a descriptor of their own and restored
// in memory on worker threads (restore_pipeline); the main thread writes them out in
// archive order with the same console bytes, files, checks and stops as the work-file
// path, which stays the reference: it restores every entry the look-ahead does not take
// (cut short, too large for the memory budget, an unknown method, a damaged stream that
// outgrows its size) from the same archive position.
#include "driver/extract_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "driver/archive_format.h"
#include "driver/archive_open.h"
#include "driver/error_report.h"
#include "driver/extract_copy.h"
#include "driver/extract_safety.h"
#include "driver/options.h"
#include "driver/restore_pipeline.h"
#include "driver/restore_prepare.h"
#include "driver/progress_display.h"
#include "driver/work_files.h"
#include "engine/file_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"
#include "support/path_creation.h"
#include "support/platform/cpu_count.h"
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
  console.write_name(std::string_view(record.name.data(), kNameSize));
  console.flush();
}

// The state of one Extract or Test run that its entries share.
struct RestoreRun {
  RestoreRun(Dos& d, const Options& o, DosFile& a) : dos(d), options(o), archive(a) {}

  Dos& dos;                       // the run's services
  const Options& options;         // the command line
  DosFile& archive;               // the archive, read in order by the work-file path
  CopyBuffer buffer{};            // the command's one copy buffer
  EngineHooks hooks;              // the engine's progress hooks
  bool unsafe_entry_met = false;  // an entry was passed over: Extract ends with error 134
  bool crc_failed = false;        // an entry failed its check: the command ends with error 135
};

void write_crc_verdict(RestoreRun& run, bool matches) {
  if (!matches) run.crc_failed = true;
  run.dos.console().write(matches ? "..OK\r\n" : "..CRC failed\r\n");
  run.dos.console().flush();
}

// Copies the entry's side data into "~~temp$$.out".
void store_side_data(Dos& dos, DosFile& archive, const EntryRecord& record, CopyBuffer& buffer) {
  DosFile side(dos);
  side.create(kWorkSide, Check::checked);
  copy_archive_bytes(dos, archive, side, record.side_length, buffer);
  side.close(Check::checked);
}

// Copies the entry's payload into `payload`, created as `name` and left open.
void store_payload(Dos& dos, DosFile& archive, const EntryRecord& record, std::string_view name, DosFile& payload,
                   CopyBuffer& buffer) {
  payload.create(name, Check::checked);
  copy_archive_bytes(dos, archive, payload, record.comp_size, buffer);
}

// Copies the entry's payload into the work file "$$temp~~.dat".
void store_payload_copy(Dos& dos, DosFile& archive, const EntryRecord& record, CopyBuffer& buffer) {
  DosFile payload(dos);
  store_payload(dos, archive, record, kWorkFiltered, payload, buffer);
  payload.close(Check::checked);
}

// Decompresses the payload copy "$$temp~~.dat" into "~~temp$$.dat", at most orig_size
// bytes, showing the percentage, then makes sure the decompressor left its output
// (checked open and close). False when the stream of a method with a decoder would
// restore more.
bool decompress_payload(Dos& dos, EngineHooks& hooks, const EntryRecord& record) {
  ProgressDisplay progress(dos.console(), record.orig_size);
  const int32_t result = decompress_file(
      dos, hooks, kWorkFiltered, kWorkStream, [&progress](int32_t count, uint8_t mode) { progress.report(count, mode); },
      std::max<int64_t>(record.orig_size, 0));
  DosFile stream(dos);
  stream.open_read_only(kWorkStream, Check::checked);
  stream.close(Check::checked);
  const bool decoded = record.method == kMethodData || record.method == kMethodText;
  return !decoded || result != OUTPUT_LIMIT_EXCEEDED;
}

// Writes the restored file into `restored`, created as `destination` and left open, from
// the decompressed payload with the decoder of the entry's filter; for an unknown method
// nothing is produced. False when the text decoder would write more than orig_size bytes
// (it stops there).
bool decode_restored_file(Dos& dos, const EntryRecord& record, std::string_view destination, DosFile& restored,
                          CopyBuffer& buffer) {
  if (record.method == kMethodData) {
    if (record.orig_size == TRANSPOSE_SIZE) {
      transpose_decode_file(dos, kWorkStream, destination, restored);
    } else if (record.side_length != 0) {
      delta_decode_file(dos, kWorkStream, destination, restored);
    } else {
      copy_whole_file(dos, kWorkStream, destination, restored, buffer);
    }
  } else if (record.method == kMethodText) {
    return text_decode_file(dos, kWorkStream, destination, restored, std::max<int64_t>(record.orig_size, 0));
  }
  return true;
}

// Appends last_byte when the restored file is exactly one byte shorter than orig_size.
// The file is the one just written, on its own descriptor; only when no decoder made one
// (an unknown method) is the file of that name opened, with no link followed.
void complete_restored_file(Dos& dos, const EntryRecord& record, std::string_view name, DosFile& restored) {
  if (restored.is_open()) {
    dos.io().check_pending();  // where the file was opened again by name
  } else {
    restored.open_existing(name, Check::checked, Links::refuse);
  }
  const int64_t size = restored.size(Check::checked);
  if (size + 1 == record.orig_size) {
    restored.seek(size, Check::checked);
    restored.write(&record.last_byte, 1, Check::checked);
  }
}

// The CRC verdict of a destination, then its time and attributes on the descriptor it was
// written through, before it is closed.
void finish_destination(RestoreRun& run, DosFile& file, bool crc_matches, const EntryRecord& record) {
  write_crc_verdict(run, crc_matches);
  file.set_modified_time(record.timestamp);
  file.set_attributes(record.attributes);
  file.close(Check::unchecked);
}

// Passes over an unsafe entry: the bytes Extract would have consumed for it are skipped.
void skip_entry_data(Dos& dos, DosFile& archive, const EntryRecord& record) {
  if (record.method != kMethodRaw && record.orig_size == 0) return;
  if (has_side_data(record)) skip_archive_bytes(dos, archive, record.side_length);
  skip_archive_bytes(dos, archive, record.comp_size);
}

void extract_raw_entry(RestoreRun& run, const EntryRecord& record, const std::string& destination) {
  Dos& dos = run.dos;
  if (has_side_data(record)) skip_archive_bytes(dos, run.archive, record.side_length);
  DosFile file(dos);
  store_payload(dos, run.archive, record, destination, file, run.buffer);
  finish_destination(run, file, file_crc32(file) == record.crc32, record);
}

// An entry of a compressed method with orig_size 0: an empty file, no message, and
// nothing more of the entry is read.
void extract_empty_entry(Dos& dos, const EntryRecord& record, const std::string& destination) {
  DosFile file(dos);
  file.create(destination, Check::checked);
  file.set_modified_time(record.timestamp);
  file.set_attributes(record.attributes);
  file.close(Check::checked);
}

void extract_compressed_entry(RestoreRun& run, const EntryRecord& record, const std::string& destination) {
  Dos& dos = run.dos;
  if (record.method == kMethodData && record.orig_size != TRANSPOSE_SIZE) {
    store_side_data(dos, run.archive, record, run.buffer);
  }
  store_payload_copy(dos, run.archive, record, run.buffer);
  bool within_size = decompress_payload(dos, run.hooks, record);
  DosFile file(dos);
  within_size = decode_restored_file(dos, record, destination, file, run.buffer) && within_size;
  complete_restored_file(dos, record, destination, file);
  finish_destination(run, file, within_size && file_crc32(file) == record.crc32, record);
}

// An entry must never replace the archive being read (the work files' names are unsafe).
bool replaces_archive(Dos& dos, const std::string& destination, const std::string& archive_name) {
  struct stat target, archive;
  const std::string target_path = dos.host_path(destination);
  const std::string archive_path = dos.host_path(archive_name);
  return !target_path.empty() && !archive_path.empty() && stat(target_path.c_str(), &target) == 0 &&
         stat(archive_path.c_str(), &archive) == 0 && target.st_dev == archive.st_dev && target.st_ino == archive.st_ino;
}

// replaces_archive, with the archive known by the descriptor it is read on.
bool replaces_open_archive(Dos& dos, const std::string& destination, const ArchiveSource& archive) {
  const std::string target_path = dos.host_path(destination);
  return !target_path.empty() && archive.is_same_file(target_path);
}

// Extracts the entry at the archive's position through the work files.
void extract_next_entry(RestoreRun& run) {
  Dos& dos = run.dos;
  Console& console = dos.console();
  const StoredPath stored = read_stored_path(run.archive);
  const bool path_is_safe = !stored.too_long && is_safe_entry_path(stored.path);
  // A directory that cannot be made leaves its error pending; the record read reports it.
  if (path_is_safe && !stored.path.empty()) create_path(dos, stored.path);
  const EntryRecord record = read_entry_record(run.archive);
  write_entry_line_start(console, "Extacting ", record);
  const std::string name = record.file_name();
  if (!path_is_safe || !is_safe_entry_name(name) ||
      replaces_archive(dos, stored.path + name, run.options.archive_name)) {
    console.write("..unsafe path, skipped\r\n");
    console.flush();
    skip_entry_data(dos, run.archive, record);
    run.unsafe_entry_met = true;
    return;
  }
  const std::string destination = stored.path + name;
  if (record.method == kMethodRaw) {
    extract_raw_entry(run, record, destination);
  } else if (record.orig_size == 0) {
    extract_empty_entry(dos, record, destination);
  } else {
    extract_compressed_entry(run, record, destination);
  }
}

// Tests the entry at the archive's position through the work files.
void test_next_entry(RestoreRun& run) {
  Dos& dos = run.dos;
  Console& console = dos.console();
  read_entry_path(run.archive);
  const EntryRecord record = read_entry_record(run.archive);
  write_entry_line_start(console, "Testing ", record);
  if (record.orig_size == 0) {
    write_crc_verdict(run, true);
    return;
  }
  if (has_side_data(record)) {
    if (record.method == kMethodData) {
      store_side_data(dos, run.archive, record, run.buffer);
    } else {
      skip_archive_bytes(dos, run.archive, record.side_length);
    }
  }
  DosFile restored(dos);
  store_payload(dos, run.archive, record, kWorkFiltered, restored, run.buffer);
  bool within_size = true;
  if (record.method != kMethodRaw) {
    restored.close(Check::checked);
    within_size = decompress_payload(dos, run.hooks, record);
    within_size = decode_restored_file(dos, record, kWorkFiltered, restored, run.buffer) && within_size;
  }
  complete_restored_file(dos, record, kWorkFiltered, restored);
  write_crc_verdict(run, within_size && file_crc32(restored) == record.crc32);
  restored.close(Check::unchecked);
}

using NextEntry = void (*)(RestoreRun&);

void restore_remaining_entries(RestoreRun& run, NextEntry next_entry) {
  while (!run.archive.at_end(Check::checked)) next_entry(run);
}

// ---- Entries restored in memory by the look-ahead, written out in archive order ----
//
// The main thread repeats, for an entry restored in memory, every observable step of the
// work-file path in the same order: the checked reads' reports of a pending error, the
// directories, the console line with each progress figure, the destination's create,
// writes and closes with the same checks (so a destination that cannot be written stops
// the program at the same step with the same code), last_byte, the CRC verdict and the
// attributes. The work files are not written: every end of the run deletes them, so
// nothing of what they would hold can be seen.

// Whether the work-file path could run as the look-ahead replays it: the work files are
// creatable and none of them is the archive being read.
bool work_files_usable(Dos& dos, const ArchiveSource& source) {
  if (!may_work_ahead(dos)) return false;
  for (const char* name : kWorkFileNames) {
    if (source.is_same_file(dos.host_path(name))) return false;
  }
  return true;
}

// Shows an entry's progress figures as they appear during decompress_file, flushed once:
// the entry is restored already, so nothing happens between them.
void replay_progress(Console& console, const PreparedEntry& entry) {
  ProgressDisplay progress(console, entry.layout.record.orig_size);
  for (const ProgressRun& run : entry.progress) {
    for (int32_t i = 0; i < run.times; ++i) progress.report_unflushed(run.count);
  }
  console.flush();
}

// The CRC-32 of the restored file once complete_restored_file has appended last_byte.
uint32_t completed_crc(const PreparedEntry& entry) {
  const EntryRecord& record = entry.layout.record;
  return entry.restored_size + 1 == record.orig_size ? crc32_append_byte(entry.restored_crc, record.last_byte)
                                                      : entry.restored_crc;
}

// Writes `bytes` in one transfer: on the host, a file takes the same bytes and meets the
// same first failure (a full disk, a size limit) as with the decoders' block writes.
void write_all(DosFile& file, std::span<const uint8_t> bytes, Check check) {
  if (!bytes.empty()) file.write(bytes.data(), static_cast<int32_t>(bytes.size()), check);
}

// Writes a compressed entry's destination into `out`, left open, from its restored bytes
// with the file operations and checks of its decoder.
void write_decoded_destination(Dos& dos, const PreparedEntry& entry, const std::string& destination, DosFile& out) {
  dos.io().check_pending();  // the decoder's checked open of "~~temp$$.dat"
  if (entry.kind == RestoreKind::plain) {
    // copy_whole_file: checked throughout.
    out.create(destination, Check::checked);
    write_all(out, entry.restored, Check::checked);
    dos.io().check_pending();  // the checked close of "~~temp$$.dat"
    return;
  }
  out.create(destination, Check::unchecked);
  // The delta decoder opens the side file (checked) after creating its output.
  if (entry.kind == RestoreKind::delta) dos.io().check_pending();
  // Writes to a file that could not be created fail behind the create's pending error.
  write_all(out, entry.restored, Check::unchecked);
}

// complete_restored_file for a destination just written from memory: the check where it
// is completed reports any failure of the writes, and finds it restored_size bytes long.
void complete_written_file(Dos& dos, const PreparedEntry& entry, const std::string& destination, DosFile& out) {
  if (entry.restored_size + 1 == entry.layout.record.orig_size) {
    complete_restored_file(dos, entry.layout.record, destination, out);
  } else {
    dos.io().check_pending();
  }
}

void extract_prepared_entry(RestoreRun& run, const ArchiveSource& source, const PreparedEntry& entry) {
  Dos& dos = run.dos;
  Console& console = dos.console();
  const EntryLayout& layout = entry.layout;
  const EntryRecord& record = layout.record;
  dos.io().check_pending();  // the checked read of the path
  const bool path_is_safe = !layout.path_too_long && is_safe_entry_path(layout.path);
  // Made for every entry, as the work-file path does: a directory may have been swapped
  // for a link since the last entry.
  if (path_is_safe && !layout.path.empty()) create_path(dos, layout.path);
  dos.io().check_pending();  // the checked read of the record
  write_entry_line_start(console, "Extacting ", record);
  const std::string name = record.file_name();
  if (!path_is_safe || !is_safe_entry_name(name) ||
      replaces_open_archive(dos, layout.path + name, source)) {
    console.write("..unsafe path, skipped\r\n");
    console.flush();
    run.unsafe_entry_met = true;
    return;
  }
  const std::string destination = layout.path + name;
  if (record.method == kMethodRaw) {
    DosFile file(dos);
    file.create(destination, Check::checked);
    write_all(file, entry.restored, Check::checked);
    finish_destination(run, file, entry.restored_crc == record.crc32, record);
  } else if (record.orig_size == 0) {
    extract_empty_entry(dos, record, destination);
  } else {
    replay_progress(console, entry);
    dos.io().check_pending();  // the checked open and close of "~~temp$$.dat"
    DosFile file(dos);
    write_decoded_destination(dos, entry, destination, file);
    complete_written_file(dos, entry, destination, file);
    finish_destination(run, file, completed_crc(entry) == record.crc32, record);
  }
}

void test_prepared_entry(RestoreRun& run, const ArchiveSource&, const PreparedEntry& entry) {
  Dos& dos = run.dos;
  Console& console = dos.console();
  const EntryLayout& layout = entry.layout;
  const EntryRecord& record = layout.record;
  dos.io().check_pending();  // the checked reads of the path and the record
  write_entry_line_start(console, "Testing ", record);
  if (record.orig_size == 0) {
    write_crc_verdict(run, true);
    return;
  }
  if (record.method != kMethodRaw) {
    replay_progress(console, entry);
    dos.io().check_pending();  // the checked open and close of "~~temp$$.dat"
  }
  write_crc_verdict(run, completed_crc(entry) == record.crc32);
}

using PreparedEntryWriter = void (*)(RestoreRun&, const ArchiveSource&, const PreparedEntry&);

void restore_with_workers(RestoreRun& run, RestoreCommand command, const ArchiveSource& source, int workers,
                          PreparedEntryWriter write_entry, NextEntry next_entry) {
  RestorePipeline pipeline(source, command, workers, RESTORE_MEMORY_BUDGET);
  if (!pipeline.has_workers()) {
    restore_remaining_entries(run, next_entry);
    return;
  }
  while (const std::unique_ptr<PreparedEntry> entry = pipeline.next()) {
    switch (entry->disposition) {
      case Disposition::restored:
      case Disposition::no_data: write_entry(run, source, *entry); break;
      case Disposition::sequential:
        run.archive.seek(entry->layout.start, Check::checked);
        next_entry(run);
        break;
      case Disposition::sequential_rest:
        run.archive.seek(entry->layout.start, Check::checked);
        restore_remaining_entries(run, next_entry);
        return;
    }
    pipeline.release(*entry);
  }
}

void restore_archive(RestoreRun& run, RestoreCommand command, int workers, PreparedEntryWriter write_entry,
                     NextEntry next_entry) {
  ArchiveSource source;
  if (workers > 1 && source.open(run.dos, run.options.archive_name) && work_files_usable(run.dos, source)) {
    restore_with_workers(run, command, source, workers, write_entry, next_entry);
  } else {
    restore_remaining_entries(run, next_entry);
  }
}

}  // namespace

void extract_archive(Dos& dos, const Options& options) { extract_archive(dos, options, usable_cpu_count()); }

void extract_archive(Dos& dos, const Options& options, int workers) {
  dos.set_work_files(kWorkFileNames);
  DosFile archive(dos);
  open_archive_for_reading(dos, archive, options.archive_name);
  RestoreRun run(dos, options, archive);
  restore_archive(run, RestoreCommand::extract, workers, extract_prepared_entry, extract_next_entry);
  archive.close(Check::checked);
  // An I/O error is never hidden behind the damage reports; a failed check wins over a
  // skipped entry.
  dos.io().check_pending();
  if (run.crc_failed) report_error(dos, kReportCrcErrors);
  if (run.unsafe_entry_met) report_error(dos, kReportUnsafePath);
}

void test_archive(Dos& dos, const Options& options) { test_archive(dos, options, usable_cpu_count()); }

void test_archive(Dos& dos, const Options& options, int workers) {
  dos.set_work_files(kWorkFileNames);
  DosFile archive(dos);
  open_archive_for_reading(dos, archive, options.archive_name);
  RestoreRun run(dos, options, archive);
  restore_archive(run, RestoreCommand::test, workers, test_prepared_entry, test_next_entry);
  archive.close(Check::checked);
  dos.io().check_pending();
  if (run.crc_failed) report_error(dos, kReportCrcErrors);
}

}  // namespace ixo
