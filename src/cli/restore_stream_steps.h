// The restore steps of an entry too large for the look-ahead, streamed from the archive without the work files.
#pragma once

#include "cli/restore/restore_pipeline.h"
#include "cli/restore_work_file_steps.h"

namespace ixo {

// For an entry of method 1 or 2 whose data lies whole in the archive (and, for a delta
// entry, whose side data covers every block orig_size can have): this thread decompresses
// the payload straight from the archive's own descriptor, with the progress figures shown
// live as decompress_file shows them, and hands the bytes, at most orig_size, through a
// bounded pipe to a second thread that runs the entry's decoder, the CRC-32 and the
// destination's writes. Memory stays a few MB for any entry size.
//
// Observably it is the work-file path: the same console output, the same destination
// bytes, last_byte, and the same first pending error reported at the same step (a
// destination that cannot be created or written stops after the progress figures). Only
// the destination is created before decompression instead of after it. The decoder
// thread touches the destination and, when a write fails, the run's pending error: the
// main thread leaves both alone until that thread has ended, and the console is the main
// thread's only. Every other entry (a raw one, an unknown method, side data too short, an
// archive cut inside the entry) goes through the work files, as does any entry when the
// decoder thread cannot be started.
class RestoreStreamSteps : public RestoreWorkFileSteps {
 public:
  RestoreStreamSteps(RestoreRun& run, const EntryLayout& layout) : RestoreWorkFileSteps(run), run_(run), layout_(layout) {}
  bool stream_entry(const EntryRecord& record, const std::string* destination, DosFile* file,
                    RestoreResult& result) override;

 private:
  // Whether `record` (as read_record gave it) may be streamed.
  bool streams(const EntryRecord& record) const;
  // Streams the entry; `file` is the destination (Extract) or nullptr (Test). False when
  // nothing was done because the pipe or the decoder thread could not be set up.
  bool stream(const EntryRecord& record, const std::string* destination, DosFile* file, RestoreResult& result);

  RestoreRun& run_;            // the run: console, archive descriptors, pending error
  const EntryLayout& layout_;  // where the look-ahead found the entry's parts
};

}  // namespace ixo
