// Tests of the in-memory delta filter: weights, entropy, distance choice, side bytes, golden outputs.
#include "filters/delta_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "filters/filter_test_data.h"
#include "support/correctly_rounded_log.h"

namespace ixo {
namespace {

// The distance choice written the plain way: code the block with every candidate and
// evaluate its entropy.
int reference_distance(std::span<const uint8_t> block, const EntropyWeights& weights) {
  const double plain = block_entropy(block, weights);
  // A candidate has to get below the plain entropy divided by SELECTION_FACTOR to replace plain
  // storage. A block of one repeated byte has entropy 0, which nothing can undercut, so 0 is
  // returned before any coding.
  double bar = plain / SELECTION_FACTOR;
  if (bar == 0) return 0;
  int chosen = 0;
  std::vector<uint8_t> coded(block.size());
  for (int d = 1; d <= MAX_DISTANCE; ++d) {
    delta_code_block(block, d, coded.data());
    const double h = block_entropy(coded, weights);
    // The strict comparison keeps the smaller distance on a tie. Once a candidate is taken, its
    // own entropy becomes the bar, so later ones must beat the best so far and the factor no
    // longer counts.
    if (h < bar) {
      chosen = d;
      bar = h;
    }
  }
  return chosen;
}

std::vector<uint8_t> generate(std::size_t n, const std::function<uint8_t(std::size_t)>& byte_at) {
  std::vector<uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = byte_at(i);
  return out;
}

// 16-bit little-endian values value(i) for i = 0, 1, ..., cut to n bytes.
std::vector<uint8_t> words(std::size_t n, const std::function<uint16_t(std::size_t)>& value) {
  // Even positions take the low byte of value i / 2, odd ones the high byte: 1000 (0x03E8) gives
  // 232, 3. An odd n ends on a low byte.
  return generate(n, [&](std::size_t i) { return static_cast<uint8_t>(value(i / 2) >> (8 * (i % 2))); });
}

TEST(DeltaFilter, WeightsHaveTheirTellingValues) {
  // A weight is log2(4096 / t) / 4096, what one byte adds to a full block's entropy when its value
  // occurs t times: 12 / 4096 for t = 1, 1 / 4096 for t = 2048 and 0 for t = 4096.
  const auto& w = entropy_weights();
  EXPECT_NEAR(w[1], 0.0029296875, 1e-18);
  EXPECT_NEAR(w[2048], 0.000244140625, 1e-18);
  EXPECT_EQ(w[4096], 0.0);
  for (int t = 1; t <= DELTA_BLOCK; ++t) {
    EXPECT_EQ(w[t], correctly_rounded_log(4096.0 / t) * (1.0 / 4096) / correctly_rounded_log(2.0)) << t;
  }
  EXPECT_EQ(&entropy_weights(), &w);  // computed once
}

TEST(DeltaFilter, EntropyOfSimpleBlocks) {
  const auto w = entropy_weights();
  EXPECT_EQ(block_entropy(std::vector<uint8_t>(DELTA_BLOCK, 7), w), 0.0);
  EXPECT_EQ(block_entropy(std::vector<uint8_t>(100, 7), w), 0.0);
  EXPECT_NEAR(block_entropy(generate(DELTA_BLOCK, [](std::size_t i) { return static_cast<uint8_t>(i); }), w), 8.0, 1e-12);
  // Shares are taken of the actual length: two values with 500 bytes each give 1 bit, as they
  // would in a full block.
  EXPECT_NEAR(block_entropy(generate(1000, [](std::size_t i) { return static_cast<uint8_t>(i % 2 * 255); }), w), 1.0, 1e-12);
  auto tens = std::vector<uint8_t>(DELTA_BLOCK, 10);
  tens.back() = 11;
  // The tens add 4095 / 4096 * log2(4096 / 4095), about 0.00035, and the lone 11 adds 12 / 4096,
  // about 0.00293: together 0.0033.
  EXPECT_NEAR(block_entropy(tens, w), 0.0033, 0.0001);
}

struct DistanceCase {
  std::string name;
  std::vector<uint8_t> block;
  int distance;
};

TEST(DeltaFilter, ChoosesTheDistanceOfLowestEntropy) {
  auto tens = std::vector<uint8_t>(DELTA_BLOCK, 10);
  tens.back() = 11;
  // The ramp's differences at distance 1 are 1 after the first byte. 16-bit steps need distance 2,
  // where low bytes change by 3 and high bytes by 0 or 1; two interleaved 16-bit series need 4.
  // The bytes i, 2i, 3i settle to 1, 2, 3 at distance 3. The tens with one 11 get worse when
  // coded, since the first byte then stands out from the zeros as well.
  const std::vector<DistanceCase> cases = {
      {"one value", std::vector<uint8_t>(DELTA_BLOCK, 200), 0},
      {"ramp 0..255", generate(DELTA_BLOCK, [](std::size_t i) { return static_cast<uint8_t>(i); }), 1},
      {"alternating 0/255", generate(DELTA_BLOCK, [](std::size_t i) { return static_cast<uint8_t>(i % 2 * 255); }), 2},
      {"16-bit steps of 3", words(DELTA_BLOCK, [](std::size_t i) { return static_cast<uint16_t>(3 * i); }), 2},
      {"16-bit pairs (5i, 20000-7i)",
       words(DELTA_BLOCK, [](std::size_t i) { return static_cast<uint16_t>(i % 2 == 0 ? 5 * (i / 2) : 20000 - 7 * (i / 2)); }), 4},
      {"i, 2i, 3i", generate(DELTA_BLOCK, [](std::size_t i) { return static_cast<uint8_t>((i % 3 + 1) * (i / 3)); }), 3},
      {"4095 tens and an 11", tens, 0},
      {"random", test::random_bytes(DELTA_BLOCK, 42), 0},
  };
  const auto w = entropy_weights();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeltaEncoder encoder(true);
    EXPECT_EQ(encoder.choose_distance(c.block), c.distance);
    EXPECT_EQ(reference_distance(c.block, w), c.distance);
  }
  EXPECT_EQ(block_entropy(cases[0].block, w), 0.0);  // the bar is 0: no candidate is tried
}

TEST(DeltaFilter, DistanceOneAndTwoOfAlternatingBytes) {
  const auto w = entropy_weights();
  const auto block = generate(DELTA_BLOCK, [](std::size_t i) { return static_cast<uint8_t>(i % 2 * 255); });
  std::vector<uint8_t> coded(DELTA_BLOCK);
  // Distance 1 gains nothing here: 0, 255, 0, 255 becomes 0, 255, 1, 255, with 0 - 255 wrapping to
  // 1, so two values still share the block.
  delta_code_block(block, 1, coded.data());
  EXPECT_NEAR(block_entropy(coded, w), 1.0, 0.01);
  // At distance 2 each byte meets its equal, which leaves 4095 zeros and the one 255 from the
  // second byte.
  delta_code_block(block, 2, coded.data());
  EXPECT_NEAR(block_entropy(coded, w), 0.0033, 0.0001);
}

// The one-pass counting must choose exactly what coding and counting each candidate does,
// for full and short blocks of many kinds.
TEST(DeltaFilter, ChoiceEqualsCodingEveryCandidate) {
  const auto w = entropy_weights();
  // One encoder serves all 60 blocks, so counts left over from an earlier block would spoil a
  // later choice and show up here.
  DeltaEncoder encoder(true);
  int delta_coded = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    // Every third block is full; the others have 84 to 3970 bytes, seed * 67 % 4079 added to 17.
    const std::size_t n = seed % 3 == 0 ? DELTA_BLOCK : 17 + seed * 67 % (DELTA_BLOCK - 17);
    const int step = static_cast<int>(seed % 17);
    const int period = 1 + static_cast<int>(seed % 7);
    const auto noise = test::random_bytes(n, seed);
    // Each block is `period` interleaved columns, 40 apart, that rise by `step` a row under noise
    // of at most 4. Seed 5 has step 5, period 6 and no noise, so at distance 6 the differences are
    // 5 from the seventh byte on.
    const auto block = generate(n, [&](std::size_t i) {
      return static_cast<uint8_t>(step * (i / period) + (noise[i] % (1 + seed % 5)) + (i % period) * 40);
    });
    SCOPED_TRACE("seed " + std::to_string(seed) + " size " + std::to_string(n));
    const int chosen = encoder.choose_distance(block);
    EXPECT_EQ(chosen, reference_distance(block, w));
    delta_coded += chosen != 0;
  }
  // Keeps the comparison from passing on blocks that all stay plain: more than 20 of the 60 must
  // get a distance.
  EXPECT_GT(delta_coded, 20);
}

