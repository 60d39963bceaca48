// Column transposition in memory: each block is moved once, column by column.
#include "filters/transposition.h"

#include <memory>
#include <utility>

#include "support/memory_byte_stream.h"

namespace ixo {
namespace {

// Calls move(k, p) for every byte of a block of n bytes: k is its place in the
// transposed block, p its place in the block (both 0-based).
template <typename Move>
inline void for_each_column_byte(int32_t n, Move move) {
  const int32_t full_rows = n / TRANSPOSE_COLUMNS;
  // For n = 500 there are 2 full rows and 68 bytes over: columns 0 to 67 hold 3 bytes and the
  // other 148 hold 2, 204 + 296 = 500 in all.
  const int32_t longer_columns = n % TRANSPOSE_COLUMNS;
  int32_t k = 0;
  for (int32_t j = 0; j < TRANSPOSE_COLUMNS; ++j) {
    const int32_t rows = full_rows + (j < longer_columns ? 1 : 0);
    // k + r runs through 0 to n - 1 without gaps while p steps by a whole row. With n = 500,
    // column 0 pairs places 0, 1, 2 with 0, 216, 432, and column 1 goes on at 3 with 1, 217, 433.
    for (int32_t r = 0; r < rows; ++r) move(k + r, r * TRANSPOSE_COLUMNS + j);
    k += rows;
  }
}

using BlockCode = void (*)(std::span<const uint8_t>, uint8_t*);

void code_blocks(ByteSource& source, ByteSink& coded, BlockCode code_block) {
  const auto block = std::make_unique<uint8_t[]>(TRANSPOSE_BLOCK);
  const auto out = std::make_unique<uint8_t[]>(TRANSPOSE_BLOCK);
  for (;;) {
    // Column lengths follow from n, so decoding must cut the data into the same blocks as encoding
    // did.
    const int32_t n = source.read_block(block.get(), TRANSPOSE_BLOCK);
    if (n == 0) break;
    code_block(std::span<const uint8_t>(block.get(), static_cast<std::size_t>(n)), out.get());
    coded.write_block(out.get(), n);
  }
}

std::vector<uint8_t> code_memory(std::span<const uint8_t> source, BlockCode code_block) {
  MemorySource blocks(source);
  MemorySink coded;
  coded.bytes().reserve(source.size());
  code_blocks(blocks, coded, code_block);
  return std::move(coded.bytes());
}

}  // namespace

void transpose_encode_block(std::span<const uint8_t> block, uint8_t* __restrict out) {
  const uint8_t* __restrict in = block.data();
  for_each_column_byte(static_cast<int32_t>(block.size()), [&](int32_t k, int32_t p) { out[k] = in[p]; });
}

// The same walk as the encoder with the roles of k and p exchanged, which undoes it. `out` may not
// overlap the block: a byte could be overwritten before it is read.
void transpose_decode_block(std::span<const uint8_t> block, uint8_t* __restrict out) {
  const uint8_t* __restrict in = block.data();
  for_each_column_byte(static_cast<int32_t>(block.size()), [&](int32_t k, int32_t p) { out[p] = in[k]; });
}

void transpose_encode(ByteSource& source, ByteSink& coded) { code_blocks(source, coded, transpose_encode_block); }

void transpose_decode(ByteSource& coded, ByteSink& restored) { code_blocks(coded, restored, transpose_decode_block); }

std::vector<uint8_t> transpose_encode(std::span<const uint8_t> source) { return code_memory(source, transpose_encode_block); }

std::vector<uint8_t> transpose_decode(std::span<const uint8_t> coded) { return code_memory(coded, transpose_decode_block); }

}  // namespace ixo
