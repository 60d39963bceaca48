// The restore steps of an entry the look-ahead restored in memory ahead of its turn.
#pragma once

#include "cli/restore/restore_pipeline.h"
#include "cli/restore_steps.h"

namespace ixo {

// Repeats every observable step of the work-file path in the same order: the checked
// reads' reports of a pending error, the progress figures, the destination's create,
// writes and checks (so a destination that cannot be written stops the program at the
// same step with the same code) and last_byte. The work files are not written: every
// end of the run deletes them, so nothing of what they would hold can be seen.
class RestoreMemorySteps : public RestoreSteps {
 public:
  RestoreMemorySteps(RestoreRun& run, const PreparedEntry& entry) : run_(run), entry_(entry) {}
  StoredPath read_path() override;
  EntryRecord read_record() override;
  void skip_data(const EntryRecord&) override {}
  RestoreResult write_raw(const EntryRecord& record, const std::string& destination, DosFile& file) override;
  RestoreResult write_decoded(const EntryRecord& record, const std::string& destination, DosFile& file) override;
  RestoreResult test(const EntryRecord& record) override;

 private:
  // The progress figures decompress_file would show, flushed once.
  void replay_progress();
  RestoreRun& run_;             // the run
  const PreparedEntry& entry_;  // the entry and its restored bytes
};

}  // namespace ixo
