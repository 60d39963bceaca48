// The end signal's cut-back: the file and its length in lock-free atomics a handler may read.
#include "support/platform/end_signal_cut_back.h"

#include <unistd.h>

#include <atomic>

namespace ixo {
namespace {

// Process-wide because signals are: the file an end signal cuts back, and to how many bytes.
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
    [[maybe_unused]] const int cut = ftruncate(fd, static_cast<off_t>(cut_length.load()));
  }
}

}  // namespace ixo
