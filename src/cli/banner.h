// The banner, the usage text and the credits screen.
#pragma once

#include <string>

namespace ixo {

class Console;

// The banner's first line: the program's credit, 80 columns wide, "FREEWARE!" from
// column 55 and the release date from column 71.
std::string banner_first_line();
// The banner, printed on every run before anything else.
void write_banner(Console& console);
// The usage text, printed after the banner when there are no parameters.
void write_usage(Console& console);
// The options the host build adds, printed under the usage by --help.
void write_host_options(Console& console);
// The "1" command: the credits screen; ends the program with status 0 without deleting
// the work files.
[[noreturn]] void show_credits(Console& console);

}  // namespace ixo
