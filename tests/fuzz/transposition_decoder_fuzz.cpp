// Fuzz target: the column transposition's decoder and encoder on arbitrary bytes.
//
// Properties: transpose_encode agrees with a plain column-by-column reading of each block
// of 100 rows of 216 bytes; decoding undoes encoding and encoding undoes decoding, so
// both are the same permutation in opposite directions; the block functions, given
// buffers of exactly the block's size, agree with the whole-file forms.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "filters/transposition.h"
#include "fuzz_check.h"

namespace {

std::vector<uint8_t> reference_encode(std::span<const uint8_t> source) {
  std::vector<uint8_t> out;
  out.reserve(source.size());
  for (std::size_t start = 0; start < source.size(); start += 21600) {
    const std::size_t n = std::min<std::size_t>(21600, source.size() - start);
    for (std::size_t column = 0; column < 216; ++column) {
      for (std::size_t at = column; at < n; at += 216) out.push_back(source[start + at]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const std::vector<uint8_t> original(input.begin(), input.end());

  const std::vector<uint8_t> encoded = ixo::transpose_encode(input);
  FUZZ_CHECK(encoded == reference_encode(input));
  FUZZ_CHECK(ixo::transpose_decode(encoded) == original);

  const std::vector<uint8_t> decoded = ixo::transpose_decode(input);
  FUZZ_CHECK(decoded.size() == size);
  FUZZ_CHECK(ixo::transpose_encode(decoded) == original);

  if (size == 0) return 0;
  const auto block = input.first(std::min<std::size_t>(size, ixo::TRANSPOSE_BLOCK));
  std::vector<uint8_t> block_out(block.size());
  ixo::transpose_decode_block(block, block_out.data());
  FUZZ_CHECK(std::equal(block_out.begin(), block_out.end(), decoded.begin()));
  ixo::transpose_encode_block(block, block_out.data());
  FUZZ_CHECK(std::equal(block_out.begin(), block_out.end(), encoded.begin()));
  return 0;
}
