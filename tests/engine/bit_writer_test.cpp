// Tests of BitWriter: word packing, byte order, padding, block writes and reports.
#include "engine/bit_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "support/memory_byte_stream.h"

namespace ixo {
namespace {

// What a writer left behind: the sink's bytes, the count given by each report, and the writer's
// own total. The tests fill it through write_bits, or write_bit_list for single bits, and compare
// it with hand-worked words or with lengths from a formula. The block tests show that full blocks
// go out at once and that a flush sends the rest, padded with zeros to a whole 16-bit word.
struct Written {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> reports;
  int32_t produced = 0;
};

// Runs `put` on a fresh writer over memory, then flushes.
template <typename Put>
Written write_bits(Put put) {
  MemorySink sink;
  Written w;
  const BlockHook report = [&w](int32_t count, uint8_t mode) {
    EXPECT_EQ(mode, 0);
    w.reports.push_back(count);
  };
  BitWriter writer(sink, report);
  put(writer);
  // The results are taken after the flush, since a stream shorter than a block reaches the sink
  // only here.
  writer.flush_bits();
  w.bytes = sink.bytes();
  w.produced = writer.produced();
  return w;
}

Written write_bit_list(const std::vector<int>& bits) {
  return write_bits([&](BitWriter& w) {
    for (int b : bits) w.put_bit(b);
  });
}

TEST(BitWriter, PacksWordsHighBitFirstLowByteFirst) {
  const struct {
    std::vector<int> bits;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1}, {0xA5, 0xC3}},
      {{1, 0, 1}, {0x00, 0xA0}},
      {{}, {}},
      {{7, 0, -1}, {0x00, 0xA0}},  // any non-zero value is a 1
      {{1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1}, {0xA5, 0xC3, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    const Written w = write_bit_list(c.bits);
    EXPECT_EQ(w.bytes, c.bytes) << c.bits.size() << " bits";
    EXPECT_EQ(w.produced, static_cast<int32_t>(c.bytes.size()));
    // One report for each case, the empty one included: a flush with nothing to write still
    // reports 0.
    EXPECT_EQ(w.reports, std::vector<int32_t>{static_cast<int32_t>(c.bytes.size())});
  }
}

TEST(BitWriter, PutBitsAppendsLeastSignificantFirst) {
  const struct {
    uint32_t value;
    int n;
    std::vector<uint8_t> bytes;  // after a trailing put_bit(1)
  } cases[] = {
      {5, 4, {0x00, 0xA8}},          // 1,0,1,0 then 1
      {5, 0, {0x00, 0x80}},          // nothing, then 1
      {5, -3, {0x00, 0x80}},
      {0, 6, {0x00, 0x02}},          // six zeros then 1
      {0x3FFF, 14, {0xFE, 0xFF}},    // fourteen ones then 1
      {0x0001, 14, {0x02, 0x80}},    // 1 and thirteen zeros, then 1
  };
  for (const auto& c : cases) {
    const Written w = write_bits([&](BitWriter& bw) {
      bw.put_bits(c.value, c.n);
      // Marks where the field ended, as zero bits of the field would look like padding. For 5 in 4
      // bits the word is 10101 and eleven zeros, 0xA800, stored as 00 A8.
      bw.put_bit(1);
    });
    EXPECT_EQ(w.bytes, c.bytes) << "value " << c.value << " n " << c.n;
  }
}

TEST(BitWriter, StreamEndingOnAFullWordGetsNoPadding) {
  std::vector<int> bits(32, 1);
  const Written w = write_bit_list(bits);
  EXPECT_EQ(w.bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(BitWriter, FullBlockIsWrittenAtOnce) {
  MemorySink sink;
  std::vector<int32_t> reports;
  const BlockHook report = [&reports](int32_t count, uint8_t) { reports.push_back(count); };
  BitWriter writer(sink, report);
  // One bit short of 4096 words, so nothing may be in the sink yet. The bits alternate from 0, and
  // the 1 put next carries the pattern on, making every word 0x5555.
  for (int i = 0; i < 4096 * 16 - 1; ++i) writer.put_bit(i & 1);
  EXPECT_TRUE(sink.bytes().empty());
  writer.put_bit(1);
  EXPECT_EQ(sink.bytes().size(), 8192u);
  EXPECT_EQ(reports, std::vector<int32_t>{8192});
  writer.flush_bits();
  EXPECT_EQ(sink.bytes().size(), 8192u);
  EXPECT_EQ(reports, (std::vector<int32_t>{8192, 0}));
  EXPECT_EQ(writer.produced(), 8192);
  EXPECT_EQ(sink.bytes()[0], 0x55);
  EXPECT_EQ(sink.bytes()[1], 0x55);
}

TEST(BitWriter, LastPartialWordFillingTheBlockGoesOutInOneWrite) {
  const Written w = write_bits([](BitWriter& bw) {
    // 4095 whole words and three bits: padding completes word 4096 as 0xE000, and the flush must
    // report the full block once, with no 0 after it.
    for (int i = 0; i < 4095 * 16 + 3; ++i) bw.put_bit(1);
  });
  EXPECT_EQ(w.reports, std::vector<int32_t>{8192});
  EXPECT_EQ(w.produced, 8192);
  EXPECT_EQ(w.bytes[8190], 0x00);
  EXPECT_EQ(w.bytes[8191], 0xE0);
}

TEST(BitWriter, ProducedCountsWhatTheSinkWasHanded) {
  for (const int n : {0, 1, 15, 16, 17, 4096 * 16, 4096 * 16 + 1, 3 * 4096 * 16 + 40}) {
    const Written w = write_bit_list(std::vector<int>(static_cast<size_t>(n), 1));
    EXPECT_EQ(w.produced, static_cast<int32_t>(w.bytes.size())) << n;
    // Bits rounded up to whole words of two bytes: 16 bits give 2 bytes, 17 give 4.
    EXPECT_EQ(w.produced, (n + 15) / 16 * 2) << n;
  }
}

TEST(BitWriter, LongCodesGoOutFirstBitFirst) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (const int32_t length : {1, 31, 32, 33, 48, 63, 64, 65, 100, 128, 129, 7228}) {
    std::vector<uint64_t> words(static_cast<size_t>((length + 63) / 64));
    for (auto& w : words) w = rng();
    // Clears the bits above the code in its last word; length 65 keeps one bit of the second word.
    // A multiple of 64 is left out because its mask would be 0 and wipe the whole word.
    if (length % 64 != 0) words.back() &= (uint64_t{1} << (length % 64)) - 1;
    std::vector<int> bits{1};  // first bit first: the one that starts off a word boundary, then the code
    // Bit k of the code is bit k % 64 of word k / 64, and the highest goes out first, so length 65
    // starts with bit 0 of words[1].
    for (int32_t k = length - 1; k >= 0; --k) bits.push_back(static_cast<int>((words[k / 64] >> (k % 64)) & 1));
    const Written w = write_bits([&](BitWriter& bw) {
      bw.put_bit(1);
      bw.put_long_code(words.data(), length);
    });
    // The expected bytes come from put_bit one bit at a time, whose packing the tables above fix.
    EXPECT_EQ(w.bytes, write_bit_list(bits).bytes) << "length " << length;
  }
}

}  // namespace
}  // namespace ixo
