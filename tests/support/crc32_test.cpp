// Tests of the CRC-32: the table, known vectors, chained blocks and whole files by name.
#include "support/crc32.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "support/platform/console.h"
#include "support/platform/dos.h"

namespace ixo {
namespace {

// Bit-at-a-time CRC-32 without any table: the reference the table code must agree with.
uint32_t bitwise_crc32(const std::vector<uint8_t>& data) {
  // Starting with every bit set and inverting at the end makes leading zero bytes count, and gives
  // 0 for no input, since ~0xFFFFFFFF is 0.
  uint32_t value = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    value ^= byte;
    // Bits leave at the low end, so the polynomial stands in reflected bit order. The byte was
    // xored into the low eight bits just before, and eight steps use it up.
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
  }
  return ~value;
}

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The seed fixes the sequence, because the standard defines the output of std::mt19937 exactly. A
// failing length or offset therefore fails again on the next run.
std::vector<uint8_t> random_bytes(std::size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> data(count);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(generator());
  return data;
}

TEST(Crc32Table, HoldsTheKnownEntriesAndTheBitwiseDefinition) {
  EXPECT_EQ(crc_table[0], 0u);
  EXPECT_EQ(crc_table[1], 0x77073096u);
  EXPECT_EQ(crc_table[255], 0x2D02EF8Du);
  for (uint32_t k = 0; k < 256; ++k) {
    const uint32_t value = crc_table[k];
    // Entry k is eight shift-and-xor steps applied to k.
    uint32_t expected = k;
    // For k = 1 the first step gives 0xEDB88320 and the seven that follow bring it to 0x77073096,
    // the entry checked above.
    for (int bit = 0; bit < 8; ++bit) expected = (expected & 1u) ? (expected >> 1) ^ 0xEDB88320u : expected >> 1;
    EXPECT_EQ(value, expected) << "entry " << k;
  }
}

TEST(Crc32, KnownVectors) {
  struct Case {
    std::string_view text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = bytes_of(c.text);
    EXPECT_EQ(crc32_of(data), c.crc) << c.text;
    uint32_t value;
    // Runs each vector a second time through the separate steps, which must agree with the
    // one-call form. crc32_init sets its argument by reference, so value needs no start value of
    // its own.
    crc32_init(value);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    crc32_update(value, data.data(), static_cast<uint16_t>(data.size()));
    EXPECT_EQ(crc32_final(value), c.crc) << c.text;
  }
}

TEST(Crc32, CountZeroLeavesTheValueUnchanged) {
  const uint8_t byte = 0x5A;
  uint32_t value = 0x12345678u;
  // The pointer is valid and the byte is not zero, so a loop that ran once before testing the
  // count would show up as a changed value.
  crc32_update(value, &byte, 0);
  EXPECT_EQ(value, 0x12345678u);
}

TEST(Crc32, AgreesWithTheBitwiseReferenceAtEveryLengthAndAlignment) {
  const std::vector<uint8_t> data = random_bytes(316, 7);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    // The condition lets the part reach the last byte: offset 0 goes up to length 316, offset 15
    // up to 301. Length 0 is tried at each offset.
    for (std::size_t length = 0; offset + length <= data.size(); ++length) {
      const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
      const std::vector<uint8_t> part(first, first + static_cast<std::ptrdiff_t>(length));
      // The table code reads in place, so it meets the real alignment; the reference gets a copy.
      // ASSERT stops at the first mismatch instead of reporting thousands.
      ASSERT_EQ(crc32_of({data.data() + offset, length}), bitwise_crc32(part))
          << "offset " << offset << ", length " << length;
    }
  }
}