TEST(DeltaFilter, SideHoldsOneByteForEachBlockLongerThan16) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{4096 + 16},
                              std::size_t{4096 + 17}, std::size_t{17288}}) {
    SCOPED_TRACE(n);
    const auto source = words(n, [](std::size_t i) { return static_cast<uint16_t>(1000 + 3 * i); });
    const auto encoded = delta_encode(source, true);
    // A tail of 16 bytes or fewer gets no side byte: 4112 bytes give 1, 4113 give 2, and 17288 = 4
    // * 4096 + 904 give 5.
    EXPECT_EQ(encoded.side.size(), n / 4096 + (n % 4096 > 16 ? 1 : 0));
    EXPECT_EQ(encoded.filtered.size(), n);
    if (n <= 16) {
      EXPECT_EQ(encoded.filtered, source);
    }
    // For 4112 bytes the side runs out before the tail, which the decoder must then copy
    // unchanged.
    EXPECT_EQ(delta_decode(encoded.filtered, encoded.side), source);
  }
  EXPECT_EQ(delta_encode(std::vector<uint8_t>(17288, 1), true).side.size(), 5u);
}

TEST(DeltaFilter, World95IsStoredWithoutCandidates) {
  for (const char* name : {".\\WORLD95.TXT", ".\\world95.txt", ".\\World95.Txt"}) EXPECT_FALSE(delta_candidates_for(name)) << name;
  // Case does not matter, but the whole path must match: a bare name, a subdirectory, a forward
  // slash or a cut extension leaves the candidates on.
  for (const char* name : {"WORLD95.TXT", ".\\SUB\\WORLD95.TXT", "./WORLD95.TXT", ".\\WORLD95.TX"}) {
    EXPECT_TRUE(delta_candidates_for(name)) << name;
  }
  // A last block of 5 bytes still gets a distance byte, which the decoder leaves unread.
  const auto source = generate(2 * DELTA_BLOCK + 5, [](std::size_t i) { return static_cast<uint8_t>(i); });
  const auto encoded = delta_encode(source, false);
  EXPECT_EQ(encoded.filtered, source);
  EXPECT_EQ(encoded.side, (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(delta_decode(encoded.filtered, std::vector<uint8_t>{0, 0, 9}), source);
}

TEST(DeltaFilter, EachBlockIsRestoredAfresh) {
  const std::vector<uint8_t> filtered(DELTA_BLOCK + 300, 1);
  // Block one sums at distance 1, block two at distance 3 from a zero history. Carrying the last
  // bytes 254, 255, 0 across the border would make the second block start 255, 0, 1 instead of 1,
  // 1, 1.
  const auto restored = delta_decode(filtered, std::vector<uint8_t>{1, 3});
  EXPECT_EQ(restored[0], 1);
  EXPECT_EQ(restored[4095], 0);  // 4096 ones summed, modulo 256
  EXPECT_EQ(std::vector<uint8_t>(restored.begin() + 4096, restored.begin() + 4102), (std::vector<uint8_t>{1, 1, 1, 2, 2, 2}));
}

TEST(DeltaFilter, MissingDistanceLeavesTheBlockUnchanged) {
  const auto filtered = test::random_bytes(2 * DELTA_BLOCK, 3);
  // Two blocks but one side byte: the second block has no distance and is treated as distance 0.
  const auto restored = delta_decode(filtered, std::vector<uint8_t>{0});
  EXPECT_EQ(restored, filtered);
}

TEST(DeltaFilter, RestoresAnyDistanceByte) {
  // Restoring comes first because random bytes need not be something the encoder would produce;
  // coding must still undo it exactly. With 300 bytes, even distance 255 reaches back for the last
  // 45.
  const auto filtered = test::random_bytes(300, 4);
  for (const int d : {1, 2, 7, 16, 17, 255}) {
    std::vector<uint8_t> restored(filtered.size());
    delta_restore_block(filtered, d, restored.data());
    std::vector<uint8_t> again(filtered.size());
    delta_code_block(restored, d, again.data());
    EXPECT_EQ(again, filtered) << d;
  }
}

TEST(DeltaFilter, RoundTripsAroundTheBlockSize) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{DELTA_BLOCK - 1}, std::size_t{DELTA_BLOCK},
                              std::size_t{DELTA_BLOCK + 1}, std::size_t{3 * DELTA_BLOCK + 17}}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("size " + std::to_string(n) + " seed " + std::to_string(seed));
      const auto noise = test::random_bytes(n, seed);
      const auto source = generate(n, [&](std::size_t i) { return static_cast<uint8_t>(i * seed + noise[i] % (seed * 2)); });
      for (const bool candidates : {true, false}) {
        const auto encoded = delta_encode(source, candidates);
        EXPECT_EQ(delta_decode(encoded.filtered, encoded.side), source);
      }
    }
  }
}

