// The program's run: banner, parsing, dispatch, and turning every stop into an exit status.
#include "driver/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "driver/add_command.h"
#include "driver/banner.h"
#include "driver/command_line.h"
#include "driver/error_report.h"
#include "driver/extract_command.h"
#include "driver/list_command.h"
#include "driver/work_files.h"
#include "support/platform/directory_lock.h"
#include "support/platform/allocator.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace ixo {
namespace {

void run_command(Dos& dos, const std::vector<std::string>& parameters) {
  Console& console = dos.console();
  write_banner(console);
  // "--help" and "-h" alone also show the usage; they then end like an unknown command.
  const bool help = parameters.size() == 1 && (parameters[0] == "--help" || parameters[0] == "-h");
  if (parameters.empty() || help) write_usage(console);
  const Options options = parse_command_line(parameters, [&dos](const std::string& name) {
    struct stat info;
    const std::string path = dos.host_path(name);
    return !path.empty() && stat(path.c_str(), &info) == 0;
  });
  if (options.command == "1") show_credits(console);
  // Every other run ends by deleting the work files of its directory, so it holds the
  // directory's lock from here to its end; the credits touch nothing.
  const DirectoryLock lock(console, kWorkFileNames);
  if (!options.command.empty() && options.command[0] == 'A') {
    run_add(dos, options);
  } else if (options.command == "L") {
    list_archive(dos, options);
  } else if (options.command == "X") {
    extract_archive(dos, options);
  } else if (options.command == "T") {
    test_archive(dos, options);
  }
  // A command never ends with status 0 while an I/O error is pending.
  dos.io().check_pending();
  report_error(dos, kReportOk);
}

// Writes the text of the stop that ended the run; a second Ctrl-Break changes nothing.
void write_stop_text(Console& console, const ProgramStop& stop) {
  try {
    console.write(stop.console_text);
    console.flush();
  } catch (const ProgramStop&) {
  }
}

}  // namespace

int run_program(int argc, char** argv) {
  return_freed_memory_to_host();
  install_break_handler();
  install_end_signal_handlers();
  Console console = Console::standard_output();
  try {
    Dos dos(console);
    const std::vector<std::string> parameters(argv + 1, argv + argc);
    try {
      run_command(dos, parameters);
    } catch (const std::bad_alloc&) {
      io_error_stop(kErrOutOfMemory, "memory");
    }
  } catch (const ProgramStop& stop) {
    write_stop_text(console, stop);
    if (stop.exit_status != 0 || !console.write_failed()) return stop.exit_status;
    // A run whose console output was lost did not succeed: runtime error 101, whose own
    // text is most likely lost as well.
    try {
      io_error_stop(kErrWriteFault, "write console");
    } catch (const ProgramStop& failure) {
      write_stop_text(console, failure);
      return failure.exit_status;
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out even for the message: write it without allocating.
    static constexpr char kMessage[] = "Runtime error 203 at memory.\r\n";
    console.flush();
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, kMessage, sizeof kMessage - 1);
    return kErrOutOfMemory;
  }
  return 0;
}

}  // namespace ixo
