// CRC-32 (IEEE 802.3, reflected 0xEDB88320) of byte blocks and of whole files by name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ixo {

class Dos;
class DosFile;

// Read buffer of file_crc32, taken from the heap for one call: few read calls per file.
constexpr int32_t CRC_BUFFER_SIZE = 64000;

// Reflected generator polynomial of the IEEE 802.3 CRC-32.
constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320u;

// Entry k: eight steps applied to k, each shifting right by one bit and exclusive-or-ing
// the polynomial in when the bit shifted out was 1.
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t k = 0; k < 256; ++k) {
    uint32_t value = k;
    for (int step = 0; step < 8; ++step) value = (value & 1u) ? (value >> 1) ^ CRC_POLYNOMIAL : value >> 1;
    table[k] = value;
  }
  return table;
}

// The byte-at-a-time table; compile-time data, never computed at run time.
inline constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

static_assert(crc_table[0] == 0 && crc_table[1] == 0x77073096u && crc_table[255] == 0x2D02EF8Du);

// Starts a checksum: the running value becomes 0xFFFFFFFF.
inline void crc32_init(uint32_t& value) { value = 0xFFFFFFFFu; }

// Feeds `count` bytes (0 leaves the value unchanged). Equivalent to, for each byte b,
// value = crc_table[(value ^ b) & 0xFF] ^ (value >> 8).
void crc32_update(uint32_t& value, const uint8_t* bytes, uint16_t count);
// The same for a span of any length.
void crc32_update(uint32_t& value, std::span<const uint8_t> bytes);

// The checksum of everything fed since crc32_init: the running value complemented.
inline uint32_t crc32_final(uint32_t value) { return ~value; }

// The CRC-32 of a whole buffer of any length (init, update, final).
uint32_t crc32_of(std::span<const uint8_t> bytes);

// The CRC-32 of the named file's whole contents, or 0 when it cannot be opened (missing,
// a directory, no access); the open is read-only, so read-only files are checksummed
// like any other. A failed read ends the checksum early and leaves its error pending.
uint32_t file_crc32(Dos& dos, std::string_view name);
// The CRC-32 of an open file's whole contents, read from its start on its own descriptor.
uint32_t file_crc32(DosFile& file);

}  // namespace ixo
