// The pending I/O error, io_error_stop and the mapping of host failures to DOS numbers.
#include "support/platform/io_errors.h"

#include <cerrno>
#include <cstdio>

#include "support/platform/dos_names.h"
#include "support/platform/program_stop.h"

namespace ixo {

// Turns host failures into DOS error numbers, then throws them as a program stop or holds one
// back. IoErrors::fail either throws at once through io_error_stop or records the code and
// location. A recorded failure keeps later ones out until take hands it over or check_pending
// throws it.
void io_error_stop(int code, std::string_view location) {
  char digits[8];
  // The remainder keeps the printed number to three digits, so 5 gives 005; the stop itself
  // carries the full code.
  std::snprintf(digits, sizeof digits, "%03d", code % 1000);
  std::string text = "Runtime error ";
  text += digits;
  text += " at ";
  // The location names a file: shown as every name is.
  text += console_text_from_dos(location);
  text += ".\r\n";
  if (code == ERR_OUT_OF_MEMORY) throw OutOfMemoryStop{{code, std::move(text)}};
  throw ProgramStop{code, std::move(text)};
}

void IoErrors::record(int code, std::string location) {
  if (code_ != ERR_NONE) return;
  code_ = code;
  location_ = std::move(location);
}

void IoErrors::fail(Check check, int code, std::string location) {
  if (check == Check::checked) io_error_stop(code, location);
  record(code, std::move(location));
}

int IoErrors::take() {
  const int code = code_;
  code_ = ERR_NONE;
  location_.clear();
  return code;
}

void IoErrors::check_pending() {
  if (code_ == ERR_NONE) return;
  const int code = code_;
  std::string location = std::move(location_);
  // Cleared before the call, because io_error_stop leaves by throwing and the failure would
  // otherwise stay pending.
  code_ = ERR_NONE;
  io_error_stop(code, location);
}

int dos_error_from_errno(int err, IoKind kind) {
  switch (err) {
    case ENOENT: return ERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERR_NO_HANDLE;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ELOOP:
    case EEXIST: return ERR_ACCESS_DENIED;
    case ENOMEM: return ERR_OUT_OF_MEMORY;
    default: break;
  }
  // An errno without a case above is judged by the operation: ENOSPC during a write gives
  // ERR_WRITE_FAULT.
  switch (kind) {
    case IoKind::read: return ERR_READ_FAULT;
    case IoKind::write: return ERR_WRITE_FAULT;
    case IoKind::other: return ERR_ACCESS_DENIED;
  }
  return ERR_ACCESS_DENIED;
}

}  // namespace ixo
