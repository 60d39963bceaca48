// The X and T commands: restore every entry below the current directory, or into work files and check it.
//
// Both read the archive by the reader rule and take each entry through the same sequence
// of steps, written once per command below; the steps come from the work files
// (RestoreWorkFileSteps) or from an entry restored in memory ahead of its turn (RestoreMemorySteps).
// last_byte is appended when the result is exactly one byte short; the result passes
// ("..OK") only when it is orig_size bytes long and has the entry's CRC-32, otherwise
// "..CRC failed". An entry restores at most orig_size bytes: a stream that would give
// more fails its check, as does one that gives fewer or a raw payload of another size.
// An entry with orig_size 0 restores nothing of a compressed method; its data is passed
// over as List passes over it. After the last entry, a failed check ends the command
// with error 135.
//
// Extract never writes outside the directory it runs in: an entry whose path or name could
// lead elsewhere is passed over, and the command then ends with error 134.
//
// With several workers, entries are read ahead on a descriptor of their own and restored
// in memory on worker threads (restore_pipeline); the main thread writes them out in
// archive order. The work-file path stays the reference: it restores every entry the
// look-ahead does not take (cut short, an unknown method, a damaged stream that outgrows
// its size) from the same archive position. An entry too large for the look-ahead's
// budget is streamed from the archive instead (RestoreStreamSteps): decompressed on the
// main thread, decoded and written on another, falling back on the work files itself.
#include "cli/extract_command.h"

#include <memory>
#include <string>
#include <string_view>

#include "archive/archive_format.h"
#include "archive/extract_safety.h"
#include "cli/restore/restore_pipeline.h"
#include "archive/work_files.h"
#include "cli/archive_open.h"
#include "cli/error_report.h"
#include "cli/options.h"
#include "cli/restore_memory_steps.h"
#include "cli/restore_stream_steps.h"
#include "cli/restore_work_file_steps.h"
#include "support/path_creation.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// Writes the command word and the name cell: all 12 bytes, zero bytes shown as blanks.
void write_entry_line_start(Console& console, std::string_view command_word, const EntryRecord& record) {
  console.write(command_word);
  console.write_name(std::string_view(record.name.data(), NAME_SIZE));
  console.flush();
}

void write_crc_verdict(RestoreRun& run, bool matches) {
  if (!matches) run.crc_failed = true;
  run.dos.console().write(matches ? "..OK\r\n" : "..CRC failed\r\n");
  run.dos.console().flush();
}

// The CRC verdict of a destination, then its time and attributes on the descriptor it was
// written through, before it is closed.
void finish_destination(RestoreRun& run, DosFile& file, const RestoreResult& result, const EntryRecord& record) {
  write_crc_verdict(run, result.matches(record));
  file.set_modified_time(record.timestamp);
  file.set_attributes(record.attributes);
  file.close(Check::unchecked);
}

// An entry of a compressed method with orig_size 0: an empty file whatever its payload,
// which is passed over so that the next entry is found where List finds it.
void extract_empty_entry(RestoreRun& run, RestoreSteps& steps, const EntryRecord& record,
                         const std::string& destination) {
  DosFile file(run.dos);
  file.create(destination, Check::checked);
  file.set_modified_time(record.timestamp);
  file.set_attributes(record.attributes);
  file.close(Check::checked);
  steps.skip_data(record);
  write_crc_verdict(run, true);
}

// An entry must never replace the archive being read (the work files' names are unsafe).
bool replaces_archive(RestoreRun& run, const std::string& destination) {
  const std::string target_path = run.dos.host_path(destination);
  return !target_path.empty() && run.source.is_same_file(target_path);
}

void extract_entry(RestoreRun& run, RestoreSteps& steps) {
  Dos& dos = run.dos;
  Console& console = dos.console();
  const StoredPath stored = steps.read_path();
  const bool path_is_safe = is_safe_stored_path(stored);
  // Made for every entry: a directory may have been swapped for a link since the last
  // one. A directory that cannot be made leaves its error pending; the record read
  // reports it.
  if (path_is_safe && !stored.path.empty()) create_path(dos, stored.path);
  const EntryRecord record = steps.read_record();
  write_entry_line_start(console, "Extacting ", record);
  const std::string name = record.file_name();
  if (!is_extractable(stored, name) || replaces_archive(run, stored.path + name)) {
    console.write("..unsafe path, skipped\r\n");
    console.flush();
    steps.skip_data(record);
    run.unsafe_entry_met = true;
    return;
  }
  const std::string destination = stored.path + name;
  if (record.method != METHOD_RAW && record.orig_size == 0) {
    extract_empty_entry(run, steps, record, destination);
    return;
  }
  DosFile file(dos);
  const RestoreResult result = record.method == METHOD_RAW ? steps.write_raw(record, destination, file)
                                                           : steps.write_decoded(record, destination, file);
  finish_destination(run, file, result, record);
}

