// The file an end signal cuts back before the run ends, set by the writer of an archive.
#pragma once

#include <cstdint>

namespace ixo {

// Until cleared, an end signal also cuts the file open on `fd` to `length` bytes
// before the run ends: a signal that stops Add leaves the archive with its complete
// entries only. One file at a time; a negative fd clears it.
void cut_back_on_end_signal(int fd, int64_t length);

// Cuts that file back, if one is set. Safe to call in a signal handler.
void cut_back_for_end_signal();

}  // namespace ixo
