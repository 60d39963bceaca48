// The add steps of a large file with its filter on a thread of its own beside the match search.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/add/add_work_file_steps.h"
#include "support/platform/dos_file.h"
#include "support/platform/io_errors.h"

namespace ixo {

// The work-file steps with the filter (for a file without one, the plain reads) on a
// thread of its own, feeding the parallel compressor in blocks instead of the filtered
// work file; the side data stays in memory. On the text path the progress figures are
// held until the filter has read the whole source, so that a failure of that read stops
// the run before any figure, as the checked look at the filtered file does on one CPU.
// Where the system gives no thread, the steps go on as the work-file steps.
class AddFilterThreadSteps : public AddWorkFileSteps {
 public:
  AddFilterThreadSteps(AddRun& run, const FileTableEntry& file, SourceOpener& sources);
  void filter(AddPath path) override;
  void confirm_filtered() override {}
  void compress(AddPath path, ProgressDisplay& progress) override;
  void write_side_data(AddPath path, EntryRecord& record) override;
  // The text path's look at the filtered file, which the thread has not written, and the
  // side file, which it kept in memory: a stop on a pending error.
  void reach(CheckedPoint point) override;

 private:
  // The whole pass of the work-file steps, where no thread could be had.
  void compress_after_whole_pass(AddPath path, ProgressDisplay& progress);

  DosFile filtered_source_;    // the source as the filter thread reads it
  std::vector<uint8_t> side_;  // the delta path's distance bytes, at most MAX_SIDE_LENGTH + 1
  int64_t side_length_ = 0;    // how many there were
  IoErrors filter_errors_;     // what failed on the filter's thread, taken over after it
  bool whole_pass_ = false;    // no thread could be had: the work-file steps' whole pass ran
};

}  // namespace ixo
