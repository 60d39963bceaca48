// The directory walk of collection: a directory's files, then its subdirectories, in the order Add collects them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform/dir_search.h"
#include "support/platform/source_files.h"

namespace ixo {

class Console;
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
// Skipping line on the run's console says so where its search would have been.
// `files_visited`, when given, is called after each directory's files were visited, before
// its subdirectories are searched. Returns the number of directories skipped.
std::size_t walk_directory(Dos& dos, const std::string& search_dir, const std::string& dir_path,
                           std::string_view file_spec, bool recursive, std::vector<SourceDirectory>& directories,
                           int32_t directory, const WalkVisitor& visitor,
                           const std::function<void()>& files_visited = {});

// "Skipping NAME: REASON" and CR LF, for a file or directory that is not collected.
void show_skipped(Console& console, const std::string& shown, std::string_view reason);

}  // namespace ixo
