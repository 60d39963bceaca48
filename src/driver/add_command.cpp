// The A command (not yet built: ends through the common exit).
#include "driver/add_command.h"

namespace ixo {

void run_add(Dos&, const Options&) {}

}  // namespace ixo
