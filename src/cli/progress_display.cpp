// The progress figure: a percentage written and backed over with three backspaces.
#include "cli/progress_display.h"

#include <cmath>

#include "support/platform/console.h"

namespace ixo {

void ProgressDisplay::report(int32_t count, uint8_t /*mode*/) {
  report_unflushed(count);
  const double figure = std::round(static_cast<double>(progress_count_) / static_cast<double>(divisor_) * 100.0);
  // Comparing rounded figures saves flushes: with a divisor of 1,000,000, a first report of 7000
  // gives 0.7, rounded to 1, and flushes; a second gives 1.4, still 1, and stays buffered.
  if (figure != flushed_figure_) {
    flushed_figure_ = figure;
    console_->flush();
  }
}

void ProgressDisplay::report_unflushed(int32_t count) {
  // Added as unsigned so that a sum past the 32-bit range wraps instead of being undefined signed
  // overflow.
  progress_count_ = static_cast<int32_t>(static_cast<uint32_t>(progress_count_) + static_cast<uint32_t>(count));
  console_->write_real(static_cast<double>(progress_count_) / static_cast<double>(divisor_) * 100.0, 3, 0);
  console_->write("\b\b\b");
}

void ProgressDisplay::hold(int32_t count) { held_.record(count); }

void ProgressDisplay::write_held() {
  write_log(held_);
  held_.clear();
}

void ProgressDisplay::write_log(const ProgressLog& log) {
  for (const ProgressLog::Run& run : log.runs()) {
    for (int64_t i = 0; i < run.times; ++i) report_unflushed(run.count);
  }
  // flushed_figure_ stays as it was, so the next live report may flush a figure already shown.
  console_->flush();
}

}  // namespace ixo
