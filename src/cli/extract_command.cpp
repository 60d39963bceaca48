// The X and T commands: restore every entry below the current directory, or into work files and check it.
//
// Both read the archive by the reader rule and take each entry through the same sequence
// of steps, written once per command (extract_entry and test_entry, restore_steps.cpp);
// the steps come from the work files (RestoreWorkFileSteps), from an entry restored in
// memory ahead of its turn (RestoreMemorySteps) or from the archive streamed (RestoreStreamSteps).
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

#include "archive/archive_format.h"
#include "cli/restore/restore_pipeline.h"
#include "archive/work_files.h"
#include "cli/work_ahead.h"
#include "cli/archive_open.h"
#include "cli/error_report.h"
#include "cli/options.h"
#include "cli/restore_memory_steps.h"
#include "cli/restore_stream_steps.h"
#include "cli/restore_work_file_steps.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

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
  while (std::unique_ptr<PreparedEntry> entry = pipeline.next()) {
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
    pipeline.release(std::move(entry));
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
  RestoreRun run(dos, options, archive, source, command);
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