TEST(Crc32, ChainedSplitBuffersGiveTheWholeBufferValue) {
  const std::vector<uint8_t> data = random_bytes(1000, 11);
  const uint32_t whole = bitwise_crc32(data);
  // Splits run 0, 7, ... 994. The first passes an empty block before the full one, the last leaves
  // 6 bytes for the second call.
  for (std::size_t split = 0; split <= data.size(); split += 7) {
    uint32_t value;
    crc32_init(value);
    crc32_update(value, data.data(), static_cast<uint16_t>(split));
    crc32_update(value, data.data() + split, static_cast<uint16_t>(data.size() - split));
    ASSERT_EQ(crc32_final(value), whole) << "split at " << split;
  }
  // Many small uneven pieces, each at its own alignment.
  uint32_t value;
  crc32_init(value);
  // Pieces grow from 1 to 13 and start again at 1, as 13 % 13 + 1 is 1. The step adds the old
  // piece to at before piece changes, giving starts 0, 1, 3, 6. The last piece begins at 988 and
  // is cut from 13 to 12 bytes by std::min.
  for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece % 13 + 1) {
    crc32_update(value, data.data() + at, static_cast<uint16_t>(std::min(piece, data.size() - at)));
  }
  EXPECT_EQ(crc32_final(value), whole);
}

TEST(Crc32, LargestCountIsOneBlock) {
  const std::vector<uint8_t> data = random_bytes(65535, 3);
  uint32_t value;
  crc32_init(value);
  // 65535 is the most a 16-bit count can hold; 65536 would turn into 0 and check nothing.
  crc32_update(value, data.data(), 65535);
  EXPECT_EQ(crc32_final(value), bitwise_crc32(data));
}

using test::write_file;

class Crc32FileTest : public test::ScratchDirTest {
 protected:
  // Must stay declared before dos_, which is built from it: members are constructed in the order
  // of declaration.
  Console console_{-1, false};      // memory console; nothing is printed
  Dos dos_{console_};               // services of the run under test
};

TEST_F(Crc32FileTest, SmallAndEmptyFiles) {
  write_file("abc.txt", bytes_of("abc"));
  write_file("empty", "");
  EXPECT_EQ(file_crc32(dos_, "abc.txt"), 0x352441C2u);
  EXPECT_EQ(file_crc32(dos_, "empty"), 0u);
  EXPECT_FALSE(dos_.io().pending());
}

// The result 0 is also the CRC of an empty file, and no pending error tells the two apart. The
// error state is checked after each call, so a leftover is tied to the call that made it.
TEST_F(Crc32FileTest, FilesThatCannotBeOpenedGiveZeroAndLeaveNoError) {
  std::filesystem::create_directory("adir");
  EXPECT_EQ(file_crc32(dos_, "missing.dat"), 0u);
  EXPECT_FALSE(dos_.io().pending());
  EXPECT_EQ(file_crc32(dos_, "adir"), 0u);
  EXPECT_FALSE(dos_.io().pending());
  EXPECT_EQ(file_crc32(dos_, "nodir/file.dat"), 0u);
  EXPECT_FALSE(dos_.io().pending());
}

TEST_F(Crc32FileTest, FilesAroundTheBufferSize) {
  // One byte below, at and above 64000, then a size of three such blocks and 8000 bytes more.
  // 200000 is also beyond a 16-bit count, so the value has to be carried from block to block.
  for (std::size_t size : {std::size_t{63999}, std::size_t{64000}, std::size_t{64001}, std::size_t{200000}}) {
    const std::vector<uint8_t> data = random_bytes(size, static_cast<uint32_t>(size));
    write_file("block.dat", data);
    EXPECT_EQ(file_crc32(dos_, "block.dat"), bitwise_crc32(data)) << "size " << size;
  }
  EXPECT_FALSE(dos_.io().pending());
}

TEST_F(Crc32FileTest, ReadOnlyFileIsCheckedWithoutChangingItsAttributes) {
  write_file("locked.txt", bytes_of("abc"));
  ASSERT_EQ(chmod("locked.txt", 0444), 0);
  EXPECT_EQ(file_crc32(dos_, "locked.txt"), 0x352441C2u);
  struct stat info;
  ASSERT_EQ(stat("locked.txt", &info), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions, which must still be
  // the 0444 set above.
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  EXPECT_FALSE(dos_.io().pending());
}

}  // namespace
}  // namespace ixo
