// Text preprocessor file to file: detection over an open file, encoding and decoding by name.
#include <array>

#include "filters/filter_file.h"
#include "filters/text_filter.h"

namespace ixo {

// Tests an open file for text and runs the block coder and decoder between named files; the
// filter_file helpers open, create and close those files around each loop.
bool is_text_file(Dos&, DosFile& source) {
  std::array<uint8_t, TEXT_SCAN_BLOCK> block;
  source.seek(0, Check::checked);
  for (;;) {
    const int32_t n = source.read(block.data(), TEXT_SCAN_BLOCK, Check::checked);
    if (!is_text(std::span<const uint8_t>(block.data(), static_cast<std::size_t>(n)))) return false;
    // Tested after the scan, so a short last block is examined too. An empty file gives n = 0 and
    // counts as text.
    if (n == 0 || source.at_end(Check::checked)) return true;
  }
}

void text_encode_file(Dos& dos, std::string_view source, std::string_view destination) {
  filter_to_new_file(dos, source, destination, [](ByteSource& text, ByteSink& coded) { text_encode(text, coded); });
}

}  // namespace ixo
