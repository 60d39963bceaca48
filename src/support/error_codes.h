// Every number a run can end with: the system's error numbers of runtime errors, and the
// program's own error codes with their messages. The one table both come from.
#pragma once

#include <cstdint>
#include <string_view>

namespace ixo {

// DOS error numbers, reported as "Runtime error NNN at LOCATION.".
enum DosError : int {
  kErrNone = 0,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrNoHandle = 4,
  kErrAccessDenied = 5,
  kErrInvalidDrive = 15,
  kErrReadFault = 100,
  kErrWriteFault = 101,
  kErrFileNotOpen = 103,
  kErrOutOfMemory = 203,
};

// The program's own codes, reported as "Error #N:" and a message.
enum ReportCode : uint8_t {
  kReportOk = 0,
  kReportNotArchive = 1,
  kReportWrongVersion = 2,
  kReportNoMemory = 16,
  kReportCannotOpenInput = 128,
  kReportCannotCreateOutput = 129,
  kReportCannotCreateTemp = 130,
  kReportCannotWriteOutput = 131,
  kReportCannotWriteTemp = 132,
  kReportCannotReadInput = 133,
  kReportUnsafePath = 134,
  kReportCrcErrors = 135,
  kReportFileChanged = 136,
};

struct ReportMessage {
  ReportCode code;
  std::string_view text;
};

inline constexpr ReportMessage REPORT_MESSAGES[] = {
    {kReportOk, ""},
    {kReportNotArchive, "Not an IXO archive"},
    {kReportWrongVersion, "Wrong header version"},
    {kReportNoMemory, "Not enough memory"},
    {kReportCannotOpenInput, "Cannot open input file"},
    {kReportCannotCreateOutput, "Cannot create output file"},
    {kReportCannotCreateTemp, "Cannot create temp file"},
    {kReportCannotWriteOutput, "Cannot write to output file"},
    {kReportCannotWriteTemp, "Cannot write to temp file"},
    {kReportCannotReadInput, "Cannot read from input file"},
    {kReportUnsafePath, "Unsafe path in archive"},
    {kReportCrcErrors, "CRC errors in archive"},
    {kReportFileChanged, "File changed while it was read"},
};

// The message of a code ("" for 0, "Unknown error" for codes not in the table).
constexpr std::string_view report_message(uint8_t code) {
  for (const ReportMessage& entry : REPORT_MESSAGES) {
    if (entry.code == code) return entry.text;
  }
  return "Unknown error";
}

}  // namespace ixo
