// report_error and write_flushed: the driver's one way to stop with a message and a status.
#pragma once

#include <cstdint>
#include <string_view>

namespace ixo {

class Dos;

// Error codes of report_error.
enum ReportCode : uint8_t {
  kReportOk = 0,
  kReportNotArchive = 1,
  kReportWrongVersion = 2,
  kReportNoMemory = 16,
  kReportCannotOpenInput = 128,
  kReportCannotCreateOutput = 129,
  kReportCannotCreateTemp = 130,
  kReportUnsafePath = 134,
  kReportCrcErrors = 135,
  kReportFileChanged = 136,
};

// The message of a code ("" for 0, "Unknown error" for codes not in the table).
std::string_view report_message(uint8_t code);

// Writes the text to the console unchanged and flushes it.
void write_flushed(Dos& dos, std::string_view text);

// Ends the program: "Error #N:" CR LF and the message (nothing for 0), deletes the three
// work files (failures ignored) and stops with exit status = code.
[[noreturn]] void report_error(Dos& dos, uint8_t code);

// Deletes "$$temp~~.dat", "~~temp$$.dat" and "~~temp$$.out" in this order, ignoring failures.
void delete_work_files(Dos& dos);

}  // namespace ixo