TEST(DeltaFilter, MatchesGoldenOutputs) {
  const bool found = test::for_each_golden("delta-filtered", [](const test::GoldenRow& row, const std::vector<uint8_t>& bytes) {
    const auto encoded = delta_encode(bytes, true);
    EXPECT_EQ(static_cast<int64_t>(encoded.filtered.size()), row.length);
    EXPECT_EQ(test::sha256_hex(encoded.filtered), row.sha256);
    EXPECT_EQ(delta_decode(encoded.filtered, encoded.side), bytes);
  });
  if (!found) GTEST_SKIP() << test::NO_CORPUS;
  // The result needs no check: the skip above returns from the test when the directory is absent.
  test::for_each_golden("delta-side", [](const test::GoldenRow& row, const std::vector<uint8_t>& bytes) {
    const auto encoded = delta_encode(bytes, true);
    EXPECT_EQ(static_cast<int64_t>(encoded.side.size()), row.length);
    EXPECT_EQ(test::sha256_hex(encoded.side), row.sha256);
  });
}

TEST(DeltaFilter, RoundTripsEveryCorpusFile) {
  const bool found = test::for_each_corpus_file([](const std::string&, const std::vector<uint8_t>& bytes) {
    const auto encoded = delta_encode(bytes, true);
    EXPECT_EQ(delta_decode(encoded.filtered, encoded.side), bytes);
  });
  if (!found) GTEST_SKIP() << test::NO_CORPUS;
}

}  // namespace
}  // namespace ixo
