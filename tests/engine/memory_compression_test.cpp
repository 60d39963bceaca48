// Tests of compress_bytes and the restored bytes: golden corpus streams and seeded round trips.
#include "common/stream_restore.h"
#include "engine/memory_compression.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/golden.h"
#include "engine_test_support.h"

namespace ixo {
namespace {

TEST(MemoryCompression, CorpusStreamsMatchTheGoldenTable) {
  const auto dir = test::shared_dir();
  if (!dir) GTEST_SKIP() << "shared corpus and golden table not found at " << IXO_SHARED_DIR;
  int compared = 0;
  for (const test::GoldenRow& row : test::load_golden()) {
    if (row.form != "raw-stream") continue;
    SCOPED_TRACE(row.file);
    const std::vector<uint8_t> data = test::read_file_bytes(*dir / "corpus" / row.file);
    // A different size means the corpus file is not the one the table describes, so the test stops
    // before it judges the stream.
    ASSERT_EQ(static_cast<int64_t>(data.size()), row.size);
    const std::vector<uint8_t> stream = compress_bytes(data);
    EXPECT_EQ(static_cast<int64_t>(stream.size()), row.length);
    EXPECT_EQ(test::sha256_hex(stream), row.sha256);
    EXPECT_EQ(test::restored_bytes(stream), data);
    ++compared;
  }
  // Without this floor a table with no matching rows would pass with nothing compared.
  EXPECT_GT(compared, 20);
}

TEST(MemoryCompression, RoundTripsOfManyKindsAndSizes) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<size_t> sizes = {0, 1, 2, 3, 4, 1166, 1167, 1168, 4095, 4096, 4097, 8191, 8192, 8193,
                               23002, 23003, 23004, 46006, 262144, 300001};
  // With the 20 fixed sizes this makes 32, or 128 round trips over the four kinds. The input seeds
  // come from the same generator, so replaying a seed needs the draws in the same order.
  for (int i = 0; i < 12; ++i) sizes.push_back(rng() % 120000);
  using test::InputKind;
  for (const InputKind kind : {InputKind::random, InputKind::text, InputKind::runs, InputKind::small_alphabet}) {
    for (const size_t size : sizes) {
      const std::vector<uint8_t> input = test::make_input(kind, size, static_cast<uint32_t>(rng()));
      const std::vector<uint8_t> stream = compress_bytes(input);
      EXPECT_EQ(stream.size() % 2, 0u);
      ASSERT_EQ(test::restored_bytes(stream), input) << test::kind_name(kind) << " size " << size;
    }
  }
}

TEST(MemoryCompression, WindowCrossingRepeatsRoundTrip) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  // A block repeated at spans around the window size, so copies reach the oldest bytes.
  for (const size_t span : {21000u, 21838u, 21839u, 21840u, 23002u, 23003u, 23004u, 30000u}) {
    const std::vector<uint8_t> block = test::make_input(test::InputKind::random, 2000, seed);
    std::vector<uint8_t> input = block;
    // The gap makes the second block start at index `span`, so a span must not be below the
    // block's 2000 bytes or the subtraction wraps. The distance code is the span less the copy's
    // length: at 23003 a copy of the longest length, 1164, has code 21839, the farthest the finder
    // accepts; at 23004 it would be 21840, one too far.
    const std::vector<uint8_t> gap = test::make_input(test::InputKind::text, span - block.size(), seed + 1);
    input.insert(input.end(), gap.begin(), gap.end());
    input.insert(input.end(), block.begin(), block.end());
    ASSERT_EQ(test::restored_bytes(compress_bytes(input)), input) << "span " << span;
  }
}

}  // namespace
}  // namespace ixo
