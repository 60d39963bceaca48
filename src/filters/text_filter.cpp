// Text preprocessor in memory: detection, the three greedy encoder passes, the decoder.
//
// Algorithm: each pass scans its block once; at every position it either emits one code
// and skips the bytes it stands for, or copies one byte. The passes are written without
// branches on the data (a selected code or byte is always stored, the position advances
// by the selected step), which keeps them at a few cycles a byte on English text, where
// matches are too frequent and irregular for branch prediction. Zero bytes after the end
// of the block let the look-ahead run past it: zero occurs in no entry, so no match
// reaches beyond the block.
#include "filters/text_filter.h"

#include <algorithm>
#include <cstring>

#include "filters/text_dictionary.h"
#include "filters/text_lookup.h"

namespace ixo {
namespace {

// Letter offset from 'a', 26 or more for any byte that is no lowercase letter.
inline unsigned letter_offset(uint8_t b) { return static_cast<unsigned>(b) - 'a'; }

// Fourth letters and codes of the four-letter entries, indexed by entry number (0 unused).
struct FourLetterColumns {
  std::array<uint8_t, FOUR_LETTER_COUNT + 1> fourth{};
  std::array<uint8_t, FOUR_LETTER_COUNT + 1> code{};
};
constexpr FourLetterColumns build_four_letter_columns() {
  FourLetterColumns c{};
  for (int k = 1; k <= FOUR_LETTER_COUNT; ++k) {
    c.fourth[k] = static_cast<uint8_t>(four_letter_entries[k - 1][3]);
    c.code[k] = four_letter_code(k);
  }
  return c;
}
constexpr FourLetterColumns four_letter_columns = build_four_letter_columns();

// Pass 1: four-letter entries, found by their first three letters.
int32_t pass_four_letters(const uint8_t* in, int32_t n, uint8_t* out) {
  const auto& quad = text_lookup_tables.quadruple;
  int32_t i = 0;
  int32_t o = 0;
  while (i < n) {
    const uint8_t a = in[i];
    const unsigned la = letter_offset(a);
    const unsigned lb = letter_offset(in[i + 1]);
    const unsigned lc = letter_offset(in[i + 2]);
    const bool letters = (la < 26) & (lb < 26) & (lc < 26);
    const unsigned index = letters ? (la * 26 + lb) * 26 + lc : 0;  // cell 0, "aaa", is empty
    const unsigned entry = quad[index];
    const bool match = (entry != 0) & (in[i + 3] == four_letter_columns.fourth[entry]);
    out[o++] = match ? four_letter_columns.code[entry] : a;
    i += match ? 4 : 1;
  }
  return o;
}

// Pass 2: three-letter entries.
int32_t pass_three_letters(const uint8_t* in, int32_t n, uint8_t* out) {
  const auto& triple = text_lookup_tables.triple;
  int32_t i = 0;
  int32_t o = 0;
  while (i < n) {
    const uint8_t a = in[i];
    const unsigned la = letter_offset(a);
    const unsigned lb = letter_offset(in[i + 1]);
    const unsigned lc = letter_offset(in[i + 2]);
    const bool letters = (la < 26) & (lb < 26) & (lc < 26);
    const unsigned entry = triple[letters ? (la * 26 + lb) * 26 + lc : 0];
    const bool match = entry != 0;
    out[o++] = match ? three_letter_code(static_cast<int>(entry)) : a;
    i += match ? 3 : 1;
  }
  return o;
}

// Pass 3: two-character entries over bytes of value 122 or less.
int32_t pass_two_letters(const uint8_t* in, int32_t n, uint8_t* out) {
  const auto& pair = text_lookup_tables.pair;
  int32_t i = 0;
  int32_t o = 0;
  while (i < n) {
    const uint8_t a = in[i];
    const uint8_t b = in[i + 1];
    const bool small = (a <= 'z') & (b <= 'z');
    const unsigned entry = pair[small ? a * PAIR_SIDE + b : 0];  // cell 0 is empty
    const bool match = entry != 0;
    out[o++] = match ? two_letter_code(static_cast<int>(entry)) : a;
    i += match ? 2 : 1;
  }
  return o;
}

}  // namespace

bool is_text(std::span<const uint8_t> bytes) {
  bool marked = false;
  for (const uint8_t b : bytes) {
    marked |= (b >= 128) | (static_cast<uint8_t>(b - 14) < 12) | (static_cast<uint8_t>(b - 27) < 4);
  }
  return !marked;
}

TextEncoder::TextEncoder()
    : work_(std::make_unique<uint8_t[]>(TEXT_ENCODE_BLOCK + PADDING)),
      output_(std::make_unique<uint8_t[]>(TEXT_ENCODE_BLOCK + PADDING)) {}

std::span<const uint8_t> TextEncoder::encode_block(std::span<const uint8_t> block) {
  const auto n = static_cast<int32_t>(std::min<std::size_t>(block.size(), TEXT_ENCODE_BLOCK));
  uint8_t* work = work_.get();
  uint8_t* output = output_.get();
  if (n > 0) std::memcpy(work, block.data(), static_cast<std::size_t>(n));
  std::memset(work + n, 0, PADDING);
  // Each pass reads the previous pass's output; exchanging the buffers' roles stands for
  // copying the output back into the working buffer.
  int32_t length = pass_four_letters(work, n, output);
  std::memset(output + length, 0, PADDING);
  length = pass_three_letters(output, length, work);
  std::memset(work + length, 0, PADDING);
  length = pass_two_letters(work, length, output);
  return {output, static_cast<std::size_t>(length)};
}

int32_t text_decode_block(std::span<const uint8_t> block, uint8_t* out) {
  uint8_t* o = out;
  for (const uint8_t v : block) {
    const TextExpansion& e = text_expansions[v];
    std::memcpy(o, e.bytes.data(), 4);
    o += e.length;
  }
  return static_cast<int32_t>(o - out);
}

std::vector<uint8_t> text_encode(std::span<const uint8_t> source) {
  std::vector<uint8_t> coded;
  coded.reserve(source.size());
  TextEncoder encoder;
  for (std::size_t start = 0; start < source.size(); start += TEXT_ENCODE_BLOCK) {
    const auto piece = encoder.encode_block(source.subspan(start, std::min<std::size_t>(TEXT_ENCODE_BLOCK, source.size() - start)));
    coded.insert(coded.end(), piece.begin(), piece.end());
  }
  return coded;
}

std::vector<uint8_t> text_decode(std::span<const uint8_t> coded) {
  std::size_t length = 0;
  for (const uint8_t v : coded) length += text_expansions[v].length;
  // Three spare bytes take the tail of the last 4-byte group.
  std::vector<uint8_t> text(length + 3);
  uint8_t* out = text.data();
  for (std::size_t start = 0; start < coded.size(); start += TEXT_DECODE_BLOCK) {
    out += text_decode_block(coded.subspan(start, std::min<std::size_t>(TEXT_DECODE_BLOCK, coded.size() - start)), out);
  }
  text.resize(length);
  return text;
}

}  // namespace ixo
