// The restore steps through the work files: copies out of the archive, file-to-file decoders.
#include "cli/restore_work_file_steps.h"

#include <algorithm>

#include "archive/entry_decoder.h"
#include "archive/work_files.h"
#include "cli/progress_display.h"
#include "engine/file_compression.h"
#include "support/crc32.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {

// Reads at the archive's current position, which each later step moves on, so the steps must run
// in the order the entry is stored.
StoredPath RestoreWorkFileSteps::read_path() { return read_entry_path(run_.archive); }

EntryRecord RestoreWorkFileSteps::read_record() { return read_entry_record(run_.archive); }

// Side data comes before the payload, and passing over both leaves the archive at the next entry.
void RestoreWorkFileSteps::skip_data(const EntryRecord& record) {
  const EntryData data = entry_data(record);
  skip_archive_bytes(run_.dos, run_.archive, data.side);
  skip_archive_bytes(run_.dos, run_.archive, data.payload);
}

void RestoreWorkFileSteps::store_side_data(const EntryRecord& record) {
  DosFile side(run_.dos);
  side.create(WORK_SIDE, Check::checked);
  copy_archive_bytes(run_.dos, run_.archive, side, record.side_length, run_.buffer);
  side.close(Check::checked);
}

// The file stays open because write_raw takes its CRC through the same descriptor, and Test
// completes a raw entry on it.
void RestoreWorkFileSteps::store_payload(const EntryRecord& record, const std::string& name, DosFile& payload) {
  payload.create(name, Check::checked);
  copy_archive_bytes(run_.dos, run_.archive, payload, record.comp_size, run_.buffer);
}

bool RestoreWorkFileSteps::decompress_payload(const EntryRecord& record) {
  Dos& dos = run_.dos;
  ProgressDisplay progress(dos.console(), record.orig_size);
  // A negative orig_size becomes a limit of 0.
  const int32_t result = decompress_file(
      dos, run_.hooks, WORK_FILTERED, WORK_STREAM,
      [&progress](int32_t count, uint8_t mode) { progress.report(count, mode); }, std::max<int64_t>(record.orig_size, 0));
  // The decompressor must have left its output: a checked open and close. The decoder's
  // open of it, which comes next, takes this descriptor.
  DosFile stream(dos);
  stream.open_read_only(WORK_STREAM, Check::checked);
  stream.close_for_reopen(Check::checked);
  // For other methods an exceeded limit is not reported here; their verdict rests on the restored
  // file's length and CRC.
  const bool decoded = record.method == METHOD_DATA || record.method == METHOD_TEXT;
  return !decoded || result != OUTPUT_LIMIT_EXCEEDED;
}

bool RestoreWorkFileSteps::decode_restored_file(const EntryRecord& record, const std::string& destination, DosFile& restored) {
  Dos& dos = run_.dos;
  // In Test the destination has the payload copy's name, so this must follow decompress_payload,
  // which has finished reading that copy.
  switch (restore_kind(record)) {
    case RestoreKind::transposed:
    case RestoreKind::delta:
    case RestoreKind::text: return decode_filter_file(dos, record, WORK_STREAM, destination, restored);
    case RestoreKind::plain: copy_whole_file(dos, WORK_STREAM, destination, restored, run_.buffer); break;
    case RestoreKind::raw:
    // No file is created here, so `restored` stays closed and complete_file opens the one of that
    // name.
    case RestoreKind::unknown: break;
  }
  return true;
}

RestoreResult RestoreWorkFileSteps::write_raw(const EntryRecord& record, const std::string& destination, DosFile& file) {
  skip_side_data(record);
  // The payload is the file: comp_size bytes, every one copied or the program stops.
  store_payload(record, destination, file);
  // The length is comp_size, not orig_size, and last_byte is not appended, since complete_file is
  // not part of this path.
  return {true, record.comp_size, file_crc32(file)};
}

void RestoreWorkFileSteps::skip_side_data(const EntryRecord& record) {
  skip_archive_bytes(run_.dos, run_.archive, entry_data(record).side);
}

void RestoreWorkFileSteps::close_payload(DosFile& payload) { payload.close(Check::checked); }

// With orig_size 100, a file of 99 bytes gains last_byte and gives 100, while one of 98 is left
// alone and gives 98.
int64_t RestoreWorkFileSteps::complete_file(const EntryRecord& record, const std::string& name, DosFile& restored) {
  return complete_restored_file(run_.dos, record, name, restored);
}

// Runs after complete_file, while the file is still open, so that the CRC takes in an appended
// last_byte.
RestoreResult RestoreWorkFileSteps::restored_result(bool within_size, int64_t length, DosFile& restored) {
  return {within_size, length, file_crc32(restored)};
}

}  // namespace ixo
