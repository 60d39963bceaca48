// Fuzz target: the delta filter's decoder on arbitrary filtered bytes and distance bytes, and its encoder.
//
// Input: byte 0 is the number of distance bytes (at most what follows), then the
// distance bytes, then the filtered bytes. Properties: delta_decode agrees with a plain
// decoder written from the format (blocks of 4096, a distance byte for each block of
// more than 16 bytes while they last, 0 meaning unchanged); delta_restore_block, given a
// buffer of exactly the block's size, is undone by delta_code_block; and the encoder's
// output decodes back to its input.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "filters/delta_filter.h"
#include "fuzz_check.h"

namespace {

std::vector<uint8_t> reference_decode(std::span<const uint8_t> filtered, std::span<const uint8_t> side) {
  std::vector<uint8_t> out(filtered.begin(), filtered.end());
  std::size_t next_side = 0;
  for (std::size_t start = 0; start < filtered.size(); start += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, filtered.size() - start);
    if (n <= 16 || next_side >= side.size()) continue;
    const std::size_t distance = side[next_side++];
    if (distance == 0) continue;
    for (std::size_t m = distance; m < n; ++m) {
      out[start + m] = static_cast<uint8_t>(filtered[start + m] + out[start + m - distance]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> input(data + 1, size - 1);
  const std::size_t side_length = std::min<std::size_t>(data[0], input.size());
  const auto side = input.first(side_length);
  const auto filtered = input.subspan(side_length);

  const std::vector<uint8_t> restored = ixo::delta_decode(filtered, side);
  FUZZ_CHECK(restored == reference_decode(filtered, side));

  // One block with the first distance byte (any value 1..255), in exact-size buffers.
  const auto block = filtered.first(std::min<std::size_t>(filtered.size(), ixo::DELTA_BLOCK));
  const int distance = side.empty() || side[0] == 0 ? 1 : side[0];
  std::vector<uint8_t> block_restored(block.size());
  if (!block.empty()) ixo::delta_restore_block(block, distance, block_restored.data());
  if (block.empty()) {
    // Nothing to restore: the block functions are not called with an empty buffer.
  } else if (distance <= ixo::MAX_DISTANCE) {
    std::vector<uint8_t> recoded(block.size());
    ixo::delta_code_block(block_restored, distance, recoded.data());
    FUZZ_CHECK(std::equal(recoded.begin(), recoded.end(), block.begin(), block.end()));
  } else if (static_cast<std::size_t>(distance) >= block.size()) {
    FUZZ_CHECK(std::equal(block_restored.begin(), block_restored.end(), block.begin(), block.end()));
  }

  const ixo::DeltaEncoded encoded = ixo::delta_encode(filtered, (data[0] & 1) == 0);
  FUZZ_CHECK(encoded.filtered.size() == filtered.size());
  FUZZ_CHECK(ixo::delta_decode(encoded.filtered, encoded.side) ==
             std::vector<uint8_t>(filtered.begin(), filtered.end()));
  return 0;
}
