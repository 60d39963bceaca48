// The end signal's cut-back on Windows: the handle and its length in lock-free atomics that
// the console control handler's thread may read.
#include "support/platform/end_signal_cut_back.h"

#include <atomic>

#include "support/platform/win32_support.h"

namespace ixo {
namespace {

// Process-wide because console control events are: the file cut back, and to how many bytes.
std::atomic<int> cut_fd{-1};
std::atomic<int64_t> cut_length{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

}  // namespace

void cut_back_on_end_signal(int fd, int64_t length) {
  cut_length.store(length);
  cut_fd.store(fd);
}

void cut_back_for_end_signal() {
  if (const int fd = cut_fd.load(); fd >= 0) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = cut_length.load();
    SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &end, sizeof end);
  }
}

}  // namespace ixo
