// test_memory and write_checked_copy: the steps both add paths share.
#include "cli/add/add_steps.h"

#include <algorithm>

#include "cli/error_report.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {

void test_memory(Dos& dos) {
  if (dos.free_memory() < MIN_FREE_MEMORY) report_error(dos, REPORT_NO_MEMORY);
}

void test_memory(AddRun& run) {
  // Far above the stop's threshold, and read this recently: nothing a file's work does moves it there.
  constexpr int64_t ample = int64_t{64} << 20;
  constexpr auto moment = std::chrono::milliseconds(50);
  const auto now = std::chrono::steady_clock::now();
  if (run.reuse_memory_reading && now - run.ample_memory_seen < moment) return;
  const int64_t free = run.dos.free_memory();
  if (free < MIN_FREE_MEMORY) report_error(run.dos, REPORT_NO_MEMORY);
  if (free >= ample) run.ample_memory_seen = now;
}

void write_checked_copy(AddRun& run, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    run.dos.io().check_pending();
    const std::size_t block = std::min<std::size_t>(COPY_BLOCK, bytes.size() - done);
    run.archive.write(bytes.data() + done, static_cast<int32_t>(block), Check::unchecked);
    done += block;
  }
  run.dos.io().check_pending();
}

}  // namespace ixo
