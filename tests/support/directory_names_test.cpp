// The run's directory names: each directory read once, kept current as the run makes and removes names.
#include "support/platform/directory_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/cli_runner.h"
#include "support/path_creation.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh temporary directory with a memory console.
class DirectoryNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(saved_); }

  static void make_file(const fs::path& path) { std::ofstream(path) << "x"; }

  test::TempDir dir_;
  fs::path saved_;
  Console console_{-1, false};
  Dos dos_{console_};
};

TEST_F(DirectoryNamesTest, ALargeDirectoryIsReadOnceWhateverTheNumberOfLookups) {
  fs::create_directory("big");
  for (int i = 0; i < 3000; ++i) make_file("big/file" + std::to_string(i) + ".txt");
  // Names of every kind: another case of an existing one, new ones, created ones.
  for (int i = 0; i < 3000; i += 7) {
    EXPECT_EQ(dos_.host_path("BIG\\FILE" + std::to_string(i) + ".TXT"), "big/file" + std::to_string(i) + ".txt");
  }
  for (int i = 0; i < 500; ++i) {
    const std::string name = "BIG\\NEW" + std::to_string(i) + ".TXT";
    EXPECT_EQ(dos_.host_path(name), "big/NEW" + std::to_string(i) + ".TXT");
    DosFile file(dos_);
    ASSERT_TRUE(file.create(name, Check::unchecked));
  }
  // The directory holding "big" and "big" itself, once each.
  EXPECT_EQ(dos_.directory_names().directory_reads(), 2);
}

TEST_F(DirectoryNamesTest, AFileTheRunCreatesIsFoundIgnoringCaseAndADeletedOneIsNot) {
  fs::create_directory("sub");
  make_file("sub/old.txt");
  EXPECT_EQ(dos_.host_path("SUB\\OLD.TXT"), "sub/old.txt");
  const int64_t reads = dos_.directory_names().directory_reads();

  DosFile file(dos_);
  ASSERT_TRUE(file.create("sub\\Made.Txt", Check::unchecked));
  file.close(Check::unchecked);
  EXPECT_EQ(dos_.host_path("SUB\\MADE.TXT"), "sub/Made.Txt");
  EXPECT_TRUE(file.open_read_only("SUB\\made.txt", Check::unchecked));
  file.close(Check::unchecked);

  dos_.delete_file("SUB\\MADE.TXT");
  EXPECT_FALSE(fs::exists("sub/Made.Txt"));
  EXPECT_EQ(dos_.host_path("SUB\\MADE.TXT"), "sub/MADE.TXT");
  EXPECT_FALSE(file.open_read_only("SUB\\made.txt", Check::unchecked));

  // The names were kept current, not read again.
  EXPECT_EQ(dos_.directory_names().directory_reads(), reads);
}

TEST_F(DirectoryNamesTest, ADirectoryTheRunMakesIsFoundIgnoringCase) {
  create_path(dos_, "Made\\Deeper\\");
  ASSERT_FALSE(dos_.io().pending());
  EXPECT_EQ(dos_.host_path("MADE\\DEEPER\\X.TXT"), "Made/Deeper/X.TXT");
  // Found again, not made a second time under the other case.
  create_path(dos_, "MADE\\DEEPER\\");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Made"});
  EXPECT_EQ(dos_.host_path("made\\deeper\\x.txt"), "Made/Deeper/x.txt");
  // The current directory, "Made" and "Deeper", once each.
  EXPECT_EQ(dos_.directory_names().directory_reads(), 3);
}

TEST_F(DirectoryNamesTest, ADirectoryPutInPlaceOfOneAlreadyReadIsReadAsANewOne) {
  fs::create_directory("sub");
  make_file("sub/First.txt");
  EXPECT_EQ(dos_.host_path("SUB\\FIRST.TXT"), "sub/First.txt");
  fs::rename("sub", "moved");
  fs::create_directory("sub");
  make_file("sub/Second.txt");
  EXPECT_EQ(dos_.host_path("SUB\\SECOND.TXT"), "sub/Second.txt");
  EXPECT_EQ(dos_.host_path("SUB\\FIRST.TXT"), "sub/FIRST.TXT");
}

// The current directory's identity is kept between the names made in it: after the
// process moves to another directory, names are looked for in that one.
TEST_F(DirectoryNamesTest, AfterAChangeOfDirectoryNamesAreFoundInTheNewOne) {
  fs::create_directory("first");
  fs::create_directory("second");
  make_file("first/one.txt");
  make_file("second/two.txt");
  fs::current_path("first");
  EXPECT_EQ(dos_.host_path("ONE.TXT"), "one.txt");
  fs::current_path("../second");
  dos_.current_directory_changed();
  EXPECT_EQ(dos_.host_path("TWO.TXT"), "two.txt");
  EXPECT_EQ(dos_.host_path("ONE.TXT"), "ONE.TXT");
  DosFile file(dos_);
  ASSERT_TRUE(file.create("Made.Txt", Check::unchecked));
  file.close(Check::unchecked);
  EXPECT_EQ(dos_.host_path("MADE.TXT"), "Made.Txt");
  fs::current_path("..");
}

TEST_F(DirectoryNamesTest, ANameRemovedByAnotherProgramIsNotFound) {
  make_file("Gone.txt");
  EXPECT_EQ(dos_.host_path("GONE.TXT"), "Gone.txt");
  fs::remove("Gone.txt");
  EXPECT_EQ(dos_.host_path("GONE.TXT"), "GONE.TXT");
}

TEST_F(DirectoryNamesTest, OfSeveralSpellingsTheFirstInByteOrderIsFound) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names ignore case: several spellings of one name cannot exist side by side there";
#else
  make_file("readme.TXT");
  make_file("ReadMe.txt");
  make_file("README.txt");
  EXPECT_EQ(dos_.host_path("Readme.Txt"), "README.txt");
  dos_.delete_file("README.txt");
  EXPECT_EQ(dos_.host_path("Readme.Txt"), "ReadMe.txt");
#endif
}

}  // namespace
}  // namespace ixo
