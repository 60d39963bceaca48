// report_error and write_flushed.
#include "cli/error_report.h"

#include <string>

#include "archive/work_files.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace ixo {

void write_flushed(Dos& dos, std::string_view text) {
  dos.console().write(text);
  dos.console().flush();
}

void delete_work_files(Dos& dos) {
  dos.delete_file(WORK_FILTERED);
  dos.delete_file(WORK_STREAM);
  dos.delete_file(WORK_SIDE);
}

// Code 0 skips only the message: the flush, the deletion and the stop still happen, so a
// successful command can end here too.
void report_error(Dos& dos, uint8_t code) {
  if (code != 0) {
    dos.console().write("Error #" + std::to_string(code) + ":\r\n");
    write_flushed(dos, std::string(report_message(code)) + "\r\n");
  }
  dos.console().flush();
  // This must come before the throw, which leaves the function and hands the status to the
  // caller's handler.
  delete_work_files(dos);
  throw ProgramStop{code, ""};
}

}  // namespace ixo
