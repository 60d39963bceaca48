// Column transposition in memory: each block is moved once, column by column.
#include "filters/transposition.h"

#include <algorithm>

namespace ixo {
namespace {

// Calls move(k, p) for every byte of a block of n bytes: k is its place in the
// transposed block, p its place in the block (both 0-based).
template <typename Move>
inline void for_each_column_byte(int32_t n, Move move) {
  const int32_t full_rows = n / TRANSPOSE_COLUMNS;
  const int32_t longer_columns = n % TRANSPOSE_COLUMNS;
  int32_t k = 0;
  for (int32_t j = 0; j < TRANSPOSE_COLUMNS; ++j) {
    const int32_t rows = full_rows + (j < longer_columns ? 1 : 0);
    for (int32_t r = 0; r < rows; ++r) move(k + r, r * TRANSPOSE_COLUMNS + j);
    k += rows;
  }
}

template <typename Code>
std::vector<uint8_t> code_blocks(std::span<const uint8_t> source, Code code) {
  std::vector<uint8_t> result(source.size());
  for (std::size_t start = 0; start < source.size(); start += TRANSPOSE_BLOCK) {
    code(source.subspan(start, std::min<std::size_t>(TRANSPOSE_BLOCK, source.size() - start)), result.data() + start);
  }
  return result;
}

}  // namespace

void transpose_encode_block(std::span<const uint8_t> block, uint8_t* __restrict out) {
  const uint8_t* __restrict in = block.data();
  for_each_column_byte(static_cast<int32_t>(block.size()), [&](int32_t k, int32_t p) { out[k] = in[p]; });
}

void transpose_decode_block(std::span<const uint8_t> block, uint8_t* __restrict out) {
  const uint8_t* __restrict in = block.data();
  for_each_column_byte(static_cast<int32_t>(block.size()), [&](int32_t k, int32_t p) { out[p] = in[k]; });
}

std::vector<uint8_t> transpose_encode(std::span<const uint8_t> source) { return code_blocks(source, transpose_encode_block); }

std::vector<uint8_t> transpose_decode(std::span<const uint8_t> coded) { return code_blocks(coded, transpose_decode_block); }

}  // namespace ixo
