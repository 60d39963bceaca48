// open_for_reading: a checked open of an existing file.
#include "filters/open_for_reading.h"

#include "support/platform/dos_file.h"

namespace ixo {

void open_for_reading(Dos&, DosFile& file, std::string_view name) { file.open_read_only(name, Check::checked); }

}  // namespace ixo
