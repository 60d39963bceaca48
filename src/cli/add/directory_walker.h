// File collection for Add.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_table.h"
#include "support/directory_walk.h"
#include "support/platform/dir_search.h"

namespace ixo {

class Dos;

// What collection needs to know besides the file specification.
struct CollectSettings {
  std::string archive_name;  // the archive as the command line made it
  bool recurse = false;      // /R
};

// Expands one file specification into the table. A specification with a directory part
// is searched there and recorded under that part, lexically normalised with leading "/"
// and ".." components removed. The archive (by name in every directory, and by identity)
// and the work files of the start directory are never collected; another name of the
// archive gets a line saying so. Files over 2^31 - 1 bytes, directories whose entry path
// would exceed 79 characters and directories that cannot be read are skipped with a line
// saying so. Each collected name is shown followed by a bare CR; a directory's names reach
// the console together, as they follow one another without a pause. `files_collected`,
// when given, is called after each directory's files were added to the table. Returns the
// number of files and directories skipped (the archive not counted: nothing of the user's
// is lost).
std::size_t collect_files(Dos& dos, const CollectSettings& settings, std::string_view file_spec, FileTable& table,
                          const std::function<void()>& files_collected = {});

}  // namespace ixo
