// The directory walker and file collection for Add.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_table.h"
#include "support/platform/dir_search.h"

namespace ixo {

class Dos;

inline constexpr std::size_t MAX_DIR_PATH_LENGTH = 79;

// Receives the directory (as the search saw it), the recorded directory path, the index of
// the directory's SourceDirectory record and an entry.
using WalkVisitor = std::function<void(const std::string& search_dir, const std::string& dir_path, int32_t directory,
                                       const SearchResult&)>;

// Visits the files of `search_dir` matching `file_spec`, then, when `recursive`, each
// subdirectory completely, depth-first in sorted order. `dir_path` is how the directory
// is recorded (".\" and its names, each followed by "\"). `search_dir` is the record
// `directory` of `directories`; each subdirectory entered gets a record there. A directory
// whose entry path would exceed 79 characters, or that cannot be read, is not searched; a
// Skipping line says so where its search would have been. Returns the number of
// directories skipped.
std::size_t walk_directory(Dos& dos, const std::string& search_dir, const std::string& dir_path,
                           std::string_view file_spec, bool recursive, std::vector<SourceDirectory>& directories,
                           int32_t directory, const WalkVisitor& visitor);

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
// saying so. Each collected name is shown followed by a bare CR. Returns the number of
// files and directories skipped (the archive not counted: nothing of the user's is lost).
std::size_t collect_files(Dos& dos, const CollectSettings& settings, std::string_view file_spec, FileTable& table);

}  // namespace ixo
