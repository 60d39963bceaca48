// Parsing of the command line: command word, switches right after it, archive name, file specifications.
#include "cli/command_line.h"

#include "support/platform/dos_names.h"
#include "support/upper_copy.h"

namespace ixo {

// Only the first dot decides, searched for in the whole converted name, directories included:
// "data" and "data." both become "DATA.IXO", while "data.old" becomes "DATA.OLD" and gets nothing
// appended.
std::string make_archive_name(const std::string& parameter) {
  std::string name = upper_copy(dos_path_from_host(parameter));
  const std::size_t first_dot = name.find('.');
  if (first_dot == std::string::npos) {
    name += ".IXO";
  } else if (first_dot + 1 == name.size()) {
    name += "IXO";
  }
  return name;
}

Options parse_command_line(const std::vector<std::string>& parameters,
                           const std::function<bool(const std::string&)>& names_existing) {
  return parse_command_line_and_directory(parameters, names_existing).options;
}

CommandLine parse_command_line_and_directory(const std::vector<std::string>& parameters,
                                             const std::function<bool(const std::string&)>& names_existing) {
  CommandLine line;
  Options& options = line.options;
  if (!parameters.empty()) options.command = upper_copy(parameters[0]);
  std::size_t next = 1;
  while (next < parameters.size()) {
    const std::string& parameter = parameters[next];
    // The empty test has to come first, as the next one reads the first character. Whatever ends
    // this loop is left at next, to be taken as "-C" or the archive name.
    if (parameter.empty() || parameter[0] != '/') break;
    // "/" also starts absolute host paths: such a parameter is the archive name.
    if (parameter.find('/', 1) != std::string::npos || names_existing(parameter)) break;
    const std::string word = upper_copy(parameter);
    // Switches match in either case and may repeat; an unknown one is passed over without a
    // message.
    if (word == "/R") options.recurse = true;
    if (word == "/B") options.beat_time = true;
    if (word == "/MM") options.no_multimedia = true;
    ++next;
  }
  // Unlike the switches, "-C" is compared as typed, so "-c" is taken as the archive name.
  if (next + 1 < parameters.size() && parameters[next] == "-C") {
    line.directory = parameters[next + 1];
    next += 2;
  }
  options.archive_name = make_archive_name(next < parameters.size() ? parameters[next] : std::string());
  // The increment steps past the archive name. If there was none, next is already at or beyond the
  // end and no specification is added.
  for (++next; next < parameters.size(); ++next) options.file_specs.push_back(dos_path_from_host(parameters[next]));
  return line;
}

}  // namespace ixo
