// restore_progress: the running percentage of a decompression, backed over by three backspaces.
#include "driver/restore_progress.h"

#include "support/platform/console.h"

namespace ixo {

void restore_progress(RestoreProgress& progress, int32_t count, uint8_t /*mode*/) {
  // A 32-bit count that wraps as the stored field would, never undefined overflow.
  progress.progress_count =
      static_cast<int32_t>(static_cast<uint32_t>(progress.progress_count) + static_cast<uint32_t>(count));
  Console& console = *progress.console;
  console.write_real(static_cast<double>(progress.progress_count) / progress.orig_size * 100, 3, 0);
  console.write("\b\b\b");
  console.flush();
}

}  // namespace ixo
