// Tests of the delta filter's file operations: side file, WORLD95.TXT, short side files, failures, golden outputs.
#include <filesystem>
#include <string>

#include "common/entry_file_decoding.h"
#include "filters/delta_filter.h"
#include "filters/filter_file_fixture.h"
#include "filters/filter_test_data.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

using DeltaFilterFile = test::FilterFileTest;
using test::read_file_bytes;
using test::write_file;

// 16-bit samples rising by 3: every full block gets distance 2.
std::vector<uint8_t> rising_samples(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  // Samples are little-endian: even offsets hold the low byte of 3 * (i / 2), odd offsets the high
  // byte. At i = 172 and 173 the sample is 86 * 3 = 258, stored as 2 then 1. The largest size used
  // here, 17288 bytes, ends at 8643 * 3 = 25929, so no sample wraps past 16 bits.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((3 * (i / 2)) >> (8 * (i % 2)));
  return bytes;
}

TEST_F(DeltaFilterFile, WritesOneDistanceBytePerBlockLongerThan16) {
  // The sizes sit on both sides of the tail rule: 4112 leaves a 16-byte tail and gives 1 side
  // byte, 4113 leaves 17 and gives 2, and 17288 is four full blocks plus 904 bytes, giving 5.
  for (const std::size_t n : {std::size_t{0}, std::size_t{16}, std::size_t{4096 + 16}, std::size_t{4096 + 17}, std::size_t{17288}}) {
    SCOPED_TRACE(n);
    const auto source = rising_samples(n);
    write_file("source.bin", source);
    delta_encode_file(dos(), ".\\SOURCE.BIN", "$$temp~~.dat");
    const auto filtered = read_file_bytes("$$temp~~.dat");
    const auto side = read_file_bytes("~~temp$$.out");
    const auto expected = delta_encode(source, true);
    EXPECT_EQ(filtered, expected.filtered);
    EXPECT_EQ(side, expected.side);
    EXPECT_EQ(side.size(), n / 4096 + (n % 4096 > 16 ? 1 : 0));
    // The side file's name is not passed: the decoder picks up ~~temp$$.out from the current
    // directory, so decoding has to follow the encode that wrote it.
    test::decode_file_as(dos(), RestoreKind::delta, "$$temp~~.dat", "restored.bin");
    EXPECT_EQ(read_file_bytes("restored.bin"), source);
    EXPECT_FALSE(dos().io().pending());
  }
}

TEST_F(DeltaFilterFile, World95IsStoredWithDistanceZeroThroughout) {
  const auto source = rising_samples(2 * 4096 + 10);
  for (const char* name : {".\\WORLD95.TXT", ".\\world95.txt", ".\\World95.Txt"}) {
    SCOPED_TRACE(name);
    write_file("world95.txt", source);
    delta_encode_file(dos(), name, "$$temp~~.dat");
    EXPECT_EQ(read_file_bytes("$$temp~~.dat"), source);
    // 8202 bytes are two full blocks and a 10-byte tail. Here the tail gets a side byte too,
    // although it is shorter than the 17 bytes that normally earn one.
    EXPECT_EQ(read_file_bytes("~~temp$$.out"), (std::vector<uint8_t>{0, 0, 0}));
    // The decoder reads two of the three bytes; the last is left unread without error.
    test::decode_file_as(dos(), RestoreKind::delta, "$$temp~~.dat", "restored.txt");
    EXPECT_EQ(read_file_bytes("restored.txt"), source);
    EXPECT_FALSE(dos().io().pending());
  }
  delta_encode_file(dos(), "world95.txt", "$$temp~~.dat");
  EXPECT_EQ(read_file_bytes("~~temp$$.out"), (std::vector<uint8_t>{2, 2}));
}

