// Bit reversal of short values: extra bits travel least significant bit first.
#pragma once

#include <array>
#include <cstdint>

namespace ixo {

namespace detail {
constexpr std::array<uint8_t, 256> make_byte_reversal() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    table[i] = static_cast<uint8_t>(r);
  }
  return table;
}
inline constexpr std::array<uint8_t, 256> BYTE_REVERSAL = make_byte_reversal();
}  // namespace detail

// The low n bits of value (n = 1..16, value < 2^16) in reverse order.
constexpr uint32_t reverse_low_bits(uint32_t value, int n) {
  const uint32_t reversed16 =
      (uint32_t{detail::BYTE_REVERSAL[value & 0xFF]} << 8) | detail::BYTE_REVERSAL[(value >> 8) & 0xFF];
  return reversed16 >> (16 - n);
}

static_assert(reverse_low_bits(0b0101, 4) == 0b1010);
static_assert(reverse_low_bits(0b1, 14) == 0b10000000000000);

}  // namespace ixo
