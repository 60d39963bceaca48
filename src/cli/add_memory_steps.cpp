// The add steps from memory: what was prepared ahead, written with the checks of the work-file path.
#include "cli/add_memory_steps.h"

#include "cli/progress_display.h"
#include "engine/input_stage.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {

AddPath AddMemorySteps::choose_path() {
  run_.dos.io().check_pending();  // every path starts with a checked operation on the source
  return prepared_.path;
}

void AddMemorySteps::confirm_filtered() { run_.dos.io().check_pending(); }

void AddMemorySteps::compress(AddPath, ProgressDisplay& progress) {
  // The compressor's reports, one per input block.
  constexpr int32_t block_size = InputStage::INPUT_BLOCK;
  for (int32_t block = 0; block < prepared_.compressed_input / block_size; ++block) progress.report_unflushed(block_size);
  progress.report(prepared_.compressed_input % block_size, 0);
  run_.dos.io().check_pending();
}

void AddMemorySteps::write_side_data(AddPath path, EntryRecord& record) {
  record.side_length = 0;
  if (path != AddPath::delta) return;
  record.side_length = static_cast<uint16_t>(prepared_.side.size());
  write_checked_copy(run_, prepared_.side);
}

bool AddMemorySteps::write_payload(EntryRecord& record) {
  run_.dos.io().check_pending();
  record.orig_size = prepared_.size;
  record.crc32 = prepared_.crc32;
  record.last_byte = prepared_.last_byte;
  // Raw fallback only when the stream is strictly longer than the file.
  const bool raw = static_cast<int64_t>(prepared_.stream.size()) > record.orig_size;
  if (raw) record.method = METHOD_RAW;
  const std::vector<uint8_t>& payload = raw ? prepared_.source : prepared_.stream;
  record.comp_size = static_cast<int32_t>(payload.size());
  write_checked_copy(run_, payload);
  return prepared_.changed;
}

}  // namespace ixo
