// Tests of the text preprocessor's file operations: detection over an open file, coding files, failures, golden outputs.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/entry_file_decoding.h"
#include "filters/filter_file_fixture.h"
#include "filters/filter_test_data.h"
#include "filters/text_filter.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

using TextFilterFile = test::FilterFileTest;
using test::read_file_bytes;
using test::write_file;

// Bytes 27, 128 and 255 make a file binary, while byte 26 is accepted, as is an empty file. The
// offending byte is placed first or last in the file, so a scan that skips the start or the final
// block fails a case.
TEST_F(TextFilterFile, DetectsTextFromTheFirstByteAcrossScanBlocks) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool text;
  };
  auto with = [](std::size_t n, std::size_t at, uint8_t value) {
    auto bytes = test::random_bytes(n, 5, "the quick brown fox\r\n\x1a");
    // Passing at == n leaves the bytes untouched, which is how the "text" case gets a clean
    // 12000-byte sample. The alphabet already contains byte 26, so that value also turns up
    // throughout the accepted samples.
    if (at < n) bytes[at] = value;
    return bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"text", with(12000, 12000, 0), true},
      {"byte 128 in the third block", with(12000, 11999, 128), false},
      {"byte 27 at the start", with(12000, 0, 27), false},
      {"byte 26", with(5000, 4999, 26), true},
      {"one full block with byte 255 last", with(5000, 4999, 255), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("scan.bin", c.bytes);
    DosFile file(dos());
    ASSERT_TRUE(file.open_existing("scan.bin", Check::checked));
    file.seek(static_cast<int64_t>(c.bytes.size()), Check::checked);  // the scan starts from the first byte anyway
    EXPECT_EQ(is_text_file(dos(), file), c.text);
  }
}

TEST_F(TextFilterFile, ReadFailureDuringDetectionStops) {
  // The file is never opened, so the first read fails. Detection must then stop with status 103
  // and not return an answer either way.
  DosFile closed(dos());
  EXPECT_EQ(stop_status([&] { is_text_file(dos(), closed); }), 103);
}

TEST_F(TextFilterFile, CodesAndRestoresAFile) {
  // The line is repeated until the text reaches at least 25000 bytes. It is written as source.txt
  // and opened as SOURCE.TXT, so the test also relies on file lookup ignoring case.
  std::string text;
  while (text.size() < 25000) text += "which nation ought to withhold the question? That you are --__19\r\n";
  write_file("source.txt", test::bytes_of(text));
  text_encode_file(dos(), "SOURCE.TXT", "$$temp~~.dat");
  const auto coded = read_file_bytes("$$temp~~.dat");
  // The file coder must give the same bytes as coding the whole text in memory, so the way it
  // splits its reads must not show in the output.
  EXPECT_EQ(coded, text_encode(test::bytes_of(text)));
  test::decode_file_as(dos(), RestoreKind::text, "$$temp~~.dat", "restored.txt");
  EXPECT_EQ(read_file_bytes("restored.txt"), test::bytes_of(text));
  EXPECT_FALSE(dos().io().pending());
}

TEST_F(TextFilterFile, EmptyFilesStayEmpty) {
  write_file("empty", "");
  // The destination starts with old bytes, so the test fails if an empty source leaves an existing
  // file as it was. The decoding half below does the same.
  write_file("coded", {1, 2, 3});
  text_encode_file(dos(), "empty", "coded");
  EXPECT_TRUE(read_file_bytes("coded").empty());
  write_file("restored", {1, 2, 3});
  test::decode_file_as(dos(), RestoreKind::text, "empty", "restored");
  EXPECT_TRUE(read_file_bytes("restored").empty());
}

TEST_F(TextFilterFile, DecodesFullBlocksOfCodes) {
  // Code 14 expands to the four bytes "that", so the output is four times the input. Two full
  // blocks plus one code make the decoder go round a third time for a single byte.
  write_file("coded", std::vector<uint8_t>(2 * TEXT_DECODE_BLOCK + 1, 14));
  test::decode_file_as(dos(), RestoreKind::text, "coded", "text");
  const auto text = read_file_bytes("text");
  ASSERT_EQ(text.size(), 4u * (2 * TEXT_DECODE_BLOCK + 1));
  // The last eight bytes come from the final code of the second block and the lone code of the
  // third, so they check the join between blocks.
  EXPECT_EQ(std::vector<uint8_t>(text.end() - 8, text.end()), test::bytes_of("thatthat"));
}

TEST_F(TextFilterFile, MissingSourceStopsAndUncreatableDestinationStaysPending) {
  EXPECT_EQ(stop_status([&] { text_encode_file(dos(), "missing.txt", "out"); }), 2);
  // No output file may appear: the source is opened before the destination is created.
  EXPECT_FALSE(std::filesystem::exists("out"));
  write_file("source.txt", test::bytes_of("that"));
  std::filesystem::create_directory("folder");
  text_encode_file(dos(), "source.txt", "folder");
  EXPECT_EQ(dos().io().code(), 5);
  // The encoder's error is taken out first, so that the second check for 5 rests on the decoder's
  // own failure.
  dos().io().take();
  test::decode_file_as(dos(), RestoreKind::text, "source.txt", "folder");
  EXPECT_EQ(dos().io().code(), 5);
}

TEST_F(TextFilterFile, MatchesGoldenOutputs) {
  const bool found = test::for_each_golden("text-filtered", [&](const test::GoldenRow& row, const std::vector<uint8_t>& bytes) {
    write_file("source", bytes);
    DosFile source(dos());
    ASSERT_TRUE(source.open_existing("source", Check::checked));
    EXPECT_TRUE(is_text_file(dos(), source));
    // The encoder opens the source again by name, so the handle used for detection is closed
    // first.
    source.close(Check::checked);
    text_encode_file(dos(), "source", "$$temp~~.dat");
    const auto coded = read_file_bytes("$$temp~~.dat");
    EXPECT_EQ(static_cast<int64_t>(coded.size()), row.length);
    EXPECT_EQ(test::sha256_hex(coded), row.sha256);
    test::decode_file_as(dos(), RestoreKind::text, "$$temp~~.dat", "restored");
    EXPECT_EQ(read_file_bytes("restored"), bytes);
    EXPECT_FALSE(dos().io().pending());
  });
  // GTEST_SKIP returns from the function it is used in, so the helper reports a missing corpus by
  // its result and the skip is done here in the test body.
  if (!found) GTEST_SKIP() << test::NO_CORPUS;
}

}  // namespace
}  // namespace ixo
