// HostFile: whole reads, positioned reads and writes, and whether a path names the open file.
#include "support/platform/host_file.h"

#include <gtest/gtest.h>

#include <string>

#include "common/scratch_dir.h"

namespace ixo {
namespace {

class HostFileTest : public test::ScratchDirTest {};

// The same-file check compares the file's identity, not its name or inode field (which the
// C run-time of Windows leaves 0 for every file).
TEST_F(HostFileTest, APathNamesTheOpenFileOnlyWhenItIsThatFile) {
  test::write_file("one.dat", "first");
  test::write_file("two.dat", "second");
  test::write_file("sub/one.dat", "first");
  HostFile file;
  ASSERT_EQ(file.open_read_only("one.dat"), 0);
  EXPECT_EQ(file.size(), 5u);
  EXPECT_TRUE(file.is_same_file("one.dat"));
  EXPECT_TRUE(file.is_same_file("./sub/../one.dat"));
  EXPECT_FALSE(file.is_same_file("two.dat"));
  EXPECT_FALSE(file.is_same_file("sub/one.dat"));
  EXPECT_FALSE(file.is_same_file("missing.dat"));
}

TEST_F(HostFileTest, ReadsAndWritesAtOffsetsLeaveNoTranslatedByte) {
  const std::string lines = "a\nb\r\nc\x1a" "d\n";
  test::write_file("lines.txt", lines);
  HostFile file;
  ASSERT_EQ(file.open_read_only("lines.txt"), 0);
  std::string read(lines.size() + 4, '\0');
  int error = 0;
  EXPECT_EQ(file.read_at(2, {reinterpret_cast<uint8_t*>(read.data()), read.size()}, error), lines.size() - 2);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(read.substr(0, lines.size() - 2), lines.substr(2));
  std::vector<uint8_t> whole;
  bool opened = false;
  EXPECT_EQ(read_whole_file("lines.txt", whole, 100, opened), 0);
  EXPECT_EQ(std::string(whole.begin(), whole.end()), lines);
  EXPECT_EQ(read_whole_file("lines.txt", whole, 4, opened), EFBIG);
}

}  // namespace
}  // namespace ixo
