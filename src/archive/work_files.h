// The work files' names and the copy buffer of the commands' file-to-file copies.
#pragma once

#include "support/work_file_names.h"

namespace ixo {

// Buffer size of every file-to-file copy of the driver.
inline constexpr int COPY_BLOCK = 5000;

}  // namespace ixo
