// Each command's sequence of an entry's steps, and the last byte every restore path appends the same way.
#include "cli/restore_steps.h"

#include <string_view>

#include "archive/extract_safety.h"
#include "archive/work_files.h"
#include "support/path_creation.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// Writes the command word and the name cell: all 12 bytes, zero bytes shown as blanks;
// shown at once unless the entry's whole line follows without a pause.
void write_entry_line_start(Console& console, std::string_view command_word, const EntryRecord& record,
                            const RestoreSteps& steps) {
  console.write(command_word);
  console.write_name(std::string_view(record.name.data(), NAME_SIZE));
  if (!steps.prepared_ahead()) console.flush();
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

// Extract, a compressed entry of orig_size above 0: the side data when its method has
// any, the payload, decompression, the decoder into the destination, last_byte.
RestoreResult restore_decoded(RestoreRun& run, RestoreSteps& steps, const EntryRecord& record,
                              const std::string& destination, DosFile& file) {
  RestoreResult result;
  if (steps.stream_entry(record, &destination, &file, result)) return result;
  if (record.method == METHOD_DATA && record.orig_size != TRANSPOSE_SIZE) steps.store_side_data(record);
  DosFile payload(run.dos);
  steps.store_payload(record, WORK_FILTERED, payload);
  steps.close_payload(payload);
  bool within_size = steps.decompress_payload(record);
  within_size = steps.decode_restored_file(record, destination, file) && within_size;
  const int64_t length = steps.complete_file(record, destination, file);
  return steps.restored_result(within_size, length, file);
}

// Test, an entry of orig_size above 0: the side data of a data entry, the payload, and
// for a compressed method decompression and the decoder, all into the work files.
RestoreResult restore_tested(RestoreRun& run, RestoreSteps& steps, const EntryRecord& record) {
  RestoreResult result;
  if (steps.stream_entry(record, nullptr, nullptr, result)) return result;
  if (entry_data(record).side > 0 && record.method == METHOD_DATA) {
    steps.store_side_data(record);
  } else {
    steps.skip_side_data(record);
  }
  DosFile restored(run.dos);
  steps.store_payload(record, WORK_FILTERED, restored);
  bool within_size = true;
  if (record.method != METHOD_RAW) {
    steps.close_payload(restored);
    within_size = steps.decompress_payload(record);
    within_size = steps.decode_restored_file(record, WORK_FILTERED, restored) && within_size;
  }
  const int64_t length = steps.complete_file(record, WORK_FILTERED, restored);
  result = steps.restored_result(within_size, length, restored);
  if (restored.is_open()) restored.close(Check::unchecked);
  return result;
}

// An entry must never replace the archive being read (the work files' names are unsafe).
// An entry restored ahead is created next, with nothing that waits since its directories
// were made: where nothing is at its name, its file is made new here, which is no other
// file, and its create takes it.
bool replaces_archive(RestoreRun& run, const std::string& destination, const RestoreSteps& steps) {
  if (steps.prepared_ahead() && run.dos.make_new_file(destination)) return false;
  const std::string target_path = run.dos.existing_host_path(destination, steps.prepared_ahead());
  return !target_path.empty() && run.source.is_same_file(target_path);
}

// Removes a file made new for an entry's create when a stop comes before that create (a
// Ctrl-Break at the console write between them), so that nothing is left at its name.
class MadeFileDiscard {
 public:
  explicit MadeFileDiscard(Dos& dos) : dos_(dos) {}
  ~MadeFileDiscard() { dos_.discard_made_file(); }
  MadeFileDiscard(const MadeFileDiscard&) = delete;
  MadeFileDiscard& operator=(const MadeFileDiscard&) = delete;

 private:
  Dos& dos_;  // the run's services, which hold the made file
};

}  // namespace

void extract_entry(RestoreRun& run, RestoreSteps& steps) {
  Dos& dos = run.dos;
  Console& console = dos.console();
  const MadeFileDiscard discard(dos);
  const StoredPath stored = steps.read_path();
  const bool path_is_safe = is_safe_stored_path(stored);
  // Made for every entry: a directory may have been swapped for a link since the last
  // one. A directory that cannot be made leaves its error pending; the record read
  // reports it.
  if (path_is_safe && !stored.path.empty()) create_path(dos, stored.path);
  const EntryRecord record = steps.read_record();
  write_entry_line_start(console, "Extacting ", record, steps);
  const std::string name = record.file_name();
  if (!is_extractable(stored, name) || replaces_archive(run, stored.path + name, steps)) {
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
                                                           : restore_decoded(run, steps, record, destination, file);
  finish_destination(run, file, result, record);
}

void test_entry(RestoreRun& run, RestoreSteps& steps) {
  steps.read_path();
  const EntryRecord record = steps.read_record();
  write_entry_line_start(run.dos.console(), "Testing ", record, steps);
  if (record.orig_size == 0) {
    // Nothing to restore: its data is passed over. A compressed method restores no bytes
    // from any payload; a raw entry restores its payload, which must then be empty.
    steps.skip_data(record);
    write_crc_verdict(run, record.method != METHOD_RAW || (record.comp_size == 0 && record.crc32 == 0));
    return;
  }
  write_crc_verdict(run, restore_tested(run, steps, record).matches(record));
}


int64_t complete_restored_file(Dos& dos, const EntryRecord& record, const std::string& name, DosFile& restored) {
  if (restored.is_open()) {
    dos.io().check_pending();  // where the file was opened again by name
  } else {
    restored.open_existing(name, Check::checked, Links::refuse);
  }
  const int64_t size = restored.size(Check::checked);
  if (size + 1 == record.orig_size) {
    restored.seek(size, Check::checked);
    restored.write(&record.last_byte, 1, Check::checked);
    return size + 1;
  }
  return size;
}

}  // namespace ixo
