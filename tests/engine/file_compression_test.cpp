// Tests of compress_file and decompress_file: results, progress reports, open and create failures, hooks.
#include "engine/file_compression.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/golden.h"
#include "common/host_test_support.h"
#include "common/scratch_dir.h"
#include "engine/memory_compression.h"
#include "engine_test_support.h"
#include "support/platform/console.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;

// Runs each test in a scratch directory, with a Dos whose console goes nowhere.
class FileCompression : public test::ScratchDirTest {
 protected:
  // Tests compare this count before and after a failing call, which shows whether a file was left
  // open.
  static size_t open_descriptors() { return test::open_descriptor_count(); }

  // The order of these members matters: the console is built on this descriptor and dos_ on the
  // console, and members are initialised in the order of declaration.
  int null_fd_ = test::open_null_output();
  Console console_{null_fd_, false};
  Dos dos_{console_};
  // Starts without hooks. The functions under test borrow it for a call and must hand it back as
  // it was.
  EngineHooks hooks_;
  std::vector<std::pair<int32_t, uint8_t>> reports_;
  // Appends to reports_, which is not cleared between calls, so a test that compares reports for
  // several runs clears it first.
  BlockHook progress_ = [this](int32_t count, uint8_t mode) { reports_.emplace_back(count, mode); };
};

// Ties the file functions to the in-memory ones: the packed file must equal what compress_bytes
// gives, and each call returns the length of the file it wrote, not of the one it read.
TEST_F(FileCompression, RoundTripThroughFiles) {
  const std::vector<uint8_t> data = test::make_input(test::InputKind::text, 50000, 1);
  test::write_file("SOURCE.DAT", data);
  const int32_t length = compress_file(dos_, hooks_, "SOURCE.DAT", "PACKED.DAT", progress_);
  const std::vector<uint8_t> packed = test::read_file_bytes("PACKED.DAT");
  EXPECT_EQ(length, static_cast<int32_t>(packed.size()));
  EXPECT_EQ(packed, compress_bytes(data));
  EXPECT_EQ(decompress_file(dos_, hooks_, "PACKED.DAT", "BACK.DAT", progress_), 50000);
  EXPECT_EQ(test::read_file_bytes("BACK.DAT"), data);
  EXPECT_FALSE(dos_.io().pending());
}

// When compressing, progress follows the source blocks, with mode 0. 8192 bytes fill two blocks
// exactly, so a third report with count 0 comes from the read that finds the end.
TEST_F(FileCompression, CompressReportsEachSourceBlock) {
  using Reports = std::vector<std::pair<int32_t, uint8_t>>;
  const struct {
    size_t size;
    Reports reports;
  } cases[] = {{0, {{0, 0}}}, {5000, {{4096, 0}, {904, 0}}}, {8192, {{4096, 0}, {4096, 0}, {0, 0}}}};
  for (const auto& c : cases) {
    reports_.clear();
    test::write_file("SOURCE.DAT", test::make_input(test::InputKind::random, c.size, 3));
    const int32_t length = compress_file(dos_, hooks_, "SOURCE.DAT", "PACKED.DAT", progress_);
    EXPECT_EQ(reports_, c.reports) << "size " << c.size;
    EXPECT_EQ(length, static_cast<int32_t>(test::read_file_bytes("PACKED.DAT").size()));
    if (c.size == 0) {
      // An empty source still yields a packed file, holding just the end symbol in two bytes.
      EXPECT_EQ(length, 2);
    }
  }
}

// The serial run of each size sets the standard for file, length and reports. The parallel setting
// may change how the work is done but nothing a caller can observe, including the order and sizes
// of the progress reports.
TEST_F(FileCompression, ParallelSearchWritesTheSameFileWithTheSameReports) {
  for (const size_t size : {size_t{0}, size_t{5000}, size_t{8192}, size_t{300001}}) {
    test::write_file("SOURCE.DAT", test::make_input(test::InputKind::text, size, 8));
    reports_.clear();
    const int32_t serial_length = compress_file(dos_, hooks_, "SOURCE.DAT", "SERIAL.DAT", progress_);
    // Copied before reports_ is cleared for the second run.
    const auto serial_reports = reports_;
    reports_.clear();
    const int32_t length = compress_file(dos_, hooks_, "SOURCE.DAT", "PACKED.DAT", progress_, ParallelSearch{3, 40000});
    EXPECT_EQ(length, serial_length) << "size " << size;
    EXPECT_EQ(reports_, serial_reports) << "size " << size;
    EXPECT_EQ(test::read_file_bytes("PACKED.DAT"), test::read_file_bytes("SERIAL.DAT")) << "size " << size;
  }
  EXPECT_FALSE(dos_.io().pending());
}

