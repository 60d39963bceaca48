// Fuzz target: the text preprocessor's decoder on arbitrary bytes, and its encoder on text made from them.
//
// Properties: text_decode agrees with a byte-by-byte decoder built from the dictionary
// tables, and with text_decode_block on the whole input in a buffer of exactly the size
// it asks for; a text (the input with every byte the decoder reads as a code replaced)
// is coded no longer than itself and decodes back to itself.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "filters/text_dictionary.h"
#include "filters/text_filter.h"
#include "fuzz_check.h"

namespace {

// What each byte value decodes to, from the dictionary entries and their codes.
std::array<std::string, 256> reference_expansions() {
  std::array<std::string, 256> table;
  for (int v = 0; v < 256; ++v) table[v] = std::string(1, static_cast<char>(v));
  for (int k = 1; k <= ixo::FOUR_LETTER_COUNT; ++k) table[ixo::four_letter_code(k)] = ixo::four_letter_entries[k - 1];
  for (int k = 1; k <= ixo::THREE_LETTER_COUNT; ++k) table[ixo::three_letter_code(k)] = ixo::three_letter_entries[k - 1];
  for (int k = 1; k <= ixo::TWO_LETTER_COUNT; ++k) table[ixo::two_letter_code(k)] = ixo::two_letter_entries[k - 1];
  return table;
}

// A text byte for every input byte: codes become letters, so the encoder finds groups.
uint8_t as_text_byte(uint8_t b) {
  const uint8_t low = b & 0x7F;
  const bool code = (low >= 14 && low <= 25) || (low >= 27 && low <= 30);
  return code ? static_cast<uint8_t>('a' + low % 26) : low;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::array<std::string, 256> expansions = reference_expansions();
  const std::span<const uint8_t> coded(data, size);

  std::string expected;
  for (const uint8_t v : coded) expected += expansions[v];
  const std::vector<uint8_t> decoded = ixo::text_decode(coded);
  FUZZ_CHECK(std::string(decoded.begin(), decoded.end()) == expected);

  std::vector<uint8_t> block_out(4 * size + 3);
  const int32_t block_length = ixo::text_decode_block(coded, block_out.data());
  FUZZ_CHECK(static_cast<std::size_t>(block_length) == decoded.size());
  FUZZ_CHECK(std::equal(decoded.begin(), decoded.end(), block_out.begin()));

  std::vector<uint8_t> text(size);
  for (std::size_t i = 0; i < size; ++i) text[i] = as_text_byte(data[i]);
  FUZZ_CHECK(ixo::is_text(text));
  const std::vector<uint8_t> encoded = ixo::text_encode(text);
  FUZZ_CHECK(encoded.size() <= text.size());
  FUZZ_CHECK(ixo::text_decode(encoded) == text);
  return 0;
}
