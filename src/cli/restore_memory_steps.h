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
  bool prepared_ahead() const override { return true; }
  StoredPath read_path() override;
  EntryRecord read_record() override;
  void skip_data(const EntryRecord&) override {}
  RestoreResult write_raw(const EntryRecord& record, const std::string& destination, DosFile& file) override;
  // The work files are not written.
  void store_side_data(const EntryRecord&) override {}
  void skip_side_data(const EntryRecord&) override {}
  void store_payload(const EntryRecord&, const std::string&, DosFile&) override {}
  void close_payload(DosFile&) override {}
  bool decompress_payload(const EntryRecord& record) override;
  bool decode_restored_file(const EntryRecord& record, const std::string& destination, DosFile& restored) override;
  int64_t complete_file(const EntryRecord& record, const std::string& name, DosFile& restored) override;
  RestoreResult restored_result(bool, int64_t, DosFile&) override { return entry_.result; }

 private:
  RestoreRun& run_;             // the run
  const PreparedEntry& entry_;  // the entry and its restored bytes
};

}  // namespace ixo