// When decompressing, progress follows the restored blocks instead, with mode 1: 5000 bytes report
// 4096 and 904, however small the packed file is.
TEST_F(FileCompression, DecompressReportsEachRestoredBlock) {
  using Reports = std::vector<std::pair<int32_t, uint8_t>>;
  test::write_file("PACKED.DAT", compress_bytes(test::make_input(test::InputKind::text, 5000, 4)));
  EXPECT_EQ(decompress_file(dos_, hooks_, "PACKED.DAT", "BACK.DAT", progress_), 5000);
  EXPECT_EQ(reports_, (Reports{{4096, 1}, {904, 1}}));
}

// Neither call may ask for write access to its source, so a file with read permission alone is
// enough. The packed file is locked in turn to cover decompression too.
TEST_F(FileCompression, ReadOnlySourceIsRead) {
  test::write_file("LOCKED.DAT", {1, 2, 3});
  fs::permissions("LOCKED.DAT", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_GT(compress_file(dos_, hooks_, "LOCKED.DAT", "PACKED.DAT", progress_), 0);
  fs::permissions("PACKED.DAT", fs::perms::owner_read);
  EXPECT_EQ(decompress_file(dos_, hooks_, "PACKED.DAT", "BACK.DAT", progress_), 3);
}

// Going over the limit gives an error result, yet the destination keeps exactly the first `limit`
// bytes; with 100, the first block of 4096 is cut to 100.
TEST_F(FileCompression, DecompressStopsAtItsOutputLimit) {
  test::write_file("PACKED.DAT", compress_bytes(test::make_input(test::InputKind::text, 100000, 4)));
  for (const int64_t limit : {int64_t{0}, int64_t{100}, int64_t{4096}, int64_t{99999}}) {
    reports_.clear();
    EXPECT_EQ(decompress_file(dos_, hooks_, "PACKED.DAT", "BACK.DAT", progress_, limit), OUTPUT_LIMIT_EXCEEDED);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size("BACK.DAT")), limit) << limit;
    // Decoding stops at the first block beyond the limit: that block and the rest.
    EXPECT_LE(static_cast<int64_t>(reports_.size()), limit / 4096 + 2) << limit;
  }
  // The limit is inclusive: output of exactly that size succeeds, while 99999 above fails by one
  // byte.
  EXPECT_EQ(decompress_file(dos_, hooks_, "PACKED.DAT", "BACK.DAT", progress_, 100000), 100000);
}

TEST_F(FileCompression, MissingSourceOrDirectoryGivesMinusOneAndCreatesNothing) {
  fs::create_directory("FOLDER");
  for (const char* source : {"MISSING.DAT", "NODIR/MISSING.DAT", "FOLDER"}) {
    EXPECT_EQ(compress_file(dos_, hooks_, source, "OUT.DAT", progress_), SOURCE_NOT_OPENED) << source;
    EXPECT_EQ(decompress_file(dos_, hooks_, source, "OUT.DAT", progress_), SOURCE_NOT_OPENED) << source;
    EXPECT_FALSE(fs::exists("OUT.DAT")) << source;
    EXPECT_FALSE(dos_.io().pending()) << source;
  }
  EXPECT_TRUE(reports_.empty());
}

TEST_F(FileCompression, UncreatableDestinationGivesMinusTwoAndClosesTheSource) {
  test::write_file("SOURCE.DAT", {1, 2, 3});
  fs::create_directory("ADIR");
  // Counted after the setup, so a difference below can come only from the calls. By the time the
  // destination fails the source is already open, and it has to be closed on that path as well.
  const size_t descriptors = open_descriptors();
  for (const char* destination : {"ADIR", "NODIR/OUT.DAT"}) {
    EXPECT_EQ(compress_file(dos_, hooks_, "SOURCE.DAT", destination, progress_), DESTINATION_NOT_CREATED);
    // SOURCE.DAT is no packed stream, which does not matter: creating the destination fails first,
    // and that is the error returned.
    EXPECT_EQ(decompress_file(dos_, hooks_, "SOURCE.DAT", destination, progress_), DESTINATION_NOT_CREATED);
    EXPECT_EQ(open_descriptors(), descriptors) << destination;
    EXPECT_FALSE(dos_.io().pending()) << destination;
  }
  EXPECT_TRUE(fs::is_directory("ADIR"));
  EXPECT_EQ(test::read_file_bytes("SOURCE.DAT"), (std::vector<uint8_t>{1, 2, 3}));
}

