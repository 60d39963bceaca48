// Tests of the in-memory column transposition: byte order of full and short blocks, round trips, golden outputs.
#include "filters/transposition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/filter_test_data.h"

namespace ixo {
namespace {

// Checks the byte order that transpose_encode produces and that transpose_decode undoes it. The
// order tests use source_positions, which turns the encoder into a table of which input byte
// landed at each output place, and compare that table with a formula for blocks of 216 columns.
// The other tests run random or corpus bytes through both directions; those that need the corpus
// skip when it is not found.
constexpr std::size_t TRANSPOSED_FILE_SIZE = 513216;

// For each byte of the transposed form of an n-byte input, its 1-based position in the
// input, found by transposing each of the three low bytes of every position.
std::vector<int> source_positions(std::size_t n) {
  std::vector<int> positions(n, 0);
  std::vector<uint8_t> plane(n);
  // A coded byte carries 8 bits, so a position goes through in three parts. They fit together
  // again only because bytes move by place, whatever their value. Positions must stay below 2^24.
  for (int shift = 0; shift < 24; shift += 8) {
    for (std::size_t p = 0; p < n; ++p) plane[p] = static_cast<uint8_t>((p + 1) >> shift);
    const auto coded = transpose_encode(plane);
    for (std::size_t k = 0; k < n; ++k) positions[k] |= coded[k] << shift;
  }
  return positions;
}

TEST(Transposition, FullBlockIsWrittenColumnByColumn) {
  const auto positions = source_positions(TRANSPOSE_BLOCK);
  EXPECT_EQ(std::vector<int>(positions.begin(), positions.begin() + 3), (std::vector<int>{1, 217, 433}));
  EXPECT_EQ(positions[99], 21385);
  EXPECT_EQ(positions[100], 2);
  EXPECT_EQ(positions[101], 218);
  EXPECT_EQ(positions.back(), 21600);
  // Each column holds 100 bytes, so k = 100 gives 99 * 216 + 0 + 1 = 21385, the foot of column
  // one, and k = 101 gives 0 + 1 + 1 = 2.
  for (int k = 1; k <= TRANSPOSE_BLOCK; ++k) ASSERT_EQ(positions[k - 1], (k - 1) % 100 * 216 + (k - 1) / 100 + 1) << k;
}

TEST(Transposition, ShortBlockKeepsItsColumnLengths) {
  // 221 bytes are one full row and 5 more: columns 1 to 5 hold two bytes, the other 211 hold one.
  std::vector<int> expected = {1, 217, 2, 218, 3, 219, 4, 220, 5, 221};
  for (int p = 6; p <= 216; ++p) expected.push_back(p);
  EXPECT_EQ(source_positions(221), expected);
}

TEST(Transposition, BlocksOfAtMostOneRowStayUnchanged) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{216}}) {
    const auto block = test::random_bytes(n, 7);
    EXPECT_EQ(transpose_encode(block), block) << n;
    EXPECT_EQ(transpose_decode(block), block) << n;
  }
}

TEST(Transposition, FileOfTheTransposeSizeEndsWith76Rows) {
  const auto positions = source_positions(TRANSPOSED_FILE_SIZE);
  // After 23 full blocks of 21600 bytes, 16416 = 76 * 216 remain, so the last block's columns are
  // 76 long, not 100.
  const std::size_t last_start = 23 * TRANSPOSE_BLOCK;
  ASSERT_EQ(TRANSPOSED_FILE_SIZE - last_start, 16416u);
  for (std::size_t k = 1; k <= 16416; ++k) {
    ASSERT_EQ(positions[last_start + k - 1], static_cast<int>(last_start + (k - 1) % 76 * 216 + (k - 1) / 76 + 1)) << k;
  }
  const auto source = test::random_bytes(TRANSPOSED_FILE_SIZE, 11);
  EXPECT_EQ(transpose_decode(transpose_encode(source)), source);
}

TEST(Transposition, RoundTripsAroundTheBlockSize) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{TRANSPOSE_BLOCK - 1}, std::size_t{TRANSPOSE_BLOCK},
                              std::size_t{TRANSPOSE_BLOCK + 1}, std::size_t{5 * TRANSPOSE_BLOCK + 4321}}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("size " + std::to_string(n) + " seed " + std::to_string(seed));
      const auto source = test::random_bytes(n, seed);
      const auto coded = transpose_encode(source);
      ASSERT_EQ(coded.size(), n);
      // Up to 216 bytes the order does not change, so sizes 0 and 1 must be left out here.
      if (n > 216) {
        EXPECT_NE(coded, source);
      }
      EXPECT_EQ(transpose_decode(coded), source);
    }
  }
}

TEST(Transposition, MatchesGoldenOutputs) {
  const bool found = test::for_each_golden("transposed", [](const test::GoldenRow& row, const std::vector<uint8_t>& bytes) {
    const auto coded = transpose_encode(bytes);
    EXPECT_EQ(static_cast<int64_t>(coded.size()), row.length);
    // A round trip would accept any reversible order; the stored hash ties the output to one.
    EXPECT_EQ(test::sha256_hex(coded), row.sha256);
    EXPECT_EQ(transpose_decode(coded), bytes);
  });
  if (!found) GTEST_SKIP() << test::NO_CORPUS;
}

TEST(Transposition, RoundTripsEveryCorpusFile) {
  const bool found = test::for_each_corpus_file([](const std::string&, const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(transpose_decode(transpose_encode(bytes)), bytes);
  });
  if (!found) GTEST_SKIP() << test::NO_CORPUS;
}

}  // namespace
}  // namespace ixo
