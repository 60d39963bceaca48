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

bool text_decode_file(Dos& dos, std::string_view source, std::string_view destination, int64_t output_limit) {
  DosFile out(dos);
  const bool within_limit = text_decode_file(dos, source, destination, out, output_limit);
  out.close(Check::unchecked);
  return within_limit;
}

bool text_decode_file(Dos& dos, std::string_view source, std::string_view destination, DosFile& out,
                      int64_t output_limit) {
  DosFile in(dos);
  open_for_reading(dos, in, source);
  out.create(destination, Check::unchecked);
  const auto block = std::make_unique<uint8_t[]>(TEXT_DECODE_BLOCK);
  const auto text = std::make_unique<uint8_t[]>(TEXT_DECODE_OUTPUT);
  int64_t room = output_limit;
  bool within_limit = true;
  while (!in.at_end(Check::unchecked)) {
    const int32_t n = in.read(block.get(), TEXT_DECODE_BLOCK, Check::unchecked);
    if (n == 0) break;
    int32_t length = text_decode_block(std::span<const uint8_t>(block.get(), static_cast<std::size_t>(n)), text.get());
    if (length > room) {
      length = static_cast<int32_t>(room);
      within_limit = false;
    }
    out.write(text.get(), length, Check::unchecked);
    room -= length;
    if (!within_limit) break;
  }
  in.close(Check::unchecked);
  return within_limit;
}

}  // namespace ixo
