// Tests of BitReader: bit order, get_bits, block refills, the end of the data and bytes never read.
#include "engine/bit_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/bit_writer.h"
#include "engine_test_support.h"
#include "support/memory_byte_stream.h"

namespace ixo {
namespace {

using test::RecordingSource;

// Reads a whole stream bit by bit into a list, so that the bit order can be compared with a table;
// END_OF_DATA ends the loop and is not stored. The other tests drive a reader directly, checking
// fields written by BitWriter, the end of the data, and, through a recording source and a report
// hook, when blocks are read.
std::vector<int> all_bits(std::span<const uint8_t> data) {
  MemorySource source(data);
  const BlockHook none;
  BitReader reader(source, none);
  std::vector<int> bits;
  for (int b = reader.get_bit(); b != BitReader::END_OF_DATA; b = reader.get_bit()) bits.push_back(b);
  return bits;
}

TEST(BitReader, TakesWordsHighBitFirstLowByteFirst) {
  const struct {
    std::vector<uint8_t> bytes;
    std::vector<int> bits;
  } cases[] = {
      {{0xA5, 0xC3}, {1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1}},
      {{0x00, 0xA0}, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{}, {}},
      {{0x00}, {}},  // half a word is not part of the stream
      {{0x01, 0x80, 0x7F}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(all_bits(c.bytes), c.bits) << c.bytes.size() << " bytes";
}

TEST(BitReader, GetBitsInvertsPutBits) {
  // A new seed on each run; the trace names it, so a failure can be repeated by putting that
  // number here.
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<std::pair<uint32_t, int>> fields;
  MemorySink sink;
  const BlockHook none;
  BitWriter writer(sink, none);
  for (int i = 0; i < 20000; ++i) {
    // Widths run from 0 to 14. For 0 the mask is 0, so the field is 0 and get_bits(0) must return
    // 0 without taking a bit.
    const int n = static_cast<int>(rng() % 15);
    const uint32_t value = static_cast<uint32_t>(rng()) & ((1u << n) - 1);
    fields.emplace_back(value, n);
    writer.put_bits(value, n);
  }
  // The writer holds back a block that isn't full, so without this the last fields would be absent
  // from the sink.
  writer.flush_bits();
  MemorySource source(sink.bytes());
  BitReader reader(source, none);
  for (const auto& [value, n] : fields) ASSERT_EQ(reader.get_bits(n), static_cast<int32_t>(value)) << n;
}

TEST(BitReader, GetBitsFailsWhenTheDataRunsOut) {
  const std::vector<uint8_t> one_word{0xFF, 0xFF};
  MemorySource source(one_word);
  const BlockHook none;
  BitReader reader(source, none);
  EXPECT_EQ(reader.get_bits(10), 0x3FF);
  // Six of the word's 16 bits are left, too few for seven. The call fails as a whole, and the next
  // get_bit doesn't hand out those six either.
  EXPECT_EQ(reader.get_bits(7), BitReader::END_OF_DATA);
  EXPECT_EQ(reader.get_bit(), BitReader::END_OF_DATA);
}

TEST(BitReader, ReadsANewBlockOnlyWhenABitIsNeeded) {
  // Two full blocks of 8192 bytes and a short one of 6.
  std::vector<uint8_t> data(8192 * 2 + 6, 0x5A);
  RecordingSource source(data);
  std::vector<int32_t> reports;
  const BlockHook report = [&reports](int32_t count, uint8_t mode) {
    EXPECT_EQ(mode, 1);
    reports.push_back(count);
  };
  BitReader reader(source, report);
  auto take = [&reader](int n) {
    for (int i = 0; i < n; ++i)
      if (reader.get_bit() == BitReader::END_OF_DATA) return false;
    return true;
  };
  // Exactly the first block's 65536 bits: using them up must not fetch the second block, which the
  // next single bit does.
  ASSERT_TRUE(take(8192 * 8));
  EXPECT_EQ(source.reads(), 1);
  EXPECT_EQ(source.delivered(), 8192u);
  ASSERT_TRUE(take(1));
  EXPECT_EQ(source.reads(), 2);
  ASSERT_TRUE(take(8192 * 8 - 1));
  EXPECT_EQ(source.reads(), 2);
  ASSERT_TRUE(take(6 * 8));
  EXPECT_EQ(source.reads(), 3);
  EXPECT_EQ(reader.get_bit(), BitReader::END_OF_DATA);
  EXPECT_EQ(reader.get_bit(), BitReader::END_OF_DATA);
  EXPECT_EQ(reports, (std::vector<int32_t>{8192, 8192, 6}));
  EXPECT_EQ(source.reads(), 3);  // the short block ended the data: no read after it
}

TEST(BitReader, ShortReadEndsTheStreamWhereverItFalls) {
  // A source delivering 1000 bytes per read: the first short block is all the stream.
  std::vector<uint8_t> data(5000, 0xFF);
  // 1000 bytes are fewer than the 8192 of a full block, so the reader takes them as the last and
  // the other 4000 are never asked for.
  RecordingSource source(data, 1000);
  const BlockHook none;
  BitReader reader(source, none);
  int bits = 0;
  while (reader.get_bit() != BitReader::END_OF_DATA) ++bits;
  EXPECT_EQ(bits, 1000 * 8);
  EXPECT_EQ(source.reads(), 1);
}

TEST(BitReader, EmptyReadIsNotReported) {
  const std::vector<uint8_t> none_data;
  MemorySource source(none_data);
  int reports = 0;
  const BlockHook report = [&reports](int32_t, uint8_t) { ++reports; };
  BitReader reader(source, report);
  EXPECT_EQ(reader.get_bit(), BitReader::END_OF_DATA);
  EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace ixo
