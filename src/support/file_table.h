// The FileTable: every file Add archives, in the order the walker found them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "support/platform/source_files.h"

namespace ixo {

// One collected file, from its directory search result.
struct FileTableEntry {
  uint8_t attributes = 0;  // DOS attribute byte
  uint32_t timestamp = 0;  // DOS packed date and time
  int64_t modified_ns = 0; // host modification time when collected, to notice a change
  int32_t size = 0;        // bytes
  std::string name;        // DOS name, "." appended when it has none (at most 12 characters)
  std::string dir_path;    // ".\" and the recorded directories, each followed by "\"
  std::string source_dir;  // where the file is opened: dir_path, or the directory a
                           // file specification named, with its subdirectories
  SourceLocation source;   // where it is opened again, below the directories collected

  // The name under which the file is opened.
  std::string source_name() const { return source_dir + name; }
  // The entry's path in the archive: dir_path without its leading ".\".
  std::string entry_path() const { return dir_path.substr(2); }
};

// The table owns its entries; it has no fixed capacity.
struct FileTable {
  std::deque<FileTableEntry> entries;   // in the order found; an entry never moves once added
  std::vector<SourceDirectory> directories;  // the directories they were found in
};

}  // namespace ixo
