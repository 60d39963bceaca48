// Opening an archive for reading and judging its header.
#include "cli/archive_open.h"

#include "archive/archive_format.h"
#include "cli/error_report.h"
#include "support/platform/dos_file.h"

namespace ixo {

void open_archive_for_reading(Dos& dos, DosFile& archive, const std::string& name) {
  archive.open_read_only(name, Check::checked);
  switch (read_archive_header(archive)) {
    case HeaderVerdict::ok: return;
    case HeaderVerdict::not_archive: report_error(dos, REPORT_NOT_ARCHIVE);
    case HeaderVerdict::wrong_version: report_error(dos, REPORT_WRONG_VERSION);
  }
}

}  // namespace ixo
