// Whether commands may work ahead of the work files: limits and creatable work files.
#pragma once

namespace ixo {

class Dos;

// Whether the work files can be created as the work-file path creates them: each is
// missing or a writable regular file, in a directory where files can be created.
bool work_files_creatable(Dos& dos);

// Whether a command may keep its files' work in memory ahead of the work-file path: only
// where that path cannot stop at a work file the memory path skips, and where held
// memory cannot change what the free-memory test sees. That is, under no address-space
// or file-size limit, with the work files creatable.
bool may_work_ahead(Dos& dos);

}  // namespace ixo
