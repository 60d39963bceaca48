// The progress figure shown while a file is compressed or restored.
#pragma once

#include <cstdint>
#include <vector>

namespace ixo {

class Console;

// Progress reports kept in order to be shown later: equal successive counts are one run,
// one element however long the file.
class ProgressLog {
 public:
  struct Run {
    int32_t count = 0;  // the byte count of each report
    int64_t times = 0;  // how many reports in a row
  };
  void record(int32_t count) {
    if (runs_.empty() || runs_.back().count != count) runs_.push_back({count, 0});
    ++runs_.back().times;
  }
  const std::vector<Run>& runs() const { return runs_; }
  void clear() { runs_.clear(); }

 private:
  std::vector<Run> runs_;  // the reports, in order
};

// Adds each reported count to `progress_count` and shows progress_count / divisor * 100
// with no decimals in a field of 3, then three backspaces; the mode of the report is
// ignored. The console is flushed when the figure shown changes: a figure written again
// waits in the console's buffer (one system call per figure, not per block). Used as
// add_progress (divisor: the file's size) and restore_progress (divisor: the entry's
// orig_size).
class ProgressDisplay {
 public:
  ProgressDisplay(Console& console, int32_t divisor) : console_(&console), divisor_(divisor) {}
  void report(int32_t count, uint8_t mode);
  // The same figure without flushing, for reports made all at once.
  void report_unflushed(int32_t count);
  // Keeps a report whose figure may not be shown yet; nothing is written or counted.
  void hold(int32_t count);
  // Shows the held reports in order, the same bytes as reported live, with one flush.
  void write_held();
  // Shows the reports of `log` in the same way.
  void write_log(const ProgressLog& log);
  int32_t progress_count() const { return progress_count_; }

 private:
  Console* console_;            // where the figure is shown
  int32_t divisor_;             // bytes that make 100%
  int32_t progress_count_ = 0;  // bytes reported so far, 32-bit as on the original
  double flushed_figure_ = -1;  // the rounded figure last flushed; -1 before the first
  ProgressLog held_;            // reports held, in order
};

}  // namespace ixo
