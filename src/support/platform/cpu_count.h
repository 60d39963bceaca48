// How many CPUs the process may run on, and the limits under which work must not run ahead.
#pragma once

namespace ixo {

// The CPUs in the process's affinity mask (so `taskset` limits it); at least 1.
int usable_cpu_count();

// True when the process runs under an address-space limit: work ahead in memory would
// change what the free-memory test sees, so commands then work one file at a time.
bool address_space_limited();

// True under a file-size limit: work files written one file at a time meet it at
// their own writes, so commands then work one file at a time.
bool file_size_limited();

// True when a new file can be created in `directory` (probed with an unnamed file, so
// nothing is left behind and the directory is not modified).
bool can_create_files_in(const char* directory);

}  // namespace ixo
