// Parsing of the command line into Options.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace ixo {

// Parses the parameters after the program name. `names_existing` tells whether a parameter
// names an existing file or directory: a parameter right after the command that starts
// with "/" is a switch only when it holds no further "/" and names nothing that exists.
// The archive name and the file specifications are handed on in code page 437.
Options parse_command_line(const std::vector<std::string>& parameters,
                           const std::function<bool(const std::string&)>& names_existing);

// The archive name as the commands use it: upper-cased (never cut), ".IXO"
// appended when it has no dot, "IXO" when its first dot is its last character.
std::string make_archive_name(const std::string& parameter);

}  // namespace ixo
