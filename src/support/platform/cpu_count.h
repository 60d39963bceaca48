// How many CPUs the process may run on.
#pragma once

namespace ixo {

// The CPUs in the process's affinity mask (so `taskset` limits it); at least 1.
int usable_cpu_count();

// True when the process runs under an address-space limit: work ahead in memory would
// change what the free-memory test sees, so commands then work one file at a time.
bool address_space_limited();

}  // namespace ixo
