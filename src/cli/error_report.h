// report_error and write_flushed: the driver's one way to stop with a message and a status.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/error_codes.h"

namespace ixo {

class Dos;

// Writes the text to the console unchanged and flushes it.
void write_flushed(Dos& dos, std::string_view text);

// Ends the program: "Error #N:" CR LF and the message (nothing for 0), deletes the three
// work files (failures ignored) and stops with exit status = code.
[[noreturn]] void report_error(Dos& dos, uint8_t code);

// Deletes "$$temp~~.dat", "~~temp$$.dat" and "~~temp$$.out" in this order, ignoring failures.
void delete_work_files(Dos& dos);

}  // namespace ixo
