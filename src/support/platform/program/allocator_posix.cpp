// The allocator settings of a run on a glibc host (mallopt); other C libraries keep their own.
#include "support/platform/program/allocator.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace ixo {
namespace {

// Blocks at least this large are mapped for themselves and unmapped when freed. Fixing it
// also stops glibc from raising it after each large free, which would put the next
// entry's buffers in an arena that never shrinks.
constexpr int MAPPED_BLOCK_BYTES = 1 << 20;
// Arenas the threads share: enough that the workers rarely wait for each other, few
// enough that small freed blocks are reused rather than spread over one arena per thread.
constexpr int ARENAS = 4;

}  // namespace

void return_freed_memory_to_host() {
#if defined(M_ARENA_MAX)
  mallopt(M_MMAP_THRESHOLD, MAPPED_BLOCK_BYTES);
  mallopt(M_TRIM_THRESHOLD, MAPPED_BLOCK_BYTES);
  mallopt(M_ARENA_MAX, ARENAS);
#endif
}

}  // namespace ixo
