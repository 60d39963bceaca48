// The options of one run, set once by the command-line parser and read by the commands.
#pragma once

#include <string>
#include <vector>

namespace ixo {

struct Options {
  std::string command;                 // first parameter, upper-cased (at most 40 characters)
  bool recurse = false;                // /R: the walker descends into subdirectories
  bool beat_time = false;              // /B: List shows beat times
  bool no_multimedia = false;          // /MM: Add does not apply the delta filter
  std::string archive_name;            // the archive as the commands open or create it
  std::vector<std::string> file_specs; // the file specifications after the archive name, unchanged
};

}  // namespace ixo
