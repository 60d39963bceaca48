// test_memory: the free-memory test before every compression.
#include "cli/add_steps.h"

#include "cli/error_report.h"
#include "support/platform/dos.h"

namespace ixo {

void test_memory(Dos& dos) {
  if (dos.free_memory() < MIN_FREE_MEMORY) report_error(dos, REPORT_NO_MEMORY);
}

}  // namespace ixo
