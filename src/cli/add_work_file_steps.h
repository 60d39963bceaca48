// The add steps through the work files: the source streamed through the filter into
// "$$temp~~.dat", compressed into "~~temp$$.dat", side data in "~~temp$$.out".
#pragma once

#include <string>

#include "cli/add_steps.h"
#include "cli/source_tally.h"
#include "support/platform/dos_file.h"

namespace ixo {

// The entry is made from what the pass that read the source delivered (SourceTally):
// when the file changed so that its filter's output no longer restores it (it stopped
// being text, is no longer of the transposed size, or needs more side data than the
// record holds), it is compressed again directly.
class AddWorkFileSteps : public AddSteps {
 public:
  AddWorkFileSteps(AddRun& run, const FileTableEntry& file);
  bool has_bytes() const override { return true; }
  AddPath choose_path() override;
  void filter(AddPath path) override;
  void confirm_filtered() override;
  void compress(AddPath path, ProgressDisplay& progress) override;
  void write_side_data(AddPath path, EntryRecord& record) override;
  bool write_payload(EntryRecord& record) override;

 private:
  void compress_work_file(const std::string& input, ProgressDisplay& progress);
  // Compresses the source itself (method 1, no side data), its reads in a fresh tally.
  void compress_direct(EntryRecord& record);
  // Copies the whole of work_ into the archive through the copy buffer.
  void copy_into_archive();

  AddRun& run_;                 // the run: archive, buffer, hooks
  const FileTableEntry& file_;  // the file being added
  const std::string source_;    // its DOS source name
  DosFile work_;                // the source or a work file being read
  SourceTally tally_;           // what the pass that read the source delivered
};

}  // namespace ixo
