// The percentage shown while Extract and Test decompress an entry's payload.
#pragma once

#include <cstdint>

namespace ixo {

class Console;

// Progress of the one entry being restored; reset for every entry.
struct RestoreProgress {
  Console* console = nullptr;  // where the figure is shown
  int32_t orig_size = 0;       // the entry's orig_size: the divisor of the percentage
  int32_t progress_count = 0;  // bytes reported so far for this entry
};

// The engine's progress callback for a restore: adds `count` to progress_count, shows
// progress_count / orig_size * 100 with no decimals in a field of 3, steps back over it
// with three backspaces and flushes, so the entry's message overwrites the figure.
// `mode` is ignored. orig_size must not be 0.
void restore_progress(RestoreProgress& progress, int32_t count, uint8_t mode);

}  // namespace ixo
