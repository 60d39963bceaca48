// The add steps through the work files: the source streamed through the filter into
// "$$temp~~.dat", compressed into "~~temp$$.dat", side data in "~~temp$$.out".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/add/add_steps.h"
#include "cli/add/source_tally.h"
#include "support/platform/dos_file.h"
#include "support/platform/io_errors.h"

namespace ixo {

// The entry is made from what the pass that read the source delivered (SourceTally):
// when the file changed so that its filter's output no longer restores it (it stopped
// being text, is no longer of the transposed size, or needs more side data than the
// record holds), it is compressed again directly. Where the match search has workers,
// the filter runs on a thread of its own, feeding the compressor in blocks instead of
// the filtered work file (a file without a filter is read there too); the side data
// stays in memory. On the text path the progress
// figures are then held until the filter has read the whole source, so that a failure of
// that read stops the run before any figure, as the checked look at the filtered file
// does on one CPU.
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

 private:
  // The filter's whole pass into the filtered work file.
  void filter_whole(AddPath path);
  // The text path's checked open and close of the filtered work file.
  void confirm_work_file();
  // Whether the search is parallel for this file (compress_work_file's choice).
  bool parallel() const;
  void compress_work_file(const std::string& input, ProgressDisplay& progress);
  // The filter on its own thread from filtered_source_ into the parallel compressor.
  void compress_alongside_filter(AddPath path, ProgressDisplay& progress);
  // Compresses the source itself (method 1, no side data), its reads in a fresh tally.
  void compress_direct(EntryRecord& record);
  // Copies the whole of work_ into the archive through the copy buffer.
  void copy_into_archive();

  AddRun& run_;                 // the run: archive, buffer, hooks
  const FileTableEntry& file_;  // the file being added
  const std::string source_;    // its DOS source name
  DosFile work_;                // the source or a work file being read
  SourceTally tally_;           // what the pass that read the source delivered
  // The filter beside the compressor: its source, opened by filter(), and the side data.
  bool alongside_ = false;        // the source is read on the filter thread in compress()
  DosFile filtered_source_;       // the source as that filter reads it
  std::vector<uint8_t> side_;     // the delta path's distance bytes, at most 0x10000
  int64_t side_length_ = 0;       // how many there were
  IoErrors filter_errors_;        // what failed on the filter's thread, taken over after it
};

}  // namespace ixo
