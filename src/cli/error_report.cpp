// report_error, its table of messages, and write_flushed.
#include "cli/error_report.h"

#include <string>

#include "archive/work_files.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace ixo {

std::string_view report_message(uint8_t code) {
  switch (code) {
    case 0: return "";
    case 1: return "Not an IXO archive";
    case 2: return "Wrong header version";
    case 16: return "Not enough memory";
    case 128: return "Cannot open input file";
    case 129: return "Cannot create output file";
    case 130: return "Cannot create temp file";
    case 131: return "Cannot write to output file";
    case 132: return "Cannot write to temp file";
    case 133: return "Cannot read from input file";
    case 134: return "Unsafe path in archive";
    case 135: return "CRC errors in archive";
    case 136: return "File changed while it was read";
    default: return "Unknown error";
  }
}

void write_flushed(Dos& dos, std::string_view text) {
  dos.console().write(text);
  dos.console().flush();
}

void delete_work_files(Dos& dos) {
  dos.delete_file(kWorkFiltered);
  dos.delete_file(kWorkStream);
  dos.delete_file(kWorkSide);
}

void report_error(Dos& dos, uint8_t code) {
  if (code != 0) {
    dos.console().write("Error #" + std::to_string(code) + ":\r\n");
    write_flushed(dos, std::string(report_message(code)) + "\r\n");
  }
  dos.console().flush();
  delete_work_files(dos);
  throw ProgramStop{code, ""};
}

}  // namespace ixo
