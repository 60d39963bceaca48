// Every number a run can end with: the system's error numbers of runtime errors, and the
// program's own error codes with their messages. The one table both come from.
#pragma once

#include <cstdint>
#include <string_view>

namespace ixo {

// DOS error numbers, reported as "Runtime error NNN at LOCATION.".
enum DosError : int {
  ERR_NONE = 0,
  ERR_FILE_NOT_FOUND = 2,
  ERR_PATH_NOT_FOUND = 3,
  ERR_NO_HANDLE = 4,
  ERR_ACCESS_DENIED = 5,
  ERR_INVALID_DRIVE = 15,
  ERR_READ_FAULT = 100,
  ERR_WRITE_FAULT = 101,
  ERR_FILE_NOT_OPEN = 103,
  ERR_OUT_OF_MEMORY = 203,
};

// The program's own codes, reported as "Error #N:" and a message.
enum ReportCode : uint8_t {
  REPORT_OK = 0,
  REPORT_NOT_ARCHIVE = 1,
  REPORT_WRONG_VERSION = 2,
  REPORT_NO_MEMORY = 16,
  REPORT_CANNOT_OPEN_INPUT = 128,
  REPORT_CANNOT_CREATE_OUTPUT = 129,
  REPORT_CANNOT_CREATE_TEMP = 130,
  REPORT_CANNOT_WRITE_OUTPUT = 131,
  REPORT_CANNOT_WRITE_TEMP = 132,
  REPORT_CANNOT_READ_INPUT = 133,
  REPORT_UNSAFE_PATH = 134,
  REPORT_CRC_ERRORS = 135,
  REPORT_FILE_CHANGED = 136,
  REPORT_FILES_SKIPPED = 138,  // 137 stays unused: shells read it as killed by SIGKILL
};

struct ReportMessage {
  ReportCode code;
  std::string_view text;
};

inline constexpr ReportMessage REPORT_MESSAGES[] = {
    {REPORT_OK, ""},
    {REPORT_NOT_ARCHIVE, "Not an IXO archive"},
    {REPORT_WRONG_VERSION, "Wrong header version"},
    {REPORT_NO_MEMORY, "Not enough memory"},
    {REPORT_CANNOT_OPEN_INPUT, "Cannot open input file"},
    {REPORT_CANNOT_CREATE_OUTPUT, "Cannot create output file"},
    {REPORT_CANNOT_CREATE_TEMP, "Cannot create temp file"},
    {REPORT_CANNOT_WRITE_OUTPUT, "Cannot write to output file"},
    {REPORT_CANNOT_WRITE_TEMP, "Cannot write to temp file"},
    {REPORT_CANNOT_READ_INPUT, "Cannot read from input file"},
    {REPORT_UNSAFE_PATH, "Unsafe path in archive"},
    {REPORT_CRC_ERRORS, "CRC errors in archive"},
    {REPORT_FILE_CHANGED, "File changed while it was read"},
    {REPORT_FILES_SKIPPED, "Some files were skipped"},
};

// The message of a code ("" for 0, "Unknown error" for codes not in the table).
constexpr std::string_view report_message(uint8_t code) {
  for (const ReportMessage& entry : REPORT_MESSAGES) {
    if (entry.code == code) return entry.text;
  }
  return "Unknown error";
}

}  // namespace ixo
