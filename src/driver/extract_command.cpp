// The X and T commands (not yet built: end through the common exit).
#include "driver/extract_command.h"

namespace ixo {

void extract_archive(Dos&, const Options&) {}
void test_archive(Dos&, const Options&) {}

}  // namespace ixo
