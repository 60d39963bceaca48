// The add steps of a file prepared in memory ahead of its turn.
#pragma once

#include <span>

#include "cli/add/add_steps.h"

namespace ixo {

// Shows the compressor's progress figures and appends the side data and payload held in
// memory; every checked point is a stop on a pending error (of the archive's unchecked
// writes), as the work-file path's checked operations there are.
class AddMemorySteps : public AddSteps {
 public:
  AddMemorySteps(AddRun& run, const PreparedFile& prepared) : run_(run), prepared_(prepared) {}
  bool prepared_ahead() const override { return true; }
  bool append_entry_bytes(std::vector<uint8_t>& out) override;
  void not_written() override { written_ = false; }
  bool has_bytes() const override { return prepared_.size > 0; }
  AddPath choose_path() override { return prepared_.path; }
  void filter(AddPath) override {}
  void confirm_filtered() override {}
  void compress(AddPath path, ProgressDisplay& progress) override;
  void write_side_data(AddPath path, EntryRecord& record) override;
  bool write_payload(EntryRecord& record) override;
  void reach(CheckedPoint point) override;

 private:
  AddRun& run_;                   // the run: archive, buffer, hooks
  const PreparedFile& prepared_;  // the file's filtered, compressed and raw bytes
  bool written_ = false;          // side data and payload went out with the path and record
};

}  // namespace ixo
