// The text encoder's lookup tables: dictionary entry numbers indexed by the letters they match.
#pragma once

#include <array>
#include <cstdint>

#include "filters/text_dictionary.h"

namespace ixo {

constexpr int LETTER_COUNT = 26;
constexpr int PAIR_SIDE = 128;
constexpr int PAIR_TABLE_SIZE = PAIR_SIDE * PAIR_SIDE;
constexpr int TRIPLE_TABLE_SIZE = LETTER_COUNT * LETTER_COUNT * LETTER_COUNT;

// Entry numbers (1-based, 0 = no entry), filled by walking each dictionary table in entry
// order over tables first cleared to 0. The data never changes, so the tables are built
// at compile time; the encoder costs one direct lookup per position and pass.
struct TextLookupTables {
  // Two-character entries, indexed by first byte * 128 + second byte.
  std::array<uint8_t, PAIR_TABLE_SIZE> pair{};
  // Three-letter entries, indexed by the letters' offsets from 'a' in base 26.
  std::array<uint8_t, TRIPLE_TABLE_SIZE> triple{};
  // Four-letter entries, indexed by their first three letters like `triple`; the fourth
  // letter is compared against the entry itself.
  std::array<uint8_t, TRIPLE_TABLE_SIZE> quadruple{};
};

// Index of three lowercase letters in the triple and quadruple tables.
constexpr int letter_triple_index(uint8_t a, uint8_t b, uint8_t c) {
  return ((a - 'a') * LETTER_COUNT + (b - 'a')) * LETTER_COUNT + (c - 'a');
}

constexpr TextLookupTables build_text_lookup_tables() {
  TextLookupTables t{};
  for (int k = 1; k <= TWO_LETTER_COUNT; ++k) {
    const auto e = two_letter_entries[k - 1];
    t.pair[static_cast<uint8_t>(e[0]) * PAIR_SIDE + static_cast<uint8_t>(e[1])] = static_cast<uint8_t>(k);
  }
  for (int k = 1; k <= THREE_LETTER_COUNT; ++k) {
    const auto e = three_letter_entries[k - 1];
    t.triple[letter_triple_index(e[0], e[1], e[2])] = static_cast<uint8_t>(k);
  }
  for (int k = 1; k <= FOUR_LETTER_COUNT; ++k) {
    const auto e = four_letter_entries[k - 1];
    t.quadruple[letter_triple_index(e[0], e[1], e[2])] = static_cast<uint8_t>(k);
  }
  return t;
}

inline constexpr TextLookupTables text_lookup_tables = build_text_lookup_tables();

}  // namespace ixo
