// The allocator of a Windows run: the C run-time's heap is the process heap, which takes
// large blocks from the system and returns them when freed, shared by every thread.
#include "support/platform/program/allocator.h"

namespace ixo {

void return_freed_memory_to_host() {}

}  // namespace ixo
