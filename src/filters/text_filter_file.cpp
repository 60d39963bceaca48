// Text preprocessor file to file: detection over an open file, encoding and decoding by name.
#include <array>
#include <memory>

#include "filters/open_for_reading.h"
#include "filters/text_filter.h"
#include "support/platform/dos_file.h"

namespace ixo {

bool is_text_file(Dos&, DosFile& source) {
  std::array<uint8_t, TEXT_SCAN_BLOCK> block;
  source.seek(0, Check::checked);
  for (;;) {
    const int32_t n = source.read(block.data(), TEXT_SCAN_BLOCK, Check::checked);
    if (!is_text(std::span<const uint8_t>(block.data(), static_cast<std::size_t>(n)))) return false;
    if (n == 0 || source.at_end(Check::checked)) return true;
  }
}

void text_encode_file(Dos& dos, std::string_view source, std::string_view destination) {
  DosFile in(dos);
  DosFile out(dos);
  open_for_reading(dos, in, source);
  out.create(destination, Check::unchecked);
  TextEncoder encoder;
  while (!in.at_end(Check::unchecked)) {
    const int32_t n = in.read(encoder.block_buffer(), TEXT_ENCODE_BLOCK, Check::unchecked);
    if (n == 0) break;  // a failed read: its error is pending
    const auto coded = encoder.encode_buffered(n);
    out.write(coded.data(), static_cast<int32_t>(coded.size()), Check::unchecked);
  }
  in.close(Check::unchecked);
  out.close(Check::unchecked);
}

void text_decode_file(Dos& dos, std::string_view source, std::string_view destination) {
  DosFile out(dos);
  text_decode_file(dos, source, destination, out);
  out.close(Check::unchecked);
}

void text_decode_file(Dos& dos, std::string_view source, std::string_view destination, DosFile& out) {
  DosFile in(dos);
  open_for_reading(dos, in, source);
  out.create(destination, Check::unchecked);
  const auto block = std::make_unique<uint8_t[]>(TEXT_DECODE_BLOCK);
  const auto text = std::make_unique<uint8_t[]>(TEXT_DECODE_OUTPUT);
  while (!in.at_end(Check::unchecked)) {
    const int32_t n = in.read(block.get(), TEXT_DECODE_BLOCK, Check::unchecked);
    if (n == 0) break;
    const int32_t length = text_decode_block(std::span<const uint8_t>(block.get(), static_cast<std::size_t>(n)), text.get());
    out.write(text.get(), length, Check::unchecked);
  }
  in.close(Check::unchecked);
}

}  // namespace ixo
