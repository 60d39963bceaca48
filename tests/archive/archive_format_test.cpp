// Archive header and record bytes, and the header verdicts on short and foreign files.
#include "archive/archive_format.h"

#include <gtest/gtest.h>

namespace ixo {
namespace {

// The comparison goes through vectors, so a failure prints both byte sequences in full. The header
// is nine bytes long, with the magic in the first three.
TEST(ArchiveFormat, HeaderBytes) {
  const auto header = encode_archive_header();
  EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.end()),
            (std::vector<uint8_t>{'I', 'X', 'O', 9, 9, 0, 0, 0, 0}));
}

// Short input is judged by the bytes it has: IXO and 9 alone are enough for ok, IXO without a
// fourth byte is wrong_version, and fewer than three bytes or another magic are not_archive.
TEST(ArchiveFormat, HeaderVerdictsJudgeTheBytesPresent) {
  struct Case {
    std::vector<uint8_t> bytes;
    HeaderVerdict verdict;
  };
  const std::vector<Case> cases = {
      {{'I', 'X', 'O', 9, 9, 0, 0, 0, 0}, HeaderVerdict::ok},
      {{'I', 'X', 'O', 9}, HeaderVerdict::ok},
      {{'I', 'X', 'O', 8, 9, 0, 0, 0, 0}, HeaderVerdict::wrong_version},
      {{'I', 'X', 'O', 10}, HeaderVerdict::wrong_version},
      {{'I', 'X', 'O'}, HeaderVerdict::wrong_version},
      {{'I', 'X'}, HeaderVerdict::not_archive},
      {{}, HeaderVerdict::not_archive},
      {{'P', 'K', 3, 4, 9}, HeaderVerdict::not_archive},
      {{'I', 'X', 'P', 7}, HeaderVerdict::not_archive},
  };
  for (const auto& c : cases) EXPECT_EQ(check_archive_header(c.bytes), c.verdict) << c.bytes.size();
}

// The values make a wrong byte order or offset visible: comp_size 0x01020304 must appear as 04 03
// 02 01 at offset 12, behind the name padded with zeros to 12 bytes, and orig_size -2 as FE FF FF
// FF.
TEST(ArchiveFormat, RecordIsLittleEndianAtItsOffsets) {
  EntryRecord record;
  record.set_name("README.");
  record.comp_size = 0x01020304;
  record.orig_size = -2;
  record.crc32 = 0x352441C2;
  record.timestamp = 0x276F6000;
  record.attributes = 0x21;
  record.method = 2;
  record.last_byte = 0x0A;
  record.side_length = 0xBEEF;
  const auto bytes = encode_entry_record(record);
  const std::vector<uint8_t> expected = {'R', 'E', 'A', 'D', 'M', 'E', '.', 0, 0, 0, 0, 0,
                                         0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF,
                                         0xC2, 0x41, 0x24, 0x35, 0x00, 0x60, 0x6F, 0x27,
                                         0x21, 2, 0x0A, 0xEF, 0xBE};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
  const EntryRecord back = decode_entry_record(bytes);
  // Encoding the decoded record again checks the decoder without comparing its fields one by one.
  EXPECT_EQ(encode_entry_record(back), bytes);
  EXPECT_EQ(back.file_name(), "README.");
}

// At 100 bytes only methods 0 and 1 have side data; at TRANSPOSE_SIZE none of the four has.
TEST(ArchiveFormat, SideDataRule) {
  EntryRecord record;
  for (const uint8_t method : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
    record.method = method;
    record.orig_size = 100;
    EXPECT_EQ(has_side_data(record), method <= 1);
    record.orig_size = TRANSPOSE_SIZE;
    EXPECT_FALSE(has_side_data(record));
  }
}

}  // namespace
}  // namespace ixo
