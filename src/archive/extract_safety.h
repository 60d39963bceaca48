// Vetting of an archive entry's path and name before Extract writes anything for it.
#pragma once

#include <string_view>

#include "archive/archive_format.h"

namespace ixo {

// True when an EntryPath stays below the extraction directory and away from the work
// files: it does not start with "\" or "/", holds no drive (":") and no control byte
// (0-31, 127), and none of its components (separated by "\" or "/", the final separator
// optional) is empty, made of dots only ("." and "..", and "..." and longer, which old
// DOS versions took as further parent directories) or a work file's name (ignoring case
// and trailing dots). The empty path is safe.
bool is_safe_entry_path(std::string_view path);

// True when a file name (the record's name up to its first zero byte) names a file of
// the entry's directory: not empty, not made of dots only, not a work file's name
// (ignoring case and trailing dots), and free of "\", "/", ":" and control characters
// (bytes 1-31 and 127).
bool is_safe_entry_name(std::string_view name);

// Whether a stored path (its length byte at most MAX_DIR_PATH) is safe to create.
bool is_safe_stored_path(const StoredPath& path);

// Whether an entry may be extracted: its stored path and its name are safe.
bool is_extractable(const StoredPath& path, std::string_view name);

}  // namespace ixo
