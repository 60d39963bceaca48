// Column transposition file to file, block by block.
#include <memory>

#include "filters/open_for_reading.h"
#include "filters/transposition.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// Codes `source` into `out`, created as `destination` and left open.
void transpose_file(Dos& dos, std::string_view source, std::string_view destination, DosFile& out,
                    void (*code_block)(std::span<const uint8_t>, uint8_t*)) {
  DosFile in(dos);
  open_for_reading(dos, in, source);
  out.create(destination, Check::unchecked);
  const auto block = std::make_unique<uint8_t[]>(TRANSPOSE_BLOCK);
  const auto coded = std::make_unique<uint8_t[]>(TRANSPOSE_BLOCK);
  while (!in.at_end(Check::unchecked)) {
    const int32_t n = in.read(block.get(), TRANSPOSE_BLOCK, Check::unchecked);
    if (n == 0) break;  // a failed read: its error is pending
    code_block(std::span<const uint8_t>(block.get(), static_cast<std::size_t>(n)), coded.get());
    out.write(coded.get(), n, Check::unchecked);
  }
  in.close(Check::unchecked);
}

}  // namespace

void transpose_encode_file(Dos& dos, std::string_view source, std::string_view destination) {
  DosFile out(dos);
  transpose_file(dos, source, destination, out, transpose_encode_block);
  out.close(Check::unchecked);
}

void transpose_decode_file(Dos& dos, std::string_view source, std::string_view destination) {
  DosFile out(dos);
  transpose_decode_file(dos, source, destination, out);
  out.close(Check::unchecked);
}

void transpose_decode_file(Dos& dos, std::string_view source, std::string_view destination, DosFile& out) {
  transpose_file(dos, source, destination, out, transpose_decode_block);
}

}  // namespace ixo
