// The add steps of a file prepared in memory ahead of its turn.
#pragma once

#include <span>

#include "cli/add/add_steps.h"

namespace ixo {

// Repeats the checked stops of the work-file path where its steps would meet them (a
// pending error of the archive's unchecked writes), shows the compressor's progress
// figures, and appends the side data and payload held in memory.
class AddMemorySteps : public AddSteps {
 public:
  AddMemorySteps(AddRun& run, const PreparedFile& prepared) : run_(run), prepared_(prepared) {}
  bool has_bytes() const override { return prepared_.size > 0; }
  AddPath choose_path() override;
  void filter(AddPath) override {}
  void confirm_filtered() override;
  void compress(AddPath path, ProgressDisplay& progress) override;
  void write_side_data(AddPath path, EntryRecord& record) override;
  bool write_payload(EntryRecord& record) override;

 private:
  AddRun& run_;                   // the run: archive, buffer, hooks
  const PreparedFile& prepared_;  // the file's filtered, compressed and raw bytes
};

}  // namespace ixo
