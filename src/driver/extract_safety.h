// Vetting of an archive entry's path and name before Extract writes anything for it.
#pragma once

#include <string_view>

namespace ixo {

// True when an EntryPath stays below the extraction directory: it does not start with
// "\" or "/", holds no drive (":"), and none of its components (separated by "\" or "/",
// the final separator optional) is empty or made of dots only ("." and "..", and "..."
// and longer, which old DOS versions took as further parent directories). The empty
// path is safe.
bool is_safe_entry_path(std::string_view path);

// True when a file name (the record's name up to its first zero byte) names a file of
// the entry's directory: not empty, not made of dots only, and free of "\", "/", ":"
// and control characters (bytes 1-31 and 127).
bool is_safe_entry_name(std::string_view name);

}  // namespace ixo
