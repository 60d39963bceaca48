// How the process's allocator treats freed memory: returned to the host, not kept per thread.
#pragma once

namespace ixo {

// Called once at program start, before any worker thread exists. Buffers of a megabyte
// and more are taken from and returned to the host directly, and the threads share a few
// allocator arenas, so memory an entry freed is not kept by the thread that freed it:
// a run's peak is what it holds, whatever the number and sizes of its entries.
void return_freed_memory_to_host();

}  // namespace ixo
