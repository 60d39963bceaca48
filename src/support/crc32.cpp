// CRC-32 over byte blocks (carry-less folding or slice-by-8) and over whole files read in
// 64000-byte blocks.
//
// Algorithm: where the processor multiplies without carries (x86-64 with PCLMULQDQ and
// SSE4.1, checked once at run time), blocks of 64 bytes and more are folded: four 128-bit
// lanes each multiplied by x^(512+-32) modulo the polynomial and added to the next 64
// bytes, then folded into one lane, reduced to 64 bits and to 32 by Barrett's method; the
// last bytes below a multiple of 16 take the tables. Elsewhere, and for the tail: slice-by-8.
// Table j maps a byte to its CRC contribution when 8 - j - 1 further zero bytes follow,
// so eight bytes fold into the running value with eight independent look-ups instead of
// eight dependent ones. Table 0 is crc_table itself; the others derive from it at compile
// time. Slicing is about 5x faster than one look-up per byte, folding about 4x faster again
// (bench/crc32_bench.cpp); results are identical byte for byte.
#include "support/crc32.h"

#include <memory>
#include <new>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define IXO_CRC32_FOLDING 1
#endif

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

uint32_t update_sliced(uint32_t value, const uint8_t* bytes, std::size_t count) {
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

#ifdef IXO_CRC32_FOLDING

// Blocks from which folding pays for its set-up and its final reduction.
constexpr std::size_t FOLD_MINIMUM = 64;

[[gnu::target("sse4.1")]] inline __m128i load_lane(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The lane multiplied by x^(d+32) and x^(d-32) in its halves (k), added to the lane d bits on.
[[gnu::target("pclmul,sse4.1")]] inline __m128i fold_lane(__m128i lane, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The running value over `count` bytes, count a multiple of 16 and at least 64. The
// constants are x^k mod P for the fold distances (bit-reflected, shifted by one), the
// polynomial with its x^32 term and Barrett's mu = x^64 / P.
[[gnu::target("pclmul,sse4.1")]] uint32_t update_folded(uint32_t value, const uint8_t* bytes, std::size_t count) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);  // 4 lanes: x^(512+32), x^(512-32)
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);  // 1 lane: x^(128+32), x^(128-32)
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);                // 64 to 32 bits: x^64
  const __m128i poly_mu = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  __m128i x1 = _mm_xor_si128(load_lane(bytes), _mm_cvtsi32_si128(static_cast<int>(value)));
  __m128i x2 = load_lane(bytes + 16);
  __m128i x3 = load_lane(bytes + 32);
  __m128i x4 = load_lane(bytes + 48);
  bytes += 64;
  count -= 64;
  for (; count >= 64; bytes += 64, count -= 64) {
    x1 = fold_lane(x1, k1k2, load_lane(bytes));
    x2 = fold_lane(x2, k1k2, load_lane(bytes + 16));
    x3 = fold_lane(x3, k1k2, load_lane(bytes + 32));
    x4 = fold_lane(x4, k1k2, load_lane(bytes + 48));
  }
  x1 = fold_lane(x1, k3k4, x2);
  x1 = fold_lane(x1, k3k4, x3);
  x1 = fold_lane(x1, k3k4, x4);
  for (; count >= 16; bytes += 16, count -= 16) x1 = fold_lane(x1, k3k4, load_lane(bytes));
  // 128 bits to 64, then Barrett's reduction to 32.
  const __m128i low_words = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low_words), k5, 0x00), _mm_srli_si128(x1, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low_words), poly_mu, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low_words), poly_mu, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

const bool folding_available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

#endif

uint32_t update_block(uint32_t value, const uint8_t* bytes, std::size_t count) {
#ifdef IXO_CRC32_FOLDING
  if (count >= FOLD_MINIMUM && folding_available) {
    const std::size_t folded = count & ~std::size_t{15};
    value = update_folded(value, bytes, folded);
    bytes += folded;
    count -= folded;
  }
#endif
  return update_sliced(value, bytes, count);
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