void test_entry(RestoreRun& run, RestoreSteps& steps) {
  steps.read_path();
  const EntryRecord record = steps.read_record();
  write_entry_line_start(run.dos.console(), "Testing ", record);
  if (record.orig_size == 0) {
    // Nothing to restore: its data is passed over. A compressed method restores no bytes
    // from any payload; a raw entry restores its payload, which must then be empty.
    steps.skip_data(record);
    write_crc_verdict(run, record.method != METHOD_RAW || (record.comp_size == 0 && record.crc32 == 0));
    return;
  }
  const RestoreResult result = steps.test(record);
  write_crc_verdict(run, result.matches(record));
}

using EntrySequence = void (*)(RestoreRun&, RestoreSteps&);

void restore_remaining_entries(RestoreRun& run, EntrySequence restore_entry) {
  RestoreWorkFileSteps steps(run);
  while (!run.archive.at_end(Check::checked)) restore_entry(run, steps);
}

// Whether the look-ahead may run: the work files, which it skips, could be created, and
// none of them is the archive being read.
bool work_files_usable(Dos& dos, const ArchiveSource& source) {
  if (!may_work_ahead(dos)) return false;
  for (const char* name : WORK_FILE_NAMES) {
    if (source.is_same_file(dos.host_path(name))) return false;
  }
  return true;
}

void restore_with_workers(RestoreRun& run, RestoreCommand command, const RestoreWorkers& workers,
                          EntrySequence restore_entry) {
  RestorePipeline pipeline(run.source, command, workers.count, workers.memory_budget);
  if (!pipeline.has_workers()) {
    restore_remaining_entries(run, restore_entry);
    return;
  }
  while (const std::unique_ptr<PreparedEntry> entry = pipeline.next()) {
    switch (entry->disposition) {
      case Disposition::restored:
      case Disposition::no_data: {
        RestoreMemorySteps steps(run, *entry);
        restore_entry(run, steps);
        break;
      }
      case Disposition::sequential: {
        run.archive.seek(entry->layout.start, Check::checked);
        RestoreStreamSteps steps(run, entry->layout);
        restore_entry(run, steps);
        break;
      }
      case Disposition::sequential_rest:
        run.archive.seek(entry->layout.start, Check::checked);
        restore_remaining_entries(run, restore_entry);
        return;
    }
    pipeline.release(*entry);
  }
}

// Opens the archive, restores every entry with `restore_entry` and reports what the run
// met: an I/O error first, then failed checks (135), then skipped entries (134).
void restore_archive(Dos& dos, const Options& options, RestoreCommand command, const RestoreWorkers& workers,
                     EntrySequence restore_entry) {
  dos.set_work_files(WORK_FILE_NAMES);
  DosFile archive(dos);
  open_archive_for_reading(dos, archive, options.archive_name);
  ArchiveSource source;
  int error = 0;
  const std::string source_path = dos.host_path(options.archive_name, &error);
  const bool source_open = error == 0 && !source_path.empty() && source.open_file(source_path) == 0;
  RestoreRun run(dos, options, archive, source);
  if (workers.count > 1 && source_open && work_files_usable(dos, source)) {
    restore_with_workers(run, command, workers, restore_entry);
  } else {
    restore_remaining_entries(run, restore_entry);
  }
  archive.close(Check::checked);
  dos.io().check_pending();
  if (run.crc_failed) report_error(dos, REPORT_CRC_ERRORS);
  if (run.unsafe_entry_met) report_error(dos, REPORT_UNSAFE_PATH);
}

}  // namespace

void extract_archive(Dos& dos, const Options& options, const RestoreWorkers& workers) {
  restore_archive(dos, options, RestoreCommand::extract, workers, extract_entry);
}

void test_archive(Dos& dos, const Options& options, const RestoreWorkers& workers) {
  restore_archive(dos, options, RestoreCommand::test, workers, test_entry);
}

}  // namespace ixo
