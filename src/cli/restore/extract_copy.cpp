// Block copies of COPY_BLOCK bytes for Extract and Test, every transfer checked.
#include "cli/restore/extract_copy.h"

#include <string>

#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

[[noreturn]] void stop_on_negative_size(Dos& dos, const DosFile& archive) {
  // An error still pending from earlier I/O comes before the read fault.
  dos.io().check_pending();
  io_error_stop(ERR_READ_FAULT, "read " + archive.name());
}

}  // namespace

void copy_archive_bytes(Dos& dos, DosFile& archive, DosFile& destination, int32_t count, CopyBuffer& buffer) {
  if (count < 0) stop_on_negative_size(dos, archive);
  // A count of 12000 gives two blocks of 5000 and a rest of 2000; an exact multiple leaves no rest
  // and makes no empty transfer.
  for (int32_t block = 0; block < count / COPY_BLOCK; ++block) {
    archive.read_exact(buffer.data(), COPY_BLOCK, Check::checked);
    destination.write(buffer.data(), COPY_BLOCK, Check::checked);
  }
  const int32_t rest = count % COPY_BLOCK;
  if (rest > 0) {
    archive.read_exact(buffer.data(), rest, Check::checked);
    destination.write(buffer.data(), rest, Check::checked);
  }
}

void skip_archive_bytes(Dos& dos, DosFile& archive, int64_t count) {
  if (count < 0) stop_on_negative_size(dos, archive);
  if (count == 0) return;
  archive.seek(archive.position(Check::checked) + count, Check::checked);
}

void copy_whole_file(Dos& dos, std::string_view source, std::string_view destination, DosFile& output,
                     CopyBuffer& buffer) {
  DosFile input(dos);
  // Opened before the destination is created, so a source that cannot be opened stops the program
  // while an existing destination is still intact.
  input.open_read_only(source, Check::checked);
  output.create(destination, Check::checked);
  for (;;) {
    // A short read is written at its own length; only a read of 0 bytes ends the loop.
    const int32_t got = input.read(buffer.data(), COPY_BLOCK, Check::checked);
    if (got == 0) break;
    output.write(buffer.data(), got, Check::checked);
  }
  input.close(Check::checked);
}

}  // namespace ixo
