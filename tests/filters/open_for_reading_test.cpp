// Tests of open_for_reading: a checked open of an existing file for reading and writing.
#include "filters/open_for_reading.h"

#include <sys/stat.h>

#include "filters/filter_file_fixture.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

using OpenForReading = test::FilterFileTest;
using test::write_file;

TEST_F(OpenForReading, OpensAnExistingFileWhateverTheCase) {
  write_file("data.bin", {1, 2, 3});
  DosFile file(dos());
  open_for_reading(dos(), file, "DATA.BIN");
  ASSERT_TRUE(file.is_open());
  uint8_t bytes[4] = {};
  // Asking for four bytes of a three-byte file returns 3: a short read at the end is no error,
  // even when checked.
  EXPECT_EQ(file.read(bytes, 4, Check::checked), 3);
  EXPECT_EQ(bytes[2], 3);
}

TEST_F(OpenForReading, ReadsAReadOnlyFile) {
  write_file("locked.bin", {7});
  ::chmod("locked.bin", 0444);
  DosFile file(dos());
  // The file's mode denies writing, so an open that insisted on write access would stop here for
  // an ordinary user.
  open_for_reading(dos(), file, "locked.bin");
  uint8_t byte = 0;
  EXPECT_EQ(file.read(&byte, 1, Check::checked), 1);
  EXPECT_EQ(byte, 7);
}

TEST_F(OpenForReading, StopsWithTheSystemErrorNumber) {
  std::filesystem::create_directory("folder");
  struct Case {
    const char* name;
    int status;
  };
  // 2 stands for a missing file, 3 for a missing directory in the path and 5 for a directory in
  // place of a file.
  for (const Case c : {Case{"missing.bin", 2}, Case{"nodir/missing.bin", 3}, Case{"folder", 5}}) {
    DosFile file(dos());
    EXPECT_EQ(stop_status([&] { open_for_reading(dos(), file, c.name); }), c.status) << c.name;
  }
}

TEST_F(OpenForReading, StopsWithAPendingErrorFirst) {
  write_file("data.bin", {1});
  dos().io().record(101, "write OUT");
  DosFile file(dos());
  // The pending 101 comes out although data.bin exists: an older error is not lost under a
  // successful open.
  EXPECT_EQ(stop_status([&] { open_for_reading(dos(), file, "data.bin"); }), 101);
}

}  // namespace
}  // namespace ixo
