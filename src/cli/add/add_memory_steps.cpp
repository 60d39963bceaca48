// The add steps from memory: what was prepared ahead, written with the checks of the work-file path.
#include "cli/add/add_memory_steps.h"

#include "cli/progress_display.h"
#include "engine/input_stage.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {

// Compresses nothing: the stream is already in prepared_, so this only replays the progress
// figures, full blocks first and then the remainder.
void AddMemorySteps::compress(AddPath, ProgressDisplay& progress) {
  // The compressor's reports, one per input block.
  constexpr int32_t block_size = InputStage::INPUT_BLOCK;
  for (int32_t block = 0; block < prepared_.compressed_input / block_size; ++block) {
    progress.report_unflushed(block_size);
  }
  // Runs even when the remainder is 0: an input of exactly two blocks gives two full reports, then
  // one of 0.
  progress.report_unflushed(prepared_.compressed_input % block_size);
}

// Side data goes ahead of the payload; the local record is dropped. Setting written_ makes
// write_side_data and write_payload skip their copies until not_written() clears it.
bool AddMemorySteps::append_entry_bytes(std::vector<uint8_t>& out) {
  EntryRecord record;
  const EncodedEntry entry = encode_entry(prepared_, prepared_.source, record);
  if (prepared_.size > 0 && prepared_.path == AddPath::delta) out.insert(out.end(), entry.side.begin(), entry.side.end());
  out.insert(out.end(), entry.payload.begin(), entry.payload.end());
  written_ = true;
  return true;
}

void AddMemorySteps::write_side_data(AddPath path, EntryRecord& record) {
  const EncodedEntry entry = encode_entry(prepared_, prepared_.source, record);
  if (path == AddPath::delta && !written_) write_checked_copy(run_, entry.side);
}

// Calls encode_entry even when the bytes are already out, since the caller's record is handed to
// it here. The result is the change flag from preparation, not the success of the write.
bool AddMemorySteps::write_payload(EntryRecord& record) {
  const EncodedEntry entry = encode_entry(prepared_, prepared_.source, record);
  if (!written_) write_checked_copy(run_, entry.payload);
  return prepared_.changed;
}

void AddMemorySteps::reach(CheckedPoint) { run_.dos.io().check_pending(); }

}  // namespace ixo
