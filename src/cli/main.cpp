// The ixo program: banner, parsing, dispatch, and turning every stop into an exit status.

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/add/add_command.h"
#include "cli/banner.h"
#include "cli/command_line.h"
#include "cli/error_report.h"
#include "cli/extract_command.h"
#include "cli/list_command.h"
#include "archive/work_files.h"
#include "support/platform/program/directory_lock.h"
#include "support/platform/program/allocator.h"
#include "support/platform/cpu_count.h"
#include "support/platform/dos.h"
#include "support/platform/program/host_file_status.h"
#include "support/platform/program/working_directory.h"
#include "support/platform/program_stop.h"

namespace ixo {
namespace {

// "-C DIR": the command works in DIR, which must exist; the work files and the lock are
// there. A relative archive name is first made absolute from the starting directory (its
// components are found there exactly as given, the name's own part as before), so that it
// keeps naming the archive the user meant.
void enter_directory(Dos& dos, Options& options, const std::string& directory) {
  const std::string& name = options.archive_name;
  const bool from_root = !name.empty() && (name[0] == '/' || name[0] == '\\');
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  std::string start;
  if (!from_root && !has_drive) {
    start = current_directory();
    if (start.back() != '/') start += '/';
  }
  change_directory(directory);
  dos.current_directory_changed();
  options.archive_name = start + name;
}

void run_command(Dos& dos, const std::vector<std::string>& parameters) {
  Console& console = dos.console();
  // "--version" and "-V" alone: the banner's first line, and nothing else is done.
  if (parameters.size() == 1 && (parameters[0] == "--version" || parameters[0] == "-V")) {
    console.write(banner_first_line() + "\r\n");
    console.flush();
    throw ProgramStop{0, ""};
  }
  write_banner(console);
  // "--help" and "-h" alone also show the usage and the host's options; they then end like
  // an unknown command.
  const bool help = parameters.size() == 1 && (parameters[0] == "--help" || parameters[0] == "-h");
  if (parameters.empty() || help) write_usage(console);
  if (help) write_host_options(console);
  CommandLine line = parse_command_line_and_directory(parameters, [&dos](const std::string& name) {
    return host_file_exists(dos.host_path(name));
  });
  Options& options = line.options;
  if (options.command == "1") show_credits(console);
  if (line.directory) enter_directory(dos, options, *line.directory);
  // Every other run ends by deleting the work files of its directory, so it holds the
  // directory's lock from here to its end; the credits touch nothing.
  const DirectoryLock lock(console, WORK_FILE_NAMES);
  if (!options.command.empty() && options.command[0] == 'A') {
    run_add(dos, options);
  } else if (options.command == "L") {
    list_archive(dos, options);
  } else if (options.command == "X") {
    extract_archive(dos, options, RestoreWorkers{usable_cpu_count()});
  } else if (options.command == "T") {
    test_archive(dos, options, RestoreWorkers{usable_cpu_count()});
  }
  // A command never ends with status 0 while an I/O error is pending.
  dos.io().check_pending();
  report_error(dos, REPORT_OK);
}

// Writes the text of the stop that ended the run; a second Ctrl-Break changes nothing.
void write_stop_text(Console& console, const ProgramStop& stop) {
  try {
    console.write(stop.console_text);
    console.flush();
  } catch (const ProgramStop&) {
  }
}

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
      io_error_stop(ERR_OUT_OF_MEMORY, "memory");
    }
  } catch (const ProgramStop& stop) {
    write_stop_text(console, stop);
    if (stop.exit_status != 0 || !console.write_failed()) return stop.exit_status;
    // A run whose console output was lost did not succeed: runtime error 101, whose own
    // text is most likely lost as well.
    try {
      io_error_stop(ERR_WRITE_FAULT, "write console");
    } catch (const ProgramStop& failure) {
      write_stop_text(console, failure);
      return failure.exit_status;
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out even for the message: write it without allocating.
    console.flush();
    console.write_unbuffered("Runtime error 203 at memory.\r\n");
    return ERR_OUT_OF_MEMORY;
  }
  return 0;
}

}  // namespace
}  // namespace ixo

int main(int argc, char** argv) { return ixo::run_program(argc, argv); }
