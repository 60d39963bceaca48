// The program's run: banner, command line, one command, and the way it ends.
#pragma once

namespace ixo {

// Runs the program on its command line and returns the exit status. Every stop
// (report_error, io_error_stop, Ctrl-Break, memory) ends here.
int run_program(int argc, char** argv);

}  // namespace ixo
