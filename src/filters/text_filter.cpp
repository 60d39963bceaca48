// Text preprocessor in memory: detection, the three greedy encoder passes, the decoder.
//
// Algorithm: each pass scans its block once, greedily from the first byte; at every
// position it either emits one code and skips the bytes it stands for, or copies one
// byte. A pass runs in two steps. First it records, for every position, the code that
// would match there (0 for none), found by one perfect-hash probe of the bytes from
// there; this depends only on those bytes, so the loop carries nothing from one position
// to the next and has no branch on the data. Then it walks the recorded codes from match
// to match, skipping the positions a match covers, and copies the bytes between matches
// in chunks of 16. A direct greedy walk, position by position, makes every step wait on
// the lookups of the previous one and runs about three times slower on English text.
// Zero bytes after the end of each buffer let both steps read past the block: zero is in
// no entry, so no match reaches beyond the block.
#include "filters/text_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "filters/text_dictionary.h"
#include "filters/text_lookup.h"
#include "support/memory_byte_stream.h"

namespace ixo {
namespace {

constexpr int32_t COPY_CHUNK = 16;

// The 4 bytes from `at`, packed little-endian (one load on little-endian hosts).
inline uint32_t packed_bytes(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// The code of the entry of WIDTH bytes (4, 3 or 2: passes 1, 2 and 3) matching at each position.
template <int WIDTH, int SLOT_BITS>
void find_letter_codes(const EntryHash<SLOT_BITS>& hash, const uint8_t* in, int32_t n, uint8_t* codes) {
  constexpr uint32_t mask = WIDTH == 4 ? 0xFFFFFFFFu : (1u << (8 * WIDTH)) - 1;
  for (int32_t p = 0; p < n; ++p) {
    codes[p] = hash.code_of(packed_bytes(in + p) & mask);
  }
}

// First position p >= i below n with codes[p] != 0, else n. Reads 8 codes at a time;
// codes[n..n+7] must be 0.
inline int32_t next_code(const uint8_t* codes, int32_t i, int32_t n) {
  for (int32_t p = i; p < n; p += 8) {
    uint64_t word;
    std::memcpy(&word, codes + p, 8);
    if (word != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(word) : std::countl_zero(word);
      return p + bit / 8;
    }
  }
  return n;
}

// Copies `count` bytes in chunks of 16; reads and writes up to 15 bytes beyond them.
inline void copy_chunks(uint8_t* out, const uint8_t* in, int32_t count) {
  for (int32_t k = 0; k < count; k += COPY_CHUNK) std::memcpy(out + k, in + k, COPY_CHUNK);
}

// The greedy walk: codes[p] != 0 replaces the `length` bytes from p by that code.
int32_t emit_matches(const uint8_t* in, const uint8_t* codes, int32_t n, int32_t length, uint8_t* out) {
  int32_t i = 0;
  int32_t o = 0;
  for (;;) {
    const int32_t p = next_code(codes, i, n);
    copy_chunks(out + o, in + i, p - i);
    o += p - i;
    if (p >= n) return o;
    out[o++] = codes[p];
    i = p + length;  // a match never reaches past n
  }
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
      output_(std::make_unique<uint8_t[]>(TEXT_ENCODE_BLOCK + PADDING)),
      codes_(std::make_unique<uint8_t[]>(TEXT_ENCODE_BLOCK + PADDING)) {}

int32_t TextEncoder::run_pass(int pass, const uint8_t* in, int32_t n, uint8_t* out) {
  uint8_t* codes = codes_.get();
  int32_t length = 0;
  switch (pass) {
    case 1: find_letter_codes<4>(four_letter_hash, in, n, codes); length = 4; break;
    case 2: find_letter_codes<3>(three_letter_hash, in, n, codes); length = 3; break;
    default: find_letter_codes<2>(two_letter_hash, in, n, codes); length = 2; break;
  }
  std::memset(codes + n, 0, PADDING);
  const int32_t produced = emit_matches(in, codes, n, length, out);
  std::memset(out + produced, 0, PADDING);
  return produced;
}

std::span<const uint8_t> TextEncoder::encode_block(std::span<const uint8_t> block) {
  const auto n = static_cast<int32_t>(std::min<std::size_t>(block.size(), TEXT_ENCODE_BLOCK));
  if (n > 0) std::memcpy(work_.get(), block.data(), static_cast<std::size_t>(n));
  return encode_buffered(n);
}

std::span<const uint8_t> TextEncoder::encode_buffered(int32_t n) {
  uint8_t* work = work_.get();
  uint8_t* output = output_.get();
  std::memset(work + n, 0, PADDING);
  // Each pass reads the previous pass's output; exchanging the buffers' roles stands for
  // copying the output back into the working buffer.
  int32_t length = run_pass(1, work, n, output);
  length = run_pass(2, output, length, work);
  length = run_pass(3, work, length, output);
  return {output, static_cast<std::size_t>(length)};
}

int32_t text_decode_block(std::span<const uint8_t> block, uint8_t* out) {
  uint8_t* o = out;
  for (const uint8_t v : block) {
    const uint64_t e = text_expansions[v];
    const auto bytes = static_cast<uint32_t>(e);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(o, &bytes, 4);
    } else {
      for (int i = 0; i < 4; ++i) o[i] = static_cast<uint8_t>(bytes >> (8 * i));
    }
    o += e >> EXPANSION_LENGTH_SHIFT;
  }
  return static_cast<int32_t>(o - out);
}

void text_encode(ByteSource& source, ByteSink& coded) {
  TextEncoder encoder;
  for (;;) {
    const int32_t n = source.read_block(encoder.block_buffer(), TEXT_ENCODE_BLOCK);
    if (n == 0) break;
    const auto piece = encoder.encode_buffered(n);
    coded.write_block(piece.data(), static_cast<int32_t>(piece.size()));
  }
}

bool text_decode(ByteSource& coded, ByteSink& text, int64_t output_limit) {
  const auto block = std::make_unique<uint8_t[]>(TEXT_DECODE_BLOCK);
  const auto decoded = std::make_unique<uint8_t[]>(TEXT_DECODE_OUTPUT);
  int64_t room = output_limit;
  bool within_limit = true;
  for (;;) {
    const int32_t n = coded.read_block(block.get(), TEXT_DECODE_BLOCK);
    if (n == 0) break;
    int32_t length = text_decode_block(std::span<const uint8_t>(block.get(), static_cast<std::size_t>(n)), decoded.get());
    if (length > room) {
      length = static_cast<int32_t>(room);
      within_limit = false;
    }
    // Written even when nothing is left of it: a write of 0 bytes still reports a file
    // that is not open.
    text.write_block(decoded.get(), length);
    room -= length;
    if (!within_limit) break;
  }
  return within_limit;
}

void text_encode(std::span<const uint8_t> source, TextEncoder& encoder, std::vector<uint8_t>& coded) {
  coded.clear();
  coded.reserve(source.size());
  for (std::size_t at = 0; at < source.size(); at += TEXT_ENCODE_BLOCK) {
    const auto piece = encoder.encode_block(source.subspan(at, std::min<std::size_t>(TEXT_ENCODE_BLOCK, source.size() - at)));
    coded.insert(coded.end(), piece.begin(), piece.end());
  }
}

std::vector<uint8_t> text_encode(std::span<const uint8_t> source) {
  TextEncoder encoder;
  std::vector<uint8_t> coded;
  text_encode(source, encoder, coded);
  return coded;
}

std::vector<uint8_t> text_decode(std::span<const uint8_t> coded) {
  std::size_t length = 0;
  for (const uint8_t v : coded) length += text_expansions[v] >> EXPANSION_LENGTH_SHIFT;
  MemorySource blocks(coded);
  MemorySink text;
  text.bytes().reserve(length);
  text_decode(blocks, text);
  return std::move(text.bytes());
}

}  // namespace ixo
