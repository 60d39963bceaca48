// The restore steps from memory: the restored bytes written with the checks of the file decoders.
#include "cli/restore_memory_steps.h"

#include <span>

#include "cli/progress_display.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// Writes `bytes` in one transfer: on the host, a file takes the same bytes and meets the
// same first failure (a full disk, a size limit) as with the decoders' block writes.
void write_all(DosFile& file, std::span<const uint8_t> bytes, Check check) {
  if (!bytes.empty()) file.write(bytes.data(), static_cast<int32_t>(bytes.size()), check);
}

}  // namespace

StoredPath RestoreMemorySteps::read_path() {
  run_.dos.io().check_pending();  // the checked read of the path
  return {entry_.layout.path, entry_.layout.path_too_long};
}

EntryRecord RestoreMemorySteps::read_record() {
  run_.dos.io().check_pending();  // the checked read of the record
  return entry_.layout.record;
}

RestoreResult RestoreMemorySteps::write_raw(const EntryRecord&, const std::string& destination, DosFile& file) {
  file.create(destination, Check::checked);
  write_all(file, entry_.restored, Check::checked);
  return entry_.result;
}

bool RestoreMemorySteps::decompress_payload(const EntryRecord& record) {
  // The progress figures decompress_file would show, written with the rest of the line.
  ProgressDisplay progress(run_.dos.console(), record.orig_size);
  for (const ProgressLog::Run& run : entry_.progress.runs()) {
    for (int64_t i = 0; i < run.times; ++i) progress.report_unflushed(run.count);
  }
  // The checked open and close of "~~temp$$.dat", then the decoder's checked open of it.
  run_.dos.io().check_pending();
  return true;
}

bool RestoreMemorySteps::decode_restored_file(const EntryRecord&, const std::string& destination, DosFile& file) {
  // Test decodes into a work file, which is not written.
  if (run_.command == RestoreCommand::test) return true;
  if (entry_.kind == RestoreKind::plain) {
    // copy_whole_file: checked throughout.
    file.create(destination, Check::checked);
    write_all(file, entry_.restored, Check::checked);
    run_.dos.io().check_pending();  // the checked close of "~~temp$$.dat"
  } else {
    file.create(destination, Check::unchecked);
    // The delta decoder opens the side file (checked) after creating its output.
    if (entry_.kind == RestoreKind::delta) run_.dos.io().check_pending();
    // Writes to a file that could not be created fail behind the create's pending error.
    write_all(file, entry_.restored, Check::unchecked);
  }
  return true;
}

int64_t RestoreMemorySteps::complete_file(const EntryRecord& record, const std::string& name, DosFile& restored) {
  if (run_.command == RestoreCommand::test) return entry_.result.length;
  return complete_restored_file(run_.dos, record, name, restored);
}

}  // namespace ixo
