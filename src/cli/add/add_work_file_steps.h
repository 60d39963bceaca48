// The add steps through the work files: the source streamed through the filter into
// "$$temp~~.dat", compressed into "~~temp$$.dat", side data in "~~temp$$.out".
#pragma once

#include <cstdint>
#include <string>

#include "cli/add/add_steps.h"
#include "cli/add/source_tally.h"
#include "support/platform/dos_file.h"

namespace ixo {

// Whether a file's match search is spread over workers: where the search has workers and
// the file is longer than one of its segments (the same stream, chosen by speed alone).
// Such a file is compressed with its filter on a thread of its own (AddFilterThreadSteps).
bool searches_in_parallel(const AddRun& run, const FileTableEntry& file);

// The reference: every step through the work files, as on one CPU. The entry is made
// from what the pass that read the source delivered (SourceTally): when the file changed
// so that its filter's output no longer restores it (it stopped being text, is no longer
// of the transposed size, or needs more side data than the record holds), it is
// compressed again directly. Its steps run their checked operations themselves.
class AddWorkFileSteps : public AddSteps {
 public:
  // Every open of the file's source name opens it through `sources`, at most its
  // collected size read, for as long as the steps live.
  AddWorkFileSteps(AddRun& run, const FileTableEntry& file, SourceOpener& sources);
  ~AddWorkFileSteps() override;
  AddWorkFileSteps(const AddWorkFileSteps&) = delete;
  AddWorkFileSteps& operator=(const AddWorkFileSteps&) = delete;
  bool has_bytes() const override { return true; }
  AddPath choose_path() override;
  void filter(AddPath path) override;
  void confirm_filtered() override;
  void compress(AddPath path, ProgressDisplay& progress) override;
  void write_side_data(AddPath path, EntryRecord& record) override;
  bool write_payload(EntryRecord& record) override;
  void reach(CheckedPoint) override {}

 protected:
  // The filter's whole pass into the filtered work file.
  void filter_whole(AddPath path);
  // The text path's checked open and close of the filtered work file.
  void confirm_work_file();
  // Compresses `input` into the stream work file, the match search spread where the
  // search has workers and the file is longer than a segment.
  void compress_work_file(const std::string& input, ProgressDisplay& progress);
  // Closes the source that choose_path left open: the transposed path checks its close.
  void close_chosen_source(AddPath path);
  // Compresses the source itself (method 1, no side data), its reads in a fresh tally.
  void compress_direct(EntryRecord& record);

  AddRun& run_;                 // the run: archive, buffer, hooks
  const FileTableEntry& file_;  // the file being added
  const std::string source_;    // its DOS source name
  DosFile work_;                // the source or a work file being read
  SourceTally tally_;           // what the pass that read the source delivered

 private:
  // Copies the whole of work_ into the archive through the copy buffer.
  void copy_into_archive();
};

}  // namespace ixo
