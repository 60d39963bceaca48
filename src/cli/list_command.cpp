// The L command: reads every entry by the reader rule and prints its table line.
#include "cli/list_command.h"

#include <cstdint>

#include "archive/archive_format.h"
#include "cli/archive_open.h"
#include "cli/restore/extract_copy.h"
#include "cli/options.h"
#include "support/dos_date_time.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// Each known label is six characters wide with its own leading blanks, because the caller writes
// it straight after the time. An unknown method gives an empty label, so its line simply ends
// after the time.
const char* method_label(uint8_t method) {
  switch (method) {
    case METHOD_RAW: return "   raw";
    case METHOD_DATA: return "  data";
    case METHOD_TEXT: return "  text";
    default: return "";
  }
}

// Lines written to the console at once: List's memory does not grow with the archive.
constexpr int LINES_PER_FLUSH = 256;

}  // namespace

void list_archive(Dos& dos, const Options& options) {
  Console& console = dos.console();
  DosFile archive(dos);
  open_archive_for_reading(dos, archive, options.archive_name);
  console.write("Path & Name                    Origsize  Compsize  Date        Time      Method\r\n");
  console.write("-----------------------------  --------  --------  ----------  --------  ----\r\n");
  for (int64_t lines = 1; !archive.at_end(Check::checked); ++lines) {
    const std::string path = read_entry_path(archive).path;
    const EntryRecord record = read_entry_record(archive);
    const DateTimeFields fields = unpack_dos_time(record.timestamp);
    console.write_name(path);
    console.write_name(std::string_view(record.name.data(), NAME_SIZE));
    const int spaces = 19 - static_cast<int>(path.size());
    console.write(std::string(static_cast<std::size_t>(spaces < 1 ? 1 : spaces), ' '));
    console.write_int(record.orig_size, 8);
    console.write("  ");
    console.write_int(record.comp_size, 8);
    console.write("  ");
    console.write(format_date(fields));
    console.write("  ");
    console.write(format_time(fields, options.beat_time));
    console.write(method_label(record.method));
    console.write("\r\n");
    if (lines % LINES_PER_FLUSH == 0) console.flush();
    const EntryData data = entry_data(record);
    skip_archive_bytes(dos, archive, data.side);
    skip_archive_bytes(dos, archive, data.payload);
    // A cut archive: the entry's data runs past its end.
    if (archive.position(Check::checked) > archive.size(Check::checked)) {
      console.flush();
      io_error_stop(ERR_READ_FAULT, "read " + archive.name());
    }
  }
  console.flush();
  archive.close(Check::checked);
}

}  // namespace ixo
