// Tests of the column transposition's file operations: whole files, failures, golden outputs.
#include <filesystem>
#include <string>

#include "common/entry_file_decoding.h"
#include "filters/filter_file_fixture.h"
#include "filters/filter_test_data.h"
#include "filters/transposition.h"

namespace ixo {
namespace {

using TranspositionFile = test::FilterFileTest;
using test::read_file_bytes;
using test::write_file;

TEST_F(TranspositionFile, TransposesAndRestoresBlockByBlock) {
  // The sizes cover an empty file, a short one, and two full blocks followed by 221 more bytes, so
  // both whole and partial blocks pass through the file loop.
  for (const std::size_t n : {std::size_t{0}, std::size_t{216}, std::size_t{2 * TRANSPOSE_BLOCK + 221}, std::size_t{513216}}) {
    SCOPED_TRACE(n);
    // The size doubles as the seed, so the sizes get different bytes but a failure repeats
    // exactly.
    const auto source = test::random_bytes(n, static_cast<uint32_t>(n));
    write_file("source.bin", source);
    transpose_encode_file(dos(), "source.bin", "$$temp~~.dat");
    // The in-memory transposition of the whole input is the reference, so the file version must
    // divide its reads at the same block boundaries.
    EXPECT_EQ(read_file_bytes("$$temp~~.dat"), transpose_encode(source));
    test::decode_file_as(dos(), RestoreKind::transposed, "$$temp~~.dat", "restored.bin");
    EXPECT_EQ(read_file_bytes("restored.bin"), source);
    EXPECT_FALSE(dos().io().pending());
  }
}

// Both directions open the source first: status 2 with no destination left behind shows that a
// missing input cannot truncate or create an output.
TEST_F(TranspositionFile, MissingSourceStopsBeforeTheDestinationIsCreated) {
  EXPECT_EQ(stop_status([&] { test::decode_file_as(dos(), RestoreKind::transposed, "missing.dat", "restored.bin"); }), 2);
  EXPECT_FALSE(std::filesystem::exists("restored.bin"));
  EXPECT_EQ(stop_status([&] { transpose_encode_file(dos(), "missing.dat", "coded.bin"); }), 2);
  EXPECT_FALSE(std::filesystem::exists("coded.bin"));
}

TEST_F(TranspositionFile, UncreatableDestinationStaysPending) {
  write_file("source.bin", test::random_bytes(1000, 1));
  std::filesystem::create_directory("folder");
  // The call has to return normally, since a ProgramStop would escape the test. The failed
  // creation shows up as pending error 5.
  transpose_encode_file(dos(), "source.bin", "folder");
  EXPECT_EQ(dos().io().code(), 5);
}

TEST_F(TranspositionFile, MatchesGoldenOutputs) {
  const bool found = test::for_each_golden("transposed", [&](const test::GoldenRow& row, const std::vector<uint8_t>& bytes) {
    write_file("source", bytes);
    transpose_encode_file(dos(), "source", "$$temp~~.dat");
    const auto coded = read_file_bytes("$$temp~~.dat");
    // row.length is the size of the coded output; the helper has already compared the input's size
    // with row.size before making this call.
    EXPECT_EQ(static_cast<int64_t>(coded.size()), row.length);
    EXPECT_EQ(test::sha256_hex(coded), row.sha256);
    test::decode_file_as(dos(), RestoreKind::transposed, "$$temp~~.dat", "restored");
    EXPECT_EQ(read_file_bytes("restored"), bytes);
  });
  if (!found) GTEST_SKIP() << test::NO_CORPUS;
}

}  // namespace
}  // namespace ixo
