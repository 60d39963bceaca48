// The text encoder's lookup tables: each dictionary table as a perfect hash of the letters it matches.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "filters/text_dictionary.h"

namespace ixo {

// Each dictionary table as a perfect hash of the bytes at a position, for the encoder's
// inner loop: the 4, 3 or 2 bytes from a position, packed little-endian into a word,
// match an entry exactly when the slot that the word hashes to holds that word. Every
// four- and three-letter entry is made of lowercase letters and every two-character
// entry of bytes of 122 or less, so this is the same test as checking those byte ranges
// and looking the bytes up in tables indexed by them (the pair table of 128 x 128 and
// the triple and quadruple tables of 26 x 26 x 26 entry numbers), with one small table
// that stays in the cache and no test per byte. Built at compile time; the data never
// changes. Empty slots hold word 0 and code 0.
template <int SLOT_BITS>
struct EntryHash {
  static constexpr int SLOTS = 1 << SLOT_BITS;
  uint32_t multiplier = 0;          // odd multiplier that spreads the entries without collision
  std::array<uint32_t, SLOTS> word{};  // packed letters of the entry in each slot
  std::array<uint8_t, SLOTS> code{};   // code of the entry in each slot, 0 when empty

  constexpr uint32_t slot(uint32_t packed) const { return (packed * multiplier) >> (32 - SLOT_BITS); }
  // Code of the entry whose packed letters are `packed`, 0 for none.
  constexpr uint8_t code_of(uint32_t packed) const {
    const uint32_t s = slot(packed);
    return static_cast<uint8_t>(code[s] & (0u - static_cast<uint32_t>(word[s] == packed)));
  }
};

constexpr uint32_t pack_letters(std::string_view letters) {
  uint32_t packed = 0;
  for (std::size_t i = 0; i < letters.size(); ++i) packed |= static_cast<uint32_t>(static_cast<uint8_t>(letters[i])) << (8 * i);
  return packed;
}

// Finds the first multiplier of the form 2654435761 + 2k that places every entry in its
// own slot, and fills the slots. Entry k (1-based) gets code_of(k).
template <int SLOT_BITS, std::size_t COUNT, typename CodeOf>
constexpr EntryHash<SLOT_BITS> build_entry_hash(const std::array<std::string_view, COUNT>& entries, CodeOf code_of) {
  for (uint32_t multiplier = 2654435761u;; multiplier += 2) {
    EntryHash<SLOT_BITS> h{};
    h.multiplier = multiplier;
    bool collision = false;
    for (std::size_t k = 1; k <= COUNT && !collision; ++k) {
      const uint32_t packed = pack_letters(entries[k - 1]);
      const uint32_t s = h.slot(packed);
      collision = h.code[s] != 0;
      h.word[s] = packed;
      h.code[s] = code_of(static_cast<int>(k));
    }
    if (!collision) return h;
  }
}

inline constexpr EntryHash<6> four_letter_hash = build_entry_hash<6>(four_letter_entries, four_letter_code);
inline constexpr EntryHash<8> three_letter_hash = build_entry_hash<8>(three_letter_entries, three_letter_code);
inline constexpr EntryHash<11> two_letter_hash = build_entry_hash<11>(two_letter_entries, two_letter_code);

}  // namespace ixo
