// The one way the program ends early: an exception carrying the exit status and the text to print.
#pragma once

#include <string>

namespace ixo {

// Thrown wherever the program must stop (a failed checked I/O operation, report_error,
// Ctrl-Break, memory). Only main catches it: it writes `console_text` to standard output
// and exits with `exit_status`. Destructors run on the way, so files are closed, the
// terminal mode is restored and the work files are deleted on every path.
struct ProgramStop {
  int exit_status;           // process exit status
  std::string console_text;  // written to the console verbatim before exiting
};

// The stop of a memory request that could not be met (runtime error 203): the program
// ends as on any stop; the library, which must not end its caller, tells it apart by type.
struct OutOfMemoryStop : ProgramStop {};

}  // namespace ixo
