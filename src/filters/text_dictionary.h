// The text preprocessor's fixed dictionary of 140 letter groups and its code tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ixo {

// Entry k (1-based) of each table has one fixed one-byte code; see the code functions.
constexpr int FOUR_LETTER_COUNT = 16;
constexpr int THREE_LETTER_COUNT = 33;
constexpr int TWO_LETTER_COUNT = 91;

// Entry 7 is "whic", not "which". The first three letters of all 16 entries differ.
inline constexpr std::array<std::string_view, FOUR_LETTER_COUNT> four_letter_entries = {
    "that", "said", "with", "have", "this", "from", "whic", "were",
    "been", "what", "more", "ight", "your", "ever", "ould", "tion"};

inline constexpr std::array<std::string_view, THREE_LETTER_COUNT> three_letter_entries = {
    "all", "and", "but", "dow", "ear", "ess", "for", "had", "hav", "her", "him",
    "his", "ing", "man", "mor", "not", "now", "ome", "one", "out", "she", "ter",
    "the", "too", "two", "was", "wer", "whi", "whe", "wit", "you", "any", "are"};

// Entry 62 is CR LF (bytes 13, 10); the others stand as written, spaces included.
inline constexpr std::array<std::string_view, TWO_LETTER_COUNT> two_letter_entries = {
    "th", "he", "in", "er", "an", "re", "nd", "at", "ou", "ed",
    "on", "ha", "en", "ng", "to", "as", "hi", "is", "it", "or",
    "ar", "es", "st", "te", "ve", "of", "se", "me", "ea", "ti",
    "ne", "ll", "sh", "wa", "nt", "le", "al", "ro", "no", "be",
    "el", "de", "ow", "om", "ur", "ri", "id", "ai", "ma", "ho",
    "ad", "li", "ly", "ee", "oo", "co", "ch", "ce", "ut", "ot",
    "wh", "lo", "wi", "fo", "ss", "sa", "we", "si", "pe", "ra",
    "ld", "wo", "us", "gh", "et", "im", "il", "la", "un", "ul",
    "so", "\r\n", "--", "__", "Th", "19", ", ", ". ", ": ", "; ",
    "qu"};

// Codes of entry k (1-based): four-letter 14-25 and 27-30 (26 stays a literal),
// three-letter 219-251, two-character 128-218.
constexpr uint8_t four_letter_code(int k) { return static_cast<uint8_t>(k <= 12 ? k + 13 : k + 14); }
constexpr uint8_t three_letter_code(int k) { return static_cast<uint8_t>(k + 218); }
constexpr uint8_t two_letter_code(int k) { return static_cast<uint8_t>(k + 127); }

// What a byte value stands for when decoded, packed for the decoder's inner loop: the
// 1 to 4 bytes little-endian in bits 0-31 (unused bytes 0), their number in bits 32-39.
constexpr int EXPANSION_LENGTH_SHIFT = 32;

constexpr std::array<uint64_t, 256> build_text_expansions() {
  std::array<uint64_t, 256> table{};
  for (int v = 0; v < 256; ++v) table[v] = static_cast<uint64_t>(v) | uint64_t{1} << EXPANSION_LENGTH_SHIFT;
  auto put = [&table](uint8_t code, std::string_view letters) {
    uint64_t e = static_cast<uint64_t>(letters.size()) << EXPANSION_LENGTH_SHIFT;
    for (std::size_t i = 0; i < letters.size(); ++i) e |= static_cast<uint64_t>(static_cast<uint8_t>(letters[i])) << (8 * i);
    table[code] = e;
  };
  for (int k = 1; k <= FOUR_LETTER_COUNT; ++k) put(four_letter_code(k), four_letter_entries[k - 1]);
  for (int k = 1; k <= THREE_LETTER_COUNT; ++k) put(three_letter_code(k), three_letter_entries[k - 1]);
  for (int k = 1; k <= TWO_LETTER_COUNT; ++k) put(two_letter_code(k), two_letter_entries[k - 1]);
  return table;
}

inline constexpr std::array<uint64_t, 256> text_expansions = build_text_expansions();

}  // namespace ixo