// During a call the caller's input hook is replaced by the progress hook, and afterwards the
// earlier state returns, whether that was empty or a hook of the caller's own.
TEST_F(FileCompression, HooksAreLentForTheCallOnly) {
  test::write_file("SOURCE.DAT", test::make_input(test::InputKind::text, 9000, 5));
  ASSERT_GT(compress_file(dos_, hooks_, "SOURCE.DAT", "PACKED.DAT", progress_), 0);
  EXPECT_FALSE(hooks_.on_input_block);
  EXPECT_FALSE(hooks_.on_output_block);
  ASSERT_EQ(decompress_file(dos_, hooks_, "PACKED.DAT", "BACK.DAT", progress_), 9000);
  EXPECT_FALSE(hooks_.on_input_block);
  EXPECT_FALSE(hooks_.on_output_block);

  int earlier = 0;
  hooks_.on_input_block = [&earlier](int32_t, uint8_t) { ++earlier; };
  compress_file(dos_, hooks_, "SOURCE.DAT", "PACKED.DAT", progress_);
  // The caller's hook is replaced for the call, not chained, so it sees none of the blocks.
  EXPECT_EQ(earlier, 0);
  ASSERT_TRUE(hooks_.on_input_block);
  // Calling it by hand shows that the very same hook is back, not merely some non-empty one.
  hooks_.on_input_block(1, 0);
  EXPECT_EQ(earlier, 1);
}

// Progress may throw, here at the first report. The exception must reach the caller, and the hook
// and both files must be put right while it unwinds, since the normal end of the call is not
// reached.
TEST_F(FileCompression, StopInsideProgressPutsTheHookBackAndClosesBothFiles) {
  test::write_file("SOURCE.DAT", test::make_input(test::InputKind::text, 9000, 6));
  const size_t descriptors = open_descriptors();
  const BlockHook stop = [](int32_t, uint8_t) { throw ProgramStop{255, "^C\r\n"}; };
  EXPECT_THROW(compress_file(dos_, hooks_, "SOURCE.DAT", "PACKED.DAT", stop), ProgramStop);
  EXPECT_FALSE(hooks_.on_input_block);
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(FileCompression, StopInsideProgressEndsTheParallelSearchToo) {
  test::write_file("SOURCE.DAT", test::make_input(test::InputKind::text, 200000, 6));
  const size_t descriptors = open_descriptors();
  int reports = 0;
  const BlockHook stop = [&reports](int32_t, uint8_t) {
    // 200000 bytes make 49 reports, so the 20th stops the work midway, with input still to come.
    if (++reports == 20) throw ProgramStop{255, "^C\r\n"};
  };
  EXPECT_THROW(compress_file(dos_, hooks_, "SOURCE.DAT", "PACKED.DAT", stop, ParallelSearch{4, 5000}), ProgramStop);
  // No report may follow the one that threw, even though the search was running in parallel.
  EXPECT_EQ(reports, 20);
  EXPECT_FALSE(hooks_.on_input_block);
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(FileCompression, CorpusFileRoundTripsThroughFiles) {
  const auto dir = test::shared_dir();
  if (!dir) GTEST_SKIP() << "shared corpus not found at " << IXO_SHARED_DIR;
  const std::vector<uint8_t> data = test::read_file_bytes(*dir / "corpus" / "calgary" / "obj2");
  test::write_file("OBJ2", data);
  // The file was written as OBJ2 and is opened as obj2, so the name must be found regardless of
  // case.
  const int32_t length = compress_file(dos_, hooks_, "obj2", "PACKED.DAT", progress_);
  EXPECT_EQ(test::read_file_bytes("PACKED.DAT"), compress_bytes(data));
  EXPECT_EQ(length, static_cast<int32_t>(compress_bytes(data).size()));
  // A null progress hook is allowed and simply means no reports.
  EXPECT_EQ(decompress_file(dos_, hooks_, "PACKED.DAT", "BACK.DAT", nullptr), static_cast<int32_t>(data.size()));
  EXPECT_EQ(test::read_file_bytes("BACK.DAT"), data);
}

}  // namespace
}  // namespace ixo