TEST_F(DeltaFilterFile, ShortSideFileLeavesError100AndBlocksUnchanged) {
  const auto source = rising_samples(3 * 4096);
  write_file("source.bin", source);
  delta_encode_file(dos(), ".\\SOURCE.BIN", "$$temp~~.dat");
  const auto filtered = read_file_bytes("$$temp~~.dat");
  // One distance is left for three blocks, so the first block can still be restored and the read
  // for the second comes up short.
  write_file("~~temp$$.out", {2});
  test::decode_file_as(dos(), RestoreKind::delta, "$$temp~~.dat", "restored.bin");
  // The short read does not stop the program. Error 100 stays pending while the remaining blocks
  // are copied through still filtered, which keeps the restored file at full length.
  EXPECT_EQ(dos().io().code(), 100);
  const auto restored = read_file_bytes("restored.bin");
  ASSERT_EQ(restored.size(), source.size());
  EXPECT_EQ(std::vector<uint8_t>(restored.begin(), restored.begin() + 4096), std::vector<uint8_t>(source.begin(), source.begin() + 4096));
  EXPECT_EQ(std::vector<uint8_t>(restored.begin() + 4096, restored.end()), std::vector<uint8_t>(filtered.begin() + 4096, filtered.end()));
}

// The leftover restored.bin pins the order of opening: the destination is created before the
// missing side file raises the stop with status 2.
TEST_F(DeltaFilterFile, MissingSideFileStopsAfterTheDestinationIsCreated) {
  write_file("filtered.bin", rising_samples(5000));
  EXPECT_EQ(stop_status([&] { test::decode_file_as(dos(), RestoreKind::delta, "filtered.bin", "restored.bin"); }), 2);
  EXPECT_TRUE(std::filesystem::exists("restored.bin"));
  EXPECT_EQ(stop_status([&] { delta_encode_file(dos(), "missing.bin", "out.bin"); }), 2);
}

TEST_F(DeltaFilterFile, UncreatableOutputsStayPending) {
  write_file("source.bin", rising_samples(9000));
  // A directory holding the side file's name makes its creation fail with error 5. The encoder
  // carries on, and the filtered output must still be complete.
  std::filesystem::create_directory("~~temp$$.out");
  delta_encode_file(dos(), "source.bin", "$$temp~~.dat");
  EXPECT_EQ(dos().io().code(), 5);
  EXPECT_EQ(read_file_bytes("$$temp~~.dat"), delta_encode(rising_samples(9000), true).filtered);
}

TEST_F(DeltaFilterFile, MatchesGoldenOutputsAndRoundTrips) {
  const auto dir = test::shared_dir();
  if (!dir) GTEST_SKIP() << test::NO_CORPUS;
  const auto rows = test::load_golden();
  for (const auto& row : rows) {
    // The filtered data and the side bytes have separate golden rows. Both come from the same
    // encode call, and the row's form selects which output is hashed.
    if (row.form != "delta-filtered" && row.form != "delta-side") continue;
    SCOPED_TRACE(row.file + " " + row.form);
    const std::string name = upper_copy(std::filesystem::path(row.file).filename().string());
    write_file(name, test::read_file_bytes(*dir / "corpus" / row.file));
    delta_encode_file(dos(), ".\\" + name, "$$temp~~.dat");
    const auto output = read_file_bytes(row.form == "delta-side" ? "~~temp$$.out" : "$$temp~~.dat");
    EXPECT_EQ(static_cast<int64_t>(output.size()), row.length);
    EXPECT_EQ(test::sha256_hex(output), row.sha256);
  }
  // The round trip covers the whole corpus, including files that have no delta rows in the golden
  // table.
  test::for_each_corpus_file([&](const std::string& file, const std::vector<uint8_t>& bytes) {
    const std::string name = upper_copy(std::filesystem::path(file).filename().string());
    write_file(name, bytes);
    delta_encode_file(dos(), ".\\" + name, "$$temp~~.dat");
    test::decode_file_as(dos(), RestoreKind::delta, "$$temp~~.dat", "restored");
    EXPECT_EQ(read_file_bytes("restored"), bytes);
    EXPECT_FALSE(dos().io().pending());
  });
}

}  // namespace
}  // namespace ixo
