// open_for_reading: the filters' way to open an existing file, stopping the program on failure.
#pragma once

#include <string_view>

namespace ixo {

class Dos;
class DosFile;

// Binds `file` to `name` and opens the existing file for reading only as a checked
// operation: on failure the program stops through
// io_error_stop with the system's error number (after any pending error). Returns only
// on success.
void open_for_reading(Dos& dos, DosFile& file, std::string_view name);

}  // namespace ixo
