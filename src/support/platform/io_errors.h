// The pending I/O error of unchecked operations, and io_error_stop.
#pragma once

#include <string>
#include <string_view>

#include "support/error_codes.h"

namespace ixo {

// Whether a failed operation stops the program at once (checked) or is remembered as
// the pending I/O error (unchecked).
enum class Check { checked, unchecked };

// Stops the program: "Runtime error NNN at LOCATION." CR LF, exit status = code.
// It deletes nothing itself; the end of the run deletes the work files.
[[noreturn]] void io_error_stop(int code, std::string_view location);

// The pending I/O error of one program run. Unchecked operations record their failure
// here; the next checked operation stops the program with it.
class IoErrors {
 public:
  // Records a failure of an unchecked operation; the first pending failure is kept.
  void record(int code, std::string location);
  // Records or stops, as `check` says.
  void fail(Check check, int code, std::string location);
  // Puts `earlier`'s pending failure, if any, in place of this one's: it came first.
  void take_earlier(const IoErrors& earlier) {
    if (!earlier.pending()) return;
    code_ = earlier.code_;
    location_ = earlier.location_;
  }
  // Returns the pending code (0 when none) and clears it, as asking for the code does on DOS.
  int take();
  bool pending() const { return code_ != ERR_NONE; }
  int code() const { return code_; }
  // Called at the start of every checked operation: stops with the pending error if any.
  void check_pending();

 private:
  int code_ = ERR_NONE;   // pending DOS error number, 0 when none
  std::string location_;  // operation and file of the pending failure
};

// The DOS error number for a host errno value met while doing `kind` of operation.
enum class IoKind { read, write, other };
int dos_error_from_errno(int err, IoKind kind);

}  // namespace ixo
