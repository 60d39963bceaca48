// CRC-32 over byte blocks (slice-by-8) and over whole files read in 64000-byte blocks.
//
// Algorithm: slice-by-8. Table j maps a byte to its CRC contribution when 8 - j - 1 further
// zero bytes follow, so eight bytes fold into the running value with eight independent
// look-ups instead of eight dependent ones. Table 0 is crc_table itself; the others derive
// from it at compile time. Measured about 5x faster than one look-up per byte
// (bench/crc32_bench.cpp); results are identical byte for byte.
#include "support/crc32.h"

#include <memory>
#include <new>

#include "support/platform/dos.h"
#include "support/platform/dos_file.h"
#include "support/platform/io_errors.h"

namespace ixo {
namespace {

using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables make_slice_tables() {
  SliceTables tables{};
  tables[0] = crc_table;
  for (std::size_t j = 1; j < tables.size(); ++j) {
    for (std::size_t k = 0; k < 256; ++k) {
      const uint32_t previous = tables[j - 1][k];
      tables[j][k] = (previous >> 8) ^ crc_table[previous & 0xFFu];
    }
  }
  return tables;
}

constexpr SliceTables slice_tables = make_slice_tables();

static_assert(slice_tables[0] == crc_table);

inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t update_block(uint32_t value, const uint8_t* bytes, std::size_t count) {
  const auto& t = slice_tables;
  while (count >= 8) {
    const uint32_t low = value ^ load_le32(bytes);
    const uint32_t high = load_le32(bytes + 4);
    value = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
            t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    bytes += 8;
    count -= 8;
  }
  while (count-- > 0) value = crc_table[(value ^ *bytes++) & 0xFFu] ^ (value >> 8);
  return value;
}

}  // namespace

void crc32_update(uint32_t& value, const uint8_t* bytes, uint16_t count) { value = update_block(value, bytes, count); }

void crc32_update(uint32_t& value, std::span<const uint8_t> bytes) {
  value = update_block(value, bytes.data(), bytes.size());
}

uint32_t crc32_of(std::span<const uint8_t> bytes) {
  uint32_t value;
  crc32_init(value);
  value = update_block(value, bytes.data(), bytes.size());
  return crc32_final(value);
}

uint32_t file_crc32(Dos& dos, std::string_view name) {
  DosFile file(dos);
  // The failure of this open is taken; an error that was pending before stays pending.
  const bool error_was_pending = dos.io().pending();
  if (!file.open_read_only(name, Check::unchecked)) {
    if (!error_was_pending) dos.io().take();
    return 0;
  }
  const uint32_t crc = file_crc32(file);
  file.close(Check::unchecked);
  return crc;
}

uint32_t file_crc32(DosFile& file) {
  uint32_t value;
  crc32_init(value);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[CRC_BUFFER_SIZE]);
  if (!buffer) io_error_stop(ERR_OUT_OF_MEMORY, "memory");
  file.seek(0, Check::unchecked);
  while (!file.at_end(Check::unchecked)) {
    const int32_t got = file.read(buffer.get(), CRC_BUFFER_SIZE, Check::unchecked);
    // A failed read delivers nothing and would leave the position where it was: stop here
    // and leave the error pending for the caller's next checked operation.
    if (got <= 0) break;
    crc32_update(value, {buffer.get(), static_cast<std::size_t>(got)});
  }
  return crc32_final(value);
}

}  // namespace ixo
