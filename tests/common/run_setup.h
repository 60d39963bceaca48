// Test helpers: how a run of the real ixo binary is set up and what it gave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ixo::test {

// The work files' names, spelt out as the program must use them.
inline constexpr const char* WORK_FILES[] = {"$$temp~~.dat", "~~temp$$.dat", "~~temp$$.out"};
// The line a run writes once while another run holds its directory.
inline const std::string WAITING = "Waiting for another IXO run in this directory\r\n";

// What one run of the program gave.
struct RunResult {
  int status = -1;      // exit status, or 128 + signal number
  std::string output;   // everything written to standard output
  std::string errors;   // everything written to standard error
  int wait_status = 0;  // as waitpid gave it, to tell an exit from an end by a signal (0 on Windows)
};

// How a run of the binary is set up.
struct RunSetup {
  std::string input;                            // standard input: a file holding these bytes
  bool input_on_terminal = false;               // instead, these bytes typed on a pseudo-terminal (POSIX)
  std::string shell_prefix;                     // run by /bin/sh before exec, "ulimit -v 9000;" (POSIX)
  bool one_cpu = false;                         // pinned to one processor, so every command works on one thread
  std::optional<std::uint64_t> file_size_limit; // RLIMIT_FSIZE of the run, in bytes (POSIX)
  bool small_output_pipe = false;               // the output pipe holds one page, so a run that has
                                                // written that much more than the test read waits
};

}  // namespace ixo::test
